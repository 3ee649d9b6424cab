// The application server on PostgreSQL: the same answers as on SQLite, the same
// refusals of client SQL, and the registration's request id.
#include "PgCluster.h"
#include "ServerFixture.h"

#include "platform/rtl/Exception.h"
#include "server/PgStorage.h"

#include <QDate>
#include <QDateTime>
#include <QTime>

namespace zplexar::server::test {
namespace {

using data::TFieldType;
using data::TParams;
using rtl::EDatabaseError;

// Each test gets the data of ServerFixture and, next to it, a PostgreSQL database of its own with
// the same rows. That is what lets a test put the inherited SignInAna beside SignInPg and compare
// the two answers.
class PgFixture : public ServerFixture {
protected:
  void SetUp() override {
    // Require gives back an empty text when the cluster can be used, and otherwise the reason
    // shown in the skip. GTEST_SKIP returns from SetUp and the test body is not run, so m_pg is
    // not needed then.
    const QString skip = PgCluster::Require();
    if (!skip.isEmpty())
      GTEST_SKIP() << "PostgreSQL: " << skip.toStdString();
    ServerFixture::SetUp();
    m_pg = PgCluster::CreateDatabase();
    // Create lays down the schema, and opening with it throws on a database that already has one.
    // It is therefore set for this first opening alone; SignInPg and Snapshot open without it.
    TPgOptions options;
    options.Create = true;
    // The storage is a temporary held for this one statement. The password passed here is the one
    // SignInPg signs in with, so both must stay the same member.
    FillFixtureRows(*PgStorage::Open(m_pg, options), m_password);
  }

  // Each call opens a storage of its own and hands it to the session, so two sessions in one test
  // meet in the database and not in a common PgStorage object. The company is set after the
  // sign-in and is 1 unless the test gives another, as it does for LUIS.
  std::unique_ptr<TAppServerSession> SignInPg(const QString &pStUser, int pInCompany = 1,
                                              const TPgOptions &pOptions = {}) {
    auto session = TAppServerSession::SignIn(PgStorage::Open(m_pg, pOptions), pStUser, m_password);
    session->SetCompany(pInCompany);
    return session;
  }

  // What the server can see of the database: any change shows here.
  QString Snapshot() {
    // Reads through Query and not through a client session, because ZS_USUA, which one of these
    // statements lists, is refused to client text.
    auto storage = PgStorage::Open(m_pg);
    QStringList parts;
    // Every statement is an aggregate without GROUP BY, so it gives exactly one row even over an
    // empty table and front() has something to read. The ORDER BY inside string_agg makes the text
    // independent of the order in which the rows are stored. The backslash in the last pattern
    // makes the underscore literal, so only the roles beginning with pg_ are left out.
    for (const char *sql :
         {"SELECT string_agg(table_schema || '.' || table_name, '|' ORDER BY table_schema, "
          "table_name) FROM "
          "information_schema.tables WHERE table_schema NOT IN ('pg_catalog', "
          "'information_schema')",
          "SELECT string_agg(COD_EMPR || NOM_EMPL || SAL_BASI, '|' ORDER BY COD_EMPL) FROM "
          "BI_EMPLE",
          "SELECT string_agg(COD_EMPR || NOM_EMPR, '|' ORDER BY COD_EMPR) FROM GN_EMPRE",
          "SELECT string_agg(COD_USUA || NUM_FALL || encode(HAS_PASS, 'hex'), '|' ORDER BY "
          "COD_USUA) "
          "FROM ZS_USUA",
          "SELECT string_agg(rolname || rolsuper, '|' ORDER BY rolname) FROM pg_roles WHERE "
          "rolname "
          "NOT LIKE 'pg\\_%'"})
      parts.append(storage->Query(QLatin1String(sql), {}).Rows.front().at(0).toString());
    return parts.join(QLatin1Char('\n'));
  }

