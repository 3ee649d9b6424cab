/*
 * Drives the preview window over generated reports and checks its toolbar, navigation, zoom,
 * search, export, saving, loading, printing, page setup and outline. A scripted interactor answers
 * in the user's place: SaveAnswer is the file name given to save dialogs, OnDialog runs a lambda
 * on the dialog with a given object name, and Shown() records what appeared. Many tests use m_doc,
 * whose 100 rows at 40 per page put rows 1 to 40 on page 1, 41 to 80 on page 2 and 81 to 100 on
 * page 3; the expected pages follow from that. Files go to a temporary directory and are read back
 * to check them.
 */
#include "platform/report-preview/PreviewForm.h"

#include "platform/report/ExportFilters.h"
#include "platform/report/ReportOutputFixtures.h"
#include "platform/rtl/Exception.h"
#include "platform/ui/Interactor.h"
#include "platform/ui/ScriptedInteractor.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QPageSetupDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>
#include <QTreeWidget>

#include <tuple>

#include <QPrintDialog>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace zplexar::report {
namespace {

using B = TfrxPreviewButton;

// Holds the document and the export filters as members because the forms are given plain pointers
// to the filters. The forms are locals of the tests, so they are gone before the filters are.
class PreviewTest : public ::testing::Test {
protected:
  void SetUp() override {
    auto scripted = std::make_unique<ui::TScriptedInteractor>();
    m_interactor = scripted.get();
    ui::SetInteractor(std::move(scripted));
    // A fatal failure in SetUp keeps the test body from running, so no test goes on without a
    // directory to write to.
    ASSERT_TRUE(m_dir.isValid());
    // Turned on so that ExportTo can be seen both to skip the dialog and to put the setting back.
    m_pdf.ShowDialog = true;
  }
  // The fixture's pointer to the scripted interactor must not be used after this.
  void TearDown() override { ui::SetInteractor(nullptr); }
  QString Path(const QString &pStName) const { return m_dir.filePath(pStName); }

