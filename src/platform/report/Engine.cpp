#include "platform/report/Engine.h"

#include "platform/rtl/Exception.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace zplexar::report {

using rtl::Exception;

enum class TViewKind { Memo, Picture, Line, Shape, Frame };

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
  bool Stretches = false;
  TfrxDataSet *PictureDataSet = nullptr; // Not owned.
  double Left = 0, Top = 0, Width = 0, Height = 0;
};

struct TfrxEngine::TBandPlan {
  TfrxBand *Band = nullptr;             // Not owned.
  std::vector<TfrxComponent *> Objects; // Not owned: the views to print
  std::vector<TViewPlan> Views;
  TBandPlan *Child = nullptr;            // Not owned.
  TfrxDataBand *AggregateBand = nullptr; // Not owned: whose rows its aggregates count
};

struct TfrxEngine::TDataPlan {
  TfrxDataBand *Band = nullptr; // Not owned.
  TBandPlan *Plan = nullptr;    // Not owned.
  TBandPlan *Header = nullptr;  // Not owned.
  TBandPlan *Footer = nullptr;  // Not owned.
  struct TGroup {
    TBandPlan *Header = nullptr; // Not owned.
    TBandPlan *Footer = nullptr; // Not owned.
    TfrxExpression Condition;
    QVariant Last;
  };
  std::vector<TGroup> Groups;       // outer first
  std::vector<TDataPlan *> Details; // Not owned.
  TfrxExpression Filter;
  int Level = 0;
};

struct TfrxEngine::TPagePlan {
  TfrxReportPage *Page = nullptr; // Not owned.
  std::vector<std::unique_ptr<TBandPlan>> Bands;
  std::vector<std::unique_ptr<TDataPlan>> Data;
  std::vector<TDataPlan *> Masters; // Not owned.
  TBandPlan *Title = nullptr, *Summary = nullptr, *PageHeader = nullptr, *PageFooter = nullptr,
            *ColumnHeader = nullptr, *ColumnFooter = nullptr, *Overlay = nullptr; // Not owned.
  // Views placed on the page itself, outside any band: printed on every page.
  std::unique_ptr<TfrxBand> PageObjectsBand;
  TBandPlan *PageObjects = nullptr; // Not owned.
};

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

struct TfrxEngine::TEvaluated {
  QString Text;
  TfrxCellHint Hint;
  bool HasHint = false;
  double Height = 0;
  double Shift = 0; // moved down by stretched views above it
  QImage Image;
};

namespace {
// Stands in for a dataset the template names but the host did not supply: no
// rows, every field null.
class TfrxEmptyDataSet : public TfrxDataSet {
public:
  TfrxEmptyDataSet() : TfrxDataSet(QStringLiteral("TfrxDataSet")) {}
  void Open() override {}
  void Close() override {}
  bool Active() const override { return true; }
  void First() override {}
  void Next() override {}
  bool Eof() const override { return true; }
  int RecordCount() const override { return 0; }
  QStringList FieldNames() const override { return {}; }
  QVariant Value(const QString &) const override { return {}; }
  data::TFieldType FieldType(const QString &) const override { return data::TFieldType::ftUnknown; }
};
} // namespace

TfrxDataSet *TfrxEngine::MissingDataSet(const QString &pStName) {
  if (!m_report.DeclaresDataSet(pStName))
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
  m_start = QDateTime::currentDateTime();
}
TfrxEngine::~TfrxEngine() = default;

// --- script -----------------------------------------------------------------

