/*
 * Exercises the signing component against a registry file that maps its class to a library: first
 * with the class unreachable, then with the real signer library registered. The suite makes one
 * demo certificate and password in a shared temporary directory. SetUp points three environment
 * variables at that certificate, that password and a registry path private to the test, and
 * TearDown puts the earlier values back. A test that needs the server calls the registration
 * helper before the component's first use, because the registry file does not exist at the start.
 * Failures are checked by their text, so wording changes in the wrapper or the server show up
 * here.
 */
#include "execution/PdfDigitalSignature_TLB.h"

#include "platform/com/ComRegistry.h"
#include "platform/rtl/Exception.h"
#include "signer/CertificadoFirma.h"

#include "fixtures/ExpectThrow.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QPointer>
#include <QProcess>
#include <QTemporaryDir>
#include <QUuid>

#include <functional>
#include <gtest/gtest.h>

namespace zplexar::execution {
namespace {

// Shared by the tests that register a library by hand and by those that create server objects
// directly, so both refer to the same registry entry. The failure text of Connect is expected to
// contain it as well.
const QString kClsid = QString::fromLatin1(signer::CLASS_PdfDigitalSignatureClass);

class PdfDigitalSignatureTest : public ::testing::Test {
protected:
  // Runs once because the certificate is shared by the whole suite. The password is a fresh UUID,
  // so tests must take it from s_password and cannot hard-code it, and the accented company name
  // puts text outside ASCII into the certificate.
  static void SetUpTestSuite() {
    s_dir = new QTemporaryDir;
    s_password = QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
    signer::CrearCertificadoDemo(P12(), s_password, CaPem(), QStringLiteral("COMPAÑÍA ÁNDINA"));
  }
  // Deleting the QTemporaryDir also removes the certificate files in it, so no path from P12 or
  // CaPem may be used after this.
  static void TearDownTestSuite() { delete s_dir; }
  static QString P12() { return s_dir->filePath(QStringLiteral("firma.p12")); }
  static QString CaPem() { return s_dir->filePath(QStringLiteral("ca.pem")); }

  void SetUp() override {
    // TearDown reads this list by position: registry, certificate, password. Keep both places in
    // the same order.
    m_saved = {qgetenv("ZPLEXAR_COM_REGISTRY"), qgetenv("ZPLEXAR_FIRMA_P12"),
               qgetenv("ZPLEXAR_FIRMA_PASSWORD")};
    qputenv("ZPLEXAR_COM_REGISTRY", Registry().toLocal8Bit());
    qputenv("ZPLEXAR_FIRMA_P12", P12().toLocal8Bit());
    qputenv("ZPLEXAR_FIRMA_PASSWORD", s_password);
  }
  void TearDown() override {
    qputenv("ZPLEXAR_COM_REGISTRY", m_saved.at(0));
    qputenv("ZPLEXAR_FIRMA_P12", m_saved.at(1));
    qputenv("ZPLEXAR_FIRMA_PASSWORD", m_saved.at(2));
  }
  // m_work belongs to the fixture object, and GoogleTest builds a new one for each test, so a
  // registration made in one test cannot reach another.
  QString Registry() const { return m_work.filePath(QStringLiteral("com-registry.json")); }
  // No registry path is passed, so this depends on ZPLEXAR_COM_REGISTRY as SetUp has set it.
  void RegistrarServidor() { com::RegisterServer(QStringLiteral(SIGNER_LIBRARY_PATH)); }