  ui::TScriptedInteractor *m_interactor = nullptr; // Not owned.
  QTemporaryDir m_dir;
  TfrxPreparedPages m_doc = fixtures::Listing({.Rows = 100, .RowsPerPage = 40});
  TfrxPDFExport m_pdf;
  TfrxXLSXExport m_xlsx;
  TfrxCSVExport m_csv;
};

TEST_F(PreviewTest, ToolbarHasExactlyTheButtonsOfTheOptions) {
  // The entries each button brings to the toolbar.
  const std::pair<B, QStringList> entries[] = {
      {B::pbPrint, {"tbPrint"}},
      {B::pbLoad, {"tbLoad"}},
      {B::pbSave, {"tbSave"}},
      {B::pbExport, {"tbExport"}},
      {B::pbExportQuick, {"tbExportQuick"}},
      {B::pbZoom, {"tbZoomOut", "tbZoom", "tbZoomIn"}},
      {B::pbFind, {"tbFind"}},
      {B::pbOutline, {"tbOutline"}},
      {B::pbPageSetup, {"tbPageSetup"}},
      {B::pbTools, {"tbTools"}},
      {B::pbEdit, {"tbEdit"}},
      {B::pbNavigator, {"tbFirst", "tbPrior", "tbPage", "tbNext", "tbLast"}},
  };
  // The data module's set, the set a managed run leaves (no print, load, save,
  // export or quick export), that set with quick export added back, and none.
  const TfrxPreviewButtons managed = kDefaultPreviewButtons & ~(B::pbPrint | B::pbLoad | B::pbSave |
                                                                B::pbExport | B::pbExportQuick);
  const TfrxPreviewButtons sets[] = {kDefaultPreviewButtons, managed, managed | B::pbExportQuick,
                                     static_cast<TfrxPreviewButtons>(B::pbNoClose)};
  for (TfrxPreviewButtons set : sets) {
    SCOPED_TRACE(set);
    TfrxPreviewForm form(m_doc, set, {&m_pdf}, &m_pdf);
    QStringList expected;
    for (const auto &[button, names] : entries) {
      if (Has(set, button)) {
        // Names are appended in the order of the table and compared as a list, so the table has to
        // follow the toolbar's own order, not just its contents.
        expected << names;
      }
      EXPECT_EQ(form.ButtonAction(button) != nullptr, Has(set, button));
    }
    // This flag works the other way round: having it takes the close button away. The last set
    // holds nothing else, so its toolbar is expected to be empty.
    if (!Has(set, B::pbNoClose)) {
      expected << QStringLiteral("tbClose");
    }
    EXPECT_EQ(form.ToolbarNames(), expected);
    EXPECT_EQ(form.objectName(), QStringLiteral("frxPreviewForm"));
  }
}

TEST_F(PreviewTest, NavigationAndZoomStayInRange) {
  TfrxPreviewForm form(m_doc, kDefaultPreviewButtons, {}, nullptr);
  ASSERT_EQ(form.PageCount(), 3);
  EXPECT_EQ(form.CurrentPage(), 1);
  struct Step {
    const char *what;
    std::function<void(TfrxPreviewForm &)> act;
    int page;
  };
  // Each step starts on the page the one before it left, so the order matters: "prior" gives 2
  // only because the view was on 3. Steps beyond either end stay on the last or first page instead
  // of failing.
  const Step steps[] = {
      {"next", [](TfrxPreviewForm &f) { f.Next(); }, 2},
      {"last", [](TfrxPreviewForm &f) { f.Last(); }, 3},
      {"next past the end", [](TfrxPreviewForm &f) { f.Next(); }, 3},
      {"prior", [](TfrxPreviewForm &f) { f.Prior(); }, 2},
      {"first", [](TfrxPreviewForm &f) { f.First(); }, 1},
      {"prior before the start", [](TfrxPreviewForm &f) { f.Prior(); }, 1},
      {"go to 99", [](TfrxPreviewForm &f) { f.GoTo(99); }, 3},
      {"go to 0", [](TfrxPreviewForm &f) { f.GoTo(0); }, 1},
  };
  for (const Step &s : steps) {
    SCOPED_TRACE(s.what);
    s.act(form);
    EXPECT_EQ(form.CurrentPage(), s.page);
  }
  // Zoom is held between 0.1 and 8.0, so 0.01 becomes 0.1 and 50 becomes 8.0. The closing 1.0 is
  // what the zoom box is expected to show as "100%" further down.
  const std::pair<double, double> zooms[] = {{2.0, 2.0}, {0.01, 0.1}, {50, 8.0}, {1.0, 1.0}};
  for (const auto &[asked, got] : zooms) {
    form.SetZoom(asked);
    EXPECT_DOUBLE_EQ(form.Zoom(), got);
  }
  // The keys and the zoom box do too.
  const std::pair<Qt::Key, int> keys[] = {
      {Qt::Key_End, 3}, {Qt::Key_PageUp, 2}, {Qt::Key_Home, 1}, {Qt::Key_PageDown, 2}};
  // The view is on page 1 here, so End goes to 3, PageUp to 2, Home to 1 and PageDown to 2.
  for (const auto &[key, page] : keys) {
    QTest::keyClick(&form, key);
    EXPECT_EQ(form.CurrentPage(), page) << key;
  }
  auto *zoom = form.findChild<QComboBox *>(QStringLiteral("cbZoom"));
  ASSERT_NE(zoom, nullptr);
  EXPECT_EQ(zoom->currentText(), QStringLiteral("100%"));
  // Setting the text does not finish the edit, so the signal is emitted by hand. "150 %" is
  // accepted in spite of its space; "mucho" is no number, so the zoom stays at 1.5 and the box is
  // rewritten as "150%".
  zoom->setEditText(QStringLiteral("150 %"));
  emit zoom->lineEdit()->editingFinished();
  EXPECT_DOUBLE_EQ(form.Zoom(), 1.5);
  zoom->setEditText(QStringLiteral("mucho"));
  emit zoom->lineEdit()->editingFinished();
  EXPECT_DOUBLE_EQ(form.Zoom(), 1.5);
  EXPECT_EQ(zoom->currentText(), QStringLiteral("150%"));
  form.SetZoom(1.0);
  // The toolbar's navigator moves the same way.
  form.ButtonAction(B::pbNavigator)->trigger(); // first page
  EXPECT_EQ(form.CurrentPage(), 1);
  // The navigator flag covers five toolbar entries but ButtonAction gives only the first-page one,
  // so the others are reached by object name.
  form.findChild<QAction *>(QStringLiteral("tbLast"))->trigger();
  EXPECT_EQ(form.CurrentPage(), 3);
}

TEST_F(PreviewTest, ExportToWritesThroughTheFilterWithoutDialog) {
  TfrxPreviewForm form(m_doc, kDefaultPreviewButtons, {&m_pdf, &m_xlsx}, &m_pdf);
  const QString name = Path(QStringLiteral("desde_vista.pdf"));
  // The filter has its dialog turned on, yet the export must not ask: the name is passed in. The
  // same filter object serves later exports, which is why its setting has to come back.
  EXPECT_TRUE(form.ExportTo(m_pdf, name));
  EXPECT_EQ(m_pdf.FileName, name);
  EXPECT_TRUE(m_pdf.ShowDialog); // the filter's own setting is back
  EXPECT_TRUE(m_interactor->Shown().empty());
  EXPECT_EQ(fixtures::PdfInfo(name, QStringLiteral("Pages")), QStringLiteral("3"));
  // Row 100 is the last one, so finding it on page 3 shows that the whole document was written.
  EXPECT_TRUE(fixtures::PdfText(name, 3).contains(fixtures::RowName(100)));
}

TEST_F(PreviewTest, ExportMenuListsTheFiltersAndAsksForTheFile) {
  TfrxPreviewForm form(m_doc, kDefaultPreviewButtons, {&m_pdf, &m_xlsx, &m_csv}, &m_pdf);
  QMenu *menu = form.ButtonAction(B::pbExport)->menu();
  ASSERT_NE(menu, nullptr);
  QStringList names;
  for (QAction *a : menu->actions()) {
    names << a->objectName();
  }
  // Entries are named "mi" plus the filter's name and keep the order in which the filters were
  // passed. Triggering entry 2 below relies on this to reach the CSV filter.
  EXPECT_EQ(names, (QStringList{"mifrxPDFExport", "mifrxXLSXExport", "mifrxCSVExport"}));

  m_csv.ShowDialog = false; // the preview asks all the same
  m_interactor->SaveAnswer = Path(QStringLiteral("menu.csv"));
  menu->actions()[2]->trigger();
  EXPECT_EQ(m_csv.FileName, Path(QStringLiteral("menu.csv")));
  EXPECT_TRUE(QFileInfo::exists(m_csv.FileName));
  // The setting returns to the false it had, so the preview restores the old value and does not
  // simply switch it on.
  EXPECT_FALSE(m_csv.ShowDialog);

  // Quick export is the PDF filter, through the save dialog; cancelling writes nothing.
  m_interactor->SaveAnswer.clear();
  // An empty answer stands for a cancelled save dialog, which QuickExport reports as false.
  EXPECT_FALSE(form.QuickExport());
  m_interactor->SaveAnswer = Path(QStringLiteral("rapido.pdf"));
  form.ButtonAction(B::pbExportQuick)->trigger();
  EXPECT_EQ(m_pdf.FileName, Path(QStringLiteral("rapido.pdf")));
  EXPECT_EQ(fixtures::PdfInfo(m_pdf.FileName, QStringLiteral("Pages")), QStringLiteral("3"));

  // With no filters and a null quick filter the buttons still exist but are disabled, and a direct
  // call to QuickExport returns false.
  TfrxPreviewForm without(m_doc, kDefaultPreviewButtons, {}, nullptr);
  EXPECT_FALSE(without.ButtonAction(B::pbExportQuick)->isEnabled());
  EXPECT_FALSE(without.ButtonAction(B::pbExport)->isEnabled());
  EXPECT_FALSE(without.QuickExport());
}

TEST_F(PreviewTest, SaveAndLoadPreparedReports) {
  const QString name = Path(QStringLiteral("guardado.zfp"));
  {
    TfrxPreviewForm form(m_doc, kDefaultPreviewButtons, {}, nullptr);
    // The answer has no extension, yet the file is looked for as guardado.zfp, so saving must add
    // it.
    m_interactor->SaveAnswer = Path(QStringLiteral("guardado"));
    form.ButtonAction(B::pbSave)->trigger();
  }
  ASSERT_TRUE(QFileInfo::exists(name));

  // Five rows make a single page, so the later count of 3 can only come from the loaded file.
  const TfrxPreparedPages other = fixtures::Listing({.Rows = 5});
  TfrxPreviewForm form(other, kDefaultPreviewButtons, {&m_pdf}, &m_pdf);
  ASSERT_EQ(form.PageCount(), 1);
  // The lambda picks the file inside the open dialog itself; returning Accepted is what lets the
  // load go on.
  m_interactor->OnDialog(QStringLiteral("frxOpenDialog"), [&](QDialog &d) {
    static_cast<QFileDialog &>(d).selectFile(name);
    return static_cast<int>(QDialog::Accepted);
  });
  form.ButtonAction(B::pbLoad)->trigger();
  EXPECT_EQ(form.PageCount(), 3);
  // Row 100 exists only in the saved report, so this checks the contents as well as the page
  // count.
  EXPECT_EQ(form.Find(fixtures::RowName(100), true), 3);
  // What is exported now is the loaded report.
  EXPECT_TRUE(form.ExportTo(m_pdf, Path(QStringLiteral("cargado.pdf"))));
  EXPECT_EQ(fixtures::PdfInfo(m_pdf.FileName, QStringLiteral("Pages")), QStringLiteral("3"));

  // A file that is not a prepared report changes nothing.
  const QString bad = Path(QStringLiteral("malo.zfp"));
  QFile f(bad);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("no es un reporte");
  f.close();
  // Page 2 is neither the first page nor the last, so a failed load that moved the view to either
  // end would be noticed.
  form.GoTo(2);
  try {
    form.LoadFrom(bad);
    FAIL() << "loaded";
  } catch (const rtl::Exception &e) {
    EXPECT_EQ(e.Message(), QStringLiteral("El archivo no es un reporte preparado válido."));
  }
  EXPECT_EQ(form.PageCount(), 3);
  EXPECT_EQ(form.CurrentPage(), 2);
}

TEST_F(PreviewTest, PrintsThePrinterRange) {
  TfrxPreviewForm form(m_doc, kDefaultPreviewButtons, {}, nullptr);
  struct Case {
    const char *what;
    QPrinter::PrintRange range;
    int from, to;
    int pages;
    int firstRow; // first row on the first printed page
  };
  // First rows follow from 40 rows per page: page 2 starts at row 41 and page 3 at 81. The zeros
  // in from and to are not used, as only the range case calls setFromTo.
  constexpr Case cases[] = {{"all", QPrinter::AllPages, 0, 0, 3, 1},
                            {"2 to 3", QPrinter::PageRange, 2, 3, 2, 41},
                            {"current", QPrinter::CurrentPage, 0, 0, 1, 81}};
  // The "current" case prints the page in view, so the form has to be on page 3 before the loop.
  form.GoTo(3);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    QPrinter printer(QPrinter::HighResolution);
    // Printing to a PDF file lets the result be counted and read back without a printer.
    printer.setOutputFormat(QPrinter::PdfFormat);
    const QString name = Path(QStringLiteral("impreso.pdf"));
    printer.setOutputFileName(name);
    printer.setPrintRange(c.range);
    if (c.range == QPrinter::PageRange) {
      printer.setFromTo(c.from, c.to);
    }
    form.Print(printer);
    EXPECT_EQ(fixtures::PdfInfo(name, QStringLiteral("Pages")), QString::number(c.pages));
    // The space after the name keeps a short row number from matching a longer one, such as 1
    // inside 10.
    EXPECT_TRUE(fixtures::PdfText(name, 1).contains(fixtures::RowName(c.firstRow) + ' '));
  }
  // Copies of a range on a printer that cannot copy: the range again, collated.
  QPrinter copies(QPrinter::HighResolution);
  copies.setOutputFormat(QPrinter::PdfFormat);
  const QString twice = Path(QStringLiteral("copias.pdf"));
  copies.setOutputFileName(twice);
  copies.setPrintRange(QPrinter::PageRange);
  copies.setFromTo(2, 3);
  copies.setCopyCount(2);
  form.Print(copies);
  // Two copies of pages 2 and 3 make four pages in the order 2, 3, 2, 3. The third therefore
  // starts again at row 41; uncollated copies would have row 81 there.
  EXPECT_EQ(fixtures::PdfInfo(twice, QStringLiteral("Pages")), QStringLiteral("4"));
  EXPECT_TRUE(fixtures::PdfText(twice, 3).contains(fixtures::RowName(41) + ' '));
  // The print button asks through the interactor, on the report's paper;
  // refused, nothing is printed.
  TfrxPreparedPages letter;
  letter.AddPage(TfrxPageSetup{215.9, 279.4});
  TfrxPreviewForm other(letter, kDefaultPreviewButtons, {}, nullptr);
  QSizeF paper;
  // Reads the paper from the dialog's printer before refusing it, since this is the only moment
  // the test can see the dialog.
  m_interactor->OnDialog(QStringLiteral("frxPrintDialog"), [&](QDialog &pDialog) {
    auto &dialog = static_cast<QPrintDialog &>(pDialog);
    paper = dialog.printer()->pageLayout().pageSize().size(QPageSize::Millimeter);
    return static_cast<int>(QDialog::Rejected);
  });
  EXPECT_FALSE(other.PrintWithDialog());
  // Half a millimetre of tolerance leaves room for rounding between units.
  EXPECT_NEAR(paper.width(), 215.9, 0.5);
  EXPECT_NEAR(paper.height(), 279.4, 0.5);
}

