// The signature inside the PDF, checked by poppler's pdfsig (trusting the demo
// CA through a throwaway NSS database), qpdf --check and our own verifier.
#include "signer/CertificadoFirma.h"
#include "signer/FirmaCms.h"
#include "signer/FirmaPades.h"
#include "signer/VerificaFirma.h"

#include "SignerTestSupport.h"
#include "platform/rtl/Exception.h"

#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUuid>

#include <qpdf/QPDF.hh>

#include <openssl/cms.h>

#include <gtest/gtest.h>

namespace zplexar::signer {
namespace {

using namespace zplexar::signer::testing;

class PadesTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    s_dir = new QTemporaryDir;
    const QByteArray password = QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
    CrearCertificadoDemo(P12(), password, CaPem(), QStringLiteral("COMPAÑÍA ÁNDINA"));
    s_cert = new TCertificadoFirma(CargarPkcs12(P12(), password));
    CrearCertificadoDemo(s_dir->filePath(QStringLiteral("otra.p12")), password, OtraCaPem(),
                         QStringLiteral("OTRA"));
    s_nss = !QStandardPaths::findExecutable(QStringLiteral("certutil")).isEmpty();
    if (s_nss) {
      const QString db = QStringLiteral("sql:") + NssDir();
      s_nss = Ejecutar(QStringLiteral("certutil"), {QStringLiteral("-N"), QStringLiteral("-d"), db,
                                                    QStringLiteral("--empty-password")})
                      .Exit == 0 &&
              Ejecutar(QStringLiteral("certutil"),
                       {QStringLiteral("-A"), QStringLiteral("-d"), db, QStringLiteral("-n"),
                        QStringLiteral("demo-ca"), QStringLiteral("-t"), QStringLiteral("CT,C,C"),
                        QStringLiteral("-a"), QStringLiteral("-i"), CaPem()})
                      .Exit == 0;
    }
  }
  static void TearDownTestSuite() {
    delete s_cert;
    delete s_dir;
  }
  static QString P12() { return s_dir->filePath(QStringLiteral("firma.p12")); }
  static QString CaPem() { return s_dir->filePath(QStringLiteral("ca.pem")); }
  static QString OtraCaPem() { return s_dir->filePath(QStringLiteral("otra-ca.pem")); }
  static QString NssDir() {
    QDir(s_dir->path()).mkpath(QStringLiteral("nss"));
    return s_dir->filePath(QStringLiteral("nss"));
  }

  // pdfsig's report of pPdf: with the demo CA trusted when certutil is there.
  TSalida Pdfsig(const QByteArray &pPdf) {
    const QString path = m_work.filePath(QStringLiteral("firmado.pdf"));
    Escribir(path, pPdf);
    QStringList args;
    if (s_nss)
      args << QStringLiteral("-nssdir") << QStringLiteral("sql:") + NssDir();
    else
      args << QStringLiteral("-nocert");
    // No -no-ocsp: poppler 22.12 then reports every certificate as an unknown issue.
    args << path;
    return Ejecutar(QStringLiteral("pdfsig"), args);
  }
  TSalida QpdfCheck(const QByteArray &pPdf) {
    const QString path = m_work.filePath(QStringLiteral("revisar.pdf"));
    Escribir(path, pPdf);
    return Ejecutar(QStringLiteral("qpdf"), {QStringLiteral("--check"), path});
  }
  static TMarcaFirma Marca(bool pBoUsa) {
    return {pBoUsa, QStringLiteral("COMPAÑÍA ÁNDINA S.A."), QStringLiteral("Bogota"),
            QStringLiteral("Certificado Digital OnLine"), QDateTime::currentDateTime()};
  }

  QTemporaryDir m_work;
  static inline QTemporaryDir *s_dir = nullptr;
  static inline TCertificadoFirma *s_cert = nullptr;
  static inline bool s_nss = false;
};

// A PDF/A-1b document as the report's PDF filter writes them.
QByteArray CrearPdfA(const QString &pStText) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QPdfWriter writer(&buffer);
  writer.setPdfVersion(QPagedPaintDevice::PdfVersion_A1b);
  writer.setResolution(72);
  QPainter painter(&writer);
  painter.setFont(QFont(QStringLiteral("Arial"), 14));
  painter.drawText(QPointF(50, 80), pStText);
  painter.end();
  return bytes;
}

