// Dataset layer: what a client dataset needs of the connection that feeds it.
//
// A client dataset names a provider on the application server; the connection
// runs it and applies change logs. SDCOMConnection (host framework) implements
// this over an application-server session; tests may implement it in memory.
#pragma once

#include "platform/data/DataSet.h"

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <vector>

namespace zplexar::data {

/// One change of a client dataset's change log.
/// A client dataset sends every column of an inserted row (null columns as an
/// invalid QVariant), only the changed columns of a modified row, and every
/// column as fetched in OldValues of a modified or deleted row.
struct TDeltaRow {
  enum class TKind { Insert, Modify, Delete };
  TKind Kind = TKind::Insert;
  QVariantMap Values;    ///< new values by column name (insert, modify)
  QVariantMap OldValues; ///< original values by column name (modify, delete)
};

struct TApplyResult {
  int ErrorCount = 0;
  QStringList Errors; ///< one Spanish message per rejected change
  /// Positions in the delta of the rejected changes, in delta order, when the
  /// server reports them (one per error). Without them a client dataset cannot
  /// tell which changes of a partly applied delta were accepted.
  std::vector<int> FailedIndexes;
};

/// The provider side of a client dataset's connection.
class IProviderConnection {
public:
  virtual ~IProviderConnection();
  /// Runs a provider with the client's command text (empty = the provider's own
  /// statement) and parameters. Throws EDatabaseError on failure.
  virtual TDataPacket FetchProvider(const QString &pStProvider, const QString &pStCommandText,
                                    const TParams &pParams) = 0;
  /// Applies a change log; see IAppServerSession::ApplyUpdates.
  virtual TApplyResult ApplyProvider(const QString &pStProvider,
                                     const std::vector<TDeltaRow> &pDelta, int pInMaxErrors) = 0;
};

} // namespace zplexar::data
