// zplexar run: whole template runs of the seeded demo database from the
// command line, with what they print and their exit status.
#include "platform/com/ComRegistry.h"
#include "signer/CertificadoFirma.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

namespace {

struct TSalida {
  int Estado = -1;
  QString Salida;
  QString Errores;
};

class CmdRun : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    s_dir = new QTemporaryDir;
    ASSERT_TRUE(s_dir->isValid());
    s_password = QUuid::createUuid().toString(QUuid::WithoutBraces);
    QProcessEnvironment env = Base();
    env.insert(QStringLiteral("ZPLEXAR_DEMO_PASSWORD"), s_password);
    QProcess seed;
    seed.setProcessEnvironment(env);
    seed.start(QStringLiteral(ZPLEXAR_PROGRAM),
               {QStringLiteral("db"), QStringLiteral("seed"), QStringLiteral("--db"), Db()});
    ASSERT_TRUE(seed.waitForFinished(-1));
    ASSERT_EQ(seed.exitCode(), 0) << seed.readAllStandardError().toStdString();
    QFile clave(Clave());
    ASSERT_TRUE(clave.open(QIODevice::WriteOnly));
    clave.write(s_password.toUtf8() + "\n");
    clave.close();
    s_certPassword = QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
    zplexar::signer::CrearCertificadoDemo(P12(), s_certPassword, CaPem());
    zplexar::com::RegisterServer(QStringLiteral(SIGNER_LIBRARY_PATH), Registro());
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
    return env;
  }
  static QString Db() { return s_dir->filePath(QStringLiteral("demo.db")); }
  static QString Clave() { return s_dir->filePath(QStringLiteral("clave")); }
  static QString P12() { return s_dir->filePath(QStringLiteral("firma.p12")); }
  static QString CaPem() { return s_dir->filePath(QStringLiteral("ca.pem")); }
  static QString Registro() { return s_dir->filePath(QStringLiteral("com-registry.json")); }

  void SetUp() override {
    ASSERT_TRUE(m_dir.isValid());
    m_temp = m_dir.filePath(QStringLiteral("temp"));
    ASSERT_TRUE(QDir().mkpath(m_temp));
    m_env = Base();
    m_env.insert(QStringLiteral("TEMP"), m_temp);
    m_env.insert(QStringLiteral("ZPLEXAR_COM_REGISTRY"), Registro());
    m_env.insert(QStringLiteral("ZPLEXAR_FIRMA_P12"), P12());
    m_env.insert(QStringLiteral("ZPLEXAR_FIRMA_PASSWORD"), QString::fromLatin1(s_certPassword));
  }

  TSalida Correr(const QStringList &pExtra) {
    return CorrerComo(QStringLiteral("ADMIN"), 1, pExtra);
  }
  TSalida CorrerComo(const QString &pStUsuario, int pInEmpresa, const QStringList &pExtra) {
    QProcess proceso;
    proceso.setProcessEnvironment(m_env);
    proceso.start(QStringLiteral(ZPLEXAR_PROGRAM),
                  QStringList{QStringLiteral("run"), QStringLiteral("--db"), Db(),
                              QStringLiteral("--empresa"), QString::number(pInEmpresa),
                              QStringLiteral("--usuario"), pStUsuario,
                              QStringLiteral("--password-file"), Clave()} +
                      pExtra);
    EXPECT_TRUE(proceso.waitForFinished(-1));
    return {proceso.exitCode(), QString::fromUtf8(proceso.readAllStandardOutput()),
            QString::fromUtf8(proceso.readAllStandardError())};
  }

  static void EscribirViejo(const QString &pStArchivo) {
    QFile viejo(pStArchivo);
    ASSERT_TRUE(viejo.open(QIODevice::WriteOnly));
    viejo.write("firma de otra ejecución");
  }
  static QByteArray Contenido(const QString &pStArchivo) {
    QFile archivo(pStArchivo);
    return archivo.open(QIODevice::ReadOnly) ? archivo.readAll() : QByteArray();
  }

  static QTemporaryDir *s_dir;
  static QString s_password;
  static QByteArray s_certPassword;
  QTemporaryDir m_dir;
  QString m_temp;
  QProcessEnvironment m_env;
};
QTemporaryDir *CmdRun::s_dir = nullptr;
QString CmdRun::s_password;
QByteArray CmdRun::s_certPassword;

