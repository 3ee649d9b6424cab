// Table objects and cross-tabs laid out into prepared pages: cells in their
// grid places with each record's values, merged cells, rows that grow, and
// cross-tab sums, totals and continuation on following pages.
#include "platform/report/CrossTab.h"
#include "platform/report/ExportFilters.h"
#include "platform/report/Expression.h"
#include "platform/report/Report.h"
#include "platform/rtl/Exception.h"

#include "ReportOutputFixtures.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>

namespace zplexar::report {
namespace {

using data::TFieldType;

// Runs reports built from XML held in memory and checks the texts that land on the prepared pages,
// or the cell grid that BuildCrossGrid returns before layout. Tests that print add records with
// Row, then Prepare wraps their bands in a one-page report, loads it and prepares it; Cells
// flattens the pages and Grid regroups one page into rows of text. The dataset and the saved
// format settings belong to the fixture, not to the report, so records must be added before
// Prepare and are still there after the report is cleared. A derived fixture exports the same
// prepared pages to PDF and searches the text read back.
struct TCell {
  int Page;
  // Positions on the page with its margins counted in: an object at the left edge of a band has X
  // equal to Left(), not 0.
  double X, Y, W, H;
  QString Text;
};

// Skips items of other kinds. The result runs in page order, and tests rely on that when they take
// the first match of a text as the earliest page it prints on.
std::vector<TCell> Cells(const TfrxPreparedPages &pPages) {
  std::vector<TCell> cells;
  for (int p = 0; p < pPages.Count(); ++p)
    for (const TfrxItem &item : pPages.Page(p).Items)
      if (item.Kind == TfrxItemKind::Text)
        cells.push_back({p, item.X, item.Y, item.W, item.H, pPages.Text(item)});
  return cells;
}

// The texts of one page as rows (by top) of cells (by left).
std::vector<QStringList> Grid(const std::vector<TCell> &pCells, int pInPage) {
  // Ordered maps keyed by rounded position do the sorting: rows come out top to bottom and cells
  // left to right, whatever the order of the items. Rounding joins cells whose tops differ by a
  // small fraction. Two texts that round to the same place share a key, so the later one replaces
  // the earlier. A blank cell still counts as an empty string as long as it has a text item.
  std::map<int, std::map<int, QString>> rows;
  for (const TCell &cell : pCells)
    if (cell.Page == pInPage)
      rows[qRound(cell.Y)][qRound(cell.X)] = cell.Text;
  std::vector<QStringList> result;
  for (const auto &[y, row] : rows) {
    QStringList texts;
    for (const auto &[x, text] : row)
      texts << text;
    result.push_back(texts);
  }
  return result;
}

// The ampersand must be replaced first, because the other replacements introduce ampersands of
// their own: done last, it would turn "&#60;" into "&amp;#60;". Line breaks become character
// references since an XML parser turns a raw line break inside an attribute into a space, which
// would run the script's lines together. The text is taken by value because replace edits in
// place.
QString Attr(QString pStText) {
  return pStText.replace(QLatin1Char('&'), QLatin1String("&amp;"))
      .replace(QLatin1Char('"'), QLatin1String("&#34;"))
      .replace(QLatin1Char('<'), QLatin1String("&#60;"))
      .replace(QLatin1Char('>'), QLatin1String("&#62;"))
      .replace(QLatin1Char('\n'), QLatin1String("&#13;&#10;"));
}

class TableCrossTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The variables are reached through a function and not through the fixture, so whatever an
    // earlier test left there would carry over into this one.
    frxGlobalVariables().Clear();
    // The separators of the report, not of the machine's locale.
    m_saved = frxFormatSettings();
    frxFormatSettings() = TfrxFormatSettings();
    data::TDataPacket packet;
    // The order of these fields is the order in which Row supplies its values.
    packet.FieldDefs = {{QStringLiteral("DEPTO"), TFieldType::ftString, 10},
                        {QStringLiteral("NOMBRE"), TFieldType::ftString, 30},
                        {QStringLiteral("MES"), TFieldType::ftInteger},
                        {QStringLiteral("SALARIO"), TFieldType::ftInteger},
                        {QStringLiteral("NOTA"), TFieldType::ftString, 200}};
    // The packet holds field definitions only. Rows are appended later straight into the dataset's
    // own packet, so the definitions have to be in place first.
    m_dataSet.SetData(packet);
    // The bands refer to this source by both names: DataSet="frxDBEmple" matches Name, while
    // expressions such as [Emple."NOMBRE"] and the DataSetName attribute use UserName.
    m_source.Name = QStringLiteral("frxDBEmple");
    m_source.UserName = QStringLiteral("Emple");
    m_source.DataSet = &m_dataSet;
  }
  // The format settings live outside the fixture, so the values saved in SetUp go back for
  // whichever test runs next.
  void TearDown() override { frxFormatSettings() = m_saved; }
  // Values go in by position, matching the field definitions in SetUp: DEPTO, NOMBRE, MES,
  // SALARIO, NOTA. An omitted note is stored as a null string, which keeps every row at five
  // values.
  void Row(const QString &pStDepto, const QString &pStNombre, int pInMes, int pInSalario,
           const QString &pStNota = QString()) {
    m_dataSet.Packet().Rows.push_back({pStDepto, pStNombre, pInMes, pInSalario, pStNota});
  }
  // The bands go in as raw markup, while the script is escaped because it sits inside an
  // attribute. Both are filled by one arg call with two arguments, which substitutes in a single
  // pass, so a percent marker inside the bands or the script is not taken for a placeholder.
  // Without a script, an empty main block is used.
  void Load(const QString &pStBands, const QString &pStScript = QString()) {
    const QString xml =
        QStringLiteral(R"(<?xml version="1.0" encoding="utf-8"?>
<TfrxReport ScriptText.Text="%2">
<Datasets><item DataSet="frxDBEmple" DataSetName="Emple"/></Datasets>
<TfrxReportPage Name="Page1" PaperWidth="210" PaperHeight="297" PaperSize="9" LeftMargin="10"
 RightMargin="10" TopMargin="10" BottomMargin="10">%1</TfrxReportPage></TfrxReport>)")
            .arg(pStBands, Attr(pStScript.isEmpty() ? QStringLiteral("begin\nend.") : pStScript));
    m_report.AddHostDataSet(&m_source);
    QBuffer buffer;
    // QBuffer ignores setData once it is open, so the bytes go in before open.
    buffer.setData(xml.toUtf8());
    buffer.open(QIODevice::ReadOnly);
    m_report.LoadFromStream(buffer);
  }
  // The assertion returns from this helper only, not from the calling test, which carries on with
  // the failure recorded. A load error arrives as an exception instead, which is why the test of
  // bad settings calls Load itself.
  void Prepare(const QString &pStBands, const QString &pStScript = QString()) {
    Load(pStBands, pStScript);
    ASSERT_TRUE(m_report.PrepareReport());
  }
  // Matches the 10 mm LeftMargin written by Load, converted to the units of the prepared items.
  // Changing the margin there means changing it here and in Top.
  static double Left() { return MmToUnits(10); }
  static double Top() { return MmToUnits(10); }

  TfrxReport m_report;
  data::TMemDataSet m_dataSet;
  TfrxDBDataset m_source;
  TfrxFormatSettings m_saved;
};