// A PNG whose pixels are half transparent: what PDF/A-1 cannot carry as it is.
QByteArray ImagenTranslucida() {
  QImage image(40, 20, QImage::Format_ARGB32);
  image.fill(QColor(200, 0, 0, 128));
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

// Whether an object of pPdf asks for transparency: a soft mask other than
// /None (which Qt's graphics states carry, and PDF/A-1 allows) or a
// transparency group.
bool TieneTransparencia(const QByteArray &pPdf) {
  QPDF pdf;
  pdf.setSuppressWarnings(true);
  pdf.processMemoryFile("firmado", pPdf.constData(), static_cast<std::size_t>(pPdf.size()));
  for (QPDFObjectHandle object : pdf.getAllObjects()) {
    QPDFObjectHandle dict = object.isStream() ? object.getDict() : object;
    if (!dict.isDictionary())
      continue;
    if (dict.hasKey("/SMask") && !dict.getKey("/SMask").isNameAndEquals("/None"))
      return true;
    if (dict.getKey("/Group").isDictionary() &&
        dict.getKey("/Group").getKey("/S").isNameAndEquals("/Transparency"))
      return true;
  }
  return false;
}

TEST_F(PadesTest, PdfsigAcceptsTheSignatureThatCoversTheWholeFileAndKeepsTheOriginalBytes) {
  const struct {
    const char *Name;
    QByteArray Pdf;
    bool UsaMarca;
  } cases[] = {
      {"dos páginas", CrearPdf({QStringLiteral("UNO"), QStringLiteral("DOS")}), true},
      {"PDF/A-1b", CrearPdfA(QStringLiteral("DOCUMENTO PDF/A")), false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    const QByteArray signedPdf =
        FirmarPdfPades(c.Pdf, CrearImagen("PNG"), Marca(c.UsaMarca), *s_cert);
    ASSERT_TRUE(signedPdf.startsWith(c.Pdf)) << "an incremental update keeps every byte";
    ASSERT_GT(signedPdf.size(), c.Pdf.size());

    const TSalida sig = Pdfsig(signedPdf);
    const QString out = QString::fromUtf8(sig.Out);
    EXPECT_EQ(sig.Exit, 0) << out.toStdString() << sig.Err.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("Signature Validation: Signature is Valid.")))
        << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("Signature Type: ETSI.CAdES.detached")))
        << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("Total document signed"))) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("Signer Certificate Common Name: COMPAÑÍA ÁNDINA")))
        << out.toStdString();
    if (s_nss) {
      EXPECT_TRUE(out.contains(QStringLiteral("Certificate Validation: Certificate is Trusted.")))
          << out.toStdString();
    }

    const TSalida check = QpdfCheck(signedPdf);
    EXPECT_EQ(check.Exit, 0) << check.Out.toStdString() << check.Err.toStdString();
    EXPECT_TRUE(check.Err.isEmpty()) << check.Err.toStdString();

    const TVerificacionFirma own = VerificarPdfFirmado(signedPdf, CaPem());
    EXPECT_TRUE(own.Valida()) << own.Motivo.toStdString();
    EXPECT_EQ(own.Documento, c.Pdf) << "the signed revision is the document as it came";
    EXPECT_TRUE(own.Certificado.Titular.contains(QStringLiteral("CN=COMPAÑÍA ÁNDINA")))
        << own.Certificado.Titular.toStdString();
    EXPECT_LT(own.Certificado.Desde, QDateTime::currentDateTimeUtc());
    EXPECT_GT(own.Certificado.Hasta, QDateTime::currentDateTimeUtc());
  }
}

