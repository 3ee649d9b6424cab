// The DOCX filter: each prepared page a section of the document with the
// page's paper and margins; every view an absolutely placed frame (a framed
// paragraph) at its place on the page, so the document looks like the preview:
// texts with their fonts, alignment, fills and frames, pictures as PNG, lines
// and rectangles as frame borders. Shapes other than rectangles are drawn as
// their bounding rectangle; rotated texts are written unrotated.
#include "platform/report/ExportFilters.h"

#include "platform/report/ZipWriter.h"
#include "platform/rtl/Exception.h"

#include <QBuffer>
#include <QColor>

#include <algorithm>
#include <cmath>
#include <map>

namespace zplexar::report {

// Turns the prepared pages into a zipped WordprocessingML package. DoExport walks the pages in
// order and lets TDocument convert each item into one paragraph of the body, then closes each page
// with its section properties. While it converts pictures, TDocument notes which ones were used
// and under what relation id. The relations and media parts are built from those notes, so they
// must be asked for after the whole body is done. The zip writer is created last, once the
// conversion has succeeded.
TfrxDOCXExport::TfrxDOCXExport() : TfrxCustomExportFilter(QStringLiteral("frxDOCXExport")) {}
QString TfrxDOCXExport::Description() const {
  return QStringLiteral("Documento de Word");
}

namespace {

// Twentieths of a point, the document's unit of length.
long Twips(double pDoUnits) {
  return std::lround(pDoUnits * 1440.0 / kUnitsPerInch);
}
// For page setup, which is kept in millimetres: a width of 210 gives 11906.
long MmTwips(double pDoMm) {
  return std::lround(pDoMm * 1440.0 / 25.4);
}
// English metric units, the drawings' unit.
long Emu(double pDoUnits) {
  return std::lround(pDoUnits * 914400.0 / kUnitsPerInch);
}

// Six upper-case digits without the hash: 0xFF1A2B3C becomes 1A2B3C. The alpha is lost here, so
// borders and fills test for transparency before they call this.
QString Hex(QRgb pColor) {
  return QColor::fromRgb(pColor & 0xFFFFFFu).name(QColor::HexRgb).mid(1).toUpper();
}

// XML 1.0 text: escaped, without the control characters it cannot hold.
QString Escape(const QString &pStText) {
  QString clean;
  clean.reserve(pStText.size());
  for (const QChar ch : pStText) {
    if (ch.unicode() >= 0x20 || ch == u'\t') {
      clean += ch;
    }
  }
  return clean.toHtmlEscaped();
}

QString BorderStyle(TPenStyle pStyle) {
  switch (pStyle) {
  case TPenStyle::Dash:
    return QStringLiteral("dashed");
  case TPenStyle::Dot:
    return QStringLiteral("dotted");
  case TPenStyle::DashDot:
    return QStringLiteral("dotDash");
  case TPenStyle::DashDotDot:
    return QStringLiteral("dotDotDash");
  case TPenStyle::Double:
    return QStringLiteral("double");
  case TPenStyle::Solid:
    break;
  }
  return QStringLiteral("single");
}

// Paragraph borders in the order the format wants them (top, left, bottom, right).
QString Borders(std::uint8_t pInLines, double pDoWidth, QRgb pColor, TPenStyle pStyle) {
  if (pInLines == 0 || qAlpha(pColor) == 0) {
    return {};
  }
  // Eighths of a point, between 2 and 96.
  const long size = std::clamp(std::lround(pDoWidth * 0.75 * 8), 2L, 96L);
  QString out = QStringLiteral("<w:pBdr>");
  static const std::pair<std::uint8_t, const char *> kSides[] = {
      {fl::Top, "top"}, {fl::Left, "left"}, {fl::Bottom, "bottom"}, {fl::Right, "right"}};
  for (const auto &[bit, side] : kSides) {
    if (pInLines & bit) {
      out += QStringLiteral("<w:%1 w:val=\"%2\" w:sz=\"%3\" w:space=\"0\" w:color=\"%4\"/>")
                 .arg(QLatin1String(side), BorderStyle(pStyle))
                 .arg(size)
                 .arg(Hex(pColor));
    }
  }
  return out + QStringLiteral("</w:pBdr>");
}

// Both anchors are the page, so x and y count from the paper's corner and not from the margins.
// The exact height rule keeps the frame from growing with its content, and a side of zero becomes
// 1 twip.
QString Frame(const QRectF &pRect) {
  return QStringLiteral("<w:framePr w:w=\"%1\" w:h=\"%2\" w:hRule=\"exact\" w:hSpace=\"0\" "
                        "w:vSpace=\"0\" w:wrap=\"around\" w:vAnchor=\"page\" w:hAnchor=\"page\" "
                        "w:x=\"%3\" w:y=\"%4\"/>")
      .arg(std::max(1L, Twips(pRect.width())))
      .arg(std::max(1L, Twips(pRect.height())))
      .arg(Twips(pRect.x()))
      .arg(Twips(pRect.y()));
}

// Width and height are written as the setup holds them; the orientation attribute does not swap
// them. Header, footer and gutter are zero so that they take no room from the page.
QString Section(const TfrxPageSetup &pSetup) {
  const bool landscape = pSetup.Orientation == TfrxOrientation::Landscape;
  return QStringLiteral("<w:sectPr><w:type w:val=\"nextPage\"/><w:pgSz w:w=\"%1\" w:h=\"%2\"%3/>"
                        "<w:pgMar w:top=\"%4\" w:right=\"%5\" w:bottom=\"%6\" w:left=\"%7\" "
                        "w:header=\"0\" w:footer=\"0\" w:gutter=\"0\"/></w:sectPr>")
      .arg(MmTwips(pSetup.PaperWidth))
      .arg(MmTwips(pSetup.PaperHeight))
      .arg(landscape ? QStringLiteral(" w:orient=\"landscape\"") : QString())
      .arg(MmTwips(pSetup.TopMargin))
      .arg(MmTwips(pSetup.RightMargin))
      .arg(MmTwips(pSetup.BottomMargin))
      .arg(MmTwips(pSetup.LeftMargin));
}

// A tiny paragraph: the flow of each page holds only this and the section end.
const QString kEmptyRun = QStringLiteral("<w:rPr><w:sz w:val=\"2\"/></w:rPr>");

// Converts items to paragraphs and remembers what they used: the relation id of each picture shown
// and a running number for drawings. It keeps a reference to the pages, which must outlive it.
class TDocument {
public:
  explicit TDocument(const TfrxPreparedPages &pPages) : m_pages(pPages) {}

