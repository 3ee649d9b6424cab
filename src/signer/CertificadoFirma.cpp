/*
 * Loads PKCS#12 signing certificates and creates demonstration ones. The two configured loaders
 * differ in how they find the file, by a path or by an index into a folder; both take the password
 * from PasswordConfigurado and end in CargarPkcs12, which returns an object owning the key and
 * certificate. The demo path builds a CA, signs a second certificate with it, encodes the results
 * in memory and then writes them. OpenSSL keeps errors in a per-thread queue, so handled failures
 * clear it and ErroresOpenSsl drains it into a message.
 */
#include "signer/CertificadoFirma.h"

#include "platform/rtl/Exception.h"

#include <QCollator>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

namespace zplexar::signer {

namespace {

using rtl::Exception;

// Overwrites the referenced array's bytes when the scope ends, by return or by exception;
// OPENSSL_cleanse is used because a compiler may drop a plain memset on memory about to be freed.
// It holds a reference, so declare it after the array.
struct TWipe {
  QByteArray &Bytes;
  ~TWipe() { OPENSSL_cleanse(Bytes.data(), static_cast<std::size_t>(Bytes.size())); }
};

using TPkcs12Ptr = std::unique_ptr<PKCS12, decltype(&PKCS12_free)>;
using TKeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using TCertPtr = std::unique_ptr<X509, decltype(&X509_free)>;
using TBioPtr = std::unique_ptr<BIO, decltype(&BIO_free)>;

QByteArray LeerArchivo(const QString &pStRuta, const QString &pStQue) {
  QFile file(pStRuta);
  if (!file.exists())
    throw Exception(QStringLiteral("No se encontró %1 %2.").arg(pStQue, pStRuta));
  if (!file.open(QIODevice::ReadOnly))
    throw Exception(
        QStringLiteral("No se pudo leer %1 %2: %3").arg(pStQue, pStRuta, file.errorString()));
  return file.readAll();
}

QString Texto(const char *pStText) {
  return QString::fromUtf8(pStText);
}

// The context names the certificates a value is computed from: "hash" digests the public key of
// pCert, and "keyid" copies the subject key identifier of pIssuer. Both must already be in place
// when this is called.
void AgregarExtension(X509 *pCert, X509 *pIssuer, int pInNid, const char *pValue) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, pIssuer, pCert, nullptr, nullptr, 0);
  X509_EXTENSION *ext = X509V3_EXT_conf_nid(nullptr, &ctx, pInNid, pValue);
  // X509_add_ext stores its own copy, so ext is freed on success too; freeing null, when the value
  // could not be built, does nothing.
  if (ext == nullptr || X509_add_ext(pCert, ext, -1) != 1) {
    X509_EXTENSION_free(ext);
    throw Exception(QStringLiteral("No se pudo crear el certificado de demostración: %1")
                        .arg(ErroresOpenSsl()));
  }
  X509_EXTENSION_free(ext);
}