// Three columns (100, 80, 120); the name spans the last two, which hides the
// cell under it; the second row grows with a long note.
const QString kTable = QStringLiteral(R"(
<TfrxMasterData Name="MD" Top="20" Height="60" DataSet="frxDBEmple" DataSetName="Emple">
 <TfrxTableObject Name="Tabla" Left="10" Top="5" Width="300" Height="40">
  <TfrxTableColumn Name="C1" Width="100"/>
  <TfrxTableColumn Name="C2" Width="80"/>
  <TfrxTableColumn Name="C3" Width="120"/>
  <TfrxTableRow Name="R1" Height="20">
   <TfrxTableCell Name="Etiqueta" Text="Nombre:" Font.Style="1" ParentFont="False"/>
   <TfrxTableCell Name="Nombre" ColSpan="2" HAlign="haCenter" Frame.Typ="15"
     Text="[Emple.&#34;NOMBRE&#34;]"/>
   <TfrxTableCell Name="Oculta" Text="OCULTA"/>
  </TfrxTableRow>
  <TfrxTableRow Name="R2" Height="20" AutoSize="True">
   <TfrxTableCell Name="Depto" Text="Depto [Emple.&#34;DEPTO&#34;]"/>
   <TfrxTableCell Name="Salario" HAlign="haRight" Text="[&#60;Emple.&#34;SALARIO&#34;&#62; * 2]"/>
   <TfrxTableCell Name="Nota" Text="[Emple.&#34;NOTA&#34;]"/>
  </TfrxTableRow>
 </TfrxTableObject>
</TfrxMasterData>)");

// Walks the bands down the page, adding each band's height to bandTop, and checks every cell
// against the column widths of kTable (100, 80, 120) and its row height of 20.
TEST_F(TableCrossTest, TableInAMasterBandPrintsEachRecordInItsCells) {
  Row(QStringLiteral("A"), QStringLiteral("Ana"), 1, 10);
  Row(QStringLiteral("B"), QStringLiteral("Luis"), 1, 20,
      QStringLiteral("una nota larga que no cabe en una sola línea de la celda de la tabla"));
  Row(QStringLiteral("C"), QStringLiteral("Eva"), 1, 30);
  Prepare(kTable);
  EXPECT_TRUE(m_report.Warnings().isEmpty())
      << m_report.Warnings().join(QLatin1Char('\n')).toStdString();
  const std::vector<TCell> cells = Cells(m_report.PreparedPages);
  // Returns the first match, so it suits only texts that print once, such as the names and the
  // doubled salaries. The pointer refers into the cells vector, which is const and therefore keeps
  // its elements in place.
  auto find = [&cells](const QString &pStText) -> const TCell * {
    for (const TCell &cell : cells)
      if (cell.Text == pStText)
        return &cell;
    return nullptr;
  };
  EXPECT_EQ(find(QStringLiteral("OCULTA")), nullptr);

  // The table stands 10 units inside its band, so its columns start at x, x + 100 and x + 180.
  const double x = Left() + 10;
  double bandTop = Top();
  // The salary cell prints the expression SALARIO * 2, so the records' 10, 20 and 30 are looked up
  // as 20, 40 and 60.
  const std::vector<std::pair<QString, QString>> records = {
      {QStringLiteral("Ana"), QStringLiteral("20")},
      {QStringLiteral("Luis"), QStringLiteral("40")},
      {QStringLiteral("Eva"), QStringLiteral("60")}};
  std::vector<double> rowTwoHeights;
  for (const auto &[name, salary] : records) {
    SCOPED_TRACE(name.toStdString());
    // The label has the same text in all three bands, so it is picked by its expected top: the
    // start of the band plus the table's Top of 5. A wrong running height shows up here as a label
    // that is not found.
    const TCell *label = nullptr;
    for (const TCell &cell : cells)
      if (cell.Text == QLatin1String("Nombre:") && std::abs(cell.Y - (bandTop + 5)) < 0.01)
        label = &cell;
    ASSERT_NE(label, nullptr) << "la etiqueta de la fila en " << bandTop;
    EXPECT_NEAR(label->X, x, 0.01);
    EXPECT_NEAR(label->W, 100, 0.01);

    // The merged cell covers the second and third columns.
    const TCell *merged = find(name);
    ASSERT_NE(merged, nullptr);
    EXPECT_NEAR(merged->X, x + 100, 0.01);
    // 200 is the sum of the two spanned columns, 80 + 120.
    EXPECT_NEAR(merged->W, 200, 0.01);
    EXPECT_NEAR(merged->Y, bandTop + 5, 0.01);
    EXPECT_NEAR(merged->H, 20, 0.01);

    const TCell *money = find(salary);
    ASSERT_NE(money, nullptr);
    EXPECT_NEAR(money->X, x + 100, 0.01);
    EXPECT_NEAR(money->W, 80, 0.01);
    // 25 is the table's offset of 5 plus the first row's height of 20.
    EXPECT_NEAR(money->Y, bandTop + 25, 0.01);
    // The salary cell takes the height of its whole row, so it also gives the row's growth. With a
    // height of 20 the sum 5 + 20 + 20 = 45 stays under the design height and the band remains at
    // 60; with a height of 50 it would be 75 and push the next band down by that much.
    rowTwoHeights.push_back(money->H);
    // The band is at least its design height, more when the table grew.
    bandTop += std::max(60.0, 5 + 20 + money->H);
  }
  // Only the record with the long note grows its row, and the band with it.
  EXPECT_NEAR(rowTwoHeights[0], 20, 0.01);
  // More than twice the design height of 20, so the note must really have wrapped. The exact
  // height depends on font metrics and is left open.
  EXPECT_GT(rowTwoHeights[1], 40);
  EXPECT_NEAR(rowTwoHeights[2], 20, 0.01);
  const TCell *note =
      find(QStringLiteral("una nota larga que no cabe en una sola línea de la celda de la tabla"));
  ASSERT_NE(note, nullptr);
  // The note has a single cell, as tall as the salary cell beside it: growing applies to the row,
  // not to the one cell that needs the space.
  EXPECT_NEAR(note->H, rowTwoHeights[1], 0.01);
  EXPECT_NEAR(note->X, x + 180, 0.01);
  // The cell's own font and frame print.
  const TfrxPreparedPages &pages = m_report.PreparedPages;
  for (const TfrxItem &item : pages.Page(0).Items)
    if (item.Kind == TfrxItemKind::Text && pages.Text(item) == QLatin1String("Ana")) {
      // The merged cell carries HAlign="haCenter" and Frame.Typ="15" in kTable; both must reach
      // the style of the printed item.
      EXPECT_EQ(pages.TextStyle(item.Style).HAlign, THAlign::Center);
      EXPECT_EQ(pages.TextStyle(item.Style).Frame.Lines, fl::All);
    }
}

// Departments by month, salaries summed.
const QString kCross = QStringLiteral(R"(
<TfrxReportTitle Name="RT" Top="20" Height="30">
 <TfrxDBCrossView Name="Cruce" Left="0" Top="5" Width="200" Height="100" DataSet="frxDBEmple"
   DataSetName="Emple" RowFields.Text="DEPTO" ColumnFields.Text="MES" CellFields.Text="SALARIO"
   CellFunctions="cfSum" %1/>
</TfrxReportTitle>
<TfrxReportSummary Name="Fin" Top="100" Height="20">
 <TfrxMemoView Name="Despues" Width="200" Height="20" Text="después del cruce"/>
</TfrxReportSummary>)");

