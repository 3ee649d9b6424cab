// The report's objects as the script and expressions see them: properties
// read and set by name, the methods templates call, the Report and Engine
// objects, datasets and their fields, and the constants of the designer's
// enumerations (haCenter, fsBold, clRed ...).
#include "platform/report/Engine.h"

#include "platform/report/CrossTab.h"
#include "platform/report/ScriptStringList.h"
#include "platform/report/TableObject.h"

#include "platform/rtl/Exception.h"

#include <QDateTime>
#include <QFileInfo>
#include <QImage>

#include <cmath>

namespace zplexar::report {

using rtl::Exception;

namespace {

using TKind = TfrxObjectRef::TKind;

// The pointer is kept without its type, so the kind decides what readers cast it back to:
// TfrxComponent for Component and Part, TfrxDataSet for DataSet and Field. A wrong pairing of kind
// and pointer would compile and then read the wrong memory. The name is the property path of a
// Part or the field name of a Field.
QVariant Ref(TKind pKind, void *pObject, const QString &pStName = {}) {
  return ObjectValue({pKind, pObject, pStName});
}

// A TColor has red in the lowest byte and blue in the third, the reverse of a QRgb: opaque red
// 0xFFFF0000 becomes 0x0000FF, the value of clRed. Full transparency becomes 0x1FFFFFFF, the value
// of clNone, so a script can compare with that constant. Any other alpha is dropped.
qint64 RgbToTColor(QRgb pRgb) {
  if (qAlpha(pRgb) == 0)
    return 0x1FFFFFFF;
  return qRed(pRgb) | (qGreen(pRgb) << 8) | (qBlue(pRgb) << 16);
}

// The number passes through a double, which holds the negative system colours and the 24-bit
// colours exactly.
QRgb ColorOf(const QVariant &pVaValue) {
  return TColorToRgb(static_cast<qint64>(VariantToDouble(pVaValue)));
}

// A set ([fsBold, fsItalic]) or a number, as the bits it stands for.
int BitsOf(const QVariant &pVaValue) {
  // Elements are joined with OR, not added: [fsBold, fsItalic] gives 1 | 2 = 3, a repeated element
  // changes nothing and an empty set gives 0.
  if (pVaValue.typeId() == QMetaType::QVariantList) {
    int bits = 0;
    for (const QVariant &item : pVaValue.toList())
      bits |= static_cast<int>(VariantToDouble(item));
    return bits;
  }
  return static_cast<int>(VariantToDouble(pVaValue));
}

// Frame lines: the template's bits are left 1, right 2, top 4, bottom 8.
std::uint8_t FrameLines(int pInTyp) {
  // Each bit is translated on its own, so the values of the fl constants need not match the
  // template's. 5 (1 + 4) gives left and top; bits above 8 are ignored.
  std::uint8_t lines = 0;
  if (pInTyp & 1)
    lines |= fl::Left;
  if (pInTyp & 2)
    lines |= fl::Right;
  if (pInTyp & 4)
    lines |= fl::Top;
  if (pInTyp & 8)
    lines |= fl::Bottom;
  return lines;
}
// The inverse of FrameLines, so that a script can read Frame.Typ, change it and write it back
// without losing a side: left and top give 1 | 4 = 5.
int FrameTyp(std::uint8_t pLines) {
  return ((pLines & fl::Left) ? 1 : 0) | ((pLines & fl::Right) ? 2 : 0) |
         ((pLines & fl::Top) ? 4 : 0) | ((pLines & fl::Bottom) ? 8 : 0);
}

// Built on the first call and shared by all engines afterwards. Keys are stored in upper case, so
// a lookup must convert its name the same way; that is what makes the constants case-insensitive.
const QHash<QString, QVariant> &Constants() {
  static const QHash<QString, QVariant> constants = [] {
    QHash<QString, QVariant> c;
    // A value is held as an int when it fits, which all those listed below do, the negative system
    // colours included; a larger one would stay a 64-bit number.
    auto add = [&c](const char *pName, qint64 pValue) {
      c.insert(QString::fromLatin1(pName).toUpper(), pValue >= INT_MIN && pValue <= INT_MAX
                                                         ? QVariant(static_cast<int>(pValue))
                                                         : QVariant(pValue));
    };
    add("dupIgnore", 0);
    add("dupAccept", 1);
    add("dupError", 2);
    // These numbers are not tied to the order of THAlign: reading and setting HAlign translate
    // them one by one.
    add("haLeft", 0);
    add("haRight", 1);
    add("haCenter", 2);
    add("haBlock", 3);
    // VAlign is converted by a plain cast in both directions, so the enumerators of TVAlign must
    // keep this order: top, bottom, center.
    add("vaTop", 0);
    add("vaBottom", 1);
    add("vaCenter", 2);
    // Font styles are bits to be combined, and setting Font.Style keeps the lowest four, which are
    // these.
    add("fsBold", 1);
    add("fsItalic", 2);
    add("fsUnderline", 4);
    add("fsStrikeOut", 8);
    // The same bits that FrameLines and FrameTyp translate; a change here needs one there.
    add("ftLeft", 1);
    add("ftRight", 2);
    add("ftTop", 4);
    add("ftBottom", 8);
    // Line styles are consecutive numbers, not bits, despite sharing the fs prefix with the font
    // styles. Setting Frame.Style clamps to this range of 0 to 5 and casts to TPenStyle, so a new
    // style needs a wider clamp.
    add("fsSolid", 0);
    add("fsDash", 1);
    add("fsDot", 2);
    add("fsDashDot", 3);
    add("fsDashDotDot", 4);
    add("fsDouble", 5);
    add("smDontStretch", 0);
    add("smActualHeight", 1);
    add("smMaxHeight", 2);
    add("poPortrait", 0);
    add("poLandscape", 1);
    add("mrNone", 0);
    add("mrOk", 1);
    add("mrCancel", 2);
    add("mrYes", 6);
    add("mrNo", 7);
    add("rfReplaceAll", 1);
    add("rfIgnoreCase", 2);
    // Colours are written blue, green, red: clMaroon 0x000080 is a red of 128, and clNavy 0x800000
    // a blue of 128.
    add("clBlack", 0x000000);
    add("clMaroon", 0x000080);
    add("clGreen", 0x008000);
    add("clOlive", 0x008080);
    add("clNavy", 0x800000);
    add("clPurple", 0x800080);
    add("clTeal", 0x808000);
    add("clGray", 0x808080);
    add("clSilver", 0xC0C0C0);
    add("clRed", 0x0000FF);
    add("clLime", 0x00FF00);
    add("clYellow", 0x00FFFF);
    add("clBlue", 0xFF0000);
    add("clFuchsia", 0xFF00FF);
    add("clAqua", 0xFFFF00);
    add("clWhite", 0xFFFFFF);
    add("clMoneyGreen", 0xC0DCC0);
    add("clSkyBlue", 0xF0CAA6);
    add("clCream", 0xF0FBFF);
    add("clMedGray", 0xA4A0A0);
    // Must stay equal to what RgbToTColor returns for a transparent colour, or a script's test
    // against clNone would fail.
    add("clNone", 0x1FFFFFFF);
    add("clDefault", 0x20000000);
    // System colours, as Delphi numbers them.
    add("clBtnFace", -16777201);
    add("clWindow", -16777211);
    add("clWindowText", -16777208);
    add("clBtnShadow", -16777200);
    add("clHighlight", -16777203);
    add("clHighlightText", -16777202);
    add("clInfoBk", -16777192);
    add("cl3DLight", -16777194);
    return c;
  }();
  return constants;
}

// Marked noreturn because ComponentMember ends with this call and has no value to return after it.
[[noreturn]] void NoProperty(const TfrxComponent &pObject, const QString &pStName) {
  throw Exception(QStringLiteral("La propiedad '%1' de '%2' (%3) no está soportada.")
                      .arg(pStName, pObject.Name, pObject.ClassName()));
}

// Gives a script's value the form of text that SetProperty and the attributes of dialog controls
// take. Booleans are tested first so that they are written as the words True and False and not as
// a number.
QString TemplateText(const QVariant &pVaValue) {
  if (pVaValue.typeId() == QMetaType::Bool)
    return pVaValue.toBool() ? QStringLiteral("True") : QStringLiteral("False");
  // Fifteen significant digits hide binary rounding noise: 0.1 + 0.2 is written 0.3. The decimal
  // separator is a point whatever the locale.
  if (IsNumeric(pVaValue))
    return QString::number(pVaValue.toDouble(), 'g', 15);
  return VariantToText(pVaValue);
}

// An empty text has no lines, where a plain split would give one empty line.
QStringList Lines(const QString &pStText) {
  if (pStText.isEmpty())
    return {};
  QString text = pStText;
  text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  // One final line break ends the last line instead of starting another: "a\r\nb\r\n" has two
  // lines. Just one is removed, so "a\n\n" still has two, the second of them empty.
  if (text.endsWith(QLatin1Char('\n')))
    text.chop(1);
  return text.split(QLatin1Char('\n'));
}

} // namespace

// The order settles clashes of names: Report and Engine first, then the constants, then the
// report's objects, then the datasets. An object named like a constant is therefore hidden by it.
// An unknown name gives an empty value and no exception, so callers must test for it.
QVariant TfrxEngine::NamedObject(const QString &pStName) {
  if (pStName.compare(QLatin1String("Report"), Qt::CaseInsensitive) == 0)
    return Ref(TKind::Report, &m_report);
  if (pStName.compare(QLatin1String("Engine"), Qt::CaseInsensitive) == 0)
    return Ref(TKind::Engine, this);
  if (const auto it = Constants().constFind(pStName.toUpper()); it != Constants().constEnd())
    return *it;
  // FindObject can return a dataset as well, since datasets are components too. It has to be given
  // the DataSet kind, or the script would be refused First, Next and the fields.
  if (TfrxComponent *object = m_report.FindObject(pStName)) {
    if (auto *dataSet = dynamic_cast<TfrxDataSet *>(object))
      return Ref(TKind::DataSet, dataSet);
    return Ref(TKind::Component, object);
  }
  if (TfrxDataSet *dataSet = m_report.FindDataSet(pStName))
    return Ref(TKind::DataSet, dataSet);
  if (m_report.DeclaresDataSet(pStName))
    return Ref(TKind::DataSet, MissingDataSet(pStName));
  return {};
}

// Dispatches on the kind of the reference. Names are compared in lower case, but the script's own
// spelling is passed on, because error texts and attribute keys use it. Cases that break out of
// the switch end in the exception at the bottom.
QVariant TfrxEngine::Member(const QVariant &pObject, const QString &pStName,
                            const QVariantList &pArgs, bool pBoCall) {
  // A script's string list, also where a memo's expression reads it.
  if (IsStringListValue(pObject))
    return StringListMember(pObject, pStName, pArgs);
  const TfrxObjectRef *ref = ObjectOf(pObject);
  if (!ref)
    throw Exception(QStringLiteral("'%1' no es un objeto: no tiene '%2'.")
                        .arg(VariantToText(pObject), pStName));
  const QString name = pStName.toLower();
  switch (ref->Kind) {
  case TKind::Component:
    return ComponentMember(*static_cast<TfrxComponent *>(ref->Object), pStName, pArgs, pBoCall);
  // Dotted properties are resolved in two steps: Memo1.Font yields a Part named Font, and .Size on
  // it comes here and is asked of the same component as Font.Size. No separate font object exists.
  case TKind::Part: {
    auto &object = *static_cast<TfrxComponent *>(ref->Object);
    return ComponentMember(object, ref->Name + QLatin1Char('.') + pStName, pArgs, pBoCall);
  }
  case TKind::Report:
    if (name == QLatin1String("variables"))
      return Ref(TKind::Variables, nullptr);
    if (name == QLatin1String("engine"))
      return Ref(TKind::Engine, this);
    // A missing argument reads as an empty value here, since value(0) does not fail on a short
    // list.
    if (name == QLatin1String("calc"))
      return Calc(VariantToText(pArgs.value(0)));
    // NamedObject also knows constants, so its answer is filtered: FindObject('clRed') gives
    // nothing instead of the number 255.
    if (name == QLatin1String("findobject")) {
      const QVariant found = NamedObject(VariantToText(pArgs.value(0)));
      return ObjectOf(found) ? found : QVariant();
    }
    // Unlike a name used directly in the script, this gives nothing for a dataset that is declared
    // but not supplied, so a script can test for its presence.
    if (name == QLatin1String("getdataset")) {
      TfrxDataSet *dataSet = m_report.FindDataSet(VariantToText(pArgs.value(0)));
      return dataSet ? Ref(TKind::DataSet, dataSet) : QVariant();
    }
    // True once a script has called Engine.StopReport, which sets the same flag.
    if (name == QLatin1String("terminated"))
      return m_stopped;
    if (name == QLatin1String("name"))
      return m_report.Name;
    break;
  case TKind::Engine:
    return EngineMember(pStName, pArgs);
  case TKind::Variables:
    if (name == QLatin1String("count"))
      return m_report.Variables.Count();
    break;
  case TKind::DataSet: {
    auto *dataSet = static_cast<TfrxDataSet *>(ref->Object);
    // Members that need rows go through OpenDataSet and use the dataset it returns, so a script
    // may call First or RecordCount without an Open before it.
    if (name == QLatin1String("first")) {
      OpenDataSet(dataSet)->First();
      return {};
    }
    if (name == QLatin1String("next")) {
      OpenDataSet(dataSet)->Next();
      return {};
    }
    if (name == QLatin1String("eof"))
      return OpenDataSet(dataSet)->Eof();
    if (name == QLatin1String("recordcount"))
      return OpenDataSet(dataSet)->RecordCount();
    if (name == QLatin1String("isempty"))
      return OpenDataSet(dataSet)->RecordCount() == 0;
    // Read without OpenDataSet: asking whether a dataset is active must not open it.
    if (name == QLatin1String("active"))
      return dataSet->Active();
    if (name == QLatin1String("open")) {
      OpenDataSet(dataSet);
      return {};
    }
    if (name == QLatin1String("close")) {
      dataSet->Close();
      return {};
    }
    // A dataset answers with itself, so that X.DataSet.First works the same as X.First.
    if (name == QLatin1String("dataset"))
      return pObject;
    if (name == QLatin1String("name"))
      return dataSet->Name;
    if (name == QLatin1String("username"))
      return dataSet->UserName;
    // The name is checked, ignoring case, when the dataset can list its fields; one that cannot is
    // given the benefit of the doubt. Opening comes first, ahead of asking for the field list.
    if (name == QLatin1String("fieldbyname") || name == QLatin1String("fields")) {
      const QString field = VariantToText(pArgs.value(0));
      OpenDataSet(dataSet);
      if (dataSet->KnowsFields() && !dataSet->FieldNames().contains(field, Qt::CaseInsensitive))
        throw Exception(
            QStringLiteral("Campo '%1' no encontrado en '%2'.")
                .arg(field, dataSet->UserName.isEmpty() ? dataSet->Name : dataSet->UserName));
      // A reference and not the value: a field kept in a script variable is read from the current
      // row each time, so it follows Next.
      return Ref(TKind::Field, dataSet, field);
    }
    if (name == QLatin1String("value") || name == QLatin1String("fieldvalues")) {
      // Field takes its cache by reference and so needs a variable; it starts out pointing at the
      // dataset already in hand.
      TfrxDataSet *cache = dataSet;
      return Field(dataSet->UserName, VariantToText(pArgs.value(0)), cache);
    }
    throw Exception(
        QStringLiteral("El conjunto de datos '%1' no tiene '%2' en los guiones.")
            .arg(dataSet->UserName.isEmpty() ? dataSet->Name : dataSet->UserName, pStName));
  }
  case TKind::Field: {
    auto *dataSet = static_cast<TfrxDataSet *>(ref->Object);
    if (name == QLatin1String("fieldname"))
      return ref->Name;
    const QVariant value = dataSet->Eof() || dataSet == m_empty.get()
                               ? QVariant()
                               : OpenDataSet(dataSet)->Value(ref->Name);
    const bool null = !value.isValid() || value.isNull();
    if (name == QLatin1String("value"))
      return value;
    if (name == QLatin1String("isnull"))
      return null;
    if (name == QLatin1String("asstring") || name == QLatin1String("displaytext") ||
        name == QLatin1String("text"))
      return VariantToText(value);
    // With the default rounding mode a half goes to the even neighbour, as Delphi's Round does:
    // 2.5 gives 2 and 3.5 gives 4.
    if (name == QLatin1String("asinteger") || name == QLatin1String("aslargeint"))
      return null ? QVariant(0)
                  : QVariant(static_cast<qint64>(std::nearbyint(VariantToDouble(value))));
    if (name == QLatin1String("asfloat") || name == QLatin1String("ascurrency"))
      return null ? 0.0 : VariantToDouble(value);
    // Null gives the number 0.0 and not a date, so the result has another type than for a filled
    // field.
    if (name == QLatin1String("asdatetime"))
      return null ? QVariant(0.0) : QVariant(VariantToDateTime(value));
    if (name == QLatin1String("asboolean"))
      return !null && VariantToBool(value);
    throw Exception(
        QStringLiteral("El campo '%1' no tiene '%2' en los guiones.").arg(ref->Name, pStName));
  }
  }
  // Reached by names that Report or the variables list do not know; the dataset, field and engine
  // cases throw texts of their own.
  throw Exception(QStringLiteral("'%1' no está soportado en los guiones.").arg(pStName));
}

// Reads a property or runs a method of the Engine object. Measures are in the units of the layout,
// lengths of the page being converted from its millimetres.
QVariant TfrxEngine::EngineMember(const QString &pStName, const QVariantList &pArgs) {
  const QString name = pStName.toLower();
  // Stays 0 while no page is being laid out, for instance when the script's main block runs, so
  // the position can be read then too.
  const double top = MmToUnits(CurrentPage() ? CurrentPage()->TopMargin : 0);
  // The layout counts from the paper's edge, the script from the top margin: m_curY 140 with a
  // margin of 40 reads as 100. SetMember adds the same margin back, so the two must change
  // together.
  if (name == QLatin1String("cury"))
    return m_curY - top;
  if (name == QLatin1String("curx"))
    return 0.0;
  // A report laid out once is in its final pass from the start; False is seen just in the counting
  // pass of a report laid out twice.
  if (name == QLatin1String("finalpass"))
    return !m_countingOnly;
  if (name == QLatin1String("pageno"))
    return m_pageNo;
  if (name == QLatin1String("totalpages"))
    return m_totalPages;
  // Both positions are counted from the paper's edge, so the margin cancels out and is not
  // subtracted.
  if (name == QLatin1String("freespace"))
    return m_bottom - m_curY;
  // Must stay ahead of the next two tests, which dereference the current page without looking.
  if (!CurrentPage() && (name == QLatin1String("pageheight") || name == QLatin1String("pagewidth")))
    return 0.0;
  if (name == QLatin1String("pageheight")) {
    const TfrxReportPage &page = *CurrentPage();
    return MmToUnits(page.PaperHeight - page.TopMargin - page.BottomMargin);
  }
  if (name == QLatin1String("pagewidth")) {
    const TfrxReportPage &page = *CurrentPage();
    return MmToUnits(page.PaperWidth - page.LeftMargin - page.RightMargin);
  }
  // Just raises the flag: the handler that called it runs on to its end, and the layout stops when
  // it next looks.
  if (name == QLatin1String("stopreport")) {
    // The pages made so far are the report.
    m_stopped = true;
    return {};
  }
  if (name == QLatin1String("newpage") || name == QLatin1String("newcolumn")) {
    NewPage();
    return {};
  }
  if (name == QLatin1String("showband")) {
    // The argument must refer to a component, that component must be a band, and the band must
    // have a plan in this run. Each step can yield null, and all failures end in the one exception
    // below. The cast goes through TfrxComponent because that is the type behind a Component
    // reference.
    const TfrxObjectRef *band = ObjectOf(pArgs.value(0));
    auto *object = band && band->Kind == TKind::Component
                       ? dynamic_cast<TfrxBand *>(static_cast<TfrxComponent *>(band->Object))
                       : nullptr;
    TBandPlan *plan = object ? PlanOf(object) : nullptr;
    if (!plan)
      throw Exception(QStringLiteral("Engine.ShowBand necesita una banda de la plantilla."));
    // The band alone: its child follows as when the layout prints it.
    ShowBand(plan);
    return {};
  }
  throw Exception(QStringLiteral("Engine.%1 no está soportado en los guiones.").arg(pStName));
}

// Answers a name or dotted path such as Font.Size. It tries what all objects share, then the
// groups of properties for the object's type, then the attributes the template wrote, and throws
// when none matches. The first match wins, so a property added above can hide a template attribute
// of the same name.
QVariant TfrxEngine::ComponentMember(TfrxComponent &pObject, const QString &pStPath,
                                     const QVariantList &pArgs, bool pBoCall) {
  Q_UNUSED(pBoCall);
  const QString name = pStPath.toLower();
  // The casts that do not apply are null and switch off their group below. More than one can hold:
  // a memo is also a view and answers to both groups.
  auto *view = dynamic_cast<TfrxView *>(&pObject);
  auto *memo = dynamic_cast<TfrxMemoView *>(&pObject);
  auto *band = dynamic_cast<TfrxBand *>(&pObject);
  auto *page = dynamic_cast<TfrxReportPage *>(&pObject);
  auto *picture = dynamic_cast<TfrxPictureView *>(&pObject);
  auto *other = dynamic_cast<TfrxUnsupportedObject *>(&pObject);

  if (name == QLatin1String("name"))
    return pObject.Name;
  if (name == QLatin1String("left"))
    return pObject.Left;
  if (name == QLatin1String("top"))
    return pObject.Top;
  if (name == QLatin1String("width"))
    return pObject.Width;
  if (name == QLatin1String("height"))
    return pObject.Height;
  if (name == QLatin1String("visible"))
    return pObject.Visible;
  // An object without a parent gives an empty value, which lets a script walk upwards until it
  // runs out.
  if (name == QLatin1String("parent"))
    return pObject.Parent() ? Ref(TKind::Component, pObject.Parent()) : QVariant();
  if (auto *table = dynamic_cast<TfrxTableObject *>(&pObject)) {
    if (name == QLatin1String("columncount"))
      return static_cast<int>(table->Columns().size());
    if (name == QLatin1String("rowcount"))
      return static_cast<int>(table->Rows().size());
    // Table.Cells[2, 0] arrives in two steps: first the name alone, answered with a Part named
    // Cells, then Index calls back here with both numbers.
    if (name == QLatin1String("cells")) {
      if (pArgs.size() != 2)
        return Ref(TKind::Part, &pObject, QStringLiteral("Cells"));
      // Cells[column, row], from 0.
      TfrxTableCell *cell = table->Cell(static_cast<int>(VariantToDouble(pArgs[0])),
                                        static_cast<int>(VariantToDouble(pArgs[1])));
      // A position outside the table is an error, not an empty value, since the script would go on
      // to use the cell.
      if (!cell)
        throw Exception(QStringLiteral("La tabla '%1' no tiene la celda [%2, %3].")
                            .arg(pObject.Name, VariantToText(pArgs[0]), VariantToText(pArgs[1])));
      return Ref(TKind::Component, cell);
    }
  }
  if (auto *cross = dynamic_cast<TfrxCrossView *>(&pObject)) {
    // A value that is not a list counts as a list of one, so AddValue('A', 'B', 10) means the same
    // as AddValue(['A'], ['B'], [10]).
    auto list = [&pArgs](int i) {
      const QVariant value = pArgs.value(i);
      return value.typeId() == QMetaType::QVariantList ? value.toList() : QVariantList{value};
    };
    if (name == QLatin1String("addvalue")) {
      if (pArgs.size() != 3)
        throw Exception(QStringLiteral("%1.AddValue espera tres listas: filas, columnas y celdas.")
                            .arg(pObject.Name));
      cross->AddValue(list(0), list(1), list(2));
      return {};
    }
    if (name == QLatin1String("clearvalues")) {
      cross->ClearValues();
      return {};
    }
  }

  // Null for objects of no such type, dialog controls among them; their font names then fall
  // through to the attributes at the end.
  const TfrxFont *font = view ? &view->Font : band ? &band->Font : page ? &page->Font : nullptr;
  if (font && name == QLatin1String("font"))
    return Ref(TKind::Part, &pObject, QStringLiteral("Font"));
  if (font && name.startsWith(QLatin1String("font."))) {
    const QString part = name.mid(5);
    if (part == QLatin1String("name"))
      return font->Family;
    // Height is in pixels at 96 per inch, a size in points at 72: 16 pixels read as 12. The result
    // is a whole number, so the 13.33 stored for size 10 reads as 10 again.
    if (part == QLatin1String("size"))
      return static_cast<int>(std::lround(font->Height * 72.0 / 96.0));
    // Negative, as Delphi gives a height that measures the characters without the leading. Setting
    // it takes the absolute value, so the sign survives a round trip.
    if (part == QLatin1String("height"))
      return -static_cast<int>(std::lround(font->Height));
    if (part == QLatin1String("style"))
      return static_cast<int>(font->Style);
    if (part == QLatin1String("color"))
      return RgbToTColor(font->Color);
    // An unknown font part fails at once and is not looked up among the attributes.
    NoProperty(pObject, pStPath);
  }
  if (view) {
    if (name == QLatin1String("frame"))
      return Ref(TKind::Part, &pObject, QStringLiteral("Frame"));
    if (name == QLatin1String("fill"))
      return Ref(TKind::Part, &pObject, QStringLiteral("Fill"));
    if (name == QLatin1String("frame.typ"))
      return FrameTyp(view->Frame.Lines);
    if (name == QLatin1String("frame.width"))
      return view->Frame.Width;
    if (name == QLatin1String("frame.color"))
      return RgbToTColor(view->Frame.Color);
    if (name == QLatin1String("frame.style"))
      return static_cast<int>(view->Frame.Style);
    // Two names for one field: a script may set Color and read Fill.BackColor.
    if (name == QLatin1String("color") || name == QLatin1String("fill.backcolor"))
      return RgbToTColor(view->Color);
    if (name == QLatin1String("datafield"))
      return view->DataField;
    if (name == QLatin1String("datasetname"))
      return view->DataSetName;
  }
  if (memo) {
    if (name == QLatin1String("text") || name == QLatin1String("memo.text") ||
        name == QLatin1String("lines.text"))
      return memo->Text;
    if (name == QLatin1String("memo") || name == QLatin1String("lines"))
      return Ref(TKind::Part, &pObject, QStringLiteral("Memo"));
    // Counted by the same function that serves Strings, so a loop from 0 to Count - 1 meets each
    // line once.
    if (name == QLatin1String("memo.count") || name == QLatin1String("lines.count"))
      return static_cast<int>(Lines(memo->Text).size());
    // A line break is put before the new text when one is missing, and none after it: adding "b"
    // to "a" gives "a\r\nb", adding it to an empty memo gives "b".
    if (name == QLatin1String("memo.add") || name == QLatin1String("lines.add")) {
      if (!memo->Text.isEmpty() && !memo->Text.endsWith(QLatin1Char('\n')))
        memo->Text += QStringLiteral("\r\n");
      memo->Text += VariantToText(pArgs.value(0));
      return {};
    }
    if (name == QLatin1String("memo.clear") || name == QLatin1String("lines.clear")) {
      memo->Text.clear();
      return {};
    }
    // An index outside the text gives an empty string. The line returned is a copy, so changing it
    // leaves the memo as it was.
    if (name == QLatin1String("memo.strings") || name == QLatin1String("lines.strings"))
      return Lines(memo->Text).value(static_cast<qsizetype>(VariantToDouble(pArgs.value(0))));
    // Spelled out case by case so that the script sees haLeft 0, haRight 1, haCenter 2 and haBlock
    // 3 whatever the order of THAlign.
    if (name == QLatin1String("halign"))
      return static_cast<int>(memo->HAlign == THAlign::Right     ? 1
                              : memo->HAlign == THAlign::Center  ? 2
                              : memo->HAlign == THAlign::Justify ? 3
                                                                 : 0);
    if (name == QLatin1String("valign"))
      return static_cast<int>(memo->VAlign);
    if (name == QLatin1String("wordwrap"))
      return memo->WordWrap;
    if (name == QLatin1String("allowexpressions"))
      return memo->AllowExpressions;
    if (name == QLatin1String("allowhtmltags"))
      return memo->AllowHTMLTags;
    if (name == QLatin1String("hidezeros"))
      return memo->HideZeros;
    if (name == QLatin1String("rotation"))
      return memo->Rotation;
    if (name == QLatin1String("displayformat.formatstr"))
      return memo->DisplayFormat.FormatStr;
    if (name == QLatin1String("displayformat"))
      return Ref(TKind::Part, &pObject, QStringLiteral("DisplayFormat"));
  }
  if (picture) {
    if (name == QLatin1String("filelink"))
      return picture->FileLink;
    if (name == QLatin1String("picture"))
      return Ref(TKind::Part, &pObject, QStringLiteral("Picture"));
    // Older templates call LoadFromFile on the picture object itself.
    if (name == QLatin1String("picture.loadfromfile") || name == QLatin1String("loadfromfile")) {
      picture->Picture = LinkedPicture(*picture, VariantToText(pArgs.value(0)));
      return {};
    }
    if (name == QLatin1String("picture.assign")) {
      // Assigning a field's picture (Picture.Assign(<Q."FOTO">)) or nothing.
      const QVariant value = pArgs.value(0);
      // No bytes, or bytes that are no known image format, give a null image, so assigning nothing
      // clears the picture.
      picture->Picture = QImage::fromData(value.toByteArray());
      return {};
    }
    if (name == QLatin1String("stretched"))
      return picture->Stretched;
    if (name == QLatin1String("center"))
      return picture->Center;
    if (name == QLatin1String("keepaspectratio"))
      return picture->KeepAspectRatio;
  }
  if (band) {
    if (name == QLatin1String("color") || name == QLatin1String("fill.backcolor"))
      return RgbToTColor(band->Color);
    if (name == QLatin1String("startnewpage"))
      return band->StartNewPage;
    if (name == QLatin1String("stretched"))
      return band->Stretched;
    if (name == QLatin1String("printonfirstpage"))
      return band->PrintOnFirstPage;
    if (name == QLatin1String("printonlastpage"))
      return band->PrintOnLastPage;
    // Tested inside the band group because a data band shares the band's properties and adds its
    // own. A band without a dataset answers with an empty value.
    if (auto *data = dynamic_cast<TfrxDataBand *>(band)) {
      if (name == QLatin1String("dataset"))
        return data->DataSet() ? Ref(TKind::DataSet, data->DataSet()) : QVariant();
      if (name == QLatin1String("rowcount"))
        return data->RowCount;
      if (name == QLatin1String("filter"))
        return data->Filter;
    }
  }
  // Sizes and margins are in millimetres, as the page holds them, whereas Engine.PageHeight and
  // PageWidth are in layout units and leave out the margins.
  if (page) {
    if (name == QLatin1String("paperwidth"))
      return page->PaperWidth;
    if (name == QLatin1String("paperheight"))
      return page->PaperHeight;
    if (name == QLatin1String("papersize"))
      return page->PaperSize;
    if (name == QLatin1String("leftmargin"))
      return page->LeftMargin;
    if (name == QLatin1String("rightmargin"))
      return page->RightMargin;
    if (name == QLatin1String("topmargin"))
      return page->TopMargin;
    if (name == QLatin1String("bottommargin"))
      return page->BottomMargin;
    if (name == QLatin1String("orientation"))
      return page->Orientation == TfrxOrientation::Landscape ? 1 : 0;
  }
  // ShowModal and ModalResult answer 1, the value of mrOk, so a script that goes on when the
  // dialog is accepted does so here.
  if (other && !other->IsVisual) {
    // Dialog controls: a run without a user answers with what the template
    // holds, the control's default.
    if (name == QLatin1String("showmodal") || name == QLatin1String("modalresult"))
      return 1;
    // Without a stored value the control shows the moment the run began and not the current time,
    // so all such controls agree however long the layout takes.
    if (name == QLatin1String("date") || name == QLatin1String("time")) {
      const QString stored = pObject.Attributes.value(pStPath);
      if (stored.isEmpty())
        return name == QLatin1String("date") ? QVariant(m_start.date()) : QVariant(m_start.time());
      QString number = stored;
      number.replace(QLatin1Char(','), QLatin1Char('.'));
      return VariantToDateTime(number.toDouble());
    }
    if (name == QLatin1String("checked"))
      return pObject.Attributes.value(QStringLiteral("Checked"))
                 .compare(QLatin1String("True"), Qt::CaseInsensitive) == 0;
    // Nothing stored means no item chosen, which Delphi writes as -1; 0 would be the first item.
    if (name == QLatin1String("itemindex")) {
      const QString stored = pObject.Attributes.value(QStringLiteral("ItemIndex"));
      return stored.isEmpty() ? -1 : stored.toInt();
    }
    if (name == QLatin1String("keyvalue")) {
      // A lookup combo box without a user answers with its stored key, else
      // with the text it shows.
      const QString key = pObject.Attributes.value(QStringLiteral("KeyValue"));
      return key.isEmpty() ? pObject.Attributes.value(QStringLiteral("Text")) : key;
    }
    if (name == QLatin1String("text") || name == QLatin1String("caption") ||
        name == QLatin1String("items.text") || name == QLatin1String("lines.text"))
      return pObject.Attributes.value(pStPath);
    // The part keeps the script's spelling, so Items.Text is later looked up under the path as the
    // script wrote it.
    if (name == QLatin1String("items") || name == QLatin1String("lines"))
      return Ref(TKind::Part, &pObject, pStPath);
    // Counts the lines of the stored text: Items.Count is cut at the point to Items, and the text
    // is then read from Items.Text.
    if (name == QLatin1String("items.count") || name == QLatin1String("lines.count"))
      return static_cast<int>(
          Lines(pObject.Attributes.value(pStPath.section(QLatin1Char('.'), 0, 0) +
                                         QStringLiteral(".Text")))
              .size());
    // There is no window to act on, so these calls are accepted and do nothing.
    if (name == QLatin1String("show") || name == QLatin1String("hide") ||
        name == QLatin1String("close") || name == QLatin1String("setfocus"))
      return {};
  }
  // Anything else the template wrote for the object, as it wrote it.
  for (auto it = pObject.Attributes.constBegin(); it != pObject.Attributes.constEnd(); ++it)
    if (it.key().compare(pStPath, Qt::CaseInsensitive) == 0)
      return it.value();
  NoProperty(pObject, pStPath);
}

// One chain of conditions in which the first match wins. Names with special handling come first,
// then dialog controls, which accept any name, and last SetProperty, which takes the value as
// template text. A special case added after the dialog controls would not be reached for them.
void TfrxEngine::SetComponentMember(TfrxComponent &pObject, const QString &pStPath,
                                    const QVariant &pVaValue) {
  const QString name = pStPath.toLower();
  auto *view = dynamic_cast<TfrxView *>(&pObject);
  auto *memo = dynamic_cast<TfrxMemoView *>(&pObject);
  auto *band = dynamic_cast<TfrxBand *>(&pObject);
  auto *page = dynamic_cast<TfrxReportPage *>(&pObject);
  auto *picture = dynamic_cast<TfrxPictureView *>(&pObject);
  // Converted inside the branches that want a number, so that a text meant for a caption or a
  // dataset is not put through a numeric conversion.
  auto number = [&pVaValue]() { return VariantToDouble(pVaValue); };

  if (name == QLatin1String("left")) {
    pObject.Left = number();
  } else if (name == QLatin1String("top")) {
    pObject.Top = number();
  } else if (name == QLatin1String("width")) {
    pObject.Width = number();
  } else if (name == QLatin1String("height")) {
    pObject.Height = number();
  } else if (name == QLatin1String("visible")) {
    pObject.Visible = VariantToBool(pVaValue);
  } else if (TfrxFont *font = view   ? &view->Font
                              : band ? &band->Font
                              : page ? &page->Font
                                     : nullptr;
             font && name.startsWith(QLatin1String("font."))) {
    // Size 10 is stored as 13.33 pixels, and a Height of -13 as 13. Style keeps the four bits from
    // bold to strikeout. The absence of a colour becomes opaque black, so that text stays visible.
    const QString part = name.mid(5);
    if (part == QLatin1String("name"))
      font->Family = VariantToText(pVaValue);
    else if (part == QLatin1String("size"))
      font->Height = number() * 96.0 / 72.0;
    else if (part == QLatin1String("height"))
      font->Height = std::fabs(number());
    else if (part == QLatin1String("style"))
      font->Style = static_cast<std::uint8_t>(BitsOf(pVaValue) & 15);
    else if (part == QLatin1String("color"))
      font->Color = ColorOf(pVaValue) == kNoColor ? 0xFF000000u : ColorOf(pVaValue);
    else
      NoProperty(pObject, pStPath);
    // The object now has a font of its own; the flag must say so, or the parent's font could count
    // in its place. A page has no such flag to clear.
    if (view)
      view->ParentFont = false;
    else if (band)
      band->ParentFont = false;
  } else if (view && name == QLatin1String("frame.typ")) {
    // Accepts both forms a script may write: [ftLeft, ftTop] and 5 set the same two sides.
    view->Frame.Lines = FrameLines(BitsOf(pVaValue));
  } else if (view && name == QLatin1String("frame.width")) {
    view->Frame.Width = number();
  } else if (view && name == QLatin1String("frame.color")) {
    // A line needs a colour to be seen, so clNone turns into opaque black here too.
    view->Frame.Color = ColorOf(pVaValue) == kNoColor ? 0xFF000000u : ColorOf(pVaValue);
  } else if (view && name == QLatin1String("frame.style")) {
    // Clamped before the cast so that no value outside the enumeration is stored: 9 becomes 5, the
    // double line, and -1 the solid one.
    view->Frame.Style = static_cast<TPenStyle>(std::clamp(static_cast<int>(number()), 0, 5));
  } else if (view && (name == QLatin1String("color") || name == QLatin1String("fill.backcolor"))) {
    // Here the absence of a colour is kept, unlike for fonts and frames: it means a background
    // that is not painted.
    view->Color = ColorOf(pVaValue);
  } else if (band && (name == QLatin1String("color") || name == QLatin1String("fill.backcolor"))) {
    band->Color = ColorOf(pVaValue);
  } else if (memo && (name == QLatin1String("text") || name == QLatin1String("memo.text") ||
                      name == QLatin1String("lines.text"))) {
    memo->Text = VariantToText(pVaValue);
  } else if (memo && name == QLatin1String("halign")) {
    const int value = static_cast<int>(number());
    // A number outside 1 to 3 falls back to left alignment instead of failing.
    memo->HAlign = value == 1   ? THAlign::Right
                   : value == 2 ? THAlign::Center
                   : value == 3 ? THAlign::Justify
                                : THAlign::Left;
  } else if (memo && name == QLatin1String("valign")) {
    // Relies on TVAlign following vaTop, vaBottom, vaCenter; values beyond them are brought to the
    // nearest end.
    memo->VAlign = static_cast<TVAlign>(std::clamp(static_cast<int>(number()), 0, 2));
  } else if (memo && name == QLatin1String("displayformat.formatstr")) {
    memo->DisplayFormat.FormatStr = VariantToText(pVaValue);
  } else if (picture && name == QLatin1String("filelink")) {
    picture->FileLink = VariantToText(pVaValue);
  } else if (page && name == QLatin1String("orientation")) {
    page->Orientation = number() != 0 ? TfrxOrientation::Landscape : TfrxOrientation::Portrait;
  } else if (auto *data = dynamic_cast<TfrxDataBand *>(band);
             data && name == QLatin1String("dataset")) {
    // Anything that is not a dataset reference, nil included, detaches the band from its dataset.
    const TfrxObjectRef *ref = ObjectOf(pVaValue);
    data->SetDataSet(ref && ref->Kind == TKind::DataSet ? static_cast<TfrxDataSet *>(ref->Object)
                                                        : nullptr);
  } else if (auto *other = dynamic_cast<TfrxUnsupportedObject *>(&pObject);
             other && !other->IsVisual) {
    // A dialog control keeps what the script gives it.
    pObject.Attributes.insert(pStPath, TemplateText(pVaValue));
  } else if (!pObject.SetProperty(pStPath, TemplateText(pVaValue))) {
    // Reached when the object itself refuses the property, so a misspelled name stops the script
    // with a message instead of being lost.
    NoProperty(pObject, pStPath);
  }
}

// The writing side of Member, with the same two steps for dotted names: Memo1.Font.Size := 12
// first reads the Part Font, then sets Font.Size on the memo. Report, datasets, fields and the
// variables list have no members to set and end in the exception.
void TfrxEngine::SetMember(const QVariant &pObject, const QString &pStName,
                           const QVariant &pVaValue) {
  if (IsStringListValue(pObject))
    return StringListSetMember(pObject, pStName, pVaValue);
  const TfrxObjectRef *ref = ObjectOf(pObject);
  if (!ref)
    throw Exception(QStringLiteral("'%1' no es un objeto: no se le puede asignar '%2'.")
                        .arg(VariantToText(pObject), pStName));
  switch (ref->Kind) {
  case TKind::Component:
    SetComponentMember(*static_cast<TfrxComponent *>(ref->Object), pStName, pVaValue);
    return;
  case TKind::Part:
    SetComponentMember(*static_cast<TfrxComponent *>(ref->Object),
                       ref->Name + QLatin1Char('.') + pStName, pVaValue);
    return;
  case TKind::Engine:
    // The one Engine property a script can set. The top margin is added because the script counts
    // from it: with a margin of 40, CurY := 100 stores 140.
    if (pStName.compare(QLatin1String("CurY"), Qt::CaseInsensitive) == 0) {
      m_curY = VariantToDouble(pVaValue) + MmToUnits(CurrentPage() ? CurrentPage()->TopMargin : 0);
      return;
    }
    break;
  default:
    break;
  }
  throw Exception(QStringLiteral("No se puede asignar '%1' en los guiones.").arg(pStName));
}

// Turns square brackets into the member calls that Member already answers, so indexed and named
// access follow the same rules and give the same errors.
QVariant TfrxEngine::Index(const QVariant &pBase, const QVariantList &pIndexes) {
  if (IsStringListValue(pBase))
    return StringListIndex(pBase, pIndexes);
  const TfrxObjectRef *ref = ObjectOf(pBase);
  if (ref && ref->Kind == TKind::Variables && pIndexes.size() == 1)
    return Variable(VariantToText(pIndexes[0]));
  // Cells takes two indexes and goes back to the component; the path is passed as the Part holds
  // it.
  if (ref && ref->Kind == TKind::Part && ref->Name == QLatin1String("Cells") &&
      pIndexes.size() == 2)
    return ComponentMember(*static_cast<TfrxComponent *>(ref->Object), ref->Name, pIndexes, true);
  // Memo1.Lines[0] arrives as the Part Memo with one index and is read as Memo.Strings, so an
  // index past the end gives an empty string.
  if (ref && ref->Kind == TKind::Part && pIndexes.size() == 1)
    return Member(pBase, QStringLiteral("Strings"), pIndexes, true);
  // DataSet['F'] becomes FieldByName('F').Value, so an unknown field is reported and a row past
  // the end reads as null.
  if (ref && ref->Kind == TKind::DataSet && pIndexes.size() == 1)
    return Member(Member(pBase, QStringLiteral("FieldByName"), pIndexes, true),
                  QStringLiteral("Value"), {}, false);
  throw Exception(QStringLiteral("Este valor no admite índices."));
}

void TfrxEngine::SetIndex(const QVariant &pBase, const QVariantList &pIndexes,
                          const QVariant &pVaValue) {
  if (IsStringListValue(pBase))
    return StringListSetIndex(pBase, pIndexes, pVaValue);
  const TfrxObjectRef *ref = ObjectOf(pBase);
  // Of the report's own objects, just the variables list can be assigned by index; lines, cells
  // and fields can be read that way but not set.
  if (ref && ref->Kind == TKind::Variables && pIndexes.size() == 1) {
    // A report variable holds an expression; a value set by the script is
    // taken as given (a text is evaluated when used, as the designer does).
    const QString name = VariantToText(pIndexes[0]);
    m_report.Variables.Add(name, pVaValue);
    // The compiled form of the old expression is cached under the upper-case name. Unless it is
    // dropped, later reads could go on using the old expression.
    m_variableCache.remove(name.toUpper());
    return;
  }
  throw Exception(QStringLiteral("Este valor no admite asignar por índice."));
}

} // namespace zplexar::report