TEST_F(PreviewTest, FindGoesFromMatchToMatch) {
  TfrxPreviewForm form(m_doc, kDefaultPreviewButtons, {}, nullptr);
  // "Página" is on every page; "Empleado 100" only on the last.
  EXPECT_EQ(form.Find(QStringLiteral("página"), true), 1);
  // Without the second argument the search goes on after the last match; with true it starts again
  // from the beginning. Case is ignored, so "página" finds "Página" and "EMPLEADO 100" finds the
  // last row.
  EXPECT_EQ(form.Find(QStringLiteral("página")), 2);
  EXPECT_EQ(form.Find(QStringLiteral("página")), 3);
  EXPECT_EQ(form.CurrentPage(), 3);
  // Past the last page it goes on from the first.
  EXPECT_EQ(form.Find(QStringLiteral("página")), 1);
  EXPECT_EQ(form.Find(QStringLiteral("EMPLEADO 100"), true), 3);
  // Pages count from 1, which leaves 0 free to mean that nothing was found, both in the result and
  // in FoundMatch().
  EXPECT_EQ(form.Find(QStringLiteral("no está")), 0);
  EXPECT_EQ(form.FoundMatch().Page, 0);
}

// The texts of the items a find matched, in the order found.
QString MatchedText(const TfrxPreviewForm &pForm) {
  const TfrxPreviewForm::TFindMatch &m = pForm.FoundMatch();
  // Page counts from 1 while Page() takes an index from 0, hence the subtraction. There must be a
  // match: with Page at 0 this would ask for page -1.
  const TfrxItem &item = pForm.Pages().Page(m.Page - 1).Items[static_cast<std::size_t>(m.Item)];
  return pForm.Pages().Text(item);
}