  QString Text(const TfrxItem &pItem) {
    const TfrxTextStyle &st = m_pages.TextStyle(pItem.Style);
    // Items may have a negative width or height; normalizing gives the same area with positive
    // sides.
    const QRectF r = pItem.Rect().normalized();
    QString text = m_pages.Text(pItem);
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    const QStringList lines = text.split(QLatin1Char('\n'));
    // A frame has no vertical alignment: the space above the text gives it.
    const double line = LineHeight(st.Font);
    double before = st.GapY;
    // The free height goes above the text, half of it when centred and all of it at the bottom. In
    // a frame of 40 with a text of 16 and a GapY of 2, the space before is 14 when centred and 26
    // at the bottom. A text taller than its frame has no free height and starts at the top.
    if (st.VAlign != TVAlign::Top) {
      const double needed = TextHeight(text, st, r.width());
      const double free = std::max(0.0, r.height() - needed);
      before += st.VAlign == TVAlign::Center ? free / 2 : free;
    }
    // Indexed by the value of THAlign, so the order here must follow that enumeration, and a new
    // alignment needs an entry.
    static const char *const kJc[] = {"left", "right", "center", "both"};
    // The format fixes the order of paragraph properties: frame, borders, shading, spacing,
    // indents, alignment. The pieces below are appended in that order.
    QString p = QStringLiteral("<w:p><w:pPr>") + Frame(r) +
                Borders(st.Frame.Lines, st.Frame.Width, st.Frame.Color, st.Frame.Style);
    if (qAlpha(st.Fill) != 0) {
      p += QStringLiteral("<w:shd w:val=\"clear\" w:color=\"auto\" w:fill=\"%1\"/>")
               .arg(Hex(st.Fill));
    }
    // The exact line rule uses the engine's own line height, so lines fall where the measuring put
    // them, whatever the reader's font metrics are. GapX becomes the indent on both sides.
    p += QStringLiteral("<w:spacing w:before=\"%1\" w:after=\"0\" w:line=\"%2\" "
                        "w:lineRule=\"exact\"/><w:ind w:left=\"%3\" w:right=\"%3\"/>"
                        "<w:jc w:val=\"%4\"/></w:pPr>")
             .arg(Twips(before))
             .arg(std::max(1L, Twips(line)))
             .arg(Twips(st.GapX))
             .arg(QLatin1String(kJc[static_cast<int>(st.HAlign)]));
    const QString family = Escape(st.Font.Family);
    QString rpr =
        QStringLiteral("<w:rPr><w:rFonts w:ascii=\"%1\" w:hAnsi=\"%1\" w:cs=\"%1\"/>").arg(family);
    if (st.Font.Style & fs::Bold) {
      rpr += QStringLiteral("<w:b/><w:bCs/>");
    }
    if (st.Font.Style & fs::Italic) {
      rpr += QStringLiteral("<w:i/><w:iCs/>");
    }
    if (st.Font.Style & fs::StrikeOut) {
      rpr += QStringLiteral("<w:strike/>");
    }
    // The size is counted in half points: a font height of a sixth of an inch is 12 points and
    // gives 24. The lower limit of 2 is one point.
    const long halfPoints = std::max(2L, std::lround(st.Font.Height * 72.0 / kUnitsPerInch * 2));
    rpr += QStringLiteral("<w:color w:val=\"%1\"/><w:sz w:val=\"%2\"/><w:szCs w:val=\"%2\"/>")
               .arg(Hex(st.Font.Color))
               .arg(halfPoints);
    // Underline comes after the size and not with the other styles, because the format's order of
    // run properties puts it there.
    if (st.Font.Style & fs::Underline) {
      rpr += QStringLiteral("<w:u w:val=\"single\"/>");
    }
    rpr += QStringLiteral("</w:rPr>");
    p += QStringLiteral("<w:r>") + rpr;
    // Line breaks inside one run keep all the lines in a single paragraph, and so in a single
    // frame. The preserve attribute keeps blanks at the ends of a line.
    for (qsizetype i = 0; i < lines.size(); ++i) {
      if (i > 0) {
        p += QStringLiteral("<w:br/>");
      }
      p += QStringLiteral("<w:t xml:space=\"preserve\">") + Escape(lines[i]) +
           QStringLiteral("</w:t>");
    }
    return p + QStringLiteral("</w:r></w:p>");
  }

