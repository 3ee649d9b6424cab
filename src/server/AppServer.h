// Application server: the interface one workstation session sees.
//
// Everything that crosses it is plain data (QVariant, TParams, TDataPacket,
// TDeltaRow), so the in-process transport and a network transport carry the
// same calls. Failures are rtl::EDatabaseError with a Spanish message that never
// contains a password.
#pragma once

#include "platform/data/DataSet.h"
#include "platform/data/Provider.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <memory>
#include <vector>

namespace zplexar::server {

using data::TApplyResult;
using data::TDeltaRow;

/// The fields of a generation that "BuscarGeneracionPorDigesto" answers, in order.
enum class TCampoGeneracion {
  RmtGene,
  CodEmpr,
  NomEmpr,
  CodPpla,
  NomPpla,
  CodUsua,
  FecGene,
  TxtTran,
  ParGene,
  DigGene,
  DocGene,
  EstGene, ///< 'C' whole; 'P' pending or 'A' abandoned: its registration did not end
  Count
};

/// A signed-in session. Created by Connect(); the authenticated user is UserCode().
class IAppServerSession {
public:
  virtual ~IAppServerSession();

  /// The authenticated user's code.
  virtual QString UserCode() const = 0;
  /// The user-audit flag of the authenticated user.
  virtual bool UserAudit() const = 0;
  /// Companies the user may use, as (code, name), ordered by code.
  virtual QList<QPair<int, QString>> Companies() = 0;
  /// Makes a company current; throws EDatabaseError for a company the user may not use.
  virtual void SetCompany(int pInCompany) = 0;
  virtual int Company() const = 0;

  /// Runs a provider. pStCommandText is the client's command text (empty = the
  /// provider's own statement); client text is accepted only as one read-only
  /// statement with bound parameters, anything else is refused.
  virtual data::TDataPacket Fetch(const QString &pStProvider, const QString &pStCommandText,
                                  const data::TParams &pParams) = 0;
  /// Applies a change log in one transaction; at most pInMaxErrors rejected
  /// changes (-1 = no limit) before the whole apply is rolled back. A change is
  /// rejected only for its content; a database another process holds is
  /// waited out, and past that wait nothing is applied and rtl::EDatabaseBusy
  /// is thrown.
  virtual TApplyResult ApplyUpdates(const QString &pStProvider,
                                    const std::vector<TDeltaRow> &pDelta, int pInMaxErrors) = 0;
  /// A late-bound remote method; arguments are passed by reference (the server
  /// may replace them, as with the out parameters of the registration calls).
  virtual QVariant CallMethod(const QString &pStMethod, QVariantList &pArgs) = 0;

  /// Fetches between these two calls read one snapshot of the database (see
  /// IStorage::BeginReadSnapshot); calls nest. A session may treat both as no-ops: one
  /// over the network does, so no snapshot outlives the call that asked for it.
  virtual void BeginReadSnapshot() {}
  virtual void EndReadSnapshot() noexcept {}
};

/// Opens a session on the server named by the protocol and alias (embedded
/// default: the alias is a SQLite database file) and signs in. Throws
/// EDatabaseError when the server cannot be reached or the sign-in is refused.
std::unique_ptr<IAppServerSession> Connect(const QString &pStProtocolo, const QString &pStAliasCnx,
                                           const QString &pStServidor, const QString &pStUser,
                                           const QString &pStPassword);

} // namespace zplexar::server
