// The dot-matrix filter: each page a grid of characters, 10 to the inch (17
// condensed) and 6 lines to the inch, each view's text at the character cell
// nearest to its place; bold texts in bold; the page ends with a form feed.
#include "platform/report/ExportFilters.h"

#include "platform/rtl/Exception.h"

#include <QFile>
#include <QSaveFile>

#include <algorithm>
#include <cmath>

namespace zplexar::report {

TfrxDotMatrixExport::TfrxDotMatrixExport()
    : TfrxCustomExportFilter(QStringLiteral("frxDotMatrixExport")) {}
QString TfrxDotMatrixExport::Description() const {
  return QStringLiteral("Impresora de matriz de puntos");
}

// SaveToFile wins over the rest and gives an empty name; otherwise a configured PrinterDevice
// comes before the environment variable, which is read only with UseIniSettings. DoExport compares
// its file name with this result to choose between writing a device in place and replacing a file.
QString TfrxDotMatrixExport::TargetDevice() const {
  if (SaveToFile) {
    return {};
  }
  if (!PrinterDevice.isEmpty()) {
    return PrinterDevice;
  }
  return UseIniSettings ? qEnvironmentVariable("ZPLEXAR_MATRIZ_DISPOSITIVO") : QString();
}

namespace {

// Code page 850, the Latin code page of dot-matrix printers: characters 0x80..0xFF.
constexpr char16_t kCp850[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00F8, 0x00A3, 0x00D8, 0x00D7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x00AE, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x00C1, 0x00C2, 0x00C0, 0x00A9, 0x2563, 0x2551, 0x2557,
    0x255D, 0x00A2, 0x00A5, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x00E3, 0x00C3,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x00A4, 0x00F0, 0x00D0, 0x00CA, 0x00CB,
    0x00C8, 0x0131, 0x00CD, 0x00CE, 0x00CF, 0x2518, 0x250C, 0x2588, 0x2584, 0x00A6, 0x00CC, 0x2580,
    0x00D3, 0x00DF, 0x00D4, 0x00D2, 0x00F5, 0x00D5, 0x00B5, 0x00FE, 0x00DE, 0x00DA, 0x00DB, 0x00D9,
    0x00FD, 0x00DD, 0x00AF, 0x00B4, 0x00AD, 0x00B1, 0x2017, 0x00BE, 0x00B6, 0x00A7, 0x00F7, 0x00B8,
    0x00B0, 0x00A8, 0x00B7, 0x00B9, 0x00B3, 0x00B2, 0x25A0, 0x00A0};

// Printable ASCII passes through; anything else is looked up in kCp850, whose index plus 0x80 is
// the byte. For example é (U+00E9) stands at index 2 and goes out as 0x82. Characters outside the
// table, tabs and other control characters included, become a question mark, so a text cannot
// inject printer commands.
char ToCp850(QChar pCh) {
  const char16_t u = pCh.unicode();
  if (u >= 0x20 && u < 0x7F) {
    return static_cast<char>(u);
  }
  for (int i = 0; i < 128; ++i) {
    if (kCp850[i] == u) {
      return static_cast<char>(0x80 + i);
    }
  }
  return '?';
}

constexpr double kLine = kUnitsPerInch / 6; // six lines to the inch

struct TCharCell {
  QChar Ch = QLatin1Char(' ');
  bool Bold = false;
};

// One page as a fixed grid stored row by row, every cell starting as a plain blank. Trailing
// blanks are told by the character alone, so the bold flag of a blank cell has no effect.
class TCharPage {
public:
  TCharPage(int pInRows, int pInCols)
      : m_rows(pInRows), m_cols(pInCols), m_cells(static_cast<std::size_t>(pInRows) * pInCols) {}

