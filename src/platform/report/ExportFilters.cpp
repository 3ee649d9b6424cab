/*
 * Turns prepared report pages into image, CSV or HTML files. Export settles the target name, asks
 * the user where needed and opens the progress window, then hands over to the format's DoExport,
 * whose returned name ends up in FileName. The DoExport bodies here walk the pages, report through
 * Progress and put finished bytes on disk through WriteWhole. Errors travel as exceptions, while a
 * user's refusal comes back as false. Images give one file per page, CSV passes through a cell
 * grid into a single file, and HTML places items at absolute positions with its pictures as PNG
 * files beside it.
 */
#include "platform/report/ExportFilters.h"

#include "platform/report/Renderer.h"
#include "platform/report/SheetGrid.h"
#include "platform/rtl/Exception.h"
#include "platform/ui/Interactor.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QImageWriter>
#include <QSaveFile>
#include <QScopeGuard>
#include <QUrl>

#include <cmath>

namespace zplexar::report {

// --- common behaviour ---------------------------------------------------------

TfrxCustomExportFilter::TfrxCustomExportFilter(QString pStName) : m_name(std::move(pStName)) {}
TfrxCustomExportFilter::~TfrxCustomExportFilter() = default;

// The extension is expected to carry its own dot, because only the asterisk is added here:
// "Archivo CSV" with ".csv" gives "Archivo CSV (*.csv)".
QString TfrxCustomExportFilter::FilterText() const {
  const QString ext = DefaultExt();
  return ext.isEmpty() ? Description() : Description() + QStringLiteral(" (*") + ext + ')';
}

// Only a relative, non-empty name is joined to DefaultPath. An empty name stays empty, so that
// Export can tell that none was given, and an absolute one is left as it is.
QString TfrxCustomExportFilter::ResolveFileName() const {
  QString name = FileName;
  if (!name.isEmpty() && QFileInfo(name).isRelative() && !DefaultPath.isEmpty()) {
    name = QDir(DefaultPath).filePath(name);
  }
  return name;
}

namespace {
[[noreturn]] void NotAvailable(const TfrxCustomExportFilter &pFilter) {
  throw rtl::Exception(QStringLiteral("La exportación a ") + pFilter.Description() +
                       QStringLiteral(" no está disponible todavía."));
}
} // namespace

// Returns false only when the user backs out of the save dialog or the overwrite question;
// FileName is then unchanged. It is also unchanged when DoExport throws, as it is assigned from
// the result.
bool TfrxCustomExportFilter::Export(const TfrxPreparedPages &pPages) {
  if (!Available()) {
    NotAvailable(*this);
  }
  // A device target skips all the file handling below: no dialog, extension, overwrite question,
  // progress window or opening afterwards.
  if (const QString device = TargetDevice(); !device.isEmpty()) {
    FileName = DoExport(pPages, device);
    return true;
  }
  QString target = ResolveFileName();
  if (ShowDialog) {
    QString suggested = target;
    if (suggested.isEmpty() && !DefaultPath.isEmpty()) {
      // With a folder but no name, the trailing separator makes the suggestion read as a folder
      // rather than as a file called like it.
      suggested = QDir(DefaultPath).path() + QDir::separator();
    }
    target = ui::Interactor().SaveFileName(nullptr, QStringLiteral("Guardar como"), suggested,
                                           FilterText());
    if (target.isEmpty()) {
      return false;
    }
  }
  if (target.isEmpty()) {
    throw rtl::Exception(QStringLiteral("No se ha indicado el nombre del archivo de exportación."));
  }
  // Must come before the existence check, so that the question concerns the name really written.
  // "ventas" gains the default extension, but "ventas.v2" already has the suffix "v2" and is kept.
  if (!DefaultExt().isEmpty() && QFileInfo(target).suffix().isEmpty()) {
    target += DefaultExt();
  }
  // A name that is still relative is resolved against the current directory here, so FileName
  // holds a full path after a file export by the filters below, which return the name they were
  // given.
  target = QFileInfo(target).absoluteFilePath();
  if (OverwritePrompt && QFileInfo::exists(target)) {
    const int answer = ui::Interactor().MessageBox(
        QStringLiteral("El archivo ") + target +
            QStringLiteral(" ya existe.\r\n¿Desea reemplazarlo?"),
        QStringLiteral("Confirmar"), ui::mb::YESNO | ui::mb::ICONQUESTION);
    if (answer != ui::mb::IDYES) {
      return false;
    }
  }

  // The window itself is the Interactor's: the engine draws no widgets, and a
  // program without a screen (the command line) shows none.
  if (ShowProgress && pPages.Count() > 1) {
    m_progress = ui::Interactor().BeginProgress(Description(), QStringLiteral("Exportando..."));
  }
  // Releases the progress object on every way out, including an exception from DoExport; otherwise
  // a failed export would leave it held by the filter.
  const auto reset = qScopeGuard([this] { m_progress.reset(); });

  const QString written = DoExport(pPages, target);
  FileName = written;
  if (OpenAfterExport) {
    ui::Interactor().OpenDocument(written);
  }
  return true;
}

// Called by the DoExport methods with a page number that starts at 1. The callback runs even when
// there is no progress window, for instance for a single page.
void TfrxCustomExportFilter::Progress(int pInPage, int pInCount) {
  if (m_progress) {
    // An export cannot stop half way: the answer to Cancel is not asked for.
    m_progress->Step(QStringLiteral("Exportando: página %1 de %2").arg(pInPage).arg(pInCount));
  }
  if (OnProgress) {
    OnProgress(pInPage, pInCount);
  }
}

namespace {

[[noreturn]] void CannotWrite(const QString &pStFileName, const QString &pStWhy) {
  throw rtl::EInOutError(QStringLiteral("No se pudo escribir el archivo ") + pStFileName +
                             (pStWhy.isEmpty() ? QString() : QStringLiteral(": ") + pStWhy),
                         0);
}

// Writes through a temporary file renamed on success, so that a failed export
// never leaves a half-written file in place of a good one.
void WriteWhole(const QString &pStFileName, const QByteArray &pBytes) {
  QSaveFile file(pStFileName);
  // The order matters: commit is reached only if all the bytes were accepted. On an earlier
  // failure the QSaveFile is destroyed uncommitted, which drops the temporary file and keeps the
  // existing target.
  if (!file.open(QIODevice::WriteOnly) || file.write(pBytes) != pBytes.size() || !file.commit()) {
    CannotWrite(pStFileName, file.errorString());
  }
}

// NAME.ext for the first of several files, NAME.N.ext for the N-th.
QString NumberedName(const QString &pStFileName, int pInNumber) {
  if (pInNumber <= 1) {
    return pStFileName;
  }
  // Only the last suffix is split off, so inner dots survive: "/tmp/rep.v1.bmp" with number 3
  // becomes "/tmp/rep.v1.3.bmp", and "/tmp/rep" becomes "/tmp/rep.3".
  const QFileInfo info(pStFileName);
  const QString suffix = info.suffix();
  const QString base = info.path() + QLatin1Char('/') + info.completeBaseName();
  return base + QLatin1Char('.') + QString::number(pInNumber) +
         (suffix.isEmpty() ? QString() : QLatin1Char('.') + suffix);
}

} // namespace

// --- images -------------------------------------------------------------------

TfrxBMPExport::TfrxBMPExport() : TfrxCustomImageExport(QStringLiteral("frxBMPExport")) {}
QString TfrxBMPExport::Description() const {
  return QStringLiteral("Imagen BMP");
}
TfrxJPEGExport::TfrxJPEGExport() : TfrxCustomImageExport(QStringLiteral("frxJPEGExport")) {}
QString TfrxJPEGExport::Description() const {
  return QStringLiteral("Imagen JPEG");
}

// Renders, encodes and writes one page at a time, so only one page image is held here at once. If
// a later page fails, the files of the earlier pages stay on disk.
QString TfrxCustomImageExport::DoExport(const TfrxPreparedPages &pPages,
                                        const QString &pStFileName) {
  if (pPages.Empty()) {
    throw rtl::Exception(QStringLiteral("El reporte no tiene páginas para exportar."));
  }
  const int dpi = Resolution > 0 ? Resolution : 96;
  for (int p = 0; p < pPages.Count(); ++p) {
    QImage img = TfrxRenderer::RenderPage(pPages, p, dpi);
    if (Monochrome) {
      // ThresholdDither turns each pixel black or white by its brightness, without the dot
      // patterns that would blur small text.
      img = img.convertToFormat(QImage::Format_Mono, Qt::MonoOnly | Qt::ThresholdDither);
    }
    // The image is encoded in memory first, so an encoder error is raised before the file of this
    // page is touched.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, ImageFormat());
    // A negative quality means that the format has no setting of its own, and the writer keeps its
    // default.
    if (ImageQuality() >= 0) {
      writer.setQuality(ImageQuality());
    }
    const QString name = NumberedName(pStFileName, p + 1);
    if (!writer.write(img)) {
      CannotWrite(name, writer.errorString());
    }
    WriteWhole(name, bytes);
    Progress(p + 1, pPages.Count());
  }
  // This is also the name of the first page's file, so OpenAfterExport opens page one.
  return pStFileName;
}

// --- CSV ----------------------------------------------------------------------

TfrxCSVExport::TfrxCSVExport() : TfrxCustomExportFilter(QStringLiteral("frxCSVExport")) {}
QString TfrxCSVExport::Description() const {
  return QStringLiteral("Archivo CSV");
}

namespace {

// Windows-1252 differs from Latin-1 only in 0x80..0x9F.
QByteArray ToWindows1252(const QString &pStText) {
  // The entry at index i is the character of byte 0x80 + i, and 0 marks a byte without a
  // character. The euro sign, 0x20AC, sits at index 0 and becomes 0x80; 0x2019 sits at index 18
  // and becomes 0x92.
  static constexpr char16_t kHigh[32] = {
      0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};
  QByteArray out;
  out.reserve(pStText.size());
  for (const QChar ch : pStText) {
    const char16_t u = ch.unicode();
    if (u < 0x80 || (u >= 0xA0 && u <= 0xFF)) {
      out.append(static_cast<char>(u));
      continue;
    }
    // Characters outside the code page become a question mark. The loop sees UTF-16 units, so a
    // character stored as a surrogate pair gives two of them.
    char mapped = '?';
    for (int i = 0; i < 32; ++i) {
      if (kHigh[i] != 0 && kHigh[i] == u) {
        mapped = static_cast<char>(0x80 + i);
        break;
      }
    }
    out.append(mapped);
  }
  return out;
}

} // namespace

// Works in two passes: the first finds the columns in use over the whole report, the second writes
// the rows. The text is gathered in memory and written once at the end, after the last Progress
// call.
QString TfrxCSVExport::DoExport(const TfrxPreparedPages &pPages, const QString &pStFileName) {
  // UTF8 takes precedence: the OEM setting is refused only when it would actually decide the
  // encoding.
  if (OEMCodepage && !UTF8) {
    throw rtl::Exception(
        QStringLiteral("La exportación CSV con la página de códigos OEM no está disponible."));
  }
  const TSheetGrid grid(pPages);
  QString text;
  // Quotes a value that holds the separator, a quote or a line break, and doubles inner quotes:
  // a"b becomes "a""b". It is called only for cells with text, so ForcedQuotes does not put quotes
  // around empty fields.
  auto field = [&](const QString &pStValue) {
    const bool quote = ForcedQuotes || pStValue.contains(Separator) ||
                       pStValue.contains(QLatin1Char('"')) ||
                       pStValue.contains(QLatin1Char('\n')) || pStValue.contains(QLatin1Char('\r'));
    if (!quote) {
      return pStValue;
    }
    QString escaped = pStValue;
    escaped.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
  };
  // Only columns where some text starts become fields, so that the spans of
  // wide views do not leave empty fields between values.
  std::vector<char> used(static_cast<std::size_t>(grid.ColCount()), 0);
  std::vector<TSheetPage> pages;
  pages.reserve(static_cast<std::size_t>(pPages.Count()));
  for (int p = 0; p < pPages.Count(); ++p) {
    TSheetPage page = grid.Page(p);
    for (const TSheetCell &c : page.Cells) {
      if (!c.Text.isEmpty()) {
        used[static_cast<std::size_t>(c.Col)] = 1;
      }
    }
    pages.push_back(std::move(page));
  }
  for (std::size_t p = 0; p < pages.size(); ++p) {
    const TSheetPage &page = pages[p];
    // The rows point into page.Cells, so the pages vector must not change during this pass. A row
    // is given its columns only when a text lands in it; rows left empty are skipped and produce
    // no blank line.
    std::vector<std::vector<const TSheetCell *>> rows(static_cast<std::size_t>(page.RowCount()));
    for (const TSheetCell &c : page.Cells) {
      if (!c.Text.isEmpty()) {
        auto &row = rows[static_cast<std::size_t>(c.Row)];
        if (row.empty()) {
          row.assign(static_cast<std::size_t>(grid.ColCount()), nullptr);
        }
        row[static_cast<std::size_t>(c.Col)] = &c;
      }
    }
    for (const auto &row : rows) {
      if (row.empty()) {
        continue;
      }
      // The separator depends on the used columns, not on the filled ones. With columns 0, 3 and 5
      // in use, ";" as separator and texts A and B in 0 and 5, the row reads A;;B.
      bool first = true;
      for (std::size_t c = 0; c < row.size(); ++c) {
        if (!used[c]) {
          continue;
        }
        if (!first) {
          text += Separator;
        }
        first = false;
        if (row[c]) {
          text += field(row[c]->Text);
        }
      }
      text += QStringLiteral("\r\n");
    }
    Progress(static_cast<int>(p) + 1, pPages.Count());
  }
  // The three leading bytes are the UTF-8 byte order mark, by which spreadsheet programs recognise
  // the encoding. Windows-1252 has no such mark.
  WriteWhole(pStFileName, UTF8 ? QByteArray("\xEF\xBB\xBF") + text.toUtf8() : ToWindows1252(text));
  return pStFileName;
}

// --- HTML ---------------------------------------------------------------------

TfrxHTMLExport::TfrxHTMLExport() : TfrxCustomExportFilter(QStringLiteral("frxHTMLExport")) {}
QString TfrxHTMLExport::Description() const {
  return QStringLiteral("Archivo HTML");
}

namespace {

// Gives "#rrggbb" and drops the alpha, so callers that must leave out a fully transparent colour
// test qAlpha beforehand.
QString Css(QRgb pColor) {
  return QColor::fromRgba(pColor).name(QColor::HexRgb);
}

QString Num(double pDoValue) {
  return QString::number(pDoValue, 'f', 2);
}

// Returns nothing for a side that is not set in Lines or has a fully transparent colour. CSS has
// no dash-dot borders, so those styles become plain dashes.
QString Border(const TfrxFrame &f, std::uint8_t pBit, const char *pSide) {
  if (!(f.Lines & pBit) || qAlpha(f.Color) == 0) {
    return {};
  }
  const char *style = "solid";
  switch (f.Style) {
  case TPenStyle::Dash:
  case TPenStyle::DashDot:
  case TPenStyle::DashDotDot:
    style = "dashed";
    break;
  case TPenStyle::Dot:
    style = "dotted";
    break;
  case TPenStyle::Double:
    style = "double";
    break;
  case TPenStyle::Solid:
    break;
  }
  return QStringLiteral("border-%1:%2px %3 %4;")
      .arg(QLatin1String(pSide), Num(f.Width), QLatin1String(style), Css(f.Color));
}

QString FrameCss(const TfrxFrame &f) {
  return Border(f, fl::Left, "left") + Border(f, fl::Top, "top") + Border(f, fl::Right, "right") +
         Border(f, fl::Bottom, "bottom");
}

QString TextStyleCss(const TfrxTextStyle &s) {
  QString css = QStringLiteral("font-family:'%1';font-size:%2px;color:%3;")
                    .arg(s.Font.Family.toHtmlEscaped(), Num(s.Font.Height), Css(s.Font.Color));
  if (s.Font.Style & fs::Bold) {
    css += QStringLiteral("font-weight:bold;");
  }
  if (s.Font.Style & fs::Italic) {
    css += QStringLiteral("font-style:italic;");
  }
  if (s.Font.Style & (fs::Underline | fs::StrikeOut)) {
    css += QStringLiteral("text-decoration:%1%2;")
               .arg((s.Font.Style & fs::Underline) ? QStringLiteral("underline ") : QString(),
                    (s.Font.Style & fs::StrikeOut) ? QStringLiteral("line-through") : QString());
  }
  // Indexed by the numeric value of the enum, as is kVAlign below. Both tables must keep the
  // enum's order, and a new enum value needs an entry, or the read goes past the end.
  static const char *const kAlign[] = {"left", "right", "center", "justify"};
  css += QStringLiteral("text-align:%1;").arg(QLatin1String(kAlign[static_cast<int>(s.HAlign)]));
  css += QStringLiteral("padding:%1px %2px;").arg(Num(s.GapY), Num(s.GapX));
  // Both values keep spaces and line feeds as they are, so the text needs no break tags; they
  // differ only in whether long lines wrap.
  css += s.WordWrap ? QStringLiteral("white-space:pre-wrap;") : QStringLiteral("white-space:pre;");
  static const char *const kVAlign[] = {"flex-start", "flex-end", "center"};
  // In a column flexbox justify-content acts vertically, which is how VAlign is carried out.
  css += QStringLiteral("display:flex;flex-direction:column;justify-content:%1;")
             .arg(QLatin1String(kVAlign[static_cast<int>(s.VAlign)]));
  if (qAlpha(s.Fill) != 0) {
    css += QStringLiteral("background:%1;").arg(Css(s.Fill));
  }
  css += FrameCss(s.Frame);
  return css;
}

QString Box(const QRectF &r) {
  return QStringLiteral("left:%1px;top:%2px;width:%3px;height:%4px;")
      .arg(Num(r.left()), Num(r.top()), Num(r.width()), Num(r.height()));
}

} // namespace

// Builds the whole page text in memory: first one CSS class per text style, then the items as
// absolutely positioned boxes. Picture files are written along the way.
QString TfrxHTMLExport::DoExport(const TfrxPreparedPages &pPages, const QString &pStFileName) {
  const QFileInfo info(pStFileName);
  QString html = QStringLiteral("<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n"
                                "<title>%1</title>\n<style>\n")
                     .arg(info.completeBaseName().toHtmlEscaped());
  // The relative page is the origin for its absolute children. With border-box, frames and padding
  // count inside the width and height given by Box, so items keep their report size.
  html += QStringLiteral(".page{position:relative;overflow:hidden;background:#ffffff;"
                         "margin:0 0 8px 0;}\n"
                         ".page div,.page img{position:absolute;box-sizing:border-box;"
                         "overflow:hidden;margin:0;}\n");
  if (Centered) {
    html += QStringLiteral(".page{margin-left:auto;margin-right:auto;}\n");
  }
  // The class number is the style index, so a text item with Style 3 refers to class t3 below.
  for (std::size_t i = 0; i < pPages.TextStyleCount(); ++i) {
    html += QStringLiteral(".t%1{%2}\n")
                .arg(i)
                .arg(TextStyleCss(pPages.TextStyle(static_cast<std::uint32_t>(i))));
  }
  html += QStringLiteral("</style>\n</head>\n<body>\n");

  // Each picture of the document is written once and shared by its pages.
  std::vector<QString> pictureFiles(pPages.PictureCount());
  std::vector<QString> written;
  // Writes the picture on its first use and returns its name; an empty entry in pictureFiles means
  // not written yet. For "ventas.html", index 0 gives "ventas_1.png" in the same folder. Pictures
  // that no item uses are not written.
  auto pictureFile = [&](std::uint32_t pIndex) {
    QString &name = pictureFiles[pIndex];
    if (name.isEmpty()) {
      name = info.completeBaseName() + QLatin1Char('_') + QString::number(pIndex + 1) +
             QStringLiteral(".png");
      QByteArray png;
      QBuffer buffer(&png);
      buffer.open(QIODevice::WriteOnly);
      pPages.Picture(pIndex).save(&buffer, "PNG");
      const QString path = info.dir().filePath(name);
      WriteWhole(path, png);
      written.push_back(path);
    }
    return name;
  };

  for (int p = 0; p < pPages.Count(); ++p) {
    const TfrxPreparedPage &page = pPages.Page(p);
    html += QStringLiteral("<div class=\"page\" style=\"width:%1px;height:%2px;\">\n")
                .arg(Num(page.WidthUnits()), Num(page.HeightUnits()));
    for (const TfrxItem &item : page.Items) {
      // Items may have a negative width or height; normalizing gives the real left and top corner,
      // as CSS accepts no negative sizes.
      const QRectF r = item.Rect().normalized();
      switch (item.Kind) {
      case TfrxItemKind::Text: {
        // The text is escaped before it enters the markup. It is also inserted last, so a "%1"
        // inside it is not taken for a placeholder.
        QString text = pPages.Text(item).toHtmlEscaped();
        text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        html += QStringLiteral("<div class=\"t%1\" style=\"%2\">%3</div>\n")
                    .arg(item.Style)
                    .arg(Box(r), text);
        break;
      }
      case TfrxItemKind::Picture: {
        const TfrxPictureStyle &st = pPages.PictureStyle(item.Style);
        const char *fit = !st.Stretch ? "none" : (st.KeepAspect ? "contain" : "fill");
        // All values go into a single arg call because the encoded name may contain sequences such
        // as "%20", which a following arg call would treat as a placeholder.
        html += QStringLiteral("<img src=\"%1\" alt=\"\" style=\"%2object-fit:%3;"
                               "object-position:%4;%5\">\n")
                    .arg(QString(QUrl::toPercentEncoding(pictureFile(item.Data))), Box(r),
                         QLatin1String(fit),
                         st.Center ? QStringLiteral("center") : QStringLiteral("left top"),
                         FrameCss(st.Frame));
        break;
      }
      case TfrxItemKind::Line: {
        const TfrxLineStyle &st = pPages.LineStyle(item.Style);
        // Horizontal and vertical lines as thin boxes; others are not drawn.
        const double w = std::max(st.Width, 1.0);
        if (std::abs(item.H) < 0.01) {
          html += QStringLiteral("<div style=\"%1background:%2;\"></div>\n")
                      .arg(Box(QRectF(r.left(), r.top() - w / 2, r.width(), w)), Css(st.Color));
        } else if (std::abs(item.W) < 0.01) {
          html += QStringLiteral("<div style=\"%1background:%2;\"></div>\n")
                      .arg(Box(QRectF(r.left() - w / 2, r.top(), w, r.height())), Css(st.Color));
        }
        break;
      }
      case TfrxItemKind::Shape: {
        const TfrxShapeStyle &st = pPages.ShapeStyle(item.Style);
        QString css = Box(r);
        // A transparent pen or fill is left out here, since Css would otherwise turn it into an
        // opaque colour.
        if (qAlpha(st.Pen.Color) != 0) {
          css += QStringLiteral("border:%1px solid %2;").arg(Num(st.Pen.Width), Css(st.Pen.Color));
        }
        if (qAlpha(st.Fill) != 0) {
          css += QStringLiteral("background:%1;").arg(Css(st.Fill));
        }
        if (st.Kind == TfrxShapeKind::Ellipse) {
          css += QStringLiteral("border-radius:50%;");
        } else if (st.Kind == TfrxShapeKind::RoundRectangle) {
          css += QStringLiteral("border-radius:%1px;").arg(Num(st.Curve));
        }
        html += QStringLiteral("<div style=\"%1\"></div>\n").arg(css);
        break;
      }
      }
    }
    html += QStringLiteral("</div>\n");
    Progress(p + 1, pPages.Count());
  }
  html += QStringLiteral("</body>\n</html>\n");
  // The HTML is written last, so if a picture fails, an existing HTML file keeps its old content,
  // though pictures already written remain.
  WriteWhole(pStFileName, html.toUtf8());
  return pStFileName;
}

} // namespace zplexar::report
