// Host framework: the report dataset that runs its SQL on the application server.
//
// Templates name it by its class "TQnFrxDataSet" (stored templates of other
// query classes are rewritten to it before loading). Its statement and
// parameters go to the server's generic client-SQL provider "SQL" on its
// DataBase connection; the server binds the parameters, the text is never
// spliced with values.
#pragma once

#include "platform/data/Provider.h"
#include "platform/report/Report.h"

#include <functional>

namespace zplexar::framework {

class TQnFrxDataSet : public report::TfrxCustomQuery {
public:
  explicit TQnFrxDataSet(QString pStClassName = QStringLiteral("TQnFrxDataSet"))
      : report::TfrxCustomQuery(std::move(pStClassName)) {}

  /// The connection the statement runs on (not owned); nullptr until set.
  data::IProviderConnection *DataBase = nullptr;
  /// Asked for the connection when DataBase is not set (a form's connection
  /// that may be bound later); may be empty.
  std::function<data::IProviderConnection *()> DataBaseSource;

  /// Name of the server's provider that runs client statements.
  static QString ProviderName() { return QStringLiteral("SQL"); }

protected:
  /// Throws rtl::EDatabaseError "El conjunto de datos '<name>' no tiene conexión
  /// con el servidor de aplicaciones." without a connection; whatever the
  /// provider raises otherwise.
  data::TDataPacket ExecuteSQL(const QString &pStSQL, const data::TParams &pParams) override;
};

} // namespace zplexar::framework
