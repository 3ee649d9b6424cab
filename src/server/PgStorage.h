// Application server: the PostgreSQL storage, through libpq.
//
// Two connections on one database. The write connection, as the role of the
// connection string, runs the server's own statements with PQexecParams (one
// statement only, values bound, never spliced; bytea sent in binary). Client
// command text runs on a second connection that logs in as the database's
// client role (zplexar_cliente_<database>), which may only SELECT the module's
// tables, found through the views of schema zplexar_cliente; every table with COD_EMPR has
// row-level security that keeps the rows of the companies the server set for that connection. Each
// client statement runs alone in a read-only transaction whose snapshot is already taken, under
// statement_timeout, and is rolled back; a statement only checked is planned there (EXPLAIN),
// never run. The schema comes from the same migrations as SQLite's,
// translated; migrations and the client role are applied when the database is opened.
#pragma once

#include "server/Storage.h"

#include <QHash>
#include <QString>

#include <memory>

struct pg_conn;

namespace zplexar::server {

struct TPgOptions {
  bool Create = false;        ///< db init: the schema must not exist yet
  TClientSqlLimits ClientSql; ///< limits of client command text
};

class PgStorage final : public IStorage {
public:
  /// Connects with the libpq connection string and migrates. Throws
  /// EDatabaseError "No se puede conectar con PostgreSQL: <reason>" (the
  /// password of the string never appears), and "Error en la base de datos:
  /// <reason>" when a migration fails.
  static std::unique_ptr<PgStorage> Open(const QString &pStConnInfo,
                                         const TPgOptions &pOptions = {});
  /// The options with ZPLEXAR_SQL_TIME_BUDGET_MS applied.
  static TPgOptions OptionsFromEnvironment();
  ~PgStorage() override;

  data::TDataPacket Query(const QString &pStSql, const data::TParams &pParams) override;
  int Execute(const QString &pStSql, const data::TParams &pParams) override;
  qint64 LastInsertId() override;
  qint64 NextId(const QString &pStTable, const QString &pStColumn) override;
  void LockKey(const QString &pStKey) override;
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

  /// A migration script of the shared schema in PostgreSQL's dialect.
  static QString Translate(const QString &pStSqliteScript);

private:
  PgStorage(QString pStConnInfo, TPgOptions pOptions);
  void Migrate();
  void ConnectClient();
  void Exec(const char *pSql);
  /// Reconnects a write connection the server dropped, outside a transaction.
  void Alive();
  data::TDataPacket Run(pg_conn *pConn, const QString &pStSql, const data::TParams &pParams,
                        int *pAffected);
  bool NotNull(unsigned int pTable, int pInColumn);
  /// Throws EDatabaseError for client text that is not one read-only statement.
  static void CheckClientText(const QString &pStSql);
  /// Opens the client connection's read-only transaction (reconnecting it first when needed).
  void BeginClient();

  QString m_connInfo;
  QByteArray m_role; // the client role of this database
  bool m_inTransaction = false;
  QHash<QByteArray, QByteArray> m_prepared; // statement text -> prepared statement name
  QSet<int> m_companies; // what the client connection sees, to restore it after a reset
  TPgOptions m_options;
  pg_conn *m_db = nullptr;        // Owned: the write connection.
  pg_conn *m_readDb = nullptr;    // Owned: the client connection (role zplexar_cliente).
  QHash<quint64, bool> m_notNull; // (table oid << 16 | column) -> NOT NULL
};

} // namespace zplexar::server
