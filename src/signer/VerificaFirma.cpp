#include "signer/VerificaFirma.h"

#include "signer/CertificadoFirma.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/x509_vfy.h>

#include <functional>
#include <memory>

namespace zplexar::signer {

namespace {

template <class T, void (*F)(T *)> struct TFree {
  void operator()(T *p) const { F(p); }
};
using TCms = std::unique_ptr<CMS_ContentInfo, TFree<CMS_ContentInfo, CMS_ContentInfo_free>>;
using TBio = std::unique_ptr<BIO, decltype(&BIO_free)>;

struct TFreeCerts {
  void operator()(STACK_OF(X509) * p) const { sk_X509_pop_free(p, X509_free); }
};
using TCerts = std::unique_ptr<STACK_OF(X509), TFreeCerts>;

QString Nombre(const X509_NAME *pName) {
  TBio bio(BIO_new(BIO_s_mem()), BIO_free);
  if (!bio || X509_NAME_print_ex(bio.get(), pName, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB) < 0)
    return {};
  BUF_MEM *mem = nullptr;
  BIO_get_mem_ptr(bio.get(), &mem);
  return QString::fromUtf8(mem->data, static_cast<qsizetype>(mem->length));
}

QDateTime Fecha(const ASN1_TIME *pTime) {
  struct tm when = {};
  if (pTime == nullptr || ASN1_TIME_to_tm(pTime, &when) != 1)
    return {};
  return QDateTime(QDate(when.tm_year + 1900, when.tm_mon + 1, when.tm_mday),
                   QTime(when.tm_hour, when.tm_min, when.tm_sec), Qt::UTC);
}

TCms LeerCms(const QByteArray &pDer) {
  const auto *cursor = reinterpret_cast<const unsigned char *>(pDer.constData());
  return TCms(d2i_CMS_ContentInfo(nullptr, &cursor, pDer.size()));
}

// The integrity of cms over pDatos (nullptr: its attached content, returned in
// pContenido), then the signer's certificate against the CA file.
void Verificar(CMS_ContentInfo *pCms, const QByteArray *pDatos, const QString &pStCaPem,
               TVerificacionFirma &pResult, QByteArray *pContenido) {
  ERR_clear_error();
  TBio data(pDatos ? BIO_new_mem_buf(pDatos->constData(), static_cast<int>(pDatos->size()))
                   : nullptr,
            BIO_free);
  TBio out(BIO_new(BIO_s_mem()), BIO_free);
  pResult.Integra = CMS_verify(pCms, nullptr, nullptr, data.get(), out.get(),
                               CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY) == 1;
  if (!pResult.Integra) {
    pResult.Motivo = QStringLiteral("La firma no corresponde al documento: fue modificado "
                                    "después de firmarse o la firma está dañada (%1).")
                         .arg(ErroresOpenSsl());
    return;
  }
  if (pContenido) {
    BUF_MEM *mem = nullptr;
    BIO_get_mem_ptr(out.get(), &mem);
    *pContenido = QByteArray(mem->data, static_cast<qsizetype>(mem->length));
  }
  TCerts signers(CMS_get0_signers(pCms));
  if (!signers || sk_X509_num(signers.get()) != 1) {
    pResult.Integra = false;
    pResult.Motivo = QStringLiteral("La firma no trae el certificado de su firmante.");
    return;
  }
  // get0_signers gives a new stack of borrowed certificates.
  X509 *signer = sk_X509_value(signers.get(), 0);
  X509_up_ref(signer);
  std::unique_ptr<X509, decltype(&X509_free)> cert(signer, X509_free);
  pResult.Certificado.Titular = Nombre(X509_get_subject_name(signer));
  pResult.Certificado.Emisor = Nombre(X509_get_issuer_name(signer));
  pResult.Certificado.Desde = Fecha(X509_get0_notBefore(signer));
  pResult.Certificado.Hasta = Fecha(X509_get0_notAfter(signer));

  if (pStCaPem.isEmpty()) {
    pResult.Motivo = QStringLiteral("No se indicó la CA de confianza (--ca o ZPLEXAR_FIRMA_CA): "
                                    "el certificado del firmante no se comprobó.");
    return;
  }
  std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)> store(X509_STORE_new(), X509_STORE_free);
  if (!store || X509_STORE_load_file(store.get(), pStCaPem.toLocal8Bit().constData()) != 1) {
    pResult.Motivo = QStringLiteral("No se pudo leer la CA de confianza '%1' (%2).")
                         .arg(pStCaPem, ErroresOpenSsl());
    return;
  }
  TCerts chain(CMS_get1_certs(pCms));
  std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)> ctx(X509_STORE_CTX_new(),
                                                                      X509_STORE_CTX_free);
  if (!ctx || X509_STORE_CTX_init(ctx.get(), store.get(), signer, chain.get()) != 1) {
    pResult.Motivo =
        QStringLiteral("No se pudo comprobar el certificado (%1).").arg(ErroresOpenSsl());
    return;
  }
  pResult.Confiable = X509_verify_cert(ctx.get()) == 1;
  if (pResult.Confiable)
    return;
  const int error = X509_STORE_CTX_get_error(ctx.get());
  const QString fecha = QStringLiteral("dd/MM/yyyy");
  if (error == X509_V_ERR_CERT_HAS_EXPIRED)
    pResult.Motivo = QStringLiteral("El certificado del firmante venció el %1.")
                         .arg(pResult.Certificado.Hasta.toString(fecha));
  else if (error == X509_V_ERR_CERT_NOT_YET_VALID)
    pResult.Motivo = QStringLiteral("El certificado del firmante solo es válido desde el %1.")
                         .arg(pResult.Certificado.Desde.toString(fecha));
  else
    pResult.Motivo = QStringLiteral("El certificado del firmante no es de confianza: %1.")
                         .arg(QString::fromUtf8(X509_verify_cert_error_string(error)));
  ERR_clear_error();
}

