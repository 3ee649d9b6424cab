#include "signer/CertificadoFirma.h"
#include "signer/PdfDigitalSignatureIntf.h"

#include "SignerTestSupport.h"
#include "platform/com/ComRegistry.h"
#include "platform/rtl/Exception.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUuid>

#include <openssl/cms.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <gtest/gtest.h>

namespace zplexar::signer {
namespace {

using namespace zplexar::signer::testing;
using com::E_FAIL;
using com::E_NOTIMPL;
using com::HRESULT;
using com::S_OK;

// Saves the settings a test changes and puts them back.
class TEntorno {
public:
  TEntorno() {
    for (const char *name : kNames)
      m_saved.append(qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt);
  }
  ~TEntorno() {
    for (qsizetype i = 0; i < m_saved.size(); ++i) {
      if (m_saved.at(i))
        qputenv(kNames[i], *m_saved.at(i));
      else
        qunsetenv(kNames[i]);
    }
  }

private:
  static constexpr const char *kNames[] = {"ZPLEXAR_COM_REGISTRY", "ZPLEXAR_FIRMA_P12",
                                           "ZPLEXAR_FIRMA_PASSWORD", "ZPLEXAR_FIRMA_PASSWORD_FILE",
                                           "ZPLEXAR_FIRMA_ALMACEN"};
  QList<std::optional<QByteArray>> m_saved;
};

// What one call of the server gave back.
struct TRespuesta {
  HRESULT Code = S_OK;
  QByteArray Bytes;
  QString Error;
};

class SignerTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    s_dir = new QTemporaryDir;
    s_password = QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
    CrearCertificadoDemo(P12(), s_password, CaPem(), QStringLiteral("COMPAÑÍA ÁNDINA"));
    com::RegisterServer(QStringLiteral(SIGNER_LIBRARY_PATH), Registry());
  }
  static void TearDownTestSuite() { delete s_dir; }
  static QString P12() { return s_dir->filePath(QStringLiteral("firma.p12")); }
  static QString CaPem() { return s_dir->filePath(QStringLiteral("ca.pem")); }
  static QString Registry() { return s_dir->filePath(QStringLiteral("com-registry.json")); }

  void SetUp() override {
    qputenv("ZPLEXAR_COM_REGISTRY", Registry().toLocal8Bit());
    qputenv("ZPLEXAR_FIRMA_P12", P12().toLocal8Bit());
    qputenv("ZPLEXAR_FIRMA_PASSWORD", s_password);
    qunsetenv("ZPLEXAR_FIRMA_PASSWORD_FILE");
    qunsetenv("ZPLEXAR_FIRMA_ALMACEN");
    m_server = com::CreateComObject<_PdfDigitalSignatureClass>(CLASS_PdfDigitalSignatureClass);
    ASSERT_TRUE(m_server);
  }

  QString Error() {
    char16_t *text = nullptr;
    m_server->GetErrorInfo(&text);
    return com::TakeServerString(*m_server, text);
  }
  TRespuesta Resultado(HRESULT pCode, std::uint8_t *pOut, std::size_t pSize) {
    TRespuesta answer{pCode, {}, {}};
    if (pOut != nullptr) {
      answer.Bytes =
          QByteArray(reinterpret_cast<const char *>(pOut), static_cast<qsizetype>(pSize));
      m_server->FreeMemory(pOut);
    }
    if (com::Failed(pCode))
      answer.Error = Error();
    return answer;
  }
  static const std::uint8_t *Datos(const QByteArray &pBytes) {
    return reinterpret_cast<const std::uint8_t *>(pBytes.constData());
  }
  TRespuesta FirmarX509(const QByteArray &pData) {
    std::uint8_t *out = nullptr;
    std::size_t size = 0;
    const HRESULT hr = m_server->SignPDFDocumentWithX509(Datos(pData), pData.size(), &out, &size);
    return Resultado(hr, out, size);
  }
  TRespuesta FirmarX509_2(const QByteArray &pData, const QByteArray &pImage) {
    std::uint8_t *out = nullptr;
    std::size_t size = 0;
    const HRESULT hr = m_server->SignPDFDocumentWithX509_2(
        Datos(pData), pData.size(), Datos(pImage), pImage.size(), &out, &size);
    return Resultado(hr, out, size);
  }
  TRespuesta WithLoad(const QByteArray &pData, int pIndex) {
    std::uint8_t *out = nullptr;
    std::size_t size = 0;
    const HRESULT hr =
        m_server->SignPDFDocumentWithX509WithLoad(Datos(pData), pData.size(), pIndex, &out, &size);
    return Resultado(hr, out, size);
  }
  TRespuesta WithCert(const QByteArray &pData, const QByteArray &pImage, int pIndex) {
    std::uint8_t *out = nullptr;
    std::size_t size = 0;
    const HRESULT hr = m_server->SignPDFDocumentWithX509WithCert(
        Datos(pData), pData.size(), Datos(pImage), pImage.size(), pIndex, &out, &size);
    return Resultado(hr, out, size);
  }
  void PonerMarca(const QString &pStMarca, bool pBoUsa) {
    ASSERT_EQ(m_server->put_Marca(reinterpret_cast<const char16_t *>(pStMarca.utf16())), S_OK);
    ASSERT_EQ(m_server->put_Location(u"Bogota"), S_OK);
    ASSERT_EQ(m_server->put_Reason(u"Certificado Digital OnLine"), S_OK);
    ASSERT_EQ(m_server->put_UsaMarca(pBoUsa ? -1 : 0), S_OK);
  }

