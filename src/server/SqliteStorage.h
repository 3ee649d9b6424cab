// Application server: the SQLite storage, through SQLite's own C API.
//
// Two connections on one file: the write connection (WAL, synchronous=FULL, so
// a committed registration survives a crash) runs the server's own statements;
// a second connection opened SQLITE_OPEN_READONLY runs client command text under
// an authorizer that allows reading only, in defensive mode, without extension
// loading or attached databases, and with a time budget. There each table with a
// COD_EMPR column is shadowed by a TEMP view of its name that keeps only the
// rows of the session's companies; the authorizer lets the table itself be
// read only through that view. Migrations are applied when the file is opened.
#pragma once

#include "server/Storage.h"

#include <QString>

#include <array>
#include <memory>
#include <mutex>
#include <optional>

struct sqlite3;
struct sqlite3_stmt;

namespace zplexar::server {

struct TSqliteOptions {
  bool Create = false;        ///< create the file when it does not exist (db init)
  int BusyTimeoutMs = 5000;   ///< how long to wait for another process's lock
  TClientSqlLimits ClientSql; ///< limits of client command text
};

class SqliteStorage final : public IStorage {
public:
  /// Opens (or with pOptions.Create creates) the database file and applies
  /// pending migrations. Throws EDatabaseError: "No existe la base de datos
  /// <file>" for a missing file, "La base de datos <file> está bloqueada por
  /// otro proceso" when another process holds it, "El archivo <file> no es una
  /// base de datos válida", or "No se puede abrir la base de datos <file>: ...".
  static std::unique_ptr<SqliteStorage> Open(const QString &pStFile,
                                             const TSqliteOptions &pOptions = {});
  /// The options with the settings of the environment applied:
  /// ZPLEXAR_DB_BUSY_TIMEOUT_MS and ZPLEXAR_SQL_TIME_BUDGET_MS.
  static TSqliteOptions OptionsFromEnvironment();
  ~SqliteStorage() override;

  data::TDataPacket Query(const QString &pStSql, const data::TParams &pParams) override;
  int Execute(const QString &pStSql, const data::TParams &pParams) override;
  qint64 LastInsertId() override;
  qint64 NextId(const QString &pStTable, const QString &pStColumn) override;
  data::TDataPacket QueryClient(const QString &pStSql, const data::TParams &pParams) override;
  QString PrepareClient(const QString &pStSql) override;
  void SetClientCompanies(const QSet<int> &pCompanies) override;
  bool InTransaction() override;
  void Begin() override;
  void Commit() override;
  void Rollback() override;
  void Savepoint(const QString &pStName) override;
  void ReleaseSavepoint(const QString &pStName) override;
  void RollbackToSavepoint(const QString &pStName) override;
  int SchemaVersion() override;
  /// Both connections read in a deferred transaction until the outermost end, so the
  /// statements between pay SQLite's read-lock round once each, not once per statement; a
  /// kept client result is neither used nor kept meanwhile (it is stamped by the file, not
  /// by the snapshot).
  void BeginReadSnapshot() override;
  void EndReadSnapshot() noexcept override;
  bool InReadSnapshot() const override { return m_snapshotDepth > 0; }

  /// The version the migrations of this build bring a database to.
  static int LatestSchemaVersion();
  const QString &FileName() const { return m_file; }

  struct TClientGuard; // authorizer and progress state of the read-only connection
  struct TCachedStmt;  // a prepared statement kept for reuse
  class TStmtCache;    // kept statements of one connection, by text
  /// The WAL index header as last seen: equal stamps, no commit in between.
  using TWalStamp = std::array<quint32, 12>;

private:
  SqliteStorage(QString pStFile, TSqliteOptions pOptions);
  void OpenConnections();
  void Migrate();
  void ExecScript(const char *pSql);
  void ShadowCompanyTables();
  data::TDataPacket RunClient(TCachedStmt &pStmt, const data::TParams &pParams);
  /// Runs kept client text, or answers with its last result when that is known to stand:
  /// stable text, the same parameters and companies, and no commit to the file since.
  data::TDataPacket RunKept(TCachedStmt &pStmt, const data::TParams &pParams);
  /// The WAL index header now; none when the file is not in WAL mode, its index is not
  /// mapped yet, or a writer is halfway through updating it.
  std::optional<TWalStamp> WalStamp() const;
  /// Client text prepared and passed by every check (owned by the caller).
  sqlite3_stmt *PrepareClientStmt(const QByteArray &pSql);
  void ReleaseTurn();
  /// Ends the read snapshot now, at any depth (before a write of this session).
  void DropReadSnapshot() noexcept;

  QString m_file;
  TSqliteOptions m_options;
  sqlite3 *m_db = nullptr;     // Owned: the write connection.
  sqlite3 *m_readDb = nullptr; // Owned: the read-only connection for client text.
  std::unique_ptr<TClientGuard> m_guard;
  std::unique_ptr<TStmtCache> m_stmts;       // of the write connection
  std::unique_ptr<TStmtCache> m_clientStmts; // of the read-only connection
  std::timed_mutex *m_writeTurn = nullptr;   // Not owned: held from Begin to Commit or Rollback.
  bool m_wal = false;                        // the file is in WAL mode
  bool m_readWalOpen = false;  // the read connection has run a statement, so its log is open
  int m_snapshotDepth = 0;     // nesting of BeginReadSnapshot
  bool m_dbSnapshot = false;   // the write connection's open transaction is the read snapshot
  bool m_readSnapshot = false; // the read connection's likewise
};

} // namespace zplexar::server
