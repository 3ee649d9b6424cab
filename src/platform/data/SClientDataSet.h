// Dataset layer: the provider-fed client dataset of the host framework.
//
// An SClientDataSet names a provider on the application server and reads and
// writes through a connection (IProviderConnection, not owned). Open fetches a
// data packet with the dataset's parameters and statement; posted inserts,
// edits and deletes collect in a change log until ApplyUpdates sends them as a
// delta, or CancelUpdates drops them and restores the rows as fetched.
#pragma once

#include "platform/data/DataSet.h"
#include "platform/data/Provider.h"

#include <QString>
#include <QStringList>

#include <map>
#include <vector>

namespace zplexar::data {

class SClientDataSet : public TCustomClientDataSet {
  Q_OBJECT
public:
  explicit SClientDataSet(QObject *pParent = nullptr);
  ~SClientDataSet() override;

  /// The provider on the server that serves this dataset.
  const QString &ProviderName() const { return m_providerName; }
  void SetProviderName(const QString &pStName) { m_providerName = pStName; }

  /// The connection that runs the provider; nullptr until set.
  IProviderConnection *RemoteServer() const { return m_remoteServer; }
  void SetRemoteServer(IProviderConnection *pConnection) { m_remoteServer = pConnection; }

  /// The client's statement. When empty, the SQL lines joined with line breaks
  /// are sent instead; when both are empty the provider runs its own statement.
  QString CommandText() const override { return m_commandText; }
  void SetCommandText(const QString &pStText) override { m_commandText = pStText; }
  QStringList &SQL() { return m_sql; }
  const QStringList &SQL() const { return m_sql; }
  void SetSQL(const QStringList &pSlLines) { m_sql = pSlLines; }
  /// The statement Open sends: CommandText, else the SQL lines joined by "\n".
  QString EffectiveCommandText() const;
  /// "SQL" gives the SQL lines; nullptr for any other name.
  QStringList *StringsProperty(const QString &pStName) override;

  /// Parameters sent with every Open; their values are read at the moment of Open.
  TParams &Params() { return m_params; }
  const TParams &Params() const { return m_params; }
  /// Shorthand for Params().ParamByName (EDatabaseError when missing).
  TParam &ParamByName(const QString &pStName) { return m_params.ParamByName(pStName); }

  /// Design-time settings of the framework's dataset. They are kept as set;
  /// nothing in the dataset acts on them (the audit fields of new rows are set by
  /// the OnNewRecord handlers of the data module).
  int Company() const { return m_company; }
  void SetCompany(int pInCompany) { m_company = pInCompany; }
  bool SAuditFields() const { return m_auditFields; }
  void SetSAuditFields(bool pBoValue) { m_auditFields = pBoValue; }
  bool StoreDefs() const { return m_storeDefs; }
  void SetStoreDefs(bool pBoValue) { m_storeDefs = pBoValue; }

  /// Number of pending changes (each inserted, modified or deleted row counts once).
  int ChangeCount() const { return static_cast<int>(m_log.size()); }
  /// The pending changes in the order they were first made. Values hold every
  /// column of an inserted row and the changed columns of a modified one;
  /// OldValues hold every column of a modified or deleted row as fetched.
  std::vector<TDeltaRow> Delta() const;

  /// Posts a pending edit, then sends the change log to the provider. Returns the
  /// number of changes the server rejected. With no error every change is merged
  /// (the log empties and the rows become the fetched state); when the server
  /// rolled the apply back (more errors than pInMaxErrors, -1 = no limit) the log
  /// is kept whole; otherwise the accepted changes are merged and the rejected
  /// ones stay in the log. Nothing pending: 0 without a call. A connection
  /// failure propagates (EDatabaseError) with the log unchanged.
  int ApplyUpdates(int pInMaxErrors);
  /// The server's messages of the last ApplyUpdates, one per rejected change.
  const QStringList &LastApplyErrors() const { return m_lastErrors; }
  /// Cancels a pending edit, drops every pending change and restores the rows as
  /// fetched (deleted rows come back, inserted ones go); cursor on the first row.
  void CancelUpdates();

protected:
  /// Throws EDatabaseError when there is no connection or no provider name, and
  /// whatever the connection throws (the dataset stays closed).
  TDataPacket DoOpen() override;
  void DoClose() override;
  void DoAfterPost(int pInRow, bool pBoInserted) override;
  void DoBeforeDelete(int pInRow) override;

private:
  struct TLogEntry {
    TDeltaRow::TKind Kind;
    int RowId;
    QVariantList Values;
    QVariantList OldValues;
  };
  int FindLogEntry(int pInRowId) const;
  QVariantMap ToMap(const QVariantList &pVaRow) const;
  void MergeEntry(const TLogEntry &pEntry);

  QString m_providerName;
  IProviderConnection *m_remoteServer = nullptr; // Not owned.
  QString m_commandText;
  QStringList m_sql;
  TParams m_params;
  int m_company = 0;
  bool m_auditFields = false;
  bool m_storeDefs = false;

  // Change log: every row of the buffer carries an id; fetched rows keep their
  // values as fetched so that a cancel restores them and a delta can name them.
  std::vector<int> m_rowIds;             // parallel to Rows() once posted
  std::vector<int> m_fetchedOrder;       // ids of the fetched rows, in buffer order
  std::map<int, QVariantList> m_fetched; // id -> values as fetched (or last applied)
  std::vector<TLogEntry> m_log;
  int m_nextId = 0;
  QStringList m_lastErrors;
};

} // namespace zplexar::data