TEST_F(PreviewTest, SpooledPagesPageAndFindAsPagesInMemory) {
  fixtures::TListingShape shape{.Rows = 3000, .RowsPerPage = 40};
  shape.SpoolThreshold = 0;
  const TfrxPreparedPages memory = fixtures::Listing(shape);
  shape.SpoolThreshold = 1;
  const TfrxPreparedPages spooled = fixtures::Listing(shape);
  // The two documents differ only in their threshold. This makes sure the second one really has
  // spooled pages, more than 60 of its 75, or comparing the two would prove nothing.
  ASSERT_GT(spooled.SpooledPages(), 60);
  TfrxPreviewForm a(memory, kDefaultPreviewButtons, {}, nullptr);
  TfrxPreviewForm b(spooled, kDefaultPreviewButtons, {}, nullptr);
  ASSERT_EQ(b.PageCount(), a.PageCount());
  b.GoTo(b.PageCount());
  EXPECT_EQ(b.CurrentPage(), a.PageCount());
  // A text on the first page, one far into the file, one on the last page and one nowhere,
  // each found from the start and then three times onwards (wrapping round).
  for (const QString &text :
       {QStringLiteral("Listado"), fixtures::RowName(1234), QStringLiteral("empleado 2999"),
        QStringLiteral("Página 7"), QStringLiteral("no está")}) {
    SCOPED_TRACE(text.toStdString());
    EXPECT_EQ(b.Find(text, true), a.Find(text, true));
    // Both forms search in step, and any difference in page, item or text shows up at the search
    // where it first happens. The page is asserted first because an item index means something
    // only within the same page.
    for (int i = 0; i < 3; ++i) {
      ASSERT_EQ(b.FoundMatch().Page, a.FoundMatch().Page);
      EXPECT_EQ(b.FoundMatch().Item, a.FoundMatch().Item);
      // "no está" leaves no match, and MatchedText must not be called then.
      if (a.FoundMatch().Page > 0) {
        EXPECT_EQ(MatchedText(b), MatchedText(a));
      }
      EXPECT_EQ(b.Find(text), a.Find(text));
    }
  }
  // With 40 rows per page, 74 full pages hold 2960 rows, so row 2999 is on page 75.
  EXPECT_EQ(b.Find(fixtures::RowName(2999), true), 75);
}

