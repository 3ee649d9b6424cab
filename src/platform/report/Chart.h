// Report engine: drawing a chart object's series (bar, line, area, pie) with
// their colours and a legend, as a picture the layout places.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QRgb>
#include <QStringList>

#include <vector>

namespace zplexar::report {

struct TfrxChartSeries {
  enum class TKind { Bar, HorizBar, Line, Area, Pie };
  TKind Kind = TKind::Bar;
  QString Title;
  QRgb Color = 0;         ///< 0 (no alpha): the palette's colour for its place
  bool EachPoint = false; ///< each bar in the palette's colour for its place
  QStringList Labels;
  std::vector<double> Values;
};

/// The series the chart's stored settings (the chart's own property stream)
/// declare, in their order, with kind, title and colour; empty when the
/// stream names none.
std::vector<TfrxChartSeries> ChartSeriesLooks(const QByteArray &pStored);

/// The chart at pInWidth x pInHeight pixels: bars side by side in each
/// category, lines and areas over them on one value axis (horizontal bars
/// along a vertical axis of categories, the first at the bottom, when all
/// series are); when the first series is a pie, every pie series side by
/// side, each under its title when there are several. A legend of the
/// series' titles when there is more than one series; of the points' labels
/// for a pie or a single series coloured point by point. Empty series draw
/// nothing.
QImage DrawChart(int pInWidth, int pInHeight, const std::vector<TfrxChartSeries> &pSeries);

/// The colour a chart gives its n-th series (or a pie its n-th slice).
QRgb ChartPalette(size_t pInIndex);

} // namespace zplexar::report