  QString Picture(const TfrxItem &pItem) {
    const QImage &img = m_pages.Picture(pItem.Data);
    // Returning before Relation is called keeps an empty picture out of the relations and the
    // media.
    if (img.isNull()) {
      return {};
    }
    const TfrxPictureStyle &st = m_pages.PictureStyle(pItem.Style);
    const QRectF r = pItem.Rect().normalized();
    QSizeF size(img.width(), img.height());
    // Without Stretch, one pixel counts as one report unit. With KeepAspect, a picture of 200 by
    // 100 in a view of 100 by 100 becomes 100 by 50, and Center then moves it down by 25.
    if (st.Stretch) {
      size = st.KeepAspect ? size.scaled(r.size(), Qt::KeepAspectRatio) : r.size();
    }
    size = size.boundedTo(r.size());
    QPointF at = r.topLeft();
    if (st.Center) {
      at = r.center() - QPointF(size.width() / 2, size.height() / 2);
    }
    // The number belongs to the drawing and not to the picture: one picture shown on two pages
    // gets two drawing ids and one relation id, since drawing ids should be unique in the
    // document.
    const int id = ++m_drawings;
    const QString rel = Relation(pItem.Data);
    // The frame takes the picture's final size and place, so its border follows the picture. Line
    // spacing is automatic here because an exact one would clip the inline picture to the height
    // of a line.
    QString p = QStringLiteral("<w:p><w:pPr>") + Frame(QRectF(at, size)) +
                Borders(st.Frame.Lines, st.Frame.Width, st.Frame.Color, st.Frame.Style) +
                QStringLiteral("<w:spacing w:before=\"0\" w:after=\"0\" w:line=\"240\" "
                               "w:lineRule=\"auto\"/></w:pPr><w:r><w:drawing>"
                               "<wp:inline distT=\"0\" distB=\"0\" distL=\"0\" distR=\"0\">");
    // The extent is given twice, for the inline drawing and for the picture's own shape, and the
    // two must agree.
    p += QStringLiteral("<wp:extent cx=\"%1\" cy=\"%2\"/><wp:docPr id=\"%3\" name=\"Imagen %3\"/>"
                        "<a:graphic><a:graphicData "
                        "uri=\"http://schemas.openxmlformats.org/drawingml/2006/picture\">"
                        "<pic:pic><pic:nvPicPr><pic:cNvPr id=\"%3\" name=\"Imagen %3\"/>"
                        "<pic:cNvPicPr/></pic:nvPicPr><pic:blipFill><a:blip r:embed=\"%4\"/>"
                        "<a:stretch><a:fillRect/></a:stretch></pic:blipFill><pic:spPr>"
                        "<a:xfrm><a:off x=\"0\" y=\"0\"/><a:ext cx=\"%1\" cy=\"%2\"/></a:xfrm>"
                        "<a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom></pic:spPr></pic:pic>"
                        "</a:graphicData></a:graphic></wp:inline></w:drawing></w:r></w:p>")
             .arg(Emu(size.width()))
             .arg(Emu(size.height()))
             .arg(id)
             .arg(rel);
    return p;
  }