// Records arrive out of order and some share a cell, so the test covers sorting as well as
// summing: A in month 1 is 100 + 50 = 150 and B in month 2 is 70 + 5 = 75. The grand total agrees
// both ways: 350 + 105 = 455 and 180 + 275 = 455.
TEST_F(TableCrossTest, CrossTabSumsWithRowColumnAndGrandTotals) {
  Row(QStringLiteral("B"), QStringLiteral("x"), 2, 70);
  Row(QStringLiteral("A"), QStringLiteral("x"), 1, 100);
  Row(QStringLiteral("B"), QStringLiteral("x"), 1, 30);
  Row(QStringLiteral("A"), QStringLiteral("x"), 2, 200);
  Row(QStringLiteral("A"), QStringLiteral("x"), 1, 50);
  Row(QStringLiteral("B"), QStringLiteral("x"), 2, 5);
  Prepare(kCross.arg(QString()));
  EXPECT_TRUE(m_report.Warnings().isEmpty())
      << m_report.Warnings().join(QLatin1Char('\n')).toStdString();
  ASSERT_EQ(m_report.PreparedPages.Count(), 1);
  const std::vector<TCell> cells = Cells(m_report.PreparedPages);
  std::vector<QStringList> grid = Grid(cells, 0);
  // Four rows belong to the cross-tab (header, A, B, total); the fifth is the memo of the report
  // summary.
  ASSERT_EQ(grid.size(), 5u);
  EXPECT_EQ(grid[0], (QStringList{"DEPTO", "1", "2", "Total"}));
  EXPECT_EQ(grid[1], (QStringList{"A", "150", "200", "350"}));
  EXPECT_EQ(grid[2], (QStringList{"B", "30", "75", "105"}));
  EXPECT_EQ(grid[3], (QStringList{"Total", "180", "275", "455"}));
  EXPECT_EQ(grid[4], (QStringList{"después del cruce"}));
  // The grid starts at the object's place and what follows prints below it.
  double bottom = 0;
  for (const TCell &cell : cells)
    if (cell.Text != QLatin1String("después del cruce"))
      bottom = std::max(bottom, cell.Y + cell.H);
  // A second pass is needed because the lowest edge of the cross-tab is known only after all its
  // cells have been seen.
  for (const TCell &cell : cells) {
    if (cell.Text == QLatin1String("DEPTO")) {
      EXPECT_NEAR(cell.X, Left(), 0.01);
      EXPECT_NEAR(cell.Y, Top() + 5, 0.01);
    }
    if (cell.Text == QLatin1String("después del cruce")) {
      EXPECT_GE(cell.Y, bottom - 0.01);
    }
  }

  // Descending rows, no totals.
  TfrxReport &report = m_report;
  // Clears the report but not the records, which stay in the fixture's dataset, so the second run
  // prints the same six rows.
  report.Clear();
  Prepare(kCross.arg(QStringLiteral(
      R"(RowSort="soDescending" ColumnSort="soDescending" ShowRowTotal="False" ShowColumnTotal="False")")));
  grid = Grid(Cells(report.PreparedPages), 0);
  // One row fewer than before, since the total row is gone: header, B, A and the summary memo.
  ASSERT_EQ(grid.size(), 4u);
  EXPECT_EQ(grid[0], (QStringList{"DEPTO", "2", "1"}));
  EXPECT_EQ(grid[1], (QStringList{"B", "75", "30"}));
  EXPECT_EQ(grid[2], (QStringList{"A", "200", "150"}));
}

// Calls BuildCrossGrid directly with ready-made entries, so neither a dataset nor a page takes
// part. Each entry lists its row values, its column values and its cell values, in that order.
TEST_F(TableCrossTest, CrossFunctionsAggregateCellsAndTotals) {
  // A/1: 100, 50; A/2: 200; B/1: 30 (and a null, which no function counts).
  const std::vector<TfrxCrossEntry> entries = {{{"A"}, {1}, {100}},
                                               {{"A"}, {1}, {50}},
                                               {{"A"}, {2}, {200}},
                                               {{"B"}, {1}, {30}},
                                               {{"B"}, {1}, {QVariant()}}};
  struct TCase {
    const char *Function;
    double A1, B2Empty, RowA, Grand;
  };
  // B2 has no values: printed empty (NaN here).
  const double none = std::nan("");
  // Totals work on the underlying values, not on the results of the cells. For cfAvg, row A is
  // (100 + 50 + 200) / 3, about 116.67, whereas averaging its two cells, 75 and 200, would give
  // 137.5. The grand average is 380 / 4 = 95 and the grand count is 4, because the null of B/1 is
  // left out of both.
  for (const TCase &c : std::vector<TCase>{{"cfSum", 150, none, 350, 380},
                                           {"cfCount", 2, none, 3, 4},
                                           {"cfMin", 50, none, 50, 30},
                                           {"cfMax", 100, none, 200, 200},
                                           {"cfAvg", 75, none, 350.0 / 3, 95}}) {
    SCOPED_TRACE(c.Function);
    TfrxCrossView cross(QStringLiteral("TfrxCrossView"));
    cross.SetProperty(QStringLiteral("RowFields.Text"), QStringLiteral("D"));
    cross.SetProperty(QStringLiteral("ColumnFields.Text"), QStringLiteral("M"));
    cross.SetProperty(QStringLiteral("CellFields.Text"), QStringLiteral("V"));
    cross.SetProperty(QStringLiteral("CellFunctions"), QString::fromLatin1(c.Function));
    const TfrxCrossGrid grid = BuildCrossGrid(cross, entries);
    // Header row, A, B, total row; header column, 1, 2, total column.
    ASSERT_EQ(grid.RowCount, 4);
    ASSERT_EQ(grid.ColumnCount, 4);
    EXPECT_DOUBLE_EQ(grid.At(1, 1).Value.toDouble(), c.A1);
    // No entry exists for B in month 2, so the cell holds a null value and not a zero, under every
    // one of the functions.
    EXPECT_TRUE(grid.At(2, 2).Value.isNull());
    EXPECT_EQ(grid.At(1, 3).Role, TfrxCrossRole::Total);
    EXPECT_DOUBLE_EQ(grid.At(1, 3).Value.toDouble(), c.RowA);
    EXPECT_DOUBLE_EQ(grid.At(3, 3).Value.toDouble(), c.Grand);
    EXPECT_EQ(grid.At(3, 0).Role, TfrxCrossRole::RowTotalHeader);
  }
}

// Two column fields, given as a list with one name per line, make two header rows. The sorted
// columns are 2024/1, 2024/2 and 2025/1, so 2024 spans two columns while 2025 has just one.
TEST_F(TableCrossTest, OuterHeaderValuesMergeOverTheirInnerOnes) {
  TfrxCrossView cross(QStringLiteral("TfrxCrossView"));
  cross.SetProperty(QStringLiteral("RowFields.Text"), QStringLiteral("D"));
  cross.SetProperty(QStringLiteral("ColumnFields.Text"), QStringLiteral("Y\r\nM"));
  cross.SetProperty(QStringLiteral("CellFields.Text"), QStringLiteral("V"));
  cross.SetProperty(QStringLiteral("ShowColumnTotal"), QStringLiteral("False"));
  const TfrxCrossGrid grid = BuildCrossGrid(
      cross, {{{"A"}, {2024, 2}, {1}}, {{"A"}, {2024, 1}, {2}}, {{"A"}, {2025, 1}, {4}}});
  ASSERT_EQ(grid.HeaderRows, 2);
  // One row header column plus three year and month pairs; ShowColumnTotal="False" leaves out the
  // total column.
  ASSERT_EQ(grid.ColumnCount, 4);
  EXPECT_EQ(grid.At(0, 1).Value.toInt(), 2024);
  EXPECT_EQ(grid.At(0, 1).ColSpan, 2);
  // The place under a merged header stays in the grid, marked as covered, so column indexes do not
  // shift: 2025 is still at index 3.
  EXPECT_TRUE(grid.At(0, 2).Covered);
  EXPECT_EQ(grid.At(0, 3).Value.toInt(), 2025);
  EXPECT_EQ(grid.At(1, 1).Value.toInt(), 1);
  EXPECT_EQ(grid.At(1, 2).Value.toInt(), 2);
  // The values follow their sorted columns. The entry for 2024/2 comes first in the list with
  // value 1, yet it ends up in the second value column, after the 2 of 2024/1.
  EXPECT_EQ(grid.At(2, 1).Value.toInt(), 2);
  EXPECT_EQ(grid.At(2, 2).Value.toInt(), 1);
  // The corner spans both header rows.
  EXPECT_EQ(grid.At(0, 0).Role, TfrxCrossRole::Corner);
  EXPECT_EQ(grid.At(0, 0).RowSpan, 2);
}

