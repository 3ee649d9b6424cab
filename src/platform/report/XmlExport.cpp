// The spreadsheet XML filter: the workbook format of older office suites (one
// XML file), on the same grid as the XLSX filter. The format has no pictures,
// so pictures are left out; everything else (numbers as numbers with their
// format, fonts, alignment, fills, borders, merged cells, print setup) is kept.
#include "platform/report/ExportFilters.h"

#include "platform/report/SheetGrid.h"
#include "platform/rtl/Exception.h"

#include <QDateTime>
#include <QSaveFile>
#include <QXmlStreamWriter>

#include <cmath>
#include <functional>
#include <map>
#include <optional>
#include <tuple>

namespace zplexar::report {

TfrxXMLExport::TfrxXMLExport() : TfrxCustomExportFilter(QStringLiteral("frxXMLExport")) {}
QString TfrxXMLExport::Description() const {
  return QStringLiteral("Tabla de Excel (XML)");
}

namespace {

const QString kSs = QStringLiteral("urn:schemas-microsoft-com:office:spreadsheet");
const QString kX = QStringLiteral("urn:schemas-microsoft-com:office:excel");
const QString kO = QStringLiteral("urn:schemas-microsoft-com:office:office");

QString Color(QRgb pColor) {
  return QColor::fromRgb(pColor & 0xFFFFFFu).name(QColor::HexRgb).toUpper();
}

QString Points(double pDoUnits) {
  return QString::number(pDoUnits * 72.0 / kUnitsPerInch, 'f', 2);
}

// XML 1.0 cannot hold most control characters.
QString Clean(const QString &pStText) {
  QString out;
  out.reserve(pStText.size());
  for (const QChar ch : pStText) {
    if (ch.unicode() >= 0x20 || ch == u'\n' || ch == u'\t') {
      out += ch;
    }
  }
  return out;
}

// Days since 1899-12-30 as the format's date-time text.
QString DateTimeText(double pDoDays) {
  const QDateTime base(QDate(1899, 12, 30), QTime(0, 0));
  return base.addMSecs(static_cast<qint64>(std::llround(pDoDays * 86400000.0)))
      .toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
}

// Style ids, one per look a cell needs.
class TStyles {
public:
  TStyles(const TfrxPreparedPages &pPages, bool pBoBackground)
      : m_pages(pPages), m_background(pBoBackground) {}

  QString Text(std::uint32_t pInStyle, const TfrxCellHint *pHint, const TSheetSides &pSides) {
    QString format;
    if (pHint && pHint->Kind != TfrxCellKind::Text) {
      format = SheetNumberFormat(m_pages, *pHint);
    }
    const auto key = std::make_tuple(static_cast<std::int64_t>(pInStyle), format, pSides.Sides,
                                     pSides.LineStyle, TfrxFrame{});
    return Id(key);
  }
  QString Frame(const TfrxFrame &pFrame) {
    return Id(std::make_tuple(std::int64_t{-1}, QString(), std::uint8_t{0}, kNone, pFrame));
  }

