// zplexar verify over the seeded demo: documents of real runs, registered on
// the server or signed, as they are and changed by one byte.
#include "platform/com/ComRegistry.h"
#include "server/SqliteStorage.h"
#include "signer/CertificadoFirma.h"
#include "signer/FirmaCms.h"
#include "signer/FirmaPades.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

#include <optional>

namespace {

using namespace zplexar;

struct TSalida {
  int Estado = -1;
  QString Salida;
  QString Errores;
};

class CmdVerify : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    s_dir = new QTemporaryDir;
    ASSERT_TRUE(s_dir->isValid());
    s_password = QUuid::createUuid().toString(QUuid::WithoutBraces);
    QFile clave(Clave());
    ASSERT_TRUE(clave.open(QIODevice::WriteOnly));
    clave.write(s_password.toUtf8() + "\n");
    clave.close();
    QProcessEnvironment env = Base();
    env.insert(QStringLiteral("ZPLEXAR_DEMO_PASSWORD"), s_password);
    ASSERT_EQ(
        Programa(env, {QStringLiteral("db"), QStringLiteral("seed"), QStringLiteral("--db"), Db()})
            .Estado,
        0);
    s_certPassword = QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
    signer::CrearCertificadoDemo(P12(), s_certPassword, CaPem());
    signer::CrearCertificadoDemo(s_dir->filePath(QStringLiteral("otra.p12")), s_certPassword,
                                 OtraCaPem(), QStringLiteral("OTRA"));
    com::RegisterServer(QStringLiteral(SIGNER_LIBRARY_PATH), Registro());