// The entries tell the orders apart: as numbers the columns sort 9, 10, 100, while as texts they
// would sort 10, 100, 9. Both "a" and 10 appear twice, so a repeated value must not add a second
// header. For soNone the columns keep 10, 9, 100, the order in which each was first seen.
TEST_F(TableCrossTest, HeadersSortByValueOrKeepTheirFirstAppearance) {
  const std::vector<TfrxCrossEntry> entries = {
      {{"b"}, {10}, {1}}, {{"a"}, {9}, {1}}, {{"c"}, {10}, {1}}, {{"a"}, {100}, {1}}};
  for (const auto &[sort, rows, columns] :
       std::vector<std::tuple<QString, QStringList, QStringList>>{
           {QStringLiteral("soAscending"), {"a", "b", "c"}, {"9", "10", "100"}},
           {QStringLiteral("soDescending"), {"c", "b", "a"}, {"100", "10", "9"}},
           {QStringLiteral("soNone"), {"b", "a", "c"}, {"10", "9", "100"}}}) {
    SCOPED_TRACE(sort.toStdString());
    TfrxCrossView cross(QStringLiteral("TfrxCrossView"));
    cross.SetProperty(QStringLiteral("RowFields.Text"), QStringLiteral("L"));
    cross.SetProperty(QStringLiteral("ColumnFields.Text"), QStringLiteral("N"));
    cross.SetProperty(QStringLiteral("CellFields.Text"), QStringLiteral("V"));
    cross.SetProperty(QStringLiteral("RowSort"), sort);
    cross.SetProperty(QStringLiteral("ColumnSort"), sort);
    const TfrxCrossGrid grid = BuildCrossGrid(cross, entries);
    QStringList seenRows, seenColumns;
    // Index 0 holds the other axis's header and index 4 the total, so only 1 to 3 are sorted
    // headers.
    for (int r = 1; r <= 3; ++r)
      seenRows << VariantToText(grid.At(r, 0).Value);
    for (int c = 1; c <= 3; ++c)
      seenColumns << VariantToText(grid.At(0, c).Value);
    EXPECT_EQ(seenRows, rows);
    // Numbers by value, not as texts ("100" before "9").
    EXPECT_EQ(seenColumns, columns);
  }
}

// Each entry carries two values, one per cell field, and the functions pair with the fields by
// position: the first values are summed, 10 + 5 = 15, and the second ones counted, 2.
TEST_F(TableCrossTest, SeveralCellFieldsStackInEachRowOrStandSideBySide) {
  const std::vector<TfrxCrossEntry> entries = {{{"A"}, {1}, {10, 10}}, {{"A"}, {1}, {5, 5}}};
  for (const bool plain : {false, true}) {
    SCOPED_TRACE(plain ? "PlainCells" : "apiladas");
    TfrxCrossView cross(QStringLiteral("TfrxCrossView"));
    cross.SetProperty(QStringLiteral("RowFields.Text"), QStringLiteral("D"));
    cross.SetProperty(QStringLiteral("ColumnFields.Text"), QStringLiteral("M"));
    cross.SetProperty(QStringLiteral("CellFields.Text"), QStringLiteral("Suma\r\nCuenta"));
    cross.SetProperty(QStringLiteral("CellFunctions"), QStringLiteral("cfSum\r\ncfCount"));
    cross.SetProperty(QStringLiteral("ShowColumnTotal"), QStringLiteral("False"));
    cross.SetProperty(QStringLiteral("ShowRowTotal"), QStringLiteral("False"));
    cross.SetProperty(QStringLiteral("PlainCells"), plain ? QStringLiteral("True") : QString());
    const TfrxCrossGrid grid = BuildCrossGrid(cross, entries);
    auto text = [&grid](int r, int c) { return VariantToText(grid.At(r, c).Value); };
    // The field names need a place of their own in either layout. Side by side they take an extra
    // header row, stacked they take an extra header column, so both grids come out as three by
    // three with different contents.
    if (plain) {
      // D | 1 (over two columns) / Suma Cuenta / A 15 2
      ASSERT_EQ(grid.RowCount, 3);
      ASSERT_EQ(grid.ColumnCount, 3);
      EXPECT_EQ(grid.At(0, 1).ColSpan, 2);
      EXPECT_EQ(text(1, 1), QStringLiteral("Suma"));
      EXPECT_EQ(text(1, 2), QStringLiteral("Cuenta"));
      EXPECT_EQ(text(2, 0), QStringLiteral("A"));
      EXPECT_EQ(text(2, 1), QStringLiteral("15"));
      EXPECT_EQ(text(2, 2), QStringLiteral("2"));
    } else {
      // D _ 1 / A Suma 15 / (A) Cuenta 2
      ASSERT_EQ(grid.RowCount, 3);
      ASSERT_EQ(grid.ColumnCount, 3);
      EXPECT_EQ(text(1, 0), QStringLiteral("A"));
      // The row header A covers both stacked lines, Suma and Cuenta.
      EXPECT_EQ(grid.At(1, 0).RowSpan, 2);
      EXPECT_EQ(text(1, 1), QStringLiteral("Suma"));
      EXPECT_EQ(text(2, 1), QStringLiteral("Cuenta"));
      EXPECT_EQ(text(1, 2), QStringLiteral("15"));
      EXPECT_EQ(text(2, 2), QStringLiteral("2"));
    }
  }
}