  // What CreateDatabase returned for this test; every PgStorage::Open on the test's database takes
  // it.
  QString m_pg;
};

using PgStorageTest = PgFixture;

// Flattens a packet for comparison: commas between cells, bars between rows, so two rows of one
// cell read ANA|JUAN and one row of two cells reads 5,10. A null cell and an empty text both come
// out as nothing, and types are lost, so they have to be checked apart from this.
QString Rows(const data::TDataPacket &pPacket) {
  QStringList rows;
  for (const auto &row : pPacket.Rows) {
    QStringList cells;
    for (const QVariant &v : row)
      cells << v.toString();
    rows << cells.join(QLatin1Char(','));
  }
  return rows.join(QLatin1Char('|'));
}

// The SQLite session serves as the expected value: nothing is written down here about what the
// providers return, only that both servers say the same.
TEST_F(PgStorageTest, ProvidersAndClientSqlAnswerAsOnSqlite) {
  auto sqlite = SignInAna();
  // The lower-case name has to sign in and lead to the same user code as the SQLite session.
  auto pg = SignInPg(QStringLiteral("ana"));
  EXPECT_EQ(pg->UserCode(), sqlite->UserCode());
  EXPECT_EQ(pg->UserAudit(), sqlite->UserAudit());
  EXPECT_EQ(pg->Companies(), sqlite->Companies());
  TParams tree;
  tree.Add(QStringLiteral("PSM_COD_EMPR"), TFieldType::ftSmallint, 1);
  // Copied before the other two are added, so tree keeps its single parameter and grant carries
  // three, the company among them.
  TParams grant = tree;
  grant.Add(QStringLiteral("PIN_COD_PPLA"), TFieldType::ftInteger, 201);
  grant.Add(QStringLiteral("PST_COD_USUA"), TFieldType::ftString, QStringLiteral("ANA"));
  TParams since;
  since.Add(QStringLiteral("FECHA"), TFieldType::ftDate, QDate(2021, 1, 1));
  const struct {
    const char *Provider;
    const char *Text;
    TParams Params;
  } cases[] = {
      {"DtsPGnAplad", "", tree},
      {"DtsPGnPepla", "", grant},
      {"SQL",
       "SELECT COD_EMPL, NOM_EMPL, APE_EMPL, SAL_BASI, FEC_INGR, IND_ACTI FROM BI_EMPLE ORDER "
       "BY COD_EMPL",
       {}},
      {"DtsPDQbe", "SELECT NOM_EMPL FROM BI_EMPLE WHERE FEC_INGR >= :FECHA", since},
      {"SQL", "SELECT COD_EMPR, NOM_EMPR, NIT_EMPR FROM GN_EMPRE ORDER BY COD_EMPR", {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Text);
    const auto a = sqlite->Fetch(QLatin1String(c.Provider), QLatin1String(c.Text), c.Params);
    const auto b = pg->Fetch(QLatin1String(c.Provider), QLatin1String(c.Text), c.Params);
    // An assertion that ends the test, because the loop below indexes both lists with the size of
    // the first.
    ASSERT_EQ(a.FieldDefs.size(), b.FieldDefs.size());
    for (size_t i = 0; i < a.FieldDefs.size(); ++i) {
      SCOPED_TRACE(a.FieldDefs[i].Name.toStdString());
      EXPECT_EQ(b.FieldDefs[i].Name, a.FieldDefs[i].Name);
      EXPECT_EQ(b.FieldDefs[i].DataType, a.FieldDefs[i].DataType);
      EXPECT_EQ(b.FieldDefs[i].Size, a.FieldDefs[i].Size);
      EXPECT_EQ(b.FieldDefs[i].Required, a.FieldDefs[i].Required);
    }
    // Two empty results would compare equal and prove nothing, so every case must bring rows. A
    // new case needs matching rows in the fixture.
    ASSERT_FALSE(a.Rows.empty());
    EXPECT_EQ(Rows(b), Rows(a));
  }
  // CallMethod can write into the list it is given, as the registration below shows with its
  // results, so each server gets its own copy of the argument.
  QVariantList amountA{1500000.5};
  QVariantList amountB{1500000.5};
  EXPECT_EQ(pg->CallMethod(QStringLiteral("GenerarMontoEscrito"), amountB),
            sqlite->CallMethod(QStringLiteral("GenerarMontoEscrito"), amountA));
}

TEST_F(PgStorageTest, RegistrationIsWholeAndItsRetryReturnsTheStoredResult) {
  auto pg = SignInPg(QStringLiteral("ANA"));
  const QByteArray pdf = QByteArrayLiteral("%PDF-1.4\n% en PostgreSQL\n%%EOF\n");
  // The argument list has three places: the inputs, a list the call fills with its results, and a
  // text for the error. The request id is fixed in the lambda, so calling it a second time is a
  // retry of the same registration and not a new one.
  const auto registrar = [&](IAppServerSession &pSession) {
    QVariantList args{QVariantList{pdf, 7.0, 201, QStringLiteral("FECHA=2024|01|05;"),
                                   QStringLiteral("Certificado"), QStringLiteral("N"),
                                   QStringLiteral("REQ-PG-1")},
                      QVariantList(), QString()};
    // EXPECT and not ASSERT: the lambda returns a value, and a failing ASSERT would need a plain
    // return.
    EXPECT_EQ(pSession.CallMethod(QStringLiteral("AddGenerationLogToDatabase"), args).toInt(), 0)
        << args.value(2).toString().toStdString();
    return args.value(1).toList();
  };
  const QVariantList first = registrar(*pg);
  // The retry comes from a new session on a new storage, so the stored result has to be found in
  // the database and not in anything the first session holds.
  auto again = SignInPg(QStringLiteral("ANA"));
  const QVariantList second = registrar(*again);
  // The whole result list must be repeated, the id in place 0 and the text in place 1 included.
  // The two checks that follow make sure that the lists are not equal merely by being empty.
  EXPECT_EQ(second, first);
  EXPECT_GT(first.value(0).toInt(), 0);
  EXPECT_TRUE(first.value(1).toString().startsWith(QStringLiteral("ZPX-001-")));
  auto storage = PgStorage::Open(m_pg);
  // There is no WHERE on purpose of the size check: exactly one row in the whole table shows that
  // the retry added none. The bytes are compared with the original document and TXT_TRAN with the
  // text the caller was given.
  const auto stored = storage->Query(QStringLiteral("SELECT DOC_GENE, TXT_TRAN FROM ZS_GENE"), {});
  ASSERT_EQ(stored.Rows.size(), 1u);
  EXPECT_EQ(stored.Rows.front().at(0).toByteArray(), pdf);
  EXPECT_EQ(stored.Rows.front().at(1).toString(), first.value(1).toString());

  // The data object and the detail it feeds.
  const QString xml = QStringLiteral(
      "<ParamsInfo><ParamNode><DataType>2</DataType><DataName>PSM_COD_EMPR</DataName>"
      "<DataValue>1</DataValue></ParamNode></ParamsInfo>");
  // The same three places as in the registration. The XML travels as base64 and gives PSM_COD_EMPR
  // the value 1, so the statement selects the employees of company 1.
  QVariantList prepare{
      QVariantList{QStringLiteral("SELECT NOM_EMPL FROM BI_EMPLE WHERE COD_EMPR = :PSM_COD_EMPR "
                                  "ORDER BY COD_EMPL"),
                   QString::fromLatin1(xml.toLatin1().toBase64()), 1},
      QVariantList(), QString()};
  ASSERT_EQ(again->CallMethod(QStringLiteral("PrepareDataObject"), prepare).toInt(), 0)
      << prepare.value(2).toString().toStdString();
  // Has to run on the session that made the PrepareDataObject call above: the detail provider
  // answers from what that call prepared, here ANA and JUAN.
  EXPECT_EQ(Rows(again->Fetch(QStringLiteral("SPrvdrInfoDetail"), QString(), {})),
            QStringLiteral("ANA|JUAN"));
}

TEST_F(PgStorageTest, ABatchRecordWithAWholeGenerationIsNotRegisteredAgain) {
  auto storage = PgStorage::Open(m_pg);
  // The check takes a way to sign in and not a finished session, so it can open as many sessions
  // as it needs. The storage passed beside it is a separate opening of the same database.
  ExpectBatchRecordsRegisterOnce([this] { return SignInPg(QStringLiteral("ANA")); }, *storage);
}

TEST_F(PgStorageTest, TwoBatchesOnTheSameRecordsRegisterEachOnce) {
  auto storage = PgStorage::Open(m_pg);
  // Every call of the lambda opens another storage, so what keeps the batches from registering a
  // record twice has to work across separate openings of the database.
  ExpectConcurrentBatchesRegisterOnce([this] { return SignInPg(QStringLiteral("ANA")); }, *storage);
}

TEST_F(PgStorageTest, SimultaneousBatchesOnTheSameRecordsRegisterEachOnce) {
  auto storage = PgStorage::Open(m_pg);
  ExpectSimultaneousBatchesRegisterOnce([this] { return SignInPg(QStringLiteral("ANA")); },
                                        *storage);
}

TEST_F(PgStorageTest, ClientTextOtherThanOneReadIsRefusedAndChangesNothing) {
  const QString readOnly =
      QStringLiteral("Sentencia no permitida: solo se admiten consultas de lectura");
  const QString oneStatement =
      QStringLiteral("Sentencia no permitida: solo se admite una sentencia por consulta");
  // The message gives the table in upper case whatever the statement wrote: public.gn_pepla is
  // refused as GN_PEPLA.
  const auto reserved = [](const char *pTable) {
    return QStringLiteral("Sentencia no permitida: la tabla %1 no está disponible para consultas")
        .arg(QLatin1String(pTable));
  };
  // The SQLite refusals, with the same messages; then what only PostgreSQL offers.
  const struct {
    // The WITH cases matter because the statement neither begins nor has to end with the writing
    // word: a DELETE inside x is followed by an ordinary SELECT and must still be refused. The
    // function calls at the end are each a single SELECT in form, so the two general messages do
    // not fit them; there only the refusal counts.
    const char *Sql;
    QString Message; // empty: refused, whatever the message
  } cases[] = {
      {"SELECT 1; DELETE FROM BI_EMPLE", oneStatement},
      {"SELECT COD_EMPL FROM BI_EMPLE; SELECT 2", oneStatement},
      {"DELETE FROM BI_EMPLE", readOnly},
      {"UPDATE BI_EMPLE SET SAL_BASI = 0", readOnly},
      {"INSERT INTO GN_EMPRE (COD_EMPR, NOM_EMPR) VALUES (9, 'X')", readOnly},
      {"WITH x AS (SELECT 1) DELETE FROM BI_EMPLE", readOnly},
      {"WITH x AS (DELETE FROM BI_EMPLE RETURNING *) SELECT * FROM x", readOnly},
      {"WITH x AS (SELECT 1) UPDATE ZS_USUA SET NUM_FALL = 7", readOnly},
      {"CREATE TABLE T_NUEVA (A INTEGER)", readOnly},
      {"CREATE TEMP TABLE T_TEMPORAL (A INTEGER)", readOnly},
      {"DROP TABLE BI_EMPLE", readOnly},
      {"ALTER TABLE BI_EMPLE ADD COLUMN X INTEGER", readOnly},
      {"CREATE VIEW V AS SELECT 1", readOnly},
      {"BEGIN", readOnly},
      {"COMMIT", readOnly},
      {"SAVEPOINT S", readOnly},
      {"VACUUM", readOnly},
      {"ANALYZE", readOnly},
      {"SET ROLE zplexar", readOnly},
      {"RESET ROLE", readOnly},
      {"SET TRANSACTION READ WRITE", readOnly},
      {"COPY BI_EMPLE TO '/tmp/zplexar-copia'", readOnly},
      {"EXPLAIN SELECT * FROM BI_EMPLE",
       QStringLiteral("Sentencia no permitida: EXPLAIN no está disponible para consultas")},
      {"SELECT * FROM ZS_USUA", reserved("ZS_USUA")},
      {"SELECT COUNT(*) FROM ZS_GENE", reserved("ZS_GENE")},
      {"SELECT E.NOM_EMPL FROM BI_EMPLE E JOIN ZS_USEM U ON U.COD_EMPR = E.COD_EMPR",
       reserved("ZS_USEM")},
      {"SELECT * FROM GN_PEPLA", reserved("GN_PEPLA")},
      {"SELECT * FROM public.ZS_USUA", reserved("ZS_USUA")},
      {"SELECT * FROM public.gn_pepla", reserved("GN_PEPLA")},
      {"SELECT * FROM zs_clem", reserved("ZS_CLEM")},
      {"SELECT * FROM public.zs_clie", reserved("ZS_CLIE")},
      {"SELECT set_config('role', 'zplexar', false)", {}},
      {"SELECT query_to_xml('SELECT * FROM public.zs_usua', true, true, '')", {}},
      {"SELECT pg_read_file('/etc/passwd')", {}},
      {"SELECT lo_import('/etc/passwd')", {}},
      {"SELECT nextval('zs_gene_rmt_gene_seq')", {}},
      {"SELECT pg_terminate_backend(pg_backend_pid())", {}},
      {"SELECT * FROM dblink('dbname=postgres', 'SELECT 1') AS t(a int)", {}},
  };
  // Taken before the sign-in, so the comparison at the end covers the sign-in as well as the
  // refused statements. A statement that got through and altered a table, a role or a listed
  // column would show there.
  const QString before = Snapshot();
  // One session goes through all the cases. A refusal must therefore leave it in working order,
  // since an error that left a transaction open in PostgreSQL would make the next statement fail
  // for a different reason and with a different message.
  auto session = SignInPg(QStringLiteral("ANA"));
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Sql);
    // The refusal must not depend on which provider the text is sent to, so each statement goes
    // through all three.
    for (const char *provider : {"SQL", "DtsPDQbe", "DtsPGnAplad"}) {
      SCOPED_TRACE(provider);
      try {
        const auto packet = session->Fetch(QLatin1String(provider), QLatin1String(c.Sql), {});
        // Records the failure and goes on, so one accepted statement does not hide the others. An
        // exception other than EDatabaseError is not caught here and fails the test.
        ADD_FAILURE() << "accepted: " << Rows(packet).toStdString();
      } catch (const EDatabaseError &e) {
        if (!c.Message.isEmpty()) {
          EXPECT_EQ(e.Message(), c.Message);
        }
      }
    }
  }
  EXPECT_EQ(Snapshot(), before);
  // The session still works, still filtered.
  EXPECT_EQ(Rows(session->Fetch(QStringLiteral("SQL"),
                                QStringLiteral("SELECT NOM_EMPL FROM BI_EMPLE ORDER BY 1"), {})),
            QStringLiteral("ANA|JUAN"));
}

TEST_F(PgStorageTest, RowLevelSecurityKeepsTheUsersCompaniesHoweverTheTableIsNamed) {
  auto ana = SignInPg(QStringLiteral("ANA"));
  // LUIS has company 2 selected and still sees ANA and JUAN, the rows of company 1. The filter
  // follows the companies of the user, not the one set on the session.
  auto luis = SignInPg(QStringLiteral("LUIS"), 2);
  // The same rows by five routes: the bare name, the public table, the zplexar_cliente name, a
  // WITH, and a subquery on the companies. A filter tied to the bare name alone would let the
  // public forms show LUZ to ANA.
  for (const char *sql :
       {"SELECT NOM_EMPL FROM BI_EMPLE ORDER BY 1",
        "SELECT NOM_EMPL FROM public.bi_emple ORDER BY 1",
        "SELECT NOM_EMPL FROM zplexar_cliente.BI_EMPLE ORDER BY 1",
        "WITH e AS (SELECT * FROM public.BI_EMPLE) SELECT NOM_EMPL FROM e ORDER BY 1",
        "SELECT NOM_EMPL FROM BI_EMPLE WHERE COD_EMPR IN (SELECT COD_EMPR FROM public.GN_EMPRE) "
        "ORDER BY 1"}) {
    SCOPED_TRACE(sql);
    EXPECT_EQ(Rows(ana->Fetch(QStringLiteral("SQL"), QLatin1String(sql), {})),
              QStringLiteral("ANA|JUAN"));
    EXPECT_EQ(Rows(luis->Fetch(QStringLiteral("SQL"), QLatin1String(sql), {})),
              QStringLiteral("ANA|JUAN|LUZ"));
  }
  // The table of companies is filtered too: without any WHERE, ANA is given only her own.
  EXPECT_EQ(Rows(ana->Fetch(QStringLiteral("SQL"),
                            QStringLiteral("SELECT NOM_EMPR FROM GN_EMPRE ORDER BY 1"), {})),
            QStringLiteral("EMPRESA UNO"));
  // Parameters are bound: a quote in a value is data.
  TParams params;
  // Pasted into the text, this value would turn the condition into NOM_EMPL = 'x' OR '1'='1' and
  // return every visible row. Bound, it is compared as one name and matches none.
  params.Add(QStringLiteral("NOMBRE"), TFieldType::ftString, QStringLiteral("x' OR '1'='1"));
  EXPECT_EQ(ana->Fetch(QStringLiteral("SQL"),
                       QStringLiteral("SELECT NOM_EMPL FROM BI_EMPLE WHERE NOM_EMPL = :NOMBRE"),
                       params)
                .Rows.size(),
            0u);
}

TEST_F(PgStorageTest, AStatementPastItsTimeBudgetIsStopped) {
  TPgOptions options;
  // The sleep below asks for 5 seconds against a budget of 100 ms, a margin wide enough for a slow
  // machine. The number also appears in the expected message, so the two change together.
  options.ClientSql.TimeBudgetMs = 100;
  auto session = SignInPg(QStringLiteral("ANA"), 1, options);
  try {
    session->Fetch(QStringLiteral("SQL"), QStringLiteral("SELECT pg_sleep(5)"), {});
    FAIL() << "not stopped";
  } catch (const EDatabaseError &e) {
    EXPECT_EQ(e.Message(),
              QStringLiteral("La consulta se detuvo: superó el tiempo máximo de 100 ms"));
  }
  // Stopping ends the statement and not the session: the next read on it must answer as usual.
  EXPECT_EQ(Rows(session->Fetch(QStringLiteral("SQL"),
                                QStringLiteral("SELECT NOM_EMPR FROM GN_EMPRE"), {})),
            QStringLiteral("EMPRESA UNO"));
}

TEST_F(PgStorageTest, MigrationsComeFromTheOneSchemaAndInitRefusesAnExistingOne) {
  // The expected version is taken from the SQLite side, so a migration that reached only one of
  // the two would fail here without any number to update.
  EXPECT_EQ(PgStorage::Open(m_pg)->SchemaVersion(), SqliteStorage::LatestSchemaVersion());
  TPgOptions create;
  create.Create = true;
  try {
    // SetUp has already created the schema in this database, so asking for it again must throw.
    PgStorage::Open(m_pg, create);
    FAIL() << "accepted";
  } catch (const EDatabaseError &e) {
    EXPECT_EQ(e.Message(), QStringLiteral("La base de datos ya tiene el esquema de ZPlexar"));
  }
  // AUTOINCREMENT becomes an identity clause, which moves in front of PRIMARY KEY; BY DEFAULT
  // still lets an insert give its own value. C and D guard the replacement of DOUBLE: the bare
  // word gains PRECISION, while the type already written in full must not gain it twice.
  EXPECT_EQ(PgStorage::Translate(QStringLiteral(
                "A INTEGER PRIMARY KEY AUTOINCREMENT, B BLOB, C DOUBLE, D DOUBLE PRECISION")),
            QStringLiteral("A INTEGER GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY, B BYTEA, C "
                           "DOUBLE PRECISION, D DOUBLE PRECISION"));
  try {
    // A host beginning with a slash is a socket directory to libpq, so the attempt fails locally,
    // with no name lookup or network wait.
    PgStorage::Open(QStringLiteral("host=/nonexistent-zplexar port=1 dbname=x password=secreta"));
    FAIL() << "connected";
  } catch (const EDatabaseError &e) {
    EXPECT_TRUE(e.Message().startsWith(QStringLiteral("No se puede conectar con PostgreSQL: ")));
    // The message carries a reason after its fixed beginning, and the password of the connection
    // text must not turn up in it.
    EXPECT_FALSE(e.Message().contains(QStringLiteral("secreta")));
  }
}

// Prepared, never run: what a fetch of the text would refuse, including the privileges a plan
// checks and a parse alone would not.
TEST_F(PgStorageTest, StatementsArePreparedWithTheClientChecksWithoutRunningThem) {
  const std::string before = Snapshot().toStdString();
  auto storage = PgStorage::Open(m_pg);
  struct TCase {
    const char *Sql;
    const char *Refusal; // empty: accepted
  };
  // The first case has two parameters and no values for them: preparing must manage without. In
  // the NO_TABLA case the reason is PostgreSQL's own, which folds the unquoted name to lower case.
  const TCase cases[] = {
      {"SELECT NOM_EMPL FROM BI_EMPLE WHERE COD_EMPR = :P_COD_EMPR AND NOM_EMPL = :NOMBRE", ""},
      {"SELECT pg_sleep(30)", ""}, // planned, not slept
      {"DELETE FROM BI_EMPLE", "Sentencia no permitida: solo se admiten consultas de lectura"},
      {"WITH x AS (DELETE FROM BI_EMPLE RETURNING 1) SELECT * FROM x",
       "Sentencia no permitida: solo se admiten consultas de lectura"},
      {"SELECT 1; SELECT 2", "Sentencia no permitida: solo se admite una sentencia por consulta"},
      {"SELECT * FROM public.zs_usua",
       "Sentencia no permitida: la tabla ZS_USUA no está disponible para consultas"},
      {"SELECT * FROM public.gn_pepla",
       "Sentencia no permitida: la tabla GN_PEPLA no está disponible para consultas"},
      {"SELECT X FROM NO_TABLA", "Error en la sentencia SQL: relation \"no_tabla\" does not exist"},
      {"EXPLAIN SELECT 1", "Sentencia no permitida: EXPLAIN no está disponible para consultas"},
      {"   ", "La sentencia SQL está vacía"},
  };
  // All cases share one storage, so a statement that fails to prepare must leave the connection
  // fit for the next.
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Sql);
    // PrepareClient returns the refusal as text where Fetch throws it. QString treats null and
    // empty as equal, so either one counts as accepted.
    EXPECT_EQ(storage->PrepareClient(QString::fromUtf8(c.Sql)), QString::fromUtf8(c.Refusal));
  }
  // The same through a signed-in session's remote method; the connection is still usable.
  auto ana = SignInPg(QStringLiteral("ANA"));
  // This method takes the statement directly as its one argument and answers through its return
  // value, unlike the calls that use three places for inputs, results and error.
  QVariantList args{QStringLiteral("SELECT * FROM public.zs_gene")};
  EXPECT_EQ(
      ana->CallMethod(QStringLiteral("RevisarSentencia"), args).toString(),
      QStringLiteral("Sentencia no permitida: la tabla ZS_GENE no está disponible para consultas"));
  EXPECT_EQ(Rows(ana->Fetch(QStringLiteral("SQL"),
                            QStringLiteral("SELECT NOM_EMPL FROM BI_EMPLE ORDER BY 1"), {})),
            QStringLiteral("ANA|JUAN"));
  EXPECT_EQ(Snapshot().toStdString(), before);
}