  void Write(QXmlStreamWriter &w) const {
    w.writeStartElement(kSs, QStringLiteral("Styles"));
    w.writeStartElement(kSs, QStringLiteral("Style"));
    w.writeAttribute(kSs, QStringLiteral("ID"), QStringLiteral("Default"));
    w.writeAttribute(kSs, QStringLiteral("Name"), QStringLiteral("Normal"));
    w.writeEndElement();
    for (const auto &[key, id] : m_ids) {
      const auto &[style, format, sides, lineStyle, frame] = key;
      w.writeStartElement(kSs, QStringLiteral("Style"));
      w.writeAttribute(kSs, QStringLiteral("ID"), id);
      if (style < 0) {
        WriteBorders(w, frame);
        w.writeEndElement();
        continue;
      }
      const TfrxTextStyle &st = m_pages.TextStyle(static_cast<std::uint32_t>(style));
      static const char *const kH[] = {"Left", "Right", "Center", "Justify"};
      static const char *const kV[] = {"Top", "Bottom", "Center"};
      w.writeStartElement(kSs, QStringLiteral("Alignment"));
      w.writeAttribute(kSs, QStringLiteral("Horizontal"),
                       QLatin1String(kH[static_cast<int>(st.HAlign)]));
      w.writeAttribute(kSs, QStringLiteral("Vertical"),
                       QLatin1String(kV[static_cast<int>(st.VAlign)]));
      if (st.WordWrap) {
        w.writeAttribute(kSs, QStringLiteral("WrapText"), QStringLiteral("1"));
      }
      const int rotation = ((st.Rotation % 360) + 360) % 360;
      if (rotation == 90 || rotation == 270) {
        w.writeAttribute(kSs, QStringLiteral("Rotate"),
                         rotation == 90 ? QStringLiteral("90") : QStringLiteral("-90"));
      }
      w.writeEndElement();
      TfrxFrame borders = st.Frame;
      if (sides != 0) {
        const TfrxLineStyle &line = m_pages.LineStyle(lineStyle);
        const std::uint8_t extra = sides & static_cast<std::uint8_t>(~st.Frame.Lines);
        if (st.Frame.Lines == 0) {
          borders = TfrxFrame{extra, line.Width, line.Color, line.Style};
        } else {
          borders.Lines |= extra;
        }
      }
      WriteBorders(w, borders);
      w.writeStartElement(kSs, QStringLiteral("Font"));
      w.writeAttribute(kSs, QStringLiteral("FontName"), st.Font.Family);
      w.writeAttribute(kSs, QStringLiteral("Size"), Points(st.Font.Height));
      w.writeAttribute(kSs, QStringLiteral("Color"), Color(st.Font.Color));
      if (st.Font.Style & fs::Bold) {
        w.writeAttribute(kSs, QStringLiteral("Bold"), QStringLiteral("1"));
      }
      if (st.Font.Style & fs::Italic) {
        w.writeAttribute(kSs, QStringLiteral("Italic"), QStringLiteral("1"));
      }
      if (st.Font.Style & fs::Underline) {
        w.writeAttribute(kSs, QStringLiteral("Underline"), QStringLiteral("Single"));
      }
      if (st.Font.Style & fs::StrikeOut) {
        w.writeAttribute(kSs, QStringLiteral("StrikeThrough"), QStringLiteral("1"));
      }
      w.writeEndElement();
      if (m_background && qAlpha(st.Fill) != 0) {
        w.writeStartElement(kSs, QStringLiteral("Interior"));
        w.writeAttribute(kSs, QStringLiteral("Color"), Color(st.Fill));
        w.writeAttribute(kSs, QStringLiteral("Pattern"), QStringLiteral("Solid"));
        w.writeEndElement();
      }
      if (!format.isEmpty()) {
        w.writeStartElement(kSs, QStringLiteral("NumberFormat"));
        w.writeAttribute(kSs, QStringLiteral("Format"), format);
        w.writeEndElement();
      }
      w.writeEndElement();
    }
    w.writeEndElement();
  }

private:
  using TKey = std::tuple<std::int64_t, QString, std::uint8_t, std::uint32_t, TfrxFrame>;
  struct TLess {
    bool operator()(const TKey &a, const TKey &b) const {
      const auto &fa = std::get<4>(a);
      const auto &fb = std::get<4>(b);
      return std::tie(std::get<0>(a), std::get<1>(a), std::get<2>(a), std::get<3>(a), fa.Lines,
                      fa.Width, fa.Color,
                      fa.Style) < std::tie(std::get<0>(b), std::get<1>(b), std::get<2>(b),
                                           std::get<3>(b), fb.Lines, fb.Width, fb.Color, fb.Style);
    }
  };

  QString Id(const TKey &pKey) {
    const auto found = m_ids.find(pKey);
    if (found != m_ids.end()) {
      return found->second;
    }
    const QString id = QStringLiteral("s%1").arg(m_ids.size() + 1);
    m_ids.emplace(pKey, id);
    return id;
  }

  static void WriteBorders(QXmlStreamWriter &w, const TfrxFrame &pFrame) {
    if (pFrame.Lines == 0 || qAlpha(pFrame.Color) == 0) {
      return;
    }
    w.writeStartElement(kSs, QStringLiteral("Borders"));
    static const std::pair<std::uint8_t, const char *> kSides[] = {
        {fl::Left, "Left"}, {fl::Top, "Top"}, {fl::Right, "Right"}, {fl::Bottom, "Bottom"}};
    for (const auto &[bit, name] : kSides) {
      if (!(pFrame.Lines & bit)) {
        continue;
      }
      static const char *const kStyles[] = {"Continuous", "Dash",       "Dot",
                                            "DashDot",    "DashDotDot", "Double"};
      w.writeStartElement(kSs, QStringLiteral("Border"));
      w.writeAttribute(kSs, QStringLiteral("Position"), QLatin1String(name));
      w.writeAttribute(kSs, QStringLiteral("LineStyle"),
                       QLatin1String(kStyles[static_cast<int>(pFrame.Style)]));
      w.writeAttribute(kSs, QStringLiteral("Weight"),
                       QString::number(pFrame.Width >= 2.5 ? 3 : (pFrame.Width >= 1.5 ? 2 : 1)));
      w.writeAttribute(kSs, QStringLiteral("Color"), Color(pFrame.Color));
      w.writeEndElement();
    }
    w.writeEndElement();
  }