// Each outer value closes with its own subtotal row after its inner values, and the grand total
// follows the last group. Norte in 2024 gives 4 + 1 = 5, Sur gives 5, and the grand total for that
// year is 10. The grand total is the sum of the subtotals here, so counting subtotal rows as data
// would show up as 20.
TEST_F(TableCrossTest, NestedRowFieldsGetASubtotalPerOuterValue) {
  TfrxCrossView cross(QStringLiteral("TfrxCrossView"));
  cross.SetProperty(QStringLiteral("RowFields.Text"), QStringLiteral("Zona\r\nCiudad"));
  cross.SetProperty(QStringLiteral("ColumnFields.Text"), QStringLiteral("Anio"));
  cross.SetProperty(QStringLiteral("CellFields.Text"), QStringLiteral("Monto"));
  const TfrxCrossGrid grid = BuildCrossGrid(cross, {{{"Sur", "Cali"}, {2024}, {5}},
                                                    {{"Norte", "Cucuta"}, {2024}, {1}},
                                                    {{"Norte", "Bogota"}, {2025}, {2}},
                                                    {{"Norte", "Bogota"}, {2024}, {4}}});
  // Rows: Bogota, Cucuta, Norte's total, Cali, Sur's total, grand total.
  ASSERT_EQ(grid.HeaderRows, 1);
  // One header row, three inner rows, two subtotals and the grand total.
  ASSERT_EQ(grid.RowCount, 7);
  // Two row header columns, the years 2024 and 2025, and the total column.
  ASSERT_EQ(grid.ColumnCount, 5);
  auto text = [&grid](int r, int c) { return VariantToText(grid.At(r, c).Value); };
  EXPECT_EQ(text(1, 0), QStringLiteral("Norte"));
  // The outer header covers its two cities and its own subtotal row, which is why the subtotal's
  // header stands in column 1.
  EXPECT_EQ(grid.At(1, 0).RowSpan, 3);
  EXPECT_EQ(text(1, 1), QStringLiteral("Bogota"));
  EXPECT_EQ(text(2, 1), QStringLiteral("Cucuta"));
  EXPECT_EQ(grid.At(3, 1).Role, TfrxCrossRole::RowTotalHeader);
  EXPECT_EQ(text(4, 0), QStringLiteral("Sur"));
  EXPECT_EQ(grid.At(6, 0).Role, TfrxCrossRole::RowTotalHeader);
  // The grand total belongs to no outer value, so its header spans both row header columns.
  EXPECT_EQ(grid.At(6, 0).ColSpan, 2);
  // Columns: 2024, 2025, total.
  const std::vector<std::vector<QString>> values = {{"4", "2", "6"}, {"1", "", "1"},
                                                    {"5", "2", "7"}, {"5", "", "5"},
                                                    {"5", "", "5"},  {"10", "2", "12"}};
  // The expected table holds values only: r + 1 skips the header row and c + 2 skips the two row
  // header columns.
  for (int r = 0; r < 6; ++r)
    for (int c = 0; c < 3; ++c)
      EXPECT_EQ(text(r + 1, c + 2), values[r][c]) << "fila " << r << " columna " << c;
  EXPECT_EQ(grid.At(3, 2).Role, TfrxCrossRole::Total);
  EXPECT_EQ(grid.At(1, 2).Role, TfrxCrossRole::Cell);
}

// The data keeps headers and values distinguishable by text alone: salaries start at 1001, so a
// number up to 30 can only be a month. Department names are padded to two digits, which makes them
// three characters long and lets their text order match their numeric order.
TEST_F(TableCrossTest, WideAndTallCrossTabContinuesOnFollowingPagesRowsFirst) {
  // 60 departments by 30 months: too wide and too tall for one A4 page.
  for (int d = 1; d <= 60; ++d)
    for (int m = 1; m <= 30; ++m)
      Row(QStringLiteral("D%1").arg(d, 2, 10, QLatin1Char('0')), QStringLiteral("x"), m, 1000 + d);
  Prepare(kCross.arg(QString()));
  const TfrxPreparedPages &pages = m_report.PreparedPages;
  ASSERT_GE(pages.Count(), 4);
  const std::vector<TCell> cells = Cells(pages);
  // Edges of the printable area of the 210 by 297 mm page, inside the 10 mm margins. No cell may
  // cross them, so rows and columns have to move to another page whole.
  const double right = MmToUnits(210 - 10), bottom = MmToUnits(297 - 10);
  std::map<int, int> firstPageOfMonth;
  std::map<QString, std::vector<int>> pagesOfRow;
  for (const TCell &cell : cells) {
    EXPECT_LE(cell.X + cell.W, right + 0.01) << cell.Text.toStdString();
    EXPECT_LE(cell.Y + cell.H, bottom + 0.01) << cell.Text.toStdString();
    bool isNumber = false;
    // toInt returns 0 for a text that is not a number, and 0 would pass the limit of 30, so the
    // flag has to be checked as well.
    const int month = cell.Text.toInt(&isNumber);
    if (isNumber && month <= 30 && !firstPageOfMonth.count(month))
      firstPageOfMonth[month] = cell.Page;
    if (cell.Text.startsWith(QLatin1Char('D')) && cell.Text.size() == 3)
      pagesOfRow[cell.Text].push_back(cell.Page);
  }
  // Every month heads a column somewhere, in order; the later months start on
  // a page after every department of the first block has printed.
  ASSERT_EQ(firstPageOfMonth.size(), 30u);
  // The cells run in page order, so the first D60 marks the page on which the first block of
  // columns reaches its last department.
  const int lastOfFirstBlock = pagesOfRow[QStringLiteral("D60")].front();
  EXPECT_EQ(firstPageOfMonth[1], 0);
  EXPECT_GT(firstPageOfMonth[30], lastOfFirstBlock);
  // Neighbouring months often share a page, so equal page numbers are allowed and only a step
  // backwards fails.
  for (int m = 2; m <= 30; ++m)
    EXPECT_GE(firstPageOfMonth[m], firstPageOfMonth[m - 1]);
  // Row headers repeat beside each block of columns; column headers on each page.
  EXPECT_GE(pagesOfRow[QStringLiteral("D01")].size(), 2u);
  for (int p = 0; p < pages.Count(); ++p) {
    bool corner = false;
    for (const TCell &cell : cells)
      corner = corner || (cell.Page == p && cell.Text == QLatin1String("DEPTO"));
    EXPECT_TRUE(corner) << "página " << p;
  }
  // The grand total prints once, on the last page.
  int grand = 0;
  // Each month sums 1000 + d over 60 departments: 60000 + 60 * 61 / 2 = 61830. Thirty months give
  // 1854900.
  const QString expected = QString::number(30 * (60 * 1000 + 60 * 61 / 2));
  for (const TCell &cell : cells)
    if (cell.Text == expected) {
      ++grand;
      EXPECT_EQ(cell.Page, pages.Count() - 1);
    }
  EXPECT_EQ(grand, 1);
}

// The same data as the rows-first test, with DownThenAcross="False": the remaining columns of the
// first departments now print before any later departments.
TEST_F(TableCrossTest, AcrossThenDownPrintsEveryColumnOfTheFirstRowsFirst) {
  for (int d = 1; d <= 60; ++d)
    for (int m = 1; m <= 30; ++m)
      Row(QStringLiteral("D%1").arg(d, 2, 10, QLatin1Char('0')), QStringLiteral("x"), m, 1000 + d);
  Prepare(kCross.arg(QStringLiteral(R"(DownThenAcross="False")")));
  const TfrxPreparedPages &pages = m_report.PreparedPages;
  std::map<QString, int> firstPage;
  for (const TCell &cell : Cells(pages))
    if (!firstPage.count(cell.Text))
      firstPage[cell.Text] = cell.Page;
  // operator[] on a map inserts page 0 for a missing key, so the presence of these two texts is
  // asserted before their pages are compared.
  ASSERT_TRUE(firstPage.count(QStringLiteral("30")));
  ASSERT_TRUE(firstPage.count(QStringLiteral("D60")));
  // The last month's column (beside the first departments) comes before the
  // last department's row.
  EXPECT_EQ(firstPage[QStringLiteral("1")], 0);
  EXPECT_GT(firstPage[QStringLiteral("30")], 0);
  // This comparison separates the two orders: printing downwards first would put D60 on an earlier
  // page than month 30.
  EXPECT_LT(firstPage[QStringLiteral("30")], firstPage[QStringLiteral("D60")]);
  std::vector<int> pagesOfFirstRow;
  for (const TCell &cell : Cells(pages))
    if (cell.Text == QLatin1String("D01"))
      pagesOfFirstRow.push_back(cell.Page);
  ASSERT_GE(pagesOfFirstRow.size(), 2u);
  EXPECT_EQ(pagesOfFirstRow[0], 0);
  // The second block of columns repeats the row header D01 on the very next page, so nothing from
  // further down comes between.
  EXPECT_EQ(pagesOfFirstRow[1], 1);
}

