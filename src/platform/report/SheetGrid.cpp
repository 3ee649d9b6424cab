#include "platform/report/SheetGrid.h"

#include <algorithm>
#include <cmath>

namespace zplexar::report {

namespace {

// Edges nearer than this (about 0.3 mm) are the same edge.
constexpr double kSnap = 1.2;

bool OnGrid(const TfrxItem &pItem) {
  return (pItem.Kind == TfrxItemKind::Text || pItem.Kind == TfrxItemKind::Picture) &&
         std::abs(pItem.W) > 0.01 && std::abs(pItem.H) > 0.01;
}

std::vector<double> Snap(std::vector<double> pEdges) {
  std::sort(pEdges.begin(), pEdges.end());
  std::vector<double> out;
  for (double e : pEdges) {
    if (out.empty() || e - out.back() > kSnap) {
      out.push_back(e);
    }
  }
  return out;
}

// Index of the edge nearest to pDoValue.
int Nearest(const std::vector<double> &pEdges, double pDoValue) {
  const auto it = std::lower_bound(pEdges.begin(), pEdges.end(), pDoValue);
  if (it == pEdges.begin()) {
    return 0;
  }
  if (it == pEdges.end()) {
    return static_cast<int>(pEdges.size()) - 1;
  }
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

TSheetPage TSheetGrid::Page(int pInPage) const {
  TSheetPage page;
  const auto &items = m_pages.Page(pInPage).Items;
  std::vector<double> rows;
  for (const TfrxItem &item : items) {
    if (OnGrid(item)) {
      const QRectF r = item.Rect().normalized();
      rows.push_back(r.top());
      rows.push_back(r.bottom());
    }
  }
  page.RowEdges = Snap(std::move(rows));
  const int rowCount = page.RowCount();
  const int colCount = ColCount();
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
    cell.Row = std::min(Nearest(page.RowEdges, r.top()), rowCount - 1);
    cell.Col = std::min(Nearest(m_colEdges, r.left()), colCount - 1);
    cell.LastRow = std::max(cell.Row, Nearest(page.RowEdges, r.bottom()) - 1);
    cell.LastCol = std::max(cell.Col, Nearest(m_colEdges, r.right()) - 1);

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
    return std::abs(pEdges[static_cast<std::size_t>(i)] - pDoValue) <= 2 * kSnap ? i : -1;
  };
  for (const TfrxItem &item : items) {
    if (item.Kind != TfrxItemKind::Line) {
      continue;
    }
    const QRectF r = item.Rect().normalized();
    if (std::abs(item.H) < 0.5 && std::abs(item.W) >= 0.5) {
      const int edge = edgeNear(page.RowEdges, r.top());
      if (edge < 0) {
        continue;
      }
      const int row = edge < rowCount ? edge : rowCount - 1;
      const std::uint8_t side = edge < rowCount ? fl::Top : fl::Bottom;
      for (int c = 0; c < colCount; ++c) {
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

} // namespace zplexar::report