  // Verifies pSigned with openssl against the demo CA and returns the attached content.
  QByteArray Verificado(const QByteArray &pSigned) {
    const QString path = m_work.filePath(QStringLiteral("firmado.p7z"));
    Escribir(path, pSigned);
    const TSalida out = VerificarCms(path, CaPem());
    EXPECT_EQ(out.Exit, 0) << out.Err.toStdString();
    EXPECT_TRUE(out.Err.contains("Verification successful")) << out.Err.toStdString();
    return out.Out;
  }

  TEntorno m_entorno;
  QTemporaryDir m_work;
  std::shared_ptr<_PdfDigitalSignatureClass> m_server;
  static inline QTemporaryDir *s_dir = nullptr;
  static inline QByteArray s_password;
};

// The digest algorithm, the certificates carried and the signer's common name of a DER CMS.
struct TCmsInfo {
  int DigestNid = NID_undef;
  int Certificates = 0;
  QString Signer;
};

TCmsInfo LeerCms(const QByteArray &pDer) {
  TCmsInfo info;
  const auto *cursor = reinterpret_cast<const unsigned char *>(pDer.constData());
  CMS_ContentInfo *cms = d2i_CMS_ContentInfo(nullptr, &cursor, pDer.size());
  if (cms == nullptr)
    return info;
  STACK_OF(CMS_SignerInfo) *signers = CMS_get0_SignerInfos(cms);
  if (sk_CMS_SignerInfo_num(signers) == 1) {
    X509_ALGOR *digest = nullptr;
    CMS_SignerInfo_get0_algs(sk_CMS_SignerInfo_value(signers, 0), nullptr, nullptr, &digest,
                             nullptr);
    const ASN1_OBJECT *object = nullptr;
    X509_ALGOR_get0(&object, nullptr, nullptr, digest);
    info.DigestNid = OBJ_obj2nid(object);
  }
  STACK_OF(X509) *certs = CMS_get1_certs(cms);
  info.Certificates = sk_X509_num(certs);
  for (int i = 0; i < info.Certificates; ++i) {
    X509 *cert = sk_X509_value(certs, i);
    if (CMS_SignerInfo_cert_cmp(sk_CMS_SignerInfo_value(signers, 0), cert) == 0) {
      char name[256];
      X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, name, sizeof name);
      info.Signer = QString::fromUtf8(name);
    }
  }
  sk_X509_pop_free(certs, X509_free);
  CMS_ContentInfo_free(cms);
  return info;
}

// Where the word pWord of the stamp lies on page pPage, seen as the reader shows the page.
void EsperarEnEsquinaInferiorDerecha(const QByteArray &pPdf, int pPage, const QString &pWord,
                                     const QSizeF &pShown) {
  bool found = false;
  for (const TPalabra &word : PalabrasPagina(pPdf, pPage)) {
    if (word.Text != pWord)
      continue;
    found = true;
    EXPECT_GT(word.XMin, pShown.width() / 2);
    EXPECT_LT(word.XMax, pShown.width());
    EXPECT_GT(word.YMin, pShown.height() / 2);
    EXPECT_LT(word.YMax, pShown.height());
    EXPECT_LT(word.YMax - word.YMin, 12) << "upright, at the stamp's font size";
  }
  EXPECT_TRUE(found) << pWord.toStdString();
}

