/*
 * Sends SQL text through a signed-in session as a client would, and checks which statements are
 * run, which are refused and with what words. Most tests are tables of statements tried through
 * several providers, since the same rules must hold whichever one carries the text. Refusals are
 * compared with their exact message, built by the helpers here, so that a statement failing for
 * another reason does not pass as refused. The fixture's own connection, from Inspect, reads the
 * database without the client rules and serves as the reference. ANA may use company 1 only and
 * LUIS both companies, which is what the row filter tests rely on.
 */
#include "ServerFixture.h"

#include "platform/rtl/Exception.h"

#include <QFile>

namespace zplexar::server::test {
namespace {

using data::TFieldType;
using data::TParams;
using rtl::EDatabaseError;
using ClientSqlTest = ServerFixture;

// These texts are compared in full, so a change to the server's wording has to be repeated here.
const QString kReadOnly =
    QStringLiteral("Sentencia no permitida: solo se admiten consultas de lectura");
const QString kOneStatement =
    QStringLiteral("Sentencia no permitida: solo se admite una sentencia por consulta");

// The refusal for tables that client text may not read under any name, such as the server's own
// and SQLite's catalogue.
QString Reserved(const char *pTable) {
  return QStringLiteral("Sentencia no permitida: la tabla %1 no está disponible para consultas")
      .arg(QLatin1String(pTable));
}

// A statement and the exact message it must be refused with.
struct RefusalCase {
  const char *Sql;
  QString Message;
};

// Everything the server can observe of the database: any change shows here.
QString Snapshot(SqliteStorage &pStorage) {
  QStringList parts;
  // One value per statement, so that the first cell of the first row is enough: the schema, the
  // rows of three tables folded by group_concat, and two settings kept by the file. A column added
  // to these lists should not hold nulls, since a null makes the whole concatenation null and
  // group_concat leaves that row out.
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
  // Names a file that does not exist yet. SQLite would create it if the ATTACH got through, which
  // the last check looks for.
  const QString attached = m_dir.filePath(QStringLiteral("otra.db"));
  // The refusals fall into three kinds: more than one statement, where even a comment after the
  // semicolon counts; anything that is not a plain read, including writes that begin with WITH and
  // functions reaching into the process; and reads of reserved tables, also when they come in
  // through a join.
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
  // Kept out of the table because it needs the path of this run's temporary directory.
  const QString attach = QStringLiteral("ATTACH DATABASE '%1' AS otra").arg(attached);
  // Taken before signing in, so the comparison at the end covers the sign-in as well as the
  // refused statements.
  const QString before = Snapshot(*Inspect());
  auto session = SignInAna();
  // Tries one text through three providers, so a provider that skipped the check would be found
  // even if the others refuse.
  const auto attempt = [&](const QString &pStSql, const QString &pStExpected) {
    SCOPED_TRACE(pStSql.toStdString());
    for (const char *provider : {"SQL", "DtsPDQbe", "DtsPGnAplad"}) {
      SCOPED_TRACE(provider);
      try {
        session->Fetch(QLatin1String(provider), pStSql, TParams());
        // Reached only when Fetch raised nothing. It does not stop the loop, so one run lists all
        // the statements that were accepted.
        ADD_FAILURE() << "accepted";
      } catch (const EDatabaseError &e) {
        EXPECT_EQ(e.Message(), pStExpected);
      }
    }
  };
  for (const auto &c : cases)
    attempt(QLatin1String(c.Sql), c.Message);
  attempt(attach, kReadOnly);
  // The messages alone would not show a statement that took effect before it was refused; the
  // state of the database does.
  EXPECT_EQ(Snapshot(*Inspect()), before);
  EXPECT_FALSE(QFile::exists(attached));
}

TEST_F(ClientSqlTest, PragmaFunctionsCannotReadTheServerTables) {
  auto session = SignInAna();
  // Refused as what they are, not merely failing: a broken statement or a
  // missing table would also raise EDatabaseError.
  const RefusalCase cases[] = {
      {"SELECT * FROM pragma_table_info('ZS_USUA')", Reserved("pragma_table_info")},
      {"SELECT * FROM pragma_database_list", kReadOnly},
  };
  for (const RefusalCase &c : cases) {
    SCOPED_TRACE(c.Sql);
    for (const char *provider : {"SQL", "DtsPDQbe", "DtsPGnAplad"}) {
      SCOPED_TRACE(provider);
      try {
        session->Fetch(QLatin1String(provider), QLatin1String(c.Sql), TParams());
        ADD_FAILURE() << "accepted";
      } catch (const EDatabaseError &e) {
        EXPECT_EQ(e.Message(), c.Message);
      }
    }
  }
}

// A parameter's value must be compared as a single piece of text, whatever quotes or semicolons it
// holds.
TEST_F(ClientSqlTest, ParametersAreBoundNeverSpliced) {
  auto session = SignInAna();
  struct Case {
    const char *Name;
    int Rows;
  };
  // Only ANA is a name in the table. As values the other two match nobody and give 0 rows; pasted
  // into the text, the second would make its condition true for other rows and the third would
  // carry a DELETE.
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
  // All three employees, of both companies, are still there after the value that contains a
  // DELETE.
  EXPECT_EQ(Count(QStringLiteral("BI_EMPLE")), 3);
}

TEST_F(ClientSqlTest, BadClientTextGetsItsOwnMessage) {
  auto session = SignInAna();
  struct Case {
    const char *Sql;
    QString Message;
  };
  // Text with nothing but a comment counts as empty. A missing parameter is named, an unnamed one
  // is refused with advice, and SQLite's own words appear only after a prefix, for faults in the
  // statement itself.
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
  // The variable is removed again right after the sign-in and the limit still holds below, so the
  // budget is taken when the session is made. Setting it later would not affect this session, and
  // leaving it set would reach later tests.
  qputenv("ZPLEXAR_SQL_TIME_BUDGET_MS", QByteArray("50"));
  auto session = SignInAna();
  qunsetenv("ZPLEXAR_SQL_TIME_BUDGET_MS");
  try {
    // The recursion has no end condition, so counting its rows never finishes and only the time
    // budget can end the call.
    session->Fetch(QStringLiteral("SQL"),
                   QStringLiteral("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM "
                                  "c) SELECT COUNT(*) FROM c"),
                   TParams());
    ADD_FAILURE() << "an endless statement finished";
  } catch (const EDatabaseError &e) {
    // The message quotes the 50 ms set above, which shows that the session uses the configured
    // limit and not a default.
    EXPECT_EQ(e.Message(),
              QStringLiteral("La consulta se detuvo: superó el tiempo máximo de 50 ms"));
  }
  // The connection stays usable afterwards.
  EXPECT_EQ(
      session
          ->Fetch(QStringLiteral("SQL"), QStringLiteral("SELECT NOM_EMPR FROM GN_EMPRE"), TParams())
          .Rows.size(),
      1u); // ANA's only company
}

// The refusal for tables that clients may read, but only by their bare name, because a database
// prefix would lead past the company filter.
QString Bypass(const char *pTable) {
  return QStringLiteral("Sentencia no permitida: la tabla %1 solo se puede consultar por su "
                        "nombre, sin prefijo de base de datos")
      .arg(QLatin1String(pTable));
}

// Sorted because the statements have no fixed row order; expected values must therefore be written
// in sorted order too. A result without rows gives an empty list, which joins to an empty text.
QStringList FirstColumn(const data::TDataPacket &pPacket) {
  QStringList values;
  for (const auto &row : pPacket.Rows)
    values.append(row.at(0).toString());
  values.sort();
  return values;
}

TEST_F(ClientSqlTest, ClientTextSeesOnlyTheRowsOfTheUsersCompanies) {
  struct Case {
    const char *Sql;
    const char *Expected; // sorted first-column values, '|' between them
  };
  // Company 1 has ANA and JUAN, company 2 has LUZ. The filter applies before the statement's own
  // conditions: OR 1 = 1 still gives two names, COUNT(*) gives 2 and not 3, and the recursive list
  // 1, 2, 3 finds only EMPRESA UNO. Asking for company 2 is not an error; it simply finds nothing.
  constexpr Case cases[] = {
      {"SELECT NOM_EMPL FROM BI_EMPLE", "ANA|JUAN"},
      {"select nom_empl from bi_emple", "ANA|JUAN"},
      {"SELECT NOM_EMPL FROM temp.BI_EMPLE", "ANA|JUAN"},
      {"SELECT NOM_EMPL FROM BI_EMPLE WHERE COD_EMPR = 2 OR 1 = 1", "ANA|JUAN"},
      {"SELECT COUNT(*) FROM BI_EMPLE", "2"},
      {"SELECT NOM_EMPL FROM (SELECT * FROM BI_EMPLE) WHERE COD_EMPR = 2", ""},
      {"SELECT NOM_EMPR FROM GN_EMPRE UNION SELECT NOM_EMPL FROM BI_EMPLE", "ANA|EMPRESA UNO|JUAN"},
      {"WITH e AS (SELECT * FROM BI_EMPLE) SELECT NOM_EMPL FROM e", "ANA|JUAN"},
      {"WITH RECURSIVE n(c) AS (SELECT 1 UNION ALL SELECT c + 1 FROM n WHERE c < 3) "
       "SELECT NOM_EMPR FROM GN_EMPRE WHERE COD_EMPR IN n",
       "EMPRESA UNO"},
      {"SELECT E.NOM_EMPL FROM BI_EMPLE E JOIN GN_EMPRE G ON G.COD_EMPR = E.COD_EMPR", "ANA|JUAN"},
      {"SELECT G.NOM_EMPR FROM GN_EMPRE G LEFT JOIN BI_EMPLE E ON E.COD_EMPR = G.COD_EMPR "
       "WHERE E.COD_EMPL = 20",
       ""},
      {"SELECT NOM_APLA FROM GN_APLAD WHERE COD_EMPR IN (SELECT COD_EMPR FROM GN_EMPRE)",
       "Carpeta|Certificado|Listado"},
      {"SELECT (SELECT group_concat(NOM_APLA) FROM GN_APLAD WHERE COD_EMPR = 2)", ""},
  };
  auto session = SignInAna();
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Sql);
    for (const char *provider : {"SQL", "DtsPDQbe"}) {
      SCOPED_TRACE(provider);
      const auto packet = session->Fetch(QLatin1String(provider), QLatin1String(c.Sql), TParams());
      EXPECT_EQ(FirstColumn(packet).join(QLatin1Char('|')), QLatin1String(c.Expected));
    }
  }
  // A user of both companies reads both through the same text.
  auto luis = Connect(QString(), DbFile(), QString(), QStringLiteral("LUIS"), m_password);
  EXPECT_EQ(FirstColumn(luis->Fetch(QStringLiteral("SQL"),
                                    QStringLiteral("SELECT NOM_EMPL FROM BI_EMPLE"), TParams()))
                .join(QLatin1Char('|')),
            QStringLiteral("ANA|JUAN|LUZ"));
}

