// The XLSX filter: prepared pages laid on the sheet grid and written with
// libxlsxwriter.
#include "platform/report/ExportFilters.h"

#include "platform/report/SheetGrid.h"
#include "platform/rtl/Exception.h"
#include "platform/rtl/SysUtils.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QUuid>

#include <xlsxwriter.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <deque>
#include <map>
#include <optional>
#include <tuple>

namespace zplexar::report {

TfrxXLSXExport::TfrxXLSXExport() : TfrxCustomExportFilter(QStringLiteral("frxXLSXExport")) {}
QString TfrxXLSXExport::Description() const {
  return QStringLiteral("Libro de Excel");
}

namespace {

// Excel allows this many rows on a sheet.
constexpr int kMaxRows = 1048576;

// Chooses the workbook border for one side. A side missing from Lines or drawn in a fully
// transparent colour gets none. Width counts only for solid lines: 1 is thin, 2 is medium, 3 is
// thick.
uint8_t Border(const TfrxFrame &f, std::uint8_t pBit) {
  if (!(f.Lines & pBit) || qAlpha(f.Color) == 0) {
    return LXW_BORDER_NONE;
  }
  switch (f.Style) {
  case TPenStyle::Dash:
    return LXW_BORDER_DASHED;
  case TPenStyle::Dot:
    return LXW_BORDER_DOTTED;
  case TPenStyle::DashDot:
    return LXW_BORDER_DASH_DOT;
  case TPenStyle::DashDotDot:
    return LXW_BORDER_DASH_DOT_DOT;
  case TPenStyle::Double:
    return LXW_BORDER_DOUBLE;
  case TPenStyle::Solid:
    break;
  }
  return f.Width >= 2.5 ? LXW_BORDER_THICK : (f.Width >= 1.5 ? LXW_BORDER_MEDIUM : LXW_BORDER_THIN);
}

// Drops the alpha byte, so opaque black becomes 0. libxlsxwriter reads 0 as no colour set, which
// is why callers replace it with LXW_COLOR_BLACK where black must be stated.
lxw_color_t Rgb(QRgb pColor) {
  return pColor & 0xFFFFFFu;
}

// Display formats come as the report wrote them: a FormatFloat picture
// ("#,##0.00", the same syntax as a workbook's) or a Format directive
// ("%2.2n", "%d"), which a workbook does not know and would call damaged.
QString ExcelNumberFormat(const QString &pStFormat) {
  // Group 1 holds the decimals, group 2 the type letter; the width and the minus sign are matched
  // but not used.
  static const QRegularExpression directive(QStringLiteral("^%-?\\d*(?:\\.(\\d+))?([dfgnmeu])$"),
                                            QRegularExpression::CaseInsensitiveOption);
  const QString f = pStFormat.trimmed();
  if (f.isEmpty()) {
    return QStringLiteral("General");
  }
  // Without a leading percent sign it is already a picture and passes through unchanged.
  if (!f.startsWith(QLatin1Char('%'))) {
    return f;
  }
  const QRegularExpressionMatch m = directive.match(f);
  if (!m.hasMatch()) {
    return QStringLiteral("General");
  }
  const QChar type = m.captured(2).at(0).toLower();
  // The value -1 means that no decimals were given, which differs from an explicit 0: "%f" gives
  // "0.00" but "%.0f" gives "0". Types n and m fall back to 2, so "%n" and "%2.2n" both give
  // "#,##0.00".
  const int decimals =
      m.captured(1).isEmpty() ? (type == u'n' || type == u'm' ? 2 : -1) : m.captured(1).toInt();
  // At most 15 decimals are written; with 0 or -1 the point is left out as well.
  const QString fraction =
      decimals > 0 ? QStringLiteral(".") + QString(std::min(decimals, 15), QLatin1Char('0'))
                   : QString();
  switch (type.unicode()) {
  case u'd':
  case u'u':
    return QStringLiteral("0");
  case u'n':
  case u'm':
    return QStringLiteral("#,##0") + fraction;
  case u'f':
    return decimals < 0 ? QStringLiteral("0.00") : QStringLiteral("0") + fraction;
  case u'e':
    return QStringLiteral("0") + (decimals < 0 ? QStringLiteral(".00") : fraction) +
           QStringLiteral("E+00");
  default:
    return QStringLiteral("General");
  }
}

// The texts a view shows around its number ("Total: ") become quoted
// literals of the number's format, in every section, so the cell stays a
// number and reads as the report shows it.
QString WithLiterals(const QString &pStFormat, const QString &pStPrefix, const QString &pStSuffix) {
  if (pStPrefix.isEmpty() && pStSuffix.isEmpty()) {
    return pStFormat;
  }
  // An empty text yields nothing at all rather than an empty pair of quotes. Line breaks cannot
  // stay in a number format, so a line feed becomes a space and a carriage return disappears.
  auto quoted = [](const QString &pStText) {
    if (pStText.isEmpty()) {
      return QString();
    }
    QString t = pStText;
    t.replace(QLatin1Char('\r'), QString());
    t.replace(QLatin1Char('\n'), QLatin1Char(' '));
    // A quote cannot stand inside a quoted literal: close, escape it, reopen.
    t.replace(QLatin1Char('"'), QStringLiteral("\"\\\"\""));
    return QLatin1Char('"') + t + QLatin1Char('"');
  };
  // Sections are separated by semicolons, and each needs the literals: "0.00;-0.00" with a prefix
  // gets it before both parts. A picture with quotes of its own may hold a semicolon inside a
  // literal, so it is treated as one section.
  const QStringList sections = pStFormat.contains(QLatin1Char('"'))
                                   ? QStringList{pStFormat}
                                   : pStFormat.split(QLatin1Char(';'));
  QStringList out;
  for (const QString &section : sections) {
    out << quoted(pStPrefix) + section + quoted(pStSuffix);
  }
  return out.join(QLatin1Char(';'));
}

// Date pictures differ in one letter: minutes are "nn" in the report, "mm"
// (after hours) in a workbook.
QString ExcelDateFormat(const QString &pStFormat) {
  QString f = pStFormat.trimmed();
  if (f.isEmpty()) {
    return QStringLiteral("dd/mm/yyyy");
  }
  // For example "dd/mm/yyyy hh:nn" becomes "dd/mm/yyyy hh:mm"; a workbook tells minutes from
  // months by the hours beside them.
  f.replace(QStringLiteral("nn"), QStringLiteral("mm"), Qt::CaseInsensitive);
  return f;
}

// Owns the libxlsxwriter workbook and the byte buffers that must live as long as it does. Formats
// and worksheets obtained from Book() belong to the workbook and die when it closes, so nothing
// may use them after Close(). Copying is disabled because two owners would close the same book
// twice.
class TWorkbook {
public:
  TWorkbook(const QString &pStFileName, bool pBoConstantMemory)
      : m_fileName(pStFileName.toStdString()) {
    lxw_workbook_options options{};
    options.constant_memory = pBoConstantMemory ? LXW_TRUE : LXW_FALSE;
    const QByteArray tmp = QDir::tempPath().toUtf8();
    m_tmpdir = tmp.toStdString();
    options.tmpdir = m_tmpdir.data();
    m_book = workbook_new_opt(m_fileName.c_str(), &options);
    // The destructor does not run after a throw here, and there is no book to close.
    if (!m_book) {
      throw rtl::EInOutError(QStringLiteral("No se pudo crear el libro ") + pStFileName, 0);
    }
  }
  // Reached with an open book only when an exception cut the export short. Closing is the way to
  // free the library's memory; its result is dropped, since a destructor must not throw and the
  // first error is already on its way.
  ~TWorkbook() {
    if (m_book) {
      workbook_close(m_book);
    }
  }
  TWorkbook(const TWorkbook &) = delete;
  TWorkbook &operator=(const TWorkbook &) = delete;

