#include "platform/report/Report.h"

#include "platform/report/CrossTab.h"
#include "platform/report/Engine.h"
#include "platform/report/ExportFilters.h"
#include "platform/report/Expression.h"
#include "platform/report/TableObject.h"
#include "platform/rtl/Exception.h"
#include "platform/ui/Interactor.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QScopeGuard>

#include <algorithm>
#include <cmath>

namespace zplexar::report {

using rtl::Exception;

namespace {

double ParseNumber(const TfrxComponent &pObject, const QString &pStName, const QString &pStValue) {
  // The designer writes numbers with its PC's decimal separator.
  QString text = pStValue.trimmed();
  text.replace(QLatin1Char(','), QLatin1Char('.'));
  bool ok = false;
  const double value = text.toDouble(&ok);
  // Beyond 32 bits no property (a colour, a size in pixels) means anything, and later
  // conversions to integers would be undefined.
  if (!ok || !(std::fabs(value) <= 4294967295.0))
    throw Exception(QStringLiteral("Valor '%1' no válido para %2 de '%3'.")
                        .arg(pStValue, pStName, pObject.Name));
  return value;
}

// A property kept in an int.
int ParseInt(const TfrxComponent &pObject, const QString &pStName, const QString &pStValue) {
  const double value = ParseNumber(pObject, pStName, pStValue);
  if (!(value >= INT32_MIN && value <= INT32_MAX))
    throw Exception(QStringLiteral("Valor '%1' fuera de rango para %2 de '%3'.")
                        .arg(pStValue, pStName, pObject.Name));
  return static_cast<int>(value);
}

bool ParseBool(const QString &pStValue) {
  return pStValue.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0;
}

TPenStyle ParsePenStyle(const QString &pStValue) {
  if (pStValue == QLatin1String("fsDash"))
    return TPenStyle::Dash;
  if (pStValue == QLatin1String("fsDot"))
    return TPenStyle::Dot;
  if (pStValue == QLatin1String("fsDashDot"))
    return TPenStyle::DashDot;
  if (pStValue == QLatin1String("fsDashDotDot"))
    return TPenStyle::DashDotDot;
  if (pStValue == QLatin1String("fsDouble"))
    return TPenStyle::Double;
  return TPenStyle::Solid;
}

// Font.* and Frame.* are written the same way on views, bands and pages.
bool SetFontProperty(TfrxComponent &pObject, TfrxFont &pFont, const QString &pStName,
                     const QString &pStValue) {
  if (pStName == QLatin1String("Font.Name")) {
    pFont.Family = pStValue;
  } else if (pStName == QLatin1String("Font.Height")) {
    pFont.Height = std::abs(ParseNumber(pObject, pStName, pStValue));
  } else if (pStName == QLatin1String("Font.Size")) {
    pFont.Height = ParseNumber(pObject, pStName, pStValue) * 96.0 / 72.0;
  } else if (pStName == QLatin1String("Font.Style")) {
    pFont.Style = static_cast<std::uint8_t>(ParseInt(pObject, pStName, pStValue) & 15);
  } else if (pStName == QLatin1String("Font.Color")) {
    const QRgb rgb = TColorToRgb(static_cast<qint64>(ParseNumber(pObject, pStName, pStValue)));
    pFont.Color = rgb == kNoColor ? 0xFF000000u : rgb;
  } else if (pStName == QLatin1String("Font.Charset")) {
    // The character set only matters to Windows fonts; Unicode text needs none.
  } else {
    return false;
  }
  return true;
}

bool SetFrameProperty(TfrxComponent &pObject, TfrxFrame &pFrame, const QString &pStName,
                      const QString &pStValue) {
  if (pStName == QLatin1String("Frame.Typ")) {
    // The template's bits are left 1, right 2, top 4, bottom 8.
    const int typ = ParseInt(pObject, pStName, pStValue);
    std::uint8_t lines = 0;
    if (typ & 1)
      lines |= fl::Left;
    if (typ & 2)
      lines |= fl::Right;
    if (typ & 4)
      lines |= fl::Top;
    if (typ & 8)
      lines |= fl::Bottom;
    pFrame.Lines = lines;
  } else if (pStName == QLatin1String("Frame.Width")) {
    pFrame.Width = ParseNumber(pObject, pStName, pStValue);
  } else if (pStName == QLatin1String("Frame.Color")) {
    const QRgb rgb = TColorToRgb(static_cast<qint64>(ParseNumber(pObject, pStName, pStValue)));
    pFrame.Color = rgb == kNoColor ? 0xFF000000u : rgb;
  } else if (pStName == QLatin1String("Frame.Style")) {
    pFrame.Style = ParsePenStyle(pStValue);
  } else {
    return false;
  }
  return true;
}

} // namespace

bool ApplyFontProperty(TfrxComponent &pObject, TfrxFont &pFont, const QString &pStName,
                       const QString &pStValue) {
  return SetFontProperty(pObject, pFont, pStName, pStValue);
}

QRgb TColorToRgb(qint64 pInColor) {
  if (pInColor == 0x1FFFFFFF)
    return kNoColor;
  if (pInColor < 0 || (pInColor & 0xFF000000) == 0x80000000) {
    // System colours: the usual Windows defaults.
    static constexpr QRgb system[] = {
        0xFFC8C8C8u, // 0 clScrollBar
        0xFF000000u, // 1 clBackground
        0xFF99B4D1u, // 2 clActiveCaption
        0xFFBFCDDBu, // 3 clInactiveCaption
        0xFFF0F0F0u, // 4 clMenu
        0xFFFFFFFFu, // 5 clWindow
        0xFF646464u, // 6 clWindowFrame
        0xFF000000u, // 7 clMenuText
        0xFF000000u, // 8 clWindowText
        0xFF000000u, // 9 clCaptionText
        0xFFB4B4B4u, // 10 clActiveBorder
        0xFFF4F7FCu, // 11 clInactiveBorder
        0xFFABABABu, // 12 clAppWorkSpace
        0xFF0078D7u, // 13 clHighlight
        0xFFFFFFFFu, // 14 clHighlightText
        0xFFF0F0F0u, // 15 clBtnFace
        0xFFA0A0A0u, // 16 clBtnShadow
        0xFF6D6D6Du, // 17 clGrayText
        0xFF000000u, // 18 clBtnText
        0xFF000000u, // 19 clInactiveCaptionText
        0xFFFFFFFFu, // 20 clBtnHighlight
        0xFF696969u, // 21 cl3DDkShadow
        0xFFE3E3E3u, // 22 cl3DLight
        0xFF000000u, // 23 clInfoText
        0xFFFFFFE1u, // 24 clInfoBk
        0xFF000000u, // 25
        0xFF0066CCu, // 26 clHotLight
        0xFFB9D1EAu, // 27 clGradientActiveCaption
        0xFFD7E4F2u, // 28 clGradientInactiveCaption
        0xFF0078D7u, // 29 clMenuHighlight
        0xFFF0F0F0u, // 30 clMenuBar
    };
    const int index = static_cast<int>(pInColor & 0xFF);
    return index < static_cast<int>(std::size(system)) ? system[index] : 0xFF000000u;
  }
  const auto c = static_cast<quint32>(pInColor);
  return qRgb(static_cast<int>(c & 0xFF), static_cast<int>((c >> 8) & 0xFF),
              static_cast<int>((c >> 16) & 0xFF));
}

// --- TfrxComponent ----------------------------------------------------------

TfrxComponent::TfrxComponent(QString pStClassName) : m_className(std::move(pStClassName)) {}
TfrxComponent::~TfrxComponent() = default;

TfrxComponent *TfrxComponent::AddObject(std::unique_ptr<TfrxComponent> pObject) {
  pObject->m_parent = this;
  m_objects.push_back(std::move(pObject));
  return m_objects.back().get();
}

TfrxComponent *TfrxComponent::FindObject(const QString &pStName) {
  if (Name.compare(pStName, Qt::CaseInsensitive) == 0)
    return this;
  for (const auto &child : m_objects)
    if (TfrxComponent *found = child->FindObject(pStName))
      return found;
  return nullptr;
}

bool TfrxComponent::SetProperty(const QString &pStName, const QString &pStValue) {
  if (pStName == QLatin1String("Name"))
    Name = pStValue;
  else if (pStName == QLatin1String("Left"))
    Left = ParseNumber(*this, pStName, pStValue);
  else if (pStName == QLatin1String("Top"))
    Top = ParseNumber(*this, pStName, pStValue);
  else if (pStName == QLatin1String("Width"))
    Width = ParseNumber(*this, pStName, pStValue);
  else if (pStName == QLatin1String("Height"))
    Height = ParseNumber(*this, pStName, pStValue);
  else if (pStName == QLatin1String("Visible"))
    Visible = ParseBool(pStValue);
  else
    return false;
  return true;
}

// --- views ------------------------------------------------------------------

bool TfrxView::SetProperty(const QString &pStName, const QString &pStValue) {
  if (TfrxComponent::SetProperty(pStName, pStValue))
    return true;
  if (SetFontProperty(*this, Font, pStName, pStValue))
    return true;
  if (SetFrameProperty(*this, Frame, pStName, pStValue))
    return true;
  if (pStName == QLatin1String("ParentFont"))
    ParentFont = ParseBool(pStValue);
  else if (pStName == QLatin1String("Color") || pStName == QLatin1String("Fill.BackColor"))
    Color = TColorToRgb(static_cast<qint64>(ParseNumber(*this, pStName, pStValue)));
  else if (pStName == QLatin1String("DataSetName"))
    DataSetName = pStValue;
  else if (pStName == QLatin1String("DataField"))
    DataField = pStValue;
  else
    return false;
  return true;
}

void TfrxMemoView::SetHighlightProperty(TfrxHighlight &pHighlight, const QString &pStName,
                                        const QString &pStValue) {
  if (pStName == QLatin1String("Condition"))
    pHighlight.Condition = pStValue;
  else if (pStName.startsWith(QLatin1String("Font.")))
    pHighlight.FontProperties.emplace_back(pStName, pStValue);
  else if (pStName == QLatin1String("Color") || pStName == QLatin1String("Fill.BackColor"))
    pHighlight.Fill = pStValue;
  else if (pStName == QLatin1String("ApplyFont"))
    pHighlight.ApplyFont = ParseBool(pStValue);
  else if (pStName == QLatin1String("ApplyFill"))
    pHighlight.ApplyFill = ParseBool(pStValue);
  else if (pStName == QLatin1String("Visible"))
    pHighlight.Visible = ParseBool(pStValue);
}

bool TfrxMemoView::SetProperty(const QString &pStName, const QString &pStValue) {
  if (pStName.startsWith(QLatin1String("Highlight."))) {
    if (Highlights.empty())
      Highlights.emplace_back();
    SetHighlightProperty(Highlights.front(), pStName.mid(10), pStValue);
    return true;
  }
  if (TfrxView::SetProperty(pStName, pStValue))
    return true;
  if (pStName == QLatin1String("Text") || pStName == QLatin1String("Memo.UTF8W") ||
      pStName == QLatin1String("Memo.Text")) {
    Text = pStValue;
  } else if (pStName == QLatin1String("HAlign")) {
    HAlign = pStValue == QLatin1String("haRight")    ? THAlign::Right
             : pStValue == QLatin1String("haCenter") ? THAlign::Center
             : pStValue == QLatin1String("haBlock")  ? THAlign::Justify
                                                     : THAlign::Left;
  } else if (pStName == QLatin1String("VAlign")) {
    VAlign = pStValue == QLatin1String("vaBottom")   ? TVAlign::Bottom
             : pStValue == QLatin1String("vaCenter") ? TVAlign::Center
                                                     : TVAlign::Top;
  } else if (pStName == QLatin1String("WordWrap")) {
    WordWrap = ParseBool(pStValue);
  } else if (pStName == QLatin1String("AllowExpressions")) {
    AllowExpressions = ParseBool(pStValue);
  } else if (pStName == QLatin1String("AllowHTMLTags")) {
    AllowHTMLTags = ParseBool(pStValue);
  } else if (pStName == QLatin1String("SuppressRepeated")) {
    SuppressRepeated = ParseBool(pStValue);
  } else if (pStName == QLatin1String("AutoWidth")) {
    AutoWidth = ParseBool(pStValue);
  } else if (pStName == QLatin1String("HideZeros")) {
    HideZeros = ParseBool(pStValue);
  } else if (pStName == QLatin1String("StretchMode")) {
    StretchMode = pStValue == QLatin1String("smActualHeight") ? TfrxStretchMode::smActualHeight
                  : pStValue == QLatin1String("smMaxHeight")  ? TfrxStretchMode::smMaxHeight
                                                              : TfrxStretchMode::smDontStretch;
  } else if (pStName == QLatin1String("DisplayFormat.Kind")) {
    DisplayFormat.Kind = pStValue == QLatin1String("fkNumeric")    ? TfrxFormatKind::fkNumeric
                         : pStValue == QLatin1String("fkDateTime") ? TfrxFormatKind::fkDateTime
                         : pStValue == QLatin1String("fkBoolean")  ? TfrxFormatKind::fkBoolean
                                                                   : TfrxFormatKind::fkText;
  } else if (pStName == QLatin1String("DisplayFormat.FormatStr")) {
    DisplayFormat.FormatStr = pStValue;
  } else if (pStName == QLatin1String("DisplayFormat.DecimalSeparator")) {
    DisplayFormat.DecimalSeparator = pStValue;
  } else if (pStName == QLatin1String("DisplayFormat.ThousandSeparator")) {
    DisplayFormat.ThousandSeparator = pStValue;
  } else if (pStName == QLatin1String("GapX")) {
    GapX = ParseNumber(*this, pStName, pStValue);
  } else if (pStName == QLatin1String("GapY")) {
    GapY = ParseNumber(*this, pStName, pStValue);
  } else if (pStName == QLatin1String("Rotation")) {
    Rotation = ParseInt(*this, pStName, pStValue);
  } else if (pStName == QLatin1String("ExpressionDelimiters")) {
    ExpressionDelimiters = pStValue;
  } else {
    return false;
  }
  return true;
}

bool TfrxPictureView::SetProperty(const QString &pStName, const QString &pStValue) {
  if (TfrxView::SetProperty(pStName, pStValue))
    return true;
  if (pStName == QLatin1String("Stretched"))
    Stretched = ParseBool(pStValue);
  else if (pStName == QLatin1String("Center"))
    Center = ParseBool(pStValue);
  else if (pStName == QLatin1String("KeepAspectRatio"))
    KeepAspectRatio = ParseBool(pStValue);
  else if (pStName == QLatin1String("FileLink"))
    FileLink = pStValue;
  else
    return false;
  return true;
}

bool TfrxLineView::SetProperty(const QString &pStName, const QString &pStValue) {
  if (TfrxView::SetProperty(pStName, pStValue))
    return true;
  if (pStName == QLatin1String("Diagonal"))
    Diagonal = ParseBool(pStValue);
  else
    return false;
  return true;
}

bool TfrxShapeView::SetProperty(const QString &pStName, const QString &pStValue) {
  if (TfrxView::SetProperty(pStName, pStValue))
    return true;
  if (pStName == QLatin1String("Shape")) {
    static const QHash<QString, TfrxShapeType> kinds = {
        {QStringLiteral("skRectangle"), TfrxShapeType::skRectangle},
        {QStringLiteral("skRoundRectangle"), TfrxShapeType::skRoundRectangle},
        {QStringLiteral("skEllipse"), TfrxShapeType::skEllipse},
        {QStringLiteral("skTriangle"), TfrxShapeType::skTriangle},
        {QStringLiteral("skDiamond"), TfrxShapeType::skDiamond},
        {QStringLiteral("skDiagonal1"), TfrxShapeType::skDiagonal1},
        {QStringLiteral("skDiagonal2"), TfrxShapeType::skDiagonal2}};
    Shape = kinds.value(pStValue, TfrxShapeType::skRectangle);
  } else if (pStName == QLatin1String("Curve")) {
    Curve = ParseNumber(*this, pStName, pStValue);
  } else {
    return false;
  }
  return true;
}

// --- bands ------------------------------------------------------------------

TfrxBand::TfrxBand(QString pStClassName, TfrxBandKind pKind)
    : TfrxComponent(std::move(pStClassName)), m_kind(pKind) {}

bool TfrxBand::IsDataBand() const {
  return m_kind == TfrxBandKind::MasterData || m_kind == TfrxBandKind::DetailData ||
         m_kind == TfrxBandKind::SubdetailData;
}

bool TfrxBand::SetProperty(const QString &pStName, const QString &pStValue) {
  if (TfrxComponent::SetProperty(pStName, pStValue))
    return true;
  if (SetFontProperty(*this, Font, pStName, pStValue))
    return true;
  if (pStName == QLatin1String("ParentFont"))
    ParentFont = ParseBool(pStValue);
  else if (pStName == QLatin1String("Color") || pStName == QLatin1String("Fill.BackColor"))
    Color = TColorToRgb(static_cast<qint64>(ParseNumber(*this, pStName, pStValue)));
  else if (pStName == QLatin1String("Stretched"))
    Stretched = ParseBool(pStValue);
  else if (pStName == QLatin1String("StartNewPage"))
    StartNewPage = ParseBool(pStValue);
  else if (pStName == QLatin1String("PrintOnFirstPage"))
    PrintOnFirstPage = ParseBool(pStValue);
  else if (pStName == QLatin1String("PrintOnLastPage"))
    PrintOnLastPage = ParseBool(pStValue);
  else if (pStName == QLatin1String("PrintIfDetailEmpty"))
    PrintIfDetailEmpty = ParseBool(pStValue);
  else if (pStName == QLatin1String("ReprintOnNewPage"))
    ReprintOnNewPage = ParseBool(pStValue);
  else if (pStName == QLatin1String("Child"))
    ChildName = pStValue;
  else
    return false;
  return true;
}

bool TfrxDataBand::SetProperty(const QString &pStName, const QString &pStValue) {
  if (TfrxBand::SetProperty(pStName, pStValue))
    return true;
  if (pStName == QLatin1String("DataSetName"))
    DataSetName = pStValue;
  else if (pStName == QLatin1String("RowCount"))
    RowCount = ParseInt(*this, pStName, pStValue);
  else if (pStName == QLatin1String("Filter"))
    Filter = pStValue;
  else
    return false;
  return true;
}

bool TfrxGroupHeader::SetProperty(const QString &pStName, const QString &pStValue) {
  if (TfrxBand::SetProperty(pStName, pStValue))
    return true;
  if (pStName == QLatin1String("Condition"))
    Condition = pStValue;
  else
    return false;
  return true;
}

// --- pages ------------------------------------------------------------------

void TfrxReportPage::SetPaper(int pInPaperSize, double pDoWidth, double pDoHeight) {
  PaperSize = pInPaperSize;
  PaperWidth = pDoWidth;
  PaperHeight = pDoHeight;
}

bool TfrxReportPage::SetProperty(const QString &pStName, const QString &pStValue) {
  if (TfrxComponent::SetProperty(pStName, pStValue))
    return true;
  if (SetFontProperty(*this, Font, pStName, pStValue))
    return true;
  if (pStName == QLatin1String("PaperSize"))
    PaperSize = ParseInt(*this, pStName, pStValue);
  else if (pStName == QLatin1String("PaperWidth"))
    PaperWidth = ParseNumber(*this, pStName, pStValue);
  else if (pStName == QLatin1String("PaperHeight"))
    PaperHeight = ParseNumber(*this, pStName, pStValue);
  else if (pStName == QLatin1String("Orientation"))
    Orientation = pStValue == QLatin1String("poLandscape") ? TfrxOrientation::Landscape
                                                           : TfrxOrientation::Portrait;
  else if (pStName == QLatin1String("Columns"))
    Columns = std::max(1, static_cast<int>(ParseNumber(*this, pStName, pStValue)));
  else if (pStName == QLatin1String("ColumnWidth"))
    ColumnWidth = ParseNumber(*this, pStName, pStValue);
  else if (pStName == QLatin1String("LeftMargin"))
    LeftMargin = ParseNumber(*this, pStName, pStValue);
  else if (pStName == QLatin1String("RightMargin"))
    RightMargin = ParseNumber(*this, pStName, pStValue);
  else if (pStName == QLatin1String("TopMargin"))
    TopMargin = ParseNumber(*this, pStName, pStValue);
  else if (pStName == QLatin1String("BottomMargin"))
    BottomMargin = ParseNumber(*this, pStName, pStValue);
  else
    return false;
  return true;
}

// --- datasets ---------------------------------------------------------------

bool TfrxDataSet::SetProperty(const QString &pStName, const QString &pStValue) {
  if (TfrxComponent::SetProperty(pStName, pStValue))
    return true;
  if (pStName == QLatin1String("UserName"))
    UserName = pStValue;
  else if (pStName == QLatin1String("CloseDataSource"))
    CloseDataSource = ParseBool(pStValue);
  else if (pStName == QLatin1String("BCDToCurrency"))
    BCDToCurrency = ParseBool(pStValue);
  else
    return false;
  return true;
}

namespace {
Exception FieldNotFound(const QString &pStField, const QString &pStDataSet) {
  return Exception(QStringLiteral("Campo '%1' no encontrado en '%2'.").arg(pStField, pStDataSet));
}

QStringList FieldNamesOf(const data::TDataSet &pDataSet) {
  QStringList names;
  for (int i = 0; i < pDataSet.FieldCount(); ++i)
    names.append(pDataSet.Field(i)->FieldName());
  return names;
}

QVariant ValueOf(const data::TDataSet &pDataSet, const QString &pStField,
                 const QString &pStUserName) {
  const data::TField *field = pDataSet.FindField(pStField);
  if (!field)
    throw FieldNotFound(pStField, pStUserName);
  if (pDataSet.IsEmpty())
    return QVariant();
  return field->Value();
}
} // namespace

data::TDataSet *TfrxDBDataset::Current() const {
  return DataSet ? DataSet : DataSetSource ? DataSetSource() : nullptr;
}

data::TDataSet &TfrxDBDataset::Source() const {
  if (!Current())
    throw Exception(
        QStringLiteral("El conjunto de datos '%1' no está enlazado a ningún origen de datos.")
            .arg(UserName.isEmpty() ? Name : UserName));
  return *Current();
}

void TfrxDBDataset::Open() {
  data::TDataSet &source = Source();
  if (!source.Active()) {
    source.Open();
    m_opened = true;
  }
}

void TfrxDBDataset::Close() {
  if (Current() && CloseDataSource && Current()->Active())
    Current()->Close();
  m_opened = false;
}

bool TfrxDBDataset::Active() const {
  return Current() && Current()->Active();
}
void TfrxDBDataset::First() {
  Source().First();
}
void TfrxDBDataset::Next() {
  Source().Next();
}
bool TfrxDBDataset::Eof() const {
  return !Current() || !Current()->Active() || Current()->Eof();
}
int TfrxDBDataset::RecordCount() const {
  return Current() && Current()->Active() ? Current()->RecordCount() : 0;
}
QStringList TfrxDBDataset::FieldNames() const {
  return Current() ? FieldNamesOf(*Current()) : QStringList();
}
QVariant TfrxDBDataset::Value(const QString &pStField) const {
  return ValueOf(Source(), pStField, UserName);
}
data::TFieldType TfrxDBDataset::FieldType(const QString &pStField) const {
  const data::TField *field = Current() ? Current()->FindField(pStField) : nullptr;
  return field ? field->DataType() : data::TFieldType::ftUnknown;
}

bool TfrxCustomQuery::SetProperty(const QString &pStName, const QString &pStValue) {
  if (TfrxDataSet::SetProperty(pStName, pStValue))
    return true;
  if (pStName == QLatin1String("SQL.Text") || pStName == QLatin1String("SQL")) {
    SQL = pStValue.split(QRegularExpression(QStringLiteral("\r\n|\n")));
  } else if (pStName == QLatin1String("IgnoreDupParams")) {
    IgnoreDupParams = ParseBool(pStValue);
  } else {
    return false;
  }
  return true;
}

TfrxParamItem *TfrxCustomQuery::FindParam(const QString &pStName) {
  for (TfrxParamItem &param : Params)
    if (param.Name.compare(pStName, Qt::CaseInsensitive) == 0)
      return &param;
  return nullptr;
}

void TfrxCustomQuery::Open() {
  if (m_data.Active())
    return;
  data::TParams params;
  for (TfrxParamItem &param : Params) {
    if (!param.Expression.trimmed().isEmpty() && Report)
      param.Value = Report->Calc(param.Expression);
    params.Add(param.Name, param.DataType, param.Value);
  }
  m_data.SetData(ExecuteSQL(SQL.join(QStringLiteral("\r\n")), params));
  m_data.Open();
}

void TfrxCustomQuery::Close() {
  m_data.Close();
}
void TfrxCustomQuery::First() {
  if (m_data.Active())
    m_data.First();
}
void TfrxCustomQuery::Next() {
  if (m_data.Active())
    m_data.Next();
}
bool TfrxCustomQuery::Eof() const {
  return !m_data.Active() || m_data.Eof();
}
int TfrxCustomQuery::RecordCount() const {
  return m_data.Active() ? m_data.RecordCount() : 0;
}
QStringList TfrxCustomQuery::FieldNames() const {
  return FieldNamesOf(m_data);
}
QVariant TfrxCustomQuery::Value(const QString &pStField) const {
  if (!m_data.Active()) {
    throw Exception(QStringLiteral("El conjunto de datos '%1' no está abierto.")
                        .arg(UserName.isEmpty() ? Name : UserName));
  }
  return ValueOf(m_data, pStField, UserName.isEmpty() ? Name : UserName);
}
data::TFieldType TfrxCustomQuery::FieldType(const QString &pStField) const {
  const data::TField *field = m_data.Active() ? m_data.FindField(pStField) : nullptr;
  return field ? field->DataType() : data::TFieldType::ftUnknown;
}

data::TDataPacket TfrxCustomQuery::ExecuteSQL(const QString &pStSQL, const data::TParams &pParams) {
  Q_UNUSED(pStSQL);
  Q_UNUSED(pParams);
  throw rtl::EDatabaseError(
      QStringLiteral("El conjunto de datos '%1' (%2) no tiene conexión con la base de datos.")
          .arg(Name, ClassName()));
}

void TfrxUnconnectedQuery::Open() {
  if (!m_open && Report)
    Report->AddWarning(QStringLiteral("El conjunto de datos '%1' (%2) usa una conexión que este "
                                      "motor no abre; se imprime vacío.")
                           .arg(UserName.isEmpty() ? Name : UserName, ClassName()));
  m_open = true;
}

// --- variables --------------------------------------------------------------

void TfrxVariables::AddCategory(const QString &pStName) {
  TItem item;
  item.Name = pStName;
  item.IsCategory = true;
  m_items.push_back(std::move(item));
}

void TfrxVariables::Add(const QString &pStName, const QVariant &pVaValue) {
  for (TItem &item : m_items)
    if (!item.IsCategory && item.Name.compare(pStName, Qt::CaseInsensitive) == 0) {
      item.Value = pVaValue;
      return;
    }
  TItem item;
  item.Name = pStName;
  item.Value = pVaValue;
  for (auto it = m_items.rbegin(); it != m_items.rend(); ++it)
    if (it->IsCategory) {
      item.Category = it->Name;
      break;
    }
  m_items.push_back(std::move(item));
}

int TfrxVariables::IndexOf(const QString &pStName) const {
  for (size_t i = 0; i < m_items.size(); ++i)
    if (!m_items[i].IsCategory && m_items[i].Name.compare(pStName, Qt::CaseInsensitive) == 0)
      return static_cast<int>(i);
  return -1;
}

const TfrxVariables::TItem *TfrxVariables::Find(const QString &pStName) const {
  const int index = IndexOf(pStName);
  return index < 0 ? nullptr : &m_items[static_cast<size_t>(index)];
}

QVariant TfrxVariables::Lookup(const QString &pStName) const {
  const TItem *item = Find(pStName);
  return item ? item->Value : QVariant();
}

void TfrxVariables::Clear() {
  m_items.clear();
}

TfrxVariables &frxGlobalVariables() {
  static TfrxVariables variables;
  return variables;
}

// --- class registry ---------------------------------------------------------

namespace {
template <typename T> TfrxClassRegistry::TFactory Make() {
  return [](const QString &pStClassName) -> std::unique_ptr<TfrxComponent> {
    return std::make_unique<T>(pStClassName);
  };
}
TfrxClassRegistry::TFactory MakeBand(TfrxBandKind pKind) {
  return [pKind](const QString &pStClassName) -> std::unique_ptr<TfrxComponent> {
    return std::make_unique<TfrxBand>(pStClassName, pKind);
  };
}
TfrxClassRegistry::TFactory MakeDataBand(TfrxBandKind pKind) {
  return [pKind](const QString &pStClassName) -> std::unique_ptr<TfrxComponent> {
    return std::make_unique<TfrxDataBand>(pStClassName, pKind);
  };
}
TfrxClassRegistry::TFactory MakeUnsupported(bool pBoVisual) {
  return [pBoVisual](const QString &pStClassName) -> std::unique_ptr<TfrxComponent> {
    auto object = std::make_unique<TfrxUnsupportedObject>(pStClassName);
    object->IsVisual = pBoVisual;
    return object;
  };
}
} // namespace

TfrxClassRegistry::TfrxClassRegistry() {
  RegisterEngineClasses();
}

void TfrxClassRegistry::Reset() {
  m_factories.clear();
  RegisterEngineClasses();
}

void TfrxClassRegistry::RegisterEngineClasses() {
  m_factories.insert(QStringLiteral("TfrxReportPage"), Make<TfrxReportPage>());
  m_factories.insert(QStringLiteral("TfrxDataPage"), Make<TfrxDataPage>());
  m_factories.insert(QStringLiteral("TfrxMemoView"), Make<TfrxMemoView>());
  m_factories.insert(QStringLiteral("TfrxSysMemoView"), Make<TfrxSysMemoView>());
  m_factories.insert(QStringLiteral("TfrxPictureView"), Make<TfrxPictureView>());
  m_factories.insert(QStringLiteral("TfrxLineView"), Make<TfrxLineView>());
  m_factories.insert(QStringLiteral("TfrxShapeView"), Make<TfrxShapeView>());
  // The views of a dot-matrix report are the ordinary ones laid on its page;
  // the dot-matrix filter prints them as characters.
  m_factories.insert(QStringLiteral("TfrxDMPPage"), Make<TfrxReportPage>());
  m_factories.insert(QStringLiteral("TfrxDMPMemoView"), Make<TfrxMemoView>());
  m_factories.insert(QStringLiteral("TfrxDMPLineView"), Make<TfrxLineView>());
  m_factories.insert(QStringLiteral("TfrxMasterData"), Make<TfrxMasterData>());
  m_factories.insert(QStringLiteral("TfrxDetailData"), MakeDataBand(TfrxBandKind::DetailData));
  m_factories.insert(QStringLiteral("TfrxSubdetailData"),
                     MakeDataBand(TfrxBandKind::SubdetailData));
  m_factories.insert(QStringLiteral("TfrxGroupHeader"), Make<TfrxGroupHeader>());
  m_factories.insert(QStringLiteral("TfrxGroupFooter"), MakeBand(TfrxBandKind::GroupFooter));
  m_factories.insert(QStringLiteral("TfrxReportTitle"), MakeBand(TfrxBandKind::ReportTitle));
  m_factories.insert(QStringLiteral("TfrxReportSummary"), MakeBand(TfrxBandKind::ReportSummary));
  m_factories.insert(QStringLiteral("TfrxPageHeader"), MakeBand(TfrxBandKind::PageHeader));
  m_factories.insert(QStringLiteral("TfrxPageFooter"), MakeBand(TfrxBandKind::PageFooter));
  m_factories.insert(QStringLiteral("TfrxColumnHeader"), MakeBand(TfrxBandKind::ColumnHeader));
  m_factories.insert(QStringLiteral("TfrxColumnFooter"), MakeBand(TfrxBandKind::ColumnFooter));
  m_factories.insert(QStringLiteral("TfrxHeader"), MakeBand(TfrxBandKind::Header));
  m_factories.insert(QStringLiteral("TfrxFooter"), MakeBand(TfrxBandKind::Footer));
  m_factories.insert(QStringLiteral("TfrxChild"), MakeBand(TfrxBandKind::Child));
  m_factories.insert(QStringLiteral("TfrxOverlay"), MakeBand(TfrxBandKind::Overlay));
  m_factories.insert(QStringLiteral("TfrxDBDataset"), Make<TfrxDBDataset>());
  // A dot-matrix page is drawn as a text page: its memos and lines as ours.
  m_factories.insert(QStringLiteral("TfrxDMPPage"), Make<TfrxReportPage>());
  m_factories.insert(QStringLiteral("TfrxDMPMemoView"), Make<TfrxMemoView>());
  m_factories.insert(QStringLiteral("TfrxDMPLineView"), Make<TfrxLineView>());
  m_factories.insert(QStringLiteral("TfrxDMPCommand"), MakeUnsupported(false));
  // Queries of connections we have no driver for: kept, and they print empty.
  for (const char *name :
       {"TfrxADOQuery", "TfrxADOTable", "TfrxDBXQuery", "TfrxDBXTable", "TfrxIBXQuery",
        "TfrxIBXTable", "TfrxFDQuery",  "TfrxFDTable",  "TfrxBDEQuery", "TfrxBDETable",
        "TfrxFIBQuery", "TfrxFIBTable", "TfrxNXQuery",  "TfrxNXTable",  "TfrxZQuery",
        "TfrxZTable",   "TfrxUniQuery", "TfrxUniTable", "TfrxIBOQuery", "TfrxDOAQuery"})
    m_factories.insert(QString::fromLatin1(name), Make<TfrxUnconnectedQuery>());
  for (const char *name :
       {"TfrxChartView", "TfrxRichView", "TfrxOLEView", "TfrxBarCodeView", "TfrxBarcode2DView",
        "TfrxCheckBoxView", "TfrxGradientView", "TfrxSubreport"})
    m_factories.insert(QString::fromLatin1(name), MakeUnsupported(true));
  m_factories.insert(QStringLiteral("TfrxTableObject"), Make<TfrxTableObject>());
  m_factories.insert(QStringLiteral("TfrxTableColumn"), Make<TfrxTableColumn>());
  m_factories.insert(QStringLiteral("TfrxTableRow"), Make<TfrxTableRow>());
  m_factories.insert(QStringLiteral("TfrxTableCell"), Make<TfrxTableCell>());
  m_factories.insert(QStringLiteral("TfrxCrossView"), Make<TfrxCrossView>());
  m_factories.insert(QStringLiteral("TfrxDBCrossView"), Make<TfrxDBCrossView>());
  for (const char *name :
       {"TfrxDialogPage", "TfrxADODatabase", "TfrxDBXDatabase", "TfrxIBXDatabase", "TfrxFDDatabase",
        "TfrxFIBDatabase", "TfrxNXDatabase", "TfrxZDatabase", "TfrxUniDatabase", "TfrxBDEDatabase",
        "TfrxLabelControl", "TfrxEditControl", "TfrxButtonControl", "TfrxDateEditControl",
        "TfrxComboBoxControl", "TfrxCheckBoxControl", "TfrxMemoControl", "TfrxDBLookupComboBox"})
    m_factories.insert(QString::fromLatin1(name), MakeUnsupported(false));
}

TfrxClassRegistry &TfrxClassRegistry::Instance() {
  static TfrxClassRegistry registry;
  return registry;
}

void TfrxClassRegistry::RegisterClass(const QString &pStClassName, TFactory pFactory) {
  m_factories.insert(pStClassName, std::move(pFactory));
}

void TfrxClassRegistry::UnregisterClass(const QString &pStClassName) {
  m_factories.remove(pStClassName);
}

std::unique_ptr<TfrxComponent> TfrxClassRegistry::Create(const QString &pStClassName) const {
  const auto it = m_factories.constFind(pStClassName);
  if (it == m_factories.constEnd())
    return nullptr;
  return (*it)(pStClassName);
}

bool TfrxClassRegistry::IsRegistered(const QString &pStClassName) const {
  return m_factories.contains(pStClassName);
}

// --- TfrxReport -------------------------------------------------------------

TfrxReport::TfrxReport() = default;

qint64 TfrxReport::SettingTimeBudgetMs() {
  bool ok = false;
  const double seconds = qEnvironmentVariable("ZPLEXAR_REPORT_TIME_BUDGET_S").toDouble(&ok);
  if (!ok || !(seconds > 0) || seconds > 1e9)
    return 600'000;
  return std::max<qint64>(1, static_cast<qint64>(seconds * 1000));
}
TfrxReport::~TfrxReport() = default;

TfrxPage *TfrxReport::AddPage(std::unique_ptr<TfrxPage> pPage) {
  m_pages.push_back(std::move(pPage));
  return m_pages.back().get();
}

std::vector<TfrxDataSet *> TfrxReport::DataSets() const {
  std::vector<TfrxDataSet *> result;
  for (const TfrxDataSetItem &item : m_dataSets)
    if (item.DataSet)
      result.push_back(item.DataSet);
  return result;
}

TfrxDataSet *TfrxReport::FindDataSet(const QString &pStName) const {
  auto matches = [&pStName](const TfrxDataSet *pDataSet) {
    return pDataSet->UserName.compare(pStName, Qt::CaseInsensitive) == 0 ||
           pDataSet->Name.compare(pStName, Qt::CaseInsensitive) == 0;
  };
  for (const TfrxDataSetItem &item : m_dataSets)
    if (item.DataSet && matches(item.DataSet))
      return item.DataSet;
  for (const auto &page : m_pages)
    for (const auto &object : page->Objects())
      if (auto *dataSet = dynamic_cast<TfrxDataSet *>(object.get()); dataSet && matches(dataSet))
        return dataSet;
  for (TfrxDataSet *dataSet : m_hostDataSets)
    if (matches(dataSet))
      return dataSet;
  return nullptr;
}

void TfrxReport::AddHostDataSet(TfrxDataSet *pDataSet) {
  if (pDataSet &&
      std::find(m_hostDataSets.begin(), m_hostDataSets.end(), pDataSet) == m_hostDataSets.end())
    m_hostDataSets.push_back(pDataSet);
}

bool TfrxReport::DeclaresDataSet(const QString &pStName) const {
  for (const TfrxDataSetItem &item : m_dataSets)
    if (item.DataSetName.compare(pStName, Qt::CaseInsensitive) == 0 ||
        item.UserName.compare(pStName, Qt::CaseInsensitive) == 0)
      return true;
  return false;
}

TfrxComponent *TfrxReport::FindObject(const QString &pStName) const {
  for (const auto &page : m_pages)
    if (TfrxComponent *found = page->FindObject(pStName))
      return found;
  return nullptr;
}

TfrxMasterData *TfrxReport::FirstMasterBand() const {
  for (const auto &page : m_pages)
    for (const auto &object : page->Objects())
      if (auto *band = dynamic_cast<TfrxMasterData *>(object.get()))
        return band;
  return nullptr;
}

void TfrxReport::Clear() {
  m_pages.clear();
  m_dataSets.clear();
  Variables.Clear();
  PreparedPages.Clear();
  m_warnings.clear();
  Attributes.clear();
  Name.clear();
  Version = QStringLiteral("5.6.1");
  DotMatrixReport = false;
  PreviewOptions = {};
  PrintOptions = {};
  EngineOptions = {};
  ReportOptions = {};
  ScriptLanguage = QStringLiteral("PascalScript");
  ScriptText = {QStringLiteral("begin"), QString(), QStringLiteral("end.")};
}

void TfrxReport::ResolveDataSets() {
  for (TfrxDataSetItem &item : m_dataSets) {
    item.DataSet = nullptr;
    for (const auto &page : m_pages)
      if (auto *dataSet = dynamic_cast<TfrxDataSet *>(page->FindObject(item.DataSetName))) {
        item.DataSet = dataSet;
        break;
      }
    if (!item.DataSet) {
      for (TfrxDataSet *dataSet : m_hostDataSets)
        if (dataSet->Name.compare(item.DataSetName, Qt::CaseInsensitive) == 0 ||
            dataSet->UserName.compare(item.DataSetName, Qt::CaseInsensitive) == 0)
          item.DataSet = dataSet;
    }
  }
  for (const auto &page : m_pages)
    for (const auto &object : page->Objects()) {
      auto *band = dynamic_cast<TfrxDataBand *>(object.get());
      if (!band || band->DataSet())
        continue;
      const QString component = band->Attributes.value(QStringLiteral("DataSet"));
      TfrxDataSet *dataSet = component.isEmpty() ? nullptr : FindDataSet(component);
      if (!dataSet && !band->DataSetName.isEmpty())
        dataSet = FindDataSet(band->DataSetName);
      band->SetDataSet(dataSet);
    }
}

void TfrxReport::LoadFromFile(const QString &pStFileName) {
  QFile file(pStFileName);
  if (!file.open(QIODevice::ReadOnly))
    throw rtl::EInOutError(QStringLiteral("No se puede abrir el archivo '%1'.").arg(pStFileName),
                           0);
  const QString previous = TemplateFolder;
  TemplateFolder = QFileInfo(pStFileName).absolutePath();
  auto restore = qScopeGuard([this, &previous] { TemplateFolder = previous; });
  LoadFromStream(file);
  restore.dismiss();
}

void TfrxReport::AddFunction(const QString &pStDeclaration, const QString &pStCategory,
                             const QString &pStDescription) {
  static const QRegularExpression pattern(
      QStringLiteral(R"(^\s*(?:function|procedure)\s+([A-Za-z_][A-Za-z0-9_]*)\s*(\((.*)\))?)"),
      QRegularExpression::CaseInsensitiveOption);
  const QRegularExpressionMatch match = pattern.match(pStDeclaration);
  if (!match.hasMatch())
    throw Exception(QStringLiteral("Declaración de función no válida: '%1'.").arg(pStDeclaration));
  TfrxFunctionInfo info;
  info.Declaration = pStDeclaration;
  info.Name = match.captured(1);
  info.Category = pStCategory;
  info.Description = pStDescription;
  // "a, b: T; c: U" declares three parameters.
  const QString params = match.captured(3);
  for (const QString &group : params.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
    const QString names = group.section(QLatin1Char(':'), 0, 0);
    for (const QString &name : names.split(QLatin1Char(','), Qt::SkipEmptyParts))
      if (!name.trimmed().isEmpty())
        ++info.ParamCount;
  }
  for (TfrxFunctionInfo &existing : m_functions)
    if (existing.Name.compare(info.Name, Qt::CaseInsensitive) == 0) {
      existing = info;
      return;
    }
  m_functions.push_back(std::move(info));
}

const TfrxFunctionInfo *TfrxReport::FindFunction(const QString &pStName) const {
  for (const TfrxFunctionInfo &info : m_functions)
    if (info.Name.compare(pStName, Qt::CaseInsensitive) == 0)
      return &info;
  return nullptr;
}

QVariant TfrxReport::Calc(const QString &pStExpression) {
  if (m_engine)
    return m_engine->Calc(pStExpression);
  TfrxEngine engine(*this);
  return engine.Calc(pStExpression);
}

bool TfrxReport::PrepareReport(bool pBoClearLastReport) {
  m_terminated = false;
  if (pBoClearLastReport)
    PreparedPages.Clear();
  TfrxEngine engine(*this);
  m_engine = &engine;
  const auto done = qScopeGuard([this] { m_engine = nullptr; });
  std::unique_ptr<ui::TProgress> progress;
  if (ShowProgress) {
    progress = ui::Interactor().BeginProgress(QStringLiteral("Preparando el reporte"),
                                              QStringLiteral("Preparando el reporte..."));
    engine.OnProgress = [&progress](int pInPages) {
      return progress->Step(QStringLiteral("Preparando el reporte: página %1").arg(pInPages));
    };
  }
  try {
    return engine.Run();
  } catch (const TfrxEngine::ETerminated &) {
    // A cancelled preparation leaves nothing half made to show or export.
    m_terminated = true;
    PreparedPages.Clear();
    return false;
  }
}

bool TfrxReport::ShowReport(bool pBoClearLastReport) {
  const bool prepared = PrepareReport(pBoClearLastReport);
  if (prepared)
    ShowPreparedReport();
  return prepared;
}

namespace {
struct TPreviewWindows {
  TfrxPreviewWindow Default; // the preview's, from its start-up
  TfrxPreviewWindow Current; // set for the process; empty: the default
};
TPreviewWindows &PreviewWindows() {
  static TPreviewWindows windows;
  return windows;
}
} // namespace

void SetPreviewWindow(TfrxPreviewWindow pWindow) {
  PreviewWindows().Current = std::move(pWindow);
}

void SetDefaultPreviewWindow(TfrxPreviewWindow pWindow) {
  PreviewWindows().Default = std::move(pWindow);
}

void ResetEngineState() {
  frxGlobalVariables().Clear();
  TfrxClassRegistry::Instance().Reset();
  frxResetFormatSettings();
  SetPreviewWindow({});
  SetMailDialog({});
}

void TfrxReport::ShowPreparedReport() {
  // A copy: the window may install another one while it is open.
  const TfrxPreviewWindow window =
      PreviewWindows().Current ? PreviewWindows().Current : PreviewWindows().Default;
  if (!window) {
    throw rtl::Exception(QStringLiteral("Este programa no tiene la vista previa del reporte."));
  }
  window(*this);
}

bool TfrxReport::Export(TfrxCustomExportFilter &pFilter) {
  return pFilter.Export(PreparedPages);
}

} // namespace zplexar::report