  // Horizontal and vertical lines as one border of an empty frame.
  QString Line(const TfrxItem &pItem) {
    const TfrxLineStyle &st = m_pages.LineStyle(pItem.Style);
    const QRectF r = pItem.Rect().normalized();
    std::uint8_t side = 0;
    QRectF box;
    if (std::abs(pItem.H) < 0.5) {
      side = fl::Top;
      box = QRectF(r.left(), r.top(), std::max(r.width(), 1.0), std::max(st.Width, 1.0));
    } else if (std::abs(pItem.W) < 0.5) {
      side = fl::Left;
      box = QRectF(r.left(), r.top(), std::max(st.Width, 1.0), std::max(r.height(), 1.0));
    } else {
      return {};
    }
    return EmptyFrame(box, Borders(side, st.Width, st.Color, st.Style), kNoColor);
  }

  // All four sides are drawn with the shape's pen, and a transparent pen or fill simply leaves its
  // part out.
  QString Shape(const TfrxItem &pItem) {
    const TfrxShapeStyle &st = m_pages.ShapeStyle(pItem.Style);
    return EmptyFrame(pItem.Rect().normalized(),
                      Borders(fl::All, st.Pen.Width, st.Pen.Color, st.Pen.Style), st.Fill);
  }

  /// word/_rels/document.xml.rels
  QByteArray Relations() const {
    QString out =
        QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
                       "<Relationships "
                       "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">");
    // The target's number is the picture index plus one, while the id follows the order of first
    // use. If picture 4 is the first one shown, it gets rId1 and media/image5.png. Media must
    // build the same names, or the relation points nowhere.
    for (const auto &[picture, rel] : m_relations) {
      out += QStringLiteral("<Relationship Id=\"%1\" "
                            "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                            "relationships/image\" Target=\"media/image%2.png\"/>")
                 .arg(rel)
                 .arg(picture + 1);
    }
    return (out + QStringLiteral("</Relationships>")).toUtf8();
  }
  /// The pictures the document shows, as PNG: (package path, bytes).
  std::vector<std::pair<QString, QByteArray>> Media() const {
    std::vector<std::pair<QString, QByteArray>> out;
    for (const auto &[picture, rel] : m_relations) {
      QByteArray png;
      QBuffer buffer(&png);
      buffer.open(QIODevice::WriteOnly);
      // Saved again as PNG from the decoded image, which matches the one picture type the content
      // types declare.
      m_pages.Picture(picture).save(&buffer, "PNG");
      out.emplace_back(QStringLiteral("word/media/image%1.png").arg(picture + 1), png);
    }
    return out;
  }

private:
  // Carries only borders and fill. The line of 20 twips, one point, with the tiny run keeps the
  // paragraph's own text height from pushing past a thin frame.
  QString EmptyFrame(const QRectF &pRect, const QString &pStBorders, QRgb pFill) {
    QString p = QStringLiteral("<w:p><w:pPr>") + Frame(pRect) + pStBorders;
    if (qAlpha(pFill) != 0) {
      p +=
          QStringLiteral("<w:shd w:val=\"clear\" w:color=\"auto\" w:fill=\"%1\"/>").arg(Hex(pFill));
    }
    return p +
           QStringLiteral("<w:spacing w:before=\"0\" w:after=\"0\" w:line=\"20\" "
                          "w:lineRule=\"exact\"/></w:pPr><w:r>") +
           kEmptyRun + QStringLiteral("</w:r></w:p>");
  }