// Builds and signs one certificate. A null pIssuer makes it self-signed: it names itself as
// issuer, and pIssuerKey must then be the private half of pKey.
TCertPtr NuevoCertificado(EVP_PKEY *pKey, const QString &pStTitular, X509 *pIssuer,
                          EVP_PKEY *pIssuerKey, bool pBoCa) {
  TCertPtr cert(X509_new(), X509_free);
  unsigned char serial[16];
  if (!cert || RAND_bytes(serial, sizeof serial) != 1)
    throw Exception(QStringLiteral("No se pudo crear el certificado de demostración: %1")
                        .arg(ErroresOpenSsl()));
  serial[0] &= 0x7F; // a positive serial number
  BIGNUM *bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
  BN_free(bn);
  X509_set_version(cert.get(), X509_VERSION_3);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -24L * 3600);
  // Counted from now, not from notBefore: 3650 days are 315,360,000 seconds, which fits even a
  // 32-bit long.
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3650L * 24 * 3600);
  X509_set_pubkey(cert.get(), pKey);
  X509_NAME *name = X509_get_subject_name(cert.get());
  const QByteArray cn = pStTitular.toUtf8();
  X509_NAME_add_entry_by_txt(name, "C", MBSTRING_ASC, reinterpret_cast<const unsigned char *>("CO"),
                             -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char *>("ZPlexar"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char *>(cn.constData()), -1, -1, 0);
  // A self-signed certificate copies its own subject as issuer, so the subject entries must be
  // complete by now.
  X509 *issuer = pIssuer ? pIssuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(issuer));
  if (pBoCa) {
    AgregarExtension(cert.get(), issuer, NID_basic_constraints, "critical,CA:TRUE");
    AgregarExtension(cert.get(), issuer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    AgregarExtension(cert.get(), issuer, NID_basic_constraints, "critical,CA:FALSE");
    AgregarExtension(cert.get(), issuer, NID_key_usage, "critical,digitalSignature,nonRepudiation");
  }
  AgregarExtension(cert.get(), issuer, NID_subject_key_identifier, "hash");
  // Relies on the subject key identifier the issuer received when it was built; a self-signed
  // certificate goes without this extension.
  if (pIssuer)
    AgregarExtension(cert.get(), issuer, NID_authority_key_identifier, "keyid:always");
  // Signing comes last because the signature covers the fields and extensions set above.
  if (X509_sign(cert.get(), pIssuerKey, EVP_sha256()) <= 0)
    throw Exception(QStringLiteral("No se pudo crear el certificado de demostración: %1")
                        .arg(ErroresOpenSsl()));
  return cert;
}

// QSaveFile writes to a temporary file and puts it in place on commit, so an existing file stays
// whole if writing fails. A failed write needs no check of its own, since commit then returns
// false.
void Guardar(const QString &pStRuta, const QByteArray &pBytes, bool pBoPrivado) {
  QDir().mkpath(QFileInfo(pStRuta).absolutePath());
  QSaveFile file(pStRuta);
  if (!file.open(QIODevice::WriteOnly))
    throw Exception(
        QStringLiteral("No se pudo escribir el archivo %1: %2").arg(pStRuta, file.errorString()));
  // Restricted to the owner before the first byte of the private key is written.
  if (pBoPrivado)
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  file.write(pBytes);
  if (!file.commit())
    throw Exception(
        QStringLiteral("No se pudo escribir el archivo %1: %2").arg(pStRuta, file.errorString()));
}

// Copies whatever the memory BIO holds, PEM text as well as DER, because the BIO frees its buffer
// when destroyed.
QByteArray Der(const TBioPtr &pBio) {
  BUF_MEM *mem = nullptr;
  BIO_get_mem_ptr(pBio.get(), &mem);
  return QByteArray(mem->data, static_cast<qsizetype>(mem->length));
}

} // namespace

TCertificadoFirma::TCertificadoFirma(EVP_PKEY *pKey, X509 *pCert, STACK_OF(X509) * pChain)
    : m_clave(pKey, EVP_PKEY_free), m_certificado(pCert, X509_free), m_cadena(pChain) {}

// Returns the first common name of the subject, or an empty string when there is none or it cannot
// be converted to UTF-8.
QString TCertificadoFirma::Titular() const {
  X509_NAME *name = X509_get_subject_name(m_certificado.get());
  const int index = X509_NAME_get_index_by_NID(name, NID_commonName, -1);
  if (index < 0)
    return {};
  unsigned char *utf8 = nullptr;
  const int length =
      ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index)));
  if (length < 0)
    return {};
  const QString text = QString::fromUtf8(reinterpret_cast<const char *>(utf8), length);
  OPENSSL_free(utf8);
  return text;
}

// Empties the calling thread's queue, oldest error first, so a second call in a row returns only
// the generic text.
QString ErroresOpenSsl() {
  QStringList parts;
  char buffer[256];
  while (const unsigned long code = ERR_get_error()) {
    ERR_error_string_n(code, buffer, sizeof buffer);
    parts << Texto(buffer);
  }
  return parts.isEmpty() ? QStringLiteral("error desconocido de OpenSSL")
                         : parts.join(QStringLiteral("; "));
}