TEST_F(SignerTest, X509GivesAttachedBinarySha256SignatureThatOpensslVerifies) {
  const QByteArray pdf =
      CrearPdf({QStringLiteral("PRIMERA PÁGINA"), QStringLiteral("SEGUNDA PÁGINA")});
  // Bytes a text signer would mangle: a NUL, a lone CR, bytes that are no UTF-8.
  static constexpr char kBinary[] = "línea\notra\r\nfin\0\r\x80\xff";
  const QByteArray binary(kBinary, sizeof kBinary - 1);
  ASSERT_EQ(binary.size(), 20);
  ASSERT_EQ(binary.at(16), '\0');
  ASSERT_TRUE(binary.endsWith("\r\x80\xff"));
  for (const QByteArray &input : {pdf, binary}) {
    SCOPED_TRACE(input.left(8).toStdString());
    const TRespuesta answer = FirmarX509(input);
    ASSERT_EQ(answer.Code, S_OK) << answer.Error.toStdString();
    EXPECT_EQ(Verificado(answer.Bytes), input)
        << "the attached content is the input, byte for byte";
    const TCmsInfo info = LeerCms(answer.Bytes);
    EXPECT_EQ(info.DigestNid, NID_sha256);
    EXPECT_EQ(info.Certificates, 2) << "the signer's certificate and the chain of its file";
    EXPECT_EQ(info.Signer, QStringLiteral("COMPAÑÍA ÁNDINA"));
  }
}

TEST_F(SignerTest, X509_2StampsTheLastPageOnlyAndSignsTheStampedDocument) {
  const QStringList texts = {QStringLiteral("PÁGINA UNO"), QStringLiteral("PÁGINA DOS"),
                             QStringLiteral("PÁGINA TRES")};
  const QSizeF landscape(842, 595);
  const QByteArray pdf = CrearPdf(texts, {QSizeF(595, 842), QSizeF(595, 842), landscape});
  const QString marca = QStringLiteral("COMPAÑÍA ÁNDINA S.A.");
  PonerMarca(marca, true);

  const QDate before = QDate::currentDate();
  const TRespuesta answer = FirmarX509_2(pdf, CrearImagen("PNG"));
  const QDate after = QDate::currentDate();
  ASSERT_EQ(answer.Code, S_OK) << answer.Error.toStdString();
  const QByteArray stamped = Verificado(answer.Bytes);
  ASSERT_TRUE(stamped.startsWith("%PDF-"));

  const QList<TPagina> original = Paginas(pdf);
  const QList<TPagina> result = Paginas(stamped);
  ASSERT_EQ(result.size(), 3);
  for (int page = 1; page <= 2; ++page) {
    SCOPED_TRACE(page);
    EXPECT_EQ(result.at(page - 1).Content, original.at(page - 1).Content);
    EXPECT_EQ(TextoPagina(stamped, page), TextoPagina(pdf, page));
    EXPECT_EQ(ImagenesPagina(stamped, page), 0);
  }
  EXPECT_EQ(result.at(2).MediaBox, original.at(2).MediaBox);
  EXPECT_EQ(ImagenesPagina(stamped, 3), 1);

  const QString last = TextoPagina(stamped, 3);
  EXPECT_TRUE(last.contains(texts.at(2))) << "the page keeps its own content";
  EXPECT_TRUE(last.contains(marca)) << last.toStdString();
  EXPECT_TRUE(last.contains(QStringLiteral("Bogota"))) << last.toStdString();
  EXPECT_TRUE(last.contains(QStringLiteral("Certificado Digital OnLine"))) << last.toStdString();
  EXPECT_TRUE(last.contains(before.toString(QStringLiteral("dd/MM/yyyy"))) ||
              last.contains(after.toString(QStringLiteral("dd/MM/yyyy"))))
      << last.toStdString();

  EsperarEnEsquinaInferiorDerecha(stamped, 3, QStringLiteral("ÁNDINA"), landscape);
}

