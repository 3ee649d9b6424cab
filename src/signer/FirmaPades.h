// A signature inside the PDF (PAdES baseline B): an incremental update that
// adds a signature field whose widget shows the stamp, and a detached CMS
// signature over every byte of the file but its own value.
#pragma once

#include "signer/CertificadoFirma.h"
#include "signer/EstampaPdf.h"

#include <QByteArray>

namespace zplexar::signer {

/// pPdf, byte for byte, followed by an incremental update (a document whose last
/// cross-reference section is a stream is first written anew with a table): a
/// signature field on the last page with the stamp (pImagen, may be empty, and
/// the texts of pMarca when UsaMarca) as its appearance, upright in the lower
/// right corner of the page as a reader shows it, and a signature
/// dictionary (Adobe.PPKLite, ETSI.CAdES.detached) whose /Contents is a CMS
/// signature (SHA-256, signing-certificate-v2, the certificate and its chain)
/// over the /ByteRange, which covers the whole file but /Contents. Reason,
/// Location and the signing time of pMarca go into the dictionary. The stamp
/// has no transparency, so a PDF/A-1b document stays so. An invisible field is
/// added when there is neither an image nor texts. Needs a QGuiApplication.
/// Throws rtl::Exception: not a PDF, encrypted, without pages, not an image,
/// or signing fails.
QByteArray FirmarPdfPades(const QByteArray &pPdf, const QByteArray &pImagen,
                          const TMarcaFirma &pMarca, const TCertificadoFirma &pCertificado);

/// A detached CMS signature in DER of pDatos as PAdES wants it (see above).
QByteArray FirmarCmsPades(const QByteArray &pDatos, const TCertificadoFirma &pCertificado);

} // namespace zplexar::signer