// The filter sits under the table's bare name in the temp schema, where temp.BI_EMPLE reaches it
// too, while main names the unfiltered table. Any use of that prefix must be refused, wherever in
// the statement it stands.
TEST_F(ClientSqlTest, CompanyTablesCannotBeReadAroundTheirFilter) {
  // The message gives the table's stored name even when the client writes it in lower case, and
  // temp.sqlite_master is reported under its other name, sqlite_temp_master. DROP VIEW BI_EMPLE
  // aims at the filter itself and fails as a write.
  const RefusalCase cases[] = {
      {"SELECT * FROM main.BI_EMPLE", Bypass("BI_EMPLE")},
      {"SELECT * FROM MAIN.bi_emple", Bypass("BI_EMPLE")},
      {"SELECT NOM_EMPR FROM main.GN_EMPRE", Bypass("GN_EMPRE")},
      {"SELECT * FROM main.GN_APLAD", Bypass("GN_APLAD")},
      {"SELECT * FROM main.GN_DPLAD", Bypass("GN_DPLAD")},
      {"SELECT * FROM main.GN_DETID", Bypass("GN_DETID")},
      {"SELECT * FROM main.GN_DGPLA", Bypass("GN_DGPLA")},
      {"SELECT * FROM main.GN_DCPLA", Bypass("GN_DCPLA")},
      {"SELECT * FROM main.GN_GRPLA", Bypass("GN_GRPLA")},
      {"SELECT NOM_EMPL FROM (SELECT * FROM main.BI_EMPLE)", Bypass("BI_EMPLE")},
      {"SELECT NOM_EMPL FROM BI_EMPLE WHERE COD_EMPR IN (SELECT COD_EMPR FROM main.GN_EMPRE)",
       Bypass("GN_EMPRE")},
      {"SELECT NOM_EMPL FROM BI_EMPLE UNION SELECT NOM_EMPL FROM main.BI_EMPLE",
       Bypass("BI_EMPLE")},
      // A CTE named like the table must not pass for the filtering view.
      {"WITH BI_EMPLE AS (SELECT * FROM main.BI_EMPLE) SELECT NOM_EMPL FROM BI_EMPLE",
       Bypass("BI_EMPLE")},
      {"SELECT E.NOM_EMPL FROM BI_EMPLE E JOIN main.GN_EMPRE G ON G.COD_EMPR = E.COD_EMPR",
       Bypass("GN_EMPRE")},
      {"SELECT name FROM sqlite_temp_master", Reserved("sqlite_temp_master")},
      {"SELECT name FROM temp.sqlite_master", Reserved("sqlite_temp_master")},
      {"EXPLAIN QUERY PLAN SELECT * FROM BI_EMPLE",
       QStringLiteral("Sentencia no permitida: EXPLAIN no está disponible para consultas")},
      {"CREATE TEMP VIEW V AS SELECT * FROM main.BI_EMPLE", kReadOnly},
      {"DROP VIEW BI_EMPLE", kReadOnly},
  };
  // One session runs all the cases, so the query after the loop can tell whether any of them
  // damaged its filter.
  auto session = SignInAna();
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Sql);
    for (const char *provider : {"SQL", "DtsPDQbe"}) {
      SCOPED_TRACE(provider);
      try {
        session->Fetch(QLatin1String(provider), QLatin1String(c.Sql), TParams());
        ADD_FAILURE() << "accepted";
      } catch (const EDatabaseError &e) {
        EXPECT_EQ(e.Message(), c.Message);
      }
    }
  }
  // The filter is still in place after every refusal.
  EXPECT_EQ(FirstColumn(session->Fetch(QStringLiteral("SQL"),
                                       QStringLiteral("SELECT NOM_EMPL FROM BI_EMPLE"), TParams()))
                .join(QLatin1Char('|')),
            QStringLiteral("ANA|JUAN"));
}

