/*
 * Lays out a report template into prepared pages. Run plans the bands of each page, compiles their
 * expressions into those plans and then walks the data in one pass, or in two when the page total
 * is needed, the first only counting. RunData decides which bands print for each row, ShowBand
 * evaluates a band, breaks the page if needed and draws it, and DrawBand appends the items. These
 * methods share one cursor (m_curY, m_bottom, m_column, m_xOffset) and the current m_page, so
 * planning comes before compiling and compiling before any pass.
 */
#include "platform/report/Engine.h"

#include "platform/report/Barcode.h"
#include "platform/report/Chart.h"
#include "platform/report/CrossTab.h"
#include "platform/report/OlePicture.h"
#include "platform/report/RichText.h"
#include "platform/report/TableObject.h"

#include "platform/rtl/Exception.h"

#include <QColor>
#include <QLinearGradient>
#include <QPainter>
#include <QPolygonF>
#include <QRadialGradient>
#include <QRegularExpression>
#include <QScopeGuard>

#include <algorithm>
#include <cmath>

namespace zplexar::report {

using rtl::Exception;

// Chosen once per view in CompileBand; EvaluateBand and DrawBand branch on it. Frame is the
// fallback for visual objects that have no drawing of their own, and is also what a subreport
// object carries.
enum class TViewKind {
  Memo,
  Picture,
  Line,
  Shape,
  Barcode,
  CheckBox,
  Gradient,
  Rich,
  Chart,
  Cross,
  Table,
  Ole,
  Frame
};

// One view of a band with all that was worked out for it before printing. Either View or Other is
// set, not both, and code that needs a name or geometry must test which. Fields marked per pass
// are indexes into PreparedPages, which Run clears between passes, so InternStyles has to renew
// them.
struct TfrxEngine::TViewPlan {
  TfrxView *View = nullptr;               // Not owned.
  TfrxUnsupportedObject *Other = nullptr; // Not owned.
  TViewKind Kind = TViewKind::Memo;
  std::vector<TfrxTextPart> Parts;
  TfrxTextStyle Style;
  std::uint32_t StyleIndex = kNone;   // per pass
  std::uint32_t NameIndex = kNone;    // per pass
  std::uint32_t PictureIndex = kNone; // template picture, per pass
  std::uint32_t NumberFormat = kNone; // per pass
  QString NumberFormatText;
  QString CompiledText;                   // the memo text Parts were compiled from
  std::vector<TfrxExpression> Highlights; // conditions of the memo's highlights
  QString LastText;                       // per pass: what a SuppressRepeated memo printed
  bool HasLastText = false;
  TfrxTextStyle LastStyle;
  std::uint32_t LastStyleIndex = kNone; // per pass: index of LastStyle
  // A memo with one expression among literal texts ("Total: [SUM(...)]"):
  // the index of that part, and the literals before and after it, so that a
  // spreadsheet gets the number with the literals in its display format.
  int NumberPart = -1;
  QString Prefix, Suffix;
  std::uint32_t PrefixIndex = kNone, SuffixIndex = kNone; // per pass
  // FormatFloat('<picture>', X) as that expression: X and the picture.
  TfrxExpression FormattedArgument;
  QString FormattedPicture;
  std::uint32_t FormattedPictureIndex = kNone; // per pass
  bool Stretches = false;
  bool CallsOut = false; // a part of the text calls a script routine or a host's function
  TfrxDataSet *PictureDataSet = nullptr; // Not owned.
  QImage Still;                          // an OLE object's stored picture
  // Working copies of the object's geometry. EvaluateBand reads them again for each printing, and
  // LayoutTables then overwrites those of table cells.
  double Left = 0, Top = 0, Width = 0, Height = 0;
  // A table's cell: the table and where the cell sits in its grid.
  TfrxTableObject *Table = nullptr; // Not owned.
  TfrxTableCellPlace Place;
};

// Views does not match Objects by index: CompileBand skips objects it cannot print and expands a
// table into one view for itself plus one for each printed cell. Child links the bands that print
// directly below this one.
struct TfrxEngine::TBandPlan {
  TfrxBand *Band = nullptr;             // Not owned.
  std::vector<TfrxComponent *> Objects; // Not owned: the views to print
  std::vector<TViewPlan> Views;
  TBandPlan *Child = nullptr;            // Not owned.
  TfrxDataBand *AggregateBand = nullptr; // Not owned: whose rows its aggregates count
};

// A data band with the bands that open and close it. Details holds the data bands that print in
// full after each of its rows, which is how RunData recurses.
struct TfrxEngine::TDataPlan {
  TfrxDataBand *Band = nullptr; // Not owned.
  TBandPlan *Plan = nullptr;    // Not owned.
  TBandPlan *Header = nullptr;  // Not owned.
  TBandPlan *Footer = nullptr;  // Not owned.
  struct TGroup {
    TBandPlan *Header = nullptr; // Not owned.
    TBandPlan *Footer = nullptr; // Not owned.
    TfrxExpression Condition;
    // Value of Condition in the group now printing; a row that gives another value closes the
    // group. RunPage clears it so that a second pass does not start from the first pass's last
    // group.
    QVariant Last;
  };
  std::vector<TGroup> Groups;       // outer first
  std::vector<TDataPlan *> Details; // Not owned.
  TfrxExpression Filter;
  int Level = 0;
};

// A data band printed in columns: each record a cell of Count columns Step
// apart, across then down, or down each column and then across.
struct TfrxEngine::TColumnFlow {
  int Count = 1;
  double Step = 0;
  bool Down = false;
  int Records = 0; // down: how many records the band prints
  int Printed = 0;
  int Cell = 0;      // across: records since the row sequence began
  // These three record where the previous cell left the layout. If the cursor is elsewhere when
  // the next record comes, something else printed in between and ShowColumnRecord starts a fresh
  // row or block.
  double AfterY = 0; // where the last record left the layout
  int AfterPage = -1;
  int AfterColumn = 0;
  double BaseX = 0;
  double RowTop = 0, RowBottom = 0;  // across: the row being filled
  int BlockStart = 0, BlockRows = 0; // down: the block of columns being filled
  double BlockTop = 0;
};

// Owns every plan of one page. The plans are held through unique_ptr so that the raw pointers
// between them stay valid while the vectors grow.
struct TfrxEngine::TPagePlan {
  TfrxReportPage *Page = nullptr; // Not owned.
  std::vector<std::unique_ptr<TBandPlan>> Bands;
  std::vector<std::unique_ptr<TDataPlan>> Data;
  std::vector<TDataPlan *> Masters; // Not owned.
  TBandPlan *Title = nullptr, *Summary = nullptr, *PageHeader = nullptr, *PageFooter = nullptr,
            *ColumnHeader = nullptr, *ColumnFooter = nullptr, *Overlay = nullptr; // Not owned.
  bool IsSubreport = false; // printed where a subreport object places it, not as a page
  // Views placed on the page itself, outside any band: printed on every page.
  std::unique_ptr<TfrxBand> PageObjectsBand;
  TBandPlan *PageObjects = nullptr; // Not owned.
};

// Running state of one aggregate call. Owner is the band that shows the value and whose printing
// resets it; DataBand is the band whose rows feed it. All the figures are kept side by side and
// Kind picks one in AggregateValue.
struct TfrxEngine::TAggregate {
  TfrxAggregateKind Kind = TfrxAggregateKind::Sum;
  TfrxExpression Argument;
  QString BandName;
  int Flags = 0;
  const TfrxBand *Owner = nullptr;    // Not owned.
  const TfrxBand *DataBand = nullptr; // Not owned.
  double Sum = 0;
  bool AllIntegers = true;
  int Count = 0;
  QVariant Min, Max;
  void Reset() {
    Sum = 0;
    AllIntegers = true;
    Count = 0;
    Min = Max = QVariant();
  }
};

// What EvaluateBand found for one view, at the same index as in TBandPlan::Views. DrawBand and
// LayoutTables rely on that shared index.
struct TfrxEngine::TEvaluated {
  QString Text;
  TfrxCellHint Hint;
  bool HasHint = false;
  double Height = 0;
  double Shift = 0; // moved down by stretched views above it
  QImage Image;
  bool Visible = true;
  TfrxTextStyle Style;
  std::vector<TfrxTextRun> Runs;
  std::vector<TfrxRichParagraph> Rich; // a rich text's blocks of like paragraphs
};

namespace {
// Stands in for a dataset the template names but the host did not supply: no
// rows, every field null.
class TfrxEmptyDataSet : public TfrxDataSet {
public:
  TfrxEmptyDataSet() : TfrxDataSet(QStringLiteral("TfrxDataSet")) {}
  void Open() override {}
  void Close() override {}
  // Reporting itself as active keeps OpenDataSet from opening it and listing it among the datasets
  // to close.
  bool Active() const override { return true; }
  void First() override {}
  void Next() override {}
  bool Eof() const override { return true; }
  int RecordCount() const override { return 0; }
  QStringList FieldNames() const override { return {}; }
  QVariant Value(const QString &) const override { return {}; }
  data::TFieldType FieldType(const QString &) const override { return data::TFieldType::ftUnknown; }
  // Lets Field answer null for a field name this dataset cannot check, instead of raising an error
  // for an unknown field.
  bool KnowsFields() const override { return false; }
};
} // namespace

namespace {
// A memo's text with HTML tags: the plain text, and runs for what <b> <i> <u>
// <s> <font color> <sub> <sup> mark; <br> is a line break, entities are
// decoded and other tags are dropped.
QString HtmlText(const QString &pStHtml, std::vector<TfrxTextRun> &pRuns) {
  struct TState {
    std::uint8_t Style = 0;
    QRgb Color = kNoColor;
    std::int8_t Shift = 0;
    bool operator==(const TState &) const = default;
  };
  std::vector<TState> fonts; // <font> and <sub>/<sup> nest
  // Counters rather than flags, so that repeated tags nest: in <b><b>x</b>y</b> the y is still
  // bold. A closing tag without its opening one is ignored, because the counters stop at zero.
  int bold = 0, italic = 0, underline = 0, strike = 0;
  QString text;
  auto current = [&]() {
    TState s;
    s.Style = static_cast<std::uint8_t>((bold > 0 ? fs::Bold : 0) | (italic > 0 ? fs::Italic : 0) |
                                        (underline > 0 ? fs::Underline : 0) |
                                        (strike > 0 ? fs::StrikeOut : 0));
    // Inner entries override outer ones, but only in what they set: a <sub> inside a coloured
    // <font> keeps the colour and adds its own shift.
    for (const TState &f : fonts) {
      if (f.Color != kNoColor)
        s.Color = f.Color;
      if (f.Shift != 0)
        s.Shift = f.Shift;
    }
    return s;
  };
  // Text without any mark gets no run. A piece that touches the previous run and looks the same
  // extends it, so <b>a&amp;b</b>, which arrives as three pieces, ends as one run of length 3.
  auto append = [&](const QString &pStPiece) {
    const TState s = current();
    if (s == TState()) {
      text += pStPiece;
      return;
    }
    if (!pRuns.empty() && pRuns.back().Start + pRuns.back().Length == text.size() &&
        pRuns.back().Style == s.Style && pRuns.back().Color == s.Color &&
        pRuns.back().Shift == s.Shift) {
      pRuns.back().Length += static_cast<int>(pStPiece.size());
    } else {
      pRuns.push_back({static_cast<int>(text.size()), static_cast<int>(pStPiece.size()), s.Style,
                       s.Color, s.Shift});
    }
    text += pStPiece;
  };
  static const QRegularExpression colorPattern(QStringLiteral(R"(color\s*=\s*["']?([#\w]+))"),
                                               QRegularExpression::CaseInsensitiveOption);
  const qsizetype n = pStHtml.size();
  for (qsizetype i = 0; i < n;) {
    const QChar c = pStHtml[i];
    if (c == QLatin1Char('<')) {
      const qsizetype close = pStHtml.indexOf(QLatin1Char('>'), i);
      // A "<" with no ">" after it is no tag: the rest is printed as written.
      if (close < 0) {
        append(pStHtml.mid(i));
        break;
      }
      const QString tag = pStHtml.mid(i + 1, close - i - 1).trimmed();
      const bool ending = tag.startsWith(QLatin1Char('/'));
      // The name ends at the first blank, so <br /> gives "br" while <br/> gives "br/"; both
      // spellings are tested below.
      const QString name = (ending ? tag.mid(1) : tag).section(QLatin1Char(' '), 0, 0).toLower();
      const int step = ending ? -1 : 1;
      // A line break is added to the text directly, not through append, so no run covers it and
      // bold text after it begins a new run.
      if (name == QLatin1String("b") || name == QLatin1String("strong"))
        bold = std::max(0, bold + step);
      else if (name == QLatin1String("i") || name == QLatin1String("em"))
        italic = std::max(0, italic + step);
      else if (name == QLatin1String("u"))
        underline = std::max(0, underline + step);
      else if (name == QLatin1String("s") || name == QLatin1String("strike"))
        strike = std::max(0, strike + step);
      else if (name == QLatin1String("br") || name == QLatin1String("br/"))
        text += QStringLiteral("\r\n");
      else if (name == QLatin1String("font") || name == QLatin1String("sub") ||
               name == QLatin1String("sup")) {
        // A closing tag takes off the last entry whichever of the three names it carries, so these
        // tags are expected to nest properly.
        if (ending) {
          if (!fonts.empty())
            fonts.pop_back();
        } else {
          TState f;
          if (name == QLatin1String("sub"))
            f.Shift = -1;
          else if (name == QLatin1String("sup"))
            f.Shift = 1;
          const QRegularExpressionMatch m = colorPattern.match(tag);
          if (m.hasMatch()) {
            const QColor color(m.captured(1));
            if (color.isValid())
              f.Color = color.rgb();
          }
          // Pushed even when the colour is missing or not valid, so that the closing tag has an
          // entry to take off and does not remove an outer one.
          fonts.push_back(f);
        }
      }
      i = close + 1;
      continue;
    }
    if (c == QLatin1Char('&')) {
      static const std::pair<const char *, const char *> entities[] = {
          {"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&nbsp;", " "}};
      bool decoded = false;
      // The scan goes on after the whole entity, so decoded text is not decoded twice: "&amp;lt;"
      // prints as "&lt;".
      for (const auto &[entity, plain] : entities)
        if (QStringView(pStHtml).mid(i).startsWith(QLatin1String(entity))) {
          append(QString::fromLatin1(plain));
          i += static_cast<qsizetype>(qstrlen(entity));
          decoded = true;
          break;
        }
      if (decoded)
        continue;
    }
    // Starts one past i so that the loop advances even on an "&" that begins no known entity; that
    // character is then printed as it is.
    qsizetype j = i + 1;
    while (j < n && pStHtml[j] != QLatin1Char('<') && pStHtml[j] != QLatin1Char('&'))
      ++j;
    append(pStHtml.mid(i, j - i));
    i = j;
  }
  return text;
}
} // namespace

// A blank name gives a null pointer, which the callers turn into an error of their own. Any other
// name gets the one shared empty dataset and a single warning, upper and lower case taken as
// equal.
TfrxDataSet *TfrxEngine::MissingDataSet(const QString &pStName) {
  if (pStName.trimmed().isEmpty())
    return nullptr;
  if (!m_empty)
    m_empty = std::make_unique<TfrxEmptyDataSet>();
  if (!m_missingWarned.contains(pStName, Qt::CaseInsensitive)) {
    m_missingWarned.append(pStName);
    m_report.AddWarning(
        QStringLiteral("El conjunto de datos '%1' no está disponible; se imprime vacío.")
            .arg(pStName));
  }
  return m_empty.get();
}

TfrxEngine::TfrxEngine(TfrxReport &pReport) : m_report(pReport) {
  // The date and time variables read this moment, so all pages show the same one even if the
  // layout runs past midnight.
  m_start = QDateTime::currentDateTime();
}
TfrxEngine::~TfrxEngine() = default;

// --- script -----------------------------------------------------------------

TfrxEngine::TBandPlan *TfrxEngine::PlanOf(const TfrxBand *pBand) const {
  for (const auto &page : m_pages)
    for (const auto &plan : page->Bands)
      if (plan->Band == pBand)
        return plan.get();
  return nullptr;
}

const TfrxReportPage *TfrxEngine::CurrentPage() const {
  return m_page ? m_page->Page : nullptr;
}

// The same text is reported once per engine. Bands are evaluated for many rows and possibly in two
// passes, which would otherwise repeat the warning each time.
void TfrxEngine::Warn(const QString &pStText) {
  if (m_warned.contains(pStText))
    return;
  m_warned.append(pStText);
  m_report.AddWarning(pStText);
}

// Does nothing without a script or without a handler named for the event. The handler receives the
// object itself and may change it, so callers read Visible and the geometry again after this call.
void TfrxEngine::Fire(TfrxComponent &pObject, const char *pStEvent) {
  if (!m_script)
    return;
  const QString handler = pObject.Attributes.value(QLatin1String(pStEvent)).trimmed();
  if (handler.isEmpty() || !HandlerExists(handler))
    return;
  m_script->CallHandler(handler, ObjectValue({TfrxObjectRef::TKind::Component, &pObject, {}}));
}

void TfrxEngine::FireReport(const char *pStEvent) {
  if (!m_script)
    return;
  const QString handler = m_report.Attributes.value(QLatin1String(pStEvent)).trimmed();
  if (!handler.isEmpty() && HandlerExists(handler))
    m_script->CallHandler(handler, ObjectValue({TfrxObjectRef::TKind::Report, &m_report, {}}));
}

// Uses m_script without a test; callers check it first.
bool TfrxEngine::HandlerExists(const QString &pStHandler) {
  // Templates saved after their handler was deleted from the code still name
  // it; the designer's own runs went on without it.
  if (m_script->HasRoutine(pStHandler))
    return true;
  Warn(QStringLiteral("El manejador '%1' que nombra la plantilla no está en el guion; no se llama.")
           .arg(pStHandler));
  return false;
}

// --- planning ---------------------------------------------------------------

namespace {
// Gives the nesting depth BuildPage compares. It is called for the three data kinds only, so the
// default stands for subdetail bands.
int DataLevel(const TfrxBand &pBand) {
  switch (pBand.Kind()) {
  case TfrxBandKind::MasterData:
    return 0;
  case TfrxBandKind::DetailData:
    return 1;
  default:
    return 2;
  }
}

// Turns a printf-like pattern into a spreadsheet format: "%2.2n" becomes "#,##0.00", "%d" becomes
// "0" and "%.3f" becomes "0.000". Without a precision two decimals are taken. A "g" pattern has no
// fixed form and gives none.
QString NumberFormatOf(const TfrxDisplayFormat &pFormat) {
  if (pFormat.Kind != TfrxFormatKind::fkNumeric)
    return {};
  static const QRegularExpression pattern(QStringLiteral(R"(%-?\d*(?:\.(\d+))?([dfnmg]))"),
                                          QRegularExpression::CaseInsensitiveOption);
  const QRegularExpressionMatch match = pattern.match(pFormat.FormatStr);
  if (!match.hasMatch())
    return {};
  const QString type = match.captured(2).toLower();
  if (type == QLatin1String("g"))
    return {};
  const int decimals = type == QLatin1String("d")    ? 0
                       : match.captured(1).isEmpty() ? 2
                                                     : match.captured(1).toInt();
  // The cell format is only a hint; DelphiFormat refuses absurd precisions itself.
  if (decimals > 30)
    return {};
  QString text = (type == QLatin1String("n") || type == QLatin1String("m"))
                     ? QStringLiteral("#,##0")
                     : QStringLiteral("0");
  if (decimals > 0)
    text += QLatin1Char('.') + QString(decimals, QLatin1Char('0'));
  return text;
}
} // namespace

TfrxEngine::TBandPlan *TfrxEngine::PlanBand(TfrxBand *pBand, TPagePlan &pPage) {
  auto plan = std::make_unique<TBandPlan>();
  plan->Band = pBand;
  for (const auto &object : pBand->Objects())
    plan->Objects.push_back(object.get());
  TBandPlan *raw = plan.get();
  // The plan is stored before the child is looked for, so that the search for repeats below also
  // finds this band and a chain that returns to it ends. raw stays valid because the vector moves
  // the owning pointers, not the plans.
  pPage.Bands.push_back(std::move(plan));
  if (!pBand->ChildName.isEmpty()) {
    for (const auto &object : pPage.Page->Objects())
      if (auto *child = dynamic_cast<TfrxBand *>(object.get());
          child && child != pBand && child->Kind() == TfrxBandKind::Child &&
          child->Name.compare(pBand->ChildName, Qt::CaseInsensitive) == 0) {
        // A child chain that loops back is cut where it repeats.
        bool seen = false;
        for (const auto &existing : pPage.Bands)
          if (existing->Band == child)
            seen = true;
        if (!seen)
          raw->Child = PlanBand(child, pPage);
        break;
      }
  }
  return raw;
}

// Derives the band tree from the vertical order of the bands alone: a header belongs to the next
// data band, footers to the nearest open one, and detail bands to the shallower data band above
// them. The caller gets the result as a new entry in m_pages.
void TfrxEngine::BuildPage(TfrxReportPage &pPage) {
  auto page = std::make_unique<TPagePlan>();
  page->Page = &pPage;
  std::vector<TfrxBand *> bands;
  for (const auto &object : pPage.Objects())
    if (auto *band = dynamic_cast<TfrxBand *>(object.get()))
      bands.push_back(band);
  // A stable sort keeps the template's order for bands with the same Top, so the tree does not
  // vary between runs.
  std::stable_sort(bands.begin(), bands.end(),
                   [](const TfrxBand *a, const TfrxBand *b) { return a->Top < b->Top; });

  TBandPlan *pendingHeader = nullptr;
  std::vector<TBandPlan *> pendingGroups;
  std::vector<TDataPlan *> open; // data bands, outermost first
  for (TfrxBand *band : bands) {
    switch (band->Kind()) {
    case TfrxBandKind::Child:
      break; // reached through its parent's Child
    case TfrxBandKind::ReportTitle:
      page->Title = PlanBand(band, *page);
      break;
    case TfrxBandKind::ReportSummary:
      page->Summary = PlanBand(band, *page);
      break;
    case TfrxBandKind::PageHeader:
      page->PageHeader = PlanBand(band, *page);
      break;
    case TfrxBandKind::PageFooter:
      page->PageFooter = PlanBand(band, *page);
      break;
    case TfrxBandKind::ColumnHeader:
      page->ColumnHeader = PlanBand(band, *page);
      break;
    case TfrxBandKind::ColumnFooter:
      page->ColumnFooter = PlanBand(band, *page);
      break;
    case TfrxBandKind::Overlay:
      page->Overlay = PlanBand(band, *page);
      break;
    case TfrxBandKind::Header:
      pendingHeader = PlanBand(band, *page);
      break;
    case TfrxBandKind::GroupHeader:
      pendingGroups.push_back(PlanBand(band, *page));
      break;
    case TfrxBandKind::MasterData:
    case TfrxBandKind::DetailData:
    case TfrxBandKind::SubdetailData: {
      auto data = std::make_unique<TDataPlan>();
      data->Band = static_cast<TfrxDataBand *>(band);
      data->Plan = PlanBand(band, *page);
      data->Level = DataLevel(*band);
      data->Header = pendingHeader;
      pendingHeader = nullptr;
      // Group headers met since the last data band are attached here in page order, which makes
      // the first one the outermost group.
      for (TBandPlan *group : pendingGroups) {
        TDataPlan::TGroup g;
        g.Header = group;
        data->Groups.push_back(std::move(g));
      }
      pendingGroups.clear();
      // Bands as deep or deeper are closed first. After a master and a detail, a second detail
      // removes the first and becomes its sibling under the master; a second master empties the
      // stack and joins Masters.
      while (!open.empty() && open.back()->Level >= data->Level)
        open.pop_back();
      if (open.empty())
        page->Masters.push_back(data.get());
      else
        open.back()->Details.push_back(data.get());
      open.push_back(data.get());
      page->Data.push_back(std::move(data));
      break;
    }
    case TfrxBandKind::Footer: {
      TBandPlan *footer = PlanBand(band, *page);
      // A data band that already has its footer is closed. With a master and a detail open, the
      // first footer goes to the detail and the second to the master, so footers run from the
      // inside out.
      while (!open.empty() && open.back()->Footer)
        open.pop_back();
      if (!open.empty())
        open.back()->Footer = footer;
      else
        m_report.AddWarning(QStringLiteral("El pie '%1' no tiene banda de datos.").arg(band->Name));
      break;
    }
    case TfrxBandKind::GroupFooter: {
      TBandPlan *footer = PlanBand(band, *page);
      bool placed = false;
      // Searches from the innermost data band and group outwards for a group still without a
      // footer. With two groups on one band, the first footer closes the inner group and the next
      // the outer one.
      for (auto it = open.rbegin(); it != open.rend() && !placed; ++it)
        for (auto g = (*it)->Groups.rbegin(); g != (*it)->Groups.rend(); ++g)
          if (!g->Footer) {
            g->Footer = footer;
            placed = true;
            break;
          }
      if (!placed)
        m_report.AddWarning(
            QStringLiteral("El pie de grupo '%1' no tiene encabezado de grupo.").arg(band->Name));
      break;
    }
    }
  }
  std::vector<TfrxComponent *> loose;
  for (const auto &object : pPage.Objects())
    if (!dynamic_cast<TfrxBand *>(object.get()) && !dynamic_cast<TfrxDataSet *>(object.get()))
      loose.push_back(object.get());
  if (!loose.empty()) {
    page->PageObjectsBand =
        std::make_unique<TfrxBand>(QStringLiteral("TfrxOverlay"), TfrxBandKind::Overlay);
    page->PageObjects = PlanBand(page->PageObjectsBand.get(), *page);
    // The made-up band has no objects of its own, so PlanBand leaves the list empty and the loose
    // objects are put in here. This has to happen before CompileBand turns Objects into Views.
    page->PageObjects->Objects = loose;
  }
  // Bands nothing prints by itself (a child nobody names) are still planned:
  // a page built by its script shows them with Engine.ShowBand.
  for (TfrxBand *band : bands) {
    // Bands already reached by the switch or through a parent's child name are left alone, so that
    // a band does not get two plans.
    bool planned = false;
    for (const auto &plan : page->Bands)
      planned = planned || plan->Band == band;
    if (!planned)
      PlanBand(band, *page);
  }
  m_pages.push_back(std::move(page));
}

// Works out the font from the memo, its band or the page, going outwards while ParentFont is set.
// The page is taken from m_page, which must be the one holding the band; Run sets it before
// compiling for that reason.
TfrxTextStyle TfrxEngine::MemoStyle(const TBandPlan &pPlan, const TfrxMemoView &pMemo) const {
  const TfrxBand &band = *pPlan.Band;
  const TfrxFont &pageFont = m_page->Page->Font;
  const TfrxFont &bandFont = band.ParentFont ? pageFont : band.Font;
  TfrxTextStyle style;
  style.Font = pMemo.ParentFont ? bandFont : pMemo.Font;
  style.HAlign = pMemo.HAlign;
  style.VAlign = pMemo.VAlign;
  style.WordWrap = pMemo.WordWrap;
  style.Rotation = pMemo.Rotation;
  style.Fill = pMemo.Color;
  style.Frame = pMemo.Frame;
  style.GapX = pMemo.GapX;
  style.GapY = pMemo.GapY;
  return style;
}

// Runs at compile time and again when a script has changed the memo's text, so everything derived
// from the old text is reset here.
void TfrxEngine::CompileMemoText(TViewPlan &pView, TfrxMemoView &pMemo) {
  QString open = QStringLiteral("["), close = QStringLiteral("]");
  // Expects the opening and closing marks separated by a comma. If the split does not give two
  // non-empty parts, the square brackets stay in force.
  const QStringList delimiters = pMemo.ExpressionDelimiters.split(QLatin1Char(','));
  if (delimiters.size() == 2 && !delimiters[0].isEmpty() && !delimiters[1].isEmpty()) {
    open = delimiters[0];
    close = delimiters[1];
  }
  QString text = pMemo.Text;
  // Keeps the text as the memo holds it, before the field is put in below. EvaluateBand compares
  // memo->Text with it, so storing the rewritten text would force a compile for each row.
  pView.CompiledText = text;
  if (text.isEmpty() && !pMemo.DataField.isEmpty()) {
    QString dataSet = pMemo.DataSetName;
    if (dataSet.isEmpty())
      dataSet = pMemo.Attributes.value(QStringLiteral("DataSet"));
    // A memo bound to a field is treated as a text with one expression: field Total of dataset
    // Ventas becomes [<Ventas."Total">]. The marks go back to square brackets because this text is
    // written with them whatever the memo uses.
    text = QStringLiteral("[<%1.\"%2\">]").arg(dataSet, pMemo.DataField);
    open = QStringLiteral("[");
    close = QStringLiteral("]");
  }
  pView.Parts.clear();
  try {
    if (pMemo.AllowExpressions)
      pView.Parts = CompileText(text, open, close, *this);
    else
      pView.Parts.push_back(TfrxTextPart{text, {}, {}, {}, {}});
  } catch (const Exception &e) {
    throw Exception(QStringLiteral("%1 (objeto '%2')").arg(e.Message(), pMemo.Name));
  }
  pView.CallsOut = false;
  // Run reads m_usesTotalPages to choose the number of passes, which is one reason all bands are
  // compiled before the first pass.
  for (const TfrxTextPart &part : pView.Parts) {
    if (part.Expression.UsesTotalPages())
      m_usesTotalPages = true;
    if (part.Expression.CallsOut())
      pView.CallsOut = true;
  }
  // One expression among literal texts: a spreadsheet gets its number with the literals
  // in the display format.
  pView.NumberPart = -1;
  pView.Prefix.clear();
  pView.Suffix.clear();
  pView.FormattedArgument = {};
  pView.FormattedPicture.clear();
  // NumberPart ends as -1 without expressions, as the index of the only one, or as -2 with
  // several. "Total: [X] kg" gives index 1, Prefix "Total: " and Suffix " kg".
  for (int i = 0; i < static_cast<int>(pView.Parts.size()); ++i) {
    if (pView.Parts[static_cast<std::size_t>(i)].Expression.IsNull())
      continue;
    pView.NumberPart = pView.NumberPart == -1 ? i : -2;
  }
  if (pView.NumberPart >= 0) {
    for (int i = 0; i < static_cast<int>(pView.Parts.size()); ++i)
      (i < pView.NumberPart ? pView.Prefix : pView.Suffix) +=
          i == pView.NumberPart ? QString() : pView.Parts[static_cast<std::size_t>(i)].Literal;
    pView.Parts[static_cast<std::size_t>(pView.NumberPart)].Expression.FormattedNumber(
        pView.FormattedPicture, pView.FormattedArgument);
  }
}

// m_compilingBand tells RegisterAggregate, which the expression compiler calls back, which band
// owns an aggregate. AggregateBand must be filled in before this, since the same callback copies
// it.
void TfrxEngine::CompileBand(TBandPlan &pPlan) {
  m_compilingBand = &pPlan;
  for (TfrxComponent *object : pPlan.Objects) {
    TViewPlan plan;
    plan.Left = object->Left;
    plan.Top = object->Top;
    plan.Width = object->Width;
    plan.Height = object->Height;
    if (auto *memo = dynamic_cast<TfrxMemoView *>(object)) {
      plan.View = memo;
      plan.Kind = TViewKind::Memo;
      CompileMemoText(plan, *memo);
      plan.Style = MemoStyle(pPlan, *memo);
      plan.NumberFormatText = NumberFormatOf(memo->DisplayFormat);
    } else if (auto *picture = dynamic_cast<TfrxPictureView *>(object)) {
      plan.View = picture;
      plan.Kind = TViewKind::Picture;
      if (!picture->DataField.isEmpty()) {
        QString dataSet = picture->DataSetName;
        if (dataSet.isEmpty())
          dataSet = picture->Attributes.value(QStringLiteral("DataSet"));
        plan.PictureDataSet = m_report.FindDataSet(dataSet);
        // A named dataset that is absent is replaced by the empty one; only a blank name is still
        // null after this and raises the error.
        if (!plan.PictureDataSet)
          plan.PictureDataSet = MissingDataSet(dataSet);
        if (!plan.PictureDataSet)
          throw Exception(QStringLiteral("El conjunto de datos '%1' de la imagen '%2' no existe.")
                              .arg(dataSet, picture->Name));
      }
    } else if (auto *line = dynamic_cast<TfrxLineView *>(object)) {
      plan.View = line;
      plan.Kind = TViewKind::Line;
    } else if (auto *shape = dynamic_cast<TfrxShapeView *>(object)) {
      plan.View = shape;
      plan.Kind = TViewKind::Shape;
    } else if (auto *other = dynamic_cast<TfrxUnsupportedObject *>(object);
               other && other->IsVisual) {
      // Objects without a class of their own are told apart by class name. A chart without series
      // and a rich text without stored text stay a frame and are warned about, as are unknown
      // classes; a subreport stays a frame without a warning.
      plan.Other = other;
      plan.Kind = TViewKind::Frame;
      const QString kind = other->ClassName();
      if (kind == QLatin1String("TfrxBarCodeView") || kind == QLatin1String("TfrxBarcode2DView"))
        plan.Kind = TViewKind::Barcode;
      else if (kind == QLatin1String("TfrxCheckBoxView"))
        plan.Kind = TViewKind::CheckBox;
      else if (kind == QLatin1String("TfrxGradientView"))
        plan.Kind = TViewKind::Gradient;
      else if (kind == QLatin1String("TfrxChartView") &&
               other->Attributes.value(QStringLiteral("SeriesCount")).toInt() > 0)
        plan.Kind = TViewKind::Chart;
      else if (kind == QLatin1String("TfrxRichView") &&
               other->Attributes.contains(QStringLiteral("RichText")))
        plan.Kind = TViewKind::Rich;
      else if (kind == QLatin1String("TfrxOLEView")) {
        plan.Still = OlePicture(other->Attributes);
        if (!plan.Still.isNull())
          plan.Kind = TViewKind::Ole;
        else
          Warn(QStringLiteral("El objeto OLE '%1' no guarda una imagen que se pueda dibujar; se "
                              "imprime su marco.")
                   .arg(other->Name));
      } else if (kind != QLatin1String("TfrxSubreport"))
        Warn(QStringLiteral("El objeto '%1' (%2) no se dibuja; se imprime su marco.")
                 .arg(other->Name, kind));
    } else if (auto *table = dynamic_cast<TfrxTableObject *>(object)) {
      // The table's own plan carries its events; its cells print as memos,
      // which LayoutTables places.
      plan.View = table;
      plan.Kind = TViewKind::Table;
      for (const auto &part : table->Objects())
        if (!dynamic_cast<TfrxTableRow *>(part.get()) &&
            !dynamic_cast<TfrxTableColumn *>(part.get()))
          Warn(QStringLiteral("El objeto '%1' (%2) de la tabla '%3' no se dibuja.")
                   .arg(part->Name, part->ClassName(), table->Name));
      // The table's own view goes in just before its cells. LayoutTables counts on that order when
      // it writes the grown height to the view ahead of the first cell.
      pPlan.Views.push_back(std::move(plan));
      for (const TfrxTableCellPlace &place : table->PrintedCells()) {
        for (const auto &inner : place.Cell->Objects())
          Warn(QStringLiteral("El objeto '%1' (%2) de la celda '%3' no se dibuja.")
                   .arg(inner->Name, inner->ClassName(), place.Cell->Name));
        TViewPlan cell;
        cell.View = place.Cell;
        cell.Kind = TViewKind::Memo;
        cell.Table = table;
        cell.Place = place;
        // The place is written to the cell object itself because EvaluateBand reads the geometry
        // back from the object for each row.
        place.Cell->Left = table->Left + table->ColumnLeft(place.Column);
        place.Cell->Width = table->ColumnsWidth(place.Column, place.ColSpan);
        CompileMemoText(cell, *place.Cell);
        cell.Style = MemoStyle(pPlan, *place.Cell);
        cell.NumberFormatText = NumberFormatOf(place.Cell->DisplayFormat);
        pPlan.Views.push_back(std::move(cell));
      }
      // The table's plan was already moved into Views above, so the common push at the end of the
      // loop must be skipped.
      continue;
    } else if (auto *cross = dynamic_cast<TfrxCrossView *>(object)) {
      plan.View = cross;
      plan.Kind = TViewKind::Cross;
      for (const auto &inner : cross->Objects())
        Warn(QStringLiteral("El objeto '%1' (%2) de la tabla cruzada '%3' no se dibuja.")
                 .arg(inner->Name, inner->ClassName(), cross->Name));
    } else {
      continue;
    }
    pPlan.Views.push_back(std::move(plan));
  }
  m_compilingBand = nullptr;
}

// --- host ---------------------------------------------------------------------

namespace {

bool IsHostFunctionCall(const QString &pStName) {
  return pStName.compare(QLatin1String("CallHbFunc"), Qt::CaseInsensitive) == 0;
}

} // namespace

// Functions registered in the report come first, then the CallHbFunc call, then the routines of
// the template's script. With none of them the answer is negative, which CallUserFunction also
// reads as no such routine.
int TfrxEngine::UserFunctionArity(const QString &pStName) {
  const TfrxFunctionInfo *info = m_report.FindFunction(pStName);
  if (info)
    return info->ParamCount;
  if (IsHostFunctionCall(pStName))
    return 2;
  // A memo's expression may call the functions the template's script declares.
  return m_script ? m_script->RoutineArity(pStName) : -1;
}

// The returned id is the index into m_aggregates, which AggregateValue uses later. Entries must
// therefore not be removed or reordered once an expression holds an id.
int TfrxEngine::RegisterAggregate(TfrxAggregateKind pKind, const TfrxExpression &pArgument,
                                  const QString &pStBand, int pInFlags) {
  auto aggregate = std::make_unique<TAggregate>();
  aggregate->Kind = pKind;
  aggregate->Argument = pArgument;
  aggregate->BandName = pStBand;
  aggregate->Flags = pInFlags;
  if (m_compilingBand) {
    aggregate->Owner = m_compilingBand->Band;
    aggregate->DataBand = m_compilingBand->AggregateBand;
  }
  // A band named in the call replaces the default taken from the band being compiled; a name that
  // is not a data band is an error at compile time, not while printing.
  if (!pStBand.isEmpty()) {
    aggregate->DataBand = dynamic_cast<TfrxDataBand *>(m_report.FindObject(pStBand));
    if (!aggregate->DataBand)
      throw Exception(QStringLiteral("La banda de datos '%1' no existe.").arg(pStBand));
  }
  m_aggregates.push_back(std::move(aggregate));
  return static_cast<int>(m_aggregates.size()) - 1;
}

QVariant TfrxEngine::Variable(const QString &pStName) {
  // A memo's own value, while its highlights and OnAfterData are evaluated.
  if (m_inMemoValue && pStName.compare(QLatin1String("Value"), Qt::CaseInsensitive) == 0)
    return m_memoValue;
  const TfrxVariables::TItem *item = m_report.Variables.Find(pStName);
  // A variable declared with a blank text has no value of its own: the lookup goes on to the
  // global variables and to OnGetValue. As it is declared, no warning follows if nobody answers.
  if (item && item->Value.isValid() &&
      !(item->Value.typeId() == QMetaType::QString && item->Value.toString().trimmed().isEmpty())) {
    // A stored text is an expression to evaluate; values of other types are the result already.
    if (item->Value.typeId() != QMetaType::QString)
      return item->Value;
    // m_evaluating holds the names now being worked out. If A uses B and B uses A, the second
    // visit to A finds its name here and raises an error instead of recursing without end.
    if (m_evaluating.contains(pStName, Qt::CaseInsensitive))
      throw Exception(QStringLiteral("La variable '%1' se refiere a sí misma.").arg(pStName));
    auto it = m_variableCache.find(pStName.toUpper());
    if (it == m_variableCache.end()) {
      try {
        it = m_variableCache.insert(pStName.toUpper(),
                                    CompileExpression(item->Value.toString(), *this));
      } catch (const Exception &e) {
        throw Exception(QStringLiteral("%1 (variable '%2')").arg(e.Message(), pStName));
      }
    }
    m_evaluating.append(pStName);
    // Removes the name on exceptions too; otherwise the next use of the variable would look like a
    // loop.
    const auto leave = qScopeGuard([this] { m_evaluating.removeLast(); });
    return EvaluateExpression(*it, *this);
  }
  const TfrxVariables &globals = frxGlobalVariables();
  if (const TfrxVariables::TItem *global = globals.Find(pStName))
    return global->Value;
  // The script's own globals are seen by the report's expressions.
  if (QVariant value; !item && m_script && m_script->Global(pStName, value))
    return value;
  if (!item) {
    const QVariant object = NamedObject(pStName);
    if (object.isValid())
      return object;
  }
  QVariant value;
  if (m_report.OnGetValue)
    m_report.OnGetValue(pStName, value);
  if (!value.isValid() && !item) {
    // A name the host would supply at run time: printed empty, and said so.
    Warn(QStringLiteral("La variable '%1' no está definida; se imprime vacía.").arg(pStName));
  }
  return value;
}

// Reverses the order Variable uses: here an object of the report comes before a variable of the
// same name.
QVariant TfrxEngine::ObjectName(const QString &pStName) {
  // A memo named like a report variable: n60dias.Font.Color is the memo's.
  if (m_report.FindObject(pStName))
    return NamedObject(pStName);
  return Variable(pStName);
}

// Date and time come from the start of the run, and the page total is 0 until a counting pass has
// ended.
QVariant TfrxEngine::SystemVariable(TfrxSysVar pVar) {
  switch (pVar) {
  case TfrxSysVar::Date:
    return m_start.date();
  case TfrxSysVar::Time:
    return m_start.time();
  case TfrxSysVar::Page:
    return m_pageNo;
  case TfrxSysVar::TotalPages:
    return m_totalPages;
  case TfrxSysVar::Line:
    return m_line;
  }
  return {};
}

// Remembers only the datasets opened here, so that Run does not close one the host had open
// already. An active dataset also keeps its current row, because First is called only after
// opening.
TfrxDataSet *TfrxEngine::OpenDataSet(TfrxDataSet *pDataSet) {
  if (!pDataSet->Active()) {
    pDataSet->Open();
    pDataSet->First();
    m_opened.push_back(pDataSet);
  }
  return pDataSet;
}

// pCache belongs to the caller: the first call fills it, and later calls through the same slot
// skip the search by name. The dataset is opened on first use, so one that no band or field
// touches stays closed.
QVariant TfrxEngine::Field(const QString &pStDataSet, const QString &pStField,
                           TfrxDataSet *&pCache) {
  if (!pCache) {
    pCache = m_report.FindDataSet(pStDataSet);
    if (!pCache)
      pCache = MissingDataSet(pStDataSet);
    if (!pCache)
      throw Exception(QStringLiteral("Conjunto de datos desconocido: '%1'.").arg(pStDataSet));
  }
  if (pCache == m_empty.get())
    return {};
  OpenDataSet(pCache);
  if (!pCache->KnowsFields())
    return {};
  if (pCache->Eof() && pCache->RecordCount() == 0) {
    // An empty dataset prints nothing, but a field it lacks is still an error.
    if (!pCache->FieldNames().contains(pStField, Qt::CaseInsensitive))
      throw Exception(
          QStringLiteral("Campo '%1' no encontrado en '%2'.").arg(pStField, pStDataSet));
    return {};
  }
  return pCache->Value(pStField);
}

// A function registered in the report wins over each built-in answer, which is why every branch
// tests FindFunction first. What remains goes to the host's callback with its name in upper case.
QVariant TfrxEngine::CallUserFunction(const QString &pStName, QVariantList &pVaArgs) {
  if (pStName.compare(QLatin1String("ShowMessage"), Qt::CaseInsensitive) == 0 &&
      !m_report.FindFunction(pStName)) {
    // A run has nobody to read a message box: the text goes with the warnings.
    m_report.AddWarning(
        QStringLiteral("Mensaje del guion: %1").arg(VariantToText(pVaArgs.value(0))));
    return {};
  }
  if (m_script && !m_report.FindFunction(pStName) && m_script->RoutineArity(pStName) >= 0)
    return m_script->CallRoutine(pStName, pVaArgs);
  if (IsHostFunctionCall(pStName) && !m_report.FindFunction(pStName)) {
    // The application that wrote the template answered CallHbFunc itself; this
    // host supplies no such functions, so the call prints empty and is said.
    Warn(QStringLiteral("La función del anfitrión '%1' (CallHbFunc) no está disponible; se imprime "
                        "vacía.")
             .arg(VariantToText(pVaArgs.value(0))));
    return QString();
  }
  if (!m_report.OnUserFunction)
    throw Exception(
        QStringLiteral("La función '%1' no tiene quién la atienda en este reporte.").arg(pStName));
  return m_report.OnUserFunction(pStName.toUpper(), pVaArgs);
}

QVariant TfrxEngine::AggregateValue(int pInId) {
  const TAggregate &a = *m_aggregates.at(static_cast<size_t>(pInId));
  switch (a.Kind) {
  case TfrxAggregateKind::Sum:
    // Whole numbers are returned as an integer so that they print without decimals. The limit
    // stays just under 2 to the 53rd, about 9.007e15, beyond which a double no longer holds each
    // integer exactly.
    if (a.AllIntegers && std::fabs(a.Sum) < 9e15)
      return static_cast<qint64>(a.Sum);
    return a.Sum;
  case TfrxAggregateKind::Count:
    return a.Count;
  case TfrxAggregateKind::Avg:
    // No rows counted gives 0 rather than a division by zero, and Min and Max likewise answer 0
    // when they have seen no value.
    return a.Count == 0 ? QVariant(0) : QVariant(a.Sum / a.Count);
  case TfrxAggregateKind::Min:
    return a.Min.isValid() ? a.Min : QVariant(0);
  case TfrxAggregateKind::Max:
    return a.Max.isValid() ? a.Max : QVariant(0);
  }
  return {};
}

// Called once for each row that prints; the expressions are evaluated on the dataset's current
// row, so it has to run before Next.
void TfrxEngine::Accumulate(const TfrxBand *pDataBand) {
  for (const auto &aggregate : m_aggregates) {
    TAggregate &a = *aggregate;
    if (a.DataBand != pDataBand)
      continue;
    ++a.Count;
    // Counts rows whatever the argument, so its expression is not evaluated.
    if (a.Kind == TfrxAggregateKind::Count)
      continue;
    const QVariant value = EvaluateExpression(a.Argument, *this);
    // An empty value takes no part in a mean, so the count is taken back: 10, empty and 20 average
    // 15, not 10.
    if (!value.isValid() || value.isNull()) {
      if (a.Kind == TfrxAggregateKind::Avg)
        --a.Count;
      continue;
    }
    const double number = VariantToDouble(value);
    a.Sum += number;
    // One value of another type makes the total a floating-point number until the next reset, even
    // if the sum happens to be whole.
    if (value.typeId() != QMetaType::Int && value.typeId() != QMetaType::LongLong &&
        value.typeId() != QMetaType::Short && value.typeId() != QMetaType::UInt)
      a.AllIntegers = false;
    // Values are compared as numbers but stored as they came, so the smallest or largest date is
    // still returned as a date.
    if (!a.Min.isValid() || number < VariantToDouble(a.Min))
      a.Min = value;
    if (!a.Max.isValid() || number > VariantToDouble(a.Max))
      a.Max = value;
  }
}

// Restarts the aggregates shown by a band once it has printed, which makes a group footer's total
// cover its own group only. Those with the value 2 set in Flags run on through the report.
void TfrxEngine::ResetAggregates(const TfrxBand *pOwner, bool pBoPageFooter) {
  for (const auto &aggregate : m_aggregates) {
    if (aggregate->Owner != pOwner)
      continue;
    if (aggregate->Flags & 2)
      continue; // running total
    if (!pBoPageFooter && pOwner->Kind() == TfrxBandKind::ReportSummary)
      continue;
    aggregate->Reset();
  }
}

// Compiled expressions are kept by their source text, so charts and bar codes that evaluate the
// same text for many rows compile it once.
QVariant TfrxEngine::Calc(const QString &pStExpression) {
  auto it = m_calcCache.find(pStExpression);
  if (it == m_calcCache.end())
    it = m_calcCache.insert(pStExpression, CompileExpression(pStExpression, *this));
  return EvaluateExpression(*it, *this);
}

// --- formatting -------------------------------------------------------------

QString TfrxEngine::FormatValue(const TfrxMemoView &pMemo, const QVariant &pVaValue,
                                const TfrxDisplayFormat *pFormat) const {
  // A format written inside the memo's text replaces the memo's own for that one value.
  const TfrxDisplayFormat &format = pFormat ? *pFormat : pMemo.DisplayFormat;
  const bool null = !pVaValue.isValid() || pVaValue.isNull();
  // Tested before any formatting, so a zero disappears whatever the format; a text such as "0"
  // stays unless IsNumeric takes it for a number.
  if (pMemo.HideZeros && !null && (IsNumeric(pVaValue)) && pVaValue.toDouble() == 0.0)
    return {};
  if (null)
    return {};
  switch (format.Kind) {
  case TfrxFormatKind::fkNumeric: {
    if (format.FormatStr.isEmpty())
      return VariantToText(pVaValue);
    TfrxFormatSettings &settings = frxFormatSettings();
    // The separators live in global settings that the formatting functions read. They are changed
    // for this one value and put back by the guard below, also when formatting throws, or later
    // values would print with this memo's separators.
    const TfrxFormatSettings saved = settings;
    if (!format.DecimalSeparator.isEmpty())
      settings.DecimalSeparator = format.DecimalSeparator[0];
    if (!format.ThousandSeparator.isEmpty())
      settings.ThousandSeparator = format.ThousandSeparator[0];
    const auto restore = qScopeGuard([&settings, &saved] { settings = saved; });
    QString text;
    {
      double value = 0.0;
      try {
        value = VariantToDouble(pVaValue);
      } catch (const rtl::EConvertError &) {
        // A text that is no number (often one a script already formatted)
        // prints as it is, as the designer's runs show it.
        if (pVaValue.typeId() != QMetaType::QString)
          throw;
        return pVaValue.toString();
      }
      if (format.FormatStr.contains(QLatin1Char('%'))) {
        static const QRegularExpression integralFormat(QStringLiteral("%[-\\d.]*[dDuUxX]"));
        // A memo formats every row with the same pattern: its kind is found once.
        static QHash<QString, bool> integralFormats;
        auto known = integralFormats.constFind(format.FormatStr);
        if (known == integralFormats.cend())
          known =
              integralFormats.insert(format.FormatStr, format.FormatStr.contains(integralFormat));
        const bool integral = *known;
        // The negated test also catches a value that is not a number, since comparisons with it
        // are false. The limit lies below the largest 64-bit integer, about 9.22e18, which llround
        // must not pass.
        if (integral && !(std::fabs(value) < 9.2e18))
          throw Exception(QStringLiteral("El valor %1 no cabe en el formato entero '%2'.")
                              .arg(DelphiFloatToStr(value), format.FormatStr));
        // An integer pattern needs an integer argument, so the value is rounded first, halves away
        // from zero: 2.5 prints as 3.
        text = DelphiFormat(
            format.FormatStr,
            {integral ? QVariant(static_cast<qint64>(std::llround(value))) : QVariant(value)});
      } else {
        text = DelphiFormatFloat(format.FormatStr, value);
      }
    }
    return text;
  }
  case TfrxFormatKind::fkDateTime: {
    QDate date;
    QTime time;
    VariantToDateAndTime(pVaValue, date, time);
    return DelphiFormatDateTime(format.FormatStr, date, time);
  }
  case TfrxFormatKind::fkBoolean: {
    const QStringList words = format.FormatStr.split(QLatin1Char(','));
    const bool value =
        pVaValue.typeId() == QMetaType::Bool ? pVaValue.toBool() : VariantToDouble(pVaValue) != 0;
    // The first word stands for false and the second for true, so "No,Yes" prints Yes for 1.
    // Without exactly two words the plain value is printed.
    if (words.size() == 2)
      return value ? words[1] : words[0];
    return VariantToText(pVaValue);
  }
  case TfrxFormatKind::fkText:
    break;
  }
  return VariantToText(pVaValue);
}

// --- layout -----------------------------------------------------------------

bool TfrxEngine::Run() {
  // Whatever ends the layout (done, stopped, failed), the datasets it opened
  // for the report are closed again.
  const auto closeOpened = qScopeGuard([this] {
    for (TfrxDataSet *dataSet : m_opened)
      if (dataSet->CloseDataSource)
        dataSet->Close();
  });
  // A negative budget in the report means that the general setting applies.
  m_budgetMs =
      m_report.TimeBudgetMs >= 0 ? m_report.TimeBudgetMs : TfrxReport::SettingTimeBudgetMs();
  m_clock.start();
  m_report.ResolveDataSets();
  const QString scriptText = m_report.ScriptText.join(QStringLiteral("\n"));
  if (!scriptText.trimmed().isEmpty()) {
    // The script is built before any expression is compiled, because UserFunctionArity asks it for
    // the functions it declares. An unsupported language is an error only if the script holds
    // code.
    auto script = std::make_unique<TfrxScript>(scriptText, *this, m_report.ScriptLimits);
    if (!script->Empty() &&
        m_report.ScriptLanguage.compare(QLatin1String("PascalScript"), Qt::CaseInsensitive) != 0)
      throw Exception(QStringLiteral("El lenguaje de guion '%1' de la plantilla no está soportado.")
                          .arg(m_report.ScriptLanguage));
    if (!script->Empty())
      m_script = std::move(script);
    // Texts a script writes may ask for the page count: count pages first.
    if (m_script && scriptText.contains(QLatin1String("TotalPages"), Qt::CaseInsensitive))
      m_usesTotalPages = true;
  }
  for (const auto &page : m_report.Pages())
    if (auto *reportPage = dynamic_cast<TfrxReportPage *>(page.get()))
      BuildPage(*reportPage);
  if (m_pages.empty())
    return false;
  // A page named by a subreport object on another page is printed only from there, so RunPass
  // leaves it out. Names are compared without regard to case.
  for (const auto &page : m_pages)
    for (const auto &band : page->Bands)
      for (TfrxComponent *object : band->Objects)
        if (object->ClassName() == QLatin1String("TfrxSubreport"))
          for (const auto &target : m_pages)
            if (target->Page->Name.compare(object->Attributes.value(QStringLiteral("Page")),
                                           Qt::CaseInsensitive) == 0 &&
                target.get() != page.get())
              target->IsSubreport = true;

  // Resolve bands and datasets, then compile every expression once.
  for (const auto &page : m_pages) {
    // MemoStyle reads the page's font through m_page, so it must follow the page being compiled.
    m_page = page.get();
    for (const auto &data : page->Data) {
      TfrxDataBand &band = *data->Band;
      if (!band.DataSet()) {
        QString name = band.DataSetName;
        if (name.isEmpty())
          name = band.Attributes.value(QStringLiteral("DataSet"));
        if (!name.isEmpty()) {
          band.SetDataSet(m_report.FindDataSet(name));
          if (!band.DataSet())
            band.SetDataSet(MissingDataSet(name));
          if (!band.DataSet())
            throw Exception(QStringLiteral("El conjunto de datos '%1' de la banda '%2' no existe.")
                                .arg(name, band.Name));
        }
      }
      if (!band.Filter.trimmed().isEmpty()) {
        try {
          data->Filter = CompileExpression(band.Filter, *this);
        } catch (const Exception &e) {
          throw Exception(QStringLiteral("%1 (filtro de '%2')").arg(e.Message(), band.Name));
        }
      }
      for (auto &group : data->Groups) {
        auto *header = static_cast<TfrxGroupHeader *>(group.Header->Band);
        QString condition = header->Condition.trimmed();
        if (condition.isEmpty())
          continue;
        // A bare field reference is wrapped to make it an expression: Ventas."Cliente" becomes
        // <Ventas."Cliente">.
        if (!condition.startsWith(QLatin1Char('<')) && condition.contains(QLatin1String(".\"")) &&
            condition.endsWith(QLatin1Char('"')))
          condition = QLatin1Char('<') + condition + QLatin1Char('>');
        try {
          group.Condition = CompileExpression(condition, *this);
        } catch (const Exception &e) {
          throw Exception(QStringLiteral("%1 (condición de '%2')").arg(e.Message(), header->Name));
        }
      }
    }
    // Which data band an aggregate of each band counts.
    TfrxDataBand *firstMaster = page->Masters.empty() ? nullptr : page->Masters.front()->Band;
    // Bands tied to no data band, such as titles, summaries and page footers, count the rows of
    // the page's first master. The loop over the data bands then replaces this for their own
    // headers, footers and groups.
    for (const auto &band : page->Bands)
      band->AggregateBand = firstMaster;
    // The whole child chain is given the same band, so a total placed in a child counts as it
    // would in its parent.
    std::function<void(TBandPlan *, TfrxDataBand *)> assign = [&](TBandPlan *pPlan,
                                                                  TfrxDataBand *pData) {
      for (TBandPlan *plan = pPlan; plan; plan = plan->Child)
        plan->AggregateBand = pData;
    };
    for (const auto &data : page->Data) {
      assign(data->Plan, data->Band);
      if (data->Header)
        assign(data->Header, data->Band);
      if (data->Footer)
        assign(data->Footer, data->Band);
      for (auto &group : data->Groups) {
        assign(group.Header, data->Band);
        if (group.Footer)
          assign(group.Footer, data->Band);
      }
    }
    // Must come after the assignments above: an aggregate copies its band's AggregateBand at the
    // moment its expression is compiled.
    for (const auto &band : page->Bands)
      CompileBand(*band);
  }

  if (m_script) {
    // The script's main block runs after compiling, so a text it changes is noticed in
    // EvaluateBand and compiled again there.
    m_script->RunMain();
    FireReport("OnStartReport");
    // Connections of the report are not opened here; their handlers still run.
    for (const auto &page : m_report.Pages())
      for (const auto &object : page->Objects())
        if (object->ClassName().endsWith(QLatin1String("Database")))
          Fire(*object, "OnBeforeConnect");
  }

  m_totalPages = 0;
  m_stopped = false;
  const bool twoPasses = m_usesTotalPages || m_report.EngineOptions.DoublePass;
  m_countingOnly = twoPasses;
  RunPass();
  m_countingOnly = false;
  if (twoPasses) {
    m_stopped = false;
    // The last page number of the counting pass is the total shown in the second. This holds only
    // if both passes break pages alike, so anything that affects heights must be worked out in the
    // first pass too.
    m_totalPages = m_pageNo;
    // Discards what the counting pass interned. The indexes kept in the view plans point into that
    // content, and RunPass renews them before it draws.
    m_report.PreparedPages.Clear();
    RunPass();
  }
  FireReport("OnStopReport");
  m_report.PreparedPages.DotMatrix = m_report.DotMatrixReport;
  return true;
}

// Called at the start of each page and band, so a long walk over data is stopped between bands.
// The clock is not valid before Run starts it, and then nothing is checked.
void TfrxEngine::CheckTimeBudget() const {
  // A script abort, so that no try/except of the template swallows it.
  if (m_clock.isValid() && m_clock.elapsed() >= m_budgetMs)
    throw EScriptAbort(
        QStringLiteral("La preparación del reporte superó el tiempo máximo de %1 s y se detuvo.")
            .arg(QString::number(static_cast<double>(m_budgetMs) / 1000.0, 'g', 6)));
}

void TfrxEngine::ReportProgress() {
  // Pages of the counting pass count too: the clerk sees the work go on.
  if (OnProgress && !OnProgress(m_pageNo))
    throw ETerminated{};
}

// Stores names, formats and memo styles in the prepared pages once per pass, so drawing a row
// passes indexes instead of strings. It also forgets the last printed text, so SuppressRepeated
// starts afresh in the second pass.
void TfrxEngine::InternStyles() {
  TfrxPreparedPages &pages = m_report.PreparedPages;
  for (const auto &page : m_pages)
    for (const auto &band : page->Bands)
      for (TViewPlan &view : band->Views) {
        view.NameIndex = pages.InternString(view.View ? view.View->Name : view.Other->Name);
        view.NumberFormat =
            view.NumberFormatText.isEmpty() ? kNone : pages.InternString(view.NumberFormatText);
        view.PrefixIndex = view.Prefix.isEmpty() ? kNone : pages.InternString(view.Prefix);
        view.SuffixIndex = view.Suffix.isEmpty() ? kNone : pages.InternString(view.Suffix);
        view.FormattedPictureIndex =
            view.FormattedPicture.isEmpty() ? kNone : pages.InternString(view.FormattedPicture);
        if (view.Kind == TViewKind::Memo)
          view.StyleIndex = pages.InternTextStyle(view.Style);
        view.LastStyleIndex = kNone;
        view.PictureIndex = kNone;
        view.HasLastText = false;
      }
}

// Starts from the same state each time: page count at zero, aggregates empty, indexes renewed.
// State added to the engine that printing changes must be reset here or in RunPage, or the two
// passes would differ.
void TfrxEngine::RunPass() {
  m_pageNo = 0;
  m_pageIndex = -1;
  for (const auto &aggregate : m_aggregates)
    aggregate->Reset();
  InternStyles();
  for (const auto &page : m_pages)
    if (page->Page->Visible && !page->IsSubreport && !m_stopped)
      RunPage(*page);
}

void TfrxEngine::RunPage(TPagePlan &pPage) {
  m_page = &pPage;
  for (auto &data : pPage.Data)
    for (auto &group : data->Groups)
      group.Last = QVariant();
  m_column = 0;
  m_xOffset = 0;
  // The report title comes before the page header unless the page says not.
  const bool titleFirst =
      pPage.Title && pPage.Page->Attributes.value(QStringLiteral("TitleBeforeHeader"))
                             .compare(QLatin1String("False"), Qt::CaseInsensitive) != 0;
  // StartPage prints a pending title between the margin and the page header. Otherwise the title
  // is shown below, after the page and column headers.
  m_pendingTitle = titleFirst ? pPage.Title : nullptr;
  StartPage();
  // With a handler for a manual build the data bands are not run at all; only the opening and
  // closing of the page are done here.
  if (m_script && !pPage.Page->Attributes.value(QStringLiteral("OnManualBuild")).isEmpty()) {
    // The handler builds the page with Engine.ShowBand and Engine.NewPage.
    Fire(*pPage.Page, "OnManualBuild");
  } else {
    if (!titleFirst)
      ShowBand(pPage.Title);
    // Columns start below the title.
    m_columnTop = m_curY;
    for (TDataPlan *master : pPage.Masters)
      RunData(*master);
    if (!m_stopped)
      ShowBand(pPage.Summary);
  }
  EndPage(true);
}

// Opens a page in a fixed order: paper setup, page number, handler, free height, then title, page
// header, column header, repeated data headers and the loose page objects. The handler runs before
// the margins are read for the cursor, so it can still change them.
void TfrxEngine::StartPage() {
  CheckTimeBudget();
  const TfrxReportPage &page = *m_page->Page;
  TfrxPageSetup setup;
  setup.PaperWidth = page.PaperWidth;
  setup.PaperHeight = page.PaperHeight;
  setup.Orientation = page.Orientation;
  setup.LeftMargin = page.LeftMargin;
  setup.RightMargin = page.RightMargin;
  setup.TopMargin = page.TopMargin;
  setup.BottomMargin = page.BottomMargin;
  m_pageIndex = m_report.PreparedPages.AddPage(setup);
  ++m_pageNo;
  ReportProgress();
  Fire(*m_page->Page, "OnBeforePrint");
  m_curY = MmToUnits(page.TopMargin);
  // The lowest point rows may reach. The designed heights of visible page and column footers are
  // reserved here, because EndPage places them there without checking what is above.
  m_bottom = MmToUnits(page.PaperHeight - page.BottomMargin);
  if (m_page->PageFooter && m_page->PageFooter->Band->Visible)
    m_bottom -= m_page->PageFooter->Band->Height;
  if (m_page->ColumnFooter && m_page->ColumnFooter->Band->Visible)
    m_bottom -= m_page->ColumnFooter->Band->Height;
  if (TBandPlan *title = m_pendingTitle) {
    // Cleared before the title is shown: a title that breaks the page comes back into StartPage,
    // which would otherwise print it again.
    m_pendingTitle = nullptr;
    ShowBand(title);
  }
  if (m_page->PageHeader && (m_pageNo > 1 || m_page->PageHeader->Band->PrintOnFirstPage))
    ShowBand(m_page->PageHeader);
  ShowBand(m_page->ColumnHeader);
  // Tells RoleOf that the headers shown next are repeats, so an export can tell them from their
  // first printing.
  m_reprinting = true;
  m_columnTop = m_curY;
  // Walks a copy, because a header that holds a subreport can add to and remove from m_reprint
  // while it prints.
  for (TBandPlan *header : std::vector<TBandPlan *>(m_reprint))
    ShowBand(header);
  m_reprinting = false;
  if (m_page->PageObjects) {
    std::vector<TEvaluated> views;
    EvaluateBand(*m_page->PageObjects, views);
    // Drawn at the top margin with height 0: the objects keep their own positions on the page, no
    // background is filled and m_curY does not move.
    DrawBand(*m_page->PageObjects, MmToUnits(page.TopMargin), 0, views, TfrxBandRole::PageHeader);
  }
}

// Places the footers from the paper's bottom edge upwards, the page footer lowest and the column
// footer above it, wherever the rows ended.
void TfrxEngine::EndPage(bool pBoLast) {
  const TfrxReportPage &page = *m_page->Page;
  double y = MmToUnits(page.PaperHeight - page.BottomMargin);
  if (m_page->PageFooter && m_page->PageFooter->Band->Visible) {
    TfrxBand &footer = *m_page->PageFooter->Band;
    if ((!pBoLast || footer.PrintOnLastPage) && (m_pageNo > 1 || footer.PrintOnFirstPage))
      Fire(footer, "OnBeforePrint");
    y -= footer.Height;
    // The condition is tested again because the handler just fired may have changed the footer's
    // flags.
    if ((!pBoLast || footer.PrintOnLastPage) && (m_pageNo > 1 || footer.PrintOnFirstPage) &&
        footer.Visible) {
      std::vector<TEvaluated> views;
      EvaluateBand(*m_page->PageFooter, views);
      DrawBand(*m_page->PageFooter, y, footer.Height, views, TfrxBandRole::PageFooter);
    }
    // Runs even when the footer was left out of this page, so totals per page begin again on the
    // next one.
    ResetAggregates(&footer, true);
  }
  if (m_page->ColumnFooter && m_page->ColumnFooter->Band->Visible) {
    const TfrxBand &footer = *m_page->ColumnFooter->Band;
    y -= footer.Height;
    std::vector<TEvaluated> views;
    EvaluateBand(*m_page->ColumnFooter, views);
    DrawBand(*m_page->ColumnFooter, y, footer.Height, views, TfrxBandRole::PageFooter);
    ResetAggregates(&footer, true);
  }
}

// Runs another page's bands inside the current one by moving the shared cursor and left offset,
// without opening a page of its own. m_page stays the outer page, so its margins, headers and
// footers apply.
void TfrxEngine::RunSubreport(TfrxComponent &pSubreport, double pDoBandTop) {
  TPagePlan *target = nullptr;
  for (const auto &page : m_pages)
    if (page->IsSubreport &&
        page->Page->Name.compare(pSubreport.Attributes.value(QStringLiteral("Page")),
                                 Qt::CaseInsensitive) == 0)
      target = page.get();
  // Depth is limited to 4, which ends subreports that contain each other. Past that, or when no
  // page has the name, nothing is printed.
  if (!target || m_subreportDepth >= 4)
    return;
  // The subreport's page prints its title, data and summary from the object's
  // place on, then the layout goes on below whichever is lower.
  const double savedOffset = m_xOffset;
  const double after = m_curY;
  // Goes back up to where the object stands in its band, which ShowBand has already passed. For a
  // band at 300 and an object at 20 the content starts at 320.
  m_curY = pDoBandTop + pSubreport.Top;
  m_xOffset += pSubreport.Left;
  ++m_subreportDepth;
  auto restore = qScopeGuard([&] {
    --m_subreportDepth;
    m_xOffset = savedOffset;
  });
  ShowBand(target->Title);
  for (TDataPlan *master : target->Masters)
    RunData(*master);
  ShowBand(target->Summary);
  m_curY = std::max(m_curY, after);
}

// Moves to the next column if one is left, and to a new page otherwise. A subreport does not use
// the columns; it keeps its left offset across the break.
void TfrxEngine::NewPage() {
  // A page of columns fills its next column first.
  const TfrxReportPage &page = *m_page->Page;
  if (page.Columns > 1 && m_column + 1 < page.Columns && m_subreportDepth == 0) {
    ++m_column;
    // Columns are placed by their width alone: with columns of 90 mm the third, index 2, starts
    // 180 mm to the right.
    m_xOffset = MmToUnits(page.ColumnWidth) * m_column;
    m_curY = m_columnTop;
    return;
  }
  if (m_subreportDepth == 0)
    m_xOffset = 0;
  m_column = 0;
  EndPage(false);
  StartPage();
}

// Prints a band for each of its rows with the headers, groups and nested details around it, and
// calls itself for details. The dataset is rewound here, so it must not be one an outer band is
// still walking.
void TfrxEngine::RunData(TDataPlan &pData) {
  TfrxDataBand &band = *pData.Band;
  if (!band.Visible)
    return;
  TfrxDataSet *dataSet = band.DataSet();
  // Without a dataset the band prints RowCount times.
  int remaining = band.RowCount;
  if (dataSet) {
    OpenDataSet(dataSet);
    dataSet->First();
  }
  auto more = [&]() { return dataSet ? !dataSet->Eof() : remaining > 0; };
  TColumnFlow columns = ColumnsOf(pData);
  bool reprinted = false;
  bool first = true;
  int line = 0;
  int position = 0; // rows moved past since First, to come back to after measuring
  while (more() && !m_stopped) {
    // Filtered rows are passed over but still counted in position, since KeepGroupTogether finds
    // its way back by the number of rows moved past.
    if (!pData.Filter.IsNull() && !VariantToBool(EvaluateExpression(pData.Filter, *this))) {
      if (dataSet) {
        dataSet->Next();
        ++position;
      } else {
        --remaining;
      }
      continue;
    }
    // The header waits for the first row that passes the filter, so a band without rows prints
    // neither header nor footer.
    if (first) {
      ShowBand(pData.Header);
      if (pData.Header && pData.Header->Band->ReprintOnNewPage) {
        // Added only after the header was shown: if showing it opens a new page, StartPage would
        // otherwise print it there a second time.
        m_reprint.push_back(pData.Header);
        reprinted = true;
      }
      for (size_t i = 0; i < pData.Groups.size(); ++i) {
        pData.Groups[i].Last = EvaluateExpression(pData.Groups[i].Condition, *this);
        KeepGroupTogether(pData, i, position);
        ShowBand(pData.Groups[i].Header);
      }
    } else {
      size_t changed = pData.Groups.size();
      std::vector<QVariant> values(pData.Groups.size());
      // All conditions are evaluated, even after a change is found, because the inner groups need
      // their new values too. changed ends as the index of the outermost group that differs, or as
      // the number of groups if none does.
      for (size_t i = 0; i < pData.Groups.size(); ++i) {
        values[i] = EvaluateExpression(pData.Groups[i].Condition, *this);
        if (changed == pData.Groups.size() && values[i] != pData.Groups[i].Last)
          changed = i;
      }
      if (changed < pData.Groups.size()) {
        // A change in an outer group also closes the ones inside it. With groups country and city,
        // a new country prints the city footer, the country footer, the country header and the
        // city header. The dataset already stands on the new row here, but the aggregates still
        // cover the old group.
        for (size_t i = pData.Groups.size(); i-- > changed;)
          ShowBand(pData.Groups[i].Footer);
        for (size_t i = changed; i < pData.Groups.size(); ++i) {
          pData.Groups[i].Last = values[i];
          KeepGroupTogether(pData, i, position);
          ShowBand(pData.Groups[i].Header);
        }
      }
      // Tested only from the second printed row on, so the first stays on the page with its
      // header.
      if (band.StartNewPage)
        NewPage();
    }
    m_line = ++line;
    ReportProgress();
    if (band.Attributes.value(QStringLiteral("KeepTogether"))
            .compare(QLatin1String("True"), Qt::CaseInsensitive) == 0) {
      // The band, its children and its detail rows start on a page where they
      // fit together; a group taller than a page starts where it is.
      double together = ChainHeight(pData.Plan);
      for (TDataPlan *detail : pData.Details)
        together += DetailHeight(*detail, 0);
      const double pageTop = MmToUnits(m_page->Page->TopMargin);
      // Breaks the page only if the group does not fit here, something is already printed above
      // it, and an empty page with its headers could hold it. Without the last two tests a tall
      // group would break pages without gaining room.
      if (m_curY + together > m_bottom + 0.01 && m_curY > pageTop + 0.01 &&
          together <= m_bottom - pageTop - ChainHeight(m_page->PageHeader) -
                          ChainHeight(m_page->ColumnHeader) + 0.01 &&
          (m_page->Page->Columns <= 1 || m_curY > m_columnTop + 0.01))
        NewPage();
    }
    if (columns.Count > 1)
      ShowColumnRecord(pData, columns);
    else
      ShowBand(pData.Plan);
    // The row is counted after its band has printed and before its details run, so totals shown in
    // the details and in later footers include it.
    Accumulate(&band);
    for (TDataPlan *detail : pData.Details) {
      RunData(*detail);
      // A detail band numbers its own rows in m_line, so the number of this row is put back.
      m_line = line;
    }
    first = false;
    if (dataSet) {
      dataSet->Next();
      ++position;
    } else {
      --remaining;
    }
  }
  // The footer closes the data: a new page it needs gets no header again.
  if (reprinted)
    m_reprint.pop_back();
  if (!first) {
    // Closes the groups still open, the innermost first, as no further row will report a change.
    for (size_t i = pData.Groups.size(); i-- > 0;)
      ShowBand(pData.Groups[i].Footer);
    ShowBand(pData.Footer);
  }
}

namespace {

// Accepts a decimal comma as well as a point. A missing, unreadable or infinite number gives 0,
// which the callers take as not set.
double AttributeNumber(const TfrxComponent &pObject, const char *pStName) {
  QString text = pObject.Attributes.value(QLatin1String(pStName)).trimmed();
  text.replace(QLatin1Char(','), QLatin1Char('.'));
  bool ok = false;
  const double value = text.toDouble(&ok);
  return ok && std::isfinite(value) ? value : 0;
}

// How one block of a rich text prints: its paragraphs' look in the view's gaps.
TfrxTextStyle RichBlockStyle(const TfrxUnsupportedObject &pView, const TfrxRichParagraph &pBlock) {
  // Starts from the default style and replaces only what the view or the block states.
  // EvaluateBand measures with this style and DrawBand prints with it, so both must go through
  // here to agree on heights.
  TfrxTextStyle style;
  if (pView.Attributes.contains(QStringLiteral("GapX")))
    style.GapX = AttributeNumber(pView, "GapX");
  if (pView.Attributes.contains(QStringLiteral("GapY")))
    style.GapY = AttributeNumber(pView, "GapY");
  style.HAlign = pBlock.Align;
  if (!pBlock.Family.isEmpty())
    style.Font.Family = pBlock.Family;
  if (pBlock.Height > 0)
    style.Font.Height = pBlock.Height;
  style.Fill = pBlock.Back;
  return style;
}

// Replaces the bracketed expressions of a rich text block by their values.
// The runs keep covering the text they covered; a value takes the look of
// the place its opening bracket stood in.
template <typename TEvaluate> void FillRichBlock(TfrxRichParagraph &pBlock, TEvaluate pEvaluate) {
  struct TSpan {
    qsizetype From = 0, To = 0; // [From, To) of the old text
    qsizetype NewFrom = 0;
    qsizetype NewLength = 0;
  };
  const QString &old = pBlock.Text;
  const qsizetype n = old.size();
  std::vector<TSpan> spans;
  QString text;
  for (qsizetype i = 0; i < n;) {
    if (old[i] != QLatin1Char('[')) {
      text += old[i++];
      continue;
    }
    // The same matching as the memo's: quoted texts and nested pairs skipped.
    qsizetype j = i + 1;
    // Counts nested brackets, so in [a[1]] the expression ends at the last one. Brackets between
    // single quotes do not count.
    int depth = 1;
    bool inQuote = false;
    for (; j < n; ++j) {
      if (old[j] == QLatin1Char('\''))
        inQuote = !inQuote;
      else if (!inQuote && old[j] == QLatin1Char('['))
        ++depth;
      else if (!inQuote && old[j] == QLatin1Char(']') && --depth == 0)
        break;
    }
    // An opening bracket that is never closed starts no expression; the rest of the block stays as
    // it was written.
    if (j >= n) {
      text += old.mid(i);
      break;
    }
    // The piece passed on includes its brackets, because the callback compiles it as a text with
    // expressions.
    const QString value = pEvaluate(old.mid(i, j + 1 - i));
    spans.push_back({i, j + 1, text.size(), value.size()});
    text += value;
    i = j + 1;
  }
  // Maps a position in the old text to the new one. In "A [X] B" with the value "1200" the span is
  // 2 to 5 and grows by 1, so position 6 becomes 7. Positions inside the brackets map to the end
  // of the value, 6 here.
  auto map = [&](qsizetype pPos) {
    qsizetype delta = 0;
    for (const TSpan &span : spans) {
      if (pPos <= span.From)
        break;
      if (pPos <= span.To)
        return span.NewFrom + span.NewLength;
      delta = span.NewFrom + span.NewLength - span.To;
    }
    return pPos + delta;
  };
  std::vector<TfrxTextRun> runs;
  for (TfrxTextRun run : pBlock.Runs) {
    const qsizetype from = map(run.Start);
    const qsizetype to = std::min(map(run.Start + run.Length), text.size());
    // A run that lay wholly inside the brackets after the opening one has no text left and is
    // dropped.
    if (to <= from)
      continue;
    run.Start = static_cast<int>(from);
    run.Length = static_cast<int>(to - from);
    runs.push_back(std::move(run));
  }
  pBlock.Text = std::move(text);
  pBlock.Runs = std::move(runs);
}

} // namespace

// A result with Count 1 means ordinary printing, which is also what a band inside a subreport
// gets. Counts are held between 1 and 100.
TfrxEngine::TColumnFlow TfrxEngine::ColumnsOf(TDataPlan &pData) {
  TfrxDataBand &band = *pData.Band;
  TColumnFlow flow;
  flow.Count = std::clamp(static_cast<int>(AttributeNumber(band, "Columns")), 1, 100);
  if (flow.Count <= 1 || m_subreportDepth > 0)
    return {};
  const TfrxReportPage &page = *m_page->Page;
  const double width =
      band.Width > 0 ? band.Width : MmToUnits(page.PaperWidth - page.LeftMargin - page.RightMargin);
  const double columnWidth = AttributeNumber(band, "ColumnWidth");
  // Distance between the left edges of neighbouring columns. A band 720 wide in 3 columns with a
  // gap of 10 and no width of its own gives 240 + 10 = 250, so the columns start at 0, 250 and
  // 500.
  flow.Step = (columnWidth > 0 ? columnWidth : width / flow.Count) +
              std::max(0.0, AttributeNumber(band, "ColumnGap"));
  flow.BaseX = m_xOffset;
  // The direction may be stored under any of three attribute names; the ending is compared, so a
  // prefix before the value does no harm.
  for (const char *name : {"ColumnLayout", "Columns.Layout", "ColumnsLayout"})
    if (band.Attributes.value(QLatin1String(name))
            .endsWith(QLatin1String("DownThenAcross"), Qt::CaseInsensitive))
      flow.Down = true;
  if (flow.Down) {
    // Each column gets its share of the records: they are counted first.
    TfrxDataSet *dataSet = band.DataSet();
    if (dataSet) {
      // Counting moves the dataset, so it is rewound afterwards. This is possible because RunData
      // calls here before it reads its first row. The count stops at one million.
      OpenDataSet(dataSet)->First();
      for (; !dataSet->Eof() && flow.Records < 1000000; dataSet->Next())
        if (pData.Filter.IsNull() || VariantToBool(EvaluateExpression(pData.Filter, *this)))
          ++flow.Records;
      dataSet->First();
    } else {
      flow.Records = band.RowCount;
    }
  }
  return flow;
}

// Places one record in its cell by setting m_curY and m_xOffset, lets ShowBand print it, and then
// leaves the cursor below the lowest cell so that whatever follows does not overlap the columns.
void TfrxEngine::ShowColumnRecord(TDataPlan &pData, TColumnFlow &pFlow) {
  // At least 1, because the height divides the free space below and a band may be designed with no
  // height.
  const double height = std::max(1.0, ChainHeight(pData.Plan));
  const double pageTop = MmToUnits(m_page->Page->TopMargin);
  const int k = pFlow.Printed++;
  if (k > 0 && (std::fabs(m_curY - pFlow.AfterY) > 0.01 || m_pageIndex != pFlow.AfterPage ||
                m_column != pFlow.AfterColumn)) {
    // A group's header or footer, or detail rows, printed since: the cells
    // start again below them.
    pFlow.Cell = 0;
    pFlow.BlockStart = k;
    // With no rows in the block, the start of the new block computed further down works out to
    // BlockTop itself, which is the present cursor.
    pFlow.BlockRows = 0;
    pFlow.BlockTop = m_curY;
  }
  int column = 0;
  if (!pFlow.Down) {
    // With 3 columns, cells 0, 1 and 2 fill the first row and cell 3 comes back to column 0, one
    // row lower.
    const int cell = pFlow.Cell++;
    column = cell % pFlow.Count;
    if (column == 0) {
      // A new row starts under the tallest cell of the previous one, as cells may stretch by
      // different amounts.
      m_curY = cell == 0 ? m_curY : pFlow.RowBottom;
      if (m_curY + height > m_bottom + 0.01 && m_curY > pageTop + 0.01)
        NewPage();
      pFlow.RowTop = pFlow.RowBottom = m_curY;
    }
    m_curY = pFlow.RowTop;
  } else {
    if (k == pFlow.BlockStart) {
      // A new block of columns from here down to the page's end, or shorter
      // when the records left share fewer rows.
      if (k > 0)
        m_curY = pFlow.BlockTop + pFlow.BlockRows * height;
      // Rows of the designed height that fit above the footers; a block at the page's end may find
      // room for none and then moves to a new page.
      int fit = static_cast<int>(std::floor((m_bottom - m_curY + 0.01) / height));
      if (fit < 1 && m_curY > pageTop + 0.01) {
        NewPage();
        fit = static_cast<int>(std::floor((m_bottom - m_curY + 0.01) / height));
      }
      const int left = std::max(1, pFlow.Records - k);
      // The records left are shared out, rounding up: 10 records in 3 columns need (10 + 2) / 3 =
      // 4 rows, giving columns of 4, 4 and 2. At least one row is kept, so the divisions below are
      // valid.
      pFlow.BlockRows = std::max(1, std::min(fit, (left + pFlow.Count - 1) / pFlow.Count));
      pFlow.BlockTop = m_curY;
    }
    const int place = k - pFlow.BlockStart;
    // With 4 rows in the block, place 9 falls in column 2, row 1, both counted from 0.
    column = place / pFlow.BlockRows;
    m_curY = pFlow.BlockTop + (place % pFlow.BlockRows) * height;
    // The block is full with this record, so the next one opens another block below it or on a new
    // page.
    if (place + 1 == pFlow.BlockRows * pFlow.Count)
      pFlow.BlockStart = k + 1;
  }
  // The cells sit in the page's own column, if it has columns.
  pFlow.BaseX = m_xOffset;
  const int pageBefore = m_pageIndex, columnBefore = m_column;
  m_xOffset = pFlow.BaseX + column * pFlow.Step;
  ShowBand(pData.Plan);
  if (m_pageIndex != pageBefore || m_column != columnBefore) {
    // A cell that grew past the page's end went on to the next page or
    // column, which placed it there.
    pFlow.BaseX = m_xOffset;
    pFlow.RowTop = pFlow.BlockTop = m_columnTop;
  }
  m_xOffset = pFlow.BaseX;
  pFlow.RowBottom = std::max(pFlow.RowBottom, m_curY);
  // What follows the band prints below its lowest cell.
  m_curY = pFlow.Down ? pFlow.BlockTop + pFlow.BlockRows * height : pFlow.RowBottom;
  pFlow.AfterY = m_curY;
  pFlow.AfterPage = m_pageIndex;
  pFlow.AfterColumn = m_column;
}

// Starts a new page before a group that does not fit here but would fit on an empty page. The Last
// values of this group and of the outer ones must be set already, since rows are compared with
// them to find where the group ends.
void TfrxEngine::KeepGroupTogether(TDataPlan &pData, size_t pInGroup, int pInPosition) {
  TDataPlan::TGroup &group = pData.Groups[pInGroup];
  TfrxDataSet *dataSet = pData.Band->DataSet();
  if (!group.Header || !dataSet ||
      group.Header->Band->Attributes.value(QStringLiteral("KeepTogether"))
              .compare(QLatin1String("True"), Qt::CaseInsensitive) != 0)
    return;
  // The group's rows are walked to measure them at their designed heights,
  // then the dataset goes back to the group's first row.
  const double pageTop = MmToUnits(m_page->Page->TopMargin);
  // Room for rows on a fresh page, once its page and column headers have printed; m_bottom has the
  // footers taken off already.
  const double capacity =
      m_bottom - pageTop - ChainHeight(m_page->PageHeader) - ChainHeight(m_page->ColumnHeader);
  double together = ChainHeight(group.Header) + ChainHeight(group.Footer);
  std::vector<QVariant> inner(pData.Groups.size());
  for (size_t i = pInGroup + 1; i < pData.Groups.size(); ++i)
    inner[i] = pData.Groups[i].Last;
  // Past a page's height the answer is known: the group starts where it is.
  for (int guard = 0; !dataSet->Eof() && guard < 100000 && together <= capacity + 0.01; ++guard) {
    bool same = true;
    // A row belongs to the group while the conditions of this and all outer groups keep their
    // values; a change in an outer one ends it too.
    for (size_t i = 0; i <= pInGroup && same; ++i)
      same = EvaluateExpression(pData.Groups[i].Condition, *this) == pData.Groups[i].Last;
    if (!same)
      break;
    if (pData.Filter.IsNull() || VariantToBool(EvaluateExpression(pData.Filter, *this))) {
      for (size_t i = pInGroup + 1; i < pData.Groups.size(); ++i) {
        const QVariant value = EvaluateExpression(pData.Groups[i].Condition, *this);
        // The first row only sets the values to compare with. From the second row on, an inner
        // group that changes adds another header and footer to the height.
        if (guard > 0 && value != inner[i])
          together += ChainHeight(pData.Groups[i].Header) + ChainHeight(pData.Groups[i].Footer);
        inner[i] = value;
      }
      together += ChainHeight(pData.Plan);
      for (TDataPlan *detail : pData.Details)
        together += DetailHeight(*detail, 0);
    }
    dataSet->Next();
  }
  // The dataset only moves forward, so it is rewound and stepped to the row the group began on.
  // pInPosition must count filtered rows as well, or the group would resume on the wrong row.
  dataSet->First();
  for (int i = 0; i < pInPosition && !dataSet->Eof(); ++i)
    dataSet->Next();
  if (m_curY + together > m_bottom + 0.01 && m_curY > pageTop + 0.01 &&
      together <= capacity + 0.01 && (m_page->Page->Columns <= 1 || m_curY > m_columnTop + 0.01))
    NewPage();
}

// Sums the designed heights of a band and its children, leaving out hidden ones. A null plan
// counts as 0, so callers may pass optional headers and footers directly.
double TfrxEngine::ChainHeight(const TBandPlan *pPlan) const {
  double height = 0;
  for (; pPlan; pPlan = pPlan->Child)
    if (pPlan->Band->Visible)
      height += pPlan->Band->Height;
  return height;
}

double TfrxEngine::DetailHeight(TDataPlan &pData, int pInDepth) {
  // Measured at the bands' designed heights, before anything of it prints:
  // the rows are walked (and left at the first) but no handler runs.
  TfrxDataBand &band = *pData.Band;
  // The depth limit ends the measuring of deeply nested details; what lies beyond it counts as 0.
  if (!band.Visible || pInDepth > 8)
    return 0;
  TfrxDataSet *dataSet = band.DataSet();
  double rows = 0;
  int count = 0;
  auto row = [&] {
    ++count;
    rows += ChainHeight(pData.Plan);
    for (TDataPlan *detail : pData.Details)
      rows += DetailHeight(*detail, pInDepth + 1);
  };
  if (dataSet) {
    OpenDataSet(dataSet)->First();
    for (int guard = 0; !dataSet->Eof() && guard < 100000; ++guard) {
      if (pData.Filter.IsNull() || VariantToBool(EvaluateExpression(pData.Filter, *this)))
        row();
      dataSet->Next();
    }
    dataSet->First();
  } else {
    for (int i = 0; i < std::min(band.RowCount, 100000); ++i)
      row();
  }
  // Without rows the header and footer are not counted either, as RunData prints neither in that
  // case.
  if (count == 0)
    return 0;
  return rows + ChainHeight(pData.Header) + ChainHeight(pData.Footer);
}

// Fills one result per view and returns the height the band needs, which is at least its designed
// height. The second evaluation after a page break passes pBoEvents as false, so that handlers do
// not run twice for one printing.
double TfrxEngine::EvaluateBand(TBandPlan &pPlan, std::vector<TEvaluated> &pViews, bool pBoEvents) {
  const TfrxBand &band = *pPlan.Band;
  double height = band.Height;
  pViews.resize(pPlan.Views.size());
  for (size_t i = 0; i < pPlan.Views.size(); ++i) {
    TViewPlan &view = pPlan.Views[i];
    TEvaluated &out = pViews[i];
    TfrxComponent *object = view.View ? static_cast<TfrxComponent *>(view.View) : view.Other;
    out.Visible = object->Visible;
    if (out.Visible && pBoEvents) {
      Fire(*object, "OnBeforePrint");
      out.Visible = object->Visible;
    }
    // What a handler changed prints: the geometry is read again every time.
    view.Left = object->Left;
    view.Top = object->Top;
    view.Width = object->Width;
    view.Height = object->Height;
    out.Height = view.Height;
    out.Image = QImage();
    if (!out.Visible)
      continue;
    if (view.Kind == TViewKind::Memo) {
      auto *memo = static_cast<TfrxMemoView *>(view.View);
      // A script may have assigned a new text since the last row; the parts are then compiled from
      // it before they are evaluated.
      if (memo->Text != view.CompiledText)
        CompileMemoText(view, *memo);
      // The counting pass keeps only heights: a text that cannot stretch or widen
      // anything, nor run code outside its expressions, is left unworked there.
      if (m_countingOnly && !m_script && !view.CallsOut && !view.Table && !memo->AutoWidth &&
          memo->Highlights.empty() &&
          (!band.Stretched || memo->StretchMode == TfrxStretchMode::smDontStretch)) {
        out.Text.clear();
        out.Runs.clear();
        out.HasHint = false;
        continue;
      }
      QString text;
      QVariant single;
      int expressions = 0;
      try {
        for (const TfrxTextPart &part : view.Parts) {
          if (part.Expression.IsNull()) {
            text += part.Literal;
          } else {
            const QVariant value = EvaluateExpression(part.Expression, *this);
            // The value of the last expression is kept unformatted beside the text. It is used
            // further down only if it was the only one.
            single = value;
            ++expressions;
            if (part.FormatKind.isNull()) {
              text += FormatValue(*memo, value);
            } else {
              TfrxDisplayFormat inlineFormat;
              inlineFormat.Kind = part.FormatKind == QLatin1Char('n')   ? TfrxFormatKind::fkNumeric
                                  : part.FormatKind == QLatin1Char('d') ? TfrxFormatKind::fkDateTime
                                                                        : TfrxFormatKind::fkBoolean;
              inlineFormat.FormatStr = part.FormatStr;
              // An inline format that brings its own decimal separator also gets the point for
              // thousands, so the two do not depend on the memo's settings.
              if (!part.DecimalSeparator.isNull()) {
                inlineFormat.DecimalSeparator = part.DecimalSeparator;
                inlineFormat.ThousandSeparator = QStringLiteral(".");
              }
              text += FormatValue(*memo, value, &inlineFormat);
            }
          }
        }
      } catch (const Exception &e) {
        throw Exception(QStringLiteral("%1 (objeto '%2')").arg(e.Message(), memo->Name));
      }
      // With a single expression Value is its raw result, so a highlight such as Value > 100
      // compares numbers. With several or none it is the whole printed text.
      m_memoValue = expressions == 1 ? single : QVariant(text);
      m_inMemoValue = true;
      auto leaveValue = qScopeGuard([this] { m_inMemoValue = false; });
      if (pBoEvents && m_script && memo->Attributes.contains(QStringLiteral("OnAfterData"))) {
        // The handler sees the printed text as the memo's and may change it.
        const QString design = memo->Text;
        memo->Text = text;
        Fire(*memo, "OnAfterData");
        text = memo->Text;
        memo->Text = design;
        out.Visible = memo->Visible;
      }
      out.Runs.clear();
      // Tags are read after OnAfterData, so a handler may add some, and before the comparison for
      // repeats, which sees the plain text.
      if (memo->AllowHTMLTags)
        text = HtmlText(text, out.Runs);
      if (memo->SuppressRepeated) {
        // Equal to what this memo printed last: printed empty.
        const bool repeated = view.HasLastText && view.LastText == text;
        view.LastText = text;
        view.HasLastText = true;
        if (repeated)
          text.clear();
      }
      out.Text = text;
      // Built anew for each printing because a handler may have changed the memo's font or
      // colours; highlights then alter this copy and not the memo.
      out.Style = MemoStyle(pPlan, *memo);
      ApplyHighlights(view, *memo, out);
      leaveValue.dismiss();
      m_inMemoValue = false;
      if (!out.Visible)
        continue;
      if (memo->AutoWidth) {
        // The memo is as wide as its longest line.
        double widest = 0;
        for (const QString &line : text.split(QRegularExpression(QStringLiteral("\r\n|\n"))))
          widest = std::max(widest, TextWidth(line, out.Style.Font));
        // Changes the plan's width only. The object keeps its own, which is read again for the
        // next row, so a wide text does not widen later ones.
        view.Width = std::ceil(widest + 2 * out.Style.GapX + 1);
      }
      out.HasHint = false;
      // A typed value for spreadsheets is given only if the text comes from one expression with a
      // result; otherwise the cell is left as text.
      if (expressions == 1 && view.NumberPart >= 0 && single.isValid() && !single.isNull()) {
        std::uint32_t format = view.NumberFormat;
        if (!view.FormattedArgument.IsNull()) {
          // The text shows FormatFloat's result; the sheet wants the number it formatted.
          try {
            single = EvaluateExpression(view.FormattedArgument, *this);
          } catch (const Exception &e) {
            throw Exception(QStringLiteral("%1 (objeto '%2')").arg(e.Message(), memo->Name));
          }
          // The format comes from the FormatFloat call itself, because the memo's own display
          // format did not shape this number.
          format = view.FormattedPictureIndex;
        }
        if (IsNumeric(single)) {
          out.HasHint = true;
          out.Hint = {view.NameIndex, TfrxCellKind::Number, single.toDouble(), format};
        } else if (single.typeId() == QMetaType::QDate || single.typeId() == QMetaType::QDateTime) {
          out.HasHint = true;
          out.Hint = {view.NameIndex, TfrxCellKind::DateTime, VariantToDouble(single), kNone};
        }
        // Literals around a date stay a text: a date format cannot carry them safely.
        if (out.HasHint && out.Hint.Kind == TfrxCellKind::DateTime &&
            (view.PrefixIndex != kNone || view.SuffixIndex != kNone))
          out.HasHint = false;
        out.Hint.Prefix = view.PrefixIndex;
        out.Hint.Suffix = view.SuffixIndex;
      }
      if (band.Stretched && memo->StretchMode != TfrxStretchMode::smDontStretch) {
        const double needed = TextHeight(text, out.Style, view.Width);
        // smActualHeight may make the view lower than designed, while the other modes only let it
        // grow.
        if (memo->StretchMode == TfrxStretchMode::smActualHeight)
          out.Height = needed;
        else
          out.Height = std::max(needed, view.Height);
        height = std::max(height, view.Top + out.Height);
      }
    } else if (view.Kind == TViewKind::Chart) {
      out.Image = ChartImage(*view.Other);
    } else if (view.Kind == TViewKind::Rich) {
      // Paragraphs that look alike print as one block of text.
      out.Rich.clear();
      for (TfrxRichParagraph &paragraph :
           RtfParagraphs(view.Other->Attributes.value(QStringLiteral("RichText")))) {
        TfrxRichParagraph *last = out.Rich.empty() ? nullptr : &out.Rich.back();
        if (last && last->Align == paragraph.Align && last->Family == paragraph.Family &&
            last->Height == paragraph.Height && last->Back == paragraph.Back) {
          // The 2 is the line break put between the paragraphs: after a text of 10 characters, a
          // run that began at 0 begins at 12.
          const int offset = static_cast<int>(last->Text.size()) + 2;
          last->Text += QLatin1String("\r\n") + paragraph.Text;
          for (TfrxTextRun run : paragraph.Runs) {
            run.Start += offset;
            last->Runs.push_back(run);
          }
        } else {
          out.Rich.push_back(std::move(paragraph));
        }
      }
      for (TfrxRichParagraph &block : out.Rich) {
        if (!block.Text.contains(QLatin1Char('[')))
          continue;
        FillRichBlock(block, [this](const QString &pStSource) {
          QString value;
          for (const TfrxTextPart &part :
               CompileText(pStSource, QStringLiteral("["), QStringLiteral("]"), *this))
            value += part.Expression.IsNull()
                         ? part.Literal
                         : VariantToText(EvaluateExpression(part.Expression, *this));
          return value;
        });
      }
      const QString stretch = view.Other->Attributes.value(QStringLiteral("StretchMode"));
      if (band.Stretched &&
          (stretch == QLatin1String("smActualHeight") || stretch == QLatin1String("smMaxHeight"))) {
        // A stretching rich text is as tall as its paragraphs.
        double needed = 0;
        for (const TfrxRichParagraph &block : out.Rich)
          needed += TextHeight(block.Text, RichBlockStyle(*view.Other, block), view.Width);
        out.Height =
            stretch == QLatin1String("smActualHeight") ? needed : std::max(needed, view.Height);
        height = std::max(height, view.Top + out.Height);
      }
    } else if (view.Kind == TViewKind::Barcode || view.Kind == TViewKind::CheckBox) {
      // For a check box this text is the printed value that DrawBand turns back into true or
      // false.
      out.Text = VariantToText(BoundValue(*view.Other));
      if (view.Kind == TViewKind::Barcode) {
        const QString type = view.Other->Attributes.value(QStringLiteral("BarType"));
        const bool showText = view.Other->Attributes.value(QStringLiteral("ShowText"))
                                  .compare(QLatin1String("False"), Qt::CaseInsensitive) != 0;
        QString error;
        // An empty value makes no image, and DrawBand then leaves the place blank. Two-dimensional
        // codes are drawn without a caption whatever ShowText says.
        if (!out.Text.isEmpty())
          out.Image = DrawBarcode(type, out.Text, showText && !IsBarcode2D(type), error);
        if (!error.isEmpty())
          Warn(QStringLiteral("El código '%1' de '%2' no se puede dibujar: %3")
                   .arg(out.Text, view.Other->Name, error));
      }
    } else if (view.Kind == TViewKind::Picture) {
      auto *picture = static_cast<TfrxPictureView *>(view.View);
      // A linked file comes before the dataset's field. The picture stored in the template is left
      // to DrawBand, which uses it only when the view has no dataset and no image was found here.
      if (!picture->FileLink.trimmed().isEmpty()) {
        out.Image = LinkedPicture(*picture, picture->FileLink);
      } else if (view.PictureDataSet) {
        OpenDataSet(view.PictureDataSet);
        // The field is read only while the dataset stands on a row, since an empty or finished one
        // has no current record.
        const QVariant value = view.PictureDataSet->RecordCount() > 0 && !view.PictureDataSet->Eof()
                                   ? view.PictureDataSet->Value(picture->DataField)
                                   : QVariant();
        out.Image = QImage::fromData(value.toByteArray());
      }
    }
  }
  // Tables are laid out once the texts of their cells are known and before the shifts below, which
  // need the table's grown height.
  LayoutTables(pPlan, pViews, height);
  if (band.Stretched) {
    // Views below a grown memo (overlapping it sideways) move down with it, so a
    // long paragraph pushes what follows instead of running over it.
    std::vector<size_t> order(pPlan.Views.size());
    // The views are handled from top to bottom, so that the shift of a view above is final by the
    // time it is added to that of the views below.
    for (size_t i = 0; i < order.size(); ++i) {
      order[i] = i;
      pViews[i].Shift = 0;
    }
    std::stable_sort(order.begin(), order.end(), [&pPlan](size_t a, size_t b) {
      return pPlan.Views[a].Top < pPlan.Views[b].Top;
    });
    for (const size_t i : order) {
      const TViewPlan &view = pPlan.Views[i];
      if (!pViews[i].Visible || view.Table)
        continue; // a table's cells move with their table
      for (size_t k = 0; k < pPlan.Views.size(); ++k) {
        const TViewPlan &above = pPlan.Views[k];
        // Growth beyond the height the plan holds for this printing. For a table this is the
        // difference LayoutTables wrote to the table's own view.
        const double growth = pViews[k].Height - above.Height;
        if (k == i || !pViews[k].Visible || growth <= 0 ||
            view.Top < above.Top + above.Height - 0.01)
          continue;
        if (view.Left >= above.Left + above.Width || view.Left + view.Width <= above.Left)
          continue;
        // The largest push wins. If A grows by 30 and moves B below it, and B itself grows by 10,
        // a view under both moves by 40.
        pViews[i].Shift = std::max(pViews[i].Shift, growth + pViews[k].Shift);
      }
      if (pViews[i].Shift > 0)
        height = std::max(height, view.Top + pViews[i].Shift + pViews[i].Height);
    }
  }
  // Done last because these memos reach down to the band's bottom edge, and the band's height is
  // final only now.
  if (band.Stretched)
    for (size_t i = 0; i < pPlan.Views.size(); ++i) {
      const TViewPlan &view = pPlan.Views[i];
      if (view.Kind == TViewKind::Memo &&
          static_cast<TfrxMemoView *>(view.View)->StretchMode == TfrxStretchMode::smMaxHeight)
        pViews[i].Height = height - view.Top - pViews[i].Shift;
    }
  return height;
}

// Handles the run of neighbouring views that share a table as one unit: first the column widths
// from the widest texts, then the row heights at those widths, and finally the geometry of each
// cell. It raises pDoHeight so that the band encloses the table.
void TfrxEngine::LayoutTables(TBandPlan &pPlan, std::vector<TEvaluated> &pViews,
                              double &pDoHeight) {
  for (size_t i = 0; i < pPlan.Views.size();) {
    TfrxTableObject *table = pPlan.Views[i].Table;
    if (!table) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < pPlan.Views.size() && pPlan.Views[end].Table == table)
      ++end;
    std::vector<TfrxTableCellPlace> places;
    std::vector<double> wide;
    for (size_t k = i; k < end; ++k) {
      const TfrxTableCellPlace &place = pPlan.Views[k].Place;
      TEvaluated &out = pViews[k];
      // A cell that takes its parent's font takes the table's.
      if (place.Cell->ParentFont && !table->ParentFont)
        out.Style.Font = table->Font;
      places.push_back(place);
      double widest = 0;
      if (out.Visible)
        for (const QString &line : out.Text.split(QRegularExpression(QStringLiteral("\r\n|\n"))))
          widest = std::max(widest, TextWidth(line, out.Style.Font));
      // Hidden and empty cells ask for no width, so they do not widen their column.
      wide.push_back(out.Visible && !out.Text.isEmpty() ? std::ceil(widest + 2 * out.Style.GapX + 1)
                                                        : 0.0);
    }
    const std::vector<double> widths = table->ColumnWidths(places, wide);
    // Running totals with one entry more than there are columns, so a span is a difference of two
    // entries. Widths 40, 60 and 50 give 0, 40, 100, 150, and a cell in column 1 spanning 2 is 150
    // - 40 = 110 wide.
    std::vector<double> lefts(widths.size() + 1, 0.0);
    for (size_t c = 0; c < widths.size(); ++c)
      lefts[c + 1] = lefts[c] + widths[c];
    auto spanWidth = [&lefts](const TfrxTableCellPlace &pPlace) {
      return lefts[static_cast<size_t>(pPlace.Column + pPlace.ColSpan)] -
             lefts[static_cast<size_t>(pPlace.Column)];
    };
    // Text heights depend on the wrapping, so they are measured only after the widths are settled.
    std::vector<double> needed;
    for (size_t k = i; k < end; ++k)
      needed.push_back(pViews[k].Visible ? TextHeight(pViews[k].Text, pViews[k].Style,
                                                      spanWidth(pPlan.Views[k].Place))
                                         : 0.0);
    const std::vector<double> heights = table->RowHeights(places, needed);
    std::vector<double> tops(heights.size() + 1, 0.0);
    for (size_t r = 0; r < heights.size(); ++r)
      tops[r + 1] = tops[r] + heights[r];
    for (size_t k = i; k < end; ++k) {
      TViewPlan &view = pPlan.Views[k];
      const TfrxTableCellPlace &place = view.Place;
      view.Left = table->Left + lefts[static_cast<size_t>(place.Column)];
      view.Top = table->Top + tops[static_cast<size_t>(place.Row)];
      view.Width = spanWidth(place);
      view.Height = tops[static_cast<size_t>(place.Row + place.RowSpan)] -
                    tops[static_cast<size_t>(place.Row)];
      // The plan and the result get the same height, so a cell never counts as grown in the
      // shifting step; only the table's own view does.
      pViews[k].Height = view.Height;
      pViews[k].Visible = pViews[k].Visible && table->Visible;
    }
    // A table that grew keeps its band around it, and in a stretched band
    // pushes down what lies below it.
    if (i > 0 && pPlan.Views[i - 1].View == table)
      pViews[i - 1].Height = tops.back();
    if (table->Visible)
      pDoHeight = std::max(pDoHeight, table->Top + tops.back());
    i = end;
  }
}

// Changes the result for this printing and leaves the memo alone. The conditions may use Value,
// which is why EvaluateBand calls this while the memo's value is still set.
void TfrxEngine::ApplyHighlights(TViewPlan &pView, TfrxMemoView &pMemo, TEvaluated &pOut) {
  if (pMemo.Highlights.empty())
    return;
  // Compiled on first use and again only when the number of highlights changes.
  if (pView.Highlights.size() != pMemo.Highlights.size()) {
    pView.Highlights.clear();
    for (const TfrxHighlight &highlight : pMemo.Highlights) {
      TfrxExpression condition;
      if (!highlight.Condition.trimmed().isEmpty()) {
        try {
          condition = CompileExpression(highlight.Condition, *this);
        } catch (const Exception &e) {
          throw Exception(QStringLiteral("%1 (resaltado de '%2')").arg(e.Message(), pMemo.Name));
        }
      }
      // A blank condition is stored as a null expression, which keeps both lists aligned by index
      // and never applies.
      pView.Highlights.push_back(condition);
    }
  }
  // All that hold are applied in order, so a later one overrides the font or fill of an earlier
  // one. A highlight can hide the memo but not show it again.
  for (size_t i = 0; i < pMemo.Highlights.size(); ++i) {
    const TfrxHighlight &highlight = pMemo.Highlights[i];
    if (pView.Highlights[i].IsNull() ||
        !VariantToBool(EvaluateExpression(pView.Highlights[i], *this)))
      continue;
    if (!highlight.Visible)
      pOut.Visible = false;
    if (highlight.ApplyFont)
      for (const auto &[name, value] : highlight.FontProperties)
        ApplyFontProperty(pMemo, pOut.Style.Font, name, value);
    if (highlight.ApplyFill && !highlight.Fill.isEmpty() &&
        TColorToRgb(highlight.Fill.toLongLong()) != kNoColor)
      pOut.Style.Fill = TColorToRgb(highlight.Fill.toLongLong());
  }
}

QImage TfrxEngine::ChartImage(TfrxUnsupportedObject &pObject) {
  // Every series: its labels and values from a dataset's rows (each row's
  // Source1 and Source2 expressions) or from fixed lists ("a;b"); its kind,
  // title and colour from the chart's own stored settings.
  const QHash<QString, QString> &a = pObject.Attributes;
  const QByteArray stored = QByteArray::fromHex(
      a.value(QStringLiteral("Chart.PropData"), a.value(QStringLiteral("PropData"))).toLatin1());
  const std::vector<TfrxChartSeries> looks = ChartSeriesLooks(stored);
  // Settings that name no series of their own give every series one kind.
  TfrxChartSeries::TKind kind = TfrxChartSeries::TKind::Bar;
  if (stored.contains("TPieSeries"))
    kind = TfrxChartSeries::TKind::Pie;
  else if (stored.contains("TLineSeries") || stored.contains("TFastLineSeries") ||
           stored.contains("TAreaSeries"))
    kind = TfrxChartSeries::TKind::Line;
  const int count = a.value(QStringLiteral("SeriesCount")).toInt();
  std::vector<TfrxChartSeries> all;
  // At most 64 series are read, whatever count the template states.
  for (int index = 0; index < count && index < 64; ++index) {
    auto series = [&a, index](const char *pName) {
      return a.value(QStringLiteral("Series%1.").arg(index) + QLatin1String(pName));
    };
    TfrxChartSeries one;
    // The stored settings are matched to the series by position; a series beyond them gets the
    // common kind and a numbered title.
    if (static_cast<size_t>(index) < looks.size()) {
      one = looks[static_cast<size_t>(index)];
    } else {
      one.Kind = kind;
      one.Title = QStringLiteral("Series%1").arg(index + 1);
    }
    QStringList &labels = one.Labels;
    std::vector<double> &values = one.Values;
    try {
      if (series("DataType") == QLatin1String("dtFixedData")) {
        labels = series("Source1").split(QLatin1Char(';'));
        for (const QString &text : series("Source2").split(QLatin1Char(';')))
          values.push_back(VariantToDouble(text.trimmed()));
      } else {
        QString name = series("DataSetName");
        // Without a dataset name, what follows the last point of the DataSet attribute is used.
        if (name.isEmpty())
          name = series("DataSet").section(QLatin1Char('.'), -1);
        TfrxDataSet *dataSet = m_report.FindDataSet(name);
        if (!dataSet)
          dataSet = MissingDataSet(name);
        // A chart on a band that walks the same rows would move them under it:
        // it then shows the current row only.
        auto *band = dynamic_cast<TfrxDataBand *>(pObject.Parent());
        const bool walking = band && band->DataSet() == dataSet;
        if (dataSet && dataSet->KnowsFields() && walking && !OpenDataSet(dataSet)->Eof()) {
          labels.append(
              VariantToText(Calc(series("Source1").isEmpty()
                                     ? QStringLiteral("''")
                                     : QLatin1Char('<') + series("Source1") + QLatin1Char('>'))));
          values.push_back(
              VariantToDouble(Calc(QLatin1Char('<') + series("Source2") + QLatin1Char('>'))));
        } else if (dataSet && dataSet->KnowsFields()) {
          OpenDataSet(dataSet)->First();
          auto expression = [](QString pStSource) {
            pStSource = pStSource.trimmed();
            if (pStSource.contains(QLatin1String(".\"")) && !pStSource.startsWith(QLatin1Char('<')))
              pStSource = QLatin1Char('<') + pStSource + QLatin1Char('>');
            return pStSource;
          };
          const QString x = expression(series("Source1")), y = expression(series("Source2"));
          // At most 1000 rows are taken. Without a label expression the row number serves as the
          // label, and without a value expression the row counts as 0.
          for (int row = 0; row < 1000 && !dataSet->Eof(); ++row) {
            labels.append(x.isEmpty() ? QString::number(row + 1) : VariantToText(Calc(x)));
            values.push_back(y.isEmpty() ? 0.0 : VariantToDouble(Calc(y)));
            dataSet->Next();
          }
          // Rewound so that whoever reads the dataset next starts at its first row.
          dataSet->First();
        }
      }
    } catch (const Exception &e) {
      throw Exception(QStringLiteral("%1 (gráfico '%2')").arg(e.Message(), pObject.Name));
    }
    all.push_back(std::move(one));
  }
  // Drawn at twice the view's size for a finer print, between 2 and 1600 pixels a side: a chart
  // 300 wide is drawn 600 pixels wide, one 1000 wide is held at 1600.
  const int w = std::clamp(static_cast<int>(std::ceil(pObject.Width)) * 2, 2, 1600);
  const int h = std::clamp(static_cast<int>(std::ceil(pObject.Height)) * 2, 2, 1600);
  return DrawChart(w, h, all);
}

QImage TfrxEngine::GradientImage(const TfrxUnsupportedObject &pObject) const {
  // Drawn once at the view's size (at most 512 pixels a side) and stretched.
  const QHash<QString, QString> &a = pObject.Attributes;
  const QColor begin = QColor::fromRgb(
      TColorToRgb(a.value(QStringLiteral("BeginColor"), QStringLiteral("16777215")).toLongLong()));
  const QColor end = QColor::fromRgb(
      TColorToRgb(a.value(QStringLiteral("EndColor"), QStringLiteral("0")).toLongLong()));
  const int w = std::clamp(static_cast<int>(std::ceil(pObject.Width)), 1, 512);
  const int h = std::clamp(static_cast<int>(std::ceil(pObject.Height)), 1, 512);
  QImage image(w, h, QImage::Format_RGB32);
  QPainter painter(&image);
  const QString style = a.value(QStringLiteral("Style"), QStringLiteral("gsHorizontal"));
  QGradient *gradient = nullptr;
  QLinearGradient linear;
  QRadialGradient radial(QPointF(w / 2.0, h / 2.0), std::max(w, h) / 2.0);
  // These two styles run from EndColor in the middle to BeginColor at the edge.
  if (style == QLatin1String("gsElliptic") || style == QLatin1String("gsRectangle")) {
    radial.setColorAt(0, end);
    radial.setColorAt(1, begin);
    gradient = &radial;
  } else {
    const bool vertical =
        style == QLatin1String("gsVertical") || style == QLatin1String("gsVertCenter");
    linear = vertical ? QLinearGradient(0, 0, 0, h) : QLinearGradient(0, 0, w, 0);
    // The Center styles go to EndColor at the middle and back to BeginColor, instead of running
    // from one side to the other.
    if (style.endsWith(QLatin1String("Center"))) {
      linear.setColorAt(0, begin);
      linear.setColorAt(0.5, end);
      linear.setColorAt(1, begin);
    } else {
      linear.setColorAt(0, begin);
      linear.setColorAt(1, end);
    }
    gradient = &linear;
  }
  painter.fillRect(QRect(0, 0, w, h), QBrush(*gradient));
  return image;
}

// The first source that is set wins, in the order expression, field, Checked, text. The errors of
// all of them are given the object's name.
QVariant TfrxEngine::BoundValue(TfrxUnsupportedObject &pObject) {
  // The value of a bar code or check box: its expression, its field, or its
  // text (with "[...]" parts) or Checked as the template stores them.
  const QHash<QString, QString> &a = pObject.Attributes;
  const QString expression = a.value(QStringLiteral("Expression")).trimmed();
  try {
    if (!expression.isEmpty())
      return Calc(expression);
    const QString field = a.value(QStringLiteral("DataField"));
    if (!field.isEmpty()) {
      QString dataSet = a.value(QStringLiteral("DataSetName"));
      if (dataSet.isEmpty())
        dataSet = a.value(QStringLiteral("DataSet"));
      return Calc(QStringLiteral("<%1.\"%2\">").arg(dataSet, field));
    }
    if (a.contains(QStringLiteral("Checked")))
      return a.value(QStringLiteral("Checked"))
                 .compare(QLatin1String("True"), Qt::CaseInsensitive) == 0;
    QString text;
    for (const TfrxTextPart &part : CompileText(a.value(QStringLiteral("Text")),
                                                QStringLiteral("["), QStringLiteral("]"), *this))
      text += part.Expression.IsNull() ? part.Literal
                                       : VariantToText(EvaluateExpression(part.Expression, *this));
    return text;
  } catch (const Exception &e) {
    throw Exception(QStringLiteral("%1 (objeto '%2')").arg(e.Message(), pObject.Name));
  }
}

QImage TfrxEngine::LinkedPicture(const TfrxPictureView &pPicture, const QString &pStLink) {
  QString link = pStLink.trimmed();
  if (link.contains(QLatin1Char('['))) {
    QString evaluated;
    for (const TfrxTextPart &part :
         CompileText(link, QStringLiteral("["), QStringLiteral("]"), *this))
      evaluated += part.Expression.IsNull()
                       ? part.Literal
                       : VariantToText(EvaluateExpression(part.Expression, *this));
    link = evaluated.trimmed();
  }
  if (link.isEmpty())
    return {};
  // Only the file name counts, looked for beside the template: a template
  // cannot make the engine read any other folder.
  QString fileName = link;
  // Backslashes are turned first so that one split handles both kinds of path: "..\fotos\logo.png"
  // comes down to "logo.png".
  fileName.replace(QLatin1Char('\\'), QLatin1Char('/'));
  fileName = fileName.section(QLatin1Char('/'), -1);
  const QString folder = m_report.TemplateFolder;
  const QString path = folder.isEmpty() || fileName.isEmpty() || fileName == QLatin1String("..")
                           ? QString()
                           : folder + QLatin1Char('/') + fileName;
  auto it = m_linkedPictures.constFind(path + QLatin1Char('|') + link);
  if (it != m_linkedPictures.constEnd())
    return *it;
  QImage image;
  if (!path.isEmpty())
    image.load(path);
  if (image.isNull())
    Warn(QStringLiteral("La imagen '%1' de '%2' no está junto a la plantilla; no se dibuja.")
             .arg(link, pPicture.Name));
  // A picture that failed to load is remembered too, so a missing file is looked for once and not
  // again for each row.
  m_linkedPictures.insert(path + QLatin1Char('|') + link, image);
  return image;
}

// The role tells an export how to treat the band. It depends on m_reprinting and m_pageNo, so it
// must be asked when the band is shown and not stored in the plan.
TfrxBandRole TfrxEngine::RoleOf(const TfrxBand &pBand) const {
  switch (pBand.Kind()) {
  case TfrxBandKind::PageHeader:
  case TfrxBandKind::Overlay:
    return TfrxBandRole::PageHeader;
  case TfrxBandKind::PageFooter:
  case TfrxBandKind::ColumnFooter:
    return TfrxBandRole::PageFooter;
  case TfrxBandKind::ColumnHeader:
    return m_pageNo > 1 ? TfrxBandRole::Repeated : TfrxBandRole::Titles;
  case TfrxBandKind::Header:
    if (m_reprinting)
      return TfrxBandRole::Repeated;
    // A header that repeats on new pages counts as column titles in its first printing; one that
    // does not is ordinary content.
    return pBand.ReprintOnNewPage ? TfrxBandRole::Titles : TfrxBandRole::Body;
  case TfrxBandKind::MasterData:
  case TfrxBandKind::DetailData:
  case TfrxBandKind::SubdetailData:
    return TfrxBandRole::Data;
  default:
    return TfrxBandRole::Body;
  }
}

// Prints a band and its children at the cursor. A null plan prints nothing, so callers pass
// optional bands without a test. The order is handler, evaluation, page break, drawing, subreports
// and cross tables, closing handlers, and finally the reset of the band's totals.
void TfrxEngine::ShowBand(TBandPlan *pPlan) {
  CheckTimeBudget();
  // A child band belongs with the band that brought it.
  const TfrxBandRole role = pPlan ? RoleOf(*pPlan->Band) : TfrxBandRole::Body;
  for (; pPlan; pPlan = pPlan->Child) {
    TfrxBand &band = *pPlan->Band;
    if (!band.Visible)
      continue;
    Fire(band, "OnBeforePrint");
    // Tested again because the handler may have hidden the band.
    if (!band.Visible)
      continue;
    std::vector<TEvaluated> views;
    const double height = EvaluateBand(*pPlan, views);
    const bool pageBand =
        band.Kind() == TfrxBandKind::PageHeader || band.Kind() == TfrxBandKind::ColumnHeader;
    const double pageTop = MmToUnits(m_page->Page->TopMargin);
    // Page and column headers do not break the page, since they are shown by StartPage and a break
    // would call it again. A band already at the top of the page or column is drawn even if it is
    // too tall, as a new page would give it no more room.
    if (!pageBand && m_curY + height > m_bottom + 0.01 && m_curY > pageTop + 0.01 &&
        (m_page->Page->Columns <= 1 || m_curY > m_columnTop + 0.01)) {
      // Headers at the top of the new page may have moved the rows' data;
      // the band is evaluated again there for page numbers.
      NewPage();
      EvaluateBand(*pPlan, views, false);
    }
    // Kept because the cursor moves on before the subreports and cross tables below are placed,
    // and they start from the band's top.
    const double bandTop = m_curY;
    DrawBand(*pPlan, m_curY, height, views, role);
    m_curY += height;
    // Runs after the cursor has passed the band, because RunSubreport uses that position as the
    // least height to continue from.
    for (size_t i = 0; i < pPlan->Views.size(); ++i)
      if (views[i].Visible && pPlan->Views[i].Other &&
          pPlan->Views[i].Other->ClassName() == QLatin1String("TfrxSubreport"))
        RunSubreport(*pPlan->Views[i].Other, bandTop);
    for (size_t i = 0; i < pPlan->Views.size(); ++i)
      if (views[i].Visible && pPlan->Views[i].Kind == TViewKind::Cross)
        RunCrossTab(*static_cast<TfrxCrossView *>(pPlan->Views[i].View),
                    MmToUnits(m_page->Page->LeftMargin) + band.Left + m_xOffset, bandTop,
                    role == TfrxBandRole::Body || role == TfrxBandRole::Data);
    for (size_t i = 0; i < pPlan->Views.size(); ++i)
      if (views[i].Visible)
        Fire(pPlan->Views[i].View ? *pPlan->Views[i].View
                                  : *static_cast<TfrxComponent *>(pPlan->Views[i].Other),
             "OnAfterPrint");
    Fire(band, "OnAfterPrint");
    // The totals of these two footers are reset in EndPage, which is where they are normally
    // drawn.
    if (band.Kind() != TfrxBandKind::PageFooter && band.Kind() != TfrxBandKind::ColumnFooter)
      ResetAggregates(&band, false);
  }
}

void TfrxEngine::DrawBand(TBandPlan &pPlan, double pDoY, double pDoHeight,
                          std::vector<TEvaluated> &pViews, TfrxBandRole pRole) {
  // The first of two passes only counts pages: nothing it draws is kept.
  if (m_countingOnly)
    return;
  TfrxPreparedPages &pages = m_report.PreparedPages;
  TfrxPreparedPage &page = pages.Page(m_pageIndex);
  // Position of the band's first item, its background included. The span recorded at the end is
  // counted from here, so the band's items must be appended without a gap.
  const auto first = static_cast<std::uint32_t>(page.Items.size());
  const double x0 = MmToUnits(m_page->Page->LeftMargin) + pPlan.Band->Left + m_xOffset;
  if (qAlpha(pPlan.Band->Color) != 0 && pDoHeight > 0) {
    // The band's background, under its views, across the band's width.
    const TfrxReportPage &paper = *m_page->Page;
    const double width = pPlan.Band->Width > 0
                             ? pPlan.Band->Width
                             : MmToUnits(paper.PaperWidth - paper.LeftMargin - paper.RightMargin);
    TfrxShapeStyle fill;
    fill.Fill = pPlan.Band->Color;
    fill.Pen = TfrxLineStyle{0.0, pPlan.Band->Color, TPenStyle::Solid};
    pages.AddShape(m_pageIndex, QRectF(x0, pDoY, width, pDoHeight), fill);
  }
  // A picture the document already holds, shown again in this rectangle.
  auto placePicture = [&pages, &page](const QRectF &pRect, std::uint32_t pInPicture,
                                      const TfrxPictureStyle &pStyle) {
    // Built by hand because only the index of the stored picture is needed; a logo repeated on
    // each page is stored once.
    TfrxItem item;
    item.X = static_cast<float>(pRect.x());
    item.Y = static_cast<float>(pRect.y());
    item.W = static_cast<float>(pRect.width());
    item.H = static_cast<float>(pRect.height());
    item.Kind = TfrxItemKind::Picture;
    item.Style = pages.InternPictureStyle(pStyle);
    item.Data = pInPicture;
    page.Items.push_back(item);
  };
  for (size_t i = 0; i < pPlan.Views.size(); ++i) {
    TViewPlan &view = pPlan.Views[i];
    TEvaluated &value = pViews[i];
    if (!value.Visible)
      continue;
    const QRectF rect(x0 + view.Left, pDoY + view.Top + value.Shift, view.Width, value.Height);
    switch (view.Kind) {
    case TViewKind::Memo: {
      TfrxItem item;
      item.X = static_cast<float>(rect.x());
      item.Y = static_cast<float>(rect.y());
      item.W = static_cast<float>(rect.width());
      item.H = static_cast<float>(rect.height());
      item.Kind = TfrxItemKind::Text;
      // Rows of one memo mostly share a style, so the last one is compared first and the prepared
      // pages are searched only after a change.
      if (view.LastStyleIndex == kNone || !(view.LastStyle == value.Style)) {
        view.LastStyle = value.Style;
        view.LastStyleIndex = pages.InternTextStyle(value.Style);
      }
      item.Style = view.LastStyleIndex;
      item.Data = pages.InternString(value.Text);
      // Runs are attached to the stored string and not to the item, so the string's index must be
      // known first.
      if (!value.Runs.empty())
        pages.SetRuns(item.Data, value.Runs);
      item.Hint = value.HasHint ? pages.AddCellHint(value.Hint) : kNone;
      page.Items.push_back(item);
      break;
    }
    case TViewKind::Picture: {
      auto *picture = static_cast<TfrxPictureView *>(view.View);
      TfrxPictureStyle style;
      style.Stretch = picture->Stretched;
      style.KeepAspect = picture->KeepAspectRatio;
      style.Center = picture->Center;
      style.Frame = picture->Frame;
      if (!value.Image.isNull()) {
        pages.AddPicture(m_pageIndex, rect, value.Image, style);
      } else if (!view.PictureDataSet && !picture->Picture.isNull()) {
        if (view.PictureIndex == kNone)
          view.PictureIndex = pages.InternPicture(picture->Picture);
        placePicture(rect, view.PictureIndex, style);
      }
      break;
    }
    case TViewKind::Line: {
      const TfrxFrame &frame = view.View->Frame;
      // The end point uses the designed width and height, so a line may slant and does not
      // lengthen when its band grows.
      pages.AddLine(m_pageIndex, rect.topLeft(),
                    QPointF(rect.x() + view.Width, rect.y() + view.Height),
                    TfrxLineStyle{frame.Width, frame.Color, frame.Style});
      break;
    }
    case TViewKind::Shape: {
      auto *shape = static_cast<TfrxShapeView *>(view.View);
      const TfrxLineStyle pen{shape->Frame.Width, shape->Frame.Color, shape->Frame.Style};
      if (shape->Shape == TfrxShapeType::skDiagonal1) {
        pages.AddLine(m_pageIndex, rect.bottomLeft(), rect.topRight(), pen);
      } else if (shape->Shape == TfrxShapeType::skDiagonal2) {
        pages.AddLine(m_pageIndex, rect.topLeft(), rect.bottomRight(), pen);
      } else {
        TfrxShapeStyle style;
        style.Kind = shape->Shape == TfrxShapeType::skRoundRectangle ? TfrxShapeKind::RoundRectangle
                     : shape->Shape == TfrxShapeType::skEllipse      ? TfrxShapeKind::Ellipse
                     : shape->Shape == TfrxShapeType::skTriangle     ? TfrxShapeKind::Triangle
                     : shape->Shape == TfrxShapeType::skDiamond      ? TfrxShapeKind::Diamond
                                                                     : TfrxShapeKind::Rectangle;
        style.Fill = shape->Color;
        style.Pen = pen;
        style.Curve = shape->Curve;
        pages.AddShape(m_pageIndex, rect, style);
      }
      break;
    }
    case TViewKind::Chart:
    case TViewKind::Barcode: {
      if (value.Image.isNull())
        break;
      TfrxPictureStyle style;
      style.Stretch = true;
      // A two-dimensional code keeps its proportions and is centred, while charts and linear codes
      // fill the rectangle.
      style.KeepAspect = view.Kind == TViewKind::Barcode &&
                         IsBarcode2D(view.Other->Attributes.value(QStringLiteral("BarType")));
      style.Center = style.KeepAspect;
      pages.AddPicture(m_pageIndex, rect, value.Image, style);
      break;
    }
    case TViewKind::Rich: {
      // The attribute is a sum of sides: 1 left, 2 right, 4 top and 8 bottom, so 12 gives rules
      // above and below and 15 a full box.
      const int typ = view.Other->Attributes.value(QStringLiteral("Frame.Typ")).toInt();
      const auto frame =
          static_cast<std::uint8_t>(((typ & 1) ? fl::Left : 0) | ((typ & 2) ? fl::Right : 0) |
                                    ((typ & 4) ? fl::Top : 0) | ((typ & 8) ? fl::Bottom : 0));
      // Blocks stack down the view; the last takes what is left of it.
      double y = rect.y();
      for (size_t b = 0; b < value.Rich.size() && y < rect.bottom() - 0.01; ++b) {
        const TfrxRichParagraph &block = value.Rich[b];
        TfrxTextStyle style = RichBlockStyle(*view.Other, block);
        // A single block carries the frame itself. With several, the frame is drawn afterwards as
        // one empty text over the whole view, or each block would get a box of its own.
        if (value.Rich.size() == 1)
          style.Frame.Lines = frame;
        const double height =
            b + 1 == value.Rich.size()
                ? rect.bottom() - y
                : std::min(rect.bottom() - y, TextHeight(block.Text, style, rect.width()));
        const int index = pages.AddText(m_pageIndex, QRectF(rect.x(), y, rect.width(), height),
                                        block.Text, style);
        if (!block.Runs.empty())
          pages.SetRuns(page.Items[static_cast<size_t>(index)].Data, block.Runs);
        y += height;
      }
      if (value.Rich.size() > 1 && frame != 0) {
        TfrxTextStyle box;
        box.Frame.Lines = frame;
        pages.AddText(m_pageIndex, rect, QString(), box);
      }
      break;
    }
    case TViewKind::Gradient: {
      // The image is made once per pass and its index reused for later rows, since a gradient does
      // not depend on the data.
      if (view.PictureIndex == kNone) {
        const QImage image = GradientImage(*view.Other);
        if (image.isNull())
          break;
        view.PictureIndex = pages.InternPicture(image);
      }
      TfrxPictureStyle style;
      style.Stretch = true;
      style.KeepAspect = false;
      placePicture(rect, view.PictureIndex, style);
      break;
    }
    case TViewKind::Ole: {
      if (view.PictureIndex == kNone)
        view.PictureIndex = pages.InternPicture(view.Still);
      TfrxPictureStyle style;
      style.Stretch = true;
      style.KeepAspect = true;
      style.Center = true;
      placePicture(rect, view.PictureIndex, style);
      break;
    }
    case TViewKind::CheckBox: {
      // A check glyph in the box, as big as the box holds.
      const QHash<QString, QString> &a = view.Other->Attributes;
      const bool checked = VariantToBool(value.Text);
      const QString checkStyle = a.value(QStringLiteral("CheckStyle"));
      const QString uncheckStyle = a.value(QStringLiteral("UncheckStyle"));
      QString glyph;
      if (checked)
        glyph = checkStyle == QLatin1String("csCross")       ? QStringLiteral("\u2718")
                : checkStyle == QLatin1String("csMinus")     ? QStringLiteral("\u2212")
                : checkStyle == QLatin1String("csLineCross") ? QStringLiteral("\u2573")
                                                             : QStringLiteral("\u2714");
      else if (uncheckStyle == QLatin1String("usCross"))
        glyph = QStringLiteral("\u2718");
      else if (uncheckStyle == QLatin1String("usMinus"))
        glyph = QStringLiteral("\u2212");
      TfrxTextStyle style;
      style.Font.Family = QStringLiteral("DejaVu Sans");
      // The glyph takes 0.8 of the shorter side, but not less than 4, so a box of 20 by 15 gets a
      // height of 12.
      style.Font.Height = std::max(4.0, std::min(rect.width(), rect.height()) * 0.8);
      style.Font.Color = a.contains(QStringLiteral("CheckColor"))
                             ? TColorToRgb(a.value(QStringLiteral("CheckColor")).toLongLong())
                             : 0xFF000000u;
      style.HAlign = THAlign::Center;
      style.VAlign = TVAlign::Center;
      style.GapX = style.GapY = 0;
      const int typ = a.value(QStringLiteral("Frame.Typ")).toInt();
      style.Frame.Lines =
          static_cast<std::uint8_t>(((typ & 1) ? fl::Left : 0) | ((typ & 2) ? fl::Right : 0) |
                                    ((typ & 4) ? fl::Top : 0) | ((typ & 8) ? fl::Bottom : 0));
      // Added even without a glyph, so that an unticked box still shows its frame.
      pages.AddText(m_pageIndex, rect, glyph, style);
      break;
    }
    case TViewKind::Cross:
      break; // printed below the band, on as many pages as it takes
    case TViewKind::Table:
      break; // its cells are views of their own
    case TViewKind::Frame: {
      if (view.Other->ClassName() == QLatin1String("TfrxSubreport"))
        break; // its page prints in its place
      TfrxShapeStyle style;
      style.Pen = TfrxLineStyle{1.0, 0xFF808080u, TPenStyle::Solid};
      pages.AddShape(m_pageIndex, rect, style);
      break;
    }
    }
  }
  // Records which items belong to the band and in what role. Subreports and cross tables print
  // after this and are not counted in the band's span.
  page.Bands.push_back(TfrxBandSpan{pRole, first,
                                    static_cast<std::uint32_t>(page.Items.size()) - first,
                                    static_cast<float>(pDoY), static_cast<float>(pDoHeight)});
}

} // namespace zplexar::report
