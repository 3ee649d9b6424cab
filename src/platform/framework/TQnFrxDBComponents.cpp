#include "platform/framework/TQnFrxDBComponents.h"

#include "platform/framework/TQnFrxDataSet.h"

namespace zplexar::framework {

TQnFrxDBComponents::TQnFrxDBComponents() {
  report::TfrxClassRegistry::Instance().RegisterClass(
      QStringLiteral("TQnFrxDataSet"),
      [this](const QString &pStClassName) -> std::unique_ptr<report::TfrxComponent> {
        auto dataSet = std::make_unique<TQnFrxDataSet>(pStClassName);
        dataSet->DataBase = DefaultDatabase;
        dataSet->DataBaseSource = DefaultDatabaseSource;
        return dataSet;
      });
}

TQnFrxDBComponents::~TQnFrxDBComponents() {
  report::TfrxClassRegistry::Instance().UnregisterClass(QStringLiteral("TQnFrxDataSet"));
}

} // namespace zplexar::framework
