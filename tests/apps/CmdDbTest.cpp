// zplexar db: init, migrate and seed of the embedded server's database.
#include "server/AppServer.h"
#include "server/SqliteStorage.h"

#include "platform/rtl/Exception.h"

#include <QFile>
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

class CmdDb : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(m_dir.isValid());
    m_password = QUuid::createUuid().toString(QUuid::WithoutBraces);
  }
  TSalida Correr(const QStringList &pArgs) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ZPLEXAR_DEMO_PASSWORD"), m_password);
    env.insert(QStringLiteral("ZPLEXAR_PBKDF2_ITERATIONS"), QStringLiteral("1000"));
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    QProcess proceso;
    proceso.setProcessEnvironment(env);
    proceso.start(QStringLiteral(ZPLEXAR_PROGRAM), pArgs);
    EXPECT_TRUE(proceso.waitForFinished(-1));
    return {proceso.exitCode(), QString::fromUtf8(proceso.readAllStandardOutput()),
            QString::fromUtf8(proceso.readAllStandardError())};
  }
  QString File(const char *pName) const { return m_dir.filePath(QLatin1String(pName)); }

  QTemporaryDir m_dir;
  QString m_password;
};

TEST_F(CmdDb, InitAndMigrateReportTheSchemaVersion) {
  const QString db = File("nueva.db");
  const QString version = QString::number(zplexar::server::SqliteStorage::LatestSchemaVersion());
  struct Caso {
    const char *Orden;
    int Estado;
    QString Salida;
    QString Errores;
  };
  const Caso casos[] = {
      {"migrate", 1, QString(), QStringLiteral("zplexar: No existe la base de datos %1\n").arg(db)},
      {"init", 0, QStringLiteral("Base de datos %1 en la versión de esquema %2\n").arg(db, version),
       QString()},
      {"init", 1, QString(), QStringLiteral("zplexar: La base de datos %1 ya existe\n").arg(db)},
      {"migrate", 0,
       QStringLiteral("Base de datos %1 en la versión de esquema %2\n").arg(db, version),
       QString()},
      {"borrar", 1, QString(), QStringLiteral("zplexar: Orden desconocida 'borrar'\n")},
  };
  for (const auto &caso : casos) {
    SCOPED_TRACE(caso.Orden);
    const TSalida salida =
        Correr({QStringLiteral("db"), QLatin1String(caso.Orden), QStringLiteral("--db"), db});
    EXPECT_EQ(salida.Estado, caso.Estado);
    EXPECT_EQ(salida.Salida.toStdString(), caso.Salida.toStdString());
    EXPECT_EQ(salida.Errores.toStdString(), caso.Errores.toStdString());
  }
  const TSalida sinDb = Correr({QStringLiteral("db"), QStringLiteral("init")});
  EXPECT_EQ(sinDb.Estado, 1);
  EXPECT_EQ(sinDb.Errores.toStdString(), "zplexar: Falta --db ARCHIVO\n");
}

TEST_F(CmdDb, SeedTwiceGivesTheSameDemoAndTheDemoPasswordFromTheEnvironment) {
  const QString db = File("demo.db");
  const QString esperado =
      QStringLiteral("Base de demostración %1: 2 empresas, 2 usuarios, 11 permisos de plantilla, "
                     "250 empleados\n")
          .arg(db);
  for (int vez = 0; vez < 2; ++vez) {
    SCOPED_TRACE(vez);
    const TSalida salida =
        Correr({QStringLiteral("db"), QStringLiteral("seed"), QStringLiteral("--db"), db});
    EXPECT_EQ(salida.Estado, 0);
    const QString certificado =
        vez == 0 ? QStringLiteral("Certificado de firma de demostración: %1.firma.p12 (CA en "
                                  "%1.firma-ca.pem)\n  ZPLEXAR_FIRMA_P12=%1.firma.p12\n"
                                  "  ZPLEXAR_FIRMA_PASSWORD_FILE=%1.firma.clave\n")
                       .arg(db)
                 : QStringLiteral("Certificado de firma de demostración: %1.firma.p12 (ya "
                                  "existía)\n")
                       .arg(db);
    EXPECT_EQ(salida.Salida.toStdString(), (esperado + certificado).toStdString());
    EXPECT_FALSE(salida.Salida.contains(m_password));
    EXPECT_FALSE(salida.Errores.contains(m_password));
  }
  // The demo signer's password is random, kept only in an owner-only file.
  QFile clave(db + QStringLiteral(".firma.clave"));
  ASSERT_TRUE(clave.open(QIODevice::ReadOnly));
  EXPECT_EQ(clave.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), 0);
  const QByteArray password = clave.readAll().trimmed();
  EXPECT_GE(password.size(), 24);
  QProcess openssl;
  openssl.start(QStringLiteral("openssl"),
                {QStringLiteral("pkcs12"), QStringLiteral("-in"), db + QStringLiteral(".firma.p12"),
                 QStringLiteral("-nokeys"), QStringLiteral("-passin"),
                 QStringLiteral("file:") + clave.fileName()});
  ASSERT_TRUE(openssl.waitForFinished(30000));
  EXPECT_EQ(openssl.exitCode(), 0) << openssl.readAllStandardError().toStdString();
  EXPECT_TRUE(openssl.readAllStandardOutput().contains("BEGIN CERTIFICATE"));
  for (const char *usuario : {"ADMIN", "CONSULTA"}) {
    SCOPED_TRACE(usuario);
    EXPECT_NO_THROW(
        zplexar::server::Connect(QString(), db, QString(), QLatin1String(usuario), m_password));
    EXPECT_THROW(zplexar::server::Connect(QString(), db, QString(), QLatin1String(usuario),
                                          QStringLiteral("zplexar-demo")),
                 zplexar::rtl::EDatabaseError);
  }
}

} // namespace
