// Application server: the storage interface the providers and remote methods run on.
//
// A storage is one database: a write connection for the server's own statements
// and a separate read-only path for client command text. SQLite implements it
// (SqliteStorage); a PostgreSQL back end implements the same calls. Statements
// use ":NAME" placeholders bound by name from TParams; nothing is spliced.
// Every failure is rtl::EDatabaseError with a Spanish message;
// rtl::EDatabaseBusy when another process held the database past the wait.
#pragma once

#include "platform/data/DataSet.h"
#include "platform/rtl/Exception.h"

#include <QSet>
#include <QString>
#include <QVariant>

#include <functional>

namespace zplexar::server {

/// Limits applied to client command text.
struct TClientSqlLimits {
  int TimeBudgetMs = 5000;               ///< a statement running longer is stopped
  qint64 MaxRows = 2000000;              ///< a result with more rows is stopped
  qint64 MaxBytes = 512ll * 1024 * 1024; ///< a result holding more bytes is stopped
};

class IStorage {
public:
  virtual ~IStorage();

  /// Runs one of the server's own statements and returns its rows; field
  /// definitions come from the declared column types.
  virtual data::TDataPacket Query(const QString &pStSql, const data::TParams &pParams) = 0;
  /// Runs one of the server's own statements that returns no rows; the result
  /// is the number of rows changed.
  virtual int Execute(const QString &pStSql, const data::TParams &pParams) = 0;
  /// The row id of the last insert of the write connection.
  virtual qint64 LastInsertId() = 0;
  /// The id the next row of pStTable takes in its identity column pStColumn, for an insert
  /// of this write transaction that gives it explicitly (the row is then written once). Both
  /// names are the server's own, never client text.
  virtual qint64 NextId(const QString &pStTable, const QString &pStColumn) = 0;

  /// Runs client command text on the read-only path: exactly one read-only
  /// statement, its ":NAME" placeholders bound from pParams. Throws
  /// EDatabaseError and changes nothing for anything else (a second
  /// statement, a write, ATTACH, PRAGMA, a transaction statement, a schema
  /// change, extension loading, EXPLAIN, the server's own tables), and stops a
  /// statement that runs past the time budget or whose result grows past the
  /// row or byte budget, before it holds that memory.
  virtual data::TDataPacket QueryClient(const QString &pStSql, const data::TParams &pParams) = 0;
  /// Prepares client command text with every check QueryClient makes, without
  /// running it: the refusal's text, empty when the statement would be
  /// accepted. Where the storage cannot prepare without running, throws
  /// EDatabaseError saying so.
  virtual QString PrepareClient(const QString &pStSql) {
    Q_UNUSED(pStSql);
    throw rtl::EDatabaseError(
        QStringLiteral("Esta base de datos no revisa sentencias sin ejecutarlas"));
  }
  /// From now on client command text sees only rows of these companies in
  /// every table with a COD_EMPR column, however it names the table (until
  /// this is called it sees every company's rows).
  virtual void SetClientCompanies(const QSet<int> &pCompanies) = 0;

  /// Transactions of the write connection; savepoints nest inside one.
  virtual bool InTransaction() = 0;
  virtual void Begin() = 0;
  virtual void Commit() = 0;
  virtual void Rollback() = 0;
  virtual void Savepoint(const QString &pStName) = 0;
  virtual void ReleaseSavepoint(const QString &pStName) = 0;
  virtual void RollbackToSavepoint(const QString &pStName) = 0;

  /// Holds, until the write transaction ends, a lock on pStKey that every other
  /// connection asking for the same key waits for: a check and the insert it
  /// decides then are one step. Where a write transaction already keeps out
  /// every other writer (SQLite), there is nothing more to hold.
  virtual void LockKey(const QString &pStKey) { Q_UNUSED(pStKey); }

  /// The schema version the database is at.
  virtual int SchemaVersion() = 0;

  /// Client text run between these two calls reads one snapshot of the database, taken by
  /// its first statement, instead of one per statement; calls nest, the outermost pair
  /// counts. A write of this storage (Begin, Execute) ends the snapshot first, so a session
  /// never writes while it holds one. A storage may treat both as no-ops.
  virtual void BeginReadSnapshot() {}
  virtual void EndReadSnapshot() noexcept {}
  /// Whether client text now reads a held snapshot.
  virtual bool InReadSnapshot() const { return false; }
};

/// Holds a read snapshot of pStorage for its lifetime, whatever ends it.
class TReadSnapshot {
public:
  explicit TReadSnapshot(IStorage &pStorage) : m_storage(pStorage) {
    m_storage.BeginReadSnapshot();
  }
  ~TReadSnapshot() { m_storage.EndReadSnapshot(); }
  TReadSnapshot(const TReadSnapshot &) = delete;
  TReadSnapshot &operator=(const TReadSnapshot &) = delete;

private:
  IStorage &m_storage; // Not owned.
};

/// Rolls back on destruction unless committed: a transaction is whole or absent.
/// Inside another transaction it is a savepoint of that one.
class TTransaction {
public:
  explicit TTransaction(IStorage &pStorage);
  ~TTransaction();
  TTransaction(const TTransaction &) = delete;
  TTransaction &operator=(const TTransaction &) = delete;
  void Commit();

private:
  IStorage &m_storage; // Not owned.
  bool m_nested = false;
  bool m_done = false;
};

/// How many times RetryWhileBusy runs a transaction that met a busy database.
constexpr int kBusyAttempts = 4;

/// Runs pWork, which must hold one whole transaction of the write connection
/// (nothing stays of a failed attempt), and runs it again while it fails with
/// rtl::EDatabaseBusy: each attempt has already waited the storage's busy
/// time-out for the lock, so a lock held longer than that by another process is
/// waited out, up to kBusyAttempts attempts with a short pause between them.
/// The last EDatabaseBusy propagates; any other failure propagates at once.
void RetryWhileBusy(const std::function<void()> &pWork);

} // namespace zplexar::server