    // A managed run of the certificate template registers its PDF; the copy an
    // auditor holds is the server's.
    QTemporaryDir temp;
    env = Entorno(temp.path());
    const TSalida run = Programa(env, {QStringLiteral("run"), QStringLiteral("--db"), Db(),
                                       QStringLiteral("--empresa"), QStringLiteral("1"),
                                       QStringLiteral("--usuario"), QStringLiteral("ADMIN"),
                                       QStringLiteral("--password-file"), Clave(),
                                       QStringLiteral("--plantilla"), QStringLiteral("201")});
    ASSERT_EQ(run.Estado, 0) << run.Errores.toStdString();
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("generación (\\d+), transacción (ZPX-[0-9A-F-]+)"))
            .match(run.Salida);
    ASSERT_TRUE(m.hasMatch()) << run.Salida.toStdString();
    s_generacion = m.captured(1);
    s_transaccion = m.captured(2);
    QProcess sqlite;
    sqlite.start(QStringLiteral("sqlite3"),
                 {Db(), QStringLiteral("SELECT writefile('%1', DOC_GENE) FROM ZS_GENE WHERE "
                                       "RMT_GENE = %2")
                            .arg(Registrado(), s_generacion)});
    ASSERT_TRUE(sqlite.waitForFinished(-1));
    ASSERT_EQ(sqlite.exitCode(), 0) << sqlite.readAllStandardError().toStdString();
    ASSERT_TRUE(Leer(Registrado()).startsWith("%PDF-"));
  }
  static void TearDownTestSuite() {
    delete s_dir;
    s_dir = nullptr;
  }

  static QProcessEnvironment Base() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("ZPLEXAR_LOGIN_DELAY_MS"), QStringLiteral("0"));
    env.insert(QStringLiteral("ZPLEXAR_PBKDF2_ITERATIONS"), QStringLiteral("1"));
    env.remove(QStringLiteral("ZPLEXAR_FIRMA_CA"));
    return env;
  }
  static QProcessEnvironment Entorno(const QString &pStTemp) {
    QProcessEnvironment env = Base();
    env.insert(QStringLiteral("TEMP"), pStTemp);
    env.insert(QStringLiteral("ZPLEXAR_COM_REGISTRY"), Registro());
    env.insert(QStringLiteral("ZPLEXAR_FIRMA_P12"), P12());
    env.insert(QStringLiteral("ZPLEXAR_FIRMA_PASSWORD"), QString::fromLatin1(s_certPassword));
    return env;
  }
  static TSalida Programa(const QProcessEnvironment &pEnv, const QStringList &pArgs) {
    QProcess proceso;
    proceso.setProcessEnvironment(pEnv);
    proceso.start(QStringLiteral(ZPLEXAR_PROGRAM), pArgs);
    EXPECT_TRUE(proceso.waitForFinished(-1));
    return {proceso.exitCode(), QString::fromUtf8(proceso.readAllStandardOutput()),
            QString::fromUtf8(proceso.readAllStandardError())};
  }
  static QString Db() { return s_dir->filePath(QStringLiteral("demo.db")); }
  static QString Clave() { return s_dir->filePath(QStringLiteral("clave")); }
  static QString P12() { return s_dir->filePath(QStringLiteral("firma.p12")); }
  static QString CaPem() { return s_dir->filePath(QStringLiteral("ca.pem")); }
  static QString OtraCaPem() { return s_dir->filePath(QStringLiteral("otra-ca.pem")); }
  static QString Registro() { return s_dir->filePath(QStringLiteral("com-registry.json")); }
  static QString Registrado() { return s_dir->filePath(QStringLiteral("registrado.pdf")); }
  static QByteArray Leer(const QString &pStArchivo) {
    QFile archivo(pStArchivo);
    return archivo.open(QIODevice::ReadOnly) ? archivo.readAll() : QByteArray();
  }
  QString Escribir(const QString &pStNombre, const QByteArray &pBytes) {
    const QString path = m_dir.filePath(pStNombre);
    QFile archivo(path);
    EXPECT_TRUE(archivo.open(QIODevice::WriteOnly));
    archivo.write(pBytes);
    return path;
  }
  static signer::TCertificadoFirma Certificado() {
    return signer::CargarPkcs12(P12(), s_certPassword);
  }
  static QByteArray FirmadoDentro(const QByteArray &pPdf) {
    return signer::FirmarPdfPades(
        pPdf, {},
        {true, QStringLiteral("EMPRESA DEMO S.A.S."), QStringLiteral("Bogota"),
         QStringLiteral("Certificado Digital OnLine"), QDateTime::currentDateTime()},
        Certificado());
  }

  TSalida Verificar(const QString &pStArchivo, const QStringList &pExtra = {},
                    const QString &pStUsuario = QStringLiteral("ADMIN")) {
    return Programa(Entorno(m_dir.path()),
                    QStringList{QStringLiteral("verify"), pStArchivo, QStringLiteral("--db"), Db(),
                                QStringLiteral("--usuario"), pStUsuario,
                                QStringLiteral("--password-file"), Clave()} +
                        pExtra);
  }
  static QStringList ConCa() { return {QStringLiteral("--ca"), CaPem()}; }

  static inline QTemporaryDir *s_dir = nullptr;
  static inline QString s_password;
  static inline QByteArray s_certPassword;
  static inline QString s_generacion;
  static inline QString s_transaccion;
  QTemporaryDir m_dir;
};

// What the server registered for the run, as verify prints it.
void EsperarGeneracion(const QString &pStSalida, const QString &pStGeneracion,
                       const QString &pStTransaccion) {
  for (const QString &line :
       {QStringLiteral("Generación: %1\n").arg(pStGeneracion),
        QStringLiteral("Plantilla: 201 Certificado laboral\n"),
        QStringLiteral("Empresa: 1 EMPRESA DEMO S.A.S.\n"), QStringLiteral("Usuario: ADMIN\n"),
        QStringLiteral("Transacción: %1\n").arg(pStTransaccion),
        QStringLiteral("Parámetros: P_COD_EMPR=1;P_IND_ACTI=A;\n")})
    EXPECT_TRUE(pStSalida.contains(line)) << line.toStdString() << pStSalida.toStdString();
  EXPECT_TRUE(
      pStSalida.contains(QRegularExpression(QStringLiteral("\nFecha: \\d{4}-\\d\\d-\\d\\d"))))
      << pStSalida.toStdString();
}