void TfrxEngine::CheckScript(const TfrxReport &pReport) {
  const QString script = pReport.ScriptText.join(QLatin1Char('\n'));
  // Tokens with their lines, comments and blanks dropped.
  struct TToken {
    QString Text;
    int Line;
  };
  std::vector<TToken> tokens;
  int line = 1;
  const qsizetype n = script.size();
  for (qsizetype i = 0; i < n;) {
    const QChar c = script[i];
    if (c == QLatin1Char('\n')) {
      ++line;
      ++i;
    } else if (c.isSpace()) {
      ++i;
    } else if (c == QLatin1Char('{')) {
      const qsizetype end = script.indexOf(QLatin1Char('}'), i);
      line += static_cast<int>(script.mid(i, end < 0 ? -1 : end - i).count(QLatin1Char('\n')));
      i = end < 0 ? n : end + 1;
    } else if (script.mid(i, 2) == QLatin1String("(*")) {
      const qsizetype end = script.indexOf(QLatin1String("*)"), i);
      line += static_cast<int>(script.mid(i, end < 0 ? -1 : end - i).count(QLatin1Char('\n')));
      i = end < 0 ? n : end + 2;
    } else if (script.mid(i, 2) == QLatin1String("//")) {
      const qsizetype end = script.indexOf(QLatin1Char('\n'), i);
      i = end < 0 ? n : end;
    } else if (c.isLetterOrNumber() || c == QLatin1Char('_')) {
      qsizetype j = i;
      while (j < n && (script[j].isLetterOrNumber() || script[j] == QLatin1Char('_')))
        ++j;
      tokens.push_back({script.mid(i, j - i), line});
      i = j;
    } else {
      tokens.push_back({QString(c), line});
      ++i;
    }
  }
  auto is = [&tokens](size_t pIndex, const char *pText) {
    return pIndex < tokens.size() &&
           tokens[pIndex].Text.compare(QLatin1String(pText), Qt::CaseInsensitive) == 0;
  };
  if (tokens.empty() || (tokens.size() == 3 && is(0, "begin") && is(1, "end") && is(2, ".")))
    return;
  if (pReport.ScriptLanguage.compare(QLatin1String("PascalScript"), Qt::CaseInsensitive) != 0)
    throw Exception(QStringLiteral("El lenguaje de guion '%1' de la plantilla no está soportado.")
                        .arg(pReport.ScriptLanguage));
  // Name the first thing that is not the empty main block.
  size_t first = is(0, "begin") && tokens.size() > 1 ? 1 : 0;
  QString construct = tokens[first].Text;
  if (first + 1 < tokens.size() && tokens[first + 1].Text.at(0).isLetterOrNumber())
    construct += QLatin1Char(' ') + tokens[first + 1].Text;
  throw Exception(QStringLiteral("El guion de la plantilla no se puede ejecutar: '%1' (línea %2) "
                                 "no está soportado; solo se admite un bloque principal vacío.")
                      .arg(construct)
                      .arg(tokens[first].Line));
}

// --- planning ---------------------------------------------------------------

namespace {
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

void TfrxEngine::BuildPage(TfrxReportPage &pPage) {
  auto page = std::make_unique<TPagePlan>();
  page->Page = &pPage;
  std::vector<TfrxBand *> bands;
  for (const auto &object : pPage.Objects())
    if (auto *band = dynamic_cast<TfrxBand *>(object.get()))
      bands.push_back(band);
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
      for (TBandPlan *group : pendingGroups) {
        TDataPlan::TGroup g;
        g.Header = group;
        data->Groups.push_back(std::move(g));
      }
      pendingGroups.clear();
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
    page->PageObjects->Objects = loose;
  }
  m_pages.push_back(std::move(page));
}

