// Report engine: the report object model.
//
// A TfrxReport holds what a ".fr3" template describes: report options, pages,
// bands, views, datasets and variables. LoadFromStream reads a template into it
// (see Fr3Reader.cpp), PrepareReport lays it out into TfrxPreparedPages (see
// Engine.cpp), and the preview and the export filters read those pages.
//
// Objects are owned by their parent (report -> page -> band -> view); every
// raw pointer handed out here is owned by the report and lives until Clear()
// or the next load.
#pragma once

#include "platform/data/DataSet.h"
#include "platform/report/PreparedPages.h"
#include "platform/report/Script.h"

#include <QHash>
#include <QIODevice>
#include <QImage>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <memory>
#include <vector>

namespace zplexar::report {

class TfrxReport;
class TfrxCustomExportFilter;

/// Base of every object a template holds. Attributes the model has no member
/// for are kept as read, so nothing of a template is lost.
class TfrxComponent {
public:
  explicit TfrxComponent(QString pStClassName);
  virtual ~TfrxComponent();
  TfrxComponent(const TfrxComponent &) = delete;
  TfrxComponent &operator=(const TfrxComponent &) = delete;

  /// The template's class name ("TfrxMemoView").
  const QString &ClassName() const { return m_className; }
  QString Name;
  double Left = 0, Top = 0, Width = 0, Height = 0;
  bool Visible = true;

  TfrxComponent *Parent() const { return m_parent; } // Not owned.
  const std::vector<std::unique_ptr<TfrxComponent>> &Objects() const { return m_objects; }
  /// Takes ownership of pObject as the last child.
  TfrxComponent *AddObject(std::unique_ptr<TfrxComponent> pObject);
  /// This object or a descendant named pStName (names compared without regard to
  /// case); nullptr when there is none.
  TfrxComponent *FindObject(const QString &pStName);

  /// Applies one template attribute. Returns false when the model does not know
  /// it (it is then only kept in Attributes). Throws rtl::Exception naming the
  /// object and attribute for a value of the wrong form.
  virtual bool SetProperty(const QString &pStName, const QString &pStValue);
  /// Every attribute as the template wrote it, in the template's text.
  QHash<QString, QString> Attributes;

protected:
  TfrxComponent *m_parent = nullptr; // Not owned.

private:
  QString m_className;
  std::vector<std::unique_ptr<TfrxComponent>> m_objects;
};

/// An object kept by name and class but not drawn (chart, rich
/// text, OLE, bar code, check box, dialog controls, database components): the
/// layout draws a visual one as an empty frame of its size.
class TfrxUnsupportedObject : public TfrxComponent {
public:
  using TfrxComponent::TfrxComponent;
  /// True for objects that sit on a band (they get a frame); false for
  /// non-visual ones (dialog controls, connections).
  bool IsVisual = true;
};

// --- views ------------------------------------------------------------------

enum class TfrxStretchMode { smDontStretch, smActualHeight, smMaxHeight };
enum class TfrxFormatKind { fkText, fkNumeric, fkDateTime, fkBoolean };

struct TfrxDisplayFormat {
  TfrxFormatKind Kind = TfrxFormatKind::fkText;
  QString FormatStr;
  QString DecimalSeparator; ///< empty: the system's
  QString ThousandSeparator;
};

/// Common look of a visual object: font, fill and frame.
class TfrxView : public TfrxComponent {
public:
  using TfrxComponent::TfrxComponent;
  bool SetProperty(const QString &pStName, const QString &pStValue) override;

  TfrxFont Font;
  bool ParentFont = true;
  QRgb Color = kNoColor; ///< fill
  TfrxFrame Frame;
  QString DataSetName;
  QString DataField;
};

/// A highlight of a memo: when Condition holds (Value names the memo's
/// value), the font properties and the fill apply, or the memo hides.
struct TfrxHighlight {
  QString Condition;
  std::vector<std::pair<QString, QString>> FontProperties; ///< "Font.Color" = "255" ...
  QString Fill;                                            ///< a TColor, empty: unchanged
  bool ApplyFont = true;
  bool ApplyFill = true;
  bool Visible = true;
};

class TfrxMemoView : public TfrxView {
public:
  using TfrxView::TfrxView;
  bool SetProperty(const QString &pStName, const QString &pStValue) override;
  /// The old single highlight (Highlight.*) and the new list (Highlights).
  std::vector<TfrxHighlight> Highlights;
  /// Applies one attribute of a highlight item ("Condition", "Font.Style", ...).
  static void SetHighlightProperty(TfrxHighlight &pHighlight, const QString &pStName,
                                   const QString &pStValue);