// The cross-tab has no dataset; its handler adds the values just before it prints. The expression
// 2020 + i mod 2 applies mod first, so i = 1 and 3 go to 2021 (10 + 30 = 40) and i = 2 goes to
// 2020 (20).
TEST_F(TableCrossTest, ScriptFillsACrossTabWithAddValue) {
  Prepare(QStringLiteral(R"(
<TfrxReportTitle Name="RT" Top="20" Height="30">
 <TfrxCrossView Name="Cross1" Width="200" Height="100" RowFields.Text="Zona"
   ColumnFields.Text="Anio" CellFields.Text="Monto" OnBeforePrint="Cross1OnBeforePrint"/>
</TfrxReportTitle>)"),
          QStringLiteral("procedure Cross1OnBeforePrint(Sender: TfrxComponent);\n"
                         "var i: Integer;\n"
                         "begin\n"
                         "  for i := 1 to 3 do\n"
                         "    Cross1.AddValue(['Norte'], [2020 + i mod 2], [i * 10]);\n"
                         "  Cross1.AddValue(['Sur'], [2021], [7]);\n"
                         "end;\n"
                         "begin\nend."));
  const std::vector<QStringList> grid = Grid(Cells(m_report.PreparedPages), 0);
  ASSERT_EQ(grid.size(), 4u);
  EXPECT_EQ(grid[0], (QStringList{"Zona", "2020", "2021", "Total"}));
  EXPECT_EQ(grid[1], (QStringList{"Norte", "20", "40", "60"}));
  // Sur has no value for 2020. Its blank cell still prints as an item with empty text, which keeps
  // the following columns in place.
  EXPECT_EQ(grid[2], (QStringList{"Sur", "", "7", "7"}));
  EXPECT_EQ(grid[3], (QStringList{"Total", "20", "47", "67"}));
}

TEST_F(TableCrossTest, StoredCellLooksApplyAndBadSettingsAreClearErrors) {
  // With values 3 and 1 the maximum is 3 and the sum 4, so a result of 3.00 shows that the stored
  // function list wins over the CellFunctions="cfSum" attribute in kCross.
  Row(QStringLiteral("A"), QStringLiteral("x"), 1, 3);
  Row(QStringLiteral("A"), QStringLiteral("x"), 1, 1);
  // The designer keeps the looks of the parts, and the functions, as an XML
  // text in hexadecimal: here the maximum, which the stored list sets.
  const QByteArray memos = QByteArrayLiteral(
      R"(<?xml version="1.0" encoding="utf-8"?><cross><cellmemos>)"
      R"(<TfrxMemoView Name="c" HAlign="haCenter" DisplayFormat.Kind="fkNumeric")"
      R"( DisplayFormat.FormatStr="%2.2f" Font.Style="1" ParentFont="False"/></cellmemos>)"
      R"(<rowtotalmemos><TfrxMemoView Name="t" Text="Gran total"/></rowtotalmemos>)"
      R"(<cellfunctions><item value="3"/></cellfunctions></cross>)");
  // The hexadecimal text contains no percent sign, so the "%2.2f" inside the stored format cannot
  // be mistaken for a placeholder by either arg call.
  Prepare(kCross.arg(QStringLiteral(R"(ShowColumnTotal="False" Memos="%1")")
                         .arg(QString::fromLatin1(memos.toHex()))));
  const TfrxPreparedPages &pages = m_report.PreparedPages;
  const std::vector<QStringList> grid = Grid(Cells(pages), 0);
  ASSERT_GE(grid.size(), 3u);
  EXPECT_EQ(grid[1], (QStringList{"A", "3.00"}));
  // The stored memo replaces the default caption "Total" of the total row.
  EXPECT_EQ(grid[2], (QStringList{"Gran total", "3.00"}));
  for (const TfrxItem &item : pages.Page(0).Items)
    if (item.Kind == TfrxItemKind::Text && pages.Text(item) == QLatin1String("3.00")) {
      EXPECT_EQ(pages.TextStyle(item.Style).HAlign, THAlign::Center);
      EXPECT_EQ(pages.TextStyle(item.Style).Font.Style & fs::Bold, fs::Bold);
    }

  // Three sources of a bad setting: a wrong name in an attribute, a wrong number in the stored
  // XML, and stored XML that cannot be read. Messages are compared by their beginning, so text may
  // follow the expected part.
  for (const auto &[setting, message] : std::vector<std::pair<QString, QString>>{
           {QStringLiteral(R"(RowSort="soArriba")"),
            QStringLiteral("Valor 'soArriba' no válido para RowSort de 'Cruce'.")},
           {QStringLiteral(R"(Memos="%1")")
                .arg(QString::fromLatin1(
                    QByteArrayLiteral(R"(<cross><rowsort><item value="7"/></rowsort></cross>)")
                        .toHex())),
            QStringLiteral("Valor '7' no válido para RowSort de 'Cruce'.")},
           {QStringLiteral(R"(Memos="3C63726F73733E3C63656C6C")"),
            QStringLiteral("Los estilos de las celdas de 'Cruce' están dañados")}}) {
    SCOPED_TRACE(setting.toStdString());
    // Each case starts from an emptied report, so nothing from the printed report or from a failed
    // load is left in it.
    m_report.Clear();
    const QString bands = kCross.arg(setting);
    try {
      // The error has to come while loading, before any preparation starts. Reaching the next line
      // means the bad setting was accepted.
      Load(bands);
      ADD_FAILURE() << "cargó sin error";
    } catch (const rtl::Exception &e) {
      EXPECT_TRUE(e.Message().startsWith(message)) << e.Message().toStdString();
    }
  }
}

// One entry of a property block: name, type byte, 32-bit length, bytes.
QByteArray Prop(const char *pName, char pType, const QByteArray &pValue) {
  // For example, Prop("RowSort", 0x0A, one byte) gives 7, the seven letters, 0x0A, 1 0 0 0 and the
  // value: 14 bytes in all. The name's length takes a single byte, so a name may have at most 255
  // characters.
  QByteArray out;
  out += static_cast<char>(qstrlen(pName));
  out += pName;
  out += pType;
  // Unsigned and exactly 32 bits, so the loop below can shift out four bytes, lowest first: a size
  // of 300 (0x12C) becomes 2C 01 00 00.
  const auto size = static_cast<quint32>(pValue.size());
  for (int i = 0; i < 4; ++i)
    out += static_cast<char>((size >> (8 * i)) & 0xFF);
  return out + pValue;
}