TEST_F(PadesTest, TheStampIsTheFieldsAppearanceOnTheLastPageWithoutTransparency) {
  const QByteArray pdf = CrearPdfA(QStringLiteral("HOJA"));
  const QByteArray signedPdf = FirmarPdfPades(pdf, ImagenTranslucida(), Marca(true), *s_cert);
  // The image is laid on white: no soft mask and no transparency group, as PDF/A-1 asks.
  ASSERT_FALSE(TieneTransparencia(pdf));
  EXPECT_FALSE(TieneTransparencia(signedPdf));
  EXPECT_EQ(PixelesDeImagen(pdf, 1), 0);
  const QString text = TextoPagina(signedPdf, 1);
  EXPECT_TRUE(text.contains(QStringLiteral("HOJA")));

  QPDF parsed;
  parsed.processMemoryFile("firmado", signedPdf.constData(),
                           static_cast<std::size_t>(signedPdf.size()));
  QPDFObjectHandle fields = parsed.getRoot().getKey("/AcroForm").getKey("/Fields");
  ASSERT_TRUE(fields.isArray());
  ASSERT_EQ(fields.getArrayNItems(), 1);
  QPDFObjectHandle widget = fields.getArrayItem(0);
  EXPECT_EQ(parsed.getRoot().getKey("/AcroForm").getKey("/SigFlags").getIntValue(), 3);
  // What keeps the PDF/A-1b claim: the catalog still names its metadata and output
  // intent, the widget is printed and shown, and no reader is asked to draw appearances.
  QPDF before;
  before.processMemoryFile("original", pdf.constData(), static_cast<std::size_t>(pdf.size()));
  ASSERT_TRUE(before.getRoot().getKey("/Metadata").isStream());
  EXPECT_EQ(parsed.getRoot().getKey("/Metadata").getObjGen(),
            before.getRoot().getKey("/Metadata").getObjGen());
  EXPECT_EQ(parsed.getRoot().getKey("/OutputIntents").unparse(),
            before.getRoot().getKey("/OutputIntents").unparse());
  EXPECT_FALSE(parsed.getRoot().getKey("/AcroForm").hasKey("/NeedAppearances"));
  const int flags = widget.getKey("/F").getIntValueAsInt();
  EXPECT_EQ(flags & 4, 4) << "printed";
  EXPECT_EQ(flags & (1 | 2 | 32), 0) << "not invisible, hidden or unviewable";
  EXPECT_TRUE(widget.getKey("/FT").isNameAndEquals("/Sig"));
  EXPECT_TRUE(widget.getKey("/AP").getKey("/N").isStream());
  EXPECT_EQ(widget.getKey("/P").getObjGen(), parsed.getAllPages().back().getObjGen());
  const auto rect = widget.getKey("/Rect").getArrayAsRectangle();
  EXPECT_GT(rect.llx, 595.0 / 2) << "lower right corner";
  EXPECT_LT(rect.urx, 595.0);
  EXPECT_LT(rect.ury, 842.0 / 2);
  EXPECT_GT(rect.urx - rect.llx, 100);
  QPDFObjectHandle v = widget.getKey("/V");
  EXPECT_TRUE(v.getKey("/Filter").isNameAndEquals("/Adobe.PPKLite"));
  EXPECT_TRUE(v.getKey("/SubFilter").isNameAndEquals("/ETSI.CAdES.detached"));
  EXPECT_EQ(QString::fromStdString(v.getKey("/Reason").getUTF8Value()),
            QStringLiteral("Certificado Digital OnLine"));

  // The CMS signature is detached, SHA-256, and binds the certificate by signing-certificate-v2.
  const std::string der = v.getKey("/Contents").getStringValue();
  const auto *cursor = reinterpret_cast<const unsigned char *>(der.data());
  CMS_ContentInfo *cms = d2i_CMS_ContentInfo(nullptr, &cursor, static_cast<long>(der.size()));
  ASSERT_NE(cms, nullptr);
  EXPECT_EQ(CMS_is_detached(cms), 1);
  CMS_SignerInfo *signer = sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(cms), 0);
  EXPECT_GE(CMS_signed_get_attr_by_NID(signer, NID_id_smime_aa_signingCertificateV2, -1), 0);
  X509_ALGOR *digest = nullptr;
  CMS_SignerInfo_get0_algs(signer, nullptr, nullptr, &digest, nullptr);
  const ASN1_OBJECT *object = nullptr;
  X509_ALGOR_get0(&object, nullptr, nullptr, digest);
  EXPECT_EQ(OBJ_obj2nid(object), NID_sha256);
  CMS_ContentInfo_free(cms);

  // What a reader shows: the stamp's image on the page, drawn from the widget.
  const QByteArray opaque = FirmarPdfPades(pdf, CrearImagen("PNG"), Marca(false), *s_cert);
  EXPECT_GT(PixelesDeImagen(opaque, 1), 100);
}