  QString Text;
  THAlign HAlign = THAlign::Left;
  TVAlign VAlign = TVAlign::Top;
  bool WordWrap = true;
  bool AllowExpressions = true;
  bool AllowHTMLTags = false;
  bool AutoWidth = false;
  bool HideZeros = false;
  bool SuppressRepeated = false; ///< a value equal to the one printed before prints empty
  TfrxStretchMode StretchMode = TfrxStretchMode::smDontStretch;
  TfrxDisplayFormat DisplayFormat;
  double GapX = 2.0, GapY = 2.0;
  int Rotation = 0;
  QString ExpressionDelimiters = QStringLiteral("[,]");
};

/// The "system text" memo: the same object as a memo.
class TfrxSysMemoView : public TfrxMemoView {
public:
  using TfrxMemoView::TfrxMemoView;
};

class TfrxPictureView : public TfrxView {
public:
  using TfrxView::TfrxView;
  bool SetProperty(const QString &pStName, const QString &pStValue) override;

  QImage Picture; ///< a picture stored in the template
  bool Stretched = true;
  bool Center = false;
  bool KeepAspectRatio = true;
  QString FileLink;
};

class TfrxLineView : public TfrxView {
public:
  using TfrxView::TfrxView;
  bool SetProperty(const QString &pStName, const QString &pStValue) override;
  bool Diagonal = false;
};

enum class TfrxShapeType {
  skRectangle,
  skRoundRectangle,
  skEllipse,
  skTriangle,
  skDiamond,
  skDiagonal1,
  skDiagonal2
};

class TfrxShapeView : public TfrxView {
public:
  using TfrxView::TfrxView;
  bool SetProperty(const QString &pStName, const QString &pStValue) override;
  TfrxShapeType Shape = TfrxShapeType::skRectangle;
  double Curve = 2.0;
};

// --- bands ------------------------------------------------------------------

enum class TfrxBandKind {
  ReportTitle,
  ReportSummary,
  PageHeader,
  PageFooter,
  ColumnHeader,
  ColumnFooter,
  Header,
  Footer,
  MasterData,
  DetailData,
  SubdetailData,
  GroupHeader,
  GroupFooter,
  Child,
  Overlay
};

class TfrxDataSet;

class TfrxBand : public TfrxComponent {
public:
  TfrxBand(QString pStClassName, TfrxBandKind pKind);
  bool SetProperty(const QString &pStName, const QString &pStValue) override;
  TfrxBandKind Kind() const { return m_kind; }
  bool IsDataBand() const;

  TfrxFont Font;
  bool ParentFont = true;
  QRgb Color = kNoColor; ///< the band's background
  bool Stretched = false;
  bool StartNewPage = false;
  bool PrintOnFirstPage = true;
  bool PrintOnLastPage = true;
  bool PrintIfDetailEmpty = false;
  bool ReprintOnNewPage = false;
  QString ChildName; ///< name of the child band printed after this one

private:
  TfrxBandKind m_kind;
};

/// Master, detail and sub-detail bands: one print per row of their dataset
/// (or RowCount prints when they have none).
class TfrxDataBand : public TfrxBand {
public:
  using TfrxBand::TfrxBand;
  bool SetProperty(const QString &pStName, const QString &pStValue) override;
  QString DataSetName; ///< the name the template gives the dataset
  int RowCount = 0;
  QString Filter; ///< expression; rows for which it is false are skipped
  /// The dataset, resolved after loading; nullptr when it has none.
  TfrxDataSet *DataSet() const { return m_dataSet; } // Not owned.
  void SetDataSet(TfrxDataSet *pDataSet) { m_dataSet = pDataSet; }

private:
  TfrxDataSet *m_dataSet = nullptr; // Not owned.
};

class TfrxMasterData : public TfrxDataBand {
public:
  explicit TfrxMasterData(QString pStClassName = QStringLiteral("TfrxMasterData"))
      : TfrxDataBand(std::move(pStClassName), TfrxBandKind::MasterData) {}
};

class TfrxGroupHeader : public TfrxBand {
public:
  explicit TfrxGroupHeader(QString pStClassName = QStringLiteral("TfrxGroupHeader"))
      : TfrxBand(std::move(pStClassName), TfrxBandKind::GroupHeader) {}
  bool SetProperty(const QString &pStName, const QString &pStValue) override;
  QString Condition; ///< expression whose change starts a new group
};

// --- pages ------------------------------------------------------------------

class TfrxPage : public TfrxComponent {
public:
  using TfrxComponent::TfrxComponent;
};

/// Holds the report's own datasets and database components.
class TfrxDataPage : public TfrxPage {
public:
  using TfrxPage::TfrxPage;
};

class TfrxReportPage : public TfrxPage {
public:
  using TfrxPage::TfrxPage;
  bool SetProperty(const QString &pStName, const QString &pStValue) override;
  /// Windows paper code (9 = A4, 1 = US Letter, 256 = custom).
  int PaperSize = 9;
  double PaperWidth = 210, PaperHeight = 297; ///< mm, as laid out
  TfrxOrientation Orientation = TfrxOrientation::Portrait;
  double LeftMargin = 10, RightMargin = 10, TopMargin = 10, BottomMargin = 10;
  int Columns = 1;        ///< data printed in this many columns
  double ColumnWidth = 0; ///< mm
  TfrxFont Font;
  /// Sets the paper by its code for the known sizes (A4, Letter, Legal, A5,
  /// A3), width and height in mm otherwise.
  void SetPaper(int pInPaperSize, double pDoWidth, double pDoHeight);
};

// --- datasets ---------------------------------------------------------------

/// What the report reads rows from. Values are QVariants; a null field is an
/// invalid or null QVariant.
class TfrxDataSet : public TfrxComponent {
public:
  using TfrxComponent::TfrxComponent;
  bool SetProperty(const QString &pStName, const QString &pStValue) override;