// Clients read through a filter and not from the tables directly, yet they must receive the same
// field definitions, since types, sizes and required flags describe the columns to them.
TEST_F(ClientSqlTest, FilteredTablesKeepTheirFieldDefinitions) {
  auto session = SignInAna();
  for (const char *sql :
       {"SELECT * FROM BI_EMPLE", "SELECT * FROM GN_EMPRE", "SELECT * FROM GN_APLAD",
        "SELECT E.NOM_EMPL, G.NIT_EMPR FROM BI_EMPLE "
        "E JOIN GN_EMPRE G USING (COD_EMPR)"}) {
    SCOPED_TRACE(sql);
    // The server's own connection reads the tables themselves.
    const auto own = Inspect()->Query(QLatin1String(sql), TParams());
    const auto client = session->Fetch(QStringLiteral("SQL"), QLatin1String(sql), TParams());
    // The counts must agree before the loop uses one index for both lists.
    ASSERT_EQ(client.FieldDefs.size(), own.FieldDefs.size());
    for (size_t i = 0; i < own.FieldDefs.size(); ++i) {
      const auto &expected = own.FieldDefs[i];
      const auto &actual = client.FieldDefs[i];
      // Puts the column's name in the failure text, which otherwise would show only the two
      // differing values.
      SCOPED_TRACE(expected.Name.toStdString());
      EXPECT_EQ(actual.Name, expected.Name);
      EXPECT_EQ(actual.DataType, expected.DataType);
      EXPECT_EQ(actual.Size, expected.Size);
      EXPECT_EQ(actual.Required, expected.Required);
      EXPECT_EQ(actual.FixedChar, expected.FixedChar);
    }
  }
  // Declared types, not guessed ones: a string column keeps its declared size.
  const auto packet = session->Fetch(QStringLiteral("SQL"),
                                     QStringLiteral("SELECT NOM_EMPR FROM GN_EMPRE"), TParams());
  ASSERT_EQ(packet.FieldDefs.size(), 1u);
  EXPECT_EQ(packet.FieldDefs[0].DataType, TFieldType::ftString);
  // The longest value ANA can read, EMPRESA UNO, has 11 characters. A size above 11 must come from
  // the column's declaration, whereas one measured on the data would stop at 11.
  EXPECT_GT(packet.FieldDefs[0].Size, static_cast<int>(QStringLiteral("EMPRESA UNO").size()));
  EXPECT_TRUE(packet.FieldDefs[0].Required);
}

} // namespace
} // namespace zplexar::server::test
