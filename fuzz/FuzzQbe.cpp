// The QBE rewrite of a statement with the clerk's criteria: the input's lines are criteria
// (field, operator digit, value, second value), then "FILA" lines of picked rows
// (";"-separated values), over a dataset with one field of each kind. Any input ends with a
// statement whose values are all parameters, or rtl::Exception.
#include "platform/data/SClientDataSet.h"
#include "platform/framework/TZSDBQbe.h"
#include "platform/rtl/Exception.h"

#include <cstddef>
#include <cstdint>

namespace {

using namespace zplexar;

data::SClientDataSet &DataSet() {
  static data::SClientDataSet *dataSet = [] {
    auto *created = new data::SClientDataSet();
    const std::pair<const char *, data::TFieldType> fields[] = {
        {"COD_EMPR", data::TFieldType::ftSmallint},     {"COD_EMPL", data::TFieldType::ftLargeint},
        {"SAL_BASI", data::TFieldType::ftFloat},        {"NOM_EMPL", data::TFieldType::ftString},
        {"FEC_INGR", data::TFieldType::ftDate},         {"FEC_HORA", data::TFieldType::ftDateTime},
        {"Nombre \"raro\"", data::TFieldType::ftString}};
    for (const auto &[name, type] : fields)
      created->CreateField({QString::fromLatin1(name), type, 40, false, false});
    return created;
  }();
  return *dataSet;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pData, size_t pSize) {
  const QStringList lines =
      QString::fromUtf8(reinterpret_cast<const char *>(pData), static_cast<qsizetype>(pSize))
          .split(QLatin1Char('\n'));
  std::vector<framework::TQbeCriterio> criteria;
  std::vector<QVariantList> rows;
  bool withRows = false;
  for (qsizetype i = 0; i < lines.size(); ++i) {
    if (lines[i].startsWith(QLatin1String("FILA"))) {
      withRows = true;
      QVariantList row;
      for (const QString &value : lines[i].mid(4).split(QLatin1Char(';')))
        row << (value.isEmpty() ? QVariant() : QVariant(value));
      rows.push_back(row);
      continue;
    }
    framework::TQbeCriterio criterion;
    criterion.Campo = lines[i];
    const QString op = i + 1 < lines.size() ? lines[i + 1] : QString();
    criterion.Operador =
        static_cast<framework::TQbeOperador>(op.isEmpty() ? 1 : op.at(0).unicode() % 7);
    criterion.Valor = i + 2 < lines.size() ? lines[i + 2] : QString();
    criterion.Valor2 = i + 3 < lines.size() ? lines[i + 3] : QString();
    criteria.push_back(criterion);
    i += 3;
  }
  try {
    (void)framework::ArmarSentenciaQbe(QStringLiteral("SELECT * FROM BI_EMPLE"), DataSet(),
                                       criteria, QStringLiteral("dd/mm/yyyy"),
                                       withRows ? &rows : nullptr);
  } catch (const rtl::Exception &) {
  }
  return 0;
}