TEST_F(CmdVerify, TheRegisteredPdfIsFoundWithItsGenerationAndIsIdentical) {
  const TSalida r = Verificar(Registrado());
  EXPECT_EQ(r.Estado, 0) << r.Salida.toStdString() << r.Errores.toStdString();
  EsperarGeneracion(r.Salida, s_generacion, s_transaccion);
  EXPECT_TRUE(
      r.Salida.contains(QStringLiteral("Documento: idéntico byte a byte al registrado.\n")));
  EXPECT_TRUE(r.Salida.contains(QStringLiteral("Firma: el documento no lleva firma digital.\n")));
  EXPECT_TRUE(r.Salida.endsWith(QStringLiteral("Resultado: el documento es auténtico.\n")));
  EXPECT_FALSE(r.Salida.contains(s_password));
}

// A run killed halfway leaves its generation pending, or marked abandoned: its document is
// found, but never called authentic.
TEST_F(CmdVerify, ADocumentOfAnIncompleteGenerationIsNotAuthentic) {
  for (const char *estado : {"P", "A"}) {
    SCOPED_TRACE(estado);
    {
      data::TParams p;
      p.Add(QStringLiteral("E"), data::TFieldType::ftString, QString::fromLatin1(estado));
      p.Add(QStringLiteral("G"), data::TFieldType::ftInteger, s_generacion.toInt());
      server::SqliteStorage::Open(Db())->Execute(
          QStringLiteral("UPDATE ZS_GENE SET EST_GENE = :E WHERE RMT_GENE = :G"), p);
    }
    const TSalida r = Verificar(Registrado());
    EXPECT_EQ(r.Estado, 1) << r.Salida.toStdString();
    EXPECT_TRUE(r.Salida.contains(
        QStringLiteral("La generación %1 está incompleta: su registro no se terminó.")
            .arg(s_generacion)))
        << r.Salida.toStdString();
    EXPECT_FALSE(r.Salida.contains(QStringLiteral("Resultado: el documento es auténtico.")));
  }
  data::TParams p;
  p.Add(QStringLiteral("G"), data::TFieldType::ftInteger, s_generacion.toInt());
  server::SqliteStorage::Open(Db())->Execute(
      QStringLiteral("UPDATE ZS_GENE SET EST_GENE = 'C' WHERE RMT_GENE = :G"), p);
  EXPECT_EQ(Verificar(Registrado()).Estado, 0);
}