// The same kind of settings, this time from the binary property block. A bad value there leaves
// the property at its default and adds a warning, whereas a bad attribute or stored memo stops the
// load with an exception.
TEST_F(TableCrossTest, CrossSettingsInThePropertyBlockApplyAndAnUnreadableOneOnlyWarns) {
  Row(QStringLiteral("A"), QStringLiteral("x"), 1, 3);
  Row(QStringLiteral("A"), QStringLiteral("x"), 1, 4);
  // The entries follow one another without separators, and a zero byte closes the block where the
  // length of the next name would stand.
  const QByteArray block =
      Prop("Memos", 0x0C,
           QByteArrayLiteral(R"(<cross><cellmemos><TfrxMemoView Name="c" HAlign="haCenter"/>)"
                             R"(</cellmemos></cross>)")) +
      Prop("CellFunctions", 0x0A, QByteArray(1, '\x05')) +
      Prop("RowSort", 0x0A, QByteArray(1, '\x09')) + QByteArray(1, '\0');
  QString bands =
      kCross.arg(QStringLiteral(R"(PropData="%1")").arg(QString::fromLatin1(block.toHex())));
  // With the attribute gone, the block is the only source of the cell function. The count of 2
  // then differs clearly from the sum, 3 + 4 = 7.
  bands.replace(QStringLiteral(R"(CellFunctions="cfSum")"), QString());
  Prepare(bands);
  ASSERT_EQ(m_report.Warnings().size(), 1);
  EXPECT_EQ(
      m_report.Warnings().front(),
      QStringLiteral("Valor '09' no válido para RowSort de 'Cruce'. Se usa su valor por omisión."));
  const TfrxPreparedPages &pages = m_report.PreparedPages;
  const std::vector<QStringList> grid = Grid(Cells(pages), 0);
  ASSERT_GE(grid.size(), 2u);
  // Two values counted, in the stored cell look.
  EXPECT_EQ(grid[1], (QStringList{"A", "2", "2"}));
  bool centred = false;
  // One centred "2" is enough: the row total prints the same text, and the stored looks cover the
  // cells only.
  for (const TfrxItem &item : pages.Page(0).Items)
    centred =
        centred || (item.Kind == TfrxItemKind::Text && pages.Text(item) == QLatin1String("2") &&
                    pages.TextStyle(item.Style).HAlign == THAlign::Center);
  EXPECT_TRUE(centred);
}

