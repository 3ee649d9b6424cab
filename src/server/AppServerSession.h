// Application server: one signed-in session over a storage.
//
// Serves the providers of the template module, applies the change logs of the
// two tables the module writes (GN_DGPLA inserts; GN_DCPLA inserts and edits of
// the context this session inserted) and runs the remote methods. The session
// remembers its current company and its current generation (the last one
// registered), whose data object feeds SPrvdrInfoDetail.
//
// A generation is pending ('P') from its log call until its run closes it
// ("CerrarGeneracion") after the data object, the key rows and the context are
// stored; only then is it whole ('C'). A pending one whose run is gone is marked
// abandoned ('A') by a later start. Readers never offer a pending or abandoned
// generation as whole.
#pragma once

#include "server/AppServer.h"
#include "server/Storage.h"

#include <QHash>
#include <QSet>

#include <memory>

namespace zplexar::server {

/// The statement the server runs for the template module's provider pStName
/// (compared without case), ":NAME" parameters unbound; empty for a provider
/// that has no statement of its own or that the server does not serve. Test
/// databases read through it what the server would send.
QString ProviderStatement(const QString &pStName);

class TAppServerSession final : public IAppServerSession {
public:
  /// Signs pStUser in on pStorage. Throws EDatabaseError "Usuario o
  /// contraseña incorrectos" for an unknown user or a wrong password (the same
  /// text for both), after waiting longer the more often that user failed.
  static std::unique_ptr<TAppServerSession>
  SignIn(std::unique_ptr<IStorage> pStorage, const QString &pStUser, const QString &pStPassword);
  ~TAppServerSession() override;

  QString UserCode() const override { return m_user; }
  bool UserAudit() const override { return m_audit; }
  QList<QPair<int, QString>> Companies() override;
  void SetCompany(int pInCompany) override;
  int Company() const override { return m_company; }
  data::TDataPacket Fetch(const QString &pStProvider, const QString &pStCommandText,
                          const data::TParams &pParams) override;
  TApplyResult ApplyUpdates(const QString &pStProvider, const std::vector<TDeltaRow> &pDelta,
                            int pInMaxErrors) override;
  /// Remote methods:
  /// - "BuscarFechaServidor": the server's time as a date-time number (double).
  /// - "AddGenerationLogToDatabase", "PrepareDataObject": args[0] the input
  ///   array, args[1] replaced by the output array, args[2] by the message;
  ///   the result is an int: 0 done, 1 malformed arguments, 2 refused,
  ///   3 storage failure (nothing is stored unless the result is 0).
  ///   An 8th input element "S" to AddGenerationLogToDatabase marks a record
  ///   of a batch: when the company already has a whole generation of the
  ///   template with the same parameter string, nothing is stored and the
  ///   result is 4 with that generation's id, transaction and detail.
  /// - "CerrarGeneracion": args[0] a one-element array with the generation id,
  ///   which must be this session's current one; closes it as whole once its
  ///   data object is stored. The result is an int as for the two above;
  ///   closing a generation this session already closed answers 0 again.
  /// - "BuscarGeneracionLote": args[0] the template code and the parameter
  ///   string of a batch record; the result is 4 with its whole generation's
  ///   id, transaction and detail as the 8th input above answers, 0 with no
  ///   output when the record has none yet. Read-only.
  /// - "GenerarMontoEscrito": args[0] the amount (or a one-element array
  ///   holding it); the result is a one-element array with the amount in words
  ///   of the current company. Failures throw EDatabaseError.
  /// - "BuscarGeneracionPorDigesto": args[0] a list of SHA-256 digests (hex) of
  ///   what a document may be; the result is the first registered generation
  ///   of a company the user may use whose document has one of them, as the
  ///   list TCampoGeneracion orders, or an empty list. Read-only.
  /// - "RevisarSentencia": args[0] client command text; it is prepared with
  ///   every check a fetch of it would make, never run. The result is the
  ///   refusal's text, empty when the statement would be accepted. Read-only.
  /// - "ExecRemoteFunction": args[0] the name of one of the methods above,
  ///   args[1] its argument array; the result is that method's.
  /// Any other name throws EDatabaseError "Método remoto desconocido: <name>".
  QVariant CallMethod(const QString &pStMethod, QVariantList &pArgs) override;
  void BeginReadSnapshot() override { m_storage->BeginReadSnapshot(); }
  void EndReadSnapshot() noexcept override { m_storage->EndReadSnapshot(); }

  /// The generation registered last by this session; 0 when none.
  int CurrentGeneration() const { return m_generation; }

private:
  TAppServerSession(std::unique_ptr<IStorage> pStorage, QString pStUser, bool pBoAudit);
  void CheckCompany(int pInCompany);
  bool CompanyExists(int pInCompany);
  void CheckCompanyParams(const data::TParams &pParams);
  data::TDataPacket InfoDetail();
  struct TGenerationCheck {
    int Id = 0;
    QString Error; // why rows may not hang from it; empty when they may
  };
  void ApplyRow(const QString &pStTable, const TDeltaRow &pRow, QSet<QString> &pNewContexts,
                QHash<QString, TGenerationCheck> &pGenerations);
  const std::vector<data::TFieldDef> &TableDefs(const QString &pStTable);
  int AddGenerationLog(QVariantList &pArgs);
  int FindBatchRecord(QVariantList &pArgs);
  int PrepareDataObject(QVariantList &pArgs);
  int CloseGeneration(QVariantList &pArgs);
  /// Throws EDatabaseError when the current generation is neither whole nor
  /// this session's pending one.
  void CheckCurrentGeneration();
  void MarkAbandonedOnStart();
  QVariant GenerarMontoEscrito(const QVariantList &pArgs);
  QVariant FindGenerationByDigest(const QVariantList &pArgs);
  QVariant CheckStatement(const QVariantList &pArgs);

  std::unique_ptr<IStorage> m_storage;
  QString m_user;
  bool m_audit = false;
  int m_company = 0;
  int m_generation = 0;
  QString m_run;       // host/process/nonce: the run that owns the generations this session logs
  QSet<int> m_allowed; // companies the user may use, read at the first check
  bool m_allowedLoaded = false;
  QSet<QString> m_contexts; // "company/generation" of GN_DCPLA rows this session inserted
  QHash<QString, std::vector<data::TFieldDef>> m_tableDefs;
};

/// Marks abandoned ('A') every pending generation whose last registration step
/// is older than pInSeconds and whose run is not alive (a session of this
/// process that still exists, or a living process of this host; a run on
/// another host counts as gone once the time is past). Returns one report per
/// generation marked, saying what it lacks. One transaction, retried while the
/// database is busy; throws rtl::EDatabaseBusy past that, having marked nothing.
QStringList MarkAbandonedGenerations(IStorage &pStorage, int pInSeconds);

/// Seconds a pending generation must stand untouched before a start may mark
/// it abandoned: ZPLEXAR_GENERACION_ABANDONO_S, 900 by default.
int AbandonSeconds();

} // namespace zplexar::server
