#include "platform/report/Renderer.h"

#include <QFontMetricsF>
#include <QGlyphRun>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QPolygonF>
#include <QRawFont>
#include <QTextLayout>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>

namespace zplexar::report {

namespace {

Qt::PenStyle QtPenStyle(TPenStyle pStyle) {
  switch (pStyle) {
  case TPenStyle::Dash:
    return Qt::DashLine;
  case TPenStyle::Dot:
    return Qt::DotLine;
  case TPenStyle::DashDot:
    return Qt::DashDotLine;
  case TPenStyle::DashDotDot:
    return Qt::DashDotDotLine;
  case TPenStyle::Solid:
  case TPenStyle::Double:
    break;
  }
  return Qt::SolidLine;
}

QPen MakePen(double pDoWidth, QRgb pColor, TPenStyle pStyle) {
  QPen pen(QColor::fromRgba(pColor));
  pen.setWidthF(pStyle == TPenStyle::Double ? std::max(pDoWidth, 3.0) / 3.0 : pDoWidth);
  pen.setStyle(QtPenStyle(pStyle));
  pen.setCapStyle(Qt::FlatCap);
  pen.setJoinStyle(Qt::MiterJoin);
  return pen;
}

// A line, or two thin parallel lines for the double style.
void DrawSegment(QPainter &p, QPointF a, QPointF b, double pDoWidth, QRgb pColor,
                 TPenStyle pStyle) {
  p.setPen(MakePen(pDoWidth, pColor, pStyle));
  if (pStyle != TPenStyle::Double) {
    p.drawLine(a, b);
    return;
  }
  const double len = std::hypot(b.x() - a.x(), b.y() - a.y());
  if (len <= 0) {
    return;
  }
  const double off = std::max(pDoWidth, 3.0) / 3.0;
  const QPointF n((a.y() - b.y()) / len * off, (b.x() - a.x()) / len * off);
  p.drawLine(a + n, b + n);
  p.drawLine(a - n, b - n);
}

void DrawFrame(QPainter &p, const QRectF &r, const TfrxFrame &f) {
  if (f.Lines == 0 || qAlpha(f.Color) == 0) {
    return;
  }
  if (f.Lines & fl::Left) {
    DrawSegment(p, r.topLeft(), r.bottomLeft(), f.Width, f.Color, f.Style);
  }
  if (f.Lines & fl::Top) {
    DrawSegment(p, r.topLeft(), r.topRight(), f.Width, f.Color, f.Style);
  }
  if (f.Lines & fl::Right) {
    DrawSegment(p, r.topRight(), r.bottomRight(), f.Width, f.Color, f.Style);
  }
  if (f.Lines & fl::Bottom) {
    DrawSegment(p, r.bottomLeft(), r.bottomRight(), f.Width, f.Color, f.Style);
  }
}

// Glyphs of one font on one kind of device, for drawing a text without laying
// it out again. Long listings draw hundreds of thousands of short texts; Qt
// shapes each one anew, which costs more than writing it. For a font whose
// shaping of Latin text is one glyph per character at its own advance (no
// ligatures, no kerning: what the layout measures), the glyph run is known
// from the characters alone and draws exactly what Qt would have drawn.
struct TGlyphMap {
  static constexpr char16_t kMapped = 0x0250; // Latin scripts, through Latin Extended-B

  QString Family;
  double Height = 0;
  std::uint8_t Style = 0;
  int Dpi = 0;
  QRawFont Raw;
  bool Usable = false;
  std::array<quint32, kMapped> Glyph{}; // 0: not in the font
  std::array<double, kMapped> Advance{};

