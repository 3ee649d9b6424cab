// Report engine: the layout of a report into prepared pages.
//
// TfrxEngine is created by TfrxReport::PrepareReport for one run. It compiles
// every expression of the report once, then fills pages band by band from the
// master datasets' rows: report title, page header and footer on every page,
// column header, headers and footers of data bands, groups on their conditions,
// detail bands per master row, report summary. Memos of stretched bands grow to
// their text measured with the font's metrics. A report that reads TOTALPAGES#
// is laid out twice; the first pass only counts pages, so it leaves out the
// texts that can change no height nor call out of the expression.
//
// The report's script is compiled once per run. Its main block runs first,
// then the report's OnStartReport; the handlers objects name (OnBeforePrint,
// OnAfterData, OnAfterPrint, a page's OnManualBuild ...) run when the layout
// reaches them, and what they change in the objects is what prints.
#pragma once

#include "platform/report/Expression.h"
#include "platform/report/Report.h"
#include "platform/report/Script.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>

#include <functional>
#include <memory>
#include <vector>

namespace zplexar::report {

class TfrxCrossView;
class TfrxTableObject;

class TfrxEngine : public TfrxExprHost {
public:
  explicit TfrxEngine(TfrxReport &pReport);
  ~TfrxEngine() override;

  /// Checks the script, compiles and lays out the report into its
  /// PreparedPages. Returns false when the report has no report page. When
  /// OnProgress answers false the layout stops: Run throws ETerminated, having
  /// closed the datasets it opened.
  bool Run();
  /// Called with the pages laid out so far as the layout advances (each page
  /// and each row); false asks to stop. May be empty.
  std::function<bool(int pInPages)> OnProgress;
  /// What Run throws when OnProgress stopped it; the report catches it.
  struct ETerminated {};
  /// Evaluates an expression now (compiled once per text).
  QVariant Calc(const QString &pStExpression);

  // TfrxExprHost
  int UserFunctionArity(const QString &pStName) override;
  int RegisterAggregate(TfrxAggregateKind pKind, const TfrxExpression &pArgument,
                        const QString &pStBand, int pInFlags) override;
  QVariant Variable(const QString &pStName) override;
  QVariant ObjectName(const QString &pStName) override;
  QVariant SystemVariable(TfrxSysVar pVar) override;
  QVariant Field(const QString &pStDataSet, const QString &pStField, TfrxDataSet *&pCache) override;
  QVariant CallUserFunction(const QString &pStName, QVariantList &pVaArgs) override;
  QVariant AggregateValue(int pInId) override;
  QVariant Member(const QVariant &pObject, const QString &pStName, const QVariantList &pArgs,
                  bool pBoCall) override;
  QVariant Index(const QVariant &pBase, const QVariantList &pIndexes) override;
  void SetMember(const QVariant &pObject, const QString &pStName,
                 const QVariant &pVaValue) override;
  void SetIndex(const QVariant &pBase, const QVariantList &pIndexes,
                const QVariant &pVaValue) override;

private:
  struct TViewPlan;
  struct TBandPlan;
  struct TDataPlan;
  struct TPagePlan;
  struct TAggregate;
  struct TEvaluated;
  struct TColumnFlow;