TCertificadoFirma CargarPkcs12(const QString &pStRuta, QByteArray pPassword) {
  const TWipe wipe{pPassword};
  const QString que = QStringLiteral("el certificado de firma");
  const QByteArray der = LeerArchivo(pStRuta, que);
  ERR_clear_error();
  const auto *cursor = reinterpret_cast<const unsigned char *>(der.constData());
  TPkcs12Ptr p12(d2i_PKCS12(nullptr, &cursor, der.size()), PKCS12_free);
  if (!p12) {
    ERR_clear_error();
    throw Exception(
        QStringLiteral("El archivo %1 no es un certificado PKCS#12 válido.").arg(pStRuta));
  }
  const QString wrongPassword =
      QStringLiteral("La contraseña del certificado de firma %1 no es correcta.").arg(pStRuta);
  // Checking the MAC first detects a wrong password before anything is decrypted; a file without a
  // MAC goes straight to parsing.
  if (PKCS12_mac_present(p12.get()) && PKCS12_verify_mac(p12.get(), pPassword.constData(),
                                                         static_cast<int>(pPassword.size())) != 1) {
    ERR_clear_error();
    throw Exception(wrongPassword);
  }
  EVP_PKEY *key = nullptr;
  X509 *cert = nullptr;
  STACK_OF(X509) *chain = nullptr;
  // PKCS12_parse wants a nul-terminated password; QByteArray keeps one after its data.
  if (PKCS12_parse(p12.get(), pPassword.constData(), &key, &cert, &chain) != 1) {
    ERR_clear_error();
    throw Exception(wrongPassword);
  }
  // Takes ownership before the checks, so each throw below frees what was parsed; key and cert
  // stay usable as plain pointers while result lives.
  TCertificadoFirma result(key, cert, chain);
  if (key == nullptr || cert == nullptr)
    throw Exception(
        QStringLiteral("El certificado de firma %1 no contiene una clave privada y su certificado.")
            .arg(pStRuta));
  if (X509_check_private_key(cert, key) != 1) {
    ERR_clear_error();
    throw Exception(
        QStringLiteral("La clave privada del certificado de firma %1 no corresponde a su "
                       "certificado.")
            .arg(pStRuta));
  }
  return result;
}

QByteArray PasswordConfigurado() {
  // A variable that is set but empty still counts as the password, and the file is then not
  // consulted.
  if (qEnvironmentVariableIsSet("ZPLEXAR_FIRMA_PASSWORD"))
    return qgetenv("ZPLEXAR_FIRMA_PASSWORD");
  const QString file = qEnvironmentVariable("ZPLEXAR_FIRMA_PASSWORD_FILE");
  if (file.isEmpty())
    throw Exception(QStringLiteral(
        "No se ha configurado la contraseña del certificado de firma: defina la variable de "
        "entorno ZPLEXAR_FIRMA_PASSWORD o ZPLEXAR_FIRMA_PASSWORD_FILE."));
  QByteArray password = LeerArchivo(file, QStringLiteral("el archivo de contraseña"));
  // At most one line ending is removed: "abc\r\n" becomes "abc", while "abc\n\n" keeps one "\n".
  // Spaces are kept as part of the password.
  if (password.endsWith('\n'))
    password.chop(1);
  if (password.endsWith('\r'))
    password.chop(1);
  return password;
}

TCertificadoFirma CargarCertificadoConfigurado() {
  const QString path = qEnvironmentVariable("ZPLEXAR_FIRMA_P12");
  if (path.isEmpty())
    throw Exception(QStringLiteral(
        "No se ha configurado el certificado de firma: defina la variable de entorno "
        "ZPLEXAR_FIRMA_P12 con la ruta del archivo PKCS#12."));
  if (!QFileInfo::exists(path))
    throw Exception(QStringLiteral("No se encontró el certificado de firma %1.").arg(path));
  return CargarPkcs12(path, PasswordConfigurado());
}