  /// The name expressions and bands use ("QryDQBE").
  QString UserName;
  bool CloseDataSource = false;
  bool BCDToCurrency = false;

  /// Opens the data (a query runs here). Throws rtl::Exception on failure.
  virtual void Open() = 0;
  virtual void Close() = 0;
  virtual bool Active() const = 0;
  virtual void First() = 0;
  virtual void Next() = 0;
  virtual bool Eof() const = 0;
  virtual int RecordCount() const = 0;
  virtual QStringList FieldNames() const = 0;
  /// Value of field pStField (case-insensitive) in the current row. Throws
  /// rtl::Exception "Campo '<field>' no encontrado en '<dataset>'." when the
  /// dataset has no such field.
  virtual QVariant Value(const QString &pStField) const = 0;
  /// Type of the field, ftUnknown when there is none.
  virtual data::TFieldType FieldType(const QString &pStField) const = 0;
  /// False for a stand-in that has no rows and no field list (every field
  /// then reads as null instead of being an unknown field).
  virtual bool KnowsFields() const { return true; }
};

/// A report dataset over a dataset of the host (the QBE records, a form's
/// query). The host dataset is not owned.
class TfrxDBDataset : public TfrxDataSet {
public:
  explicit TfrxDBDataset(QString pStClassName = QStringLiteral("TfrxDBDataset"))
      : TfrxDataSet(std::move(pStClassName)) {}
  data::TDataSet *DataSet = nullptr; // Not owned.
  /// Asked for the host dataset when DataSet is not set (a dataset created
  /// after this object); may be empty.
  std::function<data::TDataSet *()> DataSetSource;

  void Open() override;
  void Close() override;
  bool Active() const override;
  void First() override;
  void Next() override;
  bool Eof() const override;
  int RecordCount() const override;
  QStringList FieldNames() const override;
  QVariant Value(const QString &pStField) const override;
  data::TFieldType FieldType(const QString &pStField) const override;

private:
  data::TDataSet &Source() const;
  data::TDataSet *Current() const;
  bool m_opened = false; // opened by us (closed again when CloseDataSource)
};

/// A query parameter as the template stores it: its expression is evaluated
/// when the query opens and the result becomes its value.
struct TfrxParamItem {
  QString Name;
  data::TFieldType DataType = data::TFieldType::ftUnknown;
  QString Expression;
  QVariant Value;
};

/// A query held in the template. How its statement runs is the subclass's
/// business (ExecuteSQL); the report evaluates the parameter expressions first.
class TfrxCustomQuery : public TfrxDataSet {
public:
  explicit TfrxCustomQuery(QString pStClassName) : TfrxDataSet(std::move(pStClassName)) {}
  bool SetProperty(const QString &pStName, const QString &pStValue) override;

  QStringList SQL;
  std::vector<TfrxParamItem> Params;
  bool IgnoreDupParams = false;
  /// nullptr when there is no such parameter (names compared without regard to case).
  TfrxParamItem *FindParam(const QString &pStName);

