#include "signer/FirmaCms.h"

#include "platform/rtl/Exception.h"

#include <openssl/cms.h>
#include <openssl/err.h>

namespace zplexar::signer {

QByteArray FirmarCms(const QByteArray &pContenido, const TCertificadoFirma &pCertificado) {
  ERR_clear_error();
  const auto failed = [] {
    return rtl::Exception(
        QStringLiteral("No se pudo firmar el documento: %1").arg(ErroresOpenSsl()));
  };
  std::unique_ptr<BIO, decltype(&BIO_free)> in(
      BIO_new_mem_buf(pContenido.constData(), static_cast<int>(pContenido.size())), BIO_free);
  if (!in)
    throw failed();
  // CMS_PARTIAL lets the signer be added with an explicit digest instead of the key's default.
  constexpr unsigned int flags = CMS_BINARY | CMS_PARTIAL;
  std::unique_ptr<CMS_ContentInfo, decltype(&CMS_ContentInfo_free)> cms(
      CMS_sign(nullptr, nullptr, pCertificado.Cadena(), nullptr, flags), CMS_ContentInfo_free);
  if (!cms ||
      CMS_add1_signer(cms.get(), pCertificado.Certificado(), pCertificado.Clave(), EVP_sha256(),
                      CMS_BINARY) == nullptr ||
      CMS_final(cms.get(), in.get(), nullptr, CMS_BINARY) != 1)
    throw failed();
  std::unique_ptr<BIO, decltype(&BIO_free)> out(BIO_new(BIO_s_mem()), BIO_free);
  if (!out || i2d_CMS_bio(out.get(), cms.get()) != 1)
    throw failed();
  BUF_MEM *mem = nullptr;
  BIO_get_mem_ptr(out.get(), &mem);
  return QByteArray(mem->data, static_cast<qsizetype>(mem->length));
}

} // namespace zplexar::signer
