// The layout of reports, checked as data: which texts land on which page and
// where, totals, page numbers, stretching, pictures and the refused scripts.
#include "fixtures/PlantillasFr3.h"
#include "platform/report-preview/PreviewForm.h"
#include "platform/report/ExportFilters.h"
#include "platform/report/Expression.h"
#include "platform/report/Renderer.h"
#include "platform/report/Report.h"
#include "platform/rtl/Exception.h"
#include "platform/ui/Interactor.h"
#include "platform/ui/ScriptedInteractor.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDialog>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <map>

namespace zplexar::report {
namespace {

using data::TFieldType;

// The text is encoded as UTF-8, so accented literals such as "Página" reach the parser as the
// encoding named in the XML headers. The buffer has to be open for reading before it is handed to
// LoadFromStream.
void Load(TfrxReport &pReport, const QString &pStXml) {
  QBuffer buffer;
  buffer.setData(pStXml.toUtf8());
  buffer.open(QIODevice::ReadOnly);
  pReport.LoadFromStream(buffer);
}

// Page is the zero-based index into the prepared pages, while [PAGE#] in a template prints from 1.
// Y is kept as double, but the expected positions are cast to float before comparing, so that both
// sides carry the same rounding.
struct TText {
  int Page;
  double Y;
  QString Text;
};

// Every text item with its page and top, in drawing order.
std::vector<TText> Texts(const TfrxPreparedPages &pPages) {
  std::vector<TText> texts;
  for (int p = 0; p < pPages.Count(); ++p)
    for (const TfrxItem &item : pPages.Page(p).Items)
      if (item.Kind == TfrxItemKind::Text)
        texts.push_back({p, item.Y, pPages.Text(item)});
  return texts;
}

// Filters the result of Texts by a case-sensitive prefix and keeps its order, page by page. When a
// text occurs once per page, the index in the result is therefore also the page number, which
// several tests rely on. A prefix must not match other texts of the template: "Empleado" would
// also pick up "Empleados: 3".
std::vector<TText> Starting(const TfrxPreparedPages &pPages, const QString &pStPrefix) {
  std::vector<TText> result;
  for (const TText &t : Texts(pPages))
    if (t.Text.startsWith(pStPrefix))
      result.push_back(t);
  return result;
}

// Host rows: employees of two departments.
class ReportEngineTest : public ::testing::Test {
protected:
  // Global variables and format settings are shared by the whole process, so each test starts from
  // cleared variables and default settings. The old settings are kept for TearDown. Expected texts
  // such as "2,469.00" depend on those defaults for their separators.
  void SetUp() override {
    frxGlobalVariables().Clear();
    m_saved = frxFormatSettings();
    frxFormatSettings() = TfrxFormatSettings();
    data::TDataPacket packet;
    // The order of these fields is the order in which AddRows and the tests that push rows by hand
    // must list their values.
    packet.FieldDefs = {{QStringLiteral("DEPTO"), TFieldType::ftString, 10},
                        {QStringLiteral("NOMBRE"), TFieldType::ftString, 30},
                        {QStringLiteral("SALARIO"), TFieldType::ftFloat},
                        {QStringLiteral("FOTO"), TFieldType::ftBlob}};
    m_rows = 0;
    // The dataset starts without rows; tests add them later through Packet().Rows, so the field
    // definitions are set here once.
    m_dataSet.SetData(packet);
    // The templates refer to the source in two ways: the DataSet attribute carries Name, while
    // DataSetName and expressions such as Emple."NOMBRE" carry UserName. Changing either here
    // means changing the XML in the tests too.
    m_source.Name = QStringLiteral("frxDBEmple");
    m_source.UserName = QStringLiteral("Emple");
    m_source.DataSet = &m_dataSet;
  }
  void TearDown() override { frxFormatSettings() = m_saved; }

  // The running number continues over calls, and the salary is pDoSalary times that number, so
  // rows differ and sums can be predicted. AddRows(3, "A", 1.0) followed by AddRows(2, "B", 1.0)
  // gives salaries 1, 2, 3 for A and 4, 5 for B. The photo is left null.
  void AddRows(int pInCount, const QString &pStDepto, double pDoSalary) {
    for (int i = 0; i < pInCount; ++i) {
      ++m_rows;
      m_dataSet.Packet().Rows.push_back(
          {pStDepto, QStringLiteral("Empleado %1").arg(m_rows), pDoSalary * m_rows, QVariant()});
    }
  }

  // Wraps the bands in a 210 x 297 page with margins of 10 and prepares m_report; pStPage can add
  // attributes to the page element. A failed ASSERT_TRUE in here returns from Prepare alone, so
  // the calling test still runs on. It can be called repeatedly on the same report with a new
  // template.
  void Prepare(const QString &pStBands, const QString &pStPage = QString()) {
    // Both markers are filled by one arg call, which doesn't scan the inserted text again. That
    // matters because the bands may themselves hold something like "%2.2n", which must arrive
    // unchanged.
    const QString xml = QStringLiteral(R"(<?xml version="1.0" encoding="utf-8"?>
<TfrxReport ScriptText.Text="begin&#13;&#10;&#13;&#10;end.">
<Datasets><item DataSet="frxDBEmple" DataSetName="Emple"/></Datasets>
<TfrxReportPage Name="Page1" PaperWidth="210" PaperHeight="297" PaperSize="9" LeftMargin="10"
 RightMargin="10" TopMargin="10" BottomMargin="10" %1>%2</TfrxReportPage></TfrxReport>)")
                            .arg(pStPage, pStBands);
    // The host dataset is registered before the template that names it is loaded, the same order
    // that the tests with their own report follow.
    m_report.AddHostDataSet(&m_source);
    Load(m_report, xml);
    ASSERT_TRUE(m_report.PrepareReport());
  }

  // These two must agree with PaperHeight and the top and bottom margins written in Prepare. Band
  // heights and tops in the templates are already in report units, so tests add them to the result
  // without converting.
  double PageTop() const { return MmToUnits(10); }
  double PageBottom() const { return MmToUnits(297 - 10); }