TEST_F(PreviewTest, FindSearchesTheWholeDocumentMarksTheMatchAndWrapsOnce) {
  TfrxPreviewForm form(m_doc, kDefaultPreviewButtons, {}, nullptr);
  form.show();
  auto *toolbar = form.findChild<QToolBar *>(QStringLiteral("frxToolbar"));
  // The button's widget is fetched so that the test can click it with the mouse, going through the
  // toolbar as a user does.
  QWidget *findButton = toolbar->widgetForAction(form.ButtonAction(B::pbFind));
  ASSERT_NE(findButton, nullptr);
  QString typed;
  QString proposed;
  // One handler serves all the searches below. It captures typed and proposed by reference, so
  // changing typed before a click changes what is entered next, and proposed keeps what the box
  // held before that.
  m_interactor->OnDialog(QStringLiteral("frxSearchDialog"), [&](QDialog &d) {
    auto *text = d.findChild<QLineEdit *>(QStringLiteral("edtTexto"));
    proposed = text->text();
    text->setText(typed);
    return static_cast<int>(QDialog::Accepted);
  });
  // A first search takes the clerk to the last page; back on the first page
  // he looks for a text he sees there.
  typed = QStringLiteral("Empleado 100");
  QTest::mouseClick(findButton, Qt::LeftButton);
  EXPECT_EQ(form.CurrentPage(), 3);
  QTest::keyClick(&form, Qt::Key_Home);
  typed = QStringLiteral("empleado 7");
  QTest::mouseClick(findButton, Qt::LeftButton);
  EXPECT_EQ(proposed, QStringLiteral("Empleado 100")); // the dialog offers the last text
  EXPECT_EQ(form.CurrentPage(), 1);
  // Asserted before MatchedText is called, which needs a match.
  ASSERT_EQ(form.FoundMatch().Page, 1);
  EXPECT_EQ(MatchedText(form), QStringLiteral("Empleado 7"));
  EXPECT_EQ(form.FoundMatch().Offset, 0);
  // "Empleado 7" has 10 characters and the match starts at the first of them.
  EXPECT_EQ(form.FoundMatch().Length, 10);

  // The match is marked on the page: its empty right end is no longer white,
  // while the same place of the next row is.
  auto *view = form.findChild<QWidget *>(QStringLiteral("frxPageView"));
  ASSERT_NE(view, nullptr);
  const QRect mark = form.FoundRect();
  ASSERT_FALSE(mark.isEmpty());
  const QImage shot = view->grab().toImage();
  // Both samples lie 4 pixels in from the right edge, and the second is one mark height lower,
  // which puts it in the next row.
  const QColor marked = shot.pixelColor(mark.right() - 4, mark.center().y());
  const QColor plain = shot.pixelColor(mark.right() - 4, mark.center().y() + mark.height());
  // Little blue with strong red tells a warm tint from white without tying the test to one exact
  // colour.
  EXPECT_LT(marked.blue(), 200) << marked.name().toStdString();
  EXPECT_GT(marked.red(), 230) << marked.name().toStdString();
  EXPECT_EQ(plain, QColor(Qt::white)) << plain.name().toStdString();

  // F3 goes on from the match: "Empleado 70" to "Empleado 79" on page 2, each
  // marked in turn, then round once to the first match.
  for (int row = 70; row <= 79; ++row) {
    SCOPED_TRACE(row);
    QTest::keyClick(&form, Qt::Key_F3);
    EXPECT_EQ(form.CurrentPage(), 2);
    EXPECT_EQ(MatchedText(form), fixtures::RowName(row));
    EXPECT_FALSE(form.FoundRect().isEmpty());
  }
  QTest::keyClick(&form, Qt::Key_F3);
  EXPECT_EQ(form.CurrentPage(), 1);
  EXPECT_EQ(MatchedText(form), QStringLiteral("Empleado 7"));
  // F3 repeats the last text without opening the search dialog, so eleven presses add nothing to
  // the two dialogs already recorded.
  EXPECT_TRUE(m_interactor->Shown().size() == 2u); // the two dialogs, no "not found"

  // Only a text that is nowhere is "not found", and nothing stays marked.
  typed = QStringLiteral("Empleada");
  QTest::mouseClick(findButton, Qt::LeftButton);
  // The third search dialog and the message after it bring the count to four, so index 3 is the
  // message.
  ASSERT_EQ(m_interactor->Shown().size(), 4u);
  EXPECT_EQ(m_interactor->Shown()[3].Texts,
            QStringList{QStringLiteral("No se encontró el texto \"Empleada\".")});
  EXPECT_EQ(form.FoundMatch().Page, 0);
  EXPECT_TRUE(form.FoundRect().isEmpty());
}

