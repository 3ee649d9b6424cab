// The engine's side of cross-tabs: reading the values, measuring the grid and
// printing it in blocks that fit the page.
#include "platform/report/CrossTab.h"
#include "platform/report/Engine.h"

#include "platform/rtl/Exception.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace zplexar::report {

namespace {

// Prints a cross-tab in four stages: gather the entries, aggregate them into a grid, measure its
// columns and rows, and draw it in blocks that fit the page. Script values are taken out of the
// cross-tab first, then a database cross-tab adds one entry per dataset row. Texts, styles, widths
// and heights sit in arrays parallel to the grid and are computed once, before any page is
// touched. Widths must be final before heights, since wrapped text depends on them, and both
// before the blocks are chosen. Page breaks go through NewPage, after which the drawing position
// is read back from m_curY.
const TfrxMemoView *StoredMemo(const std::vector<std::unique_ptr<TfrxMemoView>> &pList, int pIn) {
  if (pList.empty())
    return nullptr;
  return pList[static_cast<size_t>(std::clamp(pIn, 0, static_cast<int>(pList.size()) - 1))].get();
}

// Level picks the memo within the role's list. StoredMemo clamps it, so with two Row memos a
// header at level 3 takes the second one, and an empty list gives null, which sends StyleOf to its
// default look.
const TfrxMemoView *MemoOf(const TfrxCrossView &pCross, const TfrxCrossGridCell &pCell) {
  const TfrxCrossView::TMemos &m = pCross.Memos;
  switch (pCell.Role) {
  case TfrxCrossRole::Corner:
    return StoredMemo(m.Corner, pCell.Level);
  case TfrxCrossRole::ColumnHeader:
    return StoredMemo(m.Column, pCell.Level);
  case TfrxCrossRole::RowHeader:
    return StoredMemo(m.Row, pCell.Level);
  case TfrxCrossRole::CellHeader:
    return StoredMemo(m.CellHeader, pCell.Level);
  case TfrxCrossRole::ColumnTotalHeader:
    return StoredMemo(m.ColumnTotal, pCell.Level);
  case TfrxCrossRole::RowTotalHeader:
    return StoredMemo(m.RowTotal, pCell.Level);
  case TfrxCrossRole::Cell:
  case TfrxCrossRole::Total:
    return StoredMemo(m.Cell, pCell.Level);
  }
  return nullptr;
}

// A stored memo decides the whole look, including its frame, so the cross-tab's Border flag counts
// only for cells without a memo. The memo's ParentFont swaps in the cross-tab's font and leaves
// the rest alone.
TfrxTextStyle StyleOf(const TfrxCrossView &pCross, const TfrxCrossGridCell &pCell,
                      const TfrxMemoView *pMemo) {
  TfrxTextStyle style;
  if (pMemo) {
    style.Font = pMemo->ParentFont ? pCross.Font : pMemo->Font;
    style.HAlign = pMemo->HAlign;
    style.VAlign = pMemo->VAlign;
    style.WordWrap = pMemo->WordWrap;
    style.Fill = pMemo->Color;
    style.Frame = pMemo->Frame;
    style.GapX = pMemo->GapX;
    style.GapY = pMemo->GapY;
    return style;
  }
  // Without a memo the look follows the role: values align right, headers and the corner are
  // centred, and everything that belongs to a total is bold.
  const bool value = pCell.Role == TfrxCrossRole::Cell || pCell.Role == TfrxCrossRole::Total;
  const bool total = pCell.Role == TfrxCrossRole::Total ||
                     pCell.Role == TfrxCrossRole::ColumnTotalHeader ||
                     pCell.Role == TfrxCrossRole::RowTotalHeader;
  style.Font = pCross.Font;
  if (total)
    style.Font.Style |= fs::Bold;
  style.HAlign = value ? THAlign::Right : THAlign::Center;
  style.VAlign = TVAlign::Center;
  style.Fill = pCross.Color;
  style.Frame = pCross.Frame;
  if (pCross.Border)
    style.Frame.Lines = fl::All;
  style.GapX = pCross.GapX;
  style.GapY = pCross.GapY;
  return style;
}

} // namespace