TEST_F(SignerTest, X509_2TakesEveryImageFormatAndDrawsOnlyTheImageWithoutMarks) {
  const QByteArray pdf = CrearPdf({QStringLiteral("ÚNICA")});
  PonerMarca(QStringLiteral("COMPAÑÍA ÁNDINA"), false);
  for (const char *format : {"PNG", "JPEG", "BMP"}) {
    SCOPED_TRACE(format);
    const TRespuesta answer = FirmarX509_2(pdf, CrearImagen(format));
    ASSERT_EQ(answer.Code, S_OK) << answer.Error.toStdString();
    const QByteArray stamped = Verificado(answer.Bytes);
    EXPECT_EQ(ImagenesPagina(stamped, 1), 1);
    EXPECT_GT(PixelesDeImagen(stamped, 1), 100) << "the image shows on the page";
    EXPECT_EQ(PixelesDeImagen(pdf, 1), 0);
    const QString text = TextoPagina(stamped, 1);
    EXPECT_TRUE(text.contains(QStringLiteral("ÚNICA")));
    EXPECT_FALSE(text.contains(QStringLiteral("ÁNDINA"))) << "UsaMarca is off";
    EXPECT_FALSE(text.contains(QStringLiteral("Bogota")));
  }
}

TEST_F(SignerTest, NeitherThePagesOwnContentNorItsRotationMoveTheStamp) {
  const QSizeF a4(595, 842);
  struct TCase {
    const char *Name;
    QByteArray Pdf;
    QSizeF Shown;
  };
  const QByteArray plain = CrearPdf({QStringLiteral("HOJA")}, {a4});
  const TCase cases[] = {
      // Content that ends translated far off the page and scaled, never restored.
      {"transformación abierta", AgregarContenidoUltimaPagina(plain, "q 3 0 0 3 -2000 -2000 cm q"),
       a4},
      {"rotada 90", RotarUltimaPagina(plain, 90), a4.transposed()},
      {"rotada 180", RotarUltimaPagina(plain, 180), a4},
  };
  PonerMarca(QStringLiteral("COMPAÑÍA ÁNDINA"), true);
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    const TRespuesta answer = FirmarX509_2(c.Pdf, CrearImagen("PNG"));
    ASSERT_EQ(answer.Code, S_OK) << answer.Error.toStdString();
    EsperarEnEsquinaInferiorDerecha(Verificado(answer.Bytes), 1, QStringLiteral("COMPAÑÍA"),
                                    c.Shown);
  }
}

TEST_F(SignerTest, ATinyLastPageStillGetsItsImage) {
  const QByteArray pdf =
      CrearPdf({QStringLiteral("A"), QStringLiteral("B")}, {QSizeF(595, 842), QSizeF(40, 30)});
  PonerMarca(QStringLiteral("COMPAÑÍA ÁNDINA"), false);
  const TRespuesta answer = FirmarX509_2(pdf, CrearImagen("PNG"));
  ASSERT_EQ(answer.Code, S_OK) << answer.Error.toStdString();
  const QByteArray stamped = Verificado(answer.Bytes);
  EXPECT_EQ(ImagenesPagina(stamped, 2), 1);
  EXPECT_GT(PixelesDeImagen(stamped, 2), 0) << "the image shows on the page";
  EXPECT_EQ(Paginas(stamped).at(1).MediaBox, Paginas(pdf).at(1).MediaBox);
}

