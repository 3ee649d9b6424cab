// zplexar db init|migrate|seed --pg, and zplexar server --pg, on a throwaway cluster.
#include "server/AppServerSession.h"
#include "server/PgStorage.h"
#include "server/SqliteStorage.h"

#include "../server/PgCluster.h"

#include "platform/rtl/Exception.h"

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

namespace {

using zplexar::server::test::PgCluster;

struct TSalida {
  int Estado = -1;
  QString Salida;
  QString Errores;
};

class CmdDbPg : public ::testing::Test {
protected:
  void SetUp() override {
    const QString skip = PgCluster::Require();
    if (!skip.isEmpty())
      GTEST_SKIP() << "PostgreSQL: " << skip.toStdString();
    m_password = QUuid::createUuid().toString(QUuid::WithoutBraces);
    m_pg = PgCluster::CreateDatabase();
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

  QString m_pg;
  QString m_password;
};

TEST_F(CmdDbPg, InitMigrateAndSeedWithoutPrintingTheConnection) {
  const TSalida init =
      Correr({QStringLiteral("db"), QStringLiteral("init"), QStringLiteral("--pg"), m_pg});
  ASSERT_EQ(init.Estado, 0) << init.Errores.toStdString();
  EXPECT_EQ(init.Salida, QStringLiteral("Base de datos PostgreSQL en la versión de esquema %1\n")
                             .arg(zplexar::server::SqliteStorage::LatestSchemaVersion()));
  const TSalida again =
      Correr({QStringLiteral("db"), QStringLiteral("init"), QStringLiteral("--pg"), m_pg});
  EXPECT_EQ(again.Estado, 1);
  EXPECT_EQ(again.Errores,
            QStringLiteral("zplexar: La base de datos ya tiene el esquema de ZPlexar\n"));
  const TSalida migrate =
      Correr({QStringLiteral("db"), QStringLiteral("migrate"), QStringLiteral("--pg"), m_pg});
  EXPECT_EQ(migrate.Estado, 0);
  for (int i = 0; i < 2; ++i) {
    const TSalida seed =
        Correr({QStringLiteral("db"), QStringLiteral("seed"), QStringLiteral("--pg"), m_pg});
    ASSERT_EQ(seed.Estado, 0) << seed.Errores.toStdString();
    EXPECT_EQ(seed.Salida, QStringLiteral("Base de demostración PostgreSQL: 2 empresas, 2 "
                                          "usuarios, 11 permisos de plantilla, 250 empleados\n"));
    EXPECT_FALSE(seed.Salida.contains(m_pg));
  }
  auto session = zplexar::server::TAppServerSession::SignIn(zplexar::server::PgStorage::Open(m_pg),
                                                            QStringLiteral("ADMIN"), m_password);
  EXPECT_EQ(session->Companies().size(), 2);
  const TSalida both =
      Correr({QStringLiteral("db"), QStringLiteral("migrate"), QStringLiteral("--pg"), m_pg,
              QStringLiteral("--db"), QStringLiteral("x.db")});
  EXPECT_EQ(both.Estado, 1);
  EXPECT_EQ(both.Errores, QStringLiteral("zplexar: --db y --pg no van juntas\n"));
}

} // namespace

int main(int argc, char **argv) {
  ::testing::InitGoogleTest(&argc, argv);
  const int status = RUN_ALL_TESTS();
  PgCluster::Stop();
  return status;
}