TEST_F(PreviewTest, EveryExportEntryWritesItsFileAndAFailingOneLeavesThePreviewGoing) {
  TfrxDOCXExport docx;
  TfrxXMLExport xml;
  TfrxDotMatrixExport matrix;
  TfrxMailExport mail;
  TfrxPreviewForm form(m_doc, kDefaultPreviewButtons, {&m_pdf, &docx, &xml, &matrix, &mail},
                       &m_pdf);
  form.show();
  QMenu *menu = form.ButtonAction(B::pbExport)->menu();
  ASSERT_NE(menu, nullptr);
  // Chooses an entry of the export menu with the mouse, as the clerk does.
  auto choose = [&](const QString &pStName) {
    // The menu has to be open before the click, as the position comes from the geometry of its
    // entries.
    menu->popup(form.mapToGlobal(QPoint(0, 0)));
    QAction *entry = menu->findChild<QAction *>(pStName);
    EXPECT_NE(entry, nullptr) << pStName.toStdString();
    // EXPECT_NE does not stop the lambda, so it returns here rather than ask for the geometry of a
    // null entry.
    if (!entry)
      return;
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(entry).center());
  };
  const std::tuple<TfrxCustomExportFilter *, const char *, const char *> written[] = {
      {&docx, "Documento de Word", "hoja.docx"},
      {&xml, "Tabla de Excel (XML)", "hoja.xls"},
      {&matrix, "Impresora de matriz de puntos", "hoja.prn"},
  };
  for (const auto &[filter, format, file] : written) {
    SCOPED_TRACE(format);
    QAction *entry = menu->findChild<QAction *>(QStringLiteral("mi") + filter->Name());
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->text(), QString::fromUtf8(format) + QStringLiteral("..."));
    m_interactor->SaveAnswer = Path(QLatin1String(file));
    choose(QStringLiteral("mi") + filter->Name());
    // A size above zero shows that something was written; the contents of these formats are not
    // checked here.
    EXPECT_GT(QFileInfo(Path(QLatin1String(file))).size(), 0);
    EXPECT_TRUE(form.isVisible());
  }
  // Mail without a server configured: the clerk is told, nothing leaves the preview.
  qunsetenv("ZPLEXAR_SMTP_SERVIDOR");
  // Drops what the exports above recorded, so that the last step looked at below belongs to the
  // mail entry.
  m_interactor->ClearShown();
  choose(QStringLiteral("mi") + mail.Name());
  // Asserted first because back() needs at least one element.
  ASSERT_FALSE(m_interactor->Shown().empty());
  EXPECT_EQ(m_interactor->Shown().back().Kind, QStringLiteral("message"));
  EXPECT_TRUE(m_interactor->Shown()
                  .back()
                  .Texts.join(QLatin1Char(' '))
                  .contains(QStringLiteral("No se ha configurado el servidor de correo")))
      << m_interactor->Shown().back().Texts.join(QLatin1Char(' ')).toStdString();
  EXPECT_TRUE(form.isVisible());
  // The preview goes on working: the PDF entry exports.
  m_interactor->ClearShown();
  // Runs after the failed mail on the same form and menu, which shows that the failure left both
  // usable.
  m_interactor->SaveAnswer = Path(QStringLiteral("despues.pdf"));
  EXPECT_EQ(menu->findChild<QAction *>(QStringLiteral("mifrxPDFExport"))->text(),
            QStringLiteral("Archivo PDF..."));
  choose(QStringLiteral("mifrxPDFExport"));
  EXPECT_EQ(fixtures::PdfInfo(Path(QStringLiteral("despues.pdf")), QStringLiteral("Pages")),
            QStringLiteral("3"));
}

