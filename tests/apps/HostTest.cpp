// zplexar-host run as a person would start it, drawn into a PNG instead of a
// screen (--screenshot), over a temporary embedded-server database.
#include "fixtures/BaseEmbebida.h"

#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

struct TSalida {
  int Codigo;
  QString Error;
};

TSalida Ejecutar(const QStringList &pArgs) {
  QProcess proceso;
  QProcessEnvironment entorno = QProcessEnvironment::systemEnvironment();
  entorno.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  proceso.setProcessEnvironment(entorno);
  proceso.start(QStringLiteral(ZPLEXAR_HOST_PROGRAM), pArgs);
  proceso.waitForFinished(-1);
  const QStringList lineas = QString::fromUtf8(proceso.readAllStandardError()).split(u'\n');
  // Qt's own notices (runtime directory) are not the host's.
  QString error;
  for (const QString &linea : lineas)
    if (linea.startsWith(QLatin1String("zplexar-host:")))
      error = linea;
  return {proceso.exitStatus() == QProcess::NormalExit ? proceso.exitCode() : -1, error};
}

class Host : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(m_dir.isValid());
    m_passwordFile = m_dir.filePath(QStringLiteral("clave"));
    EscribirPassword(m_db.Password());
  }
  void EscribirPassword(const QString &pStPassword) {
    QFile archivo(m_passwordFile);
    ASSERT_TRUE(archivo.open(QIODevice::WriteOnly | QIODevice::Truncate));
    archivo.write(pStPassword.toUtf8() + "\n");
  }
  QStringList Argumentos(const QString &pStPng) const {
    return {QStringLiteral("--db"),
            m_db.Archivo(),
            QStringLiteral("--usuario"),
            QStringLiteral("ADMIN"),
            QStringLiteral("--password-file"),
            m_passwordFile,
            QStringLiteral("--empresa"),
            QStringLiteral("1"),
            QStringLiteral("--screenshot"),
            pStPng};
  }

  zplexar::fixtures::TBaseEmbebida m_db;
  QTemporaryDir m_dir;
  QString m_passwordFile;
};

TEST(HostHelp, PrintsWithoutADisplay) {
  QProcess proceso;
  QProcessEnvironment entorno = QProcessEnvironment::systemEnvironment();
  for (const char *variable : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
    entorno.remove(QLatin1String(variable));
  proceso.setProcessEnvironment(entorno);
  proceso.start(QStringLiteral(ZPLEXAR_HOST_PROGRAM), {QStringLiteral("--help")});
  ASSERT_TRUE(proceso.waitForFinished(30000));
  EXPECT_EQ(proceso.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(proceso.exitCode(), 0);
  const QString salida = QString::fromUtf8(proceso.readAllStandardOutput());
  EXPECT_TRUE(salida.contains(QStringLiteral("Anfitrión de ZPlexar"))) << salida.toStdString();
  EXPECT_TRUE(salida.contains(QStringLiteral("--password-file"))) << salida.toStdString();
}

TEST_F(Host, SignsInLoadsTheModuleAndDrawsTheEmbeddedForm) {
  const QString png = m_dir.filePath(QStringLiteral("host.png"));
  const TSalida salida = Ejecutar(Argumentos(png));
  ASSERT_EQ(salida.Codigo, 0) << salida.Error.toStdString();
  const QImage imagen(png);
  ASSERT_FALSE(imagen.isNull());
  // The window is the form's design width; its height adds the menu bar.
  EXPECT_EQ(imagen.width(), 914);
  EXPECT_GT(imagen.height(), 607);
}

TEST_F(Host, SignInFailuresEndWithTheirMessage) {
  const QString png = m_dir.filePath(QStringLiteral("no.png"));
  EscribirPassword(QStringLiteral("otra-") + m_db.Password());
  TSalida salida = Ejecutar(Argumentos(png));
  EXPECT_EQ(salida.Codigo, 1);
  EXPECT_EQ(salida.Error, QStringLiteral("zplexar-host: Usuario o contraseña incorrectos"));
  EXPECT_FALSE(salida.Error.contains(m_db.Password()));
  EXPECT_FALSE(QFile::exists(png));

  QStringList sinArchivo = Argumentos(png);
  sinArchivo[5] = m_dir.filePath(QStringLiteral("no-existe"));
  salida = Ejecutar(sinArchivo);
  EXPECT_EQ(salida.Codigo, 2);
  EXPECT_EQ(salida.Error, QStringLiteral("zplexar-host: No se puede leer el archivo de "
                                         "contraseña ") +
                              sinArchivo[5]);

  salida = Ejecutar({QStringLiteral("--screenshot"), png});
  EXPECT_EQ(salida.Codigo, 2);
  EXPECT_EQ(
      salida.Error,
      QStringLiteral("zplexar-host: --screenshot necesita --db, --usuario y --password-file"));
}

} // namespace