// Plants one foreign object at each level: a picture inside a table cell, a memo directly in the
// table and a line inside a cross-tab. Each must be named in a warning along with its container,
// and the report must still prepare.
TEST_F(TableCrossTest, ObjectsInsideTablesAndCrossTabsAreNotDrawnButNamedInAWarning) {
  Row(QStringLiteral("A"), QStringLiteral("Ana"), 1, 10);
  QString bands = kTable;
  // replace changes nothing when its search text is not found, so this has to match the markup of
  // kTable character for character. After an edit to kTable, the missing warning is what gives it
  // away.
  bands.replace(
      QStringLiteral(R"(<TfrxTableCell Name="Depto" Text="Depto [Emple.&#34;DEPTO&#34;]"/>)"),
      QStringLiteral(R"(<TfrxTableCell Name="Depto" Text="Depto [Emple.&#34;DEPTO&#34;]">)"
                     R"(<TfrxPictureView Name="Foto" Width="10" Height="10"/></TfrxTableCell>)"));
  bands.replace(QStringLiteral(R"(<TfrxTableColumn Name="C1" Width="100"/>)"),
                QStringLiteral(R"(<TfrxTableColumn Name="C1" Width="100"/>)"
                               R"(<TfrxMemoView Name="Suelta" Width="10" Height="10"/>)"));
  bands += QStringLiteral(
      R"(<TfrxReportSummary Name="S" Top="200" Height="20"><TfrxDBCrossView Name="Cruce")"
      R"( DataSet="frxDBEmple" RowFields.Text="DEPTO" ColumnFields.Text="MES")"
      R"( CellFields.Text="SALARIO"><TfrxLineView Name="Raya" Width="5"/>)"
      R"(</TfrxDBCrossView></TfrxReportSummary>)");
  Prepare(bands);
  for (const char *warning :
       {"El objeto 'Foto' (TfrxPictureView) de la celda 'Depto' no se dibuja.",
        "El objeto 'Suelta' (TfrxMemoView) de la tabla 'Tabla' no se dibuja.",
        "El objeto 'Raya' (TfrxLineView) de la tabla cruzada 'Cruce' no se dibuja."})
    EXPECT_TRUE(m_report.Warnings().contains(QString::fromUtf8(warning)))
        << warning << "\n"
        << m_report.Warnings().join(QLatin1Char('\n')).toStdString();
  // The cell that holds the picture still prints its own text.
  bool printed = false;
  for (const TCell &cell : Cells(m_report.PreparedPages))
    printed = printed || cell.Text == QLatin1String("Depto A");
  EXPECT_TRUE(printed);
}

// The memo Debajo starts at 48, just under the table, which ends at 5 + 40 = 45. In a stretched
// band it must move down by as much as the table grows.
TEST_F(TableCrossTest, TableEventsRunAndAGrownTableInAStretchedBandPushesWhatIsBelow) {
  Row(QStringLiteral("A"), QStringLiteral("Ana"), 1, 10,
      QStringLiteral("una nota larga que no cabe en una sola línea de la celda de la tabla"));
  Row(QStringLiteral("B"), QStringLiteral("Luis"), 1, 20);
  QString bands = kTable;
  bands.replace(QStringLiteral(R"(Name="MD" Top="20" Height="60")"),
                QStringLiteral(R"(Name="MD" Top="20" Height="60" Stretched="True")"));
  bands.replace(
      QStringLiteral(R"(<TfrxTableObject Name="Tabla")"),
      QStringLiteral(R"(<TfrxTableObject Name="Tabla" OnBeforePrint="TablaOnBeforePrint")"));
  bands.replace(
      QStringLiteral("</TfrxMasterData>"),
      QStringLiteral(R"(<TfrxMemoView Name="Debajo" Left="10" Top="48" Width="100")"
                     R"( Height="10" Text="debajo [Emple.&#34;DEPTO&#34;]"/></TfrxMasterData>)"));
  // The second record's table is hidden by its handler.
  Prepare(bands, QStringLiteral("procedure TablaOnBeforePrint(Sender: TfrxComponent);\n"
                                "begin\n  Tabla.Visible := <Emple.\"DEPTO\"> = 'A';\nend;\n"
                                "begin\nend."));
  const std::vector<TCell> cells = Cells(m_report.PreparedPages);
  // The text "20" is record A's doubled salary, and its cell height gives the height of the grown
  // row. Record B's salary would print as 40, so the two cannot be confused.
  const TCell *salary = nullptr, *below = nullptr, *belowB = nullptr;
  bool luis = false;
  for (const TCell &cell : cells) {
    if (cell.Text == QLatin1String("20"))
      salary = &cell;
    if (cell.Text == QLatin1String("debajo A"))
      below = &cell;
    if (cell.Text == QLatin1String("debajo B"))
      belowB = &cell;
    luis = luis || cell.Text == QLatin1String("Luis");
  }
  ASSERT_NE(salary, nullptr);
  ASSERT_NE(below, nullptr);
  ASSERT_NE(belowB, nullptr);
  // The hidden table prints none of its cells, while the memo in the same band, "debajo B", still
  // prints.
  EXPECT_FALSE(luis);
  // The row grew by (height - 20); the memo under the table moved as much.
  const double growth = salary->H - 20;
  // Design height of the row is 20, so a salary cell 50 high means a growth of 30 and puts the
  // memo at Top() + 78. At least 10 units of growth are required so that the check of the shift
  // proves something.
  ASSERT_GT(growth, 10);
  EXPECT_NEAR(below->Y, Top() + 48 + growth, 0.01);
  EXPECT_GE(below->Y, salary->Y + salary->H - 0.01);
}

// Column C1 must shrink from 100 to its MaxWidth of 60, C2 has no limit and fits the single
// letter, and C3 keeps its fixed 120. Each column starts where the one before it really ends, not
// at its design position.
TEST_F(TableCrossTest, AutoSizeColumnsFitTheirWidestTextWithinTheirLimits) {
  Row(QStringLiteral("A"), QStringLiteral("Ana"), 1, 10);
  Prepare(QStringLiteral(R"(
<TfrxMasterData Name="MD" Top="20" Height="60" DataSet="frxDBEmple" DataSetName="Emple">
 <TfrxTableObject Name="Tabla" Width="300" Height="20">
  <TfrxTableColumn Name="C1" Width="100" AutoSize="True" MaxWidth="60"/>
  <TfrxTableColumn Name="C2" Width="80" AutoSize="True"/>
  <TfrxTableColumn Name="C3" Width="120"/>
  <TfrxTableRow Name="R1" Height="20" AutoSize="True">
   <TfrxTableCell Name="Larga" Text="un texto largo que pasa del límite"/>
   <TfrxTableCell Name="Corta" Text="[Emple.&#34;DEPTO&#34;]"/>
   <TfrxTableCell Name="Fija" Text="fija"/>
  </TfrxTableRow>
 </TfrxTableObject>
</TfrxMasterData>)"));
  std::map<QString, TCell> byText;
  for (const TCell &cell : Cells(m_report.PreparedPages))
    byText[cell.Text] = cell;
  // With one record the three texts are distinct. The count also ensures that the lookups below
  // find existing entries instead of inserting empty ones.
  ASSERT_EQ(byText.size(), 3u);
  const TCell &wide = byText[QStringLiteral("un texto largo que pasa del límite")];
  const TCell &narrow = byText[QStringLiteral("A")];
  const TCell &fixed = byText[QStringLiteral("fija")];
  EXPECT_NEAR(wide.X, Left(), 0.01);
  EXPECT_NEAR(wide.W, 60, 0.01);
  // Capped, the long text wraps and its row grows.
  EXPECT_GT(wide.H, 30);
  EXPECT_NEAR(narrow.X, Left() + 60, 0.01);
  // Well under the design width of 80 but more than nothing. The range leaves room for differences
  // in font metrics.
  EXPECT_LT(narrow.W, 30);
  EXPECT_GT(narrow.W, 5);
  EXPECT_NEAR(fixed.X, narrow.X + narrow.W, 0.01);
  EXPECT_NEAR(fixed.W, 120, 0.01);
}

// The band's handler runs before its table is laid out, so texts it sets appear in the same
// record. Cells can be reached by their own names or through Tabla.Cells, which takes the column
// first and the row second, both counted from 0.
TEST_F(TableCrossTest, TableCellsCanBeReachedFromTheScript) {
  Row(QStringLiteral("A"), QStringLiteral("Ana"), 1, 10);
  QString bands = kTable;
  // Only the tag of the master band ends in this text, so the handler is attached to the band and
  // not to the table.
  bands.replace(QStringLiteral("DataSetName=\"Emple\">"),
                QStringLiteral("DataSetName=\"Emple\" OnBeforePrint=\"MDOnBeforePrint\">"));
  Prepare(bands,
          QStringLiteral("procedure MDOnBeforePrint(Sender: TfrxComponent);\n"
                         "begin\n  Etiqueta.Text := 'Empleado:';\n"
                         "  Nombre.Font.Color := clRed;\n"
                         "  Tabla.Cells[2, 1].Text := 'columnas: ' + IntToStr(Tabla.ColumnCount);\n"
                         "end;\n"
                         "begin\nend."));
  bool label = false, note = false;
  for (const TCell &cell : Cells(m_report.PreparedPages)) {
    // The expected X, the table's offset of 10 plus 100 + 80, shows that the indexed write reached
    // the third column.
    label = label || cell.Text == QLatin1String("Empleado:");
    // Column 2 of row 1 is the note's cell.
    note = note || (cell.Text == QLatin1String("columnas: 3") &&
                    std::abs(cell.X - (Left() + 10 + 180)) < 0.01);
  }
  EXPECT_TRUE(label);
  EXPECT_TRUE(note);
}

// What the prepared pages hold is what a PDF reader gets: the table's cells in their rows per
// record, and the cross-tab's rows with their totals.
class TableCrossPdfTest : public TableCrossTest {
protected:
  // Returns a value, so it can only use EXPECT checks: after a failed export it still tries to
  // read the file, and the failure is already recorded. Dialog and progress are switched off so
  // the export runs unattended.
  QString PdfText(const QString &pStName) {
    EXPECT_TRUE(m_dir.isValid());
    TfrxPDFExport pdf;
    pdf.ShowDialog = false;
    pdf.ShowProgress = false;
    pdf.FileName = m_dir.filePath(pStName);
    EXPECT_TRUE(pdf.Export(m_report.PreparedPages));
    return fixtures::PdfText(pdf.FileName);
  }
  // Gives -1 when the pattern is missing. Callers assert that the first position is at least 0 and
  // then require each next one to be greater, which also proves that the later ones were found.
  static int Position(const QString &pStText, const QString &pStPattern) {
    return pStText.indexOf(QRegularExpression(pStPattern));
  }
  // A temporary directory of its own for each test; it is deleted with its files when the fixture
  // is destroyed.
  QTemporaryDir m_dir;
};

TEST_F(TableCrossPdfTest, TableCellsReadBackInTheirRowsPerRecord) {
  Row(QStringLiteral("A"), QStringLiteral("Ana"), 1, 10);
  Row(QStringLiteral("B"), QStringLiteral("Luis"), 1, 20);
  Row(QStringLiteral("C"), QStringLiteral("Eva"), 1, 30);
  Prepare(kTable);
  const QString text = PdfText(QStringLiteral("tabla.pdf"));
  // The gap between two cells in the extracted text is not fixed, so the patterns accept any run
  // of white space, line breaks included.
  const int ana = Position(text, QStringLiteral("Nombre:\\s+Ana"));
  const int luis = Position(text, QStringLiteral("Nombre:\\s+Luis"));
  const int eva = Position(text, QStringLiteral("Nombre:\\s+Eva"));
  ASSERT_GE(ana, 0) << text.toStdString();
  EXPECT_GT(luis, ana);
  EXPECT_GT(eva, luis);
  // Luis earns 20, doubled to 40. His second table row must be read after his first one.
  EXPECT_GT(Position(text, QStringLiteral("Depto B\\s+40")), luis);
  EXPECT_FALSE(text.contains(QStringLiteral("OCULTA")));
}

// Uses the same six records as the on-page sum test, so the expected numbers are the same; what is
// new is that they survive the export with each row still in one piece.
TEST_F(TableCrossPdfTest, CrossTabRowsAndTotalsReadBackInOrder) {
  Row(QStringLiteral("B"), QStringLiteral("x"), 2, 70);
  Row(QStringLiteral("A"), QStringLiteral("x"), 1, 100);
  Row(QStringLiteral("B"), QStringLiteral("x"), 1, 30);
  Row(QStringLiteral("A"), QStringLiteral("x"), 2, 200);
  Row(QStringLiteral("A"), QStringLiteral("x"), 1, 50);
  Row(QStringLiteral("B"), QStringLiteral("x"), 2, 5);
  Prepare(kCross.arg(QString()));
  const QString text = PdfText(QStringLiteral("cruce.pdf"));
  const int header = Position(text, QStringLiteral("DEPTO\\s+1\\s+2\\s+Total"));
  // The word boundary stops the pattern from matching an A at the end of a longer word.
  const int a = Position(text, QStringLiteral("\\bA\\s+150\\s+200\\s+350"));
  const int b = Position(text, QStringLiteral("\\bB\\s+30\\s+75\\s+105"));
  // The header row also contains the word Total, so the sums are part of the pattern to make sure
  // the total row is the one found.
  const int total = Position(text, QStringLiteral("Total\\s+180\\s+275\\s+455"));
  ASSERT_GE(header, 0) << text.toStdString();
  EXPECT_GT(a, header);
  EXPECT_GT(b, a);
  EXPECT_GT(total, b);
  EXPECT_GT(text.indexOf(QStringLiteral("después del cruce")), total);
}

} // namespace
} // namespace zplexar::report