TEST_F(CmdVerify, TheRegisteredPdfSignedInsideOrAsP7zVerifiesWithItsCertificate) {
  const QByteArray registrado = Leer(Registrado());
  const QByteArray pades = FirmadoDentro(registrado);
  const QString padesPath = Escribir(QStringLiteral("firmado.pdf"), pades);
  // What a PDF reader does with the rendered demo document.
  QProcess pdfsig;
  pdfsig.start(QStringLiteral("pdfsig"), {QStringLiteral("-nocert"), padesPath});
  ASSERT_TRUE(pdfsig.waitForFinished(-1));
  const QString sig = QString::fromUtf8(pdfsig.readAllStandardOutput());
  EXPECT_TRUE(sig.contains(QStringLiteral("Signature is Valid."))) << sig.toStdString();
  EXPECT_TRUE(sig.contains(QStringLiteral("Total document signed"))) << sig.toStdString();

  const struct {
    const char *Name;
    QString Path;
    const char *Tipo;
  } cases[] = {
      {"PAdES", padesPath, "Firma: dentro del PDF (PAdES)\n"},
      {"p7z",
       Escribir(QStringLiteral("registrado.pdf.p7z"), signer::FirmarCms(registrado, Certificado())),
       "Firma: CMS con el documento adjunto (.p7z)\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    const TSalida r = Verificar(c.Path, ConCa());
    EXPECT_EQ(r.Estado, 0) << r.Salida.toStdString() << r.Errores.toStdString();
    EsperarGeneracion(r.Salida, s_generacion, s_transaccion);
    EXPECT_TRUE(r.Salida.contains(QStringLiteral(
        "Documento: el documento firmado es idéntico byte a byte al registrado; el archivo le "
        "agrega la firma.\n")))
        << r.Salida.toStdString();
    EXPECT_TRUE(r.Salida.contains(QString::fromUtf8(c.Tipo))) << r.Salida.toStdString();
    EXPECT_TRUE(r.Salida.contains(QStringLiteral("Certificado: CN=ZPlexar Firma Demo")))
        << r.Salida.toStdString();
    EXPECT_TRUE(r.Salida.contains(QStringLiteral("\nEmisor: CN=")));
    EXPECT_TRUE(r.Salida.contains(QRegularExpression(
        QStringLiteral("\nVigencia: del \\d\\d/\\d\\d/\\d{4} .* al \\d\\d/\\d\\d/\\d{4} "))))
        << r.Salida.toStdString();
    EXPECT_TRUE(r.Salida.endsWith(QStringLiteral("Resultado: el documento es auténtico.\n")));

    // The same file with the CA from the setting, with another CA, with none.
    QProcessEnvironment env = Entorno(m_dir.path());
    env.insert(QStringLiteral("ZPLEXAR_FIRMA_CA"), CaPem());
    EXPECT_EQ(Programa(env, {QStringLiteral("verify"), c.Path, QStringLiteral("--db"), Db(),
                             QStringLiteral("--usuario"), QStringLiteral("ADMIN"),
                             QStringLiteral("--password-file"), Clave()})
                  .Estado,
              0);
    const TSalida otra = Verificar(c.Path, {QStringLiteral("--ca"), OtraCaPem()});
    EXPECT_EQ(otra.Estado, 1);
    EXPECT_TRUE(otra.Salida.contains(
        QStringLiteral("Motivo: El certificado del firmante no es de confianza")))
        << otra.Salida.toStdString();
    const TSalida sinCa = Verificar(c.Path);
    EXPECT_EQ(sinCa.Estado, 1);
    EXPECT_TRUE(sinCa.Salida.contains(QStringLiteral("Motivo: No se indicó la CA de confianza")))
        << sinCa.Salida.toStdString();
  }
}

TEST_F(CmdVerify, AChangedByteFailsWithTheReason) {
  const QByteArray registrado = Leer(Registrado());
  QByteArray plano = registrado;
  const qsizetype mitad = plano.size() / 2;
  plano[mitad] = static_cast<char>(plano.at(mitad) ^ 0x01);
  QByteArray pades = FirmadoDentro(registrado);
  pades[mitad] = static_cast<char>(pades.at(mitad) ^ 0x01);
  QByteArray p7z = signer::FirmarCms(registrado, Certificado());
  const qsizetype enContenido = p7z.indexOf("%PDF-") + 2;
  p7z[enContenido] = static_cast<char>(p7z.at(enContenido) ^ 0x01);
  const struct {
    const char *Name;
    QByteArray Bytes;
    bool Firma;
  } cases[] = {{"PDF", plano, false}, {"PAdES", pades, true}, {"p7z", p7z, true}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    const TSalida r = Verificar(Escribir(QStringLiteral("cambiado"), c.Bytes), ConCa());
    EXPECT_EQ(r.Estado, 1);
    EXPECT_TRUE(r.Salida.contains(QStringLiteral(
        "Motivo: El documento no corresponde a ninguna generación registrada en las empresas "
        "del usuario: fue modificado o no se registró.\n")))
        << r.Salida.toStdString();
    if (c.Firma) {
      EXPECT_TRUE(r.Salida.contains(QStringLiteral("Motivo: La firma no corresponde al "
                                                   "documento: fue modificado después de "
                                                   "firmarse")))
          << r.Salida.toStdString();
    }
    EXPECT_TRUE(r.Salida.contains(QStringLiteral("Resultado: el documento NO se pudo verificar.")));
    EXPECT_FALSE(r.Salida.contains(QStringLiteral("Generación:")));
  }
}

TEST_F(CmdVerify, OtherCompaniesOnlineSignaturesAndBadInputAreNotVerified) {
  // A generation of company 2, which CONSULTA may not use: to CONSULTA it does not exist.
  const TSalida run2 =
      Programa(Entorno(m_dir.path()),
               {QStringLiteral("run"), QStringLiteral("--db"), Db(), QStringLiteral("--empresa"),
                QStringLiteral("2"), QStringLiteral("--usuario"), QStringLiteral("ADMIN"),
                QStringLiteral("--password-file"), Clave(), QStringLiteral("--plantilla"),
                QStringLiteral("201")});
  ASSERT_EQ(run2.Estado, 0) << run2.Errores.toStdString();
  const QString otra = m_dir.filePath(QStringLiteral("empresa2.pdf"));
  QProcess sqlite;
  sqlite.start(QStringLiteral("sqlite3"),
               {Db(), QStringLiteral("SELECT writefile('%1', DOC_GENE) FROM ZS_GENE WHERE "
                                     "COD_EMPR = 2 ORDER BY RMT_GENE DESC LIMIT 1")
                          .arg(otra)});
  ASSERT_TRUE(sqlite.waitForFinished(-1));
  ASSERT_TRUE(Leer(otra).startsWith("%PDF-"));
  const TSalida admin = Verificar(otra);
  EXPECT_EQ(admin.Estado, 0) << admin.Salida.toStdString();
  EXPECT_TRUE(admin.Salida.contains(QStringLiteral("\nEmpresa: 2 "))) << admin.Salida.toStdString();
  const TSalida consulta = Verificar(otra, {}, QStringLiteral("CONSULTA"));
  EXPECT_EQ(consulta.Estado, 1);
  EXPECT_TRUE(consulta.Salida.contains(QStringLiteral("Motivo: El documento no corresponde")))
      << consulta.Salida.toStdString();
  EXPECT_FALSE(consulta.Salida.contains(QStringLiteral("Generación:")));
  EXPECT_EQ(Verificar(Registrado(), {}, QStringLiteral("CONSULTA")).Estado, 0)
      << "company 1 is CONSULTA's";

  // The online branch signs without registering: its signature holds, its origin cannot be shown.
  const QString pdf = m_dir.filePath(QStringLiteral("certificado.pdf"));
  const TSalida run =
      Programa(Entorno(m_dir.path()),
               {QStringLiteral("run"), QStringLiteral("--db"), Db(), QStringLiteral("--empresa"),
                QStringLiteral("1"), QStringLiteral("--usuario"), QStringLiteral("ADMIN"),
                QStringLiteral("--password-file"), Clave(), QStringLiteral("--plantilla"),
                QStringLiteral("202"), QStringLiteral("--exportar-pdf"), pdf});
  ASSERT_EQ(run.Estado, 0) << run.Errores.toStdString();
  const QString dentro = m_dir.filePath(QStringLiteral("certificado.firmado.pdf"));
  EXPECT_TRUE(run.Salida.contains(QStringLiteral("PDF con la firma dentro: %1\n").arg(dentro)))
      << run.Salida.toStdString();
  for (const QString &file : {pdf + QStringLiteral(".p7z"), dentro}) {
    SCOPED_TRACE(file.toStdString());
    const TSalida online = Verificar(file, ConCa());
    EXPECT_EQ(online.Estado, 1);
    EXPECT_TRUE(online.Salida.contains(QStringLiteral("Firma válida; certificado de confianza")))
        << online.Salida.toStdString();
    EXPECT_TRUE(online.Salida.contains(QStringLiteral("Motivo: El documento no corresponde")));
  }

  const struct {
    const char *Name;
    QStringList Args;
    const char *Mensaje;
  } cases[] = {
      {"no es PDF ni p7z",
       {Escribir(QStringLiteral("basura.txt"), "hola")},
       "Motivo: El archivo no es un PDF ni una firma .p7z."},
      {"no existe",
       {m_dir.filePath(QStringLiteral("no-existe.pdf"))},
       "Motivo: No se pudo leer el archivo"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    const TSalida r = Verificar(c.Args.first());
    EXPECT_EQ(r.Estado, 1);
    EXPECT_TRUE(r.Salida.contains(QString::fromUtf8(c.Mensaje))) << r.Salida.toStdString();
  }
  const TSalida sinArchivo =
      Programa(Entorno(m_dir.path()), {QStringLiteral("verify"), QStringLiteral("--db"), Db()});
  EXPECT_EQ(sinArchivo.Estado, 1);
  EXPECT_TRUE(sinArchivo.Errores.contains(QStringLiteral("zplexar: Falta el archivo a verificar")));
}

} // namespace

int main(int argc, char **argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv); // the stamp of the signatures made here
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
