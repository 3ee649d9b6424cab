// Report engine: the layout of a report into prepared pages.
//
// TfrxEngine is created by TfrxReport::PrepareReport for one run. It compiles
// every expression of the report once, then fills pages band by band from the
// master datasets' rows: report title, page header and footer on every page,
// column header, headers and footers of data bands, groups on their conditions,
// detail bands per master row, report summary. Memos of stretched bands grow to
// their text measured with the font's metrics. A report that reads TOTALPAGES#
// is laid out twice.
#pragma once

#include "platform/report/Expression.h"
#include "platform/report/Report.h"

#include <QDateTime>
#include <QHash>

#include <memory>
#include <vector>

namespace zplexar::report {

class TfrxEngine : public TfrxExprHost {
public:
  explicit TfrxEngine(TfrxReport &pReport);
  ~TfrxEngine() override;

  /// Checks the script, compiles and lays out the report into its
  /// PreparedPages. Returns false when the report has no report page.
  bool Run();
  /// Evaluates an expression now (compiled once per text).
  QVariant Calc(const QString &pStExpression);

  /// Throws rtl::Exception when the report's script holds code: the engine
  /// runs only an empty main block.
  static void CheckScript(const TfrxReport &pReport);

  // TfrxExprHost
  int UserFunctionArity(const QString &pStName) override;
  int RegisterAggregate(TfrxAggregateKind pKind, const TfrxExpression &pArgument,
                        const QString &pStBand, int pInFlags) override;
  QVariant Variable(const QString &pStName) override;
  QVariant SystemVariable(TfrxSysVar pVar) override;
  QVariant Field(const QString &pStDataSet, const QString &pStField, TfrxDataSet *&pCache) override;
  QVariant CallUserFunction(const QString &pStName, QVariantList &pVaArgs) override;
  QVariant AggregateValue(int pInId) override;

private:
  struct TViewPlan;
  struct TBandPlan;
  struct TDataPlan;
  struct TPagePlan;
  struct TAggregate;
  struct TEvaluated;

  void BuildPage(TfrxReportPage &pPage);
  TBandPlan *PlanBand(TfrxBand *pBand, TPagePlan &pPage);
  void CompileBand(TBandPlan &pPlan);
  void RunPass();
  void RunPage(TPagePlan &pPage);
  void RunData(TDataPlan &pData);
  void StartPage();
  void EndPage(bool pBoLast);
  void NewPage();
  void ShowBand(TBandPlan *pPlan);
  void DrawBand(TBandPlan &pPlan, double pDoY, double pDoHeight, std::vector<TEvaluated> &pViews,
                TfrxBandRole pRole);
  TfrxBandRole RoleOf(const TfrxBand &pBand) const;
  double EvaluateBand(TBandPlan &pPlan, std::vector<TEvaluated> &pViews);
  QString FormatValue(const TfrxMemoView &pMemo, const QVariant &pVaValue) const;
  void Accumulate(const TfrxBand *pDataBand);
  void ResetAggregates(const TfrxBand *pOwner, bool pBoPageFooter);
  void InternStyles();
  TfrxDataSet *OpenDataSet(TfrxDataSet *pDataSet);
  /// The empty stand-in for a dataset the template declares but nobody
  /// supplied (with a warning); nullptr when the template does not declare it.
  TfrxDataSet *MissingDataSet(const QString &pStName);

  TfrxReport &m_report;
  std::vector<std::unique_ptr<TPagePlan>> m_pages;
  std::vector<std::unique_ptr<TAggregate>> m_aggregates;
  QHash<QString, TfrxExpression> m_calcCache;
  QHash<QString, TfrxExpression> m_variableCache;
  std::unique_ptr<TfrxDataSet> m_empty;
  QStringList m_missingWarned;
  QStringList m_evaluating;             // variables being evaluated, against self-reference
  std::vector<TfrxDataSet *> m_opened;  // Not owned: datasets this run opened
  TBandPlan *m_compilingBand = nullptr; // Not owned.
  TPagePlan *m_page = nullptr;          // Not owned: the page plan being laid out
  bool m_usesTotalPages = false;
  std::vector<TBandPlan *> m_reprint; // Not owned: headers printed again on each new page
  bool m_reprinting = false;          // headers being printed again at the top of a page
  bool m_countingOnly = false;        // first pass of two: pages counted, nothing drawn
  QDateTime m_start;
  int m_pageIndex = -1; // index in the prepared pages
  int m_pageNo = 0;     // page number within the pass
  int m_totalPages = 0;
  int m_line = 0;
  double m_curY = 0;
  double m_bottom = 0; // lowest y a band may reach on this page
};

} // namespace zplexar::report