TEST_F(PreviewTest, PageSetupOffersTheReportsPaperAndOrientation) {
  struct Case {
    const char *what;
    TfrxPageSetup setup;
    QPageSize::PageSizeId paper;
    QPageLayout::Orientation orientation;
  };
  // Sizes are in millimetres. The last case gives 297 by 210, which must be offered as A4 turned
  // to landscape and not as a paper size of its own.
  const Case cases[] = {
      {"letter",
       {215.9, 279.4, TfrxOrientation::Portrait, 10, 10, 10, 10},
       QPageSize::Letter,
       QPageLayout::Portrait},
      {"legal",
       {215.9, 355.6, TfrxOrientation::Portrait, 15, 20, 15, 20},
       QPageSize::Legal,
       QPageLayout::Portrait},
      {"A4 landscape",
       {297, 210, TfrxOrientation::Landscape, 10, 10, 10, 10},
       QPageSize::A4,
       QPageLayout::Landscape},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    TfrxPreparedPages doc;
    doc.AddText(doc.AddPage(c.setup), QRectF(40, 40, 200, 20), QStringLiteral("Hoja"),
                TfrxTextStyle{});
    TfrxPreviewForm form(doc, kDefaultPreviewButtons, {}, nullptr);
    form.show();
    m_interactor->ClearShown();
    // Stays empty unless the dialog is opened, which is how the two paths below are told apart.
    std::optional<QPageLayout> offered;
    m_interactor->OnDialog(QStringLiteral("frxPageSetupDialog"), [&](QDialog &d) {
      offered = static_cast<QPageSetupDialog &>(d).printer()->pageLayout();
      return static_cast<int>(QDialog::Rejected);
    });
    auto *toolbar = form.findChild<QToolBar *>(QStringLiteral("frxToolbar"));
    QTest::mouseClick(toolbar->widgetForAction(form.ButtonAction(B::pbPageSetup)), Qt::LeftButton);
    // On a machine without printers the layout is read from the form's own printer instead, so the
    // same paper, orientation and margin checks run in both situations.
    if (QPrinterInfo::availablePrinters().isEmpty()) {
      // Qt's dialog serves system printers only: the clerk is told why there is none.
      EXPECT_FALSE(offered);
      ASSERT_EQ(m_interactor->Shown().size(), 1u);
      EXPECT_EQ(m_interactor->Shown()[0].Texts,
                QStringList{QStringLiteral("No hay una impresora instalada en este equipo: la "
                                           "configuración de página no está disponible.")});
      offered = form.Printer().pageLayout();
    }
    ASSERT_TRUE(offered);
    EXPECT_EQ(offered->pageSize().id(), c.paper);
    EXPECT_EQ(offered->orientation(), c.orientation);
    const QMarginsF margins = offered->margins(QPageLayout::Millimeter);
    EXPECT_NEAR(margins.left(), c.setup.LeftMargin, 0.1);
    EXPECT_NEAR(margins.top(), c.setup.TopMargin, 0.1);
  }
}

