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

// Status and output of one run, as Correr returns them.
struct TSalida {
  int Estado = -1;
  QString Salida;
  QString Errores;
};

// Gives each test a database of its own on the shared cluster, and a random password that the
// seeding and the later sign-ins have in common.
class CmdDbPg : public ::testing::Test {
protected:
  void SetUp() override {
    // An empty text means PostgreSQL can be used; otherwise it holds the reason, shown in the skip
    // message. After a skip in SetUp gtest does not run the test body, so m_pg is not used while
    // unset.
    const QString skip = PgCluster::Require();
    if (!skip.isEmpty())
      GTEST_SKIP() << "PostgreSQL: " << skip.toStdString();
    m_password = QUuid::createUuid().toString(QUuid::WithoutBraces);
    m_pg = PgCluster::CreateDatabase();
  }
  // Runs the program with the demo password in its environment, where the seeding needs it.
  TSalida Correr(const QStringList &pArgs) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ZPLEXAR_DEMO_PASSWORD"), m_password);
    env.insert(QStringLiteral("ZPLEXAR_PBKDF2_ITERATIONS"), QStringLiteral("1000"));
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    QProcess proceso;
    proceso.setProcessEnvironment(env);
    proceso.start(QStringLiteral(ZPLEXAR_PROGRAM), pArgs);
    // -1 waits without a limit, so a program that hangs also hangs the test.
    EXPECT_TRUE(proceso.waitForFinished(-1));
    return {proceso.exitCode(), QString::fromUtf8(proceso.readAllStandardOutput()),
            QString::fromUtf8(proceso.readAllStandardError())};
  }

  // The connection text for --pg and for PgStorage::Open. The tests also search the output for it,
  // since it must not be printed.
  QString m_pg;
  QString m_password;
};

// The steps build on each other in one database: init creates the schema, a second init is
// refused, migrate finds nothing wrong with it, and the seeding fills it twice.
TEST_F(CmdDbPg, InitMigrateAndSeedWithoutPrintingTheConnection) {
  const TSalida init =
      Correr({QStringLiteral("db"), QStringLiteral("init"), QStringLiteral("--pg"), m_pg});
  ASSERT_EQ(init.Estado, 0) << init.Errores.toStdString();
  // The expected number comes from the SQLite storage, so the two databases must stay at the same
  // schema version.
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
  // The second round meets the rows of the first and must report the same totals, e.g. 250
  // employees and not 500.
  for (int i = 0; i < 2; ++i) {
    const TSalida seed =
        Correr({QStringLiteral("db"), QStringLiteral("seed"), QStringLiteral("--pg"), m_pg});
    ASSERT_EQ(seed.Estado, 0) << seed.Errores.toStdString();
    EXPECT_EQ(seed.Salida, QStringLiteral("Base de demostración PostgreSQL: 2 empresas, 2 "
                                          "usuarios, 11 permisos de plantilla, 250 empleados\n"));
    EXPECT_FALSE(seed.Salida.contains(m_pg));
  }
  // Opens the storage directly and signs in with the password given to the seeding, which shows
  // the seeded user works and sees both companies.
  auto session = zplexar::server::TAppServerSession::SignIn(zplexar::server::PgStorage::Open(m_pg),
                                                            QStringLiteral("ADMIN"), m_password);
  EXPECT_EQ(session->Companies().size(), 2);
  // With both databases named the command must refuse before choosing either one.
  const TSalida both =
      Correr({QStringLiteral("db"), QStringLiteral("migrate"), QStringLiteral("--pg"), m_pg,
              QStringLiteral("--db"), QStringLiteral("x.db")});
  EXPECT_EQ(both.Estado, 1);
  EXPECT_EQ(both.Errores, QStringLiteral("zplexar: --db y --pg no van juntas\n"));
}

