// cmake --install into a temporary prefix: the installed programs find their
// libraries and class registry relative to the prefix, and the installed
// signature server signs a document.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

namespace {

struct TSalida {
  int Estado = -1;
  QString Salida;
  QString Errores;
};

TSalida Ejecutar(const QString &pStPrograma, const QStringList &pArgs,
                 const QProcessEnvironment &pEnv) {
  QProcess proceso;
  proceso.setProcessEnvironment(pEnv);
  proceso.start(pStPrograma, pArgs);
  proceso.waitForFinished(-1);
  return {proceso.exitStatus() == QProcess::NormalExit ? proceso.exitCode() : -1,
          QString::fromUtf8(proceso.readAllStandardOutput()),
          QString::fromUtf8(proceso.readAllStandardError())};
}

TEST(Install, TheInstalledProgramsRunFromTheirPrefixAndSign) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString prefix = dir.filePath(QStringLiteral("opt/zplexar"));
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // Nothing of the build tree or of the user's own settings may help.
  for (const char *name : {"ZPLEXAR_COM_REGISTRY", "ZPLEXAR_FIRMA_P12", "ZPLEXAR_FIRMA_PASSWORD",
                           "ZPLEXAR_FIRMA_PASSWORD_FILE", "DESTDIR"})
    env.remove(QLatin1String(name));
  env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
  const TSalida instalar =
      Ejecutar(QStringLiteral(CMAKE_PROGRAM),
               {QStringLiteral("--install"), QStringLiteral(ZPLEXAR_BINARY_DIR),
                QStringLiteral("--prefix"), prefix},
               env);
  ASSERT_EQ(instalar.Estado, 0) << instalar.Errores.toStdString();
  for (const char *archivo : {"bin/zplexar", "bin/zplexar-render", "bin/zplexar-host",
                              "bin/zplexar-regsvr", "lib/libzplexar.so", "lib/libzplexar_signer.so",
                              "etc/com-registry.json", "share/zplexar/plantillas/101.fr3"})
    EXPECT_TRUE(QFileInfo(prefix + QLatin1Char('/') + QLatin1String(archivo)).isFile()) << archivo;
  QFile registro(prefix + QStringLiteral("/etc/com-registry.json"));
  ASSERT_TRUE(registro.open(QIODevice::ReadOnly));
  EXPECT_TRUE(
      registro.readAll().contains((prefix + QStringLiteral("/lib/libzplexar_signer.so")).toUtf8()));

  // The demo database, then an online run that signs the PDF it exported.
  const QString db = dir.filePath(QStringLiteral("demo.db"));
  const QString clave = dir.filePath(QStringLiteral("clave"));
  const QString password = QUuid::createUuid().toString(QUuid::WithoutBraces);
  {
    QFile f(clave);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(password.toUtf8() + "\n");
  }
  QProcessEnvironment semilla = env;
  semilla.insert(QStringLiteral("ZPLEXAR_DEMO_PASSWORD"), password);
  semilla.insert(QStringLiteral("ZPLEXAR_PBKDF2_ITERATIONS"), QStringLiteral("1"));
  const TSalida seed =
      Ejecutar(prefix + QStringLiteral("/bin/zplexar"),
               {QStringLiteral("db"), QStringLiteral("seed"), QStringLiteral("--db"), db}, semilla);
  ASSERT_EQ(seed.Estado, 0) << seed.Errores.toStdString();
  QProcessEnvironment corrida = env;
  corrida.insert(QStringLiteral("ZPLEXAR_LOGIN_DELAY_MS"), QStringLiteral("0"));
  corrida.insert(QStringLiteral("ZPLEXAR_FIRMA_P12"), db + QStringLiteral(".firma.p12"));
  corrida.insert(QStringLiteral("ZPLEXAR_FIRMA_PASSWORD_FILE"),
                 db + QStringLiteral(".firma.clave"));
  const QString pdf = dir.filePath(QStringLiteral("certificado.pdf"));
  const TSalida run =
      Ejecutar(prefix + QStringLiteral("/bin/zplexar"),
               {QStringLiteral("run"), QStringLiteral("--db"), db, QStringLiteral("--empresa"),
                QStringLiteral("1"), QStringLiteral("--usuario"), QStringLiteral("ADMIN"),
                QStringLiteral("--password-file"), clave, QStringLiteral("--plantilla"),
                QStringLiteral("202"), QStringLiteral("--exportar-pdf"), pdf},
               corrida);
  ASSERT_EQ(run.Estado, 0) << run.Errores.toStdString() << run.Salida.toStdString();
  EXPECT_TRUE(run.Salida.contains(QStringLiteral("Documento firmado: %1.p7z\n").arg(pdf)));
  EXPECT_GT(QFileInfo(pdf + QStringLiteral(".p7z")).size(), QFileInfo(pdf).size());

  // The installed host loads the installed module.
  const QString png = dir.filePath(QStringLiteral("host.png"));
  const TSalida host =
      Ejecutar(prefix + QStringLiteral("/bin/zplexar-host"),
               {QStringLiteral("--db"), db, QStringLiteral("--usuario"), QStringLiteral("ADMIN"),
                QStringLiteral("--password-file"), clave, QStringLiteral("--empresa"),
                QStringLiteral("1"), QStringLiteral("--screenshot"), png},
               corrida);
  EXPECT_EQ(host.Estado, 0) << host.Errores.toStdString();
  EXPECT_TRUE(QFileInfo(png).isFile());

  // Its Help menu tells where the prefix keeps the registry and the module.
  const TSalida acerca =
      Ejecutar(prefix + QStringLiteral("/bin/zplexar-host"), {QStringLiteral("--acerca-de")}, env);
  EXPECT_EQ(acerca.Estado, 0);
  EXPECT_TRUE(acerca.Salida.contains(QStringLiteral("Registro de clases (servidor de firma): ") +
                                     prefix + QStringLiteral("/etc/com-registry.json\n")))
      << acerca.Salida.toStdString();
  EXPECT_TRUE(acerca.Salida.contains(QStringLiteral("Módulo: ") + prefix +
                                     QStringLiteral("/lib/libzplexar.so\n")));

  // Copied without its registration, the signer says how to register it.
  QFile::remove(prefix + QStringLiteral("/etc/com-registry.json"));
  QFile::remove(pdf + QStringLiteral(".p7z"));
  const TSalida sin =
      Ejecutar(prefix + QStringLiteral("/bin/zplexar"),
               {QStringLiteral("run"), QStringLiteral("--db"), db, QStringLiteral("--empresa"),
                QStringLiteral("1"), QStringLiteral("--usuario"), QStringLiteral("ADMIN"),
                QStringLiteral("--password-file"), clave, QStringLiteral("--plantilla"),
                QStringLiteral("202"), QStringLiteral("--exportar-pdf"), pdf},
               corrida);
  EXPECT_EQ(sin.Estado, 1);
  EXPECT_TRUE(sin.Errores.contains(QStringLiteral("Regístrelo con: zplexar-regsvr --registry ")))
      << sin.Errores.toStdString();
  EXPECT_TRUE(sin.Errores.contains(prefix + QStringLiteral("/lib/libzplexar_signer.so")))
      << sin.Errores.toStdString();
  EXPECT_FALSE(QFileInfo::exists(pdf + QStringLiteral(".p7z")));
}

} // namespace
