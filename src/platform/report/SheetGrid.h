// Report engine (private): the cell grid that table-like exports (XLSX, CSV)
// lay prepared pages on.
//
// Columns come from the left and right edges of every text and picture of the
// document, rows from the top and bottom edges on each page; edges closer than
// a fraction of a millimetre are one edge, so no sliver rows or columns appear.
// Each view covers a rectangle of cells; views never share a cell: a view that
// would overlap an earlier one is narrowed, or, when even its first cell is
// taken, its text joins that cell's text. Lines that run along an edge become
// cell borders.
#pragma once

#include "platform/report/PreparedPages.h"

#include <vector>

namespace zplexar::report {

struct TSheetCell {
  int Row = 0, Col = 0;         ///< first cell, rows counted from the page's first row
  int LastRow = 0, LastCol = 0; ///< last cell (inclusive)
  const TfrxItem *Item = nullptr;
  QString Text;        ///< the item's text, with texts of views that fell into the same cell
  bool Joined = false; ///< Text holds more than the item's own text
};

/// A horizontal or vertical line of the page that lies on an edge of the grid:
/// drawn as the border of one cell (Side is one fl:: bit).
struct TSheetRule {
  int Row = 0, Col = 0;
  std::uint8_t Side = 0;
  const TfrxItem *Line = nullptr;
};

struct TSheetPage {
  std::vector<double> RowEdges;  ///< page y of each row's top edge, plus the last bottom edge
  std::vector<TSheetCell> Cells; ///< in the items' order
  std::vector<TSheetRule> Rules;
  /// Owner[row * column count + col] = index of the cell covering it, or -1.
  std::vector<int> Owner;
  int RowCount() const { return RowEdges.empty() ? 0 : static_cast<int>(RowEdges.size()) - 1; }
};

class TSheetGrid {
public:
  explicit TSheetGrid(const TfrxPreparedPages &pPages);
  /// Column edges (x in units), common to all pages.
  const std::vector<double> &ColEdges() const { return m_colEdges; }
  int ColCount() const { return m_colEdges.empty() ? 0 : static_cast<int>(m_colEdges.size()) - 1; }
  /// The cells of one page; computed on each call so that memory stays per page.
  TSheetPage Page(int pInPage) const;

private:
  const TfrxPreparedPages &m_pages; // Not owned.
  std::vector<double> m_colEdges;
};

} // namespace zplexar::report
