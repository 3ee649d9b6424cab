// Expressions as memos and properties hold them: compiled, then evaluated over a host whose
// variables, fields and functions give the awkward values (the 64-bit ends, 1e300, texts,
// dates, nulls). Any input ends with a value or rtl::Exception.
#include "platform/report/Expression.h"
#include "platform/rtl/Exception.h"

#include <QDateTime>

#include <cstddef>
#include <cstdint>
#include <limits>

namespace {

using namespace zplexar::report;

QVariant Awkward(const QString &pStName) {
  const QString name = pStName.toUpper();
  if (name.startsWith(QLatin1Char('I')))
    return std::numeric_limits<qint64>::max();
  if (name.startsWith(QLatin1Char('M')))
    return std::numeric_limits<qint64>::min();
  if (name.startsWith(QLatin1Char('D')))
    return 1e300;
  if (name.startsWith(QLatin1Char('N')))
    return -0.5;
  if (name.startsWith(QLatin1Char('F')))
    return QDateTime(QDate(2024, 2, 29), QTime(23, 59, 59));
  if (name.startsWith(QLatin1Char('S')))
    return QStringLiteral("12,5");
  if (name.startsWith(QLatin1Char('T')))
    return QStringLiteral("texto");
  if (name.startsWith(QLatin1Char('B')))
    return true;
  return {};
}

class TFuzzHost : public TfrxExprHost {
public:
  int UserFunctionArity(const QString &pStName) override {
    if (pStName.compare(QLatin1String("UNO"), Qt::CaseInsensitive) == 0)
      return 1;
    if (pStName.compare(QLatin1String("CERO"), Qt::CaseInsensitive) == 0)
      return 0;
    return -1;
  }
  int RegisterAggregate(TfrxAggregateKind, const TfrxExpression &pArgument, const QString &,
                        int) override {
    m_aggregates.push_back(pArgument);
    return static_cast<int>(m_aggregates.size()) - 1;
  }
  QVariant Variable(const QString &pStName) override { return Awkward(pStName); }
  QVariant SystemVariable(TfrxSysVar pVar) override {
    return pVar == TfrxSysVar::Date ? QVariant(QDate(2024, 1, 31)) : QVariant(3);
  }
  QVariant Field(const QString &, const QString &pStField, TfrxDataSet *&) override {
    return Awkward(pStField);
  }
  QVariant CallUserFunction(const QString &, QVariantList &pVaArgs) override {
    return pVaArgs.isEmpty() ? QVariant(0) : pVaArgs.first();
  }
  QVariant AggregateValue(int pInId) override {
    // An aggregate's argument is evaluated as the engine accumulates it.
    return EvaluateExpression(m_aggregates.at(static_cast<size_t>(pInId)), *this);
  }

private:
  std::vector<TfrxExpression> m_aggregates;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pData, size_t pSize) {
  const QString text =
      QString::fromUtf8(reinterpret_cast<const char *>(pData), static_cast<qsizetype>(pSize));
  TFuzzHost host;
  try {
    (void)VariantToText(EvaluateExpression(CompileExpression(text, host), host));
  } catch (const zplexar::rtl::Exception &) {
  }
  try {
    for (const TfrxTextPart &part : CompileText(text, {}, {}, host))
      (void)VariantToText(EvaluateExpression(part.Expression, host));
  } catch (const zplexar::rtl::Exception &) {
  }
  return 0;
}