  void Open() override;
  void Close() override;
  bool Active() const override { return m_data.Active(); }
  void First() override;
  void Next() override;
  bool Eof() const override;
  int RecordCount() const override;
  QStringList FieldNames() const override;
  QVariant Value(const QString &pStField) const override;
  data::TFieldType FieldType(const QString &pStField) const override;

  /// The report whose evaluator computes the parameter expressions; set by the loader.
  TfrxReport *Report = nullptr; // Not owned.

protected:
  /// Runs the statement with the parameters' values. The base class has no
  /// connection and throws rtl::EDatabaseError naming the dataset and its class.
  virtual data::TDataPacket ExecuteSQL(const QString &pStSQL, const data::TParams &pParams);

private:
  data::TMemDataSet m_data;
};

/// A query of a connection the engine does not open (DBX, IBX, FIB, NexusDB,
/// ADO when the run does not rewrite it ...): it opens empty, every field
/// null, with a warning naming it.
class TfrxUnconnectedQuery : public TfrxCustomQuery {
public:
  using TfrxCustomQuery::TfrxCustomQuery;
  void Open() override;
  void Close() override { m_open = false; }
  bool Active() const override { return m_open; }
  void First() override {}
  void Next() override {}
  bool Eof() const override { return true; }
  int RecordCount() const override { return 0; }
  QStringList FieldNames() const override { return {}; }
  QVariant Value(const QString &) const override { return {}; }
  data::TFieldType FieldType(const QString &) const override { return data::TFieldType::ftUnknown; }
  bool KnowsFields() const override { return false; }

private:
  bool m_open = false;
};

// --- variables --------------------------------------------------------------

/// An ordered list of variables. Report variables hold expressions (a text
/// value is evaluated); global variables hold plain values. A name with a
/// leading blank and no value is a category heading.
class TfrxVariables {
public:
  struct TItem {
    QString Name;
    QVariant Value;
    bool IsCategory = false;
    QString Category; ///< the heading above it
  };
  void AddCategory(const QString &pStName);
  /// Adds a variable, or sets the value of the one of that name.
  void Add(const QString &pStName, const QVariant &pVaValue);
  /// Index of the variable named pStName (case-insensitive, categories
  /// excluded), -1 when absent.
  int IndexOf(const QString &pStName) const;
  /// nullptr when absent.
  const TItem *Find(const QString &pStName) const;
  /// The value of pStName; an invalid QVariant when absent.
  QVariant Lookup(const QString &pStName) const;
  void Clear();
  void BeginUpdate() { ++m_updating; }
  void EndUpdate() {
    if (m_updating > 0)
      --m_updating;
  }
  bool Updating() const { return m_updating > 0; }
  int Count() const { return static_cast<int>(m_items.size()); }
  const TItem &Item(int i) const { return m_items.at(static_cast<size_t>(i)); }

private:
  std::vector<TItem> m_items;
  int m_updating = 0;
};

/// The engine-wide variable list every report sees; empty at start, and
/// frxGlobalVariables().Clear() is its reset.
TfrxVariables &frxGlobalVariables();

// --- class registry ---------------------------------------------------------

/// Maps template class names to factories. The engine's own classes are
/// registered when the registry is first used; host packages add theirs with
/// RegisterClass (explicitly, from their constructors).
class TfrxClassRegistry {
public:
  using TFactory = std::function<std::unique_ptr<TfrxComponent>(const QString &pStClassName)>;
  static TfrxClassRegistry &Instance();
  void RegisterClass(const QString &pStClassName, TFactory pFactory);
  void UnregisterClass(const QString &pStClassName);
  /// Back to the engine's own classes only: what others registered goes, an
  /// engine class someone replaced or unregistered comes back.
  void Reset();
  /// nullptr for a class nobody registered.
  std::unique_ptr<TfrxComponent> Create(const QString &pStClassName) const;
  bool IsRegistered(const QString &pStClassName) const;

private:
  TfrxClassRegistry();
  void RegisterEngineClasses();
  QHash<QString, TFactory> m_factories;
};

// --- the report -------------------------------------------------------------

struct TfrxPreviewOptions {
  TfrxPreviewButtons Buttons = kDefaultPreviewButtons;
  double Zoom = 1.0;
  bool AllowEdit = false;
};

struct TfrxPrintOptions {
  QString Printer = QStringLiteral("Default");
  int PrintOnSheet = 0;
  int Copies = 1;
};

struct TfrxEngineOptions {
  bool DoublePass = false;
  bool UseFileCache = false;
  int MaxMemSize = 10;
};

struct TfrxReportOptions {
  QString Name, Author, Description;
};

/// A function registered with AddFunction.
struct TfrxFunctionInfo {
  QString Declaration;
  QString Name;
  int ParamCount = 0;
  QString Category;
  QString Description;
};

/// An entry of the report's dataset list.
struct TfrxDataSetItem {
  QString DataSetName; ///< component name given in the template
  QString UserName;    ///< the name bands and expressions use, when the template gives it
  TfrxDataSet *DataSet = nullptr; // Not owned; nullptr when it is not in the report.
};

class TfrxEngine;

class TfrxReport {
public:
  TfrxReport();
  ~TfrxReport();
  TfrxReport(const TfrxReport &) = delete;
  TfrxReport &operator=(const TfrxReport &) = delete;