  lxw_workbook *Book() const { return m_book; }
  lxw_error Close() {
    const lxw_error err = workbook_close(m_book);
    // The library frees the book even when closing fails, so the pointer is cleared in both cases
    // to keep the destructor from closing it again.
    m_book = nullptr;
    return err;
  }
  /// Keeps bytes alive until the workbook is closed.
  const QByteArray &Keep(QByteArray pBytes) {
    // A deque leaves its elements in place when it grows at the end, so references handed out
    // earlier stay valid; a vector would move them.
    m_kept.push_back(std::move(pBytes));
    return m_kept.back();
  }

private:
  // libxlsxwriter prints sizes and numbers with snprintf: in es_CO a column
  // width would read "8,57" and a cell "1000,5", which Excel refuses. First
  // member, so it outlasts the close in the destructor.
  rtl::TCNumericScope m_cNumeric;
  std::string m_fileName;
  std::string m_tmpdir;
  lxw_workbook *m_book = nullptr;
  std::deque<QByteArray> m_kept;
};

// Builds workbook formats from the report's styles and keeps one per distinct combination, so
// thousands of cells can share a few formats. It borrows both the workbook and the pages, and its
// pointers are usable only while the book is open.
class TFormats {
public:
  TFormats(lxw_workbook *pBook, const TfrxPreparedPages &pPages) : m_book(pBook), m_pages(pPages) {}

