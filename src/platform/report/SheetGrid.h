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

#include <map>
#include <memory>
#include <optional>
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
  /// A grid on given column edges (ascending x in units) instead of the views' edges.
  TSheetGrid(const TfrxPreparedPages &pPages, std::vector<double> pColEdges);
  /// Column edges (x in units), common to all pages.
  const std::vector<double> &ColEdges() const { return m_colEdges; }
  int ColCount() const { return m_colEdges.empty() ? 0 : static_cast<int>(m_colEdges.size()) - 1; }
  /// The cells of one page; computed on each call so that memory stays per page.
  /// pRowEdges, when given, are the page's row edges instead of the views' edges.
  TSheetPage Page(int pInPage, const std::vector<double> *pRowEdges = nullptr) const;

private:
  const TfrxPreparedPages &m_pages; // Not owned.
  std::vector<double> m_colEdges;
};

/// The document as one continuous table, for people who work with its data:
/// the page header of the first page and the page footer of the last one only,
/// headings printed again on later pages left out, the bands of each page
/// stacked without the gaps between them.
struct TContinuousSheet {
  /// A copy of the document holding only the kept items, moved up; one page
  /// per page of the document, each starting at y = 0.
  TfrxPreparedPages Pages;
  /// Columns start where the data's views start, so a heading or a total
  /// lands in the data's columns instead of cutting them.
  std::vector<double> ColEdges;
  /// Where the column headings (the titles a printed sheet repeats) lie in
  /// Pages: page index (-1 for none) and y range.
  int TitlesPage = -1;
  double TitlesTop = 0, TitlesBottom = 0;
  /// Row edges of each page of Pages: a row where a band starts and where a
  /// view starts, views starting close together sharing one row, so that a
  /// heading of stacked texts gives a few rows instead of slivers.
  std::vector<std::vector<double>> RowEdges;
};

/// True when the document was laid out from bands and reads as a listing:
/// column headings, or several rows of data on a page (a page per record, such
/// as a certificate, is not).
bool IsListing(const TfrxPreparedPages &pPages);
/// Builds the continuous table of a document laid out from bands (a page
/// without bands is kept whole).
TContinuousSheet Flatten(const TfrxPreparedPages &pPages);
/// Narrows a cell of a continuous table to the cells its text or picture truly
/// needs: a text spans further columns only when it is wider than its first
/// column or aligned across them, and further rows only when its lines need
/// them; a picture keeps its rectangle.
void FitCell(TSheetCell &pCell, const TfrxPreparedPages &pPages,
             const std::vector<double> &pColEdges, const std::vector<double> &pRowEdges);

/// The workbook number format ("#,##0.00", "\"Total: \"0") of a numeric or
/// date cell hint, its literals quoted in; "General" for a text.
QString SheetNumberFormat(const TfrxPreparedPages &pPages, const TfrxCellHint &pHint);
/// A workbook's paper code for the page's paper (1 Letter, 9 A4, ...); 0 when
/// it has none.
int SheetPaperCode(const TfrxPageSetup &pSetup);

/// A cell's extra border sides (fl:: bits) and the line style they take, from
/// the page's lines.
struct TSheetSides {
  std::uint8_t Sides = 0;
  std::uint32_t LineStyle = kNone;
};

/// One page of a sheet as table-like exports write it.
struct TSheetLayoutPage {
  TSheetPage Page;
  std::vector<TSheetSides> CellSides; ///< per cell of Page.Cells
  /// Borders of cells no view covers, keyed (row, column) in row order.
  std::map<std::pair<int, int>, TSheetSides> BlankSides;
  /// Rows of the column headings a printed sheet repeats (-1 for none).
  int TitlesFirst = -1, TitlesLast = -1;
  /// Page.Cells indices by the row they start in.
  std::vector<std::vector<std::size_t>> CellsOfRow;
};

/// The layout shared by the spreadsheet exports: the continuous table or the
/// page picture, with cells fitted and the page's lines turned into borders.
class TSheetLayout {
public:
  /// pBoMerges false keeps every cell to one row and column.
  TSheetLayout(const TfrxPreparedPages &pPages, bool pBoContinuous, bool pBoMerges);
  bool Continuous() const { return m_flat.has_value(); }
  /// The document the pages come from (the continuous copy or the original).
  const TfrxPreparedPages &Document() const { return m_flat ? m_flat->Pages : m_pages; }
  const std::vector<double> &ColEdges() const { return m_grid->ColEdges(); }
  int ColCount() const { return m_grid->ColCount(); }
  int Count() const { return Document().Count(); }
  TSheetLayoutPage Page(int pInPage) const;

private:
  const TfrxPreparedPages &m_pages; // Not owned.
  std::optional<TContinuousSheet> m_flat;
  std::unique_ptr<TSheetGrid> m_grid;
  bool m_merges;
};

} // namespace zplexar::report
