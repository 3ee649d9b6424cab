// Client command text prepared, never run: the refusals QueryClient gives, and
// nothing that only running would show.
#include "ServerFixture.h"

namespace zplexar::server::test {
namespace {

using data::TParams;
using PrepareClientTest = ServerFixture;

TEST_F(PrepareClientTest, RefusesWhatQueryClientRefusesWithoutRunningIt) {
  const auto storage = Inspect();
  struct TCase {
    const char *Sql;
    const char *Refusal; // empty: accepted
  };
  const TCase cases[] = {
      {"SELECT NOM_EMPL FROM BI_EMPLE WHERE COD_EMPR = :P_COD_EMPR", ""},
      // Fails only when stepped: preparing does not find it.
      {"SELECT abs(-9223372036854775807 - 1)", ""},
      {"DELETE FROM BI_EMPLE", "Sentencia no permitida: solo se admiten consultas de lectura"},
      {"SELECT 1; SELECT 2", "Sentencia no permitida: solo se admite una sentencia por consulta"},
      {"SELECT X FROM NO_TABLA", "Error en la sentencia SQL: no such table: NO_TABLA"},
      {"   ", "La sentencia SQL está vacía"},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Sql);
    EXPECT_EQ(storage->PrepareClient(QString::fromUtf8(c.Sql)), QString::fromUtf8(c.Refusal));
  }
  // The overflow is there: running it fails.
  EXPECT_ANY_THROW(
      storage->QueryClient(QStringLiteral("SELECT abs(-9223372036854775807 - 1)"), TParams()));
  // The refused write removed nothing.
  EXPECT_GT(storage->QueryClient(QStringLiteral("SELECT COUNT(*) FROM BI_EMPLE"), TParams())
                .Rows.front()
                .front()
                .toInt(),
            0);
}

// The remote method a template check calls: the same answer through a session, directly or
// wrapped, and still nothing run.
TEST_F(PrepareClientTest, RevisarSentenciaAnswersThroughTheSessionAsTheStorageDoes) {
  auto session = SignInAna();
  const auto storage = Inspect();
  for (const char *sql :
       {"SELECT NOM_EMPL FROM BI_EMPLE WHERE COD_EMPR = :P_COD_EMPR",
        "SELECT HAS_PASS FROM ZS_USUA", "DELETE FROM BI_EMPLE", "SELECT * FROM GN_PEPLA"}) {
    SCOPED_TRACE(sql);
    const QString expected = storage->PrepareClient(QLatin1String(sql));
    QVariantList direct{QLatin1String(sql)};
    EXPECT_EQ(session->CallMethod(QStringLiteral("RevisarSentencia"), direct).toString(), expected);
    QVariantList wrapped{QStringLiteral("RevisarSentencia"), QVariantList{QLatin1String(sql)}};
    EXPECT_EQ(session->CallMethod(QStringLiteral("ExecRemoteFunction"), wrapped).toString(),
              expected);
  }
  QVariantList own{QStringLiteral("SELECT HAS_PASS FROM ZS_USUA")};
  EXPECT_EQ(
      session->CallMethod(QStringLiteral("RevisarSentencia"), own).toString(),
      QStringLiteral("Sentencia no permitida: la tabla ZS_USUA no está disponible para consultas"));
  EXPECT_EQ(Count(QStringLiteral("BI_EMPLE")), 3);
}

} // namespace
} // namespace zplexar::server::test
