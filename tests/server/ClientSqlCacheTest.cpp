// Client text read again from an unchanged database is answered from the last result: every
// change to the file, by whichever connection or process, shows in the very next read.
#include "ServerFixture.h"

#include <QProcess>
#include <QStandardPaths>

#include <functional>

namespace zplexar::server::test {
namespace {

using data::TFieldType;
using data::TParams;
using ClientSqlCacheTest = ServerFixture;

// UNI_DADS is the second column, the one Unidades reads and the cases change. The text is shared
// because a result can be reused only for the same statement.
const QString kMoneda = QStringLiteral(
    "SELECT UNI_DADE, UNI_DADS, CEN_TAVO, TER_MINA, FOR_CTVO  FROM GN_EMPRE WHERE COD_EMPR = 1");

// A missing row gives a marker text of its own, so it is not confused with a row whose words are
// empty.
QString Unidades(SqliteStorage &pStorage) {
  const data::TDataPacket packet = pStorage.QueryClient(kMoneda, {});
  return packet.Rows.empty() ? QStringLiteral("<sin fila>") : packet.Rows.front().at(1).toString();
}

TEST_F(ClientSqlCacheTest, AChangeByAnyConnectionShowsInTheVeryNextRead) {
  const QString sqlite3 = QStandardPaths::findExecutable(QStringLiteral("sqlite3"));
  struct TCaso {
    const char *Nombre;
    // Receives the storage under test and the new words. Only the first case writes through that
    // storage; the others leave it aside and use a connection or process of their own.
    std::function<void(SqliteStorage &, const QString &)> Cambiar; // to pStWords
  };
  const TCaso casos[] = {
      {"the storage's own write connection",
       [](SqliteStorage &s, const QString &w) {
         TParams p;
         p.Add(QStringLiteral("W"), TFieldType::ftString, w);
         s.Execute(QStringLiteral("UPDATE GN_EMPRE SET UNI_DADS = :W WHERE COD_EMPR = 1"), p);
       }},
      {"another connection of this process",
       [this](SqliteStorage &, const QString &w) {
         TParams p;
         p.Add(QStringLiteral("W"), TFieldType::ftString, w);
         Inspect()->Execute(QStringLiteral("UPDATE GN_EMPRE SET UNI_DADS = :W WHERE COD_EMPR = 1"),
                            p);
       }},
      {"another process",
       [this, sqlite3](SqliteStorage &, const QString &w) {
         // An assertion inside the lambda leaves only the lambda, so the test goes on to its
         // reads, which then report the old words as well.
         ASSERT_FALSE(sqlite3.isEmpty());
         QProcess proceso;
         // The words are placed straight into the statement, which works because they are plain
         // letters and a digit, with no quote to escape.
         proceso.start(sqlite3,
                       {DbFile(), QStringLiteral("UPDATE GN_EMPRE SET UNI_DADS = '%1' WHERE "
                                                 "COD_EMPR = 1")
                                      .arg(w)});
         // Waits without a limit: the other process must have finished writing before the next
         // read can be expected to show the change.
         ASSERT_TRUE(proceso.waitForFinished(-1));
         ASSERT_EQ(proceso.exitCode(), 0) << proceso.readAllStandardError().toStdString();
       }},
      {"a transaction of another connection",
       [this](SqliteStorage &, const QString &w) {
         // Kept in a variable declared before the transaction, so the connection outlives the
         // transaction that refers to it.
         auto otra = Inspect();
         TTransaction transaction(*otra);
         TParams p;
         p.Add(QStringLiteral("W"), TFieldType::ftString, w);
         otra->Execute(QStringLiteral("UPDATE GN_EMPRE SET UNI_DADS = :W WHERE COD_EMPR = 1"), p);
         otra->Execute(QStringLiteral("UPDATE GN_EMPRE SET TER_MINA = 'USD' WHERE COD_EMPR = 1"),
                       {});
         // Two updates in one transaction; the cached result has to give way once this commit has
         // made them permanent.
         transaction.Commit();
       }},
  };
  int vuelta = 0;
  for (const TCaso &caso : casos) {
    SCOPED_TRACE(caso.Nombre);
    // A missing tool counts as a failure and not as a silent skip, but the remaining cases still
    // run.
    if (QLatin1String(caso.Nombre) == QLatin1String("another process") && sqlite3.isEmpty()) {
      ADD_FAILURE() << "sqlite3 is not installed: the change by another process is not tried";
      continue;
    }
    // One database for all the cases, each changing the words again.
    auto storage = SqliteStorage::Open(DbFile());
    // Read more than once first, so that the second read is one answered from the last.
    Unidades(*storage);
    // Two equal versions mean that both reads carry the same result. Zero is ruled out because it
    // is the version of results that are not reused, and two zeros would match as well.
    const data::TDataPacket a = storage->QueryClient(kMoneda, {});
    const data::TDataPacket b = storage->QueryClient(kMoneda, {});
    ASSERT_FALSE(b.Rows.empty());
    EXPECT_NE(a.Version, 0u);
    EXPECT_EQ(a.Version, b.Version);
    // The number grows with each case, DOLARES1, DOLARES2 and so on, since the database is shared
    // and repeating the same words would hide a stale answer.
    const QString nuevas = QStringLiteral("DOLARES%1").arg(++vuelta);
    caso.Cambiar(*storage, nuevas);
    const data::TDataPacket c = storage->QueryClient(kMoneda, {});
    // The first read after the change must already carry another version; the later call to
    // Unidades checks that the new result is the one now kept.
    EXPECT_NE(c.Version, b.Version);
    ASSERT_FALSE(c.Rows.empty());
    EXPECT_EQ(c.Rows.front().at(1).toString(), nuevas);
    EXPECT_EQ(Unidades(*storage), nuevas);
  }
}

TEST_F(ClientSqlCacheTest, AnUncommittedWriteShowsOnceCommitted) {
  auto storage = SqliteStorage::Open(DbFile());
  Unidades(*storage);
  const QString antes = Unidades(*storage);
  // The write and the reads go through the same storage object, yet the open transaction must stay
  // invisible to client text until Commit.
  storage->Begin();
  storage->Execute(QStringLiteral("UPDATE GN_EMPRE SET UNI_DADS = 'SOLES' WHERE COD_EMPR = 1"), {});
  // Client text reads committed rows only.
  EXPECT_EQ(Unidades(*storage), antes);
  storage->Commit();
  EXPECT_EQ(Unidades(*storage), QStringLiteral("SOLES"));
}

TEST_F(ClientSqlCacheTest, OtherParametersOrCompaniesAreNotAnsweredFromTheLastResult) {
  auto storage = SqliteStorage::Open(DbFile());
  const QString porEmpresa =
      QStringLiteral("SELECT COD_EMPR FROM GN_EMPRE WHERE COD_EMPR = :E ORDER BY COD_EMPR");
  // Runs one fixed text with a varying parameter. No row gives -1, which is not a company code
  // used here.
  auto empresa = [&](int pInEmpresa) {
    TParams p;
    p.Add(QStringLiteral("E"), TFieldType::ftInteger, pInEmpresa);
    const data::TDataPacket packet = storage->QueryClient(porEmpresa, p);
    return packet.Rows.empty() ? -1 : packet.Rows.front().at(0).toInt();
  };
  // Each company is asked for twice, so the second answer may come from the last result, while the
  // change from 1 to 2 must not.
  EXPECT_EQ(empresa(1), 1);
  EXPECT_EQ(empresa(1), 1);
  EXPECT_EQ(empresa(2), 2);
  EXPECT_EQ(empresa(2), 2);
  // The data does not change here, only what the client may see. Company 2 is asked for first
  // because its row was the last result and would be returned if the restriction were not taken
  // into account.
  storage->SetClientCompanies({1});
  EXPECT_EQ(empresa(2), -1);
  EXPECT_EQ(empresa(1), 1);
  // The same in the other direction: company 1 was the last answer and is now outside the list.
  storage->SetClientCompanies({2});
  EXPECT_EQ(empresa(1), -1);
}

TEST_F(ClientSqlCacheTest, TextWhoseValueChangesWithoutTheDataIsRunEveryTime) {
  auto storage = SqliteStorage::Open(DbFile());
  // The changing function stands alone, next to a table, and beside an ordinary column, so a check
  // for tables alone would not be enough. It is in the last column each time, which is the one
  // read below.
  for (const char *sql : {"SELECT random()", "SELECT hex(randomblob(16)) FROM GN_EMPRE",
                          "SELECT COD_EMPR, random() FROM GN_EMPRE WHERE COD_EMPR = 1"}) {
    SCOPED_TRACE(sql);
    QStringList vistos;
    for (int i = 0; i < 3; ++i) {
      const data::TDataPacket packet = storage->QueryClient(QLatin1String(sql), {});
      ASSERT_FALSE(packet.Rows.empty());
      // Version 0 marks a result that must not be taken for a repeat of an earlier one.
      EXPECT_EQ(packet.Version, 0u);
      vistos << packet.Rows.front().back().toString();
    }
    // Three runs must leave three different values. A chance repeat among numbers this large is
    // not a practical concern.
    vistos.removeDuplicates();
    EXPECT_EQ(vistos.size(), 3);
  }
}

} // namespace
} // namespace zplexar::server::test
