// Report engine: cross-tabs.
//
// A cross-tab sums values into a grid: one row per distinct combination of its
// row fields, one column per combination of its column fields, and in each
// cell the function (sum, count, min, max, average) of its cell fields over
// the values that fall there, with a total row, a total column and their grand
// total. A database cross-tab reads every row of its dataset; the plain one is
// filled by the script with AddValue. The layout prints the grid below its
// band and continues on the following pages when it is taller or wider than
// the page (all rows of the first columns, then the next columns), repeating
// the headers.
#pragma once

#include "platform/report/Report.h"

#include <QVariantList>

#include <memory>
#include <vector>

namespace zplexar::report {

enum class TfrxCrossFunction { cfNone, cfSum, cfMin, cfMax, cfAvg, cfCount };
enum class TfrxCrossSortOrder { soAscending, soDescending, soNone };

/// One value added to a cross-tab: its row and column header values and the
/// values of its cells.
struct TfrxCrossEntry {
  QVariantList Rows, Columns, Cells;
};

class TfrxCrossView : public TfrxView {
public:
  using TfrxView::TfrxView;
  bool SetProperty(const QString &pStName, const QString &pStValue) override;

  QStringList RowFields, ColumnFields, CellFields;
  /// Per cell field; a missing one sums.
  std::vector<TfrxCrossFunction> CellFunctions;
  /// Per level; a missing one sorts ascending.
  std::vector<TfrxCrossSortOrder> RowSort, ColumnSort;
  bool ShowRowHeader = true, ShowColumnHeader = true;
  bool ShowRowTotal = true, ShowColumnTotal = true;
  bool ShowCorner = true;
  bool Border = true;
  bool RepeatHeaders = true;
  /// Pages of a cross-tab too big for one: all rows of the first columns
  /// first (true), or all columns of the first rows.
  bool DownThenAcross = true;
  /// Several cell fields side by side in each column (true) or one under
  /// another in each row.
  bool PlainCells = false;
  double MinWidth = 0, MaxWidth = 200;
  double GapX = 3, GapY = 3;

  /// The template's stored looks of the grid's parts (font, frame, fill,
  /// alignment, display format; a total header's or corner's text).
  struct TMemos {
    std::vector<std::unique_ptr<TfrxMemoView>> Cell, CellHeader, Column, ColumnTotal, Corner, Row,
        RowTotal;
  } Memos;

  /// What the script added since the cross-tab last printed.
  std::vector<TfrxCrossEntry> Values;
  /// Cross.AddValue([rows], [columns], [cells]).
  void AddValue(const QVariantList &pRows, const QVariantList &pColumns,
                const QVariantList &pCells);
  void ClearValues() { Values.clear(); }

  TfrxCrossFunction Function(int pInCell) const;

private:
  void ReadMemos(const QString &pStXml);
};

/// Bound to a dataset: every row adds its fields' values.
class TfrxDBCrossView : public TfrxCrossView {
public:
  using TfrxCrossView::TfrxCrossView;
};

enum class TfrxCrossRole {
  Corner,
  ColumnHeader,
  RowHeader,
  CellHeader,
  ColumnTotalHeader, ///< heads the total column at the right
  RowTotalHeader,    ///< heads the total row at the bottom
  Cell,
  Total ///< a cell of the total row or column
};

struct TfrxCrossGridCell {
  TfrxCrossRole Role = TfrxCrossRole::Cell;
  QVariant Value;
  int Level = 0; ///< header level, or cell field index
  int RowSpan = 1, ColSpan = 1;
  bool Covered = false; ///< inside a spanning neighbour
};

/// The laid-out grid: header rows on top, header columns at the left.
struct TfrxCrossGrid {
  int RowCount = 0, ColumnCount = 0;
  int HeaderRows = 0, HeaderColumns = 0;
  std::vector<TfrxCrossGridCell> Cells; ///< row by row
  TfrxCrossGridCell &At(int pInRow, int pInColumn) {
    return Cells[static_cast<size_t>(pInRow * ColumnCount + pInColumn)];
  }
  const TfrxCrossGridCell &At(int pInRow, int pInColumn) const {
    return Cells[static_cast<size_t>(pInRow * ColumnCount + pInColumn)];
  }
};

/// Aggregates pEntries into the grid pCross describes (values only; the
/// engine formats and measures them).
TfrxCrossGrid BuildCrossGrid(const TfrxCrossView &pCross,
                             const std::vector<TfrxCrossEntry> &pEntries);

} // namespace zplexar::report
