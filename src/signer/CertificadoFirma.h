// Signer certificates: loading the PKCS#12 file the settings name, the store
// folder for the indexed operations, and the demo certificate the seed writes.
//
// Settings, read at each call:
//   ZPLEXAR_FIRMA_P12            path of the signer's PKCS#12 file
//   ZPLEXAR_FIRMA_PASSWORD       its password, or
//   ZPLEXAR_FIRMA_PASSWORD_FILE  a file holding it (one trailing line break ignored)
//   ZPLEXAR_FIRMA_ALMACEN        folder of PKCS#12 files (*.p12, *.pfx) chosen by index
// A password never appears in a message.
#pragma once

#include <QByteArray>
#include <QString>

#include <memory>
#include <openssl/evp.h>
#include <openssl/x509.h>

namespace zplexar::signer {

/// A signer certificate with its private key and the other certificates of its file.
class TCertificadoFirma {
public:
  TCertificadoFirma(EVP_PKEY *pKey, X509 *pCert, STACK_OF(X509) * pChain); // takes ownership
  X509 *Certificado() const { return m_certificado.get(); }
  EVP_PKEY *Clave() const { return m_clave.get(); }
  STACK_OF(X509) * Cadena() const { return m_cadena.get(); } ///< may be nullptr
  /// The subject's common name (empty when it has none).
  QString Titular() const;

private:
  struct TFreeChain {
    void operator()(STACK_OF(X509) * p) const { sk_X509_pop_free(p, X509_free); }
  };
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> m_clave;
  std::unique_ptr<X509, decltype(&X509_free)> m_certificado;
  std::unique_ptr<STACK_OF(X509), TFreeChain> m_cadena;
};

/// Loads the PKCS#12 file pStRuta with pPassword (wiped after use). Throws
/// rtl::Exception: the file does not exist or cannot be read, is not PKCS#12,
/// the password is wrong, it holds no key and certificate, or they do not match.
TCertificadoFirma CargarPkcs12(const QString &pStRuta, QByteArray pPassword);

/// The configured password. Throws rtl::Exception when neither setting is
/// present or the password file cannot be read.
QByteArray PasswordConfigurado();

/// The certificate ZPLEXAR_FIRMA_P12 names, opened with PasswordConfigurado().
/// Throws rtl::Exception when the setting is missing and as CargarPkcs12.
TCertificadoFirma CargarCertificadoConfigurado();

/// Certificate pInIndice (from 0) of the folder ZPLEXAR_FIRMA_ALMACEN, its
/// *.p12 and *.pfx files taken in name order, opened with PasswordConfigurado().
/// Throws rtl::Exception when the setting is missing, the folder does not exist
/// or the index is out of range.
TCertificadoFirma CargarCertificadoAlmacen(int pInIndice);

/// Writes a demo signer: a self-signed CA and a signer certificate for
/// pStTitular issued by it (RSA 2048, SHA-256, valid ten years), as a PKCS#12
/// file at pStRutaP12 (owner-only permissions) protected by pPassword, whose
/// chain holds the CA. When pStRutaCaPem is not empty the CA certificate is also
/// written there as PEM (what a verifier trusts). Throws rtl::Exception when a
/// file cannot be written; nothing is left half-written.
void CrearCertificadoDemo(const QString &pStRutaP12, const QByteArray &pPassword,
                          const QString &pStRutaCaPem = {},
                          const QString &pStTitular = QStringLiteral("ZPlexar Firma Demo"));

/// The OpenSSL error queue as text (emptied), for messages.
QString ErroresOpenSsl();

} // namespace zplexar::signer