  // Each picture of the document is stored once, whatever pages show it.
  QString Relation(std::uint32_t pInPicture) {
    auto found = m_relations.find(pInPicture);
    if (found == m_relations.end()) {
      // The map's size is read before the insertion, so ids run from rId1 without gaps. They are
      // separate from the rId1 of the package's own relations, as each relations part has its own
      // ids.
      found = m_relations.emplace(pInPicture, QStringLiteral("rId%1").arg(m_relations.size() + 1))
                  .first;
    }
    return found->second;
  }

  const TfrxPreparedPages &m_pages;
  std::map<std::uint32_t, QString> m_relations; // picture index -> relation id
  int m_drawings = 0;
};

} // namespace

QString TfrxDOCXExport::DoExport(const TfrxPreparedPages &pPages, const QString &pStFileName) {
  // Checked before the zip writer exists, so an empty report fails without starting a file.
  if (pPages.Empty()) {
    throw rtl::Exception(QStringLiteral("El reporte no tiene páginas para exportar."));
  }
  TDocument doc(pPages);
  QString body = QStringLiteral(
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
      "<w:document "
      "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
      "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
      "xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\" "
      "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
      "xmlns:pic=\"http://schemas.openxmlformats.org/drawingml/2006/picture\"><w:body>");
  for (int p = 0; p < pPages.Count(); ++p) {
    const TfrxPreparedPage &page = pPages.Page(p);
    // Paragraphs follow the order of the page's items.
    for (const TfrxItem &item : page.Items) {
      switch (item.Kind) {
      case TfrxItemKind::Text:
        body += doc.Text(item);
        break;
      case TfrxItemKind::Picture:
        body += doc.Picture(item);
        break;
      case TfrxItemKind::Line:
        body += doc.Line(item);
        break;
      case TfrxItemKind::Shape:
        body += doc.Shape(item);
        break;
      }
    }
    // A page ends with its section; the last one's properties close the body.
    if (p + 1 < pPages.Count()) {
      // Section properties inside a paragraph end the section there, and the next page starts a
      // new one with its own paper size. The last page's go straight into the body instead; a
      // single-page report uses that branch alone.
      body += QStringLiteral("<w:p><w:pPr><w:spacing w:before=\"0\" w:after=\"0\"/>") +
              Section(page.Setup) + QStringLiteral("</w:pPr><w:r>") + kEmptyRun +
              QStringLiteral("</w:r></w:p>");
    } else {
      body += QStringLiteral("<w:p><w:pPr><w:spacing w:before=\"0\" w:after=\"0\"/></w:pPr>"
                             "<w:r>") +
              kEmptyRun + QStringLiteral("</w:r></w:p>") + Section(page.Setup);
    }
    Progress(p + 1, pPages.Count());
  }
  body += QStringLiteral("</w:body></w:document>");

  // The body is complete by now, so an error in converting an item comes up before the writer is
  // opened.
  TZipWriter zip(pStFileName);
  // Png is declared by extension, which covers every media file without an entry for each. The
  // document needs its own override, because the default for xml is the generic type.
  zip.Add(QStringLiteral("[Content_Types].xml"),
          QByteArrayLiteral(
              "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
              "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
              "<Default Extension=\"rels\" "
              "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
              "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
              "<Default Extension=\"png\" ContentType=\"image/png\"/>"
              "<Override PartName=\"/word/document.xml\" "
              "ContentType=\"application/"
              "vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>"
              "</Types>"));
  // The entry point of the package: a reader finds the main document through this relation.
  zip.Add(QStringLiteral("_rels/.rels"),
          QByteArrayLiteral(
              "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
              "<Relationships "
              "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
              "<Relationship Id=\"rId1\" "
              "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
              "officeDocument\" Target=\"word/document.xml\"/></Relationships>"));
  zip.Add(QStringLiteral("word/document.xml"), body.toUtf8());
  zip.Add(QStringLiteral("word/_rels/document.xml.rels"), doc.Relations());
  // Media returns a fresh list that lives as long as the loop, so the bytes can be moved into the
  // writer without a copy.
  for (auto &[name, bytes] : doc.Media()) {
    zip.Add(name, std::move(bytes));
  }
  // Called after all the parts have been added.
  zip.Commit();
  return pStFileName;
}

} // namespace zplexar::report