TCertificadoFirma CargarCertificadoAlmacen(int pInIndice) {
  const QString folder = qEnvironmentVariable("ZPLEXAR_FIRMA_ALMACEN");
  if (folder.isEmpty())
    throw Exception(QStringLiteral(
        "No se ha configurado el almacén de certificados: defina la variable de entorno "
        "ZPLEXAR_FIRMA_ALMACEN con la carpeta de los archivos PKCS#12."));
  const QDir dir(folder);
  if (!dir.exists())
    throw Exception(QStringLiteral("No se encontró el almacén de certificados %1.").arg(folder));
  // The index counts from 0 over both extensions in one name order: with a.pfx and b.p12, 0 is
  // a.pfx and 2 is refused. Adding or renaming a file can shift the others.
  const QStringList files =
      dir.entryList({QStringLiteral("*.p12"), QStringLiteral("*.pfx")}, QDir::Files, QDir::Name);
  if (pInIndice < 0 || pInIndice >= files.size())
    throw Exception(QStringLiteral("El almacén de certificados %1 no tiene un certificado con el "
                                   "índice %2 (tiene %3).")
                        .arg(folder)
                        .arg(pInIndice)
                        .arg(files.size()));
  return CargarPkcs12(dir.filePath(files.at(pInIndice)), PasswordConfigurado());
}

// The CA key makes the two signatures here and is not saved, so no later certificate can be issued
// under this CA.
void CrearCertificadoDemo(const QString &pStRutaP12, const QByteArray &pPassword,
                          const QString &pStRutaCaPem, const QString &pStTitular) {
  ERR_clear_error();
  TKeyPtr caKey(EVP_RSA_gen(2048), EVP_PKEY_free);
  TKeyPtr key(EVP_RSA_gen(2048), EVP_PKEY_free);
  if (!caKey || !key)
    throw Exception(QStringLiteral("No se pudo crear el certificado de demostración: %1")
                        .arg(ErroresOpenSsl()));
  TCertPtr ca =
      NuevoCertificado(caKey.get(), pStTitular + QStringLiteral(" CA"), nullptr, caKey.get(), true);
  TCertPtr cert = NuevoCertificado(key.get(), pStTitular, ca.get(), caKey.get(), false);

  // The stack only borrows the CA, which ca still owns, so the deleter frees the stack alone;
  // freeing its certificates as well would release the CA twice.
  std::unique_ptr<STACK_OF(X509), void (*)(STACK_OF(X509) *)> chain(
      sk_X509_new_null(), [](STACK_OF(X509) * p) { sk_X509_free(p); });
  sk_X509_push(chain.get(), ca.get());
  QByteArray password = pPassword; // PKCS12_create wants it nul-terminated
  const TWipe wipe{password};
  const QByteArray friendly = pStTitular.toUtf8();
  // NIDs 0: OpenSSL 3's defaults, AES-256-CBC with PBKDF2 and a SHA-256 MAC.
  TPkcs12Ptr p12(PKCS12_create(password.constData(), friendly.constData(), key.get(), cert.get(),
                               chain.get(), 0, 0, 0, 0, 0),
                 PKCS12_free);
  TBioPtr p12Bio(BIO_new(BIO_s_mem()), BIO_free);
  if (!p12 || i2d_PKCS12_bio(p12Bio.get(), p12.get()) != 1)
    throw Exception(QStringLiteral("No se pudo crear el certificado de demostración: %1")
                        .arg(ErroresOpenSsl()));
  QByteArray caPem;
  if (!pStRutaCaPem.isEmpty()) {
    TBioPtr pemBio(BIO_new(BIO_s_mem()), BIO_free);
    if (PEM_write_bio_X509(pemBio.get(), ca.get()) != 1)
      throw Exception(QStringLiteral("No se pudo crear el certificado de demostración: %1")
                          .arg(ErroresOpenSsl()));
    caPem = Der(pemBio);
  }
  // Everything is encoded before the first write, so an OpenSSL failure leaves no file behind.
  // Only the PKCS#12 holds a private key, hence the different permissions.
  Guardar(pStRutaP12, Der(p12Bio), true);
  if (!pStRutaCaPem.isEmpty())
    Guardar(pStRutaCaPem, caPem, false);
}

} // namespace zplexar::signer