TEST_F(PadesTest, TheStampStandsUprightInTheShownLowerRightCornerOfARotatedPage) {
  const QSizeF a4(595, 842);
  const QByteArray plain = CrearPdf({QStringLiteral("HOJA")}, {a4});
  const struct {
    int Degrees;
    QSizeF Shown;
  } cases[] = {{0, a4}, {90, a4.transposed()}, {180, a4}, {270, a4.transposed()}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Degrees);
    const QByteArray pdf = c.Degrees == 0 ? plain : RotarUltimaPagina(plain, c.Degrees);
    const QByteArray signedPdf = FirmarPdfPades(pdf, CrearImagen("PNG"), Marca(true), *s_cert);
    bool found = false;
    for (const TPalabra &word : PalabrasPagina(signedPdf, 1)) {
      if (word.Text != QStringLiteral("ÁNDINA"))
        continue;
      found = true;
      EXPECT_GT(word.XMin, c.Shown.width() / 2);
      EXPECT_LT(word.XMax, c.Shown.width());
      EXPECT_GT(word.YMin, c.Shown.height() / 2);
      EXPECT_LT(word.YMax, c.Shown.height());
      EXPECT_LT(word.YMax - word.YMin, 12) << "upright, at the stamp's font size";
      EXPECT_GT(word.XMax - word.XMin, word.YMax - word.YMin) << "read left to right";
    }
    EXPECT_TRUE(found);
    EXPECT_EQ(Pdfsig(signedPdf).Exit, 0);
  }
}

TEST_F(PadesTest, AChangedByteOrAddedBytesMakeTheSignatureInvalid) {
  const QByteArray pdf = CrearPdf({QStringLiteral("ORIGINAL")});
  const QByteArray signedPdf = FirmarPdfPades(pdf, CrearImagen("PNG"), Marca(true), *s_cert);
  const qsizetype inPage =
      signedPdf.indexOf("ORIGINAL") >= 0 ? signedPdf.indexOf("ORIGINAL") : pdf.size() / 2;
  const qsizetype inUpdate = signedPdf.lastIndexOf("/Reason");
  ASSERT_GT(inUpdate, pdf.size());
  struct TCase {
    const char *Name;
    QByteArray Pdf;
    const char *Motivo;
  };
  QByteArray inOriginal = signedPdf;
  inOriginal[inPage / 2] = static_cast<char>(inOriginal.at(inPage / 2) ^ 0x01);
  QByteArray inSignatureDict = signedPdf;
  inSignatureDict[inUpdate + 2] = 'X'; // /Reason → /ReXson
  const TCase cases[] = {
      {"byte de la revisión original", inOriginal, "fue modificado"},
      {"byte del diccionario de firma", inSignatureDict, "fue modificado"},
      {"datos agregados", signedPdf + "\n% otra cosa\n", "no cubre todo el archivo"},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    const TSalida sig = Pdfsig(c.Pdf);
    const QString out = QString::fromUtf8(sig.Out);
    EXPECT_FALSE(out.contains(QStringLiteral("Total document signed")) &&
                 out.contains(QStringLiteral("Signature is Valid.")))
        << out.toStdString();
    const TVerificacionFirma own = VerificarPdfFirmado(c.Pdf, CaPem());
    EXPECT_TRUE(own.Firmado);
    EXPECT_FALSE(own.Valida());
    EXPECT_TRUE(own.Motivo.contains(QString::fromUtf8(c.Motivo))) << own.Motivo.toStdString();
  }
}