TEST_F(PreviewTest, ShownModallyThroughTheInteractor) {
  int pages = 0;
  // The lambda runs in place of the user while ShowPreview waits, and its return value becomes the
  // result of ShowPreview. The form is reachable only here, so the page count is copied out to be
  // checked afterwards.
  m_interactor->OnDialog(QStringLiteral("frxPreviewForm"), [&](QDialog &d) {
    auto &form = static_cast<TfrxPreviewForm &>(d);
    pages = form.PageCount();
    form.ExportTo(m_pdf, Path(QStringLiteral("guion.pdf")));
    return static_cast<int>(QDialog::Accepted);
  });
  EXPECT_EQ(TfrxPreviewForm::ShowPreview(m_doc, kDefaultPreviewButtons, {&m_pdf}, &m_pdf),
            QDialog::Accepted);
  EXPECT_EQ(pages, 3);
  EXPECT_EQ(m_pdf.FileName, Path(QStringLiteral("guion.pdf")));
  // One step, the preview itself: the export made inside it did not open a save dialog, although
  // the PDF filter has ShowDialog on.
  ASSERT_EQ(m_interactor->Shown().size(), 1u);
  EXPECT_EQ(m_interactor->Shown()[0].Kind, QStringLiteral("dialog"));
}

TEST_F(PreviewTest, OutlineListsTheEntriesAndGoesToTheirPages) {
  // The second value is the page index from 0 and the last one the depth. "Empleado 45" has index
  // 1 and depth 1, so it becomes a child of "Grupo A" and leads to page 2; "Grupo B" returns to
  // depth 0 and leads to page 3. The outline is filled before the form is built from the document.
  m_doc.Outline = {{QStringLiteral("Grupo A"), 0, 100, 0},
                   {QStringLiteral("Empleado 45"), 1, 200, 1},
                   {QStringLiteral("Grupo B"), 2, 50, 0}};
  TfrxPreviewForm form(m_doc, kDefaultPreviewButtons, {}, nullptr);
  auto *tree = form.findChild<QTreeWidget *>(QStringLiteral("tvOutline"));
  ASSERT_NE(tree, nullptr);
  // Uses isHidden because the form itself is never shown here: isVisible would be false for the
  // tree whatever the button did.
  EXPECT_TRUE(tree->isHidden());
  form.ButtonAction(B::pbOutline)->trigger();
  EXPECT_FALSE(tree->isHidden());
  ASSERT_EQ(tree->topLevelItemCount(), 2);
  EXPECT_EQ(tree->topLevelItem(0)->text(0), QStringLiteral("Grupo A"));
  ASSERT_EQ(tree->topLevelItem(0)->childCount(), 1);
  QTreeWidgetItem *child = tree->topLevelItem(0)->child(0);
  EXPECT_EQ(child->text(0), QStringLiteral("Empleado 45"));
  // The signal is emitted by hand, which runs the handler without needing a visible tree to click.
  emit tree->itemClicked(child, 0);
  EXPECT_EQ(form.CurrentPage(), 2);
  emit tree->itemClicked(tree->topLevelItem(1), 0);
  EXPECT_EQ(form.CurrentPage(), 3);
  form.ButtonAction(B::pbOutline)->trigger();
  EXPECT_TRUE(tree->isHidden());
}

} // namespace
} // namespace zplexar::report