void TfrxEngine::CompileBand(TBandPlan &pPlan) {
  m_compilingBand = &pPlan;
  const TfrxBand &band = *pPlan.Band;
  const TfrxFont &pageFont = m_page->Page->Font;
  const TfrxFont &bandFont = band.ParentFont ? pageFont : band.Font;
  for (TfrxComponent *object : pPlan.Objects) {
    TViewPlan plan;
    plan.Left = object->Left;
    plan.Top = object->Top;
    plan.Width = object->Width;
    plan.Height = object->Height;
    if (!object->Visible)
      continue;
    if (auto *memo = dynamic_cast<TfrxMemoView *>(object)) {
      plan.View = memo;
      plan.Kind = TViewKind::Memo;
      QString open = QStringLiteral("["), close = QStringLiteral("]");
      const QStringList delimiters = memo->ExpressionDelimiters.split(QLatin1Char(','));
      if (delimiters.size() == 2 && !delimiters[0].isEmpty() && !delimiters[1].isEmpty()) {
        open = delimiters[0];
        close = delimiters[1];
      }
      QString text = memo->Text;
      if (text.isEmpty() && !memo->DataField.isEmpty()) {
        QString dataSet = memo->DataSetName;
        if (dataSet.isEmpty())
          dataSet = memo->Attributes.value(QStringLiteral("DataSet"));
        text = QStringLiteral("[<%1.\"%2\">]").arg(dataSet, memo->DataField);
        open = QStringLiteral("[");
        close = QStringLiteral("]");
      }
      try {
        if (memo->AllowExpressions) {
          plan.Parts = CompileText(text, open, close, *this);
        } else {
          plan.Parts.push_back({text, {}});
        }
      } catch (const Exception &e) {
        throw Exception(QStringLiteral("%1 (objeto '%2')").arg(e.Message(), memo->Name));
      }
      for (const TfrxTextPart &part : plan.Parts)
        if (part.Expression.UsesTotalPages())
          m_usesTotalPages = true;
      TfrxTextStyle &style = plan.Style;
      style.Font = memo->ParentFont ? bandFont : memo->Font;
      style.HAlign = memo->HAlign;
      style.VAlign = memo->VAlign;
      style.WordWrap = memo->WordWrap;
      style.Rotation = memo->Rotation;
      style.Fill = memo->Color;
      style.Frame = memo->Frame;
      style.GapX = memo->GapX;
      style.GapY = memo->GapY;
      plan.NumberFormatText = NumberFormatOf(memo->DisplayFormat);
      plan.Stretches = band.Stretched && memo->StretchMode != TfrxStretchMode::smDontStretch;
    } else if (auto *picture = dynamic_cast<TfrxPictureView *>(object)) {
      plan.View = picture;
      plan.Kind = TViewKind::Picture;
      if (!picture->DataField.isEmpty()) {
        QString dataSet = picture->DataSetName;
        if (dataSet.isEmpty())
          dataSet = picture->Attributes.value(QStringLiteral("DataSet"));
        plan.PictureDataSet = m_report.FindDataSet(dataSet);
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
      plan.Other = other;
      plan.Kind = TViewKind::Frame;
    } else {
      continue;
    }
    pPlan.Views.push_back(std::move(plan));
  }
  m_compilingBand = nullptr;
}

// --- host ---------------------------------------------------------------------

int TfrxEngine::UserFunctionArity(const QString &pStName) {
  const TfrxFunctionInfo *info = m_report.FindFunction(pStName);
  return info ? info->ParamCount : -1;
}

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
  if (!pStBand.isEmpty()) {
    aggregate->DataBand = dynamic_cast<TfrxDataBand *>(m_report.FindObject(pStBand));
    if (!aggregate->DataBand)
      throw Exception(QStringLiteral("La banda de datos '%1' no existe.").arg(pStBand));
  }
  m_aggregates.push_back(std::move(aggregate));
  return static_cast<int>(m_aggregates.size()) - 1;
}

QVariant TfrxEngine::Variable(const QString &pStName) {
  const TfrxVariables::TItem *item = m_report.Variables.Find(pStName);
  if (item && item->Value.isValid() &&
      !(item->Value.typeId() == QMetaType::QString && item->Value.toString().trimmed().isEmpty())) {
    if (item->Value.typeId() != QMetaType::QString)
      return item->Value;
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
    try {
      QVariant value = EvaluateExpression(*it, *this);
      m_evaluating.removeLast();
      return value;
    } catch (...) {
      m_evaluating.removeLast();
      throw;
    }
  }
  const TfrxVariables &globals = frxGlobalVariables();
  if (const TfrxVariables::TItem *global = globals.Find(pStName))
    return global->Value;
  QVariant value;
  if (m_report.OnGetValue)
    m_report.OnGetValue(pStName, value);
  if (!value.isValid() && !item)
    throw Exception(QStringLiteral("Identificador desconocido: '%1'.").arg(pStName));
  return value;
}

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

