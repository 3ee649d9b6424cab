#include "platform/framework/TQnFrxDataSet.h"

#include "platform/rtl/Exception.h"

namespace zplexar::framework {

data::TDataPacket TQnFrxDataSet::ExecuteSQL(const QString &pStSQL, const data::TParams &pParams) {
  data::IProviderConnection *dataBase = DataBase         ? DataBase
                                        : DataBaseSource ? DataBaseSource()
                                                         : nullptr;
  if (!dataBase)
    throw rtl::EDatabaseError(
        QStringLiteral(
            "El conjunto de datos '%1' no tiene conexión con el servidor de aplicaciones.")
            .arg(UserName.isEmpty() ? Name : UserName));
  return dataBase->FetchProvider(ProviderName(), pStSQL, pParams);
}

} // namespace zplexar::framework