  QString Name;
  QString Version = QStringLiteral("5.6.1");
  bool DotMatrixReport = false;
  QString IniFile = QStringLiteral("\\Software\\Fast Reports");
  TfrxPreviewOptions PreviewOptions;
  TfrxPrintOptions PrintOptions;
  TfrxEngineOptions EngineOptions;
  TfrxReportOptions ReportOptions;
  QString ScriptLanguage = QStringLiteral("PascalScript");
  QStringList ScriptText = {QStringLiteral("begin"), QString(), QStringLiteral("end.")};
  /// Budget of steps and time and the call depth of a run's script.
  TfrxScriptLimits ScriptLimits;
  /// Time a whole preparation may take, in milliseconds; below 0 it comes from
  /// the setting (SettingTimeBudgetMs).
  qint64 TimeBudgetMs = -1;
  /// ZPLEXAR_REPORT_TIME_BUDGET_S (seconds, decimals allowed), 600 s when it is
  /// not set or not a positive number.
  static qint64 SettingTimeBudgetMs();
  TfrxVariables Variables;
  /// Root attributes the model has no member for, as read.
  QHash<QString, QString> Attributes;

  /// Pages in template order (data pages included).
  const std::vector<std::unique_ptr<TfrxPage>> &Pages() const { return m_pages; }
  TfrxPage *AddPage(std::unique_ptr<TfrxPage> pPage);
  /// Datasets the template declares (its Datasets list) plus the report's own
  /// queries; see DataSets().
  std::vector<TfrxDataSetItem> &DataSetList() { return m_dataSets; }
  /// The datasets the report uses, resolved; empty when it declares none.
  std::vector<TfrxDataSet *> DataSets() const;
  /// A dataset by user name or component name (case-insensitive): one of the
  /// report's, else one of the host's added with AddHostDataSet; nullptr if none.
  TfrxDataSet *FindDataSet(const QString &pStName) const;
  /// Makes a host dataset (not owned) known under its user name, as the data
  /// module's QBE dataset is.
  void AddHostDataSet(TfrxDataSet *pDataSet);
  /// True when the template's dataset list names pStName (component or user
  /// name), whether or not the dataset is available.
  bool DeclaresDataSet(const QString &pStName) const;

  /// The object named pStName on any page; nullptr when there is none.
  TfrxComponent *FindObject(const QString &pStName) const;
  /// The band named "MASTERDATA_PRINCIPAL"-style lookups use FindObject; this
  /// gives the first master data band of the first report page.
  TfrxMasterData *FirstMasterBand() const;

  /// Empties the report: pages, datasets, variables, prepared pages, warnings;
  /// the options go back to their defaults. Functions and handlers stay.
  void Clear();
  /// Loads a template. The stream holds the ".fr3" XML. Throws rtl::Exception
  /// naming the line and column (or the object) where a malformed or truncated
  /// template failed; the report is then empty. Unknown classes are warnings.
  void LoadFromStream(QIODevice &pStream);
  /// Loads a file; its folder becomes TemplateFolder, where a parent template
  /// and linked pictures are looked for. A file that cannot be read raises
  /// rtl::EInOutError.
  void LoadFromFile(const QString &pStFileName);
  /// Folder where parent templates and pictures linked by file are looked
  /// for (empty: none).
  QString TemplateFolder;
  /// Warnings of the last load (unknown classes and the like), in Spanish.
  const QStringList &Warnings() const { return m_warnings; }
  void AddWarning(const QString &pStText) { m_warnings.append(pStText); }

