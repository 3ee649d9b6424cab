// Report engine: table objects.
//
// A table is a grid of memo cells: its columns give the widths, its rows the
// heights, and each row holds one cell per column. A cell may span the columns
// to its right (ColSpan) and the rows below (RowSpan); the cells it covers stay
// in the template but do not print. The layout expands a table into its cells
// each time its band prints, so a table in a data band shows every record.
#pragma once

#include "platform/report/Report.h"

#include <vector>

namespace zplexar::report {

class TfrxTableColumn : public TfrxComponent {
public:
  using TfrxComponent::TfrxComponent;
  bool SetProperty(const QString &pStName, const QString &pStValue) override;
  /// The column is as wide as its widest text, within MinWidth and MaxWidth
  /// (0: no limit).
  bool AutoSize = false;
  double MinWidth = 0, MaxWidth = 0;
};

class TfrxTableRow : public TfrxComponent {
public:
  using TfrxComponent::TfrxComponent;
  bool SetProperty(const QString &pStName, const QString &pStValue) override;
  /// The row grows to the text of its cells.
  bool AutoSize = false;
};

class TfrxTableCell : public TfrxMemoView {
public:
  using TfrxMemoView::TfrxMemoView;
  bool SetProperty(const QString &pStName, const QString &pStValue) override;
  int ColSpan = 1;
  int RowSpan = 1;
};

/// Where a printed cell sits in its table's grid.
struct TfrxTableCellPlace {
  TfrxTableCell *Cell = nullptr; // Not owned.
  int Row = 0, Column = 0;
  int RowSpan = 1, ColSpan = 1; ///< cut to the table's edges
};

class TfrxTableObject : public TfrxView {
public:
  using TfrxView::TfrxView;

  std::vector<TfrxTableColumn *> Columns() const; // Not owned.
  std::vector<TfrxTableRow *> Rows() const;       // Not owned.
  /// The cells that print, row by row; the cells a merged neighbour covers
  /// and cells beyond the last column are left out.
  std::vector<TfrxTableCellPlace> PrintedCells() const;
  /// Row heights once the AutoSize rows have grown: pNeeded[i] is the height
  /// the text of pCells[i] needs. A merged cell that needs more than its rows
  /// give grows the last of them.
  std::vector<double> RowHeights(const std::vector<TfrxTableCellPlace> &pCells,
                                 const std::vector<double> &pNeeded) const;
  /// Column widths once the AutoSize columns have fitted their texts:
  /// pWide[i] is the width the text of pCells[i] needs on one line (0: none).
  std::vector<double> ColumnWidths(const std::vector<TfrxTableCellPlace> &pCells,
                                   const std::vector<double> &pWide) const;
  /// Sum of the widths of columns [pInFirst, pInFirst + pInCount).
  double ColumnsWidth(int pInFirst, int pInCount) const;
  /// The cell in column pInColumn of row pInRow (from 0), covered or not;
  /// nullptr outside the table.
  TfrxTableCell *Cell(int pInColumn, int pInRow) const;
  /// Left edge of column pInColumn, from the table's left.
  double ColumnLeft(int pInColumn) const { return ColumnsWidth(0, pInColumn); }
};

} // namespace zplexar::report