  // Glyph indexes and pen positions of pText into the buffers; false when the
  // text has a character the map does not hold.
  bool Map(QStringView pText, std::vector<quint32> &pGlyphs, std::vector<QPointF> &pAt) const {
    pGlyphs.clear();
    pAt.clear();
    double x = 0;
    for (const QChar ch : pText) {
      const char16_t c = ch.unicode();
      if (c >= kMapped || Glyph[c] == 0) {
        return false;
      }
      pGlyphs.push_back(Glyph[c]);
      pAt.emplace_back(x, 0.0);
      x += Advance[c];
    }
    return true;
  }
};

const TGlyphMap &GlyphMap(const TfrxFont &pFont, const QFont &pDeviceFont,
                          const QPaintDevice *pDevice) {
  const int dpi = pDevice ? pDevice->logicalDpiY() : 0;
  // A handful of fonts per report; the map outlives a page, as the measuring
  // cache does, on the one thread that draws.
  static std::vector<std::unique_ptr<TGlyphMap>> cache;
  for (const auto &e : cache) {
    if (e->Dpi == dpi && e->Height == pFont.Height && e->Style == pFont.Style &&
        e->Family == pFont.Family) {
      return *e;
    }
  }
  if (cache.size() >= 64) {
    cache.erase(cache.begin());
  }
  auto map = std::make_unique<TGlyphMap>();
  map->Family = pFont.Family;
  map->Height = pFont.Height;
  map->Style = pFont.Style;
  map->Dpi = dpi;
  // Decorations are placed by Qt's text drawing; such fonts keep that path.
  const bool decorated = (pFont.Style & (fs::Underline | fs::StrikeOut)) != 0;
  const QFont font = pDevice ? QFont(pDeviceFont, pDevice) : pDeviceFont;
  map->Raw = QRawFont::fromFont(font);
  if (!decorated && map->Raw.isValid()) {
    QString chars;
    for (char16_t c = 0x20; c < TGlyphMap::kMapped; ++c) {
      // Control characters and the soft hyphen, which Qt does not draw, stay
      // out of the map.
      if (c != 0x7F && (c < 0x80 || c >= 0xA0) && c != 0xAD) {
        chars += QChar(c);
      }
    }
    std::vector<quint32> glyphs(static_cast<std::size_t>(chars.size()));
    int count = static_cast<int>(glyphs.size());
    if (map->Raw.glyphIndexesForChars(chars.constData(), static_cast<int>(chars.size()),
                                      glyphs.data(), &count) &&
        count == chars.size()) {
      std::vector<QPointF> advances(glyphs.size());
      map->Raw.advancesForGlyphIndexes(glyphs.data(), advances.data(), count);
      // The probe: every character the font has, and the pairs fonts like to
      // join, laid out by Qt and compared with the map glyph by glyph.
      QString probe =
          QStringLiteral("fi fl ff ffi ffl fj ft fb fh fk st ct Th ij IJ l\u00B7l Ta Te To Ty "
                         "Va Wa Ya AV AW AY LT LV LY ");
      for (int i = 0; i < count; ++i) {
        if (glyphs[static_cast<std::size_t>(i)] != 0) {
          map->Glyph[chars[i].unicode()] = glyphs[static_cast<std::size_t>(i)];
          map->Advance[chars[i].unicode()] = advances[static_cast<std::size_t>(i)].x();
          probe += chars[i];
        }
      }
      std::vector<quint32> expected;
      std::vector<QPointF> at;
      QTextLayout layout(probe, font, pDevice ? const_cast<QPaintDevice *>(pDevice) : nullptr);
      layout.beginLayout();
      layout.createLine();
      layout.endLayout();
      const QList<QGlyphRun> runs = layout.glyphRuns();
      if (runs.size() == 1 && map->Map(probe, expected, at)) {
        const QList<quint32> shaped = runs.front().glyphIndexes();
        const QList<QPointF> positions = runs.front().positions();
        bool same = shaped.size() == static_cast<qsizetype>(expected.size()) &&
                    positions.size() == shaped.size() &&
                    runs.front().rawFont().familyName() == map->Raw.familyName();
        for (qsizetype i = 0; same && i < shaped.size(); ++i) {
          const auto k = static_cast<std::size_t>(i);
          same = shaped[i] == expected[k] &&
                 std::abs(positions[i].x() - positions[0].x() - at[k].x()) < 1e-6 &&
                 std::abs(positions[i].y() - positions[0].y()) < 1e-6;
        }
        map->Usable = same;
      }
    }
  }
  cache.push_back(std::move(map));
  return *cache.back();
}

// Draws one line of text with its baseline starting at pAt, from the glyph map
// when it holds every character, else through Qt's text layout.
void DrawRun(QPainter &p, const TGlyphMap *pMap, QStringView pText, QPointF pAt) {
  static std::vector<quint32> glyphs;
  static std::vector<QPointF> at;
  if (pMap && pMap->Usable && pMap->Map(pText, glyphs, at)) {
    if (glyphs.empty()) {
      return;
    }
    QGlyphRun run;
    run.setRawFont(pMap->Raw);
    run.setRawData(glyphs.data(), at.data(), static_cast<int>(glyphs.size()));
    p.drawGlyphRun(pAt, run);
    return;
  }
  p.drawText(pAt, pText.toString());
}

// A wrapped line of a justified text: the words spread so that the line fills
// the box; the blanks between them share the space left over.
void DrawJustified(QPainter &p, QStringView pLine, QPointF pAt, double pDoWidth,
                   const TfrxFont &pFont, const TGlyphMap *pMap) {
  for (const TfrxPlacedWord &w : JustifiedWords(pLine, pAt.x(), pDoWidth, pFont)) {
    DrawRun(p, pMap, w.Text, QPointF(w.X, pAt.y()));
  }
}

// One line of a text with runs (bold, italic, a colour, sub- and superscript
// from a memo's HTML tags): each stretch in its own font, one after another.
void DrawStyledLine(QPainter &p, const QString &pStText, const TfrxTextLine &pLine,
                    const std::vector<TfrxTextRun> &pRuns, QPointF pAt, const TfrxFont &pFont,
                    double pDoDpi) {
  const int end = pLine.Start + pLine.Length;
  double x = pAt.x();
  int i = pLine.Start;
  while (i < end) {
    // The run covering i, or the plain stretch up to the next run.
    const TfrxTextRun *current = nullptr;
    int stop = end;
    for (const TfrxTextRun &run : pRuns) {
      if (run.Start <= i && i < run.Start + run.Length) {
        current = &run;
        stop = std::min(end, run.Start + run.Length);
        break;
      }
      if (run.Start > i)
        stop = std::min(stop, run.Start);
    }
    TfrxFont font = current ? RunFont(pFont, *current) : pFont;
    double y = pAt.y();
    const QStringView piece = QStringView(pStText).mid(i, stop - i);
    if (current && current->Back != kNoColor) {
      const QFontMetricsF fm(ReportFont(font));
      p.fillRect(QRectF(x, y - fm.ascent(), TextWidth(piece, font), fm.ascent() + fm.descent()),
                 QColor::fromRgba(current->Back));
    }
    if (current && current->Shift != 0) {
      const double height = font.Height;
      font.Height = height * 0.7;
      y += current->Shift > 0 ? -height * 0.35 : height * 0.15;
    }
    p.setFont(DeviceFont(font, pDoDpi));
    p.setPen(QColor::fromRgba(font.Color));
    p.drawText(QPointF(x, y), piece.toString());
    x += TextWidth(piece, font);
    i = stop;
  }
}

// Fonts of the text styles, made once per page rather than once per item.
struct TFontCache {
  struct TEntry {
    QFont Font;
    TfrxFont Source;
    double Ascent = 0;
    double Descent = 0;
    double LineHeight = 0;
    const TGlyphMap *Glyphs = nullptr; // Not owned.
  };
  // Entries are made on first use: a page draws few of a document's styles.
  TFontCache(std::size_t pSize, double pDoDpi, const QPaintDevice *pDevice)
      : Entries(pSize), Dpi(pDoDpi), Device(pDevice) {}
  const TEntry &Get(std::uint32_t pInStyle, const TfrxTextStyle &pStyle) {
    std::unique_ptr<TEntry> &e = Entries[pInStyle];
    if (!e) {
      e = std::make_unique<TEntry>();
      e->Font = DeviceFont(pStyle.Font, Dpi);
      e->Source = pStyle.Font;
      const QFontMetricsF fm(ReportFont(pStyle.Font));
      e->Ascent = fm.ascent();
      e->Descent = fm.descent();
      e->LineHeight = LineHeight(pStyle.Font);
      e->Glyphs = &GlyphMap(pStyle.Font, e->Font, Device);
    }
    return *e;
  }
  std::vector<std::unique_ptr<TEntry>> Entries;
  double Dpi;
  const QPaintDevice *Device; // Not owned.
  /// Font entry whose font and colour the painter has now; nullptr after
  /// anything else changed them. Styles that differ only in alignment or
  /// frame share it, so their texts need no change of painter state.
  const TEntry *Current = nullptr;
};

void DrawText(QPainter &p, const TfrxPreparedPages &pPages, const TfrxItem &pItem,
              TFontCache &pFonts) {
  const TfrxTextStyle &st = pPages.TextStyle(pItem.Style);
  const QRectF rect = pItem.Rect().normalized();
  if (qAlpha(st.Fill) != 0) {
    p.fillRect(rect, QColor::fromRgba(st.Fill));
  }
  const QString &text = pPages.Text(pItem);
  const std::vector<TfrxTextRun> &runs = pPages.Runs(pItem.Data);
  if (!text.isEmpty()) {
    // A rotated text is laid out in a box whose sides are swapped.
    const int rotation = ((st.Rotation % 360) + 360) % 360;
    const bool sideways = rotation == 90 || rotation == 270;
    const QRectF box(0, 0, sideways ? rect.height() : rect.width(),
                     sideways ? rect.width() : rect.height());
    const auto lines = BreakText(text, st, box.width());
    const TFontCache::TEntry &font = pFonts.Get(pItem.Style, st);
    const double lineHeight = font.LineHeight;
    const TfrxTextPlacement place(lines, st, box, lineHeight, font.Ascent + font.Descent);
    const bool overflows = place.Overflows;
    // Saving the painter state costs every PDF page a few operators per item;
    // the plain case (upright, inside its box) draws at the rectangle's offset.
    const bool transformed = rotation != 0 || overflows;
    QPointF origin = rect.topLeft();
    if (transformed) {
      p.save();
      p.translate(rect.center());
      p.rotate(-rotation);
      p.translate(-box.width() / 2, -box.height() / 2);
      origin = QPointF(0, 0);
      if (overflows) {
        p.setClipRect(box, Qt::IntersectClip);
      }
    }
    if (transformed || pFonts.Current == nullptr || !(pFonts.Current->Source == font.Source)) {
      p.setFont(font.Font);
      p.setPen(QColor::fromRgba(st.Font.Color));
      pFonts.Current = transformed ? nullptr : &font;
    }
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const TfrxTextLine &line = lines[i];
      if (!place.Shown(i)) {
        continue;
      }
      const QPointF at =
          origin +
          QPointF(place.LineX(line), place.Top + lineHeight * static_cast<double>(i) + font.Ascent);
      if (!runs.empty()) {
        DrawStyledLine(p, text, line, runs, at, st.Font, pFonts.Dpi);
        pFonts.Current = nullptr; // the runs changed the font and pen
      } else if (st.HAlign == THAlign::Justify && line.Wrapped) {
        DrawJustified(p, QStringView(text).mid(line.Start, line.Length), at,
                      box.width() - 2 * st.GapX, st.Font, font.Glyphs);
      } else {
        DrawRun(p, font.Glyphs, QStringView(text).mid(line.Start, line.Length), at);
      }
    }
    if (transformed) {
      p.restore();
    }
  }
  if (st.Frame.Lines != 0) {
    DrawFrame(p, rect, st.Frame);
    pFonts.Current = nullptr; // the frame changed the pen
  }
}

void DrawPicture(QPainter &p, const TfrxPreparedPages &pPages, const TfrxItem &pItem) {
  const TfrxPictureStyle &st = pPages.PictureStyle(pItem.Style);
  const QImage &img = pPages.Picture(pItem.Data);
  const QRectF rect = pItem.Rect().normalized();
  if (!img.isNull() && img.width() > 0 && img.height() > 0) {
    QSizeF size(img.width(), img.height()); // natural size: one pixel per unit
    if (st.Stretch) {
      size = rect.size();
      if (st.KeepAspect) {
        size = QSizeF(img.width(), img.height()).scaled(rect.size(), Qt::KeepAspectRatio);
      }
    }
    QPointF at = rect.topLeft();
    if (st.Center) {
      at = QPointF(rect.center().x() - size.width() / 2, rect.center().y() - size.height() / 2);
    }
    p.save();
    p.setClipRect(rect, Qt::IntersectClip);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(QRectF(at, size), img);
    p.restore();
  }
  DrawFrame(p, rect, st.Frame);
}

void DrawLine(QPainter &p, const TfrxPreparedPages &pPages, const TfrxItem &pItem) {
  const TfrxLineStyle &st = pPages.LineStyle(pItem.Style);
  DrawSegment(p, QPointF(pItem.X, pItem.Y), QPointF(pItem.X + pItem.W, pItem.Y + pItem.H), st.Width,
              st.Color, st.Style);
}

void DrawShape(QPainter &p, const TfrxPreparedPages &pPages, const TfrxItem &pItem) {
  const TfrxShapeStyle &st = pPages.ShapeStyle(pItem.Style);
  const QRectF r = pItem.Rect().normalized();
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  if (qAlpha(st.Pen.Color) != 0 && st.Pen.Width > 0) {
    QPen pen = MakePen(st.Pen.Width, st.Pen.Color, st.Pen.Style);
    pen.setStyle(st.Pen.Style == TPenStyle::Double ? Qt::SolidLine : pen.style());
    p.setPen(pen);
  } else {
    p.setPen(Qt::NoPen);
  }
  p.setBrush(qAlpha(st.Fill) != 0 ? QBrush(QColor::fromRgba(st.Fill)) : QBrush(Qt::NoBrush));
  switch (st.Kind) {
  case TfrxShapeKind::Rectangle:
    p.drawRect(r);
    break;
  case TfrxShapeKind::RoundRectangle:
    p.drawRoundedRect(r, st.Curve, st.Curve);
    break;
  case TfrxShapeKind::Ellipse:
    p.drawEllipse(r);
    break;
  case TfrxShapeKind::Triangle:
    p.drawPolygon(QPolygonF({QPointF(r.center().x(), r.top()), r.bottomRight(), r.bottomLeft()}));
    break;
  case TfrxShapeKind::Diamond:
    p.drawPolygon(
        QPolygonF({QPointF(r.center().x(), r.top()), QPointF(r.right(), r.center().y()),
                   QPointF(r.center().x(), r.bottom()), QPointF(r.left(), r.center().y())}));
    break;
  }
  p.restore();
}

} // namespace