  /// The format of a text cell; pInRules are extra border sides (fl:: bits)
  /// drawn with line style pInRuleStyle, from the page's lines.
  lxw_format *Text(std::uint32_t pInStyle, const TfrxCellHint *pHint, std::uint8_t pInRules = 0,
                   std::uint32_t pInRuleStyle = kNone) {
    // A cell whose hint is missing or of kind Text leaves these at kNone, so every such cell of
    // one style shares a format.
    std::uint32_t numberFormat = kNone, prefix = kNone, suffix = kNone;
    int kind = 0;
    if (pHint && pHint->Kind != TfrxCellKind::Text) {
      kind = static_cast<int>(pHint->Kind);
      numberFormat = pHint->NumberFormat;
      prefix = pHint->Prefix;
      suffix = pHint->Suffix;
    }
    // A number without a picture looks like a text in the same style: one format for
    // both, since libxlsxwriter looks an equal twin up by hashing it on every cell.
    if (kind == static_cast<int>(TfrxCellKind::Number) && numberFormat == kNone &&
        prefix == kNone && suffix == kNone) {
      kind = 0;
    }
    const TfrxTextStyle &style = m_pages.TextStyle(pInStyle);
    // If the view draws its left side and the rules ask for left and bottom, only bottom remains.
    pInRules &= static_cast<std::uint8_t>(~style.Frame.Lines); // the view's own frame wins
    // With no side left the line style has no effect; clearing it keeps the key equal to that of a
    // cell without rules.
    if (pInRules == 0) {
      pInRuleStyle = kNone;
    }
    // Everything that changes the look below must be in this key. A new input left out of it would
    // give a cell the format first built for another.
    const auto key =
        std::make_tuple(pInStyle, numberFormat, kind, pInRules, pInRuleStyle, prefix, suffix);
    const auto found = m_formats.find(key);
    if (found != m_formats.end()) {
      return found->second;
    }
    const TfrxTextStyle &st = m_pages.TextStyle(pInStyle);
    lxw_format *f = workbook_add_format(m_book);
    const std::string family = st.Font.Family.toStdString();
    format_set_font_name(f, family.c_str());
    // Height is in report units; this turns it into points, 72 to the inch.
    format_set_font_size(f, st.Font.Height * 72.0 / kUnitsPerInch);
    if (st.Font.Style & fs::Bold) {
      format_set_bold(f);
    }
    if (st.Font.Style & fs::Italic) {
      format_set_italic(f);
    }
    if (st.Font.Style & fs::Underline) {
      format_set_underline(f, LXW_UNDERLINE_SINGLE);
    }
    if (st.Font.Style & fs::StrikeOut) {
      format_set_font_strikeout(f);
    }
    if (Rgb(st.Font.Color) != 0) {
      format_set_font_color(f, Rgb(st.Font.Color));
    }
    // Both tables are indexed by the enum value, so their order has to follow the declarations of
    // the alignment enums.
    static constexpr uint8_t kH[] = {LXW_ALIGN_LEFT, LXW_ALIGN_RIGHT, LXW_ALIGN_CENTER,
                                     LXW_ALIGN_JUSTIFY};
    static constexpr uint8_t kV[] = {LXW_ALIGN_VERTICAL_TOP, LXW_ALIGN_VERTICAL_BOTTOM,
                                     LXW_ALIGN_VERTICAL_CENTER};
    format_set_align(f, kH[static_cast<int>(st.HAlign)]);
    format_set_align(f, kV[static_cast<int>(st.VAlign)]);
    if (st.WordWrap) {
      format_set_text_wrap(f);
    }
    // Brings negative and large angles into 0 to 359: -90 becomes 270 and 450 becomes 90. Only
    // quarter turns to the side are carried over; other angles leave the text level.
    const int rotation = ((st.Rotation % 360) + 360) % 360;
    if (rotation == 90) {
      format_set_rotation(f, 90);
    } else if (rotation == 270) {
      format_set_rotation(f, -90);
    }
    // A fully transparent fill leaves the cell without a background.
    if (qAlpha(st.Fill) != 0) {
      format_set_pattern(f, LXW_PATTERN_SOLID);
      format_set_bg_color(f, Rgb(st.Fill) == 0 ? static_cast<lxw_color_t>(LXW_COLOR_BLACK)
                                               : Rgb(st.Fill));
    }
    SetBorders(f, st.Frame);
    // Must follow SetBorders, which sets one colour for all four sides; the rules then recolour
    // only the sides they draw.
    if (pInRules != 0) {
      const TfrxLineStyle &line = m_pages.LineStyle(pInRuleStyle);
      SetSides(f, TfrxFrame{pInRules, line.Width, line.Color, line.Style});
    }
    // A picture is needed if the number has a format or a text around it. With only a prefix, the
    // format part comes out as General and the prefix is quoted in front.
    if (kind == static_cast<int>(TfrxCellKind::Number) &&
        (numberFormat != kNone || pHint->Prefix != kNone || pHint->Suffix != kNone)) {
      const std::string pic =
          WithLiterals(ExcelNumberFormat(m_pages.String(numberFormat)),
                       m_pages.String(pHint->Prefix), m_pages.String(pHint->Suffix))
              .toStdString();
      format_set_num_format(f, pic.c_str());
    } else if (kind == static_cast<int>(TfrxCellKind::DateTime)) {
      const std::string pic =
          ExcelDateFormat(numberFormat != kNone ? m_pages.String(numberFormat) : QString())
              .toStdString();
      format_set_num_format(f, pic.c_str());
    }
    m_formats.emplace(key, f);
    return f;
  }