  QObject m_owner;
  QTemporaryDir m_work;
  QList<QByteArray> m_saved;
  static inline QTemporaryDir *s_dir = nullptr;
  static inline QByteArray s_password;
};

// Six calls are tried in two states of the registry, twelve components in all. Whatever the cause,
// a call on an unconnected component must fail with the same generic text; the cause itself is
// available from Connect.
TEST_F(PdfDigitalSignatureTest, EveryUseFailsWithTheNotConnectedTextWhenTheServerIsUnreachable) {
  const QString expected = QStringLiteral(
      "DefaultInterface is NULL. Component is not connected to Server. You must call \"Connect\" "
      "or \"ConnectTo\" before this operation");
  // The file exists but holds plain text, so the second round fails while loading the library and
  // not while looking for it.
  const QString notALibrary = m_work.filePath(QStringLiteral("texto.so"));
  {
    QFile file(notALibrary);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("no es una biblioteca");
  }
  const QVariant pdf = QByteArray("%PDF-1.4");
  using TCall = std::function<void(TPdfDigitalSignatureClass &)>;
  const std::pair<const char *, TCall> calls[] = {
      {"DefaultInterface", [](auto &c) { c.DefaultInterface(); }},
      {"SignPDFDocumentWithX509", [&](auto &c) { c.SignPDFDocumentWithX509(pdf); }},
      {"SignPDFDocumentWithX509_2", [&](auto &c) { c.SignPDFDocumentWithX509_2(pdf, pdf); }},
      {"SetMarca", [](auto &c) { c.SetMarca(QStringLiteral("COMPAÑÍA")); }},
      {"UsaMarca", [](auto &c) { c.UsaMarca(); }},
      {"ToString", [](auto &c) { c.ToString(); }},
  };
  // The unregistered round has to come first: the registration made in the second one stays in the
  // registry file for the rest of the test.
  for (const bool registered : {false, true}) {
    if (registered)
      com::Register(kClsid, notALibrary);
    for (const auto &[name, call] : calls) {
      SCOPED_TRACE(std::string(name) + (registered ? " (unloadable)" : " (not registered)"));
      // A new component for each call keeps the state left by one failed call from influencing the
      // next.
      TPdfDigitalSignatureClass component(&m_owner);
      // A plain reference: clang before 16 cannot capture a structured binding.
      const auto &use = call;
      EXPECT_EQ(fixtures::Thrown<rtl::Exception>([&] { use(component); }).Message(), expected);
    }
  }
  TPdfDigitalSignatureClass component(&m_owner);
  // Only the start is compared, because the reason after the colon comes from the platform's
  // library loader and differs between systems.
  EXPECT_TRUE(fixtures::Thrown<com::EOleSysError>([&] { component.Connect(); })
                  .Message()
                  .startsWith(QStringLiteral("No se pudo cargar la biblioteca %1 de la clase %2: ")
                                  .arg(notALibrary, kClsid)))
      << "Connect itself tells why";
}

TEST_F(PdfDigitalSignatureTest, SignsThroughTheRegisteredServer) {
  RegistrarServidor();
  auto *component = TPdfDigitalSignatureClass::Create(&m_owner);
  component->SetMarca(QStringLiteral("COMPAÑÍA ÁNDINA"));
  component->SetLocation(QStringLiteral("Bogota"));
  component->SetReason(QStringLiteral("Certificado Digital OnLine"));
  component->SetUsaMarca(true);
  EXPECT_EQ(component->Marca(), QStringLiteral("COMPAÑÍA ÁNDINA"));
  EXPECT_EQ(component->Location(), QStringLiteral("Bogota"));
  EXPECT_EQ(component->Reason(), QStringLiteral("Certificado Digital OnLine"));
  EXPECT_TRUE(component->UsaMarca());
  EXPECT_EQ(component->property("Marca").toString(), QStringLiteral("COMPAÑÍA ÁNDINA"));

  // The mixture of LF and CRLF line ends is deliberate test data: any conversion of line ends
  // during signing or verification would break the byte comparison below.
  const QByteArray document("%PDF-1.4\n% contenido de prueba\r\n%%EOF\n");
  const QVariant signedData = component->SignPDFDocumentWithX509(document);
  // Checked before toByteArray, which would also convert a string and so hide a wrong result type.
  ASSERT_EQ(signedData.metaType().id(), QMetaType::QByteArray);
  const QString path = m_work.filePath(QStringLiteral("doc.pdf.p7z"));
  {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(signedData.toByteArray());
  }
  // No separate content file is given to openssl, so the signature must carry the document inside
  // it. The -binary option stops openssl from translating line ends, and its standard output is
  // then the signed content itself.
  QProcess openssl;
  openssl.start(QStringLiteral("openssl"),
                {QStringLiteral("cms"), QStringLiteral("-verify"), QStringLiteral("-inform"),
                 QStringLiteral("DER"), QStringLiteral("-in"), path, QStringLiteral("-CAfile"),
                 CaPem(), QStringLiteral("-binary")});
  ASSERT_TRUE(openssl.waitForFinished(-1));
  EXPECT_EQ(openssl.exitCode(), 0) << openssl.readAllStandardError().toStdString();
  EXPECT_EQ(openssl.readAllStandardOutput(), document);

  EXPECT_EQ(component->GetType(), QStringLiteral("ZPlexar.Firma.PdfDigitalSignatureClass"));
  EXPECT_EQ(component->ToString(), component->GetType());
  // The hash is the server object's own answer, the same at every call, and
  // another server object answers another one.
  std::int32_t fromServer = 0;
  ASSERT_EQ(component->DefaultInterface()->GetHashCode(&fromServer), com::S_OK);
  EXPECT_EQ(component->GetHashCode(), fromServer);
  EXPECT_EQ(component->GetHashCode(), fromServer);
  TPdfDigitalSignatureClass other(&m_owner);
  std::int32_t otherFromServer = 0;
  ASSERT_EQ(other.DefaultInterface()->GetHashCode(&otherFromServer), com::S_OK);
  EXPECT_EQ(other.GetHashCode(), otherFromServer);
  EXPECT_NE(other.GetHashCode(), component->GetHashCode());
}

// The component is created before the password variable changes but makes its first call
// afterwards, so the wrong password is in force when the server signs. The message may name the
// certificate's path but must contain neither password.
TEST_F(PdfDigitalSignatureTest, ServerFailuresAreRaisedWithTheServersMessage) {
  RegistrarServidor();
  TPdfDigitalSignatureClass component(&m_owner);
  const QByteArray wrong = s_password + "x";
  qputenv("ZPLEXAR_FIRMA_PASSWORD", wrong);
  const QString message = fixtures::Thrown<rtl::Exception>([&] {
                            component.SignPDFDocumentWithX509(QByteArray("%PDF-1.4"));
                          }).Message();
  EXPECT_EQ(message,
            QStringLiteral("La contraseña del certificado de firma %1 no es correcta.").arg(P12()));
  EXPECT_FALSE(message.contains(QString::fromLatin1(wrong)));
  EXPECT_FALSE(message.contains(QString::fromLatin1(s_password)));
  EXPECT_EQ(fixtures::Thrown<rtl::Exception>([&] {
              component.SignPDFDocumentWithX505(QByteArray("x"));
            }).Message(),
            QStringLiteral("El servidor de firma no ofrece SignPDFDocumentWithX505; use "
                           "SignPDFDocumentWithX509."));

  struct TCase {
    const char *Name;
    std::function<void()> Call;
    QString Message;
  };
  // The first two cases spoil the document argument, with a string and with a null value. The
  // third passes valid bytes there and the integer 42 as the image, which shows that the second
  // argument is checked separately and named in its own message.
  const TCase cases[] = {
      {"texto", [&] { component.SignPDFDocumentWithX509(QStringLiteral("%PDF")); },
       QStringLiteral("P_DATA debe ser un arreglo de bytes.")},
      {"nulo", [&] { component.SignPDFDocumentWithX509(QVariant()); },
       QStringLiteral("P_DATA debe ser un arreglo de bytes.")},
      {"imagen", [&] { component.SignPDFDocumentWithX509_2(QByteArray("%PDF"), 42); },
       QStringLiteral("P_IMAGE debe ser un arreglo de bytes.")},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(fixtures::Thrown<rtl::EInvalidCast>(c.Call).Message(), c.Message);
  }
}

// Relies on this test program running without a QGuiApplication. QImage can be filled and encoded
// without one, so the PNG is valid and the refusal comes from the stamping step.
TEST_F(PdfDigitalSignatureTest, StampingWithoutAGraphicalApplicationIsRefusedNotFatal) {
  RegistrarServidor();
  QImage image(8, 8, QImage::Format_RGB32);
  image.fill(Qt::red);
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  ASSERT_TRUE(image.save(&buffer, "PNG"));
  TPdfDigitalSignatureClass component(&m_owner);
  EXPECT_EQ(fixtures::Thrown<rtl::Exception>([&] {
              component.SignPDFDocumentWithX509_2(QByteArray("%PDF-1.4"), png);
            }).Message(),
            QStringLiteral("El servidor de firma necesita una aplicación gráfica (QGuiApplication) "
                           "para dibujar el sello."));
}

TEST_F(PdfDigitalSignatureTest, ConnectionLifecycle) {
  RegistrarServidor();
  TPdfDigitalSignatureClass first(&m_owner);
  TPdfDigitalSignatureClass second(&m_owner);
  first.SetMarca(QStringLiteral("UNO"));
  EXPECT_TRUE(first.Equals(QVariant::fromValue(&first)));
  EXPECT_FALSE(first.Equals(QVariant::fromValue(&second)));
  EXPECT_FALSE(first.Equals(QVariant(3)));

  // The component is disconnected first and then given a server object made outside it. Its empty
  // Marca shows that properties live in the server object and not in the component.
  second.Disconnect();
  second.ConnectTo(com::CreateComObject<signer::_PdfDigitalSignatureClass>(kClsid));
  EXPECT_EQ(second.Marca(), QString()) << "a new server object";
  TPdfDigitalSignatureClass third(&m_owner);
  third.ConnectTo(com::CreateComObject<signer::_PdfDigitalSignatureClass>(kClsid));
  EXPECT_FALSE(third.Equals(QVariant::fromValue(&second)));

  first.Disconnect();
  EXPECT_EQ(first.Marca(), QString()) << "the next use connects to a new object";

  QPointer<TPdfDigitalSignatureClass> destroyed = TPdfDigitalSignatureClass::Create(&m_owner);
  destroyed->SetMarca(QStringLiteral("X"));
  destroyed->Destroy();
  // No event loop runs in this test, so a deletion posted through deleteLater takes place only
  // when these events are sent by hand. The QPointer turns null once the object is gone.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(destroyed.isNull());
}

} // namespace
} // namespace zplexar::execution
