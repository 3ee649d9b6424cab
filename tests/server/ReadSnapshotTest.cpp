// A read snapshot of the storage: what was committed before it is seen, what is committed
// while it is held is not, and once it ends (or the session writes) the next read is current
// again and nothing keeps the log from being checkpointed.
#include "ServerFixture.h"

#include <QScopeGuard>

#include <functional>

#include <sqlite3.h>

namespace zplexar::server::test {
namespace {

using data::TFieldType;
using data::TParams;
using ReadSnapshotTest = ServerFixture;

const QString kNombre = QStringLiteral("SELECT NOM_EMPR FROM GN_EMPRE WHERE COD_EMPR = 1");

void Renombrar(IStorage &pStorage, const QString &pStNombre) {
  TParams p;
  p.Add(QStringLiteral("N"), TFieldType::ftString, pStNombre);
  pStorage.Execute(QStringLiteral("UPDATE GN_EMPRE SET NOM_EMPR = :N WHERE COD_EMPR = 1"), p);
}

struct TCamino {
  const char *Nombre;
  std::function<QString(SqliteStorage &)> Leer;
};

// The server's own statements and client text run on different connections; both hold it.
const TCamino kCaminos[] = {
    {"the server's own statement",
     [](SqliteStorage &s) { return s.Query(kNombre, {}).Rows.at(0).at(0).toString(); }},
    {"client text",
     [](SqliteStorage &s) { return s.QueryClient(kNombre, {}).Rows.at(0).at(0).toString(); }},
};

TEST_F(ReadSnapshotTest, HoldsFromItsFirstReadUntilTheOutermostEnd) {
  for (const TCamino &camino : kCaminos) {
    SCOPED_TRACE(camino.Nombre);
    auto storage = SqliteStorage::Open(DbFile());
    auto otra = Inspect();
    Renombrar(*otra, QStringLiteral("ANTES"));
    EXPECT_EQ(camino.Leer(*storage), QStringLiteral("ANTES")); // a result worth keeping
    Renombrar(*otra, QStringLiteral("PRIMERO"));

    storage->BeginReadSnapshot();
    EXPECT_TRUE(storage->InReadSnapshot());
    EXPECT_EQ(camino.Leer(*storage), QStringLiteral("PRIMERO")); // committed before: seen
    Renombrar(*otra, QStringLiteral("SEGUNDO"));
    EXPECT_EQ(camino.Leer(*storage), QStringLiteral("PRIMERO"));
    storage->BeginReadSnapshot();
    storage->EndReadSnapshot();
    EXPECT_EQ(camino.Leer(*storage), QStringLiteral("PRIMERO")); // an inner end is not the end
    storage->EndReadSnapshot();
    EXPECT_FALSE(storage->InReadSnapshot());

    // What was read inside is not answered again now that the file is newer.
    EXPECT_EQ(camino.Leer(*storage), QStringLiteral("SEGUNDO"));
    storage->EndReadSnapshot(); // one end too many changes nothing
    Renombrar(*otra, QStringLiteral("TERCERO"));
    EXPECT_EQ(camino.Leer(*storage), QStringLiteral("TERCERO"));
  }
}

// A write from an old snapshot would fail (or write over a newer row): the session's own
// write ends the snapshot first, whether it opens a transaction or not.
TEST_F(ReadSnapshotTest, AWriteOfTheSessionEndsItsSnapshotFirst) {
  const std::pair<const char *, std::function<void(SqliteStorage &)>> escrituras[] = {
      {"a statement on its own",
       [](SqliteStorage &s) {
         s.Execute(
             QStringLiteral("UPDATE GN_EMPRE SET NOM_EMPR = NOM_EMPR || '+' WHERE COD_EMPR = 1"),
             {});
       }},
      {"a transaction",
       [](SqliteStorage &s) {
         TTransaction transaction(s);
         s.Execute(
             QStringLiteral("UPDATE GN_EMPRE SET NOM_EMPR = NOM_EMPR || '+' WHERE COD_EMPR = 1"),
             {});
         transaction.Commit();
       }},
  };
  for (const auto &[nombre, escribir] : escrituras) {
    SCOPED_TRACE(nombre);
    auto storage = SqliteStorage::Open(DbFile());
    auto otra = Inspect();
    storage->BeginReadSnapshot();
    EXPECT_EQ(kCaminos[0].Leer(*storage), kCaminos[1].Leer(*storage));
    Renombrar(*otra, QStringLiteral("OTRA"));
    escribir(*storage);
    EXPECT_FALSE(storage->InReadSnapshot());
    EXPECT_EQ(kCaminos[0].Leer(*storage), QStringLiteral("OTRA+"));
    EXPECT_EQ(kCaminos[1].Leer(*storage), QStringLiteral("OTRA+"));
    storage->EndReadSnapshot(); // the caller's end still comes and does nothing
    EXPECT_EQ(otra->Query(kNombre, {}).Rows.at(0).at(0).toString(), QStringLiteral("OTRA+"));
  }
}

// While a snapshot is held the log cannot be copied back past it; once it ends it can.
TEST_F(ReadSnapshotTest, OnceEndedTheLogCanBeCheckpointedWhole) {
  auto storage = SqliteStorage::Open(DbFile());
  auto otra = Inspect();
  sqlite3 *db = nullptr;
  ASSERT_EQ(sqlite3_open(DbFile().toUtf8().constData(), &db), SQLITE_OK);
  const auto cerrar = qScopeGuard([db] { sqlite3_close(db); });
  // A connection learns the file is in WAL mode by its first read.
  ASSERT_EQ(sqlite3_exec(db, "SELECT COUNT(*) FROM sqlite_master", nullptr, nullptr, nullptr),
            SQLITE_OK);
  const auto checkpoint = [db] {
    int log = -1;
    int copiados = -1;
    const int rc =
        sqlite3_wal_checkpoint_v2(db, "main", SQLITE_CHECKPOINT_PASSIVE, &log, &copiados);
    EXPECT_EQ(rc, SQLITE_OK) << sqlite3_errmsg(db);
    return std::pair(log, copiados);
  };
  checkpoint();
  storage->BeginReadSnapshot();
  kCaminos[0].Leer(*storage);
  kCaminos[1].Leer(*storage);
  Renombrar(*otra, QStringLiteral("NUEVO"));
  const auto durante = checkpoint();
  EXPECT_GT(durante.first, 0);
  EXPECT_LT(durante.second, durante.first);
  storage->EndReadSnapshot();
  const auto despues = checkpoint();
  EXPECT_GT(despues.first, 0);
  EXPECT_EQ(despues.second, despues.first);
  EXPECT_EQ(kCaminos[1].Leer(*storage), QStringLiteral("NUEVO"));
}

} // namespace
} // namespace zplexar::server::test
