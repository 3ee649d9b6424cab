// CMS signatures: the signed-data structure the signature component returns.
#pragma once

#include "signer/CertificadoFirma.h"

#include <QByteArray>

namespace zplexar::signer {

/// A CMS signed-data structure in DER of pContenido: content attached, binary
/// (no line-break translation), digest SHA-256, signed by pCertificado, carrying
/// its certificate and chain. Throws rtl::Exception with OpenSSL's reason when
/// signing fails; empty content is signed like any other.
QByteArray FirmarCms(const QByteArray &pContenido, const TCertificadoFirma &pCertificado);

} // namespace zplexar::signer
