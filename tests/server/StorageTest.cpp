/*
 * Checks how the SQLite storage opens files, tracks its schema version, describes fields and
 * values, and limits the statements it runs. The opening tests offer it missing, foreign, empty,
 * locked and newer files, and compare the message of the exception that fixtures::Thrown hands
 * back. The field, value and budget tests go through a signed-in session, as a client does; others
 * use a storage handle from Inspect directly. Every test has its own database from ServerFixture,
 * so it may lock, damage or extend it.
 */
#include "ServerFixture.h"

#include "platform/rtl/Exception.h"
#include "server/Schema.h"

#include "fixtures/ExpectThrow.h"

#include <QDate>
#include <QFile>

#include <sqlite3.h>

namespace zplexar::server::test {
namespace {

using data::TFieldType;
using data::TParams;
using rtl::EDatabaseError;
using StorageTest = ServerFixture;

// SQLite by default creates a file that is not there, so the test also checks that the refused
// sign-in left none behind. The path lies in the fixture's directory, which is removed after the
// test.
TEST_F(StorageTest, OpeningAMissingFileNamesItAndCreatesNothing) {
  const QString missing = m_dir.filePath(QStringLiteral("no-existe.db"));
  EXPECT_EQ(fixtures::Thrown<EDatabaseError>([&] {
              Connect(QString(), missing, QString(), QStringLiteral("ANA"), m_password);
            }).Message(),
            QStringLiteral("No existe la base de datos %1").arg(missing));
  EXPECT_FALSE(QFile::exists(missing));
}

TEST_F(StorageTest, OpeningAFileThatIsNoDatabaseIsRefused) {
  const QString bogus = m_dir.filePath(QStringLiteral("texto.db"));
  QFile file(bogus);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  // The content must not be empty: SQLite takes an empty file for a valid new database, which is
  // the case of the next test. These bytes lack the SQLite header.
  file.write(QByteArray(4096, 'x'));
  // Writes out the buffered bytes before the storage reads the file.
  file.close();
  EXPECT_EQ(fixtures::Thrown<EDatabaseError>([&] { SqliteStorage::Open(bogus); }).Message(),
            QStringLiteral("El archivo %1 no es una base de datos válida").arg(bogus));
}

// Only creating a database writes its schema: an empty file, or a database of something
// else, given where ours is expected is refused and left byte for byte as it was.
TEST_F(StorageTest, AFileWithoutOurTablesIsRefusedAndLeftAsItWas) {
  const QString empty = m_dir.filePath(QStringLiteral("vacia.db"));
  // Opening for writing is enough to create the file with no bytes; the temporary QFile closes it
  // at the end of the statement.
  QFile(empty).open(QIODevice::WriteOnly);
  const QString other = m_dir.filePath(QStringLiteral("otra.db"));
  {
    TSqliteOptions options;
    options.Create = true;
    // Creates the full schema and removes just schema_version. The other tables are still there,
    // so it is this one that marks the database as ours. The handle closes at the end of the
    // statement, before the bytes are read for comparison.
    SqliteStorage::Open(other, options)->Execute(QStringLiteral("DROP TABLE schema_version"), {});
  }
  for (const QString &file : {empty, other}) {
    SCOPED_TRACE(file.toStdString());
    QFile before(file);
    ASSERT_TRUE(before.open(QIODevice::ReadOnly));
    // Taken before the attempt to sign in, since the comparison below must catch even a change of
    // journal mode, which SQLite writes in the file header.
    const QByteArray bytes = before.readAll();
    before.close();
    EXPECT_EQ(fixtures::Thrown<EDatabaseError>([&] {
                Connect(QString(), file, QString(), QStringLiteral("ANA"), m_password);
              }).Message(),
              QStringLiteral("La base de datos %1 no tiene las tablas de ZPlexar; créela con "
                             "«zplexar db init»")
                  .arg(file));
    QFile after(file);
    ASSERT_TRUE(after.open(QIODevice::ReadOnly));
    EXPECT_EQ(after.readAll(), bytes);
    // In write-ahead mode SQLite keeps a -wal file beside the database; leaving one would also be
    // a trace of the refused opening.
    EXPECT_FALSE(QFile::exists(file + QStringLiteral("-wal")));
  }
}

TEST_F(StorageTest, ADatabaseLockedByAnotherProcessIsAClearError) {
  // A raw SQLite handle plays the other process: SQLite locks between connections, so one in this
  // process blocks the storage as well.
  sqlite3 *other = nullptr;
  ASSERT_EQ(sqlite3_open(DbFile().toUtf8().constData(), &other), SQLITE_OK);
  // In write-ahead mode an exclusive transaction alone still lets others read; the exclusive
  // locking mode, set before the first access, keeps them out too. The UPDATE assigns each name to
  // itself, so it takes the write lock without changing data.
  ASSERT_EQ(sqlite3_exec(other,
                         "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE; "
                         "UPDATE GN_EMPRE SET NOM_EMPR = NOM_EMPR;",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  TSqliteOptions options;
  // Without a wait the storage fails at once instead of retrying until its timeout runs out.
  options.BusyTimeoutMs = 0;
  EXPECT_EQ(fixtures::Thrown<rtl::EDatabaseBusy>([&] {
              SqliteStorage::Open(DbFile(), options);
            }).Message(),
            QStringLiteral("La base de datos %1 está bloqueada por otro proceso").arg(DbFile()));
  // Connect takes no storage options, so the same timeout reaches it through the environment. Its
  // refusal must have the same type and text as that of a direct opening.
  qputenv("ZPLEXAR_DB_BUSY_TIMEOUT_MS", QByteArray("0"));
  EXPECT_EQ(fixtures::Thrown<rtl::EDatabaseBusy>([&] {
              Connect(QStringLiteral("embedded"), DbFile(), QString(), QStringLiteral("ANA"),
                      m_password);
            }).Message(),
            QStringLiteral("La base de datos %1 está bloqueada por otro proceso").arg(DbFile()));
  // The variable belongs to the whole process; left set, it would take the wait away from the
  // tests that follow.
  qunsetenv("ZPLEXAR_DB_BUSY_TIMEOUT_MS");
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  // In exclusive locking mode the lock outlives the transaction, so closing the connection is what
  // frees the file for the last check.
  sqlite3_close(other);
  EXPECT_NO_THROW(SqliteStorage::Open(DbFile()));
}

TEST_F(StorageTest, MigrationsRunOnceAndANewerSchemaIsRefused) {
  EXPECT_EQ(Inspect()->SchemaVersion(), static_cast<int>(Migrations().size()));
  // One row per migration: the file was created in SetUp and has been opened again since, so a
  // migration that ran on each opening would leave extra rows.
  EXPECT_EQ(Count(QStringLiteral("schema_version")), static_cast<int>(Migrations().size()));
  // With this row the table holds one more than the number of migrations, yet the message must say
  // 99: the version is the highest number stored, not the count of rows.
  Inspect()->Execute(QStringLiteral("INSERT INTO schema_version (version) VALUES (99)"), {});
  EXPECT_EQ(fixtures::Thrown<EDatabaseError>([&] { SqliteStorage::Open(DbFile()); }).Message(),
            QStringLiteral("La base de datos %1 tiene una versión de esquema (99) más reciente "
                           "que la de este programa (%2)")
                .arg(DbFile())
                .arg(Migrations().size()));
}

TEST_F(StorageTest, UnknownProtocolIsRefused) {
  // The file, user and password are all valid, so the protocol is the one thing left to refuse.
  // The locking test shows "embedded" being accepted.
  EXPECT_EQ(fixtures::Thrown<EDatabaseError>([&] {
              Connect(QStringLiteral("tcp"), DbFile(), QString(), QStringLiteral("ANA"),
                      m_password);
            }).Message(),
            QStringLiteral("Protocolo de conexión no disponible: tcp"));
}

// What one field of a provider's packet must look like. In the table below, Size is the length for
// ftString and 0 for the other types, and Fixed is set only on ftString fields.
struct FieldCase {
  const char *Provider;
  const char *Field;
  TFieldType Type;
  int Size;
  bool Required;
  bool Fixed;
};

// The flags vary independently, so none can be derived from another: USA_DQBE has length 1 and is
// not fixed, while NOM_TABL has length 40, is fixed and is not required.
constexpr FieldCase kFieldCases[] = {
    {"DtsPGnAplad", "RMT_ANTE", TFieldType::ftInteger, 0, true, false},
    {"DtsPGnAplad", "TIP_APLA", TFieldType::ftString, 1, true, true},
    {"DtsPGnAplad", "NOM_APLA", TFieldType::ftString, 128, true, false},
    {"DtsPGnPepla", "COD_USUA", TFieldType::ftString, 8, true, false},
    {"DtsPGnPepla", "PLA_PPLA", TFieldType::ftBlob, 0, false, false},
    {"DtsPGnPepla", "COD_DOCU", TFieldType::ftSmallint, 0, false, false},
    {"DtsPGnPepla", "COD_GENE", TFieldType::ftFloat, 0, false, false},
    {"DtsPGnPepla", "TXT_NOTI", TFieldType::ftMemo, 0, false, false},
    {"DtsPGnPepla", "KEY_FLDS", TFieldType::ftString, 255, false, false},
    {"DtsPGnPepla", "USA_DQBE", TFieldType::ftString, 1, true, false},
    {"DtsPPlexar", "COD_EMPL", TFieldType::ftFloat, 0, true, false},
    {"DtsPPlexar", "NOM_EMPL", TFieldType::ftString, 25, false, false},
    {"SPrvdrGnDetid", "ACT_HORA", TFieldType::ftDateTime, 0, true, false},
    {"SPrvdrGnDetid", "ACT_ESTA", TFieldType::ftString, 1, true, true},
    {"SPrvdrGnDgpla", "KEY_VALU", TFieldType::ftString, 20, true, false},
    {"SPrvdrGnDcpla", "CAS_CONT", TFieldType::ftInteger, 0, false, false},
    {"SPrvdrGnGrpla", "GRA_DGST", TFieldType::ftBlob, 0, false, false},
    {"SPrvdrGnGrpla", "COD_PPLA", TFieldType::ftInteger, 0, true, false},
    {"SPrvdrGnDetid", "NOM_TIPO", TFieldType::ftString, 255, true, false},
    {"SPrvdrGnDetid", "CON_ADMO", TFieldType::ftString, 255, false, false},
    {"SPrvdrGnDcpla", "RMT_GENE", TFieldType::ftInteger, 0, true, false},
    {"DtsPGnDplad", "TIP_OPCI", TFieldType::ftString, 1, true, true},
    {"DtsPGnDplad", "NOM_TABL", TFieldType::ftString, 40, false, true},
    {"DtsPGnDplad", "NOM_REL1", TFieldType::ftString, 250, false, true},
    {"DtsPGnDplad", "COD_ANTE", TFieldType::ftInteger, 0, true, false},
};

TEST_F(StorageTest, PacketsDescribeFieldsAsTheClientDeclaresThem) {
  auto session = SignInAna();
  for (const auto &c : kFieldCases) {
    SCOPED_TRACE(std::string(c.Provider) + "." + c.Field);
    TParams params;
    // The providers name the company, the template and the user differently. Each fetch gets all
    // the names, so one loop serves every provider, and a provider must accept parameters it does
    // not use.
    for (const char *name : {"PSM_COD_EMPR", "COD_EMPR", "P_COD_EMPR"})
      params.Add(QLatin1String(name), TFieldType::ftSmallint, 1);
    for (const char *name : {"PIN_COD_PPLA", "COD_TIPO", "P_COD_PPLA"})
      params.Add(QLatin1String(name), TFieldType::ftInteger, 101);
    params.Add(QStringLiteral("PST_COD_USUA"), TFieldType::ftString, QStringLiteral("ANA"));
    // Several of these providers have no fixture rows to return, so the description must come with
    // an empty packet too.
    const auto packet = session->Fetch(QLatin1String(c.Provider), QString(), params);
    const auto it = std::find_if(packet.FieldDefs.begin(), packet.FieldDefs.end(),
                                 [&](const auto &d) { return d.Name == QLatin1String(c.Field); });
    // Guards the reads through the iterator below. An ASSERT ends the whole test, so the cases
    // after a missing field are not checked in that run.
    ASSERT_NE(it, packet.FieldDefs.end());
    EXPECT_EQ(it->DataType, c.Type);
    EXPECT_EQ(it->Size, c.Size);
    EXPECT_EQ(it->Required, c.Required);
    EXPECT_EQ(it->FixedChar, c.Fixed);
  }
}

TEST_F(StorageTest, ValuesTravelAsTheirQtTypes) {
  auto session = SignInAna();
  TParams params;
  params.Add(QStringLiteral("E"), TFieldType::ftInteger, 10);
  // The statement mixes declared columns with two computed ones. SQLite allows plain columns
  // beside COUNT(*) without GROUP BY, and key 10 matches a single employee, so they can only come
  // from that row.
  const auto packet = session->Fetch(
      QStringLiteral("SQL"),
      QStringLiteral(
          "SELECT COD_EMPL, SAL_BASI, FEC_INGR, NOM_EMPL, COUNT(*) AS N, 'x' || NOM_EMPL "
          "AS T FROM BI_EMPLE WHERE COD_EMPL = :E"),
      params);
  ASSERT_EQ(packet.Rows.size(), 1u);
  const QVariantList &row = packet.Rows.front();
  EXPECT_EQ(row.at(0), QVariant(10.0));
  EXPECT_EQ(row.at(1), QVariant(1500000.5));
  // The fixture stores this as the text '2020-02-01'; the declared type of the column turns it
  // into a date.
  EXPECT_EQ(row.at(2), QVariant(QDate(2020, 2, 1)));
  EXPECT_EQ(row.at(3), QVariant(QStringLiteral("ANA")));
  // A computed column has no declared type in SQLite, so the packet has to find one by other
  // means: a whole number for the count and text for the joined value.
  EXPECT_EQ(packet.FieldDefs.at(4).DataType, TFieldType::ftInteger);
  EXPECT_EQ(row.at(4), QVariant(1));
  EXPECT_EQ(packet.FieldDefs.at(5).DataType, TFieldType::ftString);
  // The size follows the value: 'x' joined to 'ANA' is xANA, 4 characters.
  EXPECT_EQ(packet.FieldDefs.at(5).Size, 4);
}

} // namespace
} // namespace zplexar::server::test

namespace zplexar::server::test {
namespace {

using StorageTest = ServerFixture;

TEST_F(StorageTest, TheServersOwnStatementsAreSingleToo) {
  auto storage = Inspect();
  try {
    storage->Execute(QStringLiteral("UPDATE GN_EMPRE SET NOM_EMPR = 'X' WHERE COD_EMPR = 1; "
                                    "DELETE FROM GN_EMPRE"),
                     data::TParams());
    ADD_FAILURE() << "two statements ran";
  } catch (const rtl::EDatabaseError &e) {
    EXPECT_EQ(e.Message(),
              QStringLiteral("Sentencia no permitida: solo se admite una sentencia por consulta"));
  }
  // Shows that neither half ran: the first would have renamed company 1 to X and the second would
  // have emptied the table. The refusal must therefore come before anything is executed.
  EXPECT_EQ(storage
                ->Query(QStringLiteral("SELECT NOM_EMPR FROM GN_EMPRE ORDER BY COD_EMPR"),
                        data::TParams())
                .Rows,
            (std::vector<QVariantList>{{QStringLiteral("EMPRESA UNO")},
                                       {QStringLiteral("EMPRESA DOS")}}));
}

// Statements are kept prepared by their text: a kept one must still see every change made
// since, keep refusing what it refused, and be usable again after it failed.
TEST_F(StorageTest, KeptStatementsSeeEveryChangeAndKeepTheirRefusals) {
  auto session = SignInAna();
  // Kept in one variable because statements are found again by their exact text. It has no
  // condition on the company, yet company 2's LUZ must not appear for ANA: the storage adds that
  // limit itself.
  const QString empleados = QStringLiteral("SELECT NOM_EMPL FROM BI_EMPLE ORDER BY NOM_EMPL");
  const auto nombres = [&] {
    QStringList nombres;
    for (const auto &row : session->Fetch(QStringLiteral("SQL"), empleados, TParams()).Rows)
      nombres << row.at(0).toString();
    return nombres.join(QLatin1Char('|'));
  };
  EXPECT_EQ(nombres(), QStringLiteral("ANA|JUAN"));
  // Written by another connection, as another process would.
  Inspect()->Execute(QStringLiteral("INSERT INTO BI_EMPLE (COD_EMPR, COD_EMPL, NOM_EMPL, APE_EMPL, "
                                    "SAL_BASI, FEC_INGR, IND_ACTI) VALUES (1, 77, 'BEA', 'B', "
                                    "1, '2020-01-01', 'A')"),
                     TParams());
  EXPECT_EQ(nombres(), QStringLiteral("ANA|BEA|JUAN"));

  // The first round meets a text it has not seen and the second one it has, so a refusal that is
  // checked only when a statement is first prepared would fail here.
  for (int vez = 0; vez < 2; ++vez) {
    SCOPED_TRACE(vez);
    EXPECT_EQ(fixtures::Thrown<EDatabaseError>([&] {
                session->Fetch(QStringLiteral("SQL"), QStringLiteral("DELETE FROM BI_EMPLE"),
                               TParams());
              }).Message(),
              QStringLiteral("Sentencia no permitida: solo se admiten consultas de lectura"));
  }
  // Confirms that the refused DELETE removed nothing and that the kept query still works after the
  // refusals.
  EXPECT_EQ(nombres(), QStringLiteral("ANA|BEA|JUAN"));

  // The same client text for another set of companies reads that set's rows.
  auto storage = Inspect();
  // Sets which companies QueryClient may read. The text is the one used above, so a result tied to
  // the text alone would bring company 1's names instead of LUZ.
  storage->SetClientCompanies({2});
  EXPECT_EQ(storage->QueryClient(empleados, TParams()).Rows,
            (std::vector<QVariantList>{{QStringLiteral("LUZ")}}));
  storage->SetClientCompanies({1, 2});
  // Three employees of company 1, with BEA added above, and one of company 2.
  EXPECT_EQ(storage->QueryClient(empleados, TParams()).Rows.size(), 4u);

  // A kept statement that failed on its data runs again with other values.
  const QString alta = QStringLiteral("INSERT INTO GN_EMPRE (COD_EMPR, NOM_EMPR) VALUES (:C, 'X')");
  TParams repetida;
  repetida.Add(QStringLiteral("C"), TFieldType::ftSmallint, 1);
  // Company 1 is already in the table, so this insert fails while running, after it was prepared.
  // The kept statement must be reset before it can take new values.
  EXPECT_TRUE(fixtures::Thrown<EDatabaseError>([&] { storage->Execute(alta, repetida); }));
  TParams nueva;
  nueva.Add(QStringLiteral("C"), TFieldType::ftSmallint, 3);
  // The same text with company 3 succeeds and reports one row changed.
  EXPECT_EQ(storage->Execute(alta, nueva), 1);
  // The two companies of the fixture and number 3; the failed insert left nothing.
  EXPECT_EQ(Count(QStringLiteral("GN_EMPRE")), 3);
}

TEST_F(StorageTest, AClientResultPastItsRowOrByteBudgetIsStopped) {
  // The limits are set just around the sign-in and must still apply to the fetches below, so the
  // session keeps them from then on. Unsetting them at once leaves later tests with the defaults,
  // even if this one fails.
  qputenv("ZPLEXAR_SQL_MAX_ROWS", QByteArray("5"));
  qputenv("ZPLEXAR_SQL_MAX_MB", QByteArray("1"));
  auto session = SignInAna();
  qunsetenv("ZPLEXAR_SQL_MAX_ROWS");
  qunsetenv("ZPLEXAR_SQL_MAX_MB");
  struct Case {
    const char *Sql;
    const char *Message;
  };
  // The first query has no end, so only a limit applied while rows are being read can stop it. In
  // the second, 600000 bytes fit in 1 MB but two rows make 1200000, so the bytes are added up
  // across rows. The third goes over with a single value. The last two stay under 5 rows, so the
  // byte limit is what stops them.
  constexpr Case cases[] = {
      {"WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT x FROM c",
       "La consulta se detuvo: su resultado supera el máximo de 5 filas"},
      // Each blob fits, the two rows together do not.
      {"WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 2) "
       "SELECT zeroblob(600000) FROM c",
       "La consulta se detuvo: su resultado supera el máximo de 1 MB"},
      {"SELECT zeroblob(2000000)", "La consulta se detuvo: su resultado supera el máximo de 1 MB"},
  };
  // All cases share one session, so each also shows that the statement stopped before it left the
  // connection usable.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Sql);
    EXPECT_EQ(fixtures::Thrown<EDatabaseError>([&] {
                session->Fetch(QStringLiteral("SQL"), QLatin1String(c.Sql), TParams());
              }).Message(),
              QString::fromUtf8(c.Message));
  }
  // Within the budget, and the connection usable after a stopped statement.
  EXPECT_EQ(session
                ->Fetch(QStringLiteral("SQL"),
                        QStringLiteral("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 "
                                       "FROM c WHERE x < 5) SELECT zeroblob(100000) FROM c"),
                        TParams())
                .Rows.size(),
            5u);
}

} // namespace
} // namespace zplexar::server::test