  // Positions outside the grid are dropped, so callers need not clip. With pBoOnlyBlank a cell
  // already holding a character keeps it, which is how frame lines give way to text; text written
  // later replaces a line, even with its spaces.
  void Put(int pInRow, int pInCol, QChar pCh, bool pBoBold, bool pBoOnlyBlank = false) {
    if (pInRow < 0 || pInRow >= m_rows || pInCol < 0 || pInCol >= m_cols) {
      return;
    }
    TCharCell &c = m_cells[static_cast<std::size_t>(pInRow) * m_cols + pInCol];
    if (pBoOnlyBlank && c.Ch != u' ') {
      return;
    }
    c = {pCh, pBoBold};
  }
  int Rows() const { return m_rows; }
  int Cols() const { return m_cols; }
  // Does no range check, unlike Put: the caller must stay within Rows() and Cols().
  const TCharCell &At(int pInRow, int pInCol) const {
    return m_cells[static_cast<std::size_t>(pInRow) * m_cols + pInCol];
  }

private:
  int m_rows, m_cols;
  std::vector<TCharCell> m_cells;
};

// Breaks a text into the lines a box pInWidth characters wide shows.
QStringList CharLines(const QString &pStText, int pInWidth, bool pBoWrap) {
  // Line ends are reduced to a single newline first, or each carriage return would take a cell of
  // its own.
  QString text = pStText;
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  QStringList out;
  for (const QString &paragraph : text.split(QLatin1Char('\n'))) {
    if (!pBoWrap || paragraph.size() <= pInWidth) {
      out << paragraph.left(pInWidth);
      continue;
    }
    QString line;
    for (const QString &word : paragraph.split(QLatin1Char(' '))) {
      // The 1 is the blank that would join the word to the line; a word that would pass the width
      // starts a new line instead.
      if (!line.isEmpty() && line.size() + 1 + word.size() > pInWidth) {
        out << line;
        line.clear();
      }
      QString rest = line.isEmpty() ? word : line + QLatin1Char(' ') + word;
      // A word wider than the box is cut into full lines: with a width of 4, "ABCDEFGHIJ" gives
      // "ABCD" and "EFGH", and "IJ" begins the next line. The width must be at least 1, or this
      // loop would never shorten the rest.
      while (rest.size() > pInWidth) {
        out << rest.left(pInWidth);
        rest = rest.mid(pInWidth);
      }
      line = rest;
    }
    out << line;
  }
  return out;
}

} // namespace

// The whole document is built in memory, page by page through a TCharPage, and the destination is
// opened only after the last page. An exception during layout therefore leaves the device or file
// untouched.
QString TfrxDotMatrixExport::DoExport(const TfrxPreparedPages &pPages, const QString &pStFileName) {
  if (pPages.Empty()) {
    throw rtl::Exception(QStringLiteral("El reporte no tiene páginas para exportar."));
  }
  const bool escp = EscModel == 0;
  // What reaches past the carriage at ten characters to the inch prints condensed.
  double widest = 0;
  for (int p = 0; p < pPages.Count(); ++p) {
    for (const TfrxItem &item : pPages.Page(p).Items) {
      widest = std::max(widest, item.Rect().normalized().right());
    }
  }
  // One pitch serves the whole document, chosen by the item reaching farthest right. With Columns
  // at 80, an edge at 8.1 inches needs 81 columns and turns condensed on, while one at 8.0 inches
  // needs 80 and does not.
  const bool condensed = widest / kUnitsPerInch * 10 > Columns + 0.5;
  const double cpi = condensed ? 17.0 : 10.0;
  const double charWidth = kUnitsPerInch / cpi;
  // Both box-drawing characters are in kCp850, as 0xC4 and 0xB3, so ToCp850 can send them.
  const QChar horizontal = GraphicFrames ? QChar(0x2500) : QLatin1Char('-');
  const QChar vertical = GraphicFrames ? QChar(0x2502) : QLatin1Char('|');

  QByteArray out;
  if (escp) {
    out += "\x1B@"; // reset
    if (condensed) {
      out += '\x0F';
    }
  }
  for (int p = 0; p < pPages.Count(); ++p) {
    const TfrxPreparedPage &page = pPages.Page(p);
    TCharPage grid(std::max(1, static_cast<int>(std::lround(page.HeightUnits() / kLine))),
                   std::max(1, static_cast<int>(std::lround(page.WidthUnits() / charWidth))));
    auto col = [&](double pDoX) { return static_cast<int>(std::lround(pDoX / charWidth)); };
    auto row = [&](double pDoY) { return static_cast<int>(std::lround(pDoY / kLine)); };
    // Draws only level or upright lines; a slanted one leaves no mark. The far end is exclusive,
    // and cells that already hold a character are kept.
    auto drawLine = [&](double pDoX1, double pDoY1, double pDoX2, double pDoY2) {
      if (std::abs(pDoY2 - pDoY1) < 0.5) {
        for (int c = col(std::min(pDoX1, pDoX2)); c < col(std::max(pDoX1, pDoX2)); ++c) {
          grid.Put(row(pDoY1), c, horizontal, false, true);
        }
      } else if (std::abs(pDoX2 - pDoX1) < 0.5) {
        for (int r = row(std::min(pDoY1, pDoY2)); r < row(std::max(pDoY1, pDoY2)); ++r) {
          grid.Put(r, col(pDoX1), vertical, false, true);
        }
      }
    };
    for (const TfrxItem &item : page.Items) {
      const QRectF r = item.Rect().normalized();
      switch (item.Kind) {
      case TfrxItemKind::Text: {
        const TfrxTextStyle &st = pPages.TextStyle(item.Style);
        // The 0.25 forgives boxes slightly short of a whole cell: one 9.8 characters wide counts
        // as 10, one 9.7 wide as 9. At least one cell is kept, which CharLines relies on.
        const int width = std::max(1, static_cast<int>(std::floor(r.width() / charWidth + 0.25)));
        const int height = std::max(1, static_cast<int>(std::floor(r.height() / kLine + 0.25)));
        QStringList lines = CharLines(pPages.Text(item), width, st.WordWrap);
        // Lines past the box's height are dropped from the end, so the free rows computed next are
        // never negative.
        while (lines.size() > height) {
          lines.removeLast();
        }
        const int free = height - static_cast<int>(lines.size());
        int top = row(r.top());
        if (st.VAlign == TVAlign::Center) {
          top += free / 2;
        } else if (st.VAlign == TVAlign::Bottom) {
          top += free;
        }
        const bool bold = (st.Font.Style & fs::Bold) != 0;
        for (qsizetype i = 0; i < lines.size(); ++i) {
          const QString &line = lines[i];
          int left = col(r.left());
          // CharLines leaves no line longer than width, so these shifts never move a text left of
          // its box.
          if (st.HAlign == THAlign::Right) {
            left += width - static_cast<int>(line.size());
          } else if (st.HAlign == THAlign::Center) {
            left += (width - static_cast<int>(line.size())) / 2;
          }
          for (qsizetype k = 0; k < line.size(); ++k) {
            grid.Put(top + static_cast<int>(i), left + static_cast<int>(k), line[k], bold);
          }
        }
        // The bottom frame takes the row just below the text and the top frame the row above it,
        // because a character row cannot hold both a letter and a rule.
        if (GraphicFrames && st.Frame.Lines != 0) {
          if (st.Frame.Lines & fl::Bottom) {
            drawLine(r.left(), r.bottom(), r.right(), r.bottom());
          }
          if (st.Frame.Lines & fl::Top) {
            drawLine(r.left(), r.top() - kLine, r.right(), r.top() - kLine);
          }
        }
        break;
      }
      case TfrxItemKind::Line:
        drawLine(item.X, item.Y, item.X + item.W, item.Y + item.H);
        break;
      case TfrxItemKind::Shape:
        if (GraphicFrames) {
          drawLine(r.left(), r.top(), r.right(), r.top());
          drawLine(r.left(), r.bottom(), r.right(), r.bottom());
          drawLine(r.left(), r.top(), r.left(), r.bottom());
          drawLine(r.right(), r.top(), r.right(), r.bottom());
        }
        break;
      case TfrxItemKind::Picture:
        break; // a character printer has no pictures
      }
    }
    // Rows without trailing blanks; blank rows at the page's end are left to the form feed.
    int lastRow = grid.Rows() - 1;
    auto blankRow = [&](int pInRow) {
      for (int c = 0; c < grid.Cols(); ++c) {
        if (grid.At(pInRow, c).Ch != u' ') {
          return false;
        }
      }
      return true;
    };
    // On a page without characters lastRow ends at -1, and only the form feed is sent.
    while (lastRow >= 0 && blankRow(lastRow)) {
      --lastRow;
    }
    for (int rr = 0; rr <= lastRow; ++rr) {
      int end = grid.Cols();
      while (end > 0 && grid.At(rr, end - 1).Ch == u' ') {
        --end;
      }
      bool bold = false;
      for (int c = 0; c < end; ++c) {
        const TCharCell &cell = grid.At(rr, c);
        // Blanks do not switch the weight, so bold words separated by plain spaces need one switch
        // instead of one per word.
        if (escp && cell.Bold != bold && cell.Ch != u' ') {
          // The literal is split because E and F are hexadecimal digits: written together they
          // would be read as part of the \x escape.
          out += cell.Bold ? "\x1B"
                             "E"
                           : "\x1B"
                             "F";
          bold = cell.Bold;
        }
        out += ToCp850(cell.Ch);
      }
      // Bold is turned off at the end of the row, matching the next row's loop, which starts with
      // bold as false.
      if (bold) {
        out += "\x1B"
               "F";
      }
      out += "\r\n";
    }
    out += '\x0C'; // form feed
    Progress(p + 1, pPages.Count());
  }
  if (escp && condensed) {
    out += '\x12';
  }

  if (pStFileName == TargetDevice()) {
    // A device is written in place; it cannot be replaced like a file.
    QFile device(pStFileName);
    if (!device.open(QIODevice::WriteOnly) || device.write(out) != out.size() || !device.flush()) {
      throw rtl::EInOutError(QStringLiteral("No se pudo escribir en la impresora ") + pStFileName +
                                 QStringLiteral(": ") + device.errorString(),
                             0);
    }
    return pStFileName;
  }
  QSaveFile file(pStFileName);
  // QSaveFile puts the new content in place only on commit, so a failed write leaves an earlier
  // file of that name as it was.
  if (!file.open(QIODevice::WriteOnly) || file.write(out) != out.size() || !file.commit()) {
    throw rtl::EInOutError(QStringLiteral("No se pudo escribir el archivo ") + pStFileName +
                               QStringLiteral(": ") + file.errorString(),
                           0);
  }
  return pStFileName;
}

} // namespace zplexar::report