TEST_F(CmdRun, ManagedTemplatePrintsTheViewersAndTheTransaction) {
  const TSalida r = Correr({QStringLiteral("--plantilla"), QStringLiteral("201")});
  ASSERT_EQ(r.Estado, 0) << r.Errores.toStdString();
  EXPECT_TRUE(r.Salida.contains(QStringLiteral("[ventana] Vista previa\n")));
  EXPECT_TRUE(r.Salida.contains(QStringLiteral("[ventana] Contextos Documentales\n")));
  const QRegularExpression tran(QStringLiteral(
      "\\[ventana\\] Transacción\n    Identificador Interno\n    (\\d+)\n    Transacción\n    "
      "(ZPX-001-\\d{8}-[0-9A-F]{12})\n    Advertencias\n    Documento de \\d+ bytes"));
  const QRegularExpressionMatch m = tran.match(r.Salida);
  ASSERT_TRUE(m.hasMatch()) << r.Salida.toStdString();
  EXPECT_TRUE(r.Salida.endsWith(
      QStringLiteral("Documento registrado en el servidor: generación %1, transacción %2\n")
          .arg(m.captured(1), m.captured(2))))
      << r.Salida.toStdString();
  EXPECT_TRUE(QDir(m_temp).isEmpty());
  // The password is never printed.
  EXPECT_FALSE(r.Salida.contains(s_password));
  EXPECT_FALSE(r.Errores.contains(s_password));
}

TEST_F(CmdRun, OnlineTemplateSignsTheExportedPdf) {
  const QString pdf = m_dir.filePath(QStringLiteral("certificado.pdf"));
  // A signed file of an earlier run is replaced, and named because this run wrote it.
  EscribirViejo(pdf + QStringLiteral(".p7z"));
  const TSalida r = Correr({QStringLiteral("--plantilla"), QStringLiteral("202"),
                            QStringLiteral("--exportar-pdf"), pdf});
  ASSERT_EQ(r.Estado, 0) << r.Errores.toStdString();
  // The clerk's way: the preview's PDF button and its save dialog.
  EXPECT_TRUE(r.Salida.contains(QStringLiteral("[archivo] Guardar como\n")));
  EXPECT_TRUE(r.Salida.contains(QStringLiteral("[ventana] Vista previa\n    PDF\n")))
      << r.Salida.toStdString();
  EXPECT_TRUE(r.Salida.contains(QStringLiteral("PDF exportado: %1\n").arg(pdf)));
  EXPECT_TRUE(r.Salida.contains(QStringLiteral("Documento firmado: %1.p7z\n").arg(pdf)));
  QProcess verify;
  verify.start(QStringLiteral("openssl"),
               {QStringLiteral("cms"), QStringLiteral("-verify"), QStringLiteral("-binary"),
                QStringLiteral("-inform"), QStringLiteral("DER"), QStringLiteral("-in"),
                pdf + QStringLiteral(".p7z"), QStringLiteral("-CAfile"), CaPem(),
                QStringLiteral("-out"), m_dir.filePath(QStringLiteral("contenido.pdf"))});
  ASSERT_TRUE(verify.waitForFinished(-1));
  EXPECT_EQ(verify.exitCode(), 0) << verify.readAllStandardError().toStdString();
}

TEST_F(CmdRun, ACompanyTheUserMayNotUseIsRefusedAndNothingRuns) {
  struct TCaso {
    const char *Usuario;
    int Empresa;
  };
  // CONSULTA may use company 1 only; nobody may use company 9.
  for (const TCaso caso : {TCaso{"CONSULTA", 2}, TCaso{"ADMIN", 9}}) {
    SCOPED_TRACE(caso.Usuario);
    const TSalida r = CorrerComo(QString::fromLatin1(caso.Usuario), caso.Empresa,
                                 {QStringLiteral("--plantilla"), QStringLiteral("101")});
    EXPECT_EQ(r.Estado, 1);
    EXPECT_TRUE(r.Errores.endsWith(QStringLiteral("zplexar: El usuario %1 no tiene acceso a la "
                                                  "empresa %2\n")
                                       .arg(QLatin1String(caso.Usuario))
                                       .arg(caso.Empresa)))
        << r.Errores.toStdString();
    // No note, no preview: nothing of another company was run.
    EXPECT_EQ(r.Salida, QString());
    EXPECT_TRUE(QDir(m_temp).isEmpty());
  }
}