void TfrxRenderer::DrawPage(QPainter &pPainter, const TfrxPreparedPages &pPages, int pInPage,
                            double pDoDpi) {
  if (pInPage < 0 || pInPage >= pPages.Count()) {
    return;
  }
  // Fonts are sized at the device's own resolution (Qt converts points with it),
  // while the scale carries the zoom.
  const double deviceDpi = pPainter.device() ? pPainter.device()->logicalDpiY() : pDoDpi;
  TFontCache fonts(pPages.TextStyleCount(), deviceDpi, pPainter.device());
  pPainter.save();
  pPainter.scale(pDoDpi / kUnitsPerInch, pDoDpi / kUnitsPerInch);
  for (const TfrxItem &item : pPages.Page(pInPage).Items) {
    switch (item.Kind) {
    case TfrxItemKind::Text:
      DrawText(pPainter, pPages, item, fonts);
      break;
    case TfrxItemKind::Picture:
      DrawPicture(pPainter, pPages, item);
      fonts.Current = nullptr;
      break;
    case TfrxItemKind::Line:
      DrawLine(pPainter, pPages, item);
      fonts.Current = nullptr;
      break;
    case TfrxItemKind::Shape:
      DrawShape(pPainter, pPages, item);
      fonts.Current = nullptr;
      break;
    }
  }
  pPainter.restore();
}

QImage TfrxRenderer::RenderPage(const TfrxPreparedPages &pPages, int pInPage, double pDoDpi,
                                QImage::Format pFormat) {
  if (pInPage < 0 || pInPage >= pPages.Count()) {
    return {};
  }
  const TfrxPreparedPage &page = pPages.Page(pInPage);
  const double scale = pDoDpi / kUnitsPerInch;
  QImage img(static_cast<int>(std::lround(page.WidthUnits() * scale)),
             static_cast<int>(std::lround(page.HeightUnits() * scale)), pFormat);
  const int dpm = static_cast<int>(std::lround(pDoDpi / 0.0254));
  img.setDotsPerMeterX(dpm);
  img.setDotsPerMeterY(dpm);
  img.fill(Qt::white);
  QPainter painter(&img);
  painter.setRenderHint(QPainter::TextAntialiasing);
  DrawPage(painter, pPages, pInPage, pDoDpi);
  painter.end();
  return img;
}

} // namespace zplexar::report