// As on SQLite: key rows and contexts of a generation still being registered are not shown to
// client text as if it were whole; once closed they are.
TEST_F(PgStorageTest, ClientTextSeesTheKeyRowsAndContextsOfWholeGenerationsOnly) {
  // A database whose client access was set before generations had a state gets it on opening.
  {
    // Puts the database back into the earlier state: policies that look only at the company. The
    // block closes this storage before the session opens its own.
    auto owner = PgStorage::Open(m_pg);
    for (const char *table : {"gn_dgpla", "gn_dcpla"}) {
      owner->Execute(QStringLiteral("DROP POLICY zplexar_empresas ON %1").arg(QLatin1String(table)),
                     {});
      owner->Execute(QStringLiteral("CREATE POLICY zplexar_empresas ON %1 FOR SELECT USING "
                                    "(cod_empr IN (SELECT zplexar_empresas()))")
                         .arg(QLatin1String(table)),
                     {});
    }
    // Comes after both policies have been replaced, because PostgreSQL refuses to drop a function
    // that a policy still uses.
    owner->Execute(QStringLiteral("DROP FUNCTION zplexar_generaciones_enteras()"), {});
  }
  // This opening has to put the stricter policies back. If it did not, the pending rows would
  // already show in the first round of listings.
  auto session = SignInPg(QStringLiteral("ANA"));
  // Packs the inputs into the usual three places, reports the error text if the code is not 0, and
  // returns the list of results.
  auto call = [&](const char *pMethod, const QVariantList &pInput) {
    QVariantList args{pInput, QVariantList(), QString()};
    const int code = session->CallMethod(QLatin1String(pMethod), args).toInt();
    EXPECT_EQ(code, 0) << pMethod << ": " << args.value(2).toString().toStdString();
    return args.value(1).toList();
  };
  // The first result is the id of the generation, which stays open until CerrarGeneracion. A
  // missing result would read as 0, which the check below catches.
  const int id = call("AddGenerationLogToDatabase",
                      {QByteArrayLiteral("%PDF-1.4\n% pendiente\n%%EOF\n"), 7.0, 201,
                       QStringLiteral("P=1;"), QStringLiteral("Certificado"), QStringLiteral("N")})
                     .value(0)
                     .toInt();
  ASSERT_GT(id, 0);
  call("PrepareDataObject",
       {QStringLiteral("SELECT COD_EMPL FROM BI_EMPLE"),
        QString::fromLatin1(QByteArrayLiteral("<ParamsInfo></ParamsInfo>").toBase64()), 0});
  data::TDeltaRow key;
  key.Kind = data::TDeltaRow::TKind::Insert;
  // RMT_GENE ties the key row to the open generation, and KEY_VALU is the 10 that the listing
  // shows once it is closed.
  key.Values = {{QStringLiteral("ACT_USUA"), QStringLiteral("ANA")},
                {QStringLiteral("ACT_HORA"), QDateTime(QDate(2024, 1, 5), QTime(10, 30))},
                {QStringLiteral("ACT_ESTA"), QStringLiteral("A")},
                {QStringLiteral("COD_EMPR"), 1},
                {QStringLiteral("RMT_GENE"), id},
                {QStringLiteral("NOM_KEYS"), QStringLiteral("COD_EMPL")},
                {QStringLiteral("TIP_KEYS"), QStringLiteral("6")},
                {QStringLiteral("KEY_VALU"), QStringLiteral("10")}};
  // The row must really be stored: otherwise the empty listings below would pass without showing
  // that anything is hidden.
  ASSERT_EQ(session->ApplyUpdates(QStringLiteral("SPrvdrGnDgpla"), {key}, -1).ErrorCount, 0);
  TParams g;
  g.Add(QStringLiteral("G"), TFieldType::ftInteger, id);
  // The context row is inserted directly through a storage, outside the session and its checks on
  // client text.
  PgStorage::Open(m_pg)->Execute(
      QStringLiteral("INSERT INTO GN_DCPLA (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, RMT_GENE, "
                     "CON_JUAD) VALUES ('ANA', '2024-01-05 10:30', 'A', 1, :G, 'contexto')"),
      g);
  const QString keys = QStringLiteral("SELECT RMT_GENE, KEY_VALU FROM GN_DGPLA");
  // Both tables, each by its bare name and through public, so neither way of naming them may show
  // a pending row.
  const QStringList listings = {keys, QStringLiteral("SELECT RMT_GENE FROM public.gn_dgpla"),
                                QStringLiteral("SELECT RMT_GENE, CON_JUAD FROM GN_DCPLA"),
                                QStringLiteral("SELECT RMT_GENE FROM public.gn_dcpla")};
  for (const QString &sql : listings) {
    SCOPED_TRACE(sql.toStdString());
    EXPECT_TRUE(session->Fetch(QStringLiteral("SQL"), sql, TParams()).Rows.empty());
  }
  // The run itself reads its pending generation's rows through its own providers.
  EXPECT_EQ(session->Fetch(QStringLiteral("SPrvdrGnDgpla"), QString(), TParams()).Rows.size(), 1u);
  // The only step between the empty listings and the full ones, made on the same session: closing
  // alone makes the rows visible, with no new sign-in.
  call("CerrarGeneracion", {id});
  // With an id of 5 the expected text would be 5,10.
  EXPECT_EQ(Rows(session->Fetch(QStringLiteral("SQL"), keys, TParams())),
            QStringLiteral("%1,10").arg(id));
  for (const QString &sql : listings) {
    SCOPED_TRACE(sql.toStdString());
    EXPECT_EQ(session->Fetch(QStringLiteral("SQL"), sql, TParams()).Rows.size(), 1u);
  }
}

} // namespace
} // namespace zplexar::server::test