// The template check and the store of a definition on PostgreSQL: each statement prepared by
// the database's client role, never run; a refused template leaves the stored bytes as they were.
TEST_F(CmdDbPg, CheckAndTemplateStorePrepareTheStatementsOnPostgresql) {
  // No init comes first: seeding alone has to be enough on an empty database.
  ASSERT_EQ(
      Correr({QStringLiteral("db"), QStringLiteral("seed"), QStringLiteral("--pg"), m_pg}).Estado,
      0);
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString clave = dir.filePath(QStringLiteral("clave"));
  QFile claveFile(clave);
  ASSERT_TRUE(claveFile.open(QIODevice::WriteOnly));
  claveFile.write(m_password.toUtf8() + "\n");
  // claveFile lives until the end of the test, so without this the password could still sit in its
  // buffer when the program reads the file.
  claveFile.close();
  QFile original(QStringLiteral(ZPLEXAR_TEMPLATES "/201.fr3"));
  ASSERT_TRUE(original.open(QIODevice::ReadOnly));
  const QByteArray limpia = original.readAll();
  QByteArray mala = limpia;
  // The table is written in lower case with its schema, yet the refusal below names it as ZS_USUA:
  // neither the case nor the schema prefix gets it past the check.
  mala.replace("FROM BI_EMPLE", "FROM BI_EMPLE, public.zs_usua");
  const QString archivoLimpia = dir.filePath(QStringLiteral("limpia.fr3"));
  const QString archivoMala = dir.filePath(QStringLiteral("mala.fr3"));
  for (const auto &[path, bytes] :
       {std::pair{archivoLimpia, limpia}, std::pair{archivoMala, mala}}) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
  }
  // The one text expected from three runs: the check without a user, the check signed in, and the
  // attempt to store.
  const QString refusal =
      QStringLiteral("error: QryCertificado (línea 17): El servidor rechaza la sentencia: "
                     "Sentencia no permitida: la tabla ZS_USUA no está disponible para "
                     "consultas\n");
  const QStringList signIn = {QStringLiteral("--usuario"), QStringLiteral("CONSULTA"),
                              QStringLiteral("--password-file"), clave};
  // First pass without a user, second signed in as CONSULTA. The outcome must be the same in both.
  for (const QStringList &extra : {QStringList(), signIn}) {
    SCOPED_TRACE(extra.join(QLatin1Char(' ')).toStdString());
    const QStringList pg = QStringList{QStringLiteral("--pg"), m_pg} + extra;
    const TSalida buena = Correr(QStringList{QStringLiteral("check"), archivoLimpia} + pg);
    EXPECT_EQ(buena.Estado, 0) << buena.Salida.toStdString() << buena.Errores.toStdString();
    const TSalida refused = Correr(QStringList{QStringLiteral("check"), archivoMala} + pg);
    EXPECT_EQ(refused.Estado, 2) << refused.Errores.toStdString();
    EXPECT_EQ(refused.Salida, refusal);
  }

  // Opens the storage anew at each call, so it reads what the program has committed. ORDER BY
  // fixes the row order; without it two equal sets of rows could compare as different.
  const auto stored = [this] {
    return zplexar::server::PgStorage::Open(m_pg)
        ->Query(QStringLiteral("SELECT PLA_PPLA FROM GN_PEPLA WHERE COD_EMPR = 1 AND COD_PPLA = "
                               "201 ORDER BY COD_USUA"),
                {})
        .Rows;
  };
  const auto antes = stored();
  // With no rows the later comparisons would hold whatever the command did.
  ASSERT_FALSE(antes.empty());
  // Ends with --archivo on purpose: each call appends the path that belongs to it.
  const QStringList store = {QStringLiteral("db"),          QStringLiteral("plantilla"),
                             QStringLiteral("--pg"),        m_pg,
                             QStringLiteral("--empresa"),   QStringLiteral("1"),
                             QStringLiteral("--plantilla"), QStringLiteral("201"),
                             QStringLiteral("--archivo")};
  const TSalida rechazada = Correr(store + QStringList{archivoMala});
  EXPECT_EQ(rechazada.Estado, 2);
  EXPECT_EQ(rechazada.Salida, refusal);
  EXPECT_EQ(stored(), antes);
  QByteArray nueva = limpia;
  // The closing quote in the pattern ties it to a title that ends there, so longer texts with the
  // same beginning are left alone.
  nueva.replace("CERTIFICACIÓN LABORAL\"", "CERTIFICACIÓN LABORAL REVISADA\"");
  const QString archivoNueva = dir.filePath(QStringLiteral("nueva.fr3"));
  {
    QFile file(archivoNueva);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(nueva);
  }
  const TSalida guardada = Correr(store + QStringList{archivoNueva});
  EXPECT_EQ(guardada.Estado, 0) << guardada.Errores.toStdString();
  EXPECT_TRUE(
      guardada.Salida.startsWith(QStringLiteral("Plantilla 201 guardada en la empresa 1 (")))
      << guardada.Salida.toStdString();
  EXPECT_FALSE(guardada.Salida.contains(m_pg));
  const auto despues = stored();
  // Storing replaces the definition in the existing grants; it neither adds nor removes rows, and
  // each of them must hold the new bytes.
  ASSERT_EQ(despues.size(), antes.size());
  for (const QVariantList &row : despues)
    EXPECT_EQ(row.at(0).toByteArray(), nueva);
}

} // namespace

// A main of its own, because the cluster outlives the single tests and has to be stopped once they
// have all ended. The status is kept first so that stopping comes between the last test and the
// return.
int main(int argc, char **argv) {
  ::testing::InitGoogleTest(&argc, argv);
  const int status = RUN_ALL_TESTS();
  PgCluster::Stop();
  return status;
}