  lxw_format *Frame(const TfrxFrame &pFrame) {
    // Rounding the width agrees with the steps in Border: 1.5 and 2.4 both round to 2 and are both
    // medium, so they can share a format, while 2.5 rounds to 3 and is thick.
    const auto key = std::make_tuple(pFrame.Lines, pFrame.Color,
                                     static_cast<int>(pFrame.Style) * 10 +
                                         static_cast<int>(std::lround(pFrame.Width)));
    const auto found = m_frames.find(key);
    if (found != m_frames.end()) {
      return found->second;
    }
    lxw_format *f = workbook_add_format(m_book);
    SetBorders(f, pFrame);
    m_frames.emplace(key, f);
    return f;
  }

private:
  // Touches only the sides named in Lines, unlike SetBorders, so it can be laid over a format that
  // already has borders.
  static void SetSides(lxw_format *f, const TfrxFrame &fr) {
    const lxw_color_t c =
        Rgb(fr.Color) == 0 ? static_cast<lxw_color_t>(LXW_COLOR_BLACK) : Rgb(fr.Color);
    if (fr.Lines & fl::Left) {
      format_set_left(f, Border(fr, fl::Left));
      format_set_left_color(f, c);
    }
    if (fr.Lines & fl::Top) {
      format_set_top(f, Border(fr, fl::Top));
      format_set_top_color(f, c);
    }
    if (fr.Lines & fl::Right) {
      format_set_right(f, Border(fr, fl::Right));
      format_set_right_color(f, c);
    }
    if (fr.Lines & fl::Bottom) {
      format_set_bottom(f, Border(fr, fl::Bottom));
      format_set_bottom_color(f, c);
    }
  }

  static void SetBorders(lxw_format *f, const TfrxFrame &fr) {
    // No border property is set at all, not even a colour, so the format stays plain.
    if (fr.Lines == 0) {
      return;
    }
    format_set_left(f, Border(fr, fl::Left));
    format_set_top(f, Border(fr, fl::Top));
    format_set_right(f, Border(fr, fl::Right));
    format_set_bottom(f, Border(fr, fl::Bottom));
    const lxw_color_t c =
        Rgb(fr.Color) == 0 ? static_cast<lxw_color_t>(LXW_COLOR_BLACK) : Rgb(fr.Color);
    format_set_border_color(f, c);
  }

