#include "ServerFixture.h"

#include "platform/rtl/Exception.h"

#include <QFile>

namespace zplexar::server::test {
namespace {

using data::TFieldType;
using data::TParams;
using rtl::EDatabaseError;
using ClientSqlTest = ServerFixture;

const QString kReadOnly =
    QStringLiteral("Sentencia no permitida: solo se admiten consultas de lectura");
const QString kOneStatement =
    QStringLiteral("Sentencia no permitida: solo se admite una sentencia por consulta");

QString Reserved(const char *pTable) {
  return QStringLiteral("Sentencia no permitida: la tabla %1 no está disponible para consultas")
      .arg(QLatin1String(pTable));
}

struct RefusalCase {
  const char *Sql;
  QString Message;
};

// Everything the server can observe of the database: any change shows here.
QString Snapshot(SqliteStorage &pStorage) {
  QStringList parts;
  for (const char *sql :
       {"SELECT group_concat(name || ':' || sql, '|') FROM sqlite_master",
        "SELECT group_concat(COD_EMPR || NOM_EMPL || SAL_BASI, '|') FROM BI_EMPLE",
        "SELECT group_concat(COD_EMPR || NOM_EMPR, '|') FROM GN_EMPRE",
        "SELECT group_concat(COD_USUA || NUM_FALL || hex(HAS_PASS), '|') FROM ZS_USUA",
        "PRAGMA user_version", "PRAGMA journal_mode"})
    parts.append(pStorage.Query(QLatin1String(sql), {}).Rows.front().at(0).toString());
  return parts.join(QLatin1Char('\n'));
}

TEST_F(ClientSqlTest, ClientTextOtherThanOneReadIsRefusedAndChangesNothing) {
  const QString attached = m_dir.filePath(QStringLiteral("otra.db"));
  const std::vector<RefusalCase> cases = {
      {"SELECT 1; DELETE FROM BI_EMPLE", kOneStatement},
      {"SELECT COD_EMPL FROM BI_EMPLE; -- fin", kOneStatement},
      {"DELETE FROM BI_EMPLE", kReadOnly},
      {"UPDATE BI_EMPLE SET SAL_BASI = 0", kReadOnly},
      {"INSERT INTO GN_EMPRE (COD_EMPR, NOM_EMPR) VALUES (9, 'X')", kReadOnly},
      {"REPLACE INTO GN_EMPRE (COD_EMPR, NOM_EMPR) VALUES (1, 'X')", kReadOnly},
      {"WITH x AS (SELECT 1) DELETE FROM BI_EMPLE", kReadOnly},
      {"WITH x AS (SELECT 1) UPDATE ZS_USUA SET NUM_FALL = 7", kReadOnly},
      {"CREATE TABLE T_NUEVA (A)", kReadOnly},
      {"CREATE TEMP TABLE T_TEMPORAL (A)", kReadOnly},
      {"DROP TABLE BI_EMPLE", kReadOnly},
      {"ALTER TABLE BI_EMPLE ADD COLUMN X", kReadOnly},
      {"CREATE VIEW V AS SELECT 1", kReadOnly},
      {"BEGIN IMMEDIATE", kReadOnly},
      {"COMMIT", kReadOnly},
      {"SAVEPOINT S", kReadOnly},
      {"PRAGMA user_version = 5", kReadOnly},
      {"PRAGMA journal_mode = DELETE", kReadOnly},
      {"VACUUM", kReadOnly},
      {"REINDEX", kReadOnly},
      {"ANALYZE", kReadOnly},
      {"SELECT load_extension('libnada.so')", kReadOnly},
      // Its one-argument form hands out a pointer into the server process.
      {"SELECT fts3_tokenizer('simple')", kReadOnly},
      {"SELECT * FROM ZS_USUA", Reserved("ZS_USUA")},
      {"SELECT COUNT(*) FROM ZS_GENE", Reserved("ZS_GENE")},
      {"SELECT E.NOM_EMPL FROM BI_EMPLE E JOIN ZS_USEM U ON U.COD_EMPR = E.COD_EMPR",
       Reserved("ZS_USEM")},
      {"SELECT * FROM GN_PEPLA", Reserved("GN_PEPLA")},
      {"SELECT name FROM sqlite_master", Reserved("sqlite_master")},
  };
  const QString attach = QStringLiteral("ATTACH DATABASE '%1' AS otra").arg(attached);
  const QString before = Snapshot(*Inspect());
  auto session = SignInAna();
  const auto attempt = [&](const QString &pStSql, const QString &pStExpected) {
    SCOPED_TRACE(pStSql.toStdString());
    for (const char *provider : {"SQL", "DtsPDQbe", "DtsPGnAplad"}) {
      SCOPED_TRACE(provider);
      try {
        session->Fetch(QLatin1String(provider), pStSql, TParams());
        ADD_FAILURE() << "accepted";
      } catch (const EDatabaseError &e) {
        EXPECT_EQ(e.Message(), pStExpected);
      }
    }
  };
  for (const auto &c : cases)
    attempt(QLatin1String(c.Sql), c.Message);
  attempt(attach, kReadOnly);
  EXPECT_EQ(Snapshot(*Inspect()), before);
  EXPECT_FALSE(QFile::exists(attached));
}

TEST_F(ClientSqlTest, PragmaFunctionsCannotReadTheServerTables) {
  auto session = SignInAna();
  for (const char *sql :
       {"SELECT * FROM pragma_table_info('ZS_USUA')", "SELECT * FROM pragma_database_list"}) {
    SCOPED_TRACE(sql);
    EXPECT_THROW(session->Fetch(QStringLiteral("SQL"), QLatin1String(sql), TParams()),
                 EDatabaseError);
  }
}

TEST_F(ClientSqlTest, ParametersAreBoundNeverSpliced) {
  auto session = SignInAna();
  struct Case {
    const char *Name;
    int Rows;
  };
  constexpr Case cases[] = {{"ANA", 1}, {"ANA' OR '1'='1", 0}, {"x'; DELETE FROM BI_EMPLE; --", 0}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    TParams params;
    params.Add(QStringLiteral("PSM_COD_EMPR"), TFieldType::ftSmallint, 1);
    params.Add(QStringLiteral("NOMBRE"), TFieldType::ftString, QLatin1String(c.Name));
    const auto packet = session->Fetch(
        QStringLiteral("DtsPDQbe"),
        QStringLiteral("SELECT COD_EMPL FROM BI_EMPLE WHERE COD_EMPR = :PSM_COD_EMPR AND "
                       "NOM_EMPL = :NOMBRE"),
        params);
    EXPECT_EQ(static_cast<int>(packet.Rows.size()), c.Rows);
  }
  EXPECT_EQ(Count(QStringLiteral("BI_EMPLE")), 3);
}

TEST_F(ClientSqlTest, BadClientTextGetsItsOwnMessage) {
  auto session = SignInAna();
  struct Case {
    const char *Sql;
    QString Message;
  };
  const Case cases[] = {
      {"", QStringLiteral("La sentencia SQL está vacía")},
      {"   -- solo un comentario", QStringLiteral("La sentencia SQL está vacía")},
      {"SELECT * FROM BI_EMPLE WHERE COD_EMPR = :FALTA",
       QStringLiteral("Parámetro 'FALTA' no encontrado")},
      {"SELECT * FROM BI_EMPLE WHERE COD_EMPR = ?",
       QStringLiteral("La sentencia usa un parámetro sin nombre; use :NOMBRE")},
      {"SELECT * FROM NO_EXISTE",
       QStringLiteral("Error en la sentencia SQL: no such table: NO_EXISTE")},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Sql);
    try {
      session->Fetch(QStringLiteral("SQL"), QLatin1String(c.Sql), TParams());
      ADD_FAILURE() << "accepted";
    } catch (const EDatabaseError &e) {
      EXPECT_EQ(e.Message(), c.Message);
    }
  }
}

TEST_F(ClientSqlTest, AStatementPastItsTimeBudgetIsStopped) {
  qputenv("ZPLEXAR_SQL_TIME_BUDGET_MS", QByteArray("50"));
  auto session = SignInAna();
  qunsetenv("ZPLEXAR_SQL_TIME_BUDGET_MS");
  try {
    session->Fetch(QStringLiteral("SQL"),
                   QStringLiteral("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM "
                                  "c) SELECT COUNT(*) FROM c"),
                   TParams());
    ADD_FAILURE() << "an endless statement finished";
  } catch (const EDatabaseError &e) {
    EXPECT_EQ(e.Message(),
              QStringLiteral("La consulta se detuvo: superó el tiempo máximo de 50 ms"));
  }
  // The connection stays usable afterwards.
  EXPECT_EQ(
      session
          ->Fetch(QStringLiteral("SQL"), QStringLiteral("SELECT NOM_EMPR FROM GN_EMPRE"), TParams())
          .Rows.size(),
      2u);
}

} // namespace
} // namespace zplexar::server::test
