/*
 * Reads the look of a chart's series out of a Delphi property stream and paints series with values
 * as a picture. The two halves meet in TfrxChartSeries: the stream gives kind, title and colour,
 * while the values and labels DrawChart needs are not filled in here. The stream is not parsed in
 * full; class and property names are searched with their length bytes, and the small readers
 * decode the value that follows. DrawChart drops empty series, then takes one of three routes:
 * pies, horizontal bars, or a vertical value axis with areas, bars and lines in layers. Colours
 * left at 0 come from the palette by place.
 */
#include "platform/report/Chart.h"

#include "platform/report/Report.h"

#include <QFont>
#include <QPainter>
#include <QPolygonF>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

namespace zplexar::report {

namespace {

constexpr QRgb kPalette[] = {0xFF4472C4u, 0xFFED7D31u, 0xFFA5A5A5u, 0xFFFFC000u,
                             0xFF5B9BD5u, 0xFF70AD47u, 0xFF264478u, 0xFF9E480Eu};

// Delphi's named colours as a stream writes them (an identifier).
qint64 NamedColour(const QByteArray &pName, bool &pOk) {
  // Values keep Delphi's byte order, blue high and red low: clRed is 0x0000FF and clBlue 0xFF0000.
  // ChartSeriesLooks passes them through TColorToRgb, just as it does with numeric colours.
  static const std::pair<const char *, qint64> names[] = {
      {"clBlack", 0x000000}, {"clMaroon", 0x000080},  {"clGreen", 0x008000},
      {"clOlive", 0x008080}, {"clNavy", 0x800000},    {"clPurple", 0x800080},
      {"clTeal", 0x808000},  {"clGray", 0x808080},    {"clSilver", 0xC0C0C0},
      {"clRed", 0x0000FF},   {"clLime", 0x00FF00},    {"clYellow", 0x00FFFF},
      {"clBlue", 0xFF0000},  {"clFuchsia", 0xFF00FF}, {"clAqua", 0xFFFF00},
      {"clWhite", 0xFFFFFF}};
  for (const auto &[name, value] : names)
    if (pName.compare(name, Qt::CaseInsensitive) == 0) {
      pOk = true;
      return value;
    }
  // Failure has to be told by pOk, because the 0 returned here is also the value of clBlack.
  pOk = false;
  return 0;
}

// A value of a Delphi property stream at pData[i] (its type byte first), as
// an integer or an identifier; false for other types.
bool StreamInteger(const QByteArray &pData, qsizetype i, qint64 &pValue) {
  if (i >= pData.size())
    return false;
  const auto *b = reinterpret_cast<const uchar *>(pData.constData());
  // Bytes left after the type byte. The cases compare it with what they need before reading, so a
  // truncated stream gives false and not a read past the end.
  const qsizetype left = pData.size() - i - 1;
  switch (pData[i]) {
  case 2:
    if (left < 1)
      return false;
    pValue = static_cast<qint8>(b[i + 1]);
    return true;
  case 3:
    if (left < 2)
      return false;
    // Low byte first, then narrowed to a signed type: the bytes 0x00 0xFF make 0xFF00, which is
    // -256.
    pValue = static_cast<qint16>(b[i + 1] | (b[i + 2] << 8));
    return true;
  case 4:
    if (left < 4)
      return false;
    pValue = static_cast<qint32>(
        static_cast<quint32>(b[i + 1]) | (static_cast<quint32>(b[i + 2]) << 8) |
        (static_cast<quint32>(b[i + 3]) << 16) | (static_cast<quint32>(b[i + 4]) << 24));
    return true;
  // An identifier is a length byte and then the name. A name missing from the table makes the read
  // fail, so the series keeps its palette colour.
  case 7: {
    if (left < 1 || left < 1 + b[i + 1])
      return false;
    bool ok = false;
    pValue = NamedColour(pData.mid(i + 2, b[i + 1]), ok);
    return ok;
  }
  default:
    return false;
  }
}

bool StreamString(const QByteArray &pData, qsizetype i, QString &pValue) {
  if (i + 1 >= pData.size())
    return false;
  const auto *b = reinterpret_cast<const uchar *>(pData.constData());
  // The short form has a one-byte length, so the text starts two bytes after the type byte's
  // index; the long forms below have a four-byte length and start five bytes after it.
  if (pData[i] == 6) {
    if (i + 2 + b[i + 1] > pData.size())
      return false;
    pValue = QString::fromLatin1(pData.mid(i + 2, b[i + 1]));
    return true;
  }
  if (pData[i] == 0x0C || pData[i] == 0x14 || pData[i] == 0x12) {
    if (i + 5 > pData.size())
      return false;
    const quint32 length = static_cast<quint32>(b[i + 1]) | (static_cast<quint32>(b[i + 2]) << 8) |
                           (static_cast<quint32>(b[i + 3]) << 16) |
                           (static_cast<quint32>(b[i + 4]) << 24);
    // For 0x12 the length counts UTF-16 units, so 10 means 20 bytes; for the other two types it
    // counts bytes.
    const qsizetype bytes = pData[i] == 0x12 ? qsizetype(length) * 2 : qsizetype(length);
    // A length over 4096 is refused even if the data would hold it, as is a text that runs past
    // the end.
    if (length > 4096 || i + 5 + bytes > pData.size())
      return false;
    const QByteArray raw = pData.mid(i + 5, bytes);
    pValue = pData[i] == 0x12
                 ? QString::fromUtf16(reinterpret_cast<const char16_t *>(raw.constData()), length)
             : pData[i] == 0x14 ? QString::fromUtf8(raw)
                                : QString::fromLatin1(raw);
    return true;
  }
  return false;
}

// The value that follows the property name pName inside pSegment.
qsizetype AfterProperty(const QByteArray &pSegment, const char *pName) {
  // The length byte is part of the key, so "Title" is searched as 0x05 followed by the name and
  // does not match inside a longer property name. The result is the index of the value's type
  // byte: a key found at 40 gives 46.
  QByteArray key(1, static_cast<char>(std::strlen(pName)));
  key += pName;
  const qsizetype at = pSegment.indexOf(key);
  return at < 0 ? -1 : at + key.size();
}

} // namespace

QRgb ChartPalette(size_t pInIndex) {
  // The palette has eight colours and wraps: index 8 gives the first again.
  return kPalette[pInIndex % std::size(kPalette)];
}

std::vector<TfrxChartSeries> ChartSeriesLooks(const QByteArray &pStored) {
  // Each series is a component of the stream: its class name as a short
  // string ("TBarSeries"), then its instance name, then its properties.
  static const QRegularExpression series(
      QStringLiteral("T(Bar|HorizBar|Line|FastLine|Area|HorizArea|Pie|Point|Bubble)Series"));
  // Latin-1 maps one byte to one character, so positions matched in this string are also indexes
  // into pStored.
  const QString latin = QString::fromLatin1(pStored);
  struct TFound {
    qsizetype At;
    TfrxChartSeries Series;
  };
  // Positions are gathered in a first pass because a series' properties end where the next
  // accepted series begins.
  std::vector<TFound> found;
  for (QRegularExpressionMatchIterator it = series.globalMatch(latin); it.hasNext();) {
    const QRegularExpressionMatch m = it.next();
    const qsizetype at = m.capturedStart();
    // The byte before a class name must equal its length, 10 for "TBarSeries"; this drops text
    // that merely contains such a name. A match at 0 has no byte before it.
    if (at == 0 || static_cast<uchar>(pStored[at - 1]) != m.capturedLength())
      continue;
    TfrxChartSeries look;
    const QString kind = m.captured(1);
    // Several classes share a look: HorizArea becomes Area, FastLine and Point become Line, and
    // Bubble falls through to Bar.
    look.Kind = kind == QLatin1String("Pie")           ? TfrxChartSeries::TKind::Pie
                : kind == QLatin1String("HorizBar")    ? TfrxChartSeries::TKind::HorizBar
                : kind.contains(QLatin1String("Area")) ? TfrxChartSeries::TKind::Area
                : kind == QLatin1String("Line") || kind == QLatin1String("FastLine") ||
                        kind == QLatin1String("Point")
                    ? TfrxChartSeries::TKind::Line
                    : TfrxChartSeries::TKind::Bar;
    // The instance name follows, length first, and serves as title until a readable Title property
    // replaces it. mid() shortens the text if the length runs past the end.
    const qsizetype name = m.capturedEnd();
    if (name < pStored.size()) {
      const auto length = static_cast<uchar>(pStored[name]);
      look.Title = QString::fromLatin1(pStored.mid(name + 1, length));
    }
    found.push_back({at, look});
  }
  std::vector<TfrxChartSeries> looks;
  for (size_t k = 0; k < found.size(); ++k) {
    const qsizetype end = k + 1 < found.size() ? found[k + 1].At : pStored.size();
    const QByteArray segment = pStored.mid(found[k].At, end - found[k].At);
    TfrxChartSeries look = found[k].Series;
    qint64 colour = 0;
    // The forced alpha keeps an explicit black apart from 0, which DrawChart takes as a request
    // for the palette's colour.
    if (const qsizetype at = AfterProperty(segment, "SeriesColor");
        at >= 0 && StreamInteger(segment, at, colour) && TColorToRgb(colour) != kNoColor)
      look.Color = TColorToRgb(colour) | 0xFF000000u;
    if (const qsizetype at = AfterProperty(segment, "ColorEachPoint");
        at >= 0 && at < segment.size())
      look.EachPoint = segment[at] == '\x09'; // the stream's True
    QString title;
    if (const qsizetype at = AfterProperty(segment, "Title");
        at >= 0 && StreamString(segment, at, title))
      look.Title = title;
    looks.push_back(look);
  }
  return looks;
}

QImage DrawChart(int pInWidth, int pInHeight, const std::vector<TfrxChartSeries> &pSeries) {
  const int w = pInWidth, h = pInHeight;
  QImage image(w, h, QImage::Format_RGB32);
  image.fill(Qt::white);
  // Pointers into pSeries, in its order. Palette places are counted in this list, so an empty
  // series uses up no colour.
  std::vector<const TfrxChartSeries *> shown;
  for (const TfrxChartSeries &s : pSeries)
    if (!s.Values.empty())
      shown.push_back(&s);
  if (shown.empty())
    return image;
  auto colourOf = [&](size_t pIndex) {
    return shown[pIndex]->Color ? shown[pIndex]->Color : ChartPalette(pIndex);
  };
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  QFont font(QStringLiteral("Liberation Sans"));
  // Text scales with the picture: a height of 360 gives 20 pixels, and under 198 the minimum of 10
  // applies.
  font.setPixelSize(std::max(10, h / 18));
  p.setFont(font);
  const int em = font.pixelSize();
  if (shown.front()->Kind == TfrxChartSeries::TKind::Pie) {
    // Every pie series side by side, each under its title when there are
    // several; one legend of the slices' labels on the right.
    std::vector<const TfrxChartSeries *> pies;
    // The pie with the most values supplies the legend, since slice i has the same palette colour
    // in each pie. On a tie the earlier one stays.
    const TfrxChartSeries *labelled = shown.front();
    for (const TfrxChartSeries *s : shown)
      if (s->Kind == TfrxChartSeries::TKind::Pie) {
        pies.push_back(s);
        if (s->Values.size() > labelled->Values.size())
          labelled = s;
      }
    const bool titled = pies.size() > 1;
    const int title = titled ? em + 6 : 0;
    const int legend = w / 3;
    const int cell = (w - legend) / static_cast<int>(pies.size());
    // The circle must fit its cell in both directions. At 600 x 400 one pie gets min(400, 400) - 8
    // = 392 pixels; with two, em is 22, title 28 and cell 200, so side is min(192, 372) - 8 = 184.
    const int side = std::max(0, std::min(pies.size() > 1 ? cell - 8 : w * 2 / 3, h - title) - 8);
    for (size_t k = 0; k < pies.size(); ++k) {
      const TfrxChartSeries &pie = *pies[k];
      const double left = pies.size() > 1 ? static_cast<double>(k) * cell + (cell - side) / 2.0 : 4;
      if (titled) {
        p.setPen(Qt::black);
        p.drawText(QRectF(static_cast<double>(k) * cell, 2, cell, em + 4), Qt::AlignCenter,
                   pie.Title);
      }
      // Magnitudes are summed, so a negative value takes a slice of its size. If the total is 0
      // the spans become 0, which avoids dividing by it.
      double total = 0;
      for (double v : pie.Values)
        total += std::fabs(v);
      const QRectF circle(left, title + (h - title - side) / 2.0, side, side);
      // Qt measures angles anticlockwise from three o'clock in sixteenths of a degree; starting at
      // 90 with negative spans runs the slices clockwise from the top. Values 1 and 3 span 90 and
      // 270 degrees, the first passed as 1440 and -1440.
      double start = 90.0;
      for (size_t i = 0; i < pie.Values.size(); ++i) {
        const double span = total > 0 ? 360.0 * std::fabs(pie.Values[i]) / total : 0;
        p.setBrush(QColor::fromRgb(ChartPalette(i)));
        p.setPen(Qt::white);
        p.drawPie(circle, static_cast<int>(start * 16), static_cast<int>(-span * 16));
        start -= span;
      }
    }
    const int legendLeft = pies.size() > 1 ? cell * static_cast<int>(pies.size()) + 8 : side + 16;
    for (int i = 0; i < static_cast<int>(labelled->Values.size()); ++i) {
      const int y = 8 + i * (em + 4);
      p.fillRect(QRectF(legendLeft, y, em, em),
                 QColor::fromRgb(ChartPalette(static_cast<size_t>(i))));
      p.setPen(Qt::black);
      p.drawText(QPointF(legendLeft + 4 + em, y + em - 2), labelled->Labels.value(i));
    }
    return image;
  }
  // A legend on the right when several series share the axis, or of the
  // points of one series coloured point by point.
  const bool eachPoint = shown.size() == 1 && shown.front()->EachPoint;
  auto pointColour = [&](size_t pSeries, size_t pPoint) {
    return shown[pSeries]->EachPoint ? ChartPalette(pPoint) : colourOf(pSeries);
  };
  // Right edge of the plot. The legend moves it left, so it has to be settled before either axis
  // is scaled.
  double right = w - 8;
  if (shown.size() > 1 || eachPoint) {
    QStringList entries;
    std::vector<QRgb> colours;
    for (size_t i = 0; i < shown.size() && !eachPoint; ++i) {
      entries.append(shown[i]->Title);
      colours.push_back(colourOf(i));
    }
    for (size_t i = 0; eachPoint && i < shown.front()->Values.size(); ++i) {
      entries.append(shown.front()->Labels.value(static_cast<int>(i)));
      colours.push_back(ChartPalette(i));
    }
    const QFontMetricsF metrics(font);
    double widest = 0;
    for (const QString &entry : entries)
      widest = std::max(widest, metrics.horizontalAdvance(entry));
    // The legend takes what its widest entry needs, up to a third of the width. With w 600, em 20
    // and an entry of 70 it takes 106, leaving right at 486.
    const double legendWidth = std::min(w / 3.0, widest + em + 16);
    right = w - legendWidth - 8;
    for (size_t i = 0; i < colours.size(); ++i) {
      const double y = 8 + static_cast<double>(i) * (em + 4);
      p.fillRect(QRectF(right + 8, y, em, em), QColor::fromRgb(colours[i]));
      p.setPen(Qt::black);
      p.drawText(QRectF(right + 12 + em, y - 2, legendWidth - em - 4, em + 4),
                 Qt::AlignLeft | Qt::AlignVCenter, entries[static_cast<int>(i)]);
    }
  }
  // One series of another kind is enough to clear this; HorizBar series are then drawn as upright
  // bars with the rest.
  bool horizontal = true;
  for (const TfrxChartSeries *s : shown)
    horizontal = horizontal && s->Kind == TfrxChartSeries::TKind::HorizBar;
  // Starting both at 0 keeps the zero line inside the scale: values 3 and 5 give a range of 0 to
  // 5, and -2 and 5 one of -2 to 5.
  double top = 0, bottom = 0;
  size_t n = 0, bars = 0;
  const TfrxChartSeries *labelled = nullptr;
  for (const TfrxChartSeries *s : shown) {
    if (s->Kind == TfrxChartSeries::TKind::Pie)
      continue;
    for (double v : s->Values) {
      top = std::max(top, v);
      bottom = std::min(bottom, v);
    }
    // The longest series fixes the number of categories and names them; shorter ones leave their
    // last slots empty.
    if (s->Values.size() > n) {
      n = s->Values.size();
      labelled = s;
    }
    bars += s->Kind == TfrxChartSeries::TKind::Bar || s->Kind == TfrxChartSeries::TKind::HorizBar;
  }
  if (n == 0)
    return image;
  // When the values are all 0 the range would be empty and the scaling below would divide by 0.
  if (top == bottom)
    top = bottom + 1;
  if (horizontal) {
    const QFontMetricsF metrics(font);
    double widest = 0;
    for (const QString &label : labelled->Labels)
      widest = std::max(widest, metrics.horizontalAdvance(label));
    const double plotLeft = 8 + std::min(w / 4.0, widest + 8), plotTop = 8, plotBottom = h - 8;
    auto xOf = [&](double v) {
      return plotLeft + (v - bottom) / (top - bottom) * (right - plotLeft);
    };
    p.setPen(QColor(0x80, 0x80, 0x80));
    p.drawLine(QPointF(xOf(0), plotTop), QPointF(xOf(0), plotBottom));
    const double slot = (plotBottom - plotTop) / static_cast<double>(n);
    // Bars share 70 percent of a slot, with 15 percent free on either side: a slot of 100 with two
    // series gives bars of 35. Here the series are all HorizBar, so bars equals shown.size() and
    // is at least 1.
    const double thickness = slot * 0.7 / static_cast<double>(bars);
    for (size_t k = 0; k < shown.size(); ++k)
      for (size_t i = 0; i < shown[k]->Values.size(); ++i) {
        const double v = shown[k]->Values[i];
        // Categories climb from the bottom while series within a slot go downwards. With
        // plotBottom 308 and slot 100, the first category's first bar starts at 308 - 100 + 15 =
        // 223 and the second series' at 258.
        const double y = plotBottom - slot * static_cast<double>(i + 1) + slot * 0.15 +
                         thickness * static_cast<double>(k);
        // A negative value lies left of the zero line, so the smaller x becomes the rectangle's
        // edge and the width is taken as a distance.
        p.fillRect(QRectF(std::min(xOf(v), xOf(0)), y, std::fabs(xOf(v) - xOf(0)), thickness),
                   QColor::fromRgb(pointColour(k, i)));
      }
    p.setPen(Qt::black);
    for (size_t i = 0; i < n; ++i)
      p.drawText(QRectF(4, plotBottom - slot * static_cast<double>(i + 1), plotLeft - 8, slot),
                 Qt::AlignRight | Qt::AlignVCenter, labelled->Labels.value(static_cast<int>(i)));
    return image;
  }
  const double left = 8, plotTop = 8, plotBottom = h - em - 12;
  // Pixels grow downwards, so the value is subtracted from plotBottom: bottom lands on plotBottom
  // and top on plotTop.
  auto yOf = [&](double v) {
    return plotBottom - (v - bottom) / (top - bottom) * (plotBottom - plotTop);
  };
  p.setPen(QColor(0x80, 0x80, 0x80));
  p.drawLine(QPointF(left, yOf(0)), QPointF(right, yOf(0)));
  const double slot = (right - left) / static_cast<double>(n);
  // Areas first, bars over them, lines on top.
  for (const TfrxChartSeries::TKind pass :
       {TfrxChartSeries::TKind::Area, TfrxChartSeries::TKind::Bar, TfrxChartSeries::TKind::Line}) {
    // Counts bar series alone, unlike k, so that lines or areas listed between them leave no gap
    // in the slot.
    size_t bar = 0;
    for (size_t k = 0; k < shown.size(); ++k) {
      const TfrxChartSeries &s = *shown[k];
      const bool isBar =
          s.Kind == TfrxChartSeries::TKind::Bar || s.Kind == TfrxChartSeries::TKind::HorizBar;
      if (isBar && pass == TfrxChartSeries::TKind::Bar) {
        const double width = slot * 0.7 / static_cast<double>(bars);
        for (size_t i = 0; i < s.Values.size(); ++i) {
          const double x =
              left + slot * static_cast<double>(i) + slot * 0.15 + width * static_cast<double>(bar);
          p.fillRect(QRectF(x, std::min(yOf(s.Values[i]), yOf(0)), width,
                            std::fabs(yOf(s.Values[i]) - yOf(0))),
                     QColor::fromRgb(pointColour(k, i)));
        }
        ++bar;
        continue;
      }
      // Bars were handled above; what remains is drawn in the pass of its own kind, and the Bar
      // pass has nothing more to do.
      if (isBar || s.Kind != pass || pass == TfrxChartSeries::TKind::Bar)
        continue;
      // Points sit at the middle of their slot, in line with the group of bars and the label of
      // that category.
      QPolygonF points;
      for (size_t i = 0; i < s.Values.size(); ++i)
        points.append(QPointF(left + slot * static_cast<double>(i) + slot / 2, yOf(s.Values[i])));
      if (pass == TfrxChartSeries::TKind::Area) {
        QPolygonF area = points;
        // The outline is closed along the zero line, not the bottom of the plot, so negative
        // stretches fill upwards to it. first() and last() exist because shown holds no empty
        // series.
        area.append(QPointF(points.last().x(), yOf(0)));
        area.append(QPointF(points.first().x(), yOf(0)));
        p.setPen(Qt::NoPen);
        p.setBrush(QColor::fromRgb(colourOf(k)));
        p.drawPolygon(area);
      } else {
        p.setPen(QPen(QColor::fromRgb(colourOf(k)), std::max(2, h / 100)));
        p.drawPolyline(points);
      }
    }
  }
  p.setPen(Qt::black);
  // Labels may be fewer than values; value() then gives an empty text.
  for (size_t i = 0; i < n; ++i)
    p.drawText(QRectF(left + slot * static_cast<double>(i), plotBottom + 2, slot, em + 8),
               Qt::AlignHCenter | Qt::AlignTop, labelled->Labels.value(static_cast<int>(i)));
  return image;
}

} // namespace zplexar::report