  /// Registers a function offered to expressions. The name and the number of
  /// parameters come from the declaration ("Function X(a, b: T; c: U): R;").
  /// Throws rtl::Exception for a declaration without a name.
  void AddFunction(const QString &pStDeclaration, const QString &pStCategory = {},
                   const QString &pStDescription = {});
  const std::vector<TfrxFunctionInfo> &Functions() const { return m_functions; }
  /// The registered function named pStName (case-insensitive); nullptr if none.
  const TfrxFunctionInfo *FindFunction(const QString &pStName) const;

  /// Called for a variable that has no value of its own.
  std::function<void(const QString &pStVarName, QVariant &pVaValue)> OnGetValue;
  /// Called for a registered function; pVaParams holds the arguments in order.
  std::function<QVariant(const QString &pStMethodName, QVariantList &pVaParams)> OnUserFunction;

  /// Evaluates an expression in this report (variables, functions, current
  /// rows). Throws rtl::Exception for a malformed expression.
  QVariant Calc(const QString &pStExpression);

  /// Lays the report out into PreparedPages. Returns false when there is
  /// nothing to print (no report page) or when the clerk cancelled the progress
  /// window (Terminated(); the prepared pages are then empty). Throws
  /// rtl::Exception for a script the engine does not run, a dataset that fails
  /// to open or a failing expression.
  bool PrepareReport(bool pBoClearLastReport = true);
  /// Prepares the report and shows it in the preview (modal through the
  /// Interactor). Returns what PrepareReport returns; nothing is shown when it
  /// returns false.
  bool ShowReport(bool pBoClearLastReport = true);
  /// While PrepareReport runs, a progress window with the pages laid out and
  /// a Cancel button, through Interactor().BeginProgress.
  bool ShowProgress = true;
  /// True when the last PrepareReport was cancelled from its progress window.
  bool Terminated() const { return m_terminated; }
  /// Shows already prepared pages in the preview. Throws rtl::Exception in a
  /// program built without the preview window (see SetDefaultPreviewWindow).
  void ShowPreparedReport();
  /// Passes the prepared pages to a filter; returns what the filter's Export returns.
  bool Export(TfrxCustomExportFilter &pFilter);
  /// Filters the preview offers through its export button (not owned).
  std::vector<TfrxCustomExportFilter *> ExportFilters;
  /// The filter of the preview's quick-export button (not owned; may be nullptr).
  TfrxCustomExportFilter *QuickExportFilter = nullptr;

  TfrxPreparedPages PreparedPages;
  /// The engine while PrepareReport runs, else nullptr.
  TfrxEngine *Engine() const { return m_engine; }

private:
  friend class TfrxEngine;
  friend class TfrxFr3Reader;
  void ResolveDataSets();
  std::vector<std::unique_ptr<TfrxPage>> m_pages;
  std::vector<TfrxDataSetItem> m_dataSets;
  std::vector<TfrxDataSet *> m_hostDataSets; // Not owned.
  std::vector<TfrxFunctionInfo> m_functions;
  QStringList m_warnings;
  TfrxEngine *m_engine = nullptr; // Not owned.
  bool m_terminated = false;
};

/// Applies a template's Font.* attribute (pStName "Font.Color" ...) to
/// pFont; false for another name. Throws like SetProperty for a bad value.
bool ApplyFontProperty(TfrxComponent &pObject, TfrxFont &pFont, const QString &pStName,
                       const QString &pStValue);

/// Converts a Delphi TColor (decimal text, 0x00BBGGRR, system colours
/// negative, clNone 0x1FFFFFFF) to an RGB value; kNoColor for clNone.
QRgb TColorToRgb(qint64 pInColor);

/// The preview window that ShowPreparedReport opens. The engine draws no
/// widgets: platform/report-preview installs its window as the default in every
/// program that links it (SetDefaultPreviewWindow, at start-up); a program
/// without it (zplexar-render) cannot show.
using TfrxPreviewWindow = std::function<void(TfrxReport &pReport)>;
/// Replaces the window for the process; an empty one puts the default back,
/// which is also the reset tests call.
void SetPreviewWindow(TfrxPreviewWindow pWindow);
void SetDefaultPreviewWindow(TfrxPreviewWindow pWindow);

/// Every piece of the engine's process-wide state back to its start: global
/// variables empty, the class registry with the engine's classes only, the
/// format settings taken again from the run-time library's, the preview window
/// and the mail dialog the defaults the preview installed.
void ResetEngineState();

} // namespace zplexar::report