// The signature fields of a form with a value, children included.
void CamposFirma(QPDFObjectHandle pField, std::vector<QPDFObjectHandle> &pOut, int pDepth) {
  if (!pField.isDictionary() || pDepth > 16)
    return;
  if (pField.getKey("/FT").isNameAndEquals("/Sig") && pField.getKey("/V").isDictionary())
    pOut.push_back(pField.getKey("/V"));
  QPDFObjectHandle kids = pField.getKey("/Kids");
  if (kids.isArray()) {
    for (QPDFObjectHandle kid : kids.getArrayAsVector())
      CamposFirma(kid, pOut, pDepth + 1);
  }
}

} // namespace

bool EsPdf(const QByteArray &pBytes) {
  // A DER signature opens with a SEQUENCE, and the PDF it carries shows its header early too.
  return !pBytes.startsWith('\x30') && pBytes.left(1024).contains("%PDF-");
}

TVerificacionFirma VerificarCmsAdjunto(const QByteArray &pP7z, const QString &pStCaPem) {
  TVerificacionFirma result;
  TCms cms = LeerCms(pP7z);
  if (!cms || OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed) {
    result.Motivo = QStringLiteral("El archivo no es una firma CMS (.p7z) válida.");
    ERR_clear_error();
    return result;
  }
  result.Firmado = true;
  if (CMS_get0_content(cms.get()) == nullptr || *CMS_get0_content(cms.get()) == nullptr) {
    result.Motivo = QStringLiteral("La firma .p7z no trae el documento firmado.");
    return result;
  }
  Verificar(cms.get(), nullptr, pStCaPem, result, &result.Documento);
  return result;
}

TVerificacionFirma VerificarPdfFirmado(const QByteArray &pPdf, const QString &pStCaPem) {
  TVerificacionFirma result;
  std::vector<QPDFObjectHandle> signatures;
  try {
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    pdf.processMemoryFile("documento", pPdf.constData(), static_cast<std::size_t>(pPdf.size()));
    QPDFObjectHandle fields = pdf.getRoot().getKey("/AcroForm").getKey("/Fields");
    if (fields.isArray()) {
      for (QPDFObjectHandle field : fields.getArrayAsVector())
        CamposFirma(field, signatures, 0);
    }
    if (signatures.empty()) {
      result.Motivo = QStringLiteral("El PDF no tiene firma digital.");
      return result;
    }
    // The signature that covers most of the file is the last one made.
    QPDFObjectHandle last;
    qint64 lastEnd = -1;
    qint64 range[4] = {};
    for (QPDFObjectHandle signature : signatures) {
      QPDFObjectHandle br = signature.getKey("/ByteRange");
      if (!br.isArray() || br.getArrayNItems() != 4)
        continue;
      qint64 values[4];
      bool ok = true;
      for (int i = 0; i < 4; ++i) {
        ok = ok && br.getArrayItem(i).isInteger();
        values[i] = ok ? br.getArrayItem(i).getIntValue() : 0;
      }
      if (ok && values[2] + values[3] > lastEnd) {
        last = signature;
        lastEnd = values[2] + values[3];
        std::copy(values, values + 4, range);
      }
    }
    result.Firmado = true;
    if (lastEnd < 0 || !last.getKey("/Contents").isString()) {
      result.Motivo = QStringLiteral("La firma del PDF no tiene /ByteRange o /Contents válidos.");
      return result;
    }
    const qint64 size = pPdf.size();
    if (range[0] != 0 || range[1] < 0 || range[2] <= range[1] + 1 || range[3] < 0 ||
        range[2] + range[3] > size || pPdf.at(range[1]) != '<' || pPdf.at(range[2] - 1) != '>') {
      result.Motivo = QStringLiteral("El /ByteRange de la firma no delimita su propio valor.");
      return result;
    }
    if (range[2] + range[3] != size) {
      result.Motivo = QStringLiteral("La firma no cubre todo el archivo: se agregaron datos "
                                     "después de firmar.");
      return result;
    }
    const QByteArray der = QByteArray::fromStdString(last.getKey("/Contents").getStringValue());
    TCms cms = LeerCms(der);
    if (!cms) {
      result.Motivo = QStringLiteral("El valor de la firma del PDF no es una firma CMS.");
      ERR_clear_error();
      return result;
    }
    const QByteArray signedBytes = pPdf.left(range[1]) + pPdf.mid(range[2], range[3]);
    Verificar(cms.get(), &signedBytes, pStCaPem, result, nullptr);
    qsizetype end = pPdf.lastIndexOf("%%EOF", range[1]);
    if (end >= 0) {
      end += 5;
      if (end < size && pPdf.at(end) == '\r')
        ++end;
      if (end < size && pPdf.at(end) == '\n')
        ++end;
      result.Documento = pPdf.left(end);
    }
  } catch (const std::exception &error) {
    result.Motivo =
        QStringLiteral("El PDF está dañado: %1").arg(QString::fromLocal8Bit(error.what()));
  }
  return result;
}

} // namespace zplexar::signer
