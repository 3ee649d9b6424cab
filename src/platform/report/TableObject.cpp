/*
 * Reads the table properties of a report template and works out the grid: which cells print, how
 * tall rows become and how wide columns become. Columns and rows are found by type among the
 * table's child objects on each call, so their order there is the grid order. PrintedCells comes
 * first; its places are then passed to RowHeights and ColumnWidths with measurements in the same
 * order. Both return new sizes and leave the table's own Height and Width as they were.
 */
#include "platform/report/TableObject.h"

#include "platform/rtl/Exception.h"

#include <algorithm>

namespace zplexar::report {

namespace {

// Case is ignored but spaces are not, and any other text counts as false without an error.
bool IsTrue(const QString &pStValue) {
  return pStValue.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0;
}

// Accepts 1 to 10000 after trimming; anything else throws. PrintedCells relies on spans of at
// least 1 when it marks and cuts them.
int Span(const TfrxComponent &pObject, const QString &pStName, const QString &pStValue) {
  bool ok = false;
  const int value = pStValue.trimmed().toInt(&ok);
  if (!ok || value < 1 || value > 10000)
    throw rtl::Exception(QStringLiteral("Valor '%1' no válido para %2 de '%3'.")
                             .arg(pStValue, pStName, pObject.Name));
  return value;
}

} // namespace

bool TfrxTableColumn::SetProperty(const QString &pStName, const QString &pStValue) {
  // The base class gets the first look; false at the end tells the caller that nobody knows the
  // name.
  if (TfrxComponent::SetProperty(pStName, pStValue))
    return true;
  if (pStName == QLatin1String("AutoSize"))
    AutoSize = IsTrue(pStValue);
  else if (pStName == QLatin1String("MinWidth") || pStName == QLatin1String("MaxWidth")) {
    QString text = pStValue.trimmed();
    // A decimal comma is taken as a point, so "12,5" reads as 12.5, while "1.234,5" ends up with
    // two points and is refused.
    text.replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    const double value = text.toDouble(&ok);
    // Written as a negated range so that NaN, which fails both comparisons, is refused too.
    if (!ok || !(value >= 0 && value <= 1e6))
      throw rtl::Exception(
          QStringLiteral("Valor '%1' no válido para %2 de '%3'.").arg(pStValue, pStName, Name));
    (pStName == QLatin1String("MinWidth") ? MinWidth : MaxWidth) = value;
  } else
    return false;
  return true;
}

bool TfrxTableRow::SetProperty(const QString &pStName, const QString &pStValue) {
  if (TfrxComponent::SetProperty(pStName, pStValue))
    return true;
  if (pStName != QLatin1String("AutoSize"))
    return false;
  AutoSize = IsTrue(pStValue);
  return true;
}

bool TfrxTableCell::SetProperty(const QString &pStName, const QString &pStValue) {
  if (pStName == QLatin1String("ColSpan"))
    ColSpan = Span(*this, pStName, pStValue);
  else if (pStName == QLatin1String("RowSpan"))
    RowSpan = Span(*this, pStName, pStValue);
  else
    return TfrxMemoView::SetProperty(pStName, pStValue);
  return true;
}

std::vector<TfrxTableColumn *> TfrxTableObject::Columns() const {
  std::vector<TfrxTableColumn *> result;
  for (const auto &object : Objects())
    if (auto *column = dynamic_cast<TfrxTableColumn *>(object.get()))
      result.push_back(column);
  return result;
}

std::vector<TfrxTableRow *> TfrxTableObject::Rows() const {
  std::vector<TfrxTableRow *> result;
  for (const auto &object : Objects())
    if (auto *row = dynamic_cast<TfrxTableRow *>(object.get()))
      result.push_back(row);
  return result;
}

std::vector<TfrxTableCellPlace> TfrxTableObject::PrintedCells() const {
  const std::vector<TfrxTableRow *> rows = Rows();
  const int rowCount = static_cast<int>(rows.size());
  const int columnCount = static_cast<int>(Columns().size());
  // One flag per grid position, row after row: with 4 columns, row 2 column 1 is flag 9.
  std::vector<char> covered(static_cast<size_t>(rowCount) * static_cast<size_t>(columnCount), 0);
  std::vector<TfrxTableCellPlace> result;
  for (int r = 0; r < rowCount; ++r) {
    int c = 0;
    for (const auto &object : rows[static_cast<size_t>(r)]->Objects()) {
      auto *cell = dynamic_cast<TfrxTableCell *>(object.get());
      if (!cell)
        continue;
      // A covered cell still uses up its column, so the count advances before the covered test;
      // otherwise the cells after it would slide left.
      const int column = c++;
      if (column >= columnCount)
        break;
      if (covered[static_cast<size_t>(r * columnCount + column)])
        continue;
      TfrxTableCellPlace place;
      place.Cell = cell;
      place.Row = r;
      place.Column = column;
      // In a table of 5 rows, a RowSpan of 4 starting at row 3 is cut to 2, which also keeps the
      // marking below inside the flags.
      place.RowSpan = std::min(cell->RowSpan, rowCount - r);
      place.ColSpan = std::min(cell->ColSpan, columnCount - column);
      for (int dr = 0; dr < place.RowSpan; ++dr)
        for (int dc = 0; dc < place.ColSpan; ++dc)
          covered[static_cast<size_t>((r + dr) * columnCount + column + dc)] = 1;
      result.push_back(place);
    }
  }
  return result;
}

std::vector<double> TfrxTableObject::RowHeights(const std::vector<TfrxTableCellPlace> &pCells,
                                                const std::vector<double> &pNeeded) const {
  const std::vector<TfrxTableRow *> rows = Rows();
  std::vector<double> heights;
  for (const TfrxTableRow *row : rows)
    heights.push_back(row->Height);
  // Single-row cells first: a merged cell then only adds what its rows lack.
  for (int pass = 0; pass < 2; ++pass)
    for (size_t i = 0; i < pCells.size() && i < pNeeded.size(); ++i) {
      const TfrxTableCellPlace &place = pCells[i];
      // Pass 0 takes the cells of one row, pass 1 the merged ones.
      if ((place.RowSpan == 1) != (pass == 0))
        continue;
      const auto last = static_cast<size_t>(place.Row + place.RowSpan - 1);
      // Only the last row of a span can grow; if it is not AutoSize the cell gets no extra height.
      if (!rows[last]->AutoSize)
        continue;
      double given = 0;
      for (int r = place.Row; r < place.Row + place.RowSpan; ++r)
        given += heights[static_cast<size_t>(r)];
      // Two rows of 20 under a cell that needs 50 leave 10 missing, so the last row becomes 30.
      // Later cells see the grown height.
      if (pNeeded[i] > given)
        heights[last] += pNeeded[i] - given;
    }
  return heights;
}

TfrxTableCell *TfrxTableObject::Cell(int pInColumn, int pInRow) const {
  const std::vector<TfrxTableRow *> rows = Rows();
  if (pInRow < 0 || pInRow >= static_cast<int>(rows.size()) || pInColumn < 0 ||
      pInColumn >= static_cast<int>(Columns().size()))
    return nullptr;
  int c = 0;
  // The counter moves only on table cells, so other child objects do not shift the columns. A
  // short row ends in nullptr.
  for (const auto &object : rows[static_cast<size_t>(pInRow)]->Objects())
    if (auto *cell = dynamic_cast<TfrxTableCell *>(object.get()); cell && c++ == pInColumn)
      return cell;
  return nullptr;
}

std::vector<double> TfrxTableObject::ColumnWidths(const std::vector<TfrxTableCellPlace> &pCells,
                                                  const std::vector<double> &pWide) const {
  const std::vector<TfrxTableColumn *> columns = Columns();
  std::vector<double> widths, wide(columns.size(), 0.0);
  for (const TfrxTableColumn *column : columns)
    widths.push_back(column->Width);
  // Merged cells are left out: their text widens no column.
  for (size_t i = 0; i < pCells.size() && i < pWide.size(); ++i)
    if (pCells[i].ColSpan == 1) {
      const auto c = static_cast<size_t>(pCells[i].Column);
      wide[c] = std::max(wide[c], pWide[i]);
    }
  for (size_t c = 0; c < columns.size(); ++c) {
    const TfrxTableColumn &column = *columns[c];
    // Without a measured text the column keeps its designed width, even below MinWidth.
    if (!column.AutoSize || wide[c] <= 0)
      continue;
    double width = std::max(wide[c], column.MinWidth);
    // The upper limit is applied last and so wins over MinWidth: a text of 150 with limits 50 and
    // 120 gives 120.
    if (column.MaxWidth > 0)
      width = std::min(width, column.MaxWidth);
    widths[c] = width;
  }
  return widths;
}

double TfrxTableObject::ColumnsWidth(int pInFirst, int pInCount) const {
  const std::vector<TfrxTableColumn *> columns = Columns();
  double width = 0;
  // Positions outside the table add nothing: first -1 with count 3 sums columns 0 and 1.
  for (int c = std::max(0, pInFirst);
       c < pInFirst + pInCount && c < static_cast<int>(columns.size()); ++c)
    width += columns[static_cast<size_t>(c)]->Width;
  return width;
}

} // namespace zplexar::report