void TfrxEngine::RunCrossTab(TfrxCrossView &pCross, double pDoLeft, double pDoTop,
                             bool pBoMayBreak) {
  // Taking the values out leaves the cross-tab empty, so a later print starts from what the script
  // adds after this one.
  std::vector<TfrxCrossEntry> entries = std::move(pCross.Values);
  pCross.ClearValues();
  if (dynamic_cast<TfrxDBCrossView *>(&pCross)) {
    const QString name = pCross.DataSetName.isEmpty()
                             ? pCross.Attributes.value(QStringLiteral("DataSet"))
                             : pCross.DataSetName;
    TfrxDataSet *dataSet = m_report.FindDataSet(name);
    // A name the report does not know gets a second chance through MissingDataSet. If that gives
    // null too, the run goes on with whatever entries the script supplied.
    if (!dataSet)
      dataSet = MissingDataSet(name);
    if (!dataSet) {
      Warn(QStringLiteral("La tabla cruzada '%1' no tiene conjunto de datos: se imprime vacía.")
               .arg(pCross.Name));
    } else {
      OpenDataSet(dataSet);
      auto read = [&](const QStringList &pFields) {
        QVariantList values;
        for (const QString &field : pFields)
          values.append(dataSet->Value(field));
        return values;
      };
      // The dataset's error is thrown again with the cross-tab's name added, so the message tells
      // which object was being read.
      try {
        for (dataSet->First(); !dataSet->Eof(); dataSet->Next()) {
          CheckTimeBudget();
          entries.push_back(
              {read(pCross.RowFields), read(pCross.ColumnFields), read(pCross.CellFields)});
        }
      } catch (const rtl::Exception &e) {
        throw rtl::Exception(QStringLiteral("%1 (objeto '%2')").arg(e.Message(), pCross.Name));
      }
    }
  }
  const TfrxCrossGrid grid = BuildCrossGrid(pCross, entries);
  // Nothing to draw: the return comes before m_curY is touched, so the band's position stays as it
  // was.
  if (grid.RowCount == 0 || grid.ColumnCount == 0)
    return;

  // Texts and looks of the cells that print.
  std::vector<QString> texts(grid.Cells.size());
  std::vector<TfrxTextStyle> styles(grid.Cells.size());
  const TfrxMemoView plain(QStringLiteral("TfrxMemoView"));
  for (size_t i = 0; i < grid.Cells.size(); ++i) {
    const TfrxCrossGridCell &cell = grid.Cells[i];
    if (cell.Covered)
      continue;
    const TfrxMemoView *memo = MemoOf(pCross, cell);
    styles[i] = StyleOf(pCross, cell, memo);
    switch (cell.Role) {
    case TfrxCrossRole::ColumnTotalHeader:
    case TfrxCrossRole::RowTotalHeader:
      texts[i] = memo && !memo->Text.isEmpty() ? memo->Text : QStringLiteral("Total");
      break;
    case TfrxCrossRole::Corner:
      // A hidden corner still takes part in measuring with an empty text, because the header rows
      // and columns around it need their place. drawBlock then leaves it out.
      texts[i] = !pCross.ShowCorner              ? QString()
                 : memo && !memo->Text.isEmpty() ? memo->Text
                                                 : VariantToText(cell.Value);
      break;
    default:
      // FormatValue needs a memo for the display format, so an unadorned one stands in when the
      // template stores none for this cell.
      texts[i] = FormatValue(memo ? *memo : plain, cell.Value);
      break;
    }
  }

  // Columns as wide as their widest text within the cross-tab's limits; rows
  // as tall as their tallest text at those widths.
  std::vector<double> widths(static_cast<size_t>(grid.ColumnCount), pCross.MinWidth);
  std::vector<double> heights(static_cast<size_t>(grid.RowCount), 0.0);
  // Width of the longest line plus both gaps and one spare unit, rounded up: 57.3 with a GapX of 3
  // gives 64.3, so 65.
  auto needWidth = [&](size_t i) {
    double widest = 0;
    for (const QString &line : texts[i].split(QRegularExpression(QStringLiteral("\r\n|\n"))))
      widest = std::max(widest, TextWidth(line, styles[i].Font));
    return std::ceil(widest + 2 * styles[i].GapX + 1);
  };
  // A MaxWidth of zero or less means no limit.
  const double maxWidth = pCross.MaxWidth > 0 ? pCross.MaxWidth : 1e6;
  // Cells of one column are measured first, merged ones second, so that a merged header widens its
  // columns only by what they still lack. Over columns of 40 and 50, a header that needs 120 adds
  // 30 to the last one, making it 80.
  for (int pass = 0; pass < 2; ++pass)
    for (int r = 0; r < grid.RowCount; ++r)
      for (int c = 0; c < grid.ColumnCount; ++c) {
        const size_t i = static_cast<size_t>(r * grid.ColumnCount + c);
        const TfrxCrossGridCell &cell = grid.Cells[i];
        if (cell.Covered || (cell.ColSpan == 1) != (pass == 0))
          continue;
        // The limit applies per column: with a MaxWidth of 200, a header over three columns may
        // ask for up to 600. Longer texts must then wrap or be cut, as their style says.
        double need = std::min(needWidth(i), maxWidth * cell.ColSpan);
        double have = 0;
        for (int k = c; k < c + cell.ColSpan; ++k)
          have += widths[static_cast<size_t>(k)];
        if (need > have)
          widths[static_cast<size_t>(c + cell.ColSpan - 1)] += need - have;
      }
  auto spanWidth = [&](int c, int n) {
    double w = 0;
    for (int k = c; k < c + n; ++k)
      w += widths[static_cast<size_t>(k)];
    return w;
  };
  // The same two passes for rows, with the text laid out at the final width of all the columns it
  // spans. A merged cell that needs more height gives the extra to its last row.
  for (int pass = 0; pass < 2; ++pass)
    for (int r = 0; r < grid.RowCount; ++r)
      for (int c = 0; c < grid.ColumnCount; ++c) {
        const size_t i = static_cast<size_t>(r * grid.ColumnCount + c);
        const TfrxCrossGridCell &cell = grid.Cells[i];
        if (cell.Covered || (cell.RowSpan == 1) != (pass == 0))
          continue;
        // At least one line and the vertical gaps, so a row of empty texts keeps a visible height.
        const double need = std::max(TextHeight(texts[i], styles[i], spanWidth(c, cell.ColSpan)),
                                     LineHeight(styles[i].Font) + 2 * styles[i].GapY);
        double have = 0;
        for (int k = r; k < r + cell.RowSpan; ++k)
          have += heights[static_cast<size_t>(k)];
        if (need > have)
          heights[static_cast<size_t>(r + cell.RowSpan - 1)] += std::ceil(need - have);
      }

  // Blocks of columns that fit across the page beside the row headers.
  const TfrxReportPage &paper = *CurrentPage();
  const double left = pDoLeft + pCross.Left;
  // Measured from the cross-tab's left edge to the right margin, both counted from the edge of the
  // paper.
  const double available = MmToUnits(paper.PaperWidth - paper.RightMargin) - left;
  const double headerWidth = spanWidth(0, grid.HeaderColumns);
  std::vector<std::pair<int, int>> columnBlocks;
  // The header columns' width is counted in each block. With 500 available, headers of 100 and
  // columns of 150, two columns make 400 and a third would make 550, so the block ends after two.
  // The first column of a block is accepted whatever its width; otherwise start would not advance
  // and the loop would not end.
  for (int start = grid.HeaderColumns; start < grid.ColumnCount;) {
    int end = start;
    double width = headerWidth;
    while (end < grid.ColumnCount &&
           (end == start || width + widths[static_cast<size_t>(end)] <= available + 0.01))
      width += widths[static_cast<size_t>(end++)];
    columnBlocks.emplace_back(start, end);
    start = end;
  }
  // A grid with header columns alone still needs one block, with no data columns, or nothing would
  // be drawn.
  if (columnBlocks.empty())
    columnBlocks.emplace_back(grid.HeaderColumns, grid.HeaderColumns);

  double headerHeight = 0;
  for (int r = 0; r < grid.HeaderRows; ++r)
    headerHeight += heights[static_cast<size_t>(r)];
  const double pageTop = MmToUnits(paper.TopMargin);

  // The data rows from pInFirst that fit from pDoY down, one at least.
  auto fitRows = [&](int pInFirst, double pDoY, bool pBoHeaders) {
    int last = pInFirst;
    double height = pBoHeaders ? headerHeight : 0;
    // The first row is taken even when it is taller than the page, which guarantees that the
    // callers' loops advance. The 0.01 absorbs rounding in the sums.
    while (
        last < grid.RowCount &&
        (last == pInFirst || pDoY + height + heights[static_cast<size_t>(last)] <= m_bottom + 0.01))
      height += heights[static_cast<size_t>(last++)];
    return last;
  };
  // Prints the block of columns [c0, c1) and rows [r0, r1) with the headers
  // asked for at pDoY; returns its height.
  auto drawBlock = [&](int c0, int c1, int r0, int r1, double pDoY, bool pBoRowHeaders,
                       bool pBoColumnHeaders) {
    // Where each grid row and column of this block lands; -1: not in it.
    std::vector<double> rowY(static_cast<size_t>(grid.RowCount), -1);
    std::vector<double> columnX(static_cast<size_t>(grid.ColumnCount), -1);
    double at = pDoY;
    // The flag named for row headers governs the header rows on top, and the one for column
    // headers governs the header columns at the left. Rows left out take no space, so the data
    // moves up to pDoY when the headers are not repeated.
    for (int r = 0; r < grid.RowCount; ++r)
      if ((r < grid.HeaderRows && pBoRowHeaders) || (r >= r0 && r < r1)) {
        rowY[static_cast<size_t>(r)] = at;
        at += heights[static_cast<size_t>(r)];
      }
    const double height = at - pDoY;
    at = left;
    for (int c = 0; c < grid.ColumnCount; ++c)
      if ((c < grid.HeaderColumns && pBoColumnHeaders) || (c >= c0 && c < c1)) {
        columnX[static_cast<size_t>(c)] = at;
        at += widths[static_cast<size_t>(c)];
      }
    // While counting, the block reports its height and adds no items, so page breaks fall the same
    // as when it is drawn.
    if (m_countingOnly)
      return height;
    TfrxPreparedPages &pages = m_report.PreparedPages;
    const auto first = static_cast<std::uint32_t>(pages.Page(m_pageIndex).Items.size());
    // The whole grid is walked, not just the block, because a merged cell may start in an earlier
    // block. A row header over rows 2 to 7, with the page ending after row 4, prints over rows 2
    // to 4 here and again, with its text, over 5 to 7 on the next page.
    for (int r = 0; r < grid.RowCount; ++r)
      for (int c = 0; c < grid.ColumnCount; ++c) {
        const size_t i = static_cast<size_t>(r * grid.ColumnCount + c);
        const TfrxCrossGridCell &cell = grid.Cells[i];
        if (cell.Covered || (cell.Role == TfrxCrossRole::Corner && !pCross.ShowCorner))
          continue;
        // The part of a merged cell inside the block.
        double x = -1, right = 0, top = -1, bottom = 0;
        for (int k = c; k < c + cell.ColSpan; ++k)
          if (columnX[static_cast<size_t>(k)] >= 0) {
            if (x < 0)
              x = columnX[static_cast<size_t>(k)];
            right = columnX[static_cast<size_t>(k)] + widths[static_cast<size_t>(k)];
          }
        for (int k = r; k < r + cell.RowSpan; ++k)
          if (rowY[static_cast<size_t>(k)] >= 0) {
            if (top < 0)
              top = rowY[static_cast<size_t>(k)];
            bottom = rowY[static_cast<size_t>(k)] + heights[static_cast<size_t>(k)];
          }
        // No row or no column of the cell lies in this block.
        if (x < 0 || top < 0)
          continue;
        const QRectF rect(x, top, right - x, bottom - top);
        // Numeric values travel with their raw number beside the formatted text.
        if ((cell.Role == TfrxCrossRole::Cell || cell.Role == TfrxCrossRole::Total) &&
            IsNumeric(cell.Value))
          pages.AddText(m_pageIndex, rect, texts[i], styles[i],
                        TfrxCellHint{kNone, TfrxCellKind::Number, cell.Value.toDouble(), kNone});
        else
          pages.AddText(m_pageIndex, rect, texts[i], styles[i]);
      }
    TfrxPreparedPage &page = pages.Page(m_pageIndex);
    // The band span names the items this block added by first index and count, so first has to be
    // read before the loop adds them.
    page.Bands.push_back(TfrxBandSpan{TfrxBandRole::Body, first,
                                      static_cast<std::uint32_t>(page.Items.size()) - first,
                                      static_cast<float>(pDoY), static_cast<float>(height)});
    return height;
  };
  // Before a block of rows: a new page when not even its first row fits here.
  auto makeRoom = [&](int r0, double &pDoY, bool pBoHeaders) {
    // At the top of the page a break would gain nothing, so a row too tall for any page is drawn
    // there instead. The test on r0 also keeps heights from being read past its end when the grid
    // has no data rows.
    if (pBoMayBreak && r0 < grid.RowCount && pDoY > pageTop + 0.01 &&
        pDoY + (pBoHeaders ? headerHeight : 0) + heights[static_cast<size_t>(r0)] >
            m_bottom + 0.01) {
      NewPage();
      pDoY = m_curY;
    }
  };

  double y = pDoTop + pCross.Top;
  bool cut = false;
  const int firstRow = grid.HeaderRows;
  if (pCross.DownThenAcross) {
    // All the rows of the first columns, then the next columns.
    for (size_t b = 0; b < columnBlocks.size() && !cut; ++b) {
      const auto [c0, c1] = columnBlocks[b];
      if (b > 0) {
        if (!pBoMayBreak) {
          cut = true;
          break;
        }
        NewPage();
        y = m_curY;
      }
      const bool columnHeaders = b == 0 || pCross.RepeatHeaders;
      // The body runs once even without data rows, so a grid of headers alone prints. Each column
      // block starts again at the first data row, with the header rows on top whether or not
      // headers repeat.
      for (int r0 = firstRow;;) {
        const bool rowHeaders = r0 == firstRow || pCross.RepeatHeaders;
        makeRoom(r0, y, rowHeaders);
        const int r1 = fitRows(r0, y, rowHeaders);
        y += drawBlock(c0, c1, r0, r1, y, rowHeaders, columnHeaders);
        r0 = r1;
        if (r0 >= grid.RowCount)
          break;
        if (!pBoMayBreak) {
          cut = true;
          break;
        }
        NewPage();
        y = m_curY;
      }
    }
  } else {
    // Every block of columns of the first rows, then the next rows.
    for (int r0 = firstRow; !cut;) {
      const bool rowHeaders = r0 == firstRow || pCross.RepeatHeaders;
      makeRoom(r0, y, rowHeaders);
      // The rows are chosen once and reused for each column block, so the pages that lie side by
      // side show the same rows.
      const int r1 = fitRows(r0, y, rowHeaders);
      double height = 0;
      for (size_t b = 0; b < columnBlocks.size(); ++b) {
        if (b > 0) {
          if (!pBoMayBreak) {
            cut = true;
            break;
          }
          NewPage();
          y = m_curY;
        }
        height = drawBlock(columnBlocks[b].first, columnBlocks[b].second, r0, r1, y, rowHeaders,
                           b == 0 || pCross.RepeatHeaders);
      }
      // One height is added, not a sum, because each column block after the first went to a page
      // of its own. y ends below the last one drawn.
      y += height;
      r0 = r1;
      if (r0 >= grid.RowCount || cut)
        break;
      if (!pBoMayBreak) {
        cut = true;
        break;
      }
      NewPage();
      y = m_curY;
    }
  }
  if (cut)
    Warn(QStringLiteral("La tabla cruzada '%1' no cabe en su banda y se imprime cortada.")
             .arg(pCross.Name));
  // When breaking is allowed the cross-tab moves the engine's position below itself, and never
  // back up. Otherwise m_curY is left to the caller.
  if (pBoMayBreak)
    m_curY = std::max(m_curY, y);
}

} // namespace zplexar::report
