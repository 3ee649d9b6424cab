/*
 * Places the views of prepared pages on a grid of spreadsheet cells. Column edges are shared by
 * the whole document and row edges belong to a page; views take free cells in item order, then
 * lines are matched to edges as border rules. For a continuous table, Flatten first restacks a
 * copy of the document and supplies both sets of edges. TSheetLayout picks the grid once, then
 * fits the cells and assigns the borders when a page is asked for. Cells and rules point at the
 * document's items, so the document must outlive them.
 */
#include "platform/report/SheetGrid.h"

#include <algorithm>
#include <cmath>

namespace zplexar::report {

namespace {

// Edges nearer than this (about 0.3 mm) are the same edge.
constexpr double kSnap = 1.2;
// In a continuous table, views of one band starting nearer than this (about
// 3 mm, less than a line of text) share a row.
constexpr double kRowSnap = 12.0;

// Sizes are compared by magnitude because a view may have a negative width or height; callers
// normalize the rectangle before reading its edges. A view without extent would give two equal
// edges and no cell between them.
bool OnGrid(const TfrxItem &pItem) {
  return (pItem.Kind == TfrxItemKind::Text || pItem.Kind == TfrxItemKind::Picture) &&
         std::abs(pItem.W) > 0.01 && std::abs(pItem.H) > 0.01;
}

std::vector<double> Snap(std::vector<double> pEdges) {
  std::sort(pEdges.begin(), pEdges.end());
  std::vector<double> out;
  for (double e : pEdges) {
    // The distance is measured from the last kept edge, not from the previous value, so a chain of
    // close edges cannot drift into one: 10, 11, 11.5 gives 10 and 11.5. The result is ascending
    // with gaps above kSnap.
    if (out.empty() || e - out.back() > kSnap) {
      out.push_back(e);
    }
  }
  return out;
}

// Index of the edge nearest to pDoValue.
int Nearest(const std::vector<double> &pEdges, double pDoValue) {
  // Needs ascending edges. A value outside them gets the first or last index, and an empty list
  // gives 0, so callers check for edges before using the result as a subscript.
  const auto it = std::lower_bound(pEdges.begin(), pEdges.end(), pDoValue);
  if (it == pEdges.begin()) {
    return 0;
  }
  if (it == pEdges.end()) {
    return static_cast<int>(pEdges.size()) - 1;
  }
  // A tie goes to the lower edge: with edges 10 and 20, the value 15 gives the index of 10.
  const auto before = it - 1;
  return static_cast<int>((pDoValue - *before <= *it - pDoValue ? before : it) - pEdges.begin());
}

} // namespace

TSheetGrid::TSheetGrid(const TfrxPreparedPages &pPages) : m_pages(pPages) {
  std::vector<double> edges;
  for (int p = 0; p < pPages.Count(); ++p) {
    for (const TfrxItem &item : pPages.Page(p).Items) {
      if (OnGrid(item)) {
        const QRectF r = item.Rect().normalized();
        edges.push_back(r.left());
        edges.push_back(r.right());
      }
    }
    // Listings repeat the same edges on every page; keep the working set small.
    if (edges.size() > 4096) {
      edges = Snap(std::move(edges));
    }
  }
  m_colEdges = Snap(std::move(edges));
}

// The edges are taken as they come, neither sorted nor snapped, and Nearest searches them by
// bisection, so the caller must pass them in ascending order.
TSheetGrid::TSheetGrid(const TfrxPreparedPages &pPages, std::vector<double> pColEdges)
    : m_pages(pPages), m_colEdges(std::move(pColEdges)) {}

TSheetPage TSheetGrid::Page(int pInPage, const std::vector<double> *pRowEdges) const {
  TSheetPage page;
  const auto &items = m_pages.Page(pInPage).Items;
  if (pRowEdges) {
    page.RowEdges = *pRowEdges;
  } else {
    std::vector<double> rows;
    for (const TfrxItem &item : items) {
      if (OnGrid(item)) {
        const QRectF r = item.Rect().normalized();
        rows.push_back(r.top());
        rows.push_back(r.bottom());
      }
    }
    page.RowEdges = Snap(std::move(rows));
  }
  const int rowCount = page.RowCount();
  const int colCount = ColCount();
  // Fewer than two edges in either direction make no cell. The page then returns with its RowEdges
  // but with empty Cells, Rules and Owner.
  if (rowCount <= 0 || colCount <= 0) {
    return page;
  }
  // owner[row * cols + col] = 1 + index of the cell covering it, 0 = free.
  std::vector<int> owner(static_cast<std::size_t>(rowCount) * colCount, 0);
  auto at = [&](int r, int c) -> int & {
    return owner[static_cast<std::size_t>(r) * colCount + c];
  };

  for (const TfrxItem &item : items) {
    if (!OnGrid(item)) {
      continue;
    }
    const QRectF r = item.Rect().normalized();
    TSheetCell cell;
    cell.Item = &item;
    cell.Text = m_pages.Text(item);
    // Nearest can return the closing edge, where no row starts, so the index is held to the last
    // row. With edges 0, 10, 20 a top at 19 finds edge 2 and becomes row 1.
    cell.Row = std::min(Nearest(page.RowEdges, r.top()), rowCount - 1);
    cell.Col = std::min(Nearest(m_colEdges, r.left()), colCount - 1);
    // The bottom edge closes the last row, hence the minus one: with edges 0, 10, 20, 30 a view
    // from 10 to 30 gets rows 1 to 2. The maximum keeps one row for a view whose two edges snapped
    // together.
    cell.LastRow = std::max(cell.Row, Nearest(page.RowEdges, r.bottom()) - 1);
    cell.LastCol = std::max(cell.Col, Nearest(m_colEdges, r.right()) - 1);

    // The earlier view keeps the cell and its Item, so styling still comes from it. A later
    // picture or empty text that falls here leaves no trace.
    if (const int taken = at(cell.Row, cell.Col); taken != 0) {
      TSheetCell &other = page.Cells[static_cast<std::size_t>(taken - 1)];
      if (item.Kind == TfrxItemKind::Text && !cell.Text.isEmpty()) {
        other.Text = other.Text.isEmpty() ? cell.Text : other.Text + QLatin1Char('\n') + cell.Text;
        other.Joined = true;
      }
      continue;
    }
    // Narrow the rectangle until no cell of it is taken: columns first, then rows.
    for (int c = cell.Col + 1; c <= cell.LastCol; ++c) {
      if (at(cell.Row, c) != 0) {
        cell.LastCol = c - 1;
        break;
      }
    }
    for (int rr = cell.Row + 1; rr <= cell.LastRow; ++rr) {
      bool free = true;
      for (int c = cell.Col; c <= cell.LastCol && free; ++c) {
        free = at(rr, c) == 0;
      }
      if (!free) {
        cell.LastRow = rr - 1;
        break;
      }
    }
    page.Cells.push_back(std::move(cell));
    const TSheetCell &placed = page.Cells.back();
    // The size after the push is the new cell's index plus one, which is the coding owner uses so
    // that 0 can mean free.
    const int index = static_cast<int>(page.Cells.size());
    for (int rr = placed.Row; rr <= placed.LastRow; ++rr) {
      for (int c = placed.Col; c <= placed.LastCol; ++c) {
        at(rr, c) = index;
      }
    }
  }
  page.Owner.resize(owner.size());
  for (std::size_t i = 0; i < owner.size(); ++i) {
    page.Owner[i] = owner[i] - 1;
  }

  // Lines become borders where they run along an edge of the grid; one that
  // does not is left out rather than adding rows or columns of its own.
  auto edgeNear = [](const std::vector<double> &pEdges, double pDoValue) {
    const int i = Nearest(pEdges, pDoValue);
    // The tolerance is doubled because a view's edge may itself lie up to kSnap from the edge kept
    // for it.
    return std::abs(pEdges[static_cast<std::size_t>(i)] - pDoValue) <= 2 * kSnap ? i : -1;
  };
  for (const TfrxItem &item : items) {
    if (item.Kind != TfrxItemKind::Line) {
      continue;
    }
    const QRectF r = item.Rect().normalized();
    // A line counts as horizontal or vertical when one extent is below 0.5 and the other is not.
    // Slanted lines and dots match neither branch and give no rule.
    if (std::abs(item.H) < 0.5 && std::abs(item.W) >= 0.5) {
      const int edge = edgeNear(page.RowEdges, r.top());
      if (edge < 0) {
        continue;
      }
      // No row starts at the closing edge, so a line there becomes the bottom of the last row.
      // With two rows, edge 1 is the top of row 1 and edge 2 is the bottom of row 1.
      const int row = edge < rowCount ? edge : rowCount - 1;
      const std::uint8_t side = edge < rowCount ? fl::Top : fl::Bottom;
      for (int c = 0; c < colCount; ++c) {
        // A column gets the border when the line crosses its middle, so small overruns and
        // shortfalls do not matter. For columns 0 to 40 and 40 to 100, a line from 0 to 65 passes
        // 20 but not 70 and borders the first one.
        const double mid = (m_colEdges[static_cast<std::size_t>(c)] +
                            m_colEdges[static_cast<std::size_t>(c + 1)]) /
                           2;
        if (mid > r.left() && mid < r.right()) {
          page.Rules.push_back({row, c, side, &item});
        }
      }
    } else if (std::abs(item.W) < 0.5 && std::abs(item.H) >= 0.5) {
      const int edge = edgeNear(m_colEdges, r.left());
      if (edge < 0) {
        continue;
      }
      const int col = edge < colCount ? edge : colCount - 1;
      const std::uint8_t side = edge < colCount ? fl::Left : fl::Right;
      for (int rr = 0; rr < rowCount; ++rr) {
        const double mid = (page.RowEdges[static_cast<std::size_t>(rr)] +
                            page.RowEdges[static_cast<std::size_t>(rr + 1)]) /
                           2;
        if (mid > r.top() && mid < r.bottom()) {
          page.Rules.push_back({rr, col, side, &item});
        }
      }
    }
  }
  return page;
}

// --- continuous table -----------------------------------------------------------

bool IsListing(const TfrxPreparedPages &pPages) {
  for (int p = 0; p < pPages.Count(); ++p) {
    // The count restarts on each page, so many pages with two data bands apiece do not add up to a
    // listing.
    int rows = 0;
    for (const TfrxBandSpan &b : pPages.Page(p).Bands) {
      if (b.Role == TfrxBandRole::Titles || b.Role == TfrxBandRole::Repeated) {
        return true;
      }
      rows += b.Role == TfrxBandRole::Data ? 1 : 0;
    }
    // Rows of data one below the other; a page per record (a certificate) is a document.
    if (rows >= 3) {
      return true;
    }
  }
  return false;
}

TContinuousSheet Flatten(const TfrxPreparedPages &pPages) {
  TContinuousSheet out;
  // Items refer to styles held by the document, so the result starts as a full copy and only the
  // content of pages with bands is replaced.
  out.Pages = pPages;
  out.RowEdges.resize(static_cast<std::size_t>(pPages.Count()));
  std::vector<double> lefts;
  std::size_t leftsLimit = 4096;
  double right = 0;
  const int last = pPages.Count() - 1;
  for (int p = 0; p <= last; ++p) {
    const TfrxPreparedPage &source = pPages.Page(p);
    if (source.Bands.empty()) {
      std::vector<double> rows;
      for (const TfrxItem &item : source.Items) {
        if (OnGrid(item)) {
          rows.push_back(item.Rect().normalized().top());
          rows.push_back(item.Rect().normalized().bottom());
        }
      }
      out.RowEdges[static_cast<std::size_t>(p)] = Snap(std::move(rows));
      continue;
    }
    std::vector<const TfrxBandSpan *> kept;
    for (const TfrxBandSpan &b : source.Bands) {
      // Items are copied through the kept bands, so dropping a band drops its items, and an item
      // in no band's range is not carried over either.
      const bool keep = b.Role == TfrxBandRole::PageHeader   ? p == 0
                        : b.Role == TfrxBandRole::PageFooter ? p == last
                                                             : b.Role != TfrxBandRole::Repeated;
      if (keep) {
        kept.push_back(&b);
      }
    }
    // The stable sort leaves bands with the same top in their stored order.
    std::stable_sort(kept.begin(), kept.end(),
                     [](const TfrxBandSpan *a, const TfrxBandSpan *b) { return a->Top < b->Top; });
    std::vector<TfrxItem> items;
    std::vector<TfrxBandSpan> bands;
    std::vector<double> rowEdges;
    double bottom = 0;
    double y = 0;
    for (const TfrxBandSpan *b : kept) {
      // A view may reach below its band, and the next band must start under it. A band at 100 with
      // height 20 and a view ending at 135 takes an extent of 35.
      double extent = b->Height;
      for (std::uint32_t i = b->FirstItem; i < b->FirstItem + b->ItemCount; ++i) {
        const QRectF r = source.Items[i].Rect().normalized();
        extent = std::max(extent, r.bottom() - b->Top);
      }
      // One offset moves the whole band, so views keep their places within it. With a top of 300
      // and y at 50 the shift is -250, and a view at 310 lands at 60.
      const double shift = y - b->Top;
      TfrxBandSpan moved = *b;
      // Must be read before the band's items are appended, as it is their start in the new list.
      moved.FirstItem = static_cast<std::uint32_t>(items.size());
      moved.Top = static_cast<float>(y);
      moved.Height = static_cast<float>(extent);
      std::vector<double> tops;
      for (std::uint32_t i = b->FirstItem; i < b->FirstItem + b->ItemCount; ++i) {
        TfrxItem item = source.Items[i];
        item.Y = static_cast<float>(item.Y + shift);
        items.push_back(item);
        if (!OnGrid(item)) {
          continue;
        }
        const QRectF r = item.Rect().normalized();
        tops.push_back(r.top());
        bottom = std::max(bottom, r.bottom());
        const bool data = b->Role == TfrxBandRole::Data || b->Role == TfrxBandRole::Titles;
        if (data && item.Kind == TfrxItemKind::Text) {
          lefts.push_back(r.left());
          right = std::max(right, r.right());
          // Every row of a long listing repeats the same few edges: drop the
          // repeats as they come (snapping does not depend on them).
          if (lefts.size() > leftsLimit) {
            std::sort(lefts.begin(), lefts.end());
            lefts.erase(std::unique(lefts.begin(), lefts.end()), lefts.end());
            // The limit grows with the number of distinct values, so the list is not sorted again
            // at every insertion when few repeats are found: 3000 distinct edges raise it to 6000.
            leftsLimit = std::max<std::size_t>(4096, 2 * lefts.size());
          }
        }
      }
      if (!tops.empty()) {
        std::sort(tops.begin(), tops.end());
        // Distances run from the start of the current row, not from the previous view. With y at
        // 100 and tops 104, 110, 115 and 125, rows start at 100 and 115. A band with no text or
        // picture adds no edge, yet its height still moves y on.
        double rowStart = y;
        rowEdges.push_back(y);
        for (const double top : tops) {
          if (top - rowStart > kRowSnap) {
            rowStart = top;
            rowEdges.push_back(top);
          }
        }
      }
      // The first titles band wins; later ones stay in the table as ordinary rows.
      if (b->Role == TfrxBandRole::Titles && out.TitlesPage < 0) {
        out.TitlesPage = p;
        out.TitlesTop = y;
        out.TitlesBottom = y + extent;
      }
      bands.push_back(moved);
      y += extent;
    }
    out.Pages.SetContent(p, std::move(items), std::move(bands));
    // Closes the last row. The minimum of twice kSnap below its start keeps this edge from being
    // merged away by Snap, which would lose the row.
    if (!rowEdges.empty()) {
      rowEdges.push_back(std::max(bottom, rowEdges.back() + kSnap * 2));
    }
    out.RowEdges[static_cast<std::size_t>(p)] = Snap(std::move(rowEdges));
  }
  if (!lefts.empty()) {
    out.ColEdges = Snap(std::move(lefts));
    // Left edges alone leave the last column open, so the rightmost text edge closes it, unless it
    // falls within kSnap of the last start.
    if (right > out.ColEdges.back() + kSnap) {
      out.ColEdges.push_back(right);
    }
  }
  // One edge bounds no column. The edges of all texts and pictures in the flattened copy serve
  // instead, and are copied out before the temporary grid is gone.
  if (out.ColEdges.size() < 2) {
    out.ColEdges = TSheetGrid(out.Pages).ColEdges();
  }
  return out;
}

// Only ever shrinks the cell, keeping its first row and column. Columns are settled before rows
// because the text's height depends on the width it is left with.
void FitCell(TSheetCell &pCell, const TfrxPreparedPages &pPages,
             const std::vector<double> &pColEdges, const std::vector<double> &pRowEdges) {
  const TfrxItem &item = *pCell.Item;
  if (item.Kind != TfrxItemKind::Text) {
    return;
  }
  const TfrxTextStyle &style = pPages.TextStyle(item.Style);
  auto colWidth = [&](int pInLast) {
    return pColEdges[static_cast<std::size_t>(pInLast + 1)] -
           pColEdges[static_cast<std::size_t>(pCell.Col)];
  };
  auto rowHeight = [&](int pInLast) {
    return pRowEdges[static_cast<std::size_t>(pInLast + 1)] -
           pRowEdges[static_cast<std::size_t>(pCell.Row)];
  };
  if (pCell.Text.isEmpty()) {
    pCell.LastCol = pCell.Col;
    pCell.LastRow = pCell.Row;
    return;
  }
  // Quarter turns count as rotated, a half turn does not. The width and height measured below are
  // those of level text, so a rotated one keeps its rectangle.
  const bool rotated = style.Rotation % 180 != 0;
  if (pCell.LastCol > pCell.Col && style.HAlign == THAlign::Left && !rotated) {
    double widest = 0;
    for (const QString &line : pCell.Text.split(QLatin1Char('\n'))) {
      widest = std::max(widest, TextWidth(line, style.Font));
    }
    const double needed = widest + 2 * style.GapX;
    int lastCol = pCell.Col;
    // Adds columns until the text fits, with half a unit of slack. For columns of 40, 30 and 50
    // and a need of 65, the span stops at the second, since 70 is enough.
    while (lastCol < pCell.LastCol && colWidth(lastCol) + 0.5 < needed) {
      ++lastCol;
    }
    pCell.LastCol = lastCol;
  }
  if (pCell.LastRow > pCell.Row && !rotated) {
    const double needed = TextHeight(pCell.Text, style, colWidth(pCell.LastCol));
    int lastRow = pCell.Row;
    while (lastRow < pCell.LastRow && rowHeight(lastRow) + 0.5 < needed) {
      ++lastRow;
    }
    pCell.LastRow = lastRow;
  }
}

// --- layout of the spreadsheet exports ----------------------------------------------

TSheetLayout::TSheetLayout(const TfrxPreparedPages &pPages, bool pBoContinuous, bool pBoMerges)
    : m_pages(pPages), m_merges(pBoMerges) {
  if (pBoContinuous) {
    m_flat = Flatten(pPages);
    // The grid keeps a reference to m_flat's Pages, so m_flat must be filled first and must stay
    // in place as long as the grid is used.
    m_grid = std::make_unique<TSheetGrid>(m_flat->Pages, m_flat->ColEdges);
  } else {
    m_grid = std::make_unique<TSheetGrid>(pPages);
  }
}

// The order matters: cells are fitted, then reduced to one cell if merging is off, and only then
// given borders, which depend on their final extent.
TSheetLayoutPage TSheetLayout::Page(int pInPage) const {
  TSheetLayoutPage out;
  const TfrxPreparedPages &doc = Document();
  out.Page = m_grid->Page(pInPage,
                          m_flat ? &m_flat->RowEdges[static_cast<std::size_t>(pInPage)] : nullptr);
  TSheetPage &page = out.Page;
  const int rows = page.RowCount();
  if (m_flat) {
    for (TSheetCell &cell : page.Cells) {
      FitCell(cell, doc, ColEdges(), page.RowEdges);
    }
    if (pInPage == m_flat->TitlesPage) {
      for (int r = 0; r < rows; ++r) {
        const double top = page.RowEdges[static_cast<std::size_t>(r)];
        const double bottom = page.RowEdges[static_cast<std::size_t>(r + 1)];
        // Half a unit of tolerance absorbs the rounding of positions that Flatten stored as float.
        if (top >= m_flat->TitlesTop - 0.5 && bottom <= m_flat->TitlesBottom + 0.5) {
          out.TitlesFirst = out.TitlesFirst < 0 ? r : out.TitlesFirst;
          out.TitlesLast = r;
        }
      }
    }
  }
  if (!m_merges) {
    for (TSheetCell &cell : page.Cells) {
      cell.LastRow = cell.Row;
      cell.LastCol = cell.Col;
    }
  }
  // The page's lines as borders: of the cell that covers them, else of an empty cell.
  out.CellSides.resize(page.Cells.size());
  for (const TSheetRule &rule : page.Rules) {
    int owner = page.Owner[static_cast<std::size_t>(rule.Row) * ColCount() + rule.Col];
    if (owner >= 0) {
      const TSheetCell &c = page.Cells[static_cast<std::size_t>(owner)];
      // Owner still describes the rectangles from before the narrowing. If a cell on columns 1 to
      // 3 was cut back to column 1, a rule at column 3 must go to the blank cell now there.
      if (rule.Row > c.LastRow || rule.Col > c.LastCol) {
        owner = -1; // the cell no longer reaches there
      }
    }
    if (owner < 0) {
      // Several lines may meet at one blank cell: their sides add up, while the style of the last
      // one applies to all of them.
      TSheetSides &b = out.BlankSides[{rule.Row, rule.Col}];
      b.Sides |= rule.Side;
      b.LineStyle = rule.Line->Style;
      continue;
    }
    const TSheetCell &c = page.Cells[static_cast<std::size_t>(owner)];
    // A line that runs through the inside of a merged cell has no border to become and is dropped,
    // as is one along a picture.
    const bool outer = (rule.Side == fl::Top && rule.Row == c.Row) ||
                       (rule.Side == fl::Bottom && rule.Row == c.LastRow) ||
                       (rule.Side == fl::Left && rule.Col == c.Col) ||
                       (rule.Side == fl::Right && rule.Col == c.LastCol);
    if (outer && c.Item->Kind == TfrxItemKind::Text) {
      out.CellSides[static_cast<std::size_t>(owner)].Sides |= rule.Side;
      out.CellSides[static_cast<std::size_t>(owner)].LineStyle = rule.Line->Style;
    }
  }
  out.CellsOfRow.resize(static_cast<std::size_t>(rows));
  // Within a row the indices follow item order, not column order.
  for (std::size_t i = 0; i < page.Cells.size(); ++i) {
    out.CellsOfRow[static_cast<std::size_t>(page.Cells[i].Row)].push_back(i);
  }
  return out;
}

} // namespace zplexar::report