TfrxDataSet *TfrxEngine::OpenDataSet(TfrxDataSet *pDataSet) {
  if (!pDataSet->Active()) {
    pDataSet->Open();
    pDataSet->First();
    m_opened.push_back(pDataSet);
  }
  return pDataSet;
}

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
  if (pCache->Eof() && pCache->RecordCount() == 0) {
    // An empty dataset prints nothing, but a field it lacks is still an error.
    if (!pCache->FieldNames().contains(pStField, Qt::CaseInsensitive))
      throw Exception(
          QStringLiteral("Campo '%1' no encontrado en '%2'.").arg(pStField, pStDataSet));
    return {};
  }
  return pCache->Value(pStField);
}

QVariant TfrxEngine::CallUserFunction(const QString &pStName, QVariantList &pVaArgs) {
  if (!m_report.OnUserFunction)
    throw Exception(
        QStringLiteral("La función '%1' no tiene quién la atienda en este reporte.").arg(pStName));
  return m_report.OnUserFunction(pStName.toUpper(), pVaArgs);
}

QVariant TfrxEngine::AggregateValue(int pInId) {
  const TAggregate &a = *m_aggregates.at(static_cast<size_t>(pInId));
  switch (a.Kind) {
  case TfrxAggregateKind::Sum:
    if (a.AllIntegers && std::fabs(a.Sum) < 9e15)
      return static_cast<qint64>(a.Sum);
    return a.Sum;
  case TfrxAggregateKind::Count:
    return a.Count;
  case TfrxAggregateKind::Avg:
    return a.Count == 0 ? QVariant(0) : QVariant(a.Sum / a.Count);
  case TfrxAggregateKind::Min:
    return a.Min.isValid() ? a.Min : QVariant(0);
  case TfrxAggregateKind::Max:
    return a.Max.isValid() ? a.Max : QVariant(0);
  }
  return {};
}

void TfrxEngine::Accumulate(const TfrxBand *pDataBand) {
  for (const auto &aggregate : m_aggregates) {
    TAggregate &a = *aggregate;
    if (a.DataBand != pDataBand)
      continue;
    ++a.Count;
    if (a.Kind == TfrxAggregateKind::Count)
      continue;
    const QVariant value = EvaluateExpression(a.Argument, *this);
    if (!value.isValid() || value.isNull()) {
      if (a.Kind == TfrxAggregateKind::Avg)
        --a.Count;
      continue;
    }
    const double number = VariantToDouble(value);
    a.Sum += number;
    if (value.typeId() != QMetaType::Int && value.typeId() != QMetaType::LongLong &&
        value.typeId() != QMetaType::Short && value.typeId() != QMetaType::UInt)
      a.AllIntegers = false;
    if (!a.Min.isValid() || number < VariantToDouble(a.Min))
      a.Min = value;
    if (!a.Max.isValid() || number > VariantToDouble(a.Max))
      a.Max = value;
  }
}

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

QVariant TfrxEngine::Calc(const QString &pStExpression) {
  auto it = m_calcCache.find(pStExpression);
  if (it == m_calcCache.end())
    it = m_calcCache.insert(pStExpression, CompileExpression(pStExpression, *this));
  return EvaluateExpression(*it, *this);
}

// --- formatting -------------------------------------------------------------