  void BuildPage(TfrxReportPage &pPage);
  TBandPlan *PlanBand(TfrxBand *pBand, TPagePlan &pPage);
  void CompileBand(TBandPlan &pPlan);
  void RunPass();
  /// Asks OnProgress; throws ETerminated when it says stop.
  void ReportProgress();
  /// Throws when the run has used up the report's time budget.
  void CheckTimeBudget() const;
  void RunPage(TPagePlan &pPage);
  void RunData(TDataPlan &pData);
  /// How a data band's Columns, ColumnWidth and ColumnGap lay its records out.
  TColumnFlow ColumnsOf(TDataPlan &pData);
  /// Prints the current record of a band in columns in its cell.
  void ShowColumnRecord(TDataPlan &pData, TColumnFlow &pFlow);
  /// Before a group header with KeepTogether: a new page when the whole group
  /// (from the dataset's row pInPosition on) does not fit below but fits a page.
  void KeepGroupTogether(TDataPlan &pData, size_t pInGroup, int pInPosition);
  /// The designed height of a band and the children it brings.
  double ChainHeight(const TBandPlan *pPlan) const;
  /// The designed height of a detail's rows for the current master row, with
  /// its header, footer and own details; 0 when it has no rows.
  double DetailHeight(TDataPlan &pData, int pInDepth);
  void StartPage();
  void EndPage(bool pBoLast);
  void NewPage();
  void RunSubreport(TfrxComponent &pSubreport, double pDoBandTop);
  /// Prints a cross-tab at its place below a band's top-left corner (pDoLeft,
  /// pDoTop), on as many pages as it takes; without pBoMayBreak (page bands)
  /// what does not fit is cut with a warning.
  void RunCrossTab(TfrxCrossView &pCross, double pDoLeft, double pDoTop, bool pBoMayBreak);
  /// Places the cells of the band's tables once their texts are known; the
  /// band grows to hold them.
  void LayoutTables(TBandPlan &pPlan, std::vector<TEvaluated> &pViews, double &pDoHeight);
  void ShowBand(TBandPlan *pPlan);
  void DrawBand(TBandPlan &pPlan, double pDoY, double pDoHeight, std::vector<TEvaluated> &pViews,
                TfrxBandRole pRole);
  TfrxBandRole RoleOf(const TfrxBand &pBand) const;
  /// pBoEvents: the views' handlers run (not when a band is evaluated again
  /// on a new page).
  double EvaluateBand(TBandPlan &pPlan, std::vector<TEvaluated> &pViews, bool pBoEvents = true);
  void CompileMemoText(TViewPlan &pView, TfrxMemoView &pMemo);
  TfrxTextStyle MemoStyle(const TBandPlan &pPlan, const TfrxMemoView &pMemo) const;
  void ApplyHighlights(TViewPlan &pView, TfrxMemoView &pMemo, TEvaluated &pOut);
  QVariant BoundValue(TfrxUnsupportedObject &pObject);
  QImage GradientImage(const TfrxUnsupportedObject &pObject) const;
  /// The chart view's series (bar, line, area, pie) as a picture.
  QImage ChartImage(TfrxUnsupportedObject &pObject);
  QImage LinkedPicture(const TfrxPictureView &pPicture, const QString &pStLink);
  /// Runs the handler the object names for pStEvent ("OnBeforePrint"), if any.
  void Fire(TfrxComponent &pObject, const char *pStEvent);
  void FireReport(const char *pStEvent);
  /// False (with a warning) when the script lacks the handler a template names.
  bool HandlerExists(const QString &pStHandler);
  TBandPlan *PlanOf(const TfrxBand *pBand) const;
  const TfrxReportPage *CurrentPage() const;
  QVariant NamedObject(const QString &pStName);
  QVariant ComponentMember(TfrxComponent &pObject, const QString &pStPath,
                           const QVariantList &pArgs, bool pBoCall);
  void SetComponentMember(TfrxComponent &pObject, const QString &pStPath, const QVariant &pVaValue);
  QVariant EngineMember(const QString &pStName, const QVariantList &pArgs);
  void Warn(const QString &pStText);
  /// pFormat: an inline format of the text part, else the memo's.
  QString FormatValue(const TfrxMemoView &pMemo, const QVariant &pVaValue,
                      const TfrxDisplayFormat *pFormat = nullptr) const;
  void Accumulate(const TfrxBand *pDataBand);
  void ResetAggregates(const TfrxBand *pOwner, bool pBoPageFooter);
  void InternStyles();
  TfrxDataSet *OpenDataSet(TfrxDataSet *pDataSet);
  /// The empty stand-in for a dataset the template names but nobody supplied
  /// (with a warning); nullptr for an empty name.
  TfrxDataSet *MissingDataSet(const QString &pStName);

  TfrxReport &m_report;
  std::unique_ptr<TfrxScript> m_script; // nullptr when the template has no code
  QStringList m_warned;                 // warnings given once per run
  QHash<QString, QImage> m_linkedPictures;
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
  TBandPlan *m_pendingTitle = nullptr; // Not owned: a title to print before the page header
  double m_xOffset = 0;                // a subreport's place across the page
  int m_subreportDepth = 0;
  bool m_stopped = false; // Engine.StopReport: no more rows or bands
  int m_column = 0;       // the column being filled on a page of columns
  double m_columnTop = 0; // where columns start on this page
  QVariant m_memoValue;   // the value of the memo being printed (Value)
  bool m_inMemoValue = false;
  std::vector<TBandPlan *> m_reprint; // Not owned: headers printed again on each new page
  bool m_reprinting = false;          // headers being printed again at the top of a page
  bool m_countingOnly = false;        // first pass of two: pages counted, nothing drawn
  QDateTime m_start;
  QElapsedTimer m_clock; // since Run began, against the report's time budget
  qint64 m_budgetMs = 0;
  int m_pageIndex = -1; // index in the prepared pages
  int m_pageNo = 0;     // page number within the pass
  int m_totalPages = 0;
  int m_line = 0;
  double m_curY = 0;
  double m_bottom = 0; // lowest y a band may reach on this page
};

} // namespace zplexar::report