TEST_F(PadesTest, TheVerifierTellsAnUntrustedCertificateAndAnUnsignedPdf) {
  const QByteArray pdf = CrearPdf({QStringLiteral("X")});
  const QByteArray signedPdf = FirmarPdfPades(pdf, {}, Marca(false), *s_cert);
  const TVerificacionFirma other = VerificarPdfFirmado(signedPdf, OtraCaPem());
  EXPECT_TRUE(other.Integra);
  EXPECT_FALSE(other.Confiable);
  EXPECT_TRUE(other.Motivo.startsWith(QStringLiteral("El certificado del firmante no es de "
                                                     "confianza")))
      << other.Motivo.toStdString();
  const TVerificacionFirma noCa = VerificarPdfFirmado(signedPdf, QString());
  EXPECT_TRUE(noCa.Integra);
  EXPECT_FALSE(noCa.Valida());
  EXPECT_TRUE(noCa.Motivo.contains(QStringLiteral("No se indicó la CA")))
      << noCa.Motivo.toStdString();
  const TVerificacionFirma unsigned_ = VerificarPdfFirmado(pdf, CaPem());
  EXPECT_FALSE(unsigned_.Firmado);
  EXPECT_EQ(unsigned_.Motivo, QStringLiteral("El PDF no tiene firma digital."));
  EXPECT_EQ(Pdfsig(signedPdf).Exit, 0) << "an invisible field still verifies";
}

TEST_F(PadesTest, ASecondSignatureLeavesTheFirstOneCoveringItsRevision) {
  const QByteArray pdf = CrearPdf({QStringLiteral("DOBLE")});
  const QByteArray once = FirmarPdfPades(pdf, CrearImagen("PNG"), Marca(true), *s_cert);
  const QByteArray twice = FirmarPdfPades(once, CrearImagen("JPEG"), Marca(false), *s_cert);
  ASSERT_TRUE(twice.startsWith(once));
  const QString out = QString::fromUtf8(Pdfsig(twice).Out);
  EXPECT_EQ(out.count(QStringLiteral("Signature is Valid.")), 2) << out.toStdString();
  const TVerificacionFirma own = VerificarPdfFirmado(twice, CaPem());
  EXPECT_TRUE(own.Valida()) << own.Motivo.toStdString();
  EXPECT_EQ(own.Documento, once);
  EXPECT_TRUE(QpdfCheck(twice).Err.isEmpty());
}

TEST_F(PadesTest, InputThatIsNoPdfGivesAClearMessage) {
  try {
    FirmarPdfPades("no soy un pdf", {}, Marca(true), *s_cert);
    FAIL() << "no exception";
  } catch (const rtl::Exception &error) {
    EXPECT_TRUE(error.Message().startsWith(QStringLiteral("El documento a firmar no es un PDF "
                                                          "válido")))
        << error.what();
  }
}

TEST_F(PadesTest, TheP7zVerifierReadsTheAttachedDocumentAndSeesAChange) {
  const QByteArray pdf = CrearPdf({QStringLiteral("ADJUNTO")});
  const QByteArray p7z = FirmarCms(pdf, *s_cert);
  const TVerificacionFirma own = VerificarCmsAdjunto(p7z, CaPem());
  EXPECT_TRUE(own.Valida()) << own.Motivo.toStdString();
  EXPECT_EQ(own.Documento, pdf);
  EXPECT_TRUE(own.Certificado.Emisor.contains(QStringLiteral("CN=")))
      << own.Certificado.Emisor.toStdString();

  QByteArray changed = p7z;
  const qsizetype at =
      changed.indexOf("ADJUNTO") >= 0 ? changed.indexOf("ADJUNTO") : changed.indexOf("%PDF-") + 1;
  ASSERT_GT(at, 0);
  changed[at] = static_cast<char>(changed.at(at) ^ 0x20);
  const TVerificacionFirma bad = VerificarCmsAdjunto(changed, CaPem());
  EXPECT_TRUE(bad.Firmado);
  EXPECT_FALSE(bad.Integra);
  EXPECT_TRUE(bad.Motivo.contains(QStringLiteral("fue modificado"))) << bad.Motivo.toStdString();

  const TVerificacionFirma junk = VerificarCmsAdjunto("basura", CaPem());
  EXPECT_FALSE(junk.Firmado);
  EXPECT_EQ(junk.Motivo, QStringLiteral("El archivo no es una firma CMS (.p7z) válida."));
}

} // namespace
} // namespace zplexar::signer

int main(int argc, char **argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