QString TfrxEngine::FormatValue(const TfrxMemoView &pMemo, const QVariant &pVaValue) const {
  const TfrxDisplayFormat &format = pMemo.DisplayFormat;
  const bool null = !pVaValue.isValid() || pVaValue.isNull();
  if (pMemo.HideZeros && !null && (IsNumeric(pVaValue)) && pVaValue.toDouble() == 0.0)
    return {};
  if (null)
    return {};
  switch (format.Kind) {
  case TfrxFormatKind::fkNumeric: {
    if (format.FormatStr.isEmpty())
      return VariantToText(pVaValue);
    TfrxFormatSettings &settings = frxFormatSettings();
    const TfrxFormatSettings saved = settings;
    if (!format.DecimalSeparator.isEmpty())
      settings.DecimalSeparator = format.DecimalSeparator[0];
    if (!format.ThousandSeparator.isEmpty())
      settings.ThousandSeparator = format.ThousandSeparator[0];
    QString text;
    try {
      const double value = VariantToDouble(pVaValue);
      if (format.FormatStr.contains(QLatin1Char('%'))) {
        static const QRegularExpression integralFormat(QStringLiteral("%[-\\d.]*[dDuUxX]"));
        // A memo formats every row with the same pattern: its kind is found once.
        static QHash<QString, bool> integralFormats;
        auto known = integralFormats.constFind(format.FormatStr);
        if (known == integralFormats.cend())
          known =
              integralFormats.insert(format.FormatStr, format.FormatStr.contains(integralFormat));
        const bool integral = *known;
        if (integral && !(std::fabs(value) < 9.2e18))
          throw Exception(QStringLiteral("El valor %1 no cabe en el formato entero '%2'.")
                              .arg(DelphiFloatToStr(value), format.FormatStr));
        text = DelphiFormat(
            format.FormatStr,
            {integral ? QVariant(static_cast<qint64>(std::llround(value))) : QVariant(value)});
      } else {
        text = DelphiFormatFloat(format.FormatStr, value);
      }
    } catch (...) {
      settings = saved;
      throw;
    }
    settings = saved;
    return text;
  }
  case TfrxFormatKind::fkDateTime:
    return DelphiFormatDateTime(format.FormatStr, VariantToDateTime(pVaValue));
  case TfrxFormatKind::fkBoolean: {
    const QStringList words = format.FormatStr.split(QLatin1Char(','));
    const bool value =
        pVaValue.typeId() == QMetaType::Bool ? pVaValue.toBool() : VariantToDouble(pVaValue) != 0;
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
  CheckScript(m_report);
  m_report.ResolveDataSets();
  for (const auto &page : m_report.Pages())
    if (auto *reportPage = dynamic_cast<TfrxReportPage *>(page.get()))
      BuildPage(*reportPage);
  if (m_pages.empty())
    return false;

  // Resolve bands and datasets, then compile every expression once.
  for (const auto &page : m_pages) {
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
    for (const auto &band : page->Bands)
      band->AggregateBand = firstMaster;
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
    for (const auto &band : page->Bands)
      CompileBand(*band);
  }

  m_totalPages = 0;
  const bool twoPasses = m_usesTotalPages || m_report.EngineOptions.DoublePass;
  m_countingOnly = twoPasses;
  RunPass();
  m_countingOnly = false;
  if (twoPasses) {
    m_totalPages = m_pageNo;
    m_report.PreparedPages.Clear();
    RunPass();
  }
  for (TfrxDataSet *dataSet : m_opened)
    if (dataSet->CloseDataSource)
      dataSet->Close();
  return true;
}

void TfrxEngine::InternStyles() {
  TfrxPreparedPages &pages = m_report.PreparedPages;
  for (const auto &page : m_pages)
    for (const auto &band : page->Bands)
      for (TViewPlan &view : band->Views) {
        view.NameIndex = pages.InternString(view.View ? view.View->Name : view.Other->Name);
        view.NumberFormat =
            view.NumberFormatText.isEmpty() ? kNone : pages.InternString(view.NumberFormatText);
        if (view.Kind == TViewKind::Memo)
          view.StyleIndex = pages.InternTextStyle(view.Style);
        view.PictureIndex = kNone;
      }
}

void TfrxEngine::RunPass() {
  m_pageNo = 0;
  m_pageIndex = -1;
  for (const auto &aggregate : m_aggregates)
    aggregate->Reset();
  InternStyles();
  for (const auto &page : m_pages)
    RunPage(*page);
}

void TfrxEngine::RunPage(TPagePlan &pPage) {
  m_page = &pPage;
  for (auto &data : pPage.Data)
    for (auto &group : data->Groups)
      group.Last = QVariant();
  StartPage();
  ShowBand(pPage.Title);
  for (TDataPlan *master : pPage.Masters)
    RunData(*master);
  ShowBand(pPage.Summary);
  EndPage(true);
}

void TfrxEngine::StartPage() {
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
  m_curY = MmToUnits(page.TopMargin);
  m_bottom = MmToUnits(page.PaperHeight - page.BottomMargin);
  if (m_page->PageFooter && m_page->PageFooter->Band->Visible)
    m_bottom -= m_page->PageFooter->Band->Height;
  if (m_page->ColumnFooter && m_page->ColumnFooter->Band->Visible)
    m_bottom -= m_page->ColumnFooter->Band->Height;
  if (m_page->PageHeader && (m_pageNo > 1 || m_page->PageHeader->Band->PrintOnFirstPage))
    ShowBand(m_page->PageHeader);
  ShowBand(m_page->ColumnHeader);
  for (TBandPlan *header : std::vector<TBandPlan *>(m_reprint))
    ShowBand(header);
  if (m_page->PageObjects) {
    std::vector<TEvaluated> views;
    EvaluateBand(*m_page->PageObjects, views);
    DrawBand(*m_page->PageObjects, MmToUnits(page.TopMargin), 0, views);
  }
}

void TfrxEngine::EndPage(bool pBoLast) {
  const TfrxReportPage &page = *m_page->Page;
  double y = MmToUnits(page.PaperHeight - page.BottomMargin);
  if (m_page->PageFooter && m_page->PageFooter->Band->Visible) {
    const TfrxBand &footer = *m_page->PageFooter->Band;
    y -= footer.Height;
    if ((!pBoLast || footer.PrintOnLastPage) && (m_pageNo > 1 || footer.PrintOnFirstPage)) {
      std::vector<TEvaluated> views;
      EvaluateBand(*m_page->PageFooter, views);
      DrawBand(*m_page->PageFooter, y, footer.Height, views);
    }
    ResetAggregates(&footer, true);
  }
  if (m_page->ColumnFooter && m_page->ColumnFooter->Band->Visible) {
    const TfrxBand &footer = *m_page->ColumnFooter->Band;
    y -= footer.Height;
    std::vector<TEvaluated> views;
    EvaluateBand(*m_page->ColumnFooter, views);
    DrawBand(*m_page->ColumnFooter, y, footer.Height, views);
    ResetAggregates(&footer, true);
  }
}

void TfrxEngine::NewPage() {
  EndPage(false);
  StartPage();
}

void TfrxEngine::RunData(TDataPlan &pData) {
  TfrxDataBand &band = *pData.Band;
  if (!band.Visible)
    return;
  TfrxDataSet *dataSet = band.DataSet();
  int remaining = band.RowCount;
  if (dataSet) {
    OpenDataSet(dataSet);
    dataSet->First();
  }
  auto more = [&]() { return dataSet ? !dataSet->Eof() : remaining > 0; };
  bool reprinted = false;
  bool first = true;
  int line = 0;
  while (more()) {
    if (!pData.Filter.IsNull() && !VariantToBool(EvaluateExpression(pData.Filter, *this))) {
      if (dataSet)
        dataSet->Next();
      else
        --remaining;
      continue;
    }
    if (first) {
      ShowBand(pData.Header);
      if (pData.Header && pData.Header->Band->ReprintOnNewPage) {
        m_reprint.push_back(pData.Header);
        reprinted = true;
      }
      for (auto &group : pData.Groups) {
        group.Last = EvaluateExpression(group.Condition, *this);
        ShowBand(group.Header);
      }
    } else {
      size_t changed = pData.Groups.size();
      std::vector<QVariant> values(pData.Groups.size());
      for (size_t i = 0; i < pData.Groups.size(); ++i) {
        values[i] = EvaluateExpression(pData.Groups[i].Condition, *this);
        if (changed == pData.Groups.size() && values[i] != pData.Groups[i].Last)
          changed = i;
      }
      if (changed < pData.Groups.size()) {
        for (size_t i = pData.Groups.size(); i-- > changed;)
          ShowBand(pData.Groups[i].Footer);
        for (size_t i = changed; i < pData.Groups.size(); ++i) {
          pData.Groups[i].Last = values[i];
          ShowBand(pData.Groups[i].Header);
        }
      }
      if (band.StartNewPage)
        NewPage();
    }
    m_line = ++line;
    ShowBand(pData.Plan);
    Accumulate(&band);
    for (TDataPlan *detail : pData.Details) {
      RunData(*detail);
      m_line = line;
    }
    first = false;
    if (dataSet)
      dataSet->Next();
    else
      --remaining;
  }
  // The footer closes the data: a new page it needs gets no header again.
  if (reprinted)
    m_reprint.pop_back();
  if (!first) {
    for (size_t i = pData.Groups.size(); i-- > 0;)
      ShowBand(pData.Groups[i].Footer);
    ShowBand(pData.Footer);
  }
}

double TfrxEngine::EvaluateBand(TBandPlan &pPlan, std::vector<TEvaluated> &pViews) {
  const TfrxBand &band = *pPlan.Band;
  double height = band.Height;
  pViews.resize(pPlan.Views.size());
  for (size_t i = 0; i < pPlan.Views.size(); ++i) {
    TViewPlan &view = pPlan.Views[i];
    TEvaluated &out = pViews[i];
    out.Height = view.Height;
    if (view.Kind == TViewKind::Memo) {
      auto *memo = static_cast<TfrxMemoView *>(view.View);
      QString text;
      QVariant single;
      int expressions = 0;
      try {
        for (const TfrxTextPart &part : view.Parts) {
          if (part.Expression.IsNull()) {
            text += part.Literal;
          } else {
            const QVariant value = EvaluateExpression(part.Expression, *this);
            single = value;
            ++expressions;
            text += FormatValue(*memo, value);
          }
        }
      } catch (const Exception &e) {
        throw Exception(QStringLiteral("%1 (objeto '%2')").arg(e.Message(), memo->Name));
      }
      if (memo->AllowHTMLTags) {
        static const QRegularExpression tags(QStringLiteral("<[^<>]+>"));
        text.remove(tags);
      }
      out.Text = text;
      out.HasHint = false;
      if (expressions == 1 && view.Parts.size() == 1 && single.isValid() && !single.isNull()) {
        if (IsNumeric(single)) {
          out.HasHint = true;
          out.Hint = {view.NameIndex, TfrxCellKind::Number, single.toDouble(), view.NumberFormat};
        } else if (single.typeId() == QMetaType::QDate || single.typeId() == QMetaType::QDateTime) {
          out.HasHint = true;
          out.Hint = {view.NameIndex, TfrxCellKind::DateTime, VariantToDouble(single), kNone};
        }
      }
      if (view.Stretches) {
        const double needed = TextHeight(text, view.Style, view.Width);
        if (memo->StretchMode == TfrxStretchMode::smActualHeight)
          out.Height = needed;
        else
          out.Height = std::max(needed, view.Height);
        height = std::max(height, view.Top + out.Height);
      }
    } else if (view.Kind == TViewKind::Picture && view.PictureDataSet) {
      auto *picture = static_cast<TfrxPictureView *>(view.View);
      OpenDataSet(view.PictureDataSet);
      const QVariant value = view.PictureDataSet->RecordCount() > 0 && !view.PictureDataSet->Eof()
                                 ? view.PictureDataSet->Value(picture->DataField)
                                 : QVariant();
      out.Image = QImage::fromData(value.toByteArray());
    }
  }
  if (band.Stretched) {
    // Views below a grown memo (overlapping it sideways) move down with it, so a
    // long paragraph pushes what follows instead of running over it.
    std::vector<size_t> order(pPlan.Views.size());
    for (size_t i = 0; i < order.size(); ++i) {
      order[i] = i;
      pViews[i].Shift = 0;
    }
    std::stable_sort(order.begin(), order.end(), [&pPlan](size_t a, size_t b) {
      return pPlan.Views[a].Top < pPlan.Views[b].Top;
    });
    for (const size_t i : order) {
      const TViewPlan &view = pPlan.Views[i];
      for (size_t k = 0; k < pPlan.Views.size(); ++k) {
        const TViewPlan &above = pPlan.Views[k];
        const double growth = pViews[k].Height - above.Height;
        if (k == i || growth <= 0 || view.Top < above.Top + above.Height - 0.01)
          continue;
        if (view.Left >= above.Left + above.Width || view.Left + view.Width <= above.Left)
          continue;
        pViews[i].Shift = std::max(pViews[i].Shift, growth + pViews[k].Shift);
      }
      if (pViews[i].Shift > 0)
        height = std::max(height, view.Top + pViews[i].Shift + pViews[i].Height);
    }
  }
  if (band.Stretched)
    for (size_t i = 0; i < pPlan.Views.size(); ++i) {
      const TViewPlan &view = pPlan.Views[i];
      if (view.Kind == TViewKind::Memo &&
          static_cast<TfrxMemoView *>(view.View)->StretchMode == TfrxStretchMode::smMaxHeight)
        pViews[i].Height = height - view.Top - pViews[i].Shift;
    }
  return height;
}

void TfrxEngine::ShowBand(TBandPlan *pPlan) {
  for (; pPlan; pPlan = pPlan->Child) {
    const TfrxBand &band = *pPlan->Band;
    if (!band.Visible)
      continue;
    std::vector<TEvaluated> views;
    const double height = EvaluateBand(*pPlan, views);
    const bool pageBand =
        band.Kind() == TfrxBandKind::PageHeader || band.Kind() == TfrxBandKind::ColumnHeader;
    const double pageTop = MmToUnits(m_page->Page->TopMargin);
    if (!pageBand && m_curY + height > m_bottom + 0.01 && m_curY > pageTop + 0.01) {
      // Headers at the top of the new page may have moved the rows' data;
      // the band is evaluated again there for page numbers.
      NewPage();
      EvaluateBand(*pPlan, views);
    }
    DrawBand(*pPlan, m_curY, height, views);
    m_curY += height;
    if (band.Kind() != TfrxBandKind::PageFooter && band.Kind() != TfrxBandKind::ColumnFooter)
      ResetAggregates(&band, false);
  }
}

void TfrxEngine::DrawBand(TBandPlan &pPlan, double pDoY, double pDoHeight,
                          std::vector<TEvaluated> &pViews) {
  // The first of two passes only counts pages: nothing it draws is kept.
  if (m_countingOnly)
    return;
  Q_UNUSED(pDoHeight);
  TfrxPreparedPages &pages = m_report.PreparedPages;
  TfrxPreparedPage &page = pages.Page(m_pageIndex);
  const double x0 = MmToUnits(m_page->Page->LeftMargin) + pPlan.Band->Left;
  for (size_t i = 0; i < pPlan.Views.size(); ++i) {
    TViewPlan &view = pPlan.Views[i];
    TEvaluated &value = pViews[i];
    const QRectF rect(x0 + view.Left, pDoY + view.Top + value.Shift, view.Width, value.Height);
    switch (view.Kind) {
    case TViewKind::Memo: {
      TfrxItem item;
      item.X = static_cast<float>(rect.x());
      item.Y = static_cast<float>(rect.y());
      item.W = static_cast<float>(rect.width());
      item.H = static_cast<float>(rect.height());
      item.Kind = TfrxItemKind::Text;
      item.Style = view.StyleIndex;
      item.Data = pages.InternString(value.Text);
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
      if (view.PictureDataSet) {
        if (!value.Image.isNull())
          pages.AddPicture(m_pageIndex, rect, value.Image, style);
      } else if (!picture->Picture.isNull()) {
        if (view.PictureIndex == kNone)
          view.PictureIndex = pages.InternPicture(picture->Picture);
        TfrxItem item;
        item.X = static_cast<float>(rect.x());
        item.Y = static_cast<float>(rect.y());
        item.W = static_cast<float>(rect.width());
        item.H = static_cast<float>(rect.height());
        item.Kind = TfrxItemKind::Picture;
        item.Style = pages.InternPictureStyle(style);
        item.Data = view.PictureIndex;
        page.Items.push_back(item);
      }
      break;
    }
    case TViewKind::Line: {
      const TfrxFrame &frame = view.View->Frame;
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
    case TViewKind::Frame: {
      TfrxShapeStyle style;
      style.Pen = TfrxLineStyle{1.0, 0xFF808080u, TPenStyle::Solid};
      pages.AddShape(m_pageIndex, rect, style);
      break;
    }
    }
  }
}

} // namespace zplexar::report