  // The report is given the address of m_source, which in turn points at m_dataSet. All three live
  // in the fixture so that the addresses hold for as long as a test uses the report.
  TfrxReport m_report;
  data::TMemDataSet m_dataSet;
  TfrxDBDataset m_source;
  TfrxFormatSettings m_saved;
  // Number of the last row added. A test that clears the rows must set it back to 0 as well, or
  // names and salaries go on from the old count.
  int m_rows = 0;
};

// Quotes and angle brackets inside expressions are written as character references, since the
// expressions sit in XML attributes. Tests compute positions from the heights used here: 40 for
// the page header, 20 for a row, 30 for the page footer. Some tests also insert bands by replacing
// exact fragments of this text, and a replace that finds nothing leaves the template silently
// unchanged.
const QString kListing = QStringLiteral(R"(
<TfrxPageHeader Name="PH" Top="10" Height="40">
  <TfrxMemoView Name="Titulo" Width="300" Height="20" Text="Listado de empleados"/>
  <TfrxMemoView Name="Pagina" Left="400" Width="200" Height="20" Text="Página [PAGE#] de [TOTALPAGES#]"/>
</TfrxPageHeader>
<TfrxMasterData Name="MD" Top="100" Height="20" DataSet="frxDBEmple" DataSetName="Emple">
  <TfrxMemoView Name="Nombre" Width="300" Height="20" Text="[Emple.&#34;NOMBRE&#34;]"/>
  <TfrxMemoView Name="Linea" Left="310" Width="50" Height="20" Text="[LINE#]"/>
  <TfrxMemoView Name="Salario" Left="400" Width="200" Height="20" DisplayFormat.FormatStr="%2.2n"
    DisplayFormat.Kind="fkNumeric" Text="[&#60;Emple.&#34;SALARIO&#34;&#62;]"/>
</TfrxMasterData>
<TfrxFooter Name="F" Top="140" Height="20">
  <TfrxMemoView Name="Total" Width="600" Height="20"
    Text="Total: [FormatFloat('#,##0.00', SUM(&#60;Emple.&#34;SALARIO&#34;&#62;, MD))] en [COUNT(MD)]"/>
</TfrxFooter>
<TfrxPageFooter Name="PF" Top="200" Height="30">
  <TfrxMemoView Name="Pie" Width="300" Height="20" Text="Pie [PAGE#]"/>
</TfrxPageFooter>)");

// Checks the whole layout against plain arithmetic: the rows per page give the page count, and
// each row's page and top follow from its index.
TEST_F(ReportEngineTest, ListingFillsPagesWithHeadersFootersTotalsAndPageNumbers) {
  AddRows(100, QStringLiteral("A"), 10.0);
  Prepare(kListing);
  const TfrxPreparedPages &pages = m_report.PreparedPages;
  // Rows fit between the page header and the space kept for the page footer.
  const int perPage = static_cast<int>((PageBottom() - 30 - PageTop() - 40) / 20);
  // Rounds up, then adds a page when the rows fill the last one exactly, because the footer band
  // needs room of its own. With 48 rows per page, 100 rows take (100 + 47) / 48 = 3 pages and the
  // footer fits after the last 4 rows. With 50 per page the two pages would be full and a third
  // would hold just the footer.
  const int expectedPages = (100 + perPage - 1) / perPage + ((100 % perPage == 0) ? 1 : 0);
  ASSERT_EQ(pages.Count(), expectedPages);

  // The header band also holds the title, which starts with "Listado", so this prefix leaves one
  // text per page.
  const auto headers = Starting(pages, QStringLiteral("Página"));
  ASSERT_EQ(static_cast<int>(headers.size()), pages.Count());
  for (int p = 0; p < pages.Count(); ++p) {
    SCOPED_TRACE(p);
    EXPECT_EQ(headers[p].Page, p);
    EXPECT_DOUBLE_EQ(headers[p].Y, static_cast<float>(PageTop()));
    // The second number is the final page count, which must already be right on page 1, long
    // before the last page has been laid out.
    EXPECT_EQ(headers[p].Text, QStringLiteral("Página %1 de %2").arg(p + 1).arg(pages.Count()));
  }
  const auto footers = Starting(pages, QStringLiteral("Pie"));
  ASSERT_EQ(static_cast<int>(footers.size()), pages.Count());
  // The page footer is 30 high and sits against the bottom margin, whatever the rows above it
  // leave free. Its text is at the top of the band.
  for (const TText &f : footers)
    EXPECT_FLOAT_EQ(f.Y, static_cast<float>(PageBottom() - 30));

  const auto names = Starting(pages, QStringLiteral("Empleado"));
  ASSERT_EQ(names.size(), 100u);
  for (int i = 0; i < 100; ++i) {
    SCOPED_TRACE(i);
    // With 48 rows per page, index 50 would land on page 1 in slot 2, thus 40 units below the end
    // of the page header.
    EXPECT_EQ(names[i].Page, i / perPage);
    EXPECT_FLOAT_EQ(names[i].Y, static_cast<float>(PageTop() + 40 + 20 * (i % perPage)));
  }
  double total = 0;
  // The salaries are 10, 20, up to 1000, so the sum is 10 * 5050 = 50500 and the footer reads
  // "Total: 50,500.00 en 100".
  for (int i = 1; i <= 100; ++i)
    total += 10.0 * i;
  const auto totals = Starting(pages, QStringLiteral("Total"));
  ASSERT_EQ(totals.size(), 1u);
  EXPECT_EQ(
      totals[0].Text,
      QStringLiteral("Total: %1 en 100").arg(DelphiFormatFloat(QStringLiteral("#,##0.00"), total)));
  // The footer follows the last row, so it belongs on the last page even when it has that page to
  // itself.
  EXPECT_EQ(totals[0].Page, pages.Count() - 1);
}

// The page count is worked out in a first pass that skips texts which cannot move
// anything; a text that stretches its band, or calls the host, must still be worked
// out there, or the count would be wrong or the host would miss calls.
TEST_F(ReportEngineTest, CountingPassStillWorksOutTextsThatStretchOrCallTheHost) {
  // Detail is the XML of the memo placed inside the master band, and Name labels the case in a
  // failure trace.
  struct TCase {
    const char *Name;
    const char *Detail;
  };
  const TCase cases[] = {
      // Names broken on several lines make each row taller than its design height.
      {"stretch",
       R"(<TfrxMemoView Name="N" Width="40" Height="20" StretchMode="smActualHeight" Text="[Emple.&#34;NOMBRE&#34;] [Emple.&#34;NOMBRE&#34;]"/>)"},
      {"host", R"(<TfrxMemoView Name="N" Width="300" Height="20" Text="[Contar(1)]"/>)"},
  };
  // Declared once before the first Prepare. The declaration has to stay known while the loop loads
  // one template after another into the same report.
  m_report.AddFunction(QStringLiteral("Function Contar(a: Integer): Integer;"));
  int calls = 0;
  // The returned value is the running count, so the calls can be counted through the reference.
  // The count is set to 0 before each preparation that is measured.
  m_report.OnUserFunction = [&calls](const QString &, QVariantList &) -> QVariant {
    return ++calls;
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    // Both the rows and the running number go back to the start, so the second case sees the same
    // 120 employees as the first instead of 240.
    m_dataSet.Packet().Rows.clear();
    m_rows = 0;
    calls = 0;
    AddRows(120, QStringLiteral("A"), 10.0);
    // Without the page count there is a single pass: the host is called half as often.
    const QString bands = QStringLiteral(R"(
<TfrxPageHeader Name="PH" Top="10" Height="20">
  <TfrxMemoView Name="Pagina" Width="300" Height="20" Text="Página [PAGE#]%1"/>
</TfrxPageHeader>
<TfrxMasterData Name="MD" Top="40" Height="20" DataSetName="Emple" Stretched="True">%2</TfrxMasterData>)");
    Prepare(bands.arg(QString(), QString::fromUtf8(c.Detail)));
    // Calls made with a header that doesn't ask for the page total. The stretch case has no host
    // function in its template, so there this is 0 and the doubled count is 0 too; the host case
    // is the one that gives the comparison its weight.
    const int onePass = calls;
    calls = 0;
    // The same template, now with [TOTALPAGES#] in the header, which makes a counting pass
    // necessary. The pages checked below come from this second preparation.
    Prepare(bands.arg(QStringLiteral(" de [TOTALPAGES#]"), QString::fromUtf8(c.Detail)));
    EXPECT_EQ(calls, 2 * onePass) << "la función del anfitrión se llama en las dos pasadas";
    const TfrxPreparedPages &pages = m_report.PreparedPages;
    const auto headers = Starting(pages, QStringLiteral("Página"));
    ASSERT_EQ(static_cast<int>(headers.size()), pages.Count());
    // With a single page the total could be right by accident, so more than one is required.
    ASSERT_GT(pages.Count(), 1);
    // If the counting pass took the stretched rows at their design height of 20, more of them
    // would seem to fit on a page and the announced total would fall short of the real count.
    for (int p = 0; p < pages.Count(); ++p)
      EXPECT_EQ(headers[p].Text.toStdString(),
                QStringLiteral("Página %1 de %2").arg(p + 1).arg(pages.Count()).toStdString());
  }
}

// The progress handler answers false on page 3 of a long listing. ShowReport must then fail, drop
// the pages already laid out and open no preview, and the same report object must still work
// afterwards.
TEST_F(ReportEngineTest, CancelInTheProgressWindowStopsThePreparationAndShowsNothing) {
  auto scripted = std::make_unique<ui::TScriptedInteractor>();
  // Ownership moves to SetInteractor on the next line, so the raw pointer is taken first. It is
  // good until the interactor is replaced, which the guard below does when the test ends, even
  // when a failed ASSERT returns early.
  ui::TScriptedInteractor *interactor = scripted.get();
  ui::SetInteractor(std::move(scripted));
  const auto restore = qScopeGuard([] { ui::SetInteractor(nullptr); });
  int previews = 0;
  // The pattern matches any dialog, so whatever window were opened would count as a preview here.
  interactor->OnDialog(QStringLiteral("*"), [&](QDialog &) {
    ++previews;
    return 0;
  });
  QStringList seen;
  // The handler may be asked several times with the same text, so repeats in a row are stored
  // once. Returning false is what cancels the preparation.
  interactor->ProgressAnswer = [&](const QString &pStCaption, const QString &pStText) {
    EXPECT_EQ(pStCaption, QStringLiteral("Preparando el reporte"));
    if (seen.isEmpty() || seen.last() != pStText)
      seen << pStText;
    return pStText != QStringLiteral("Preparando el reporte: página 3");
  };
  AddRows(2000, QStringLiteral("A"), 1.0);
  // Prepare can't be used here, as it asserts that the preparation succeeds and would not go
  // through ShowReport, which is the call being checked.
  m_report.AddHostDataSet(&m_source);
  Load(m_report, QStringLiteral(R"(<?xml version="1.0" encoding="utf-8"?>
<TfrxReport><Datasets><item DataSet="frxDBEmple" DataSetName="Emple"/></Datasets>
<TfrxReportPage Name="Page1" PaperWidth="210" PaperHeight="297">%1</TfrxReportPage></TfrxReport>)")
                     .arg(kListing));
  EXPECT_FALSE(m_report.ShowReport());
  EXPECT_TRUE(m_report.Terminated());
  // Pages 1 and 2 had been laid out before the cancel, yet none of them may remain as a partial
  // report.
  EXPECT_EQ(m_report.PreparedPages.Count(), 0);
  EXPECT_EQ(previews, 0);
  // The window followed the pages as they were laid out.
  EXPECT_EQ(seen, (QStringList{QStringLiteral("Preparando el reporte: página 1"),
                               QStringLiteral("Preparando el reporte: página 2"),
                               QStringLiteral("Preparando el reporte: página 3")}));
  EXPECT_EQ(m_report.Engine(), nullptr);

  // Nothing is left behind: the next preparation runs whole.
  interactor->ProgressAnswer = nullptr;
  // With no answer handler set, the run goes to its end. The terminated mark must be cleared by
  // the new run, and all 2000 rows must be there, not just those that were missing.
  EXPECT_TRUE(m_report.ShowReport());
  EXPECT_FALSE(m_report.Terminated());
  EXPECT_EQ(previews, 1);
  EXPECT_EQ(Starting(m_report.PreparedPages, QStringLiteral("Empleado")).size(), 2000u);
  // Without a progress window nobody is asked.
  m_report.ShowProgress = false;
  // A handler that records a failure if it is called at all, which shows that turning ShowProgress
  // off skips the question and doesn't merely ignore the answer.
  interactor->ProgressAnswer = [](const QString &, const QString &) -> bool {
    ADD_FAILURE() << "asked";
    return false;
  };
  EXPECT_TRUE(m_report.PrepareReport());
}

// The column header is slipped into the listing in front of the footer band. It prints once by
// itself on the first page and is reprinted on the others, so there must be exactly one per page.
TEST_F(ReportEngineTest, HeadersMarkedForItAreReprintedBelowThePageHeader) {
  AddRows(100, QStringLiteral("A"), 1.0);
  QString bands = kListing;
  bands.replace(
      QStringLiteral("<TfrxFooter Name=\"F\" Top=\"140\" Height=\"20\">"),
      QStringLiteral("<TfrxHeader Name=\"H\" Top=\"60\" Height=\"20\" ReprintOnNewPage=\"True\">"
                     "<TfrxMemoView Name=\"Cab\" Width=\"100\" Height=\"20\" Text=\"Columnas\"/>"
                     "</TfrxHeader><TfrxFooter Name=\"F\" Top=\"140\" Height=\"20\">"));
  Prepare(bands);
  const TfrxPreparedPages &pages = m_report.PreparedPages;
  ASSERT_GT(pages.Count(), 1);
  const auto headers = Starting(pages, QStringLiteral("Columnas"));
  ASSERT_EQ(static_cast<int>(headers.size()), pages.Count());
  for (int p = 0; p < pages.Count(); ++p) {
    SCOPED_TRACE(p);
    EXPECT_EQ(headers[p].Page, p);
    // The page header is 40 high, so the column header starts right below it. It adds 20 more,
    // which is why no row may start above PageTop() + 60; the 0.01 there absorbs float rounding.
    EXPECT_FLOAT_EQ(headers[p].Y, static_cast<float>(PageTop() + 40));
  }
  // The first row of each page follows the reprinted header.
  for (const TText &row : Starting(pages, QStringLiteral("Empleado")))
    EXPECT_GE(row.Y, static_cast<float>(PageTop() + 60 - 0.01));
}

// A memo whose text is a single number keeps that number and its format next to the printed text.
// The second row has 1234.5 * 2 = 2469, printed as "2,469.00", and the printf-like "%2.2n" of the
// template must come out as the pattern "#,##0.00".
TEST_F(ReportEngineTest, NumbersCarryTheirValueAndFormatForSpreadsheets) {
  AddRows(2, QStringLiteral("A"), 1234.5);
  Prepare(kListing);
  const TfrxPreparedPages &pages = m_report.PreparedPages;
  std::vector<const TfrxCellHint *> hints;
  std::vector<QString> texts;
  for (const TfrxItem &item : pages.Page(0).Items)
    if (const TfrxCellHint *hint = pages.Hint(item);
        hint && pages.String(hint->ViewName) == QLatin1String("Salario")) {
      // Hint and text are stored together, so the same index in both vectors speaks of the same
      // row.
      hints.push_back(hint);
      texts.push_back(pages.Text(item));
    }
  // Must be an ASSERT, since the lines below read index 1 of both vectors.
  ASSERT_EQ(hints.size(), 2u);
  EXPECT_EQ(hints[1]->Kind, TfrxCellKind::Number);
  EXPECT_DOUBLE_EQ(hints[1]->Value, 2469.0);
  EXPECT_EQ(pages.String(hints[1]->NumberFormat), QStringLiteral("#,##0.00"));
  EXPECT_EQ(texts[1], QStringLiteral("2,469.00"));
}

// A single expression between literals still gives a number: "Empleados: [COUNT(MD)] en total"
// keeps the value 3 with its prefix and suffix. "Total: [...] en [COUNT(MD)]" has two expressions,
// so no one value could stand for the text and no hint is recorded.
TEST_F(ReportEngineTest, TotalsAmongTextsKeepTheirNumberAndLiterals) {
  AddRows(3, QStringLiteral("A"), 100.0);
  QString bands = kListing;
  bands.replace(
      QStringLiteral("</TfrxFooter>"),
      QStringLiteral("<TfrxMemoView Name=\"Cuenta\" Top=\"20\" Width=\"300\" Height=\"20\" "
                     "Text=\"Empleados: [COUNT(MD)] en total\"/></TfrxFooter>"));
  Prepare(bands);
  const TfrxPreparedPages &pages = m_report.PreparedPages;
  std::map<QString, const TfrxCellHint *> hints;
  // The map is keyed by view name, so for a view printed once per row the hint of the last row
  // remains.
  for (int p = 0; p < pages.Count(); ++p)
    for (const TfrxItem &item : pages.Page(p).Items)
      if (const TfrxCellHint *hint = pages.Hint(item))
        hints[pages.String(hint->ViewName)] = hint;
  // Two expressions in one text: no single number to keep.
  EXPECT_EQ(hints.count(QStringLiteral("Total")), 0u);
  ASSERT_EQ(hints.count(QStringLiteral("Cuenta")), 1u);
  const TfrxCellHint &cuenta = *hints[QStringLiteral("Cuenta")];
  EXPECT_EQ(cuenta.Kind, TfrxCellKind::Number);
  EXPECT_EQ(cuenta.Value, 3.0);
  EXPECT_EQ(pages.String(cuenta.Prefix), QStringLiteral("Empleados: "));
  EXPECT_EQ(pages.String(cuenta.Suffix), QStringLiteral(" en total"));
  // A page number is a number too; the name and the line have no literals.
  EXPECT_EQ(hints[QStringLiteral("Pie")]->Value, 1.0);
  // The salary memo is nothing but its expression, and kNone marks that there is no literal before
  // it.
  EXPECT_EQ(hints[QStringLiteral("Salario")]->Prefix, kNone);
}

// FormatFloat turns the sum into text, yet the hint must hold the number that went in, with the
// pattern taken from the call. The salaries 10, 20, 30 and 40 give 100, printed as "Total:
// 100.00".
TEST_F(ReportEngineTest, FormatFloatTotalsKeepTheNumberTheyFormat) {
  AddRows(4, QStringLiteral("A"), 10.0);
  QString bands = kListing;
  // The count is cut out of the text so that a single expression is left; with both in place no
  // hint would be kept for this memo.
  bands.replace(
      QStringLiteral("Total: [FormatFloat('#,##0.00', SUM(&#60;Emple.&#34;SALARIO&#34;&#62;, "
                     "MD))] en [COUNT(MD)]"),
      QStringLiteral("Total: [FormatFloat('#,##0.00', SUM(&#60;Emple.&#34;SALARIO&#34;&#62;, "
                     "MD))]"));
  Prepare(bands);
  const TfrxPreparedPages &pages = m_report.PreparedPages;
  const TfrxCellHint *total = nullptr;
  QString text;
  // The footer prints after the last row, so the search is limited to the last page.
  for (const TfrxItem &item : pages.Page(pages.Count() - 1).Items)
    if (const TfrxCellHint *hint = pages.Hint(item);
        hint && pages.String(hint->ViewName) == QLatin1String("Total")) {
      total = hint;
      text = pages.Text(item);
    }
  ASSERT_NE(total, nullptr);
  EXPECT_EQ(text, QStringLiteral("Total: 100.00"));
  EXPECT_EQ(total->Kind, TfrxCellKind::Number);
  EXPECT_DOUBLE_EQ(total->Value, 100.0);
  EXPECT_EQ(pages.String(total->NumberFormat), QStringLiteral("#,##0.00"));
  EXPECT_EQ(pages.String(total->Prefix), QStringLiteral("Total: "));
}

// Each prepared page lists its bands as spans over the page's items, with a role for each. The
// test checks that the spans account for the items, that the items lie within their band, and that
// a header counts as Titles on its first print and as Repeated afterwards.
TEST_F(ReportEngineTest, BandsAreRecordedWithWhatTheyAreToThePage) {
  AddRows(100, QStringLiteral("A"), 1.0);
  QString bands = kListing;
  bands.replace(
      QStringLiteral("<TfrxFooter Name=\"F\" Top=\"140\" Height=\"20\">"),
      QStringLiteral("<TfrxHeader Name=\"H\" Top=\"60\" Height=\"20\" ReprintOnNewPage=\"True\">"
                     "<TfrxMemoView Name=\"Cab\" Width=\"100\" Height=\"20\" Text=\"Columnas\"/>"
                     "</TfrxHeader><TfrxFooter Name=\"F\" Top=\"140\" Height=\"20\">"));
  Prepare(bands);
  const TfrxPreparedPages &pages = m_report.PreparedPages;
  ASSERT_GT(pages.Count(), 1);
  for (int p = 0; p < pages.Count(); ++p) {
    SCOPED_TRACE(p);
    const TfrxPreparedPage &page = pages.Page(p);
    // Reading a role that the page doesn't have yields 0, which lets the checks below compare
    // absent roles without looking them up first.
    std::map<TfrxBandRole, int> roles;
    std::size_t covered = 0;
    for (const TfrxBandSpan &b : page.Bands) {
      ++roles[b.Role];
      // The item counts of the spans are added up and compared with the size of the page's item
      // list, so an item drawn outside any band would show as a difference.
      covered += b.ItemCount;
      // Each band's items lie inside it.
      for (std::uint32_t i = b.FirstItem; i < b.FirstItem + b.ItemCount; ++i) {
        // The items of a band are a contiguous run starting at FirstItem. The 0.01 on both edges
        // allows for float rounding of tops and heights.
        EXPECT_GE(page.Items[i].Y, b.Top - 0.01f);
        EXPECT_LE(page.Items[i].Y + page.Items[i].H, b.Top + b.Height + 0.01f);
      }
      // A band may have no items, in which case FirstItem must not be used as an index; the text
      // is then empty.
      const QString first = b.ItemCount > 0 ? pages.Text(page.Items[b.FirstItem]) : QString();
      if (b.Role == TfrxBandRole::Titles || b.Role == TfrxBandRole::Repeated) {
        EXPECT_EQ(first, QStringLiteral("Columnas"));
      }
      if (b.Role == TfrxBandRole::Data) {
        EXPECT_TRUE(first.startsWith(QStringLiteral("Empleado"))) << first.toStdString();
      }
    }
    EXPECT_EQ(covered, page.Items.size());
    EXPECT_EQ(roles[TfrxBandRole::PageHeader], 1);
    EXPECT_EQ(roles[TfrxBandRole::PageFooter], 1);
    // The first page carries the header as printed in its own turn, and the later ones carry the
    // reprint, so the two roles exclude each other on a page.
    EXPECT_EQ(roles[TfrxBandRole::Titles], p == 0 ? 1 : 0);
    EXPECT_EQ(roles[TfrxBandRole::Repeated], p == 0 ? 0 : 1);
    EXPECT_GT(roles[TfrxBandRole::Data], 0);
    EXPECT_EQ(roles[TfrxBandRole::Body], p == pages.Count() - 1 ? 1 : 0); // the footer
  }
}

// Loads a report made of the dot matrix page and view classes, prepares it, and prints it from the
// preview through the dot matrix filter into a plain file that can be read back.
TEST_F(ReportEngineTest, DotMatrixReportsPrintThroughTheDotMatrixFilter) {
  AddRows(3, QStringLiteral("A"), 10.0);
  const QString xml = QStringLiteral(R"(<?xml version="1.0" encoding="utf-8"?>
<TfrxReport DotMatrixReport="True" ScriptText.Text="begin&#13;&#10;&#13;&#10;end.">
<Datasets><item DataSet="frxDBEmple" DataSetName="Emple"/></Datasets>
<TfrxDMPPage Name="Page1" PaperWidth="210" PaperHeight="297" LeftMargin="10" RightMargin="10"
 TopMargin="10" BottomMargin="10">
<TfrxMasterData Name="MD" Top="20" Height="16" DataSet="frxDBEmple" DataSetName="Emple">
  <TfrxDMPMemoView Name="Nombre" Width="288" Height="16" Text="[Emple.&#34;NOMBRE&#34;]"/>
  <TfrxDMPLineView Name="Raya" Top="15" Width="288" Height="0"/>
</TfrxMasterData></TfrxDMPPage></TfrxReport>)");
  m_report.AddHostDataSet(&m_source);
  Load(m_report, xml);
  // The loader must know the dot matrix classes; any warning is printed with the failure to show
  // which part it did not accept.
  EXPECT_TRUE(m_report.Warnings().isEmpty()) << m_report.Warnings().join(u'\n').toStdString();
  ASSERT_TRUE(m_report.PrepareReport());
  EXPECT_TRUE(m_report.PreparedPages.DotMatrix);
  EXPECT_EQ(Starting(m_report.PreparedPages, QStringLiteral("Empleado")).size(), 3u);

  QTemporaryDir dir;
  // The printer device is just a path, so a file in a temporary folder takes the place of the port
  // and receives the raw bytes.
  const QString device = dir.filePath(QStringLiteral("lp0"));
  TfrxDotMatrixExport matrix;
  matrix.PrinterDevice = device;
  ui::SetInteractor(std::make_unique<ui::TScriptedInteractor>());
  {
    // The filter is passed by address and is declared before the form, so it outlives it. The
    // inner block destroys the form before the interactor is taken away.
    TfrxPreviewForm form(m_report.PreparedPages, kDefaultPreviewButtons, {&matrix}, nullptr);
    EXPECT_TRUE(form.PrintWithDialog());
  }
  ui::SetInteractor(nullptr);
  QFile printed(device);
  ASSERT_TRUE(printed.open(QIODevice::ReadOnly));
  const QByteArray bytes = printed.readAll();
  EXPECT_TRUE(bytes.contains("Empleado 3"));
  // 0x0C is the form feed, which ejects the sheet once the page's last line has been sent.
  EXPECT_TRUE(bytes.endsWith('\x0C'));
}

// The group changes when the condition's value changes from one row to the next, so the rows of a
// department are added together. Totals in the group footer start again with each group: 1 + 2 + 3
// = 6 of 3, then 4 + 5 = 9 of 2. The summary still adds up all rows to 15.
TEST_F(ReportEngineTest, GroupsBreakOnTheirConditionWithTheirOwnTotals) {
  AddRows(3, QStringLiteral("A"), 1.0);
  AddRows(2, QStringLiteral("B"), 1.0);
  Prepare(QStringLiteral(R"(
<TfrxGroupHeader Name="GH" Top="10" Height="20" Condition="Emple.&#34;DEPTO&#34;">
  <TfrxMemoView Name="G" Width="300" Height="20" Text="Depto [Emple.&#34;DEPTO&#34;]"/>
</TfrxGroupHeader>
<TfrxMasterData Name="MD" Top="40" Height="20" DataSetName="Emple">
  <TfrxMemoView Name="N" Width="300" Height="20" Text="[Emple.&#34;NOMBRE&#34;]"/>
</TfrxMasterData>
<TfrxGroupFooter Name="GF" Top="70" Height="20">
  <TfrxMemoView Name="S" Width="300" Height="20" Text="Suma [SUM(&#60;Emple.&#34;SALARIO&#34;&#62;)] de [COUNT(MD)]"/>
</TfrxGroupFooter>
<TfrxReportSummary Name="RS" Top="120" Height="20">
  <TfrxMemoView Name="R" Width="300" Height="20" Text="Gran total [SUM(&#60;Emple.&#34;SALARIO&#34;&#62;, MD)]"/>
</TfrxReportSummary>)"));
  QStringList sequence;
  for (const TText &t : Texts(m_report.PreparedPages))
    sequence.append(t.Text);
  EXPECT_EQ(sequence,
            (QStringList{QStringLiteral("Depto A"), QStringLiteral("Empleado 1"),
                         QStringLiteral("Empleado 2"), QStringLiteral("Empleado 3"),
                         QStringLiteral("Suma 6 de 3"), QStringLiteral("Depto B"),
                         QStringLiteral("Empleado 4"), QStringLiteral("Empleado 5"),
                         QStringLiteral("Suma 9 de 2"), QStringLiteral("Gran total 15")}));
}

// For each department the filter picks the employees whose DEPTO matches, and their rows print
// right below it. C has no employees, so its master row stands alone and the detail band prints
// nothing.
TEST_F(ReportEngineTest, DetailBandsRunPerMasterRowThroughTheirFilter) {
  AddRows(2, QStringLiteral("A"), 1.0);
  AddRows(1, QStringLiteral("B"), 1.0);
  data::TMemDataSet deptos;
  data::TDataPacket packet;
  packet.FieldDefs = {{QStringLiteral("DEPTO"), TFieldType::ftString, 10}};
  packet.Rows = {{QStringLiteral("A")}, {QStringLiteral("B")}, {QStringLiteral("C")}};
  deptos.SetData(packet);
  TfrxDBDataset deptoSource;
  deptoSource.Name = QStringLiteral("frxDBDepto");
  deptoSource.UserName = QStringLiteral("Depto");
  deptoSource.DataSet = &deptos;
  // The Datasets list written by Prepare names just Emple; the band finds Depto by its UserName
  // because the source is registered here. Prepare registers the employees.
  m_report.AddHostDataSet(&deptoSource);
  Prepare(QStringLiteral(R"(
<TfrxMasterData Name="MD" Top="10" Height="20" DataSetName="Depto">
  <TfrxMemoView Name="D" Width="300" Height="20" Text="== [Depto.&#34;DEPTO&#34;]"/>
</TfrxMasterData>
<TfrxDetailData Name="DD" Top="40" Height="20" DataSetName="Emple"
  Filter="&#60;Emple.&#34;DEPTO&#34;&#62; = &#60;Depto.&#34;DEPTO&#34;&#62;">
  <TfrxMemoView Name="N" Left="20" Width="300" Height="20" Text="[Emple.&#34;NOMBRE&#34;]"/>
</TfrxDetailData>)"));
  QStringList sequence;
  for (const TText &t : Texts(m_report.PreparedPages))
    sequence.append(t.Text);
  EXPECT_EQ(sequence, (QStringList{QStringLiteral("== A"), QStringLiteral("Empleado 1"),
                                   QStringLiteral("Empleado 2"), QStringLiteral("== B"),
                                   QStringLiteral("Empleado 3"), QStringLiteral("== C")}));
}

// The first row's text fits the design height and the second one's doesn't, which gives an
// unstretched row to compare with the stretched one. The rows are pushed by hand because AddRows
// makes short names.
TEST_F(ReportEngineTest, StretchedMemosGrowWithTheirTextAndPushTheNextBand) {
  m_dataSet.Packet().Rows.push_back(
      {QStringLiteral("A"), QStringLiteral("corto"), 1.0, QVariant()});
  m_dataSet.Packet().Rows.push_back(
      {QStringLiteral("A"), QString(QStringLiteral("palabra ")).repeated(60), 1.0, QVariant()});
  Prepare(QStringLiteral(R"(
<TfrxMasterData Name="MD" Top="10" Height="20" DataSetName="Emple" Stretched="True">
  <TfrxMemoView Name="N" Width="200" Height="20" StretchMode="smMaxHeight" Text="[Emple.&#34;NOMBRE&#34;]"/>
  <TfrxMemoView Name="Side" Left="210" Width="100" Height="20" StretchMode="smMaxHeight" Text="x"/>
</TfrxMasterData>)"));
  const TfrxPreparedPages &pages = m_report.PreparedPages;
  std::vector<TfrxItem> names, sides;
  // Both memos repeat per row, so they are told apart by position: one starts at the left margin
  // and the other 210 units to its right, with 205 as the dividing line.
  for (const TfrxItem &item : pages.Page(0).Items)
    (item.X < MmToUnits(10) + 205 ? names : sides).push_back(item);
  ASSERT_EQ(names.size(), 2u);
  EXPECT_FLOAT_EQ(names[0].H, 20.0f);
  const TfrxTextStyle &style = pages.TextStyle(names[1].Style);
  // The expected height is measured with the memo's own style and width of 200, so it follows the
  // fonts of the machine instead of being a fixed number.
  const double needed = TextHeight(pages.Text(names[1]), style, 200);
  // Makes sure that the text really needs more than three times the design height; otherwise the
  // checks on growth would prove little.
  ASSERT_GT(needed, 60.0);
  EXPECT_NEAR(names[1].H, needed, 0.01);
  // The second row starts where the first one ends, and the first one is still 20 high: the growth
  // of one row must not carry over to another.
  EXPECT_FLOAT_EQ(names[1].Y, names[0].Y + 20.0f);
  // A max-height memo beside it takes the band's grown height.
  ASSERT_EQ(sides.size(), 2u);
  EXPECT_NEAR(sides[1].H, needed, 0.01);
}

// One row per image format and a last one with a null photo. The null gives no item, so four rows
// produce three pictures, in the order of the formats.
TEST_F(ReportEngineTest, PicturesComeFromBlobFieldsInEveryImageFormat) {
  for (const char *format : {"PNG", "BMP", "JPEG"}) {
    QImage image(8, 6, QImage::Format_RGB32);
    image.fill(Qt::blue);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(image.save(&buffer, format));
    m_dataSet.Packet().Rows.push_back(
        {QStringLiteral("A"), QString::fromLatin1(format), 1.0, bytes});
  }
  m_dataSet.Packet().Rows.push_back(
      {QStringLiteral("A"), QStringLiteral("sin foto"), 1.0, QVariant()});
  Prepare(QStringLiteral(R"(
<TfrxMasterData Name="MD" Top="10" Height="40" DataSetName="Emple">
  <TfrxPictureView Name="Foto" Width="80" Height="30" DataSetName="Emple" DataField="FOTO"/>
</TfrxMasterData>)"));
  const TfrxPreparedPages &pages = m_report.PreparedPages;
  std::vector<TfrxItem> pictures;
  for (const TfrxItem &item : pages.Page(0).Items)
    if (item.Kind == TfrxItemKind::Picture)
      pictures.push_back(item);
  ASSERT_EQ(pictures.size(), 3u);
  for (size_t i = 0; i < pictures.size(); ++i) {
    SCOPED_TRACE(i);
    // The band is 40 high and isn't stretched, so the picture of row i starts 40 * i below the top
    // margin.
    EXPECT_FLOAT_EQ(pictures[i].Y, static_cast<float>(PageTop() + 40 * i));
    const QImage &picture = pages.Picture(pictures[i].Data);
    EXPECT_EQ(picture.size(), QSize(8, 6));
    // JPEG is lossy, so the blue is checked by limits on its red and blue parts, not by an exact
    // colour.
    EXPECT_LT(qRed(picture.pixel(4, 3)), 40);
    EXPECT_GT(qBlue(picture.pixel(4, 3)), 200);
  }
}

// Items come out in the order of the objects in the template. Style is an index whose table
// depends on the item's kind: LineStyle for a line, ShapeStyle for a shape.
TEST_F(ReportEngineTest, LinesShapesAndUndrawnObjectsBecomeItems) {
  AddRows(1, QStringLiteral("A"), 1.0);
  Prepare(QStringLiteral(R"(
<TfrxReportTitle Name="RT" Top="10" Height="60">
  <TfrxLineView Name="L" Left="0" Top="5" Width="300" Height="0" Frame.Width="2" Frame.Color="255"/>
  <TfrxShapeView Name="S" Left="10" Top="10" Width="50" Height="40" Shape="skEllipse" Color="65280"/>
  <TfrxChartView Name="C" Left="100" Top="10" Width="80" Height="40"/>
</TfrxReportTitle>)"));
  const TfrxPreparedPages &pages = m_report.PreparedPages;
  ASSERT_EQ(pages.Count(), 1);
  const auto &items = pages.Page(0).Items;
  ASSERT_EQ(items.size(), 3u);
  const double x0 = MmToUnits(10);
  EXPECT_EQ(items[0].Kind, TfrxItemKind::Line);
  EXPECT_FLOAT_EQ(items[0].X, static_cast<float>(x0));
  EXPECT_FLOAT_EQ(items[0].W, 300.0f);
  // Colours in the template hold red in the lowest byte: 255 is pure red, and 65280, or 255 * 256,
  // is pure green.
  EXPECT_EQ(pages.LineStyle(items[0].Style).Color, qRgb(255, 0, 0));
  EXPECT_DOUBLE_EQ(pages.LineStyle(items[0].Style).Width, 2.0);
  EXPECT_EQ(items[1].Kind, TfrxItemKind::Shape);
  EXPECT_EQ(pages.ShapeStyle(items[1].Style).Kind, TfrxShapeKind::Ellipse);
  EXPECT_EQ(pages.ShapeStyle(items[1].Style).Fill, qRgb(0, 255, 0));
  // The chart is not drawn: an empty frame of its size stands for it.
  EXPECT_EQ(items[2].Kind, TfrxItemKind::Shape);
  EXPECT_EQ(pages.ShapeStyle(items[2].Style).Fill, kNoColor);
  EXPECT_FLOAT_EQ(items[2].X, static_cast<float>(x0 + 100));
  EXPECT_FLOAT_EQ(items[2].Y, static_cast<float>(PageTop() + 10));
  EXPECT_FLOAT_EQ(items[2].W, 80.0f);
  EXPECT_FLOAT_EQ(items[2].H, 40.0f);
}

// StartNewPage puts each of the three rows on a page of its own, but the first row stays on the
// first page and leaves no blank page before it. In the expected strings the number before the
// colon counts pages from 0 and the one printed by [PAGE#] counts from 1.
TEST_F(ReportEngineTest, StartNewPageAndPageFooterOnFirstPage) {
  AddRows(3, QStringLiteral("A"), 1.0);
  Prepare(QStringLiteral(R"(
<TfrxMasterData Name="MD" Top="10" Height="20" DataSetName="Emple" StartNewPage="True">
  <TfrxMemoView Name="N" Width="300" Height="20" Text="[Emple.&#34;NOMBRE&#34;] [PAGE#]"/>
</TfrxMasterData>
<TfrxPageFooter Name="PF" Top="100" Height="20" PrintOnFirstPage="False">
  <TfrxMemoView Name="P" Width="300" Height="20" Text="Pie [PAGE#]"/>
</TfrxPageFooter>)"));
  QStringList sequence;
  for (const TText &t : Texts(m_report.PreparedPages))
    sequence.append(QStringLiteral("%1:%2").arg(t.Page).arg(t.Text));
  // The first page has no footer; each footer is drawn when its page is done.
  EXPECT_EQ(sequence, (QStringList{QStringLiteral("0:Empleado 1 1"),
                                   QStringLiteral("1:Empleado 2 2"), QStringLiteral("1:Pie 2"),
                                   QStringLiteral("2:Empleado 3 3"), QStringLiteral("2:Pie 3")}));
}

// The parameter's expression is worked out first and its result is handed to the query: the global
// 7 plus 1 gives 8, the fake query answers "Empresa 8", and that is the text the memo prints.
TEST_F(ReportEngineTest, QueryParametersAreEvaluatedBeforeItRuns) {
  struct TRun {
    QString Sql;
    data::TParams Params;
  };
  // A local class can't use the automatic variables of the function around it, so the record is
  // static. It is cleared at once because it would otherwise keep the runs of an earlier execution
  // in the same process.
  static std::vector<TRun> runs;
  runs.clear();
  class TRecordingQuery : public TfrxCustomQuery {
  public:
    using TfrxCustomQuery::TfrxCustomQuery;

  protected:
    // Takes the place of a database: it records the statement and the parameters, then answers one
    // row built from the first parameter's value, so the printed text proves which value arrived.
    data::TDataPacket ExecuteSQL(const QString &pStSQL, const data::TParams &pParams) override {
      runs.push_back({pStSQL, pParams});
      data::TDataPacket packet;
      packet.FieldDefs = {{QStringLiteral("NOM_EMPR"), TFieldType::ftString, 40}};
      packet.Rows = {{QStringLiteral("Empresa %1").arg(pParams[0].Value.toInt())}};
      return packet;
    }
  };
  // The registry ties the XML element name to a factory, so the class must be registered before
  // Load meets the element. Once loaded, the object exists and the name can be removed again,
  // which is done before any ASSERT could leave the test early.
  TfrxClassRegistry::Instance().RegisterClass(
      QStringLiteral("TRecordingQuery"),
      [](const QString &c) { return std::make_unique<TRecordingQuery>(c); });
  frxGlobalVariables().Add(QStringLiteral("P_COD_EMPR"), 7);
  m_report.AddHostDataSet(&m_source);
  Load(m_report, QStringLiteral(R"(<TfrxReport>
<TfrxDataPage Name="Data"><TRecordingQuery Name="QryGnEmpre" UserName="QryGnEmpre"
  SQL.Text="SELECT NOM_EMPR FROM GN_EMPRE&#13;&#10;WHERE COD_EMPR = :P_COD_EMPR">
  <Parameters><item Name="P_COD_EMPR" DataType="ftSmallint" Expression="&#60;P_COD_EMPR&#62; + 1"/></Parameters>
</TRecordingQuery></TfrxDataPage>
<TfrxReportPage Name="Page1"><TfrxReportTitle Name="RT" Height="20">
  <TfrxMemoView Name="E" Width="300" Height="20" Text="[QryGnEmpre.&#34;NOM_EMPR&#34;]"/>
</TfrxReportTitle></TfrxReportPage></TfrxReport>)"));
  TfrxClassRegistry::Instance().UnregisterClass(QStringLiteral("TRecordingQuery"));
  ASSERT_TRUE(m_report.PrepareReport());
  // The query must run once for the preparation, not again when the memo reads its field.
  ASSERT_EQ(runs.size(), 1u);
  // The statement arrives with its line break and with :P_COD_EMPR still in it; the value travels
  // apart from the text, in Params.
  EXPECT_EQ(runs[0].Sql,
            QStringLiteral("SELECT NOM_EMPR FROM GN_EMPRE\r\nWHERE COD_EMPR = :P_COD_EMPR"));
  ASSERT_EQ(runs[0].Params.Count(), 1);
  EXPECT_EQ(runs[0].Params[0].Name, QStringLiteral("P_COD_EMPR"));
  EXPECT_EQ(runs[0].Params[0].DataType, TFieldType::ftSmallint);
  EXPECT_EQ(runs[0].Params[0].Value.toInt(), 8);
  ASSERT_EQ(Texts(m_report.PreparedPages).size(), 1u);
  EXPECT_EQ(Texts(m_report.PreparedPages)[0].Text, QStringLiteral("Empresa 8"));
  frxGlobalVariables().Clear();
}

// Runs each script in a report of its own. Valid code must let the report prepare, and a failing
// statement must raise an exception whose message gives its line and column.
TEST_F(ReportEngineTest, ScriptsWithCodeRunAndTheirErrorsNameTheLine) {
  struct TCase {
    const char *Script;
    const char *Expected; // empty: the report prepares
  };
  constexpr TCase cases[] = {
      {"procedure MD1OnBeforePrint(Sender: TfrxComponent);&#13;&#10;begin&#13;&#10;end;&#13;&#10;"
       "&#13;&#10;begin&#13;&#10;end.",
       ""},
      {"var&#13;&#10;  i: Integer;&#13;&#10;begin i := 2; end.", ""},
      {"{ comentario }&#13;&#10;begin&#13;&#10;  Memo1.Text := 'x';&#13;&#10;end.",
       "Error en el guion (línea 3, columna 3): '' no es un objeto: no se le puede asignar "
       "'Text'."},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Script);
    TfrxReport report;
    Load(report, QStringLiteral(
                     "<TfrxReport ScriptText.Text=\"%1\"><TfrxReportPage Name=\"P\"/></TfrxReport>")
                     .arg(QString::fromUtf8(c.Script)));
    if (*c.Expected == 0) {
      EXPECT_TRUE(report.PrepareReport());
      // A page without bands still counts as one prepared page.
      EXPECT_EQ(report.PreparedPages.Count(), 1);
      continue;
    }
    try {
      report.PrepareReport();
      // Reached when the script did not raise the expected error; without it such a case would
      // pass unnoticed.
      ADD_FAILURE() << "no exception";
    } catch (const rtl::Exception &e) {
      EXPECT_EQ(e.Message().toStdString(), std::string(c.Expected));
    }
  }
  // Comments and an empty main block are fine.
  TfrxReport empty;
  Load(empty,
       QStringLiteral("<TfrxReport ScriptText.Text=\"begin&#13;&#10;&#13;&#10;end.&#13;&#10;{ "
                      "begin x; end. }\"><TfrxReportPage Name=\"P\"/></TfrxReport>"));
  EXPECT_TRUE(empty.PrepareReport());
  EXPECT_EQ(empty.PreparedPages.Count(), 1);
}

// One row is added so that the data band prints and its memo is evaluated. The message must name
// the field, the dataset by its UserName and the memo that holds the expression.
TEST_F(ReportEngineTest, MissingFieldsAndDatasetsAreNamed) {
  AddRows(1, QStringLiteral("A"), 1.0);
  struct TCase {
    const char *Text;
    const char *Expected;
  };
  constexpr TCase cases[] = {
      {"[Emple.&#34;NADA&#34;]", "Campo 'NADA' no encontrado en 'Emple'. (objeto 'M')"},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Text);
    TfrxReport report;
    report.AddHostDataSet(&m_source);
    Load(report, QStringLiteral(R"(<TfrxReport><TfrxReportPage Name="P"><TfrxMasterData Name="MD"
      Height="20" DataSetName="Emple"><TfrxMemoView Name="M" Width="50" Height="20" Text="%1"/>
      </TfrxMasterData></TfrxReportPage></TfrxReport>)")
                     .arg(QString::fromUtf8(c.Text)));
    try {
      report.PrepareReport();
      ADD_FAILURE() << "no exception";
    } catch (const rtl::Exception &e) {
      EXPECT_EQ(e.Message().toStdString(), std::string(c.Expected));
    }
  }
}

// A window that one case installs goes with the engine's reset; the preview's own,
// which linking it installed, is what shows again.
TEST(PreviewWindowReset, ThePreviewsOwnWindowComesBackAfterTheReset) {
  auto owned = std::make_unique<ui::TScriptedInteractor>();
  ui::TScriptedInteractor *interactor = owned.get();
  ui::SetInteractor(std::move(owned));
  // The reset also drops the window handler installed below, which refers to a local counter, and
  // the interactor goes after it. Being a guard, it runs as well when an ASSERT ends the test
  // early.
  const auto restore = qScopeGuard([] {
    ResetEngineState();
    ui::SetInteractor(nullptr);
  });
  int previews = 0;
  // Answers just the dialog of this name, so the count can't come from some other window.
  interactor->OnDialog(QStringLiteral("frxPreviewForm"), [&previews](QDialog &) {
    ++previews;
    return int(QDialog::Rejected);
  });
  TfrxReport report;
  Load(report, QStringLiteral(R"(<?xml version="1.0" encoding="utf-8"?>
<TfrxReport><TfrxReportPage Name="Page1" PaperWidth="210" PaperHeight="297">
<TfrxReportTitle Name="Title" Height="40"><TfrxMemoView Name="Memo" Width="200" Height="20"
 Text="Hola"/></TfrxReportTitle></TfrxReportPage></TfrxReport>)"));
  report.ShowProgress = false;
  ASSERT_TRUE(report.PrepareReport());

  int replaced = 0;
  // From here on, showing the report calls this handler instead of opening the preview form, so
  // one counter moves and the other stays at 0.
  SetPreviewWindow([&replaced](TfrxReport &) { ++replaced; });
  report.ShowPreparedReport();
  EXPECT_EQ(replaced, 1);
  EXPECT_EQ(previews, 0);

  ResetEngineState();
  // The pages prepared earlier are shown again without a new preparation. The replaced counter
  // must stay at 1 while the preview form opens for the first time.
  report.ShowPreparedReport();
  EXPECT_EQ(replaced, 1);
  EXPECT_EQ(previews, 1);
}

// No host dataset is registered, and the expected list fixes both the wording and the drawing
// order of the texts on the single page.
TEST(ReportFixtureRenderTest, InheritedTemplatePrintsItsParentsBandsWithItsOwnValues) {
  TfrxReport report;
  report.LoadFromFile(::zplexar::fixtures::OwnTemplates() + QStringLiteral("EmpleadosPorArea.fr3"));
  ASSERT_TRUE(report.PrepareReport());
  ASSERT_EQ(report.PreparedPages.Count(), 1);
  QStringList texts;
  for (const auto &item : report.PreparedPages.Page(0).Items)
    if (item.Kind == TfrxItemKind::Text)
      texts.append(report.PreparedPages.Text(item));
  EXPECT_EQ(texts, (QStringList{QStringLiteral("Empleados por área"), QStringLiteral("Página 1"),
                                QStringLiteral("Área 1"), QStringLiteral("Área 2"),
                                QStringLiteral("Área 3")}));
}

// No dataset is registered for these templates, so the data bands have nothing to read; preparing
// must neither throw nor end without pages.
TEST(ReportFixtureRenderTest, FixturesWithEmptyScriptsRenderWithTheirHostDatasetsEmpty) {
  ZPLEXAR_SKIP_WITHOUT_OTHERS_TEMPLATES();
  const QString folder = ::zplexar::fixtures::OthersTemplates();
  for (const char *file :
       {"bogdanpolak/02-CustomerSales-MasterDetail.fr3", "bogdanpolak/05-DrukDoWplatomatu.fr3",
        "mukadavid/RelBase.fr3", "mukadavid/RelClientesUF.fr3"}) {
    SCOPED_TRACE(file);
    TfrxReport report;
    report.LoadFromFile(folder + QString::fromLatin1(file));
    ASSERT_NO_THROW(report.PrepareReport());
    EXPECT_GE(report.PreparedPages.Count(), 1);
  }
  // A form without data band prints its texts as they stand.
  TfrxReport form;
  form.LoadFromFile(folder + QStringLiteral("bogdanpolak/05-DrukDoWplatomatu.fr3"));
  form.PrepareReport();
  size_t views = 0;
  // Counts the visible views placed directly on the page. Each of them should give one item, so
  // the number of items must match.
  for (const auto &object : form.FindObject(QStringLiteral("Page1"))->Objects())
    if (dynamic_cast<TfrxView *>(object.get()) && object->Visible)
      ++views;
  // Guards the comparison below, which would also hold for a page where nothing was found and
  // nothing was drawn.
  ASSERT_GT(views, 5u);
  EXPECT_EQ(form.PreparedPages.Page(0).Items.size(), views);
}

TEST(ReportFixtureRenderTest, FixturePagesAreDrawn) {
  ZPLEXAR_SKIP_WITHOUT_OTHERS_TEMPLATES();
  // Every prepared page of the fixtures without script draws to an image, and
  // the first page shows ink.
  const QString folder = ::zplexar::fixtures::OthersTemplates();
  for (const char *file :
       {"bogdanpolak/02-CustomerSales-MasterDetail.fr3", "bogdanpolak/05-DrukDoWplatomatu.fr3",
        "mukadavid/RelBase.fr3", "mukadavid/RelClientesUF.fr3"}) {
    SCOPED_TRACE(file);
    TfrxReport report;
    report.LoadFromFile(folder + QString::fromLatin1(file));
    ASSERT_TRUE(report.PrepareReport());
    for (int p = 0; p < report.PreparedPages.Count(); ++p) {
      const QImage img = TfrxRenderer::RenderPage(report.PreparedPages, p, 48);
      ASSERT_FALSE(img.isNull()) << p;
      if (p == 0) {
        int ink = 0;
        // Counts the pixels darker than grey level 160, each comparison adding 0 or 1. Asking for
        // more than 50 tells a page with content from a blank one.
        for (int y = 0; y < img.height(); ++y)
          for (int x = 0; x < img.width(); ++x)
            ink += qGray(img.pixel(x, y)) < 160;
        EXPECT_GT(ink, 50);
      }
    }
  }
}

// Checks just that the scripts get through the preparation without an exception and leave at least
// one page; what they print isn't compared.
TEST(ReportFixtureRenderTest, FixturesWithScriptsRunTheirHandlers) {
  ZPLEXAR_SKIP_WITHOUT_OTHERS_TEMPLATES();
  const QString folder = ::zplexar::fixtures::OthersTemplates();
  for (const char *file : {"slc-delphi/REL_RECEBER.fr3", "slc-delphi/Vendas_Carne.fr3"}) {
    SCOPED_TRACE(file);
    TfrxReport report;
    report.LoadFromFile(folder + QString::fromLatin1(file));
    ASSERT_NO_THROW(report.PrepareReport());
    EXPECT_GE(report.PreparedPages.Count(), 1);
  }
}

} // namespace
} // namespace zplexar::report

namespace zplexar::report {
namespace {

// Goes through ShowReport from loading to the preview window, and reads page count and buttons
// from the form itself while it is open.
TEST(ReportShowTest, ShowReportPreparesAndShowsThePreviewWithTheReportsButtons) {
  auto scripted = std::make_unique<ui::TScriptedInteractor>();
  ui::TScriptedInteractor *interactor = scripted.get();
  // Starts at a value that no preview could report, so a window that never opened fails the page
  // check.
  int shownPages = -1;
  TfrxPreviewButtons shownButtons = 0;
  interactor->OnDialog(QStringLiteral("*"), [&](QDialog &pDialog) {
    // The handler answers any dialog, so the cast makes sure that the values are read from the
    // preview form alone.
    auto *preview = dynamic_cast<TfrxPreviewForm *>(&pDialog);
    if (preview) {
      shownPages = preview->PageCount();
      shownButtons = preview->Buttons();
    }
    return 0;
  });
  ui::SetInteractor(std::move(scripted));
  TfrxReport report;
  Load(report, QStringLiteral(R"(<TfrxReport PreviewOptions.Buttons="17"><TfrxReportPage Name="P">
    <TfrxReportTitle Name="T" Height="20"><TfrxMemoView Name="M" Width="100" Height="20" Text="Hola"/>
    </TfrxReportTitle></TfrxReportPage></TfrxReport>)"));
  EXPECT_TRUE(report.ShowReport());
  ui::SetInteractor(nullptr);
  EXPECT_EQ(shownPages, 1);
  // The number in PreviewOptions.Buttons must reach the form unchanged.
  EXPECT_EQ(shownButtons, 17u);
  // The prepared pages stay in the report after the preview has closed.
  ASSERT_EQ(report.PreparedPages.Count(), 1);
  EXPECT_EQ(report.PreparedPages.Text(report.PreparedPages.Page(0).Items[0]),
            QStringLiteral("Hola"));
}

} // namespace
} // namespace zplexar::report

namespace zplexar::report {
namespace {

// Largo covers the left 150 units and grows, so Debajo, below it in the same columns, moves down
// by the growth. AlLado starts at 200, beyond its right edge, and keeps its place. The summary
// must begin at the bottom edge of Debajo: with a growth of 100 that is 30 + 100 + 20 = 150 from
// the band's top, so the 10 units left free under Debajo in the design don't count.
TEST(ReportStretchTest, ViewsBelowAGrownMemoMoveDownWithIt) {
  TfrxReport report;
  Load(report, QStringLiteral(R"(<TfrxReport><TfrxReportPage Name="P">
    <TfrxReportTitle Name="T" Height="60" Stretched="True">
      <TfrxMemoView Name="Largo" Width="150" Height="20" StretchMode="smActualHeight" Text="%1"/>
      <TfrxMemoView Name="Debajo" Top="30" Width="100" Height="20" Text="debajo"/>
      <TfrxMemoView Name="AlLado" Left="200" Top="30" Width="100" Height="20" Text="al lado"/>
    </TfrxReportTitle>
    <TfrxReportSummary Name="S" Height="20"><TfrxMemoView Name="Fin" Width="100" Height="20" Text="fin"/></TfrxReportSummary>
    </TfrxReportPage></TfrxReport>)")
                   .arg(QString(QStringLiteral("palabra ")).repeated(40)));
  ASSERT_TRUE(report.PrepareReport());
  const TfrxPreparedPages &pages = report.PreparedPages;
  std::map<QString, TfrxItem> items;
  // Seven characters are enough to tell the texts apart: the long one is cut to "palabra", and the
  // others fit whole.
  for (const TfrxItem &item : pages.Page(0).Items)
    items[pages.Text(item).left(7)] = item;
  const TfrxItem &longText = items[QStringLiteral("palabra")];
  // Growth is what the text needed beyond the design height of 20. It must exceed 40, well over
  // the gap of 10 between the two memos, so a layout that merely avoided an overlap would fail.
  const double growth = longText.H - 20.0;
  ASSERT_GT(growth, 40.0);
  EXPECT_FLOAT_EQ(items[QStringLiteral("debajo")].Y, static_cast<float>(longText.Y + 30 + growth));
  EXPECT_FLOAT_EQ(items[QStringLiteral("al lado")].Y, static_cast<float>(longText.Y + 30));
  // The band grew by as much, and the next band follows it.
  EXPECT_FLOAT_EQ(items[QStringLiteral("fin")].Y,
                  static_cast<float>(items[QStringLiteral("debajo")].Y + 20));
}

} // namespace
} // namespace zplexar::report