  lxw_workbook *m_book; // Not owned.
  const TfrxPreparedPages &m_pages;
  std::map<std::tuple<std::uint32_t, std::uint32_t, int, std::uint8_t, std::uint32_t, std::uint32_t,
                      std::uint32_t>,
           lxw_format *>
      m_formats;
  std::map<std::tuple<std::uint8_t, QRgb, int>, lxw_format *> m_frames;
};

// Turns a libxlsxwriter error code into an exception naming the user's file rather than the
// temporary one. Throwing is what stops the export: DoExport's local objects then close the book
// and remove the temporary file.
void Check(lxw_error pErr, const QString &pStFileName) {
  if (pErr == LXW_NO_ERROR) {
    return;
  }
  QString why;
  switch (pErr) {
  case LXW_ERROR_MAX_STRING_LENGTH_EXCEEDED:
    why = QStringLiteral("un texto pasa de los 32 767 caracteres que admite una celda");
    break;
  case LXW_ERROR_WORKSHEET_INDEX_OUT_OF_RANGE:
    why = QStringLiteral("el reporte necesita más columnas de las que admite una hoja");
    break;
  case LXW_ERROR_CREATING_XLSX_FILE:
  case LXW_ERROR_CREATING_TMPFILE:
    why = QStringLiteral("no se pudo crear el archivo");
    break;
  default:
    why = QString::fromUtf8(lxw_strerror(pErr));
    break;
  }
  throw rtl::EInOutError(QStringLiteral("No se pudo escribir el libro ") + pStFileName +
                             QStringLiteral(": ") + why,
                         0);
}

} // namespace

// Gives the same pictures as TFormats::Text because it uses the same helpers; a change to how one
// of them combines format, prefix and suffix belongs in the other too.
QString SheetNumberFormat(const TfrxPreparedPages &pPages, const TfrxCellHint &pHint) {
  if (pHint.Kind == TfrxCellKind::DateTime) {
    return ExcelDateFormat(pHint.NumberFormat != kNone ? pPages.String(pHint.NumberFormat)
                                                       : QString());
  }
  if (pHint.Kind != TfrxCellKind::Number) {
    return QStringLiteral("General");
  }
  return WithLiterals(ExcelNumberFormat(pPages.String(pHint.NumberFormat)),
                      pPages.String(pHint.Prefix), pPages.String(pHint.Suffix));
}

namespace {

// Writes one cell of a page: a picture, or a text with its format, merged over
// its range.
void WriteCell(TWorkbook &pBook, TFormats &pFormats, lxw_worksheet *pSheet,
               const TfrxPreparedPages &pPages, const TSheetPage &pPage, std::size_t pCellIndex,
               int pInRow0, const std::vector<double> &pCols,
               std::vector<const QByteArray *> &pPngs, const TSheetSides &pSides,
               bool pBoFitPictures, const QString &pStFileName) {
  const TSheetCell &cell = pPage.Cells[pCellIndex];
  const TfrxItem &item = *cell.Item;
  // Cell rows count from the top of the page; pInRow0 moves them to the page's place on the sheet.
  const auto r1 = static_cast<lxw_row_t>(pInRow0 + cell.Row);
  const auto c1 = static_cast<lxw_col_t>(cell.Col);
  const auto r2 = static_cast<lxw_row_t>(pInRow0 + cell.LastRow);
  const auto c2 = static_cast<lxw_col_t>(cell.LastCol);
  // libxlsxwriter refuses to merge a range of a single cell, so the two cases are kept apart from
  // here on.
  const bool merged = r1 != r2 || c1 != c2;

  if (item.Kind == TfrxItemKind::Picture) {
    const TfrxPictureStyle &st = pPages.PictureStyle(item.Style);
    const QImage &img = pPages.Picture(item.Data);
    // An image without content writes nothing, not even its frame.
    if (img.isNull()) {
      return;
    }
    // Each picture is encoded once and reused wherever it appears, such as a logo on every page.
    if (!pPngs[item.Data]) {
      QImage copy = img;
      // The library sizes an image by its resolution. With kUnitsPerInch dots per inch one pixel
      // measures one report unit, so the scales computed below hold whatever resolution the source
      // had.
      const int dpm = static_cast<int>(std::lround(kUnitsPerInch / 0.0254));
      copy.setDotsPerMeterX(dpm);
      copy.setDotsPerMeterY(dpm);
      QByteArray png;
      QBuffer buffer(&png);
      buffer.open(QIODevice::WriteOnly);
      copy.save(&buffer, "PNG");
      pPngs[item.Data] = &pBook.Keep(std::move(png));
    }
    QRectF rect = item.Rect().normalized();
    if (pBoFitPictures) {
      // In a continuous table the columns are the data's: the picture keeps to
      // the cells it was given instead of covering the texts beside it.
      const double x0 = pCols[c1];
      const double y0 = pPage.RowEdges[static_cast<std::size_t>(cell.Row)];
      const QRectF cells(x0, y0, pCols[static_cast<std::size_t>(cell.LastCol) + 1] - x0,
                         pPage.RowEdges[static_cast<std::size_t>(cell.LastRow) + 1] - y0);
      // A picture lying wholly outside its cells would leave an empty area, so it then takes the
      // full cell area.
      rect = rect.intersected(cells).isEmpty() ? cells : rect.intersected(cells);
    }
    QSizeF size(img.width(), img.height());
    if (st.Stretch || pBoFitPictures) {
      // True when the picture already fits and may keep its own size. Fitting without Stretch only
      // makes pictures smaller, never larger.
      const bool shrink =
          !st.Stretch && size.width() <= rect.width() && size.height() <= rect.height();
      if (!shrink) {
        // An image of 200 by 100 in an area of 100 by 80 becomes 100 by 50 with its proportions
        // kept, or 100 by 80 when stretched without KeepAspect.
        size = st.KeepAspect || !st.Stretch ? size.scaled(rect.size(), Qt::KeepAspectRatio)
                                            : rect.size();
      }
    }
    QPointF at = rect.topLeft();
    if (st.Center) {
      at = rect.center() - QPointF(size.width() / 2, size.height() / 2);
    }
    lxw_image_options opt{};
    // The cell's corner may lie a snap's width past the picture's; never offset backwards.
    opt.x_offset = static_cast<int32_t>(std::max(0L, std::lround(at.x() - pCols[c1])));
    opt.y_offset = static_cast<int32_t>(
        std::max(0L, std::lround(at.y() - pPage.RowEdges[static_cast<std::size_t>(cell.Row)])));
    // Relative to the image's own pixels: 100 units for an image 200 wide gives 0.5.
    opt.x_scale = size.width() / img.width();
    opt.y_scale = size.height() / img.height();
    opt.object_position = LXW_OBJECT_MOVE_AND_SIZE;
    const QByteArray &png = *pPngs[item.Data];
    Check(worksheet_insert_image_buffer_opt(
              pSheet, r1, c1, reinterpret_cast<const unsigned char *>(png.constData()),
              static_cast<size_t>(png.size()), &opt),
          pStFileName);
    // The picture floats over the sheet and has no borders of its own here, so its frame is drawn
    // on the cells beneath it.
    if (st.Frame.Lines != 0) {
      lxw_format *f = pFormats.Frame(st.Frame);
      if (merged) {
        Check(worksheet_merge_range(pSheet, r1, c1, r2, c2, "", f), pStFileName);
      } else {
        Check(worksheet_write_blank(pSheet, r1, c1, f), pStFileName);
      }
    }
    return;
  }

  // A joined cell ignores its hint and is written as text, with a text format.
  const TfrxCellHint *hint = cell.Joined ? nullptr : pPages.Hint(item);
  lxw_format *f = pFormats.Text(item.Style, hint, pSides.Sides, pSides.LineStyle);
  // Merging formats the whole range and leaves its first cell blank; the value has to be written
  // afterwards, over that first cell, or the merge would erase it.
  if (merged) {
    Check(worksheet_merge_range(pSheet, r1, c1, r2, c2, "", f), pStFileName);
  }
  // A cell cannot hold infinity or NaN as a number, so such a value falls through to the text the
  // report shows.
  if (hint && hint->Kind != TfrxCellKind::Text && std::isfinite(hint->Value)) {
    Check(worksheet_write_number(pSheet, r1, c1, hint->Value, f), pStFileName);
  } else if (!cell.Text.isEmpty()) {
    // Always a string: a text that looks like a formula stays a text.
    const std::string text = cell.Text.toStdString();
    Check(worksheet_write_string(pSheet, r1, c1, text.c_str(), f), pStFileName);
  } else if (!merged) {
    Check(worksheet_write_blank(pSheet, r1, c1, f), pStFileName);
  }
}

} // namespace

// Paper codes of a workbook's page setup for the sizes reports use; 0 leaves
// the printer's default.
int SheetPaperCode(const TfrxPageSetup &pSetup) {
  struct TPaper {
    double W, H;
    int Code;
  };
  static constexpr TPaper kPapers[] = {{215.9, 279.4, 1}, {215.9, 355.6, 5}, {210, 297, 9},
                                       {297, 420, 8},     {148, 210, 11},    {184.15, 266.7, 7}};
  // Comparing the short and the long side makes the match independent of orientation: 297 by 210
  // finds the same code as 210 by 297.
  const double w = std::min(pSetup.PaperWidth, pSetup.PaperHeight);
  const double h = std::max(pSetup.PaperWidth, pSetup.PaperHeight);
  for (const TPaper &paper : kPapers) {
    // Less than 1 mm of difference per side is accepted, so paper entered as 216 by 279 still
    // matches 215.9 by 279.4.
    if (std::abs(paper.W - w) < 1.0 && std::abs(paper.H - h) < 1.0) {
      return paper.Code;
    }
  }
  return 0;
}

namespace {

void SetUpPrinting(lxw_worksheet *pSheet, const TfrxPageSetup &pSetup) {
  if (const int code = SheetPaperCode(pSetup); code != 0) {
    worksheet_set_paper(pSheet, static_cast<uint8_t>(code));
  }
  // Paper wider than it is tall prints as landscape even if the orientation field says otherwise.
  if (pSetup.Orientation == TfrxOrientation::Landscape || pSetup.PaperWidth > pSetup.PaperHeight) {
    worksheet_set_landscape(pSheet);
  } else {
    worksheet_set_portrait(pSheet);
  }
  constexpr double kMmPerInch = 25.4;
  // Margins are in millimetres in the report and in inches in the library: 12.7 becomes 0.5.
  worksheet_set_margins(pSheet, pSetup.LeftMargin / kMmPerInch, pSetup.RightMargin / kMmPerInch,
                        pSetup.TopMargin / kMmPerInch, pSetup.BottomMargin / kMmPerInch);
  // As wide as one sheet of paper, as many sheets down as the data needs.
  worksheet_fit_to_pages(pSheet, 1, 0);
}

} // namespace

// Lays the pages on a common column grid, writes them one below the other into a temporary
// workbook, closes it and renames it to the target. New sheets start when a chunk or the row limit
// is reached. Any failure leaves by exception, and the target is touched only by the final rename.
QString TfrxXLSXExport::DoExport(const TfrxPreparedPages &pPages, const QString &pStFileName) {
  // libxlsxwriter writes straight to its file; a temporary beside the target
  // keeps an existing workbook intact until the new one is complete.
  const QFileInfo target(pStFileName);
  const QString temp =
      target.dir().filePath(QStringLiteral(".") + target.fileName() + QStringLiteral(".") +
                            QUuid::createUuid().toString(QUuid::Id128) + QStringLiteral(".tmp"));
  // Declared before the workbook's block, so on an exception the book is closed first and its file
  // removed after that.
  struct Cleanup {
    QString name;
    ~Cleanup() {
      if (!name.isEmpty()) {
        QFile::remove(name);
      }
    }
  } cleanup{temp};

  const bool continuous =
      Layout == TXlsxLayout::Continuous || (Layout == TXlsxLayout::Automatic && IsListing(pPages));
  std::size_t itemCount = 0;
  for (int p = 0; p < pPages.Count(); ++p) {
    itemCount += pPages.ItemCount(p);
  }
  // A negative ConstantMemoryItems turns this mode off; otherwise it starts once the items exceed
  // that number, so 0 means for any report with items.
  const bool constantMemory =
      ConstantMemoryItems >= 0 && itemCount > static_cast<std::size_t>(ConstantMemoryItems);
  // Rows written one after the other cannot be merged.
  const TSheetLayout layout(pPages, continuous, !constantMemory);
  // From here on styles, pictures, hints and page setup are read from the document the layout
  // exposes. The indexes in its cells are looked up there, not in pPages.
  const TfrxPreparedPages &doc = layout.Document();

  {
    // The block makes sure that the book is closed and its file complete before the rename.
    TWorkbook book(temp, constantMemory);
    TFormats formats(book.Book(), doc);
    const auto &cols = layout.ColEdges();

    lxw_worksheet *sheet = nullptr;
    int sheetNumber = 0;
    int row0 = 0; // first sheet row of the current page
    std::vector<lxw_row_t> breaks;
    // Starts the next sheet and resets row0 and breaks, the state that belongs to one sheet.
    // Column widths and print setup are repeated because each worksheet holds its own.
    auto newSheet = [&] {
      ++sheetNumber;
      const std::string name = QStringLiteral("Hoja %1").arg(sheetNumber).toStdString();
      sheet = workbook_add_worksheet(book.Book(), name.c_str());
      if (!sheet) {
        Check(LXW_ERROR_MEMORY_MALLOC_FAILED, pStFileName);
      }
      // Edges outnumber columns by one: edges 0, 50 and 120 give widths 50 and 70. At least 1
      // pixel is kept, since a width of 0 would hide the column.
      for (int c = 0; c + 1 < static_cast<int>(cols.size()); ++c) {
        const double px = cols[static_cast<std::size_t>(c + 1)] - cols[static_cast<std::size_t>(c)];
        worksheet_set_column_pixels(sheet, static_cast<lxw_col_t>(c), static_cast<lxw_col_t>(c),
                                    static_cast<uint32_t>(std::max(1L, std::lround(px))), nullptr);
      }
      if (!doc.Empty()) {
        SetUpPrinting(sheet, doc.Setup(0));
      }
      // In a continuous table the printed pages are cut by the spreadsheet program, so the footer
      // uses its codes: centred, current page and page total.
      if (continuous) {
        worksheet_set_footer(sheet, "&CPágina &P de &N");
      }
      row0 = 0;
      breaks.clear();
    };
    // Has to run before newSheet clears the list, and once more after the last page. Continuous
    // tables get no forced breaks.
    auto finishSheet = [&] {
      if (sheet && ExportPageBreaks && !continuous && !breaks.empty()) {
        // The library reads the list up to a zero, so row 0 must never be entered as a break.
        breaks.push_back(0);
        worksheet_set_h_pagebreaks(sheet, breaks.data());
      }
    };
    newSheet();
    // Indexed by picture and shared by all sheets; the pointers lead into buffers kept by the
    // book.
    std::vector<const QByteArray *> pngs(doc.PictureCount(), nullptr);

    for (int p = 0; p < layout.Count(); ++p) {
      const TSheetLayoutPage laid = layout.Page(p);
      const TSheetPage &page = laid.Page;
      const int rows = page.RowCount();
      // A page without rows takes no space and no break but still counts as progress.
      if (rows == 0) {
        Progress(p + 1, doc.Count());
        continue;
      }
      // The test on row0 lets a page taller than ChunkSize stay on a fresh sheet. With a ChunkSize
      // of 1000, a page of 150 rows at row 900 moves to a new sheet, while one of 1200 rows at row
      // 0 stays.
      const bool chunkFull = ChunkSize > 0 && row0 > 0 && row0 + rows > ChunkSize;
      if (chunkFull || row0 + rows > kMaxRows) {
        finishSheet();
        // The first page of a sheet needs no break. Beyond 1000 breaks the pages still follow one
        // another, just without a forced break.
        newSheet();
      } else if (row0 > 0 && breaks.size() < 1000) {
        breaks.push_back(static_cast<lxw_row_t>(row0));
      }
      // Titles are repeated in print and frozen on the first sheet only. With row0 at 0 and titles
      // in rows 0 to 2, scrolling starts at row 3.
      if (laid.TitlesFirst >= 0 && sheetNumber == 1) {
        worksheet_repeat_rows(sheet, static_cast<lxw_row_t>(row0 + laid.TitlesFirst),
                              static_cast<lxw_row_t>(row0 + laid.TitlesLast));
        worksheet_freeze_panes(sheet, static_cast<lxw_row_t>(row0 + laid.TitlesLast + 1), 0);
      }
      // Row by row, so that the constant-memory mode sees every row once.
      auto blank = laid.BlankSides.cbegin();
      for (int r = 0; r < rows; ++r) {
        const double px = page.RowEdges[static_cast<std::size_t>(r + 1)] -
                          page.RowEdges[static_cast<std::size_t>(r)];
        // Set before the row's cells, because in constant-memory mode a row is flushed as soon as
        // a later one begins. The minimum of 1 pixel keeps thin rows from being hidden.
        worksheet_set_row_pixels(sheet, static_cast<lxw_row_t>(row0 + r),
                                 static_cast<uint32_t>(std::max(1L, std::lround(px))), nullptr);
        // Positions that carry ruled lines but no cell get an empty cell with just those borders.
        for (; blank != laid.BlankSides.cend() && blank->first.first == r; ++blank) {
          const TfrxLineStyle &line = doc.LineStyle(blank->second.LineStyle);
          Check(worksheet_write_blank(sheet, static_cast<lxw_row_t>(row0 + r),
                                      static_cast<lxw_col_t>(blank->first.second),
                                      formats.Frame(TfrxFrame{blank->second.Sides, line.Width,
                                                              line.Color, line.Style})),
                pStFileName);
        }
        // The index serves both the page's cells and CellSides, which holds the extra border sides
        // for the same cell.
        for (const std::size_t cellIndex : laid.CellsOfRow[static_cast<std::size_t>(r)]) {
          WriteCell(book, formats, sheet, doc, page, cellIndex, row0, cols, pngs,
                    laid.CellSides[cellIndex], continuous, pStFileName);
        }
      }
      row0 += rows;
      Progress(p + 1, doc.Count());
    }
    finishSheet();
    // Much of the file is written only at closing, so a full disk may first show up here. The
    // check must come before the rename, or a broken file could replace a good one.
    Check(book.Close(), pStFileName);
  }
  // rename() replaces the old file in one step.
  if (std::rename(QFile::encodeName(temp).constData(),
                  QFile::encodeName(pStFileName).constData()) != 0) {
    // The clean-up still holds the temporary name at this point, so a failed rename does not leave
    // the file behind.
    throw rtl::EInOutError(QStringLiteral("No se pudo escribir el libro ") + pStFileName, 0);
  }
  // The temporary name is gone after the rename; clearing it tells the clean-up that nothing is
  // left to remove.
  cleanup.name.clear();
  return pStFileName;
}

} // namespace zplexar::report