  const TfrxPreparedPages &m_pages;
  bool m_background;
  std::map<TKey, QString, TLess> m_ids;
};

// The document without its page headers and footers, when the filter is told
// to leave them out.
TfrxPreparedPages WithoutPageBands(const TfrxPreparedPages &pPages) {
  TfrxPreparedPages out = pPages;
  for (int p = 0; p < out.Count(); ++p) {
    TfrxPreparedPage &page = out.Page(p);
    if (page.Bands.empty()) {
      continue;
    }
    std::vector<TfrxItem> items;
    std::vector<TfrxBandSpan> bands;
    for (const TfrxBandSpan &b : page.Bands) {
      if (b.Role == TfrxBandRole::PageHeader || b.Role == TfrxBandRole::PageFooter) {
        continue;
      }
      TfrxBandSpan kept = b;
      kept.FirstItem = static_cast<std::uint32_t>(items.size());
      items.insert(items.end(), page.Items.begin() + b.FirstItem,
                   page.Items.begin() + b.FirstItem + b.ItemCount);
      bands.push_back(kept);
    }
    page.Items = std::move(items);
    page.Bands = std::move(bands);
  }
  return out;
}

} // namespace

QString TfrxXMLExport::DoExport(const TfrxPreparedPages &pPages, const QString &pStFileName) {
  std::optional<TfrxPreparedPages> trimmed;
  if (SuppressPageHeadersFooters) {
    trimmed = WithoutPageBands(pPages);
  }
  const TfrxPreparedPages &source = trimmed ? *trimmed : pPages;
  const bool continuous = Layout == TXlsxLayout::Continuous ||
                          (Layout == TXlsxLayout::Automatic && IsListing(source) && !Split);
  const TSheetLayout layout(source, continuous, true);
  const TfrxPreparedPages &doc = layout.Document();
  const auto &cols = layout.ColEdges();
  TStyles styles(doc, Background);

  // Sheets are written after the styles they use are known.
  QByteArray sheets;
  QXmlStreamWriter w(&sheets);
  w.writeNamespace(kSs, QStringLiteral("ss"));
  w.writeNamespace(kX, QStringLiteral("x"));
  w.writeStartElement(kSs, QStringLiteral("Workbook")); // only to bind the prefixes

  int sheetNumber = 0;
  int row = 0;     // rows written on the current sheet
  int lastRow = 0; // 1-based index of the last row written
  std::vector<int> breaks;
  int titlesFirst = -1, titlesLast = -1;
  bool open = false;
  const TfrxPageSetup setup = doc.Empty() ? TfrxPageSetup{} : doc.Page(0).Setup;
  auto finishSheet = [&] {
    if (!open) {
      return;
    }
    w.writeEndElement(); // Table
    w.writeStartElement(kX, QStringLiteral("WorksheetOptions"));
    w.writeStartElement(kX, QStringLiteral("PageSetup"));
    w.writeStartElement(kX, QStringLiteral("Layout"));
    w.writeAttribute(kX, QStringLiteral("Orientation"),
                     setup.Orientation == TfrxOrientation::Landscape ||
                             setup.PaperWidth > setup.PaperHeight
                         ? QStringLiteral("Landscape")
                         : QStringLiteral("Portrait"));
    w.writeEndElement();
    if (continuous) {
      w.writeStartElement(kX, QStringLiteral("Footer"));
      w.writeAttribute(kX, QStringLiteral("Data"), QStringLiteral("&CPágina &P de &N"));
      w.writeEndElement();
    }
    w.writeStartElement(kX, QStringLiteral("PageMargins"));
    w.writeAttribute(kX, QStringLiteral("Bottom"), QString::number(setup.BottomMargin / 25.4));
    w.writeAttribute(kX, QStringLiteral("Left"), QString::number(setup.LeftMargin / 25.4));
    w.writeAttribute(kX, QStringLiteral("Right"), QString::number(setup.RightMargin / 25.4));
    w.writeAttribute(kX, QStringLiteral("Top"), QString::number(setup.TopMargin / 25.4));
    w.writeEndElement();
    w.writeEndElement(); // PageSetup
    w.writeEmptyElement(kX, QStringLiteral("FitToPage"));
    w.writeStartElement(kX, QStringLiteral("Print"));
    w.writeTextElement(kX, QStringLiteral("FitHeight"), QStringLiteral("0"));
    w.writeEmptyElement(kX, QStringLiteral("ValidPrinterInfo"));
    if (const int paper = SheetPaperCode(setup); paper != 0) {
      w.writeTextElement(kX, QStringLiteral("PaperSizeIndex"), QString::number(paper));
    }
    w.writeEndElement(); // Print
    if (titlesFirst >= 0) {
      w.writeTextElement(kX, QStringLiteral("FreezePanes"), QString());
      w.writeTextElement(kX, QStringLiteral("FrozenNoSplit"), QString());
      w.writeTextElement(kX, QStringLiteral("SplitHorizontal"), QString::number(titlesLast + 1));
      w.writeTextElement(kX, QStringLiteral("TopRowBottomPane"), QString::number(titlesLast + 1));
    }
    w.writeEndElement(); // WorksheetOptions
    if (!breaks.empty() && !continuous) {
      w.writeStartElement(kX, QStringLiteral("PageBreaks"));
      w.writeStartElement(kX, QStringLiteral("RowBreaks"));
      for (const int b : breaks) {
        w.writeStartElement(kX, QStringLiteral("RowBreak"));
        w.writeTextElement(kX, QStringLiteral("Row"), QString::number(b));
        w.writeEndElement();
      }
      w.writeEndElement();
      w.writeEndElement();
    }
    w.writeEndElement(); // Worksheet
    open = false;
  };
  auto newSheet = [&](int pInTitlesFirst, int pInTitlesLast) {
    finishSheet();
    ++sheetNumber;
    const QString name = QStringLiteral("Hoja %1").arg(sheetNumber);
    w.writeStartElement(kSs, QStringLiteral("Worksheet"));
    w.writeAttribute(kSs, QStringLiteral("Name"), name);
    titlesFirst = pInTitlesFirst;
    titlesLast = pInTitlesLast;
    if (titlesFirst >= 0) {
      w.writeStartElement(kSs, QStringLiteral("Names"));
      w.writeStartElement(kSs, QStringLiteral("NamedRange"));
      w.writeAttribute(kSs, QStringLiteral("Name"), QStringLiteral("Print_Titles"));
      w.writeAttribute(
          kSs, QStringLiteral("RefersTo"),
          QStringLiteral("='%1'!R%2:R%3").arg(name).arg(titlesFirst + 1).arg(titlesLast + 1));
      w.writeEndElement();
      w.writeEndElement();
    }
    w.writeStartElement(kSs, QStringLiteral("Table"));
    for (int c = 0; c + 1 < static_cast<int>(cols.size()); ++c) {
      w.writeStartElement(kSs, QStringLiteral("Column"));
      w.writeAttribute(
          kSs, QStringLiteral("Width"),
          Points(cols[static_cast<std::size_t>(c + 1)] - cols[static_cast<std::size_t>(c)]));
      w.writeEndElement();
    }
    row = 0;
    lastRow = 0;
    breaks.clear();
    open = true;
  };

  for (int p = 0; p < layout.Count(); ++p) {
    const TSheetLayoutPage laid = layout.Page(p);
    const TSheetPage &page = laid.Page;
    const int rows = page.RowCount();
    if (rows == 0) {
      Progress(p + 1, layout.Count());
      continue;
    }
    const bool full = RowsCount > 0 && row > 0 && row + rows > RowsCount;
    if (!open || full || (Split && row > 0)) {
      newSheet(laid.TitlesFirst >= 0 ? row + laid.TitlesFirst : -1,
               laid.TitlesFirst >= 0 ? row + laid.TitlesLast : -1);
    } else if (row > 0) {
      breaks.push_back(row);
    }
    auto blank = laid.BlankSides.cbegin();
    for (int r = 0; r < rows; ++r) {
      // Columns a cell of this row starts in, with what to write there.
      std::map<int, std::function<void()>> cells;
      for (; blank != laid.BlankSides.cend() && blank->first.first == r; ++blank) {
        const TfrxLineStyle &line = doc.LineStyle(blank->second.LineStyle);
        const QString id =
            styles.Frame(TfrxFrame{blank->second.Sides, line.Width, line.Color, line.Style});
        cells[blank->first.second] = [&w, id] {
          w.writeAttribute(kSs, QStringLiteral("StyleID"), id);
        };
      }
      for (const std::size_t index : laid.CellsOfRow[static_cast<std::size_t>(r)]) {
        const TSheetCell &cell = page.Cells[index];
        const TfrxItem &item = *cell.Item;
        if (item.Kind != TfrxItemKind::Text) {
          continue;
        }
        const TfrxCellHint *hint = cell.Joined ? nullptr : doc.Hint(item);
        const QString id = styles.Text(item.Style, hint, laid.CellSides[index]);
        cells[cell.Col] = [&w, id, &cell, hint] {
          w.writeAttribute(kSs, QStringLiteral("StyleID"), id);
          if (cell.LastCol > cell.Col) {
            w.writeAttribute(kSs, QStringLiteral("MergeAcross"),
                             QString::number(cell.LastCol - cell.Col));
          }
          if (cell.LastRow > cell.Row) {
            w.writeAttribute(kSs, QStringLiteral("MergeDown"),
                             QString::number(cell.LastRow - cell.Row));
          }
          if (hint && hint->Kind == TfrxCellKind::Number && std::isfinite(hint->Value)) {
            w.writeStartElement(kSs, QStringLiteral("Data"));
            w.writeAttribute(kSs, QStringLiteral("Type"), QStringLiteral("Number"));
            w.writeCharacters(QString::number(hint->Value, 'g', 17));
            w.writeEndElement();
          } else if (hint && hint->Kind == TfrxCellKind::DateTime && std::isfinite(hint->Value)) {
            w.writeStartElement(kSs, QStringLiteral("Data"));
            w.writeAttribute(kSs, QStringLiteral("Type"), QStringLiteral("DateTime"));
            w.writeCharacters(DateTimeText(hint->Value));
            w.writeEndElement();
          } else if (!cell.Text.isEmpty()) {
            // Always a string: the format's formulas live in an attribute we never write.
            w.writeStartElement(kSs, QStringLiteral("Data"));
            w.writeAttribute(kSs, QStringLiteral("Type"), QStringLiteral("String"));
            w.writeCharacters(Clean(cell.Text));
            w.writeEndElement();
          }
        };
      }
      if (cells.empty() && !EmptyLines) {
        ++row;
        continue;
      }
      const double height = page.RowEdges[static_cast<std::size_t>(r + 1)] -
                            page.RowEdges[static_cast<std::size_t>(r)];
      w.writeStartElement(kSs, QStringLiteral("Row"));
      if (row + 1 != lastRow + 1) {
        w.writeAttribute(kSs, QStringLiteral("Index"), QString::number(row + 1));
      }
      w.writeAttribute(kSs, QStringLiteral("AutoFitHeight"), QStringLiteral("0"));
      w.writeAttribute(kSs, QStringLiteral("Height"), Points(height));
      int nextCol = 1;
      for (const auto &[col, write] : cells) {
        w.writeStartElement(kSs, QStringLiteral("Cell"));
        if (col + 1 != nextCol) {
          w.writeAttribute(kSs, QStringLiteral("Index"), QString::number(col + 1));
        }
        write();
        w.writeEndElement();
        nextCol = col + 2;
      }
      w.writeEndElement(); // Row
      ++row;
      lastRow = row;
    }
    Progress(p + 1, layout.Count());
  }
  if (!open) {
    newSheet(-1, -1); // a workbook needs a sheet
  }
  finishSheet();
  w.writeEndElement();

  // The sheets were written inside a scratch root element: take them out.
  const qsizetype from = sheets.indexOf("<ss:Worksheet");
  const qsizetype to = sheets.lastIndexOf("</ss:Workbook>");
  const QByteArray body = from >= 0 && to > from ? sheets.mid(from, to - from) : QByteArray();

  QByteArray out;
  QXmlStreamWriter head(&out);
  head.writeStartDocument();
  head.writeProcessingInstruction(QStringLiteral("mso-application"),
                                  QStringLiteral("progid=\"Excel.Sheet\""));
  head.writeNamespace(kSs, QStringLiteral("ss"));
  head.writeNamespace(kX, QStringLiteral("x"));
  head.writeNamespace(kO, QStringLiteral("o"));
  head.writeStartElement(kSs, QStringLiteral("Workbook"));
  head.writeStartElement(kO, QStringLiteral("DocumentProperties"));
  head.writeTextElement(kO, QStringLiteral("Author"), Creator);
  head.writeTextElement(kO, QStringLiteral("Created"),
                        QDateTime::currentDateTimeUtc().toString(Qt::ISODate));
  head.writeEndElement();
  styles.Write(head);
  head.writeCharacters(QString()); // closes the start tag before the raw sheets
  out += body;
  out += "</ss:Workbook>\n";

  QSaveFile file(pStFileName);
  if (!file.open(QIODevice::WriteOnly) || file.write(out) != out.size() || !file.commit()) {
    throw rtl::EInOutError(QStringLiteral("No se pudo escribir el archivo ") + pStFileName +
                               QStringLiteral(": ") + file.errorString(),
                           0);
  }
  return pStFileName;
}

} // namespace zplexar::report