namespace zplexar::server::test {
namespace {

// A re-read is never answered from an older result: a change committed by another
// connection shows in the very next read of the same client text.
TEST_F(PgStorageTest, AChangeByAnotherConnectionShowsInTheVeryNextRead) {
  auto session = SignInPg(QStringLiteral("ana"));
  const QString moneda = QStringLiteral("SELECT UNI_DADE, UNI_DADS, CEN_TAVO, TER_MINA, FOR_CTVO  "
                                        "FROM GN_EMPRE WHERE COD_EMPR = 1");
  // Reads UNI_DADS, the second column, with exactly the same text each time. Without a row it
  // returns a marker, so the comparison fails in plain sight where front() on an empty list would
  // be undefined.
  auto unidades = [&] {
    const data::TDataPacket packet = session->Fetch(QStringLiteral("SQL"), moneda, {});
    return packet.Rows.empty() ? QStringLiteral("<sin fila>")
                               : packet.Rows.front().at(1).toString();
  };
  // Two reads before any change, so that a result kept for this text would already exist and could
  // be wrongly repeated below.
  unidades();
  unidades();
  auto otra = PgStorage::Open(m_pg);
  // Three rounds, because the first changed answer could be kept in its turn: in the second, a
  // stale read would give DOLARES where SOLES is expected. Each value is read twice, so the repeat
  // is checked as well.
  for (const char *palabra : {"DOLARES", "SOLES", "EUROS"}) {
    SCOPED_TRACE(palabra);
    TParams params;
    params.Add(QStringLiteral("W"), TFieldType::ftString, QLatin1String(palabra));
    otra->Execute(QStringLiteral("UPDATE GN_EMPRE SET UNI_DADS = :W WHERE COD_EMPR = 1"), params);
    EXPECT_EQ(unidades(), QLatin1String(palabra));
    EXPECT_EQ(unidades(), QLatin1String(palabra));
  }
}

} // namespace
} // namespace zplexar::server::test