TEST_F(CmdRun, ExportsOnlyWhatThePreviewOffers) {
  const QString pdf = m_dir.filePath(QStringLiteral("listado.pdf"));
  const QString p7z = pdf + QStringLiteral(".p7z");
  EscribirViejo(p7z);
  // The plain listing's preview has the export menu: its PDF entry is used; the
  // signed file left by another run is not this run's.
  TSalida r = Correr({QStringLiteral("--plantilla"), QStringLiteral("101"),
                      QStringLiteral("--exportar-pdf"), pdf});
  ASSERT_EQ(r.Estado, 0) << r.Errores.toStdString();
  EXPECT_TRUE(r.Salida.contains(QStringLiteral("PDF exportado: %1\n").arg(pdf)));
  EXPECT_TRUE(Contenido(pdf).startsWith("%PDF-"));
  EXPECT_FALSE(r.Salida.contains(QStringLiteral("Documento firmado"))) << r.Salida.toStdString();
  EXPECT_EQ(Contenido(p7z), QByteArray("firma de otra ejecución"));

  // The registered certificate's preview offers no export at all: the run stops
  // there, with no file and nothing registered.
  const QString otro = m_dir.filePath(QStringLiteral("certificado.pdf"));
  r = Correr({QStringLiteral("--plantilla"), QStringLiteral("201"),
              QStringLiteral("--exportar-pdf"), otro});
  EXPECT_EQ(r.Estado, 1);
  EXPECT_TRUE(r.Errores.endsWith(QStringLiteral("zplexar: la vista previa no ofrece exportar\n")))
      << r.Errores.toStdString();
  EXPECT_FALSE(QFileInfo::exists(otro));
  EXPECT_FALSE(r.Salida.contains(QStringLiteral("Documento registrado")));
  EXPECT_FALSE(r.Salida.contains(QStringLiteral("[ventana] Transacción")));
  EXPECT_FALSE(r.Salida.contains(QStringLiteral("PDF exportado")));
  EXPECT_TRUE(QDir(m_temp).isEmpty());
}

TEST_F(CmdRun, QbeSelectionAnswersTheDialogAndMissingSelectionFails) {
  const TSalida sin = Correr({QStringLiteral("--plantilla"), QStringLiteral("102")});
  EXPECT_EQ(sin.Estado, 1);
  EXPECT_TRUE(sin.Errores.contains(
      QStringLiteral("zplexar: La plantilla requiere que el filtro de información se realice "
                     "mediante QBE y no ha seleccionado ningún registro.\r\nDebe seleccionar "
                     "nuevamente la plantilla.\r\nValide por favor.\n")))
      << sin.Errores.toStdString();
  const TSalida con = Correr({QStringLiteral("--plantilla"), QStringLiteral("102"),
                              QStringLiteral("--seleccion"), QStringLiteral("2")});
  ASSERT_EQ(con.Estado, 0) << con.Errores.toStdString();
  EXPECT_TRUE(con.Salida.contains(QStringLiteral("[ventana] Vista previa\n")));
}

TEST_F(CmdRun, FailuresEndWithTheMessageAndStatusOne) {
  struct TCaso {
    const char *Nombre;
    QStringList Args;
    const char *Variable;
    QString Valor;
    QString Mensaje;
  };
  const QString pdf = m_dir.filePath(QStringLiteral("x.pdf"));
  const QString ausente = m_dir.filePath(QStringLiteral("ausente.p12"));
  const TCaso casos[] = {
      {"sin plantilla", {}, nullptr, {}, QStringLiteral("zplexar: Falta la opción --plantilla")},
      {"plantilla ajena",
       {QStringLiteral("--plantilla"), QStringLiteral("999")},
       nullptr,
       {},
       QStringLiteral("zplexar: La plantilla 999 no está en el árbol del usuario ADMIN en la "
                      "empresa 1")},
      {"excel sin vista previa",
       {QStringLiteral("--plantilla"), QStringLiteral("101"), QStringLiteral("--excel"),
        QStringLiteral("--exportar-pdf"), pdf},
       nullptr,
       {},
       QStringLiteral("zplexar: La plantilla 101 con --excel no muestra la vista previa: "
                      "--exportar-pdf no aplica")},
      {"carpeta como archivo",
       {QStringLiteral("--plantilla"), QStringLiteral("201"), QStringLiteral("--exportar-pdf"),
        m_dir.path()},
       nullptr,
       {},
       QStringLiteral("zplexar: No se pudo escribir '%1': es una carpeta; indique el nombre del "
                      "archivo")
           .arg(m_dir.path())},
      {"certificado ausente",
       {QStringLiteral("--plantilla"), QStringLiteral("203"), QStringLiteral("--exportar-pdf"),
        pdf},
       "ZPLEXAR_FIRMA_P12",
       ausente,
       QStringLiteral("zplexar: No se encontró el certificado de firma %1.").arg(ausente)},
  };
  for (const TCaso &caso : casos) {
    SCOPED_TRACE(caso.Nombre);
    SetUp();
    if (caso.Variable)
      m_env.insert(QString::fromLatin1(caso.Variable), caso.Valor);
    const TSalida r = Correr(caso.Args);
    EXPECT_EQ(r.Estado, 1);
    EXPECT_TRUE(r.Errores.contains(caso.Mensaje)) << r.Errores.toStdString();
    EXPECT_FALSE(QFileInfo::exists(pdf + QStringLiteral(".p7z")));
    EXPECT_FALSE(r.Salida.contains(QStringLiteral("Libro de Excel"))) << r.Salida.toStdString();
  }
}

} // namespace