TEST_F(SignerTest, PadesSignsInsideThePdfWithTheConfiguredCertificateAndTheMarks) {
  const QByteArray pdf = CrearPdf({QStringLiteral("PÁGINA")});
  PonerMarca(QStringLiteral("COMPAÑÍA ÁNDINA"), true);
  for (const QByteArray &image : {CrearImagen("PNG"), QByteArray()}) {
    SCOPED_TRACE(image.size());
    std::uint8_t *out = nullptr;
    std::size_t size = 0;
    // The call first: the arguments of Resultado are read in no set order.
    const HRESULT hr = m_server->SignPDFDocumentWithPades(Datos(pdf), pdf.size(), Datos(image),
                                                          image.size(), &out, &size);
    const TRespuesta answer = Resultado(hr, out, size);
    ASSERT_EQ(answer.Code, S_OK) << answer.Error.toStdString();
    ASSERT_TRUE(answer.Bytes.startsWith(pdf));
    const QString path = m_work.filePath(QStringLiteral("dentro.pdf"));
    Escribir(path, answer.Bytes);
    const TSalida sig = Ejecutar(QStringLiteral("pdfsig"), {QStringLiteral("-nocert"), path});
    const QString text = QString::fromUtf8(sig.Out);
    EXPECT_TRUE(text.contains(QStringLiteral("Signature is Valid."))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Signer Certificate Common Name: COMPAÑÍA ÁNDINA")))
        << text.toStdString();
    EXPECT_EQ(PixelesDeImagen(answer.Bytes, 1) > 100, !image.isEmpty());
  }
  qunsetenv("ZPLEXAR_FIRMA_P12");
  std::uint8_t *out = nullptr;
  std::size_t size = 0;
  const HRESULT hr =
      m_server->SignPDFDocumentWithPades(Datos(pdf), pdf.size(), nullptr, 0, &out, &size);
  const TRespuesta missing = Resultado(hr, out, size);
  EXPECT_EQ(missing.Code, E_FAIL);
  EXPECT_TRUE(missing.Error.contains(QStringLiteral("ZPLEXAR_FIRMA_P12")))
      << missing.Error.toStdString();
}

TEST_F(SignerTest, PasswordComesFromTheEnvironmentOrAFile) {
  const QString file = m_work.filePath(QStringLiteral("clave.txt"));
  const QByteArray pdf = CrearPdf({QStringLiteral("X")});
  for (const QByteArray &ending : {QByteArray(), QByteArray("\n"), QByteArray("\r\n")}) {
    SCOPED_TRACE(ending.toHex().toStdString());
    Escribir(file, s_password + ending);
    qunsetenv("ZPLEXAR_FIRMA_PASSWORD");
    qputenv("ZPLEXAR_FIRMA_PASSWORD_FILE", file.toLocal8Bit());
    const TRespuesta answer = FirmarX509(pdf);
    ASSERT_EQ(answer.Code, S_OK) << answer.Error.toStdString();
    EXPECT_EQ(Verificado(answer.Bytes), pdf);
  }
}

TEST_F(SignerTest, CertificateAndInputFailuresGiveClearMessagesWithoutThePassword) {
  const QString missing = m_work.filePath(QStringLiteral("no-existe.p12"));
  const QString notP12 = m_work.filePath(QStringLiteral("texto.p12"));
  Escribir(notP12, "esto no es un PKCS#12");
  const QString passwordFile = m_work.filePath(QStringLiteral("no-hay-clave.txt"));
  const QByteArray pdf = CrearPdf({QStringLiteral("X")});
  const QByteArray wrong = s_password + "x";
  struct TCase {
    const char *Name;
    std::function<void()> Prepare;
    QByteArray Data;
    QString Message;
  };
  const TCase cases[] = {
      {"sin certificado", [] { qunsetenv("ZPLEXAR_FIRMA_P12"); }, pdf,
       QStringLiteral("No se ha configurado el certificado de firma: defina la variable de "
                      "entorno ZPLEXAR_FIRMA_P12 con la ruta del archivo PKCS#12.")},
      {"archivo ausente", [&] { qputenv("ZPLEXAR_FIRMA_P12", missing.toLocal8Bit()); }, pdf,
       QStringLiteral("No se encontró el certificado de firma %1.").arg(missing)},
      {"no es PKCS#12", [&] { qputenv("ZPLEXAR_FIRMA_P12", notP12.toLocal8Bit()); }, pdf,
       QStringLiteral("El archivo %1 no es un certificado PKCS#12 válido.").arg(notP12)},
      {"contraseña errada", [&] { qputenv("ZPLEXAR_FIRMA_PASSWORD", wrong); }, pdf,
       QStringLiteral("La contraseña del certificado de firma %1 no es correcta.").arg(P12())},
      {"sin contraseña", [] { qunsetenv("ZPLEXAR_FIRMA_PASSWORD"); }, pdf,
       QStringLiteral("No se ha configurado la contraseña del certificado de firma: defina la "
                      "variable de entorno ZPLEXAR_FIRMA_PASSWORD o ZPLEXAR_FIRMA_PASSWORD_FILE.")},
      {"archivo de contraseña ausente",
       [&] {
         qunsetenv("ZPLEXAR_FIRMA_PASSWORD");
         qputenv("ZPLEXAR_FIRMA_PASSWORD_FILE", passwordFile.toLocal8Bit());
       },
       pdf, QStringLiteral("No se encontró el archivo de contraseña %1.").arg(passwordFile)},
      {"documento vacío", [] {}, QByteArray(), QStringLiteral("El documento a firmar está vacío.")},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    const TEntorno restore;
    c.Prepare();
    for (const TRespuesta &answer :
         {FirmarX509(c.Data), FirmarX509_2(c.Data, CrearImagen("PNG"))}) {
      EXPECT_EQ(answer.Code, E_FAIL);
      EXPECT_TRUE(answer.Bytes.isEmpty());
      EXPECT_EQ(answer.Error, c.Message);
      EXPECT_FALSE(answer.Error.contains(QString::fromLatin1(s_password)));
    }
  }
}

TEST_F(SignerTest, StampFailuresGiveClearMessages) {
  const QByteArray pdf = CrearPdf({QStringLiteral("X")});
  TRespuesta answer = FirmarX509_2(pdf, QByteArray("no es una imagen"));
  EXPECT_EQ(answer.Code, E_FAIL);
  EXPECT_EQ(answer.Error,
            QStringLiteral("La imagen de la firma no es una imagen PNG, JPEG o BMP válida."));
  answer = FirmarX509_2(pdf, QByteArray());
  EXPECT_EQ(answer.Error,
            QStringLiteral("La imagen de la firma no es una imagen PNG, JPEG o BMP válida."));
  answer = FirmarX509_2(QByteArray("%PDF-1.4 roto"), CrearImagen("PNG"));
  EXPECT_EQ(answer.Code, E_FAIL);
  EXPECT_TRUE(
      answer.Error.startsWith(QStringLiteral("El documento a firmar no es un PDF válido: ")))
      << answer.Error.toStdString();
}

TEST_F(SignerTest, X505IsNotOffered) {
  const QByteArray pdf = CrearPdf({QStringLiteral("X")});
  std::int32_t result = 7;
  EXPECT_EQ(m_server->SignPDFDocumentWithX505(Datos(pdf), pdf.size(), &result), E_NOTIMPL);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(Error(), QStringLiteral("El servidor de firma no ofrece SignPDFDocumentWithX505; use "
                                    "SignPDFDocumentWithX509."));
}

TEST_F(SignerTest, IndexedOperationsPickACertificateOfTheStore) {
  const QString store = m_work.filePath(QStringLiteral("almacen"));
  CrearCertificadoDemo(store + QStringLiteral("/a.p12"), s_password, {},
                       QStringLiteral("Firmante A"));
  CrearCertificadoDemo(store + QStringLiteral("/b.pfx"), s_password, {},
                       QStringLiteral("Firmante B"));
  Escribir(store + QStringLiteral("/notas.txt"), "no es un certificado");
  qputenv("ZPLEXAR_FIRMA_ALMACEN", store.toLocal8Bit());
  const QByteArray pdf = CrearPdf({QStringLiteral("X")});

  TRespuesta answer = WithLoad(pdf, 1);
  ASSERT_EQ(answer.Code, S_OK) << answer.Error.toStdString();
  EXPECT_EQ(LeerCms(answer.Bytes).Signer, QStringLiteral("Firmante B"));
  const QString path = m_work.filePath(QStringLiteral("b.p7z"));
  Escribir(path, answer.Bytes);
  EXPECT_EQ(Ejecutar(QStringLiteral("openssl"),
                     {QStringLiteral("cms"), QStringLiteral("-verify"), QStringLiteral("-inform"),
                      QStringLiteral("DER"), QStringLiteral("-in"), path,
                      QStringLiteral("-noverify"), QStringLiteral("-binary")})
                .Out,
            pdf);

  PonerMarca(QStringLiteral("COMPAÑÍA ÁNDINA"), true);
  answer = WithCert(pdf, CrearImagen("PNG"), 0);
  ASSERT_EQ(answer.Code, S_OK) << answer.Error.toStdString();
  EXPECT_EQ(LeerCms(answer.Bytes).Signer, QStringLiteral("Firmante A"));

  for (const int index : {2, -1}) {
    SCOPED_TRACE(index);
    answer = WithLoad(pdf, index);
    EXPECT_EQ(answer.Code, E_FAIL);
    EXPECT_EQ(answer.Error, QStringLiteral("El almacén de certificados %1 no tiene un certificado "
                                           "con el índice %2 (tiene 2).")
                                .arg(store)
                                .arg(index));
  }
  qunsetenv("ZPLEXAR_FIRMA_ALMACEN");
  EXPECT_EQ(
      WithLoad(pdf, 0).Error,
      QStringLiteral("No se ha configurado el almacén de certificados: defina la variable de "
                     "entorno ZPLEXAR_FIRMA_ALMACEN con la carpeta de los archivos PKCS#12."));
}

TEST_F(SignerTest, PropertiesAndObjectMethods) {
  const QString marca = QStringLiteral("COMPAÑÍA ÁNDINA");
  PonerMarca(marca, true);
  const auto leer = [&](HRESULT (_PdfDigitalSignatureClass::*pGet)(char16_t **) noexcept) {
    char16_t *text = nullptr;
    EXPECT_EQ(((*m_server).*pGet)(&text), S_OK);
    return com::TakeServerString(*m_server, text);
  };
  EXPECT_EQ(leer(&_PdfDigitalSignatureClass::get_Marca), marca);
  EXPECT_EQ(leer(&_PdfDigitalSignatureClass::get_Location), QStringLiteral("Bogota"));
  EXPECT_EQ(leer(&_PdfDigitalSignatureClass::get_Reason),
            QStringLiteral("Certificado Digital OnLine"));
  std::int16_t usa = 0;
  EXPECT_EQ(m_server->get_UsaMarca(&usa), S_OK);
  EXPECT_EQ(usa, -1);
  EXPECT_EQ(leer(&_PdfDigitalSignatureClass::GetType),
            QStringLiteral("ZPlexar.Firma.PdfDigitalSignatureClass"));

  const auto other =
      com::CreateComObject<_PdfDigitalSignatureClass>(CLASS_PdfDigitalSignatureClass);
  EXPECT_EQ(leer(&_PdfDigitalSignatureClass::get_Marca), marca) << "objects keep their own state";
  std::int16_t equal = 0;
  EXPECT_EQ(m_server->Equals(m_server.get(), &equal), S_OK);
  EXPECT_EQ(equal, -1);
  EXPECT_EQ(m_server->Equals(other.get(), &equal), S_OK);
  EXPECT_EQ(equal, 0);
  EXPECT_EQ(m_server->SignPDFDocumentWithX509(nullptr, 0, nullptr, nullptr), E_FAIL);
  EXPECT_EQ(Error(), QStringLiteral("El servidor de firma recibió un resultado sin destino."));
}

TEST_F(SignerTest, DemoCertificateIsPrivateAndOpensWithItsPassword) {
  const QFile::Permissions permissions = QFileInfo(P12()).permissions();
  EXPECT_TRUE(permissions.testFlags(QFile::ReadOwner | QFile::WriteOwner));
  EXPECT_FALSE(permissions & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                              QFile::ReadOther | QFile::WriteOther | QFile::ExeOther));
  const TCertificadoFirma certificate = CargarPkcs12(P12(), s_password);
  EXPECT_EQ(certificate.Titular(), QStringLiteral("COMPAÑÍA ÁNDINA"));
  ASSERT_NE(certificate.Cadena(), nullptr);
  ASSERT_EQ(sk_X509_num(certificate.Cadena()), 1);
  X509 *ca = sk_X509_value(certificate.Cadena(), 0);
  const int issued = X509_check_issued(ca, certificate.Certificado());
  EXPECT_EQ(issued, X509_V_OK);
}

TEST_F(SignerTest, DemoCertificateThatCannotBeWrittenLeavesNothing) {
  const QString blocker = m_work.filePath(QStringLiteral("archivo"));
  Escribir(blocker, "no es una carpeta");
  const QString p12 = blocker + QStringLiteral("/demo.p12");
  const QString ca = m_work.filePath(QStringLiteral("ca-demo.pem"));
  try {
    CrearCertificadoDemo(p12, s_password, ca);
    ADD_FAILURE() << "no exception";
  } catch (const rtl::Exception &error) {
    EXPECT_TRUE(
        error.Message().startsWith(QStringLiteral("No se pudo escribir el archivo %1: ").arg(p12)))
        << error.what();
    EXPECT_FALSE(error.Message().contains(QString::fromLatin1(s_password)));
  }
  EXPECT_FALSE(QFileInfo::exists(p12));
  EXPECT_FALSE(QFileInfo::exists(ca));
}

} // namespace
} // namespace zplexar::signer
