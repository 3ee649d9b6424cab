/*
 * Exports small prepared documents through the report's filters and reads the written files back
 * to check their text, positions, styles and page breaks. A test usually builds its pages with
 * Listing or with AddPage and AddText, ExportTo writes them without a dialog, and a reader such as
 * ReadSheet, ReadXmlWorkbook or ReadDocx turns the file into a plain struct to compare. PDF files
 * are examined with external programs instead, so those tests need pdfinfo, pdffonts and qpdf. The
 * fixture shares one process-wide interactor with the filters, which must be installed before an
 * export and is removed after the test. A filter keeps its settings and the resolved FileName
 * between exports, which matters where a test uses it twice.
 */
#include "platform/report/ExportFilters.h"

#include "ReportOutputFixtures.h"
#include "platform/report/Renderer.h"
#include "platform/report/SheetGrid.h"
#include "platform/rtl/Exception.h"
#include "platform/ui/Interactor.h"
#include "platform/ui/ScriptedInteractor.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <clocale>
#include <map>
#include <memory>
#include <string>

namespace zplexar::report {
namespace {

using fixtures::Listing;
using fixtures::PdfInfo;
using fixtures::PdfText;

// A file that cannot be opened reads as empty, so a missing file and an empty one look the same
// here; tests that care check the existence separately.
QByteArray ReadAll(const QString &pStFile) {
  QFile f(pStFile);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// ASSERT_TRUE leaves only this helper, not the calling test. The bytes are on disk when it
// returns, because the destructor of QFile closes the file.
void WriteAll(const QString &pStFile, const QByteArray &pBytes) {
  QFile f(pStFile);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(pBytes);
}

// Every test runs with a scripted interactor and in its own folder.
class ExportTest : public ::testing::Test {
protected:
  void SetUp() override {
    auto scripted = std::make_unique<ui::TScriptedInteractor>();
    // Kept before the move, which hands the object over and empties the unique_ptr.
    m_interactor = scripted.get();
    ui::SetInteractor(std::move(scripted));
    // A fatal failure in SetUp makes the test body be skipped, so no test writes outside its own
    // folder.
    ASSERT_TRUE(m_dir.isValid());
  }
  void TearDown() override { ui::SetInteractor(nullptr); }
  QString Path(const QString &pStName) const { return m_dir.filePath(pStName); }

  // Exports without dialog to pStName in the test folder; returns the written name.
  QString ExportTo(TfrxCustomExportFilter &pFilter, const TfrxPreparedPages &pPages,
                   const QString &pStName) {
    // These two changes stay on the filter after the call. EXPECT_TRUE is used because the fatal
    // assertions of GoogleTest work only in functions that return void. On failure the name is
    // returned all the same, and the caller's reader then finds no file.
    pFilter.ShowDialog = false;
    pFilter.FileName = Path(pStName);
    EXPECT_TRUE(pFilter.Export(pPages));
    return pFilter.FileName;
  }

  ui::TScriptedInteractor *m_interactor = nullptr; // Not owned.
  QTemporaryDir m_dir;
};

// --- common behaviour of every filter ----------------------------------------

TEST_F(ExportTest, FileNameIsResolvedAndNamesTheWrittenFile) {
  // Covers a complete name, one without extension and one with a subfolder, all relative to
  // DefaultPath.
  const TfrxPreparedPages doc = Listing({});
  struct Case {
    const char *fileName;
    bool useDefaultPath;
    const char *expected; // relative to the test folder
  };
  constexpr Case cases[] = {
      {"listado.csv", true, "listado.csv"},
      {"sin_extension", true, "sin_extension.csv"},
      {"sub/otro.csv", true, "sub/otro.csv"},
  };
  // The folder must exist beforehand: a missing one is an error, as
  // MissingFileNameAndUnwritableFileAreErrors shows.
  QDir(m_dir.path()).mkpath(QStringLiteral("sub"));
  for (const Case &c : cases) {
    SCOPED_TRACE(c.fileName);
    TfrxCSVExport csv;
    csv.ShowDialog = false;
    csv.FileName = QString::fromUtf8(c.fileName);
    csv.DefaultPath = m_dir.path();
    ASSERT_TRUE(csv.Export(doc));
    // The filter writes the resolved name back into FileName, so both sides are compared as
    // absolute paths.
    const QString expected = QFileInfo(Path(QString::fromUtf8(c.expected))).absoluteFilePath();
    EXPECT_EQ(csv.FileName, expected);
    EXPECT_TRUE(QFileInfo::exists(expected));
  }
}

// ShowDialog is left alone here, so the name comes from the interactor's answer. The cancelled run
// goes first, because its check that the folder is empty would fail once a file was written.
TEST_F(ExportTest, SaveDialogAnswerDecidesTheFile) {
  const TfrxPreparedPages doc = Listing({});
  TfrxCSVExport csv;
  csv.FileName = QStringLiteral("propuesto.csv");
  csv.DefaultPath = m_dir.path();

  m_interactor->SaveAnswer.clear(); // the clerk cancels
  EXPECT_FALSE(csv.Export(doc));
  // Cancelling must leave the proposal as it was, not yet joined with DefaultPath, so a later
  // attempt can offer it again.
  EXPECT_EQ(csv.FileName, QStringLiteral("propuesto.csv"));
  EXPECT_TRUE(QDir(m_dir.path()).entryList(QDir::Files).isEmpty());

  m_interactor->SaveAnswer = Path(QStringLiteral("elegido.csv"));
  EXPECT_TRUE(csv.Export(doc));
  // The chosen path replaces both the proposed name and the default folder.
  EXPECT_EQ(csv.FileName, Path(QStringLiteral("elegido.csv")));
  EXPECT_TRUE(QFileInfo::exists(Path(QStringLiteral("elegido.csv"))));
  EXPECT_FALSE(QFileInfo::exists(Path(QStringLiteral("propuesto.csv"))));
}

// Runs three combinations over an existing file. In the last one the interactor would refuse, but
// nobody asks it, so the file is overwritten.
TEST_F(ExportTest, OverwritePromptKeepsTheFileWhenRefused) {
  const TfrxPreparedPages doc = Listing({});
  const QString name = Path(QStringLiteral("existe.csv"));
  struct Case {
    bool prompt;
    int answer;
    bool written;
  };
  constexpr Case cases[] = {
      {true, ui::mb::IDNO, false}, {true, ui::mb::IDYES, true}, {false, ui::mb::IDNO, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.prompt * 10 + c.answer);
    // The old content is restored for each case, since the case before may have replaced it.
    WriteAll(name, "anterior");
    // The record of shown messages grows over the test, so without this the count below would
    // include those of earlier cases.
    m_interactor->ClearShown();
    m_interactor->MessageAnswer = [&](const QString &, const QString &, int) { return c.answer; };
    TfrxCSVExport csv;
    csv.ShowDialog = false;
    csv.OverwritePrompt = c.prompt;
    csv.FileName = name;
    EXPECT_EQ(csv.Export(doc), c.written);
    // Compares the outcome with the content itself, so a file that was opened and emptied despite
    // the refusal is noticed too.
    EXPECT_EQ(ReadAll(name) != "anterior", c.written);
    EXPECT_EQ(m_interactor->Shown().size(), c.prompt ? 1u : 0u);
  }
}

// Two failures with different types: a missing name is a plain Exception, and a folder that does
// not exist is an EInOutError.
TEST_F(ExportTest, MissingFileNameAndUnwritableFileAreErrors) {
  const TfrxPreparedPages doc = Listing({});
  TfrxPDFExport pdf;
  pdf.ShowDialog = false;
  try {
    pdf.Export(doc);
    FAIL() << "no error without a file name";
  } catch (const rtl::EInOutError &) {
    FAIL() << "wrong kind";
  } catch (const rtl::Exception &e) {
    EXPECT_EQ(e.Message(),
              QStringLiteral("No se ha indicado el nombre del archivo de exportación."));
  }

  TfrxCSVExport csv;
  csv.ShowDialog = false;
  csv.FileName = Path(QStringLiteral("no/existe/listado.csv"));
  EXPECT_THROW(csv.Export(doc), rtl::EInOutError);
  // A failed export still leaves FileName naming the file that could not be written.
  EXPECT_EQ(csv.FileName, Path(QStringLiteral("no/existe/listado.csv")));
}

TEST_F(ExportTest, ProgressIsReportedPerPage) {
  // 100 rows at 30 a page give pages of 30, 30, 30 and 10 rows, so four calls are expected.
  const TfrxPreparedPages doc = Listing({.Rows = 100, .RowsPerPage = 30});
  TfrxPDFExport pdf;
  TfrxXLSXExport xlsx;
  TfrxCSVExport csv;
  TfrxHTMLExport html;
  TfrxBMPExport bmp;
  for (TfrxCustomExportFilter *filter :
       std::initializer_list<TfrxCustomExportFilter *>{&pdf, &xlsx, &csv, &html, &bmp}) {
    SCOPED_TRACE(filter->Name().toStdString());
    std::vector<int> seen;
    // The callback refers to a list that lives for one turn of the loop and stays set on the
    // filter afterwards. The filter must not export again after that turn.
    filter->OnProgress = [&](int page, int count) {
      EXPECT_EQ(count, doc.Count());
      seen.push_back(page);
    };
    ExportTo(*filter, doc, QStringLiteral("progreso") + filter->DefaultExt());
    // Pages count from 1, and each must be reported once and in ascending order.
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3, 4}));
  }
}

// --- PDF ------------------------------------------------------------------------

TEST_F(ExportTest, PdfHasOnePagePerPreparedPageWithItsText) {
  // 95 rows at 40 a page fill three pages of 40, 40 and 15 rows. The landscape page added after
  // them has index 3 here and is page 4 in the PDF.
  TfrxPreparedPages doc = Listing({.Rows = 95, .RowsPerPage = 40});
  TfrxPageSetup landscape;
  landscape.PaperWidth = 297;
  landscape.PaperHeight = 210;
  landscape.Orientation = TfrxOrientation::Landscape;
  const int last = doc.AddPage(landscape);
  doc.AddText(last, QRectF(40, 40, 600, 20), QStringLiteral("Resumen apaisado ñandú"),
              TfrxTextStyle{});
  TfrxPDFExport pdf;
  const QString file = ExportTo(pdf, doc, QStringLiteral("listado.pdf"));

  // The sizes checked next are points, 72 to the inch: 210 mm is 595.3 and 297 mm is 841.9, which
  // pdfinfo rounds to 595 x 842.
  EXPECT_EQ(PdfInfo(file, QStringLiteral("Pages")), QString::number(doc.Count()));
  // Page sizes in points: A4 upright, then A4 lying.
  EXPECT_TRUE(PdfInfo(file, QStringLiteral("Page    1 size"), {"-f", "1", "-l", "4"})
                  .startsWith(QStringLiteral("595 x 842")));
  EXPECT_TRUE(PdfInfo(file, QStringLiteral("Page    4 size"), {"-f", "1", "-l", "4"})
                  .startsWith(QStringLiteral("842 x 595")));
  struct Case {
    int page;
    int firstRow, lastRow;
  };
  // First and last row of each page. After the last row of page 3 comes number 96, which the
  // document does not have, so the check for its absence holds there trivially.
  constexpr Case cases[] = {{1, 1, 40}, {2, 41, 80}, {3, 81, 95}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.page);
    const QString text = PdfText(file, c.page);
    EXPECT_TRUE(text.contains(QStringLiteral("Listado de empleados")));
    EXPECT_TRUE(text.contains(QStringLiteral("Página %1").arg(c.page)));
    // The space ends the name, so a longer name that merely begins the same way does not count as
    // a match.
    EXPECT_TRUE(text.contains(fixtures::RowName(c.firstRow) + QLatin1Char(' ')));
    EXPECT_TRUE(text.contains(fixtures::RowName(c.lastRow) + QLatin1Char(' ')));
    EXPECT_FALSE(text.contains(fixtures::RowName(c.lastRow + 1) + QLatin1Char(' ')));
    EXPECT_TRUE(text.contains(QString::number(fixtures::RowAmount(c.lastRow), 'f', 2)));
  }
  EXPECT_TRUE(PdfText(file, 4).contains(QStringLiteral("Resumen apaisado ñandú")));
}

// Exports the same document with different settings and compares what pdfinfo reports with what
// was set, then the XMP packet with the same values. PDF/A wants the two to agree, and every font
// embedded.
TEST_F(ExportTest, PdfCarriesTheFilterSettingsAndStaysPdfA) {
  const TfrxPreparedPages doc = Listing({});
  struct Case {
    const char *title, *author, *subject, *creator, *keywords;
  };
  constexpr Case cases[] = {
      {"Certificado laboral", "Quenlo", "Plantillas Dinámicas Zelmar by Brisova V14.0",
       "Quenlo <&> pruebas", ""},
      {"", "Autor sin título", "", "", "nómina, 'certificado'"},
      {"Sólo título", "", "", "Quenlo", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.title);
    TfrxPDFExport pdf;
    pdf.Title = QString::fromUtf8(c.title);
    pdf.Author = QString::fromUtf8(c.author);
    pdf.Subject = QString::fromUtf8(c.subject);
    pdf.Creator = QString::fromUtf8(c.creator);
    pdf.Keywords = QString::fromUtf8(c.keywords);
    const QString file = ExportTo(pdf, doc, QStringLiteral("info.pdf"));

    EXPECT_EQ(PdfInfo(file, QStringLiteral("Title")), pdf.Title);
    EXPECT_EQ(PdfInfo(file, QStringLiteral("Author")), pdf.Author);
    EXPECT_EQ(PdfInfo(file, QStringLiteral("Subject")), pdf.Subject);
    EXPECT_EQ(PdfInfo(file, QStringLiteral("Creator")), pdf.Creator);
    EXPECT_EQ(PdfInfo(file, QStringLiteral("Keywords")), pdf.Keywords);
    // PDF/A-1 is built on version 1.4 of the format, so a higher version here would contradict the
    // declaration checked below.
    EXPECT_EQ(PdfInfo(file, QStringLiteral("PDF version")), QStringLiteral("1.4"));

    // The XMP packet declares PDF/A-1b and repeats what the information says.
    const QString xmp = QString::fromUtf8(
        fixtures::Run(QStringLiteral("pdfinfo"), {QStringLiteral("-meta"), file}).Out);
    // The pattern accepts the value as element content and as an attribute, since XMP allows both
    // spellings.
    EXPECT_TRUE(xmp.contains(QRegularExpression(QStringLiteral("pdfaid:part[>=\"]+1"))));
    EXPECT_TRUE(xmp.contains(QRegularExpression(QStringLiteral("pdfaid:conformance[>=\"]+B"))));
    // Comparing with "is not empty" checks both directions: an author must appear with its special
    // characters escaped, and without an author not even an empty entry may be written.
    EXPECT_EQ(xmp.contains(QStringLiteral("<dc:creator><rdf:Seq><rdf:li>") +
                           pdf.Author.toHtmlEscaped() + QStringLiteral("</rdf:li>")),
              !pdf.Author.isEmpty());
    EXPECT_EQ(xmp.contains(QStringLiteral("<dc:description>")), !pdf.Subject.isEmpty());
    // The subject is looked for as it was set, without escaping, so a case whose subject contains
    // markup characters would need a different comparison.
    if (!pdf.Subject.isEmpty()) {
      EXPECT_TRUE(xmp.contains(QStringLiteral("x-default\">") + pdf.Subject + QStringLiteral("<")));
    }
    // The text is fixed to the one case that has keywords, with its apostrophes escaped. Another
    // case with other keywords would have to change this line.
    EXPECT_EQ(xmp.contains(QStringLiteral("pdf:Keywords=\"nómina, &apos;certificado&apos;\"")),
              !pdf.Keywords.isEmpty());
    // The packet is still well-formed XML.
    QXmlStreamReader reader(xmp.mid(xmp.indexOf(QStringLiteral("<x:xmpmeta"))));
    // Reads to the end only to let the parser find errors; atEnd() also becomes true at an error,
    // so the loop ends either way.
    while (!reader.atEnd()) {
      reader.readNext();
    }
    EXPECT_FALSE(reader.hasError()) << reader.errorString().toStdString();

    // Every font is embedded.
    const QString fonts = QString::fromUtf8(fixtures::Run(QStringLiteral("pdffonts"), {file}).Out);
    // pdffonts prints a heading and a line of dashes first; mid(2) drops both, leaving one line
    // per font.
    const QStringList lines = fonts.split(QLatin1Char('\n'), Qt::SkipEmptyParts).mid(2);
    // With no fonts listed the loop below would check nothing and the test would pass without
    // proof.
    ASSERT_FALSE(lines.isEmpty());
    for (const QString &line : lines) {
      SCOPED_TRACE(line.toStdString());
      const QStringList cols = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
      ASSERT_GE(cols.size(), 5);
      // Counted from the right, because a font type such as "CID TrueType" contains a space and
      // shifts the columns on the left. The last five are embedded, subset, unicode and the two
      // numbers of the object ID.
      EXPECT_EQ(cols[cols.size() - 5], QStringLiteral("yes"));
    }
    // qpdf finds the rewritten document sound.
    EXPECT_EQ(fixtures::Run(QStringLiteral("qpdf"), {QStringLiteral("--check"), file}).ExitCode, 0);
  }
}

TEST_F(ExportTest, PdfWithoutPagesIsRefused) {
  TfrxPDFExport pdf;
  pdf.ShowDialog = false;
  pdf.FileName = Path(QStringLiteral("vacio.pdf"));
  // The refusal must come before the file is created, which is why the existence of the file is
  // checked after the exception.
  try {
    pdf.Export(TfrxPreparedPages{});
    FAIL() << "exported";
  } catch (const rtl::Exception &e) {
    EXPECT_EQ(e.Message(), QStringLiteral("El reporte no tiene páginas para exportar."));
  }
  EXPECT_FALSE(QFileInfo::exists(pdf.FileName));
}

// --- XLSX -----------------------------------------------------------------------

struct TCell {
  QString Type;  // t attribute: "s" shared or inline string, "" number
  QString Value; // shared string resolved, or the number's text
  bool Formula = false;
  int Style = 0; // s attribute: index into the cell formats
};

// Sorting by row and then column is what the tests build on: upper_bound({row, col}) gives the
// next stored cell to the right, or the first one of a later row when the row has no more.
struct TSheet {
  std::map<std::pair<int, int>, TCell> Cells; // (row, col), 0-based
  QStringList Merges;
};

// Splits a reference such as "AB3" into letters and digits. The letters are digits of base 26 that
// run from 1 to 26: A gives 1, then B gives 1 * 26 + 2 = 28, so the column is 27 and the row 2,
// both from 0. It expects plain references without "$".
std::pair<int, int> ParseRef(const QString &pStRef) {
  int col = 0;
  int i = 0;
  for (; i < pStRef.size() && pStRef[i].isLetter(); ++i) {
    col = col * 26 + (pStRef[i].unicode() - 'A' + 1);
  }
  return {pStRef.mid(i).toInt() - 1, col - 1};
}

// Reads the shared strings first, because a cell of type "s" holds just an index into them, and
// then walks the sheet once. pInSheet counts from 1, like the names of the parts in the package.
TSheet ReadSheet(const QString &pStFile, int pInSheet = 1) {
  QStringList strings;
  {
    QXmlStreamReader xml(fixtures::Unzip(pStFile, QStringLiteral("xl/sharedStrings.xml")));
    // A string with mixed formatting has several t elements inside one si; they are joined so that
    // the index still counts whole strings.
    QString current;
    while (!xml.atEnd()) {
      xml.readNext();
      if (xml.isStartElement() && xml.name() == u"si") {
        current.clear();
      } else if (xml.isStartElement() && xml.name() == u"t") {
        current += xml.readElementText();
      } else if (xml.isEndElement() && xml.name() == u"si") {
        strings << current;
      }
    }
  }
  TSheet sheet;
  QXmlStreamReader xml(
      fixtures::Unzip(pStFile, QStringLiteral("xl/worksheets/sheet%1.xml").arg(pInSheet)));
  std::pair<int, int> at;
  TCell cell;
  bool inCell = false;
  while (!xml.atEnd()) {
    xml.readNext();
    if (xml.isStartElement() && xml.name() == u"c") {
      at = ParseRef(xml.attributes().value(QLatin1String("r")).toString());
      // Replaces the whole cell, so neither text nor a formula mark is carried over from the cell
      // before.
      cell = TCell{xml.attributes().value(QLatin1String("t")).toString(),
                   {},
                   false,
                   xml.attributes().value(QLatin1String("s")).toInt()};
      inCell = true;
    } else if (xml.isStartElement() && xml.name() == u"f") {
      cell.Formula = true;
    } else if (xml.isStartElement() && xml.name() == u"t" && inCell) {
      // A constant-memory workbook writes its texts inline.
      cell.Type = QStringLiteral("s");
      cell.Value += xml.readElementText();
    } else if (xml.isStartElement() && xml.name() == u"v" && inCell) {
      const QString v = xml.readElementText();
      // value() gives an empty string for an index outside the list, so a broken reference shows
      // up as a failed comparison and not as a crash.
      cell.Value = cell.Type == u"s" ? strings.value(v.toInt()) : v;
    } else if (xml.isEndElement() && xml.name() == u"c") {
      // Stored at the closing tag, when the type, the value and a possible formula have all been
      // read.
      sheet.Cells[at] = cell;
      inCell = false;
    } else if (xml.isStartElement() && xml.name() == u"mergeCell") {
      sheet.Merges << xml.attributes().value(QLatin1String("ref")).toString();
    }
  }
  return sheet;
}

// Finds the cell holding pStText; (-1, -1) when none does.
std::pair<int, int> Find(const TSheet &pSheet, const QString &pStText) {
  // The map is walked by row and then column, so with several matches the topmost wins, and the
  // leftmost within that row. A numeric cell showing the same digits is not matched.
  for (const auto &[at, cell] : pSheet.Cells) {
    if (cell.Type == u"s" && cell.Value == pStText) {
      return at;
    }
  }
  return {-1, -1};
}

// A Qt program's C library writes numbers in the user's locale; a workbook's
// numbers, sizes and widths are always written with ".".
TEST_F(ExportTest, XlsxWritesItsNumbersWithAPointInACommaLocale) {
  // Copied into a string, because the next call of setlocale may overwrite the buffer its result
  // points to.
  const std::string numericBefore = std::setlocale(LC_NUMERIC, nullptr);
  if (!std::setlocale(LC_NUMERIC, "es_CO.UTF-8"))
    GTEST_SKIP() << "es_CO.UTF-8 no está instalado (bash scripts/setup lo genera)";
  const TfrxPreparedPages doc = Listing({.Rows = 5, .RowsPerPage = 30});
  TfrxXLSXExport xlsx;
  const QString file = ExportTo(xlsx, doc, QStringLiteral("coma.xlsx"));
  // Put back right after the export and before the first fatal assertion, which would otherwise
  // leave the comma locale set for the tests that follow.
  std::setlocale(LC_NUMERIC, numericBefore.c_str());
  for (const char *part : {"xl/worksheets/sheet1.xml", "xl/styles.xml"}) {
    SCOPED_TRACE(part);
    const QString xml = QString::fromUtf8(fixtures::Unzip(file, QString::fromLatin1(part)));
    ASSERT_FALSE(xml.isEmpty());
    // Looks for a number with a comma right at the start of an attribute or of a cell value, as in
    // ="12,5 or <v>12,5. The format code #,##0.00 does not match, since no digit stands before its
    // comma.
    const QRegularExpressionMatch comma =
        QRegularExpression(QStringLiteral(R"((="|<v>)-?[0-9]+,[0-9]+)")).match(xml);
    EXPECT_FALSE(comma.hasMatch()) << comma.captured().toStdString();
    // Makes sure the part has at least one number with decimals; without one, the search for
    // commas would prove nothing.
    EXPECT_TRUE(xml.contains(QRegularExpression(QStringLiteral(R"(="[0-9]+\.[0-9]+")"))));
  }
  const TSheet sheet = ReadSheet(file);
  const auto name = Find(sheet, fixtures::RowName(1));
  ASSERT_NE(name.first, -1);
  // Cells without a value, present only for their format, may stand between the name and the
  // amount, so the search moves on until it finds content.
  auto amount = sheet.Cells.upper_bound({name.first, name.second});
  while (amount != sheet.Cells.end() && amount->second.Value.isEmpty())
    ++amount;
  ASSERT_NE(amount, sheet.Cells.end());
  EXPECT_DOUBLE_EQ(amount->second.Value.toDouble(), fixtures::RowAmount(1));
}

// Looks up each of the 75 rows by its name and takes that cell as the anchor for its neighbours.
// The rows come from three pages of 30, 30 and 15, which must line up in the same columns of one
// sheet.
TEST_F(ExportTest, XlsxPutsEachRowOnOneSheetRowWithNumbersAsNumbers) {
  const TfrxPreparedPages doc = Listing({.Rows = 75, .RowsPerPage = 30});
  TfrxXLSXExport xlsx;
  const QString file = ExportTo(xlsx, doc, QStringLiteral("listado.xlsx"));
  const TSheet sheet = ReadSheet(file);

  const auto heading = Find(sheet, QStringLiteral("Nombre"));
  ASSERT_NE(heading.first, -1);
  int previousRow = -1;
  for (int row = 1; row <= 75; ++row) {
    SCOPED_TRACE(row);
    const auto name = Find(sheet, fixtures::RowName(row));
    ASSERT_NE(name.first, -1);
    EXPECT_EQ(name.second, heading.second); // same column on every page
    EXPECT_GT(name.first, previousRow);     // in the order of the pages
    previousRow = name.first;
    // Code and amount sit on the same sheet row, left and right of the name, as numbers.
    const auto code = sheet.Cells.find({name.first, name.second - 1});
    ASSERT_NE(code, sheet.Cells.end());
    // An empty type means the cell is stored as a number, so it can be added up in the workbook;
    // text would have "s".
    EXPECT_EQ(code->second.Type, QString());
    EXPECT_EQ(code->second.Value.toDouble(), row);
    auto amount = sheet.Cells.upper_bound({name.first, name.second});
    while (amount != sheet.Cells.end() && amount->second.Value.isEmpty()) {
      ++amount;
    }
    ASSERT_NE(amount, sheet.Cells.end());
    // The search above can run past the end of the row, so finding a cell is not enough: it must
    // be on the same row as the name.
    EXPECT_EQ(amount->first.first, name.first);
    EXPECT_EQ(amount->second.Type, QString());
    EXPECT_DOUBLE_EQ(amount->second.Value.toDouble(), fixtures::RowAmount(row));
  }
  // The page footer of each page is there once.
  for (int page = 1; page <= 3; ++page) {
    EXPECT_NE(Find(sheet, QStringLiteral("Página %1").arg(page)).first, -1);
  }
  // Fonts and the amount's number format reach the styles.
  const QString styles = QString::fromUtf8(fixtures::Unzip(file, QStringLiteral("xl/styles.xml")));
  EXPECT_TRUE(styles.contains(QStringLiteral("formatCode=\"#,##0.00\"")));
  EXPECT_TRUE(styles.contains(QStringLiteral("<name val=\"Arial\"/>")));
  EXPECT_TRUE(styles.contains(QStringLiteral("<b/>")));
  // The logo, identical on every page, is stored as PNG.
  const QString listing =
      QString::fromUtf8(fixtures::Run(QStringLiteral("unzip"), {QStringLiteral("-l"), file}).Out);
  EXPECT_TRUE(listing.contains(QStringLiteral("xl/media/image1.png")));
  // Decoding the stored picture proves that it is a readable image and was not scaled on its way
  // into the workbook.
  EXPECT_EQ(QImage::fromData(fixtures::Unzip(file, QStringLiteral("xl/media/image1.png"))).size(),
            fixtures::Logo().size());
}

TEST_F(ExportTest, XlsxMergesWideViewsWithoutOverlaps) {
  TfrxPreparedPages doc;
  const int page = doc.AddPage(TfrxPageSetup{});
  TfrxTextStyle st;
  // Three columns from the row below; the title spans all three, the note two.
  doc.AddText(page, QRectF(0, 0, 300, 20), QStringLiteral("Título ancho"), st);
  doc.AddText(page, QRectF(0, 20, 100, 20), QStringLiteral("a"), st);
  doc.AddText(page, QRectF(100, 20, 100, 20), QStringLiteral("b"), st);
  doc.AddText(page, QRectF(200, 20, 100, 20), QStringLiteral("c"), st);
  doc.AddText(page, QRectF(100, 40, 200, 40), QStringLiteral("Nota de dos columnas"), st);
  // Overlaps the note: narrowed or joined, never a second owner of a cell.
  doc.AddText(page, QRectF(200, 40, 100, 20), QStringLiteral("encima"), st);
  doc.AddText(page, QRectF(0.5, 40.4, 100, 20), QStringLiteral("casi alineado"), st);
  TfrxXLSXExport xlsx;
  const TSheet sheet = ReadSheet(ExportTo(xlsx, doc, QStringLiteral("merge.xlsx")));

  // Both edges of the title, 0 and 300, are column edges of the row below, so it covers columns A
  // to C.
  EXPECT_TRUE(sheet.Merges.contains(QStringLiteral("A1:C1")));
  // The note runs from 40 to 80, and the edge of "encima" at 60 divides that into two sheet rows.
  // Either result is accepted: the whole note, down to C4, or the note narrowed to its upper row.
  EXPECT_TRUE(sheet.Merges.contains(QStringLiteral("B3:C3")) ||
              sheet.Merges.contains(QStringLiteral("B3:C4")));
  EXPECT_EQ(Find(sheet, QStringLiteral("Título ancho")), (std::pair{0, 0}));
  EXPECT_EQ(Find(sheet, QStringLiteral("b")), (std::pair{1, 1}));
  // A view a fraction of a unit off the grid lands on the grid, no sliver row or column.
  EXPECT_EQ(Find(sheet, QStringLiteral("casi alineado")), (std::pair{2, 0}));
  // The overlapping text is not lost: it joins the note's cell.
  const auto note = sheet.Cells.find({2, 1});
  ASSERT_NE(note, sheet.Cells.end());
  EXPECT_TRUE(note->second.Value.contains(QStringLiteral("Nota de dos columnas")));
  EXPECT_TRUE(note->second.Value.contains(QStringLiteral("encima")));
  // No two merged ranges share a cell.
  auto range = [](const QString &ref) {
    // Turns "A1:C1" into its two corners, (0, 0) and (0, 2); both belong to the range.
    const QStringList ends = ref.split(QLatin1Char(':'));
    return std::pair{ParseRef(ends[0]), ParseRef(ends[1])};
  };
  for (int i = 0; i < sheet.Merges.size(); ++i) {
    for (int j = i + 1; j < sheet.Merges.size(); ++j) {
      const auto [a1, a2] = range(sheet.Merges[i]);
      const auto [b1, b2] = range(sheet.Merges[j]);
      // Two ranges are apart when one ends before the other begins, in rows or in columns. The
      // comparison is strict because the corners are part of the range, so equal numbers already
      // mean a shared cell.
      const bool apart = a2.first < b1.first || b2.first < a1.first || a2.second < b1.second ||
                         b2.second < a1.second;
      EXPECT_TRUE(apart) << sheet.Merges[i].toStdString() << " " << sheet.Merges[j].toStdString();
    }
  }
}

// Uses texts whose first character could make a spreadsheet take them for a formula or a number.
// They are added without a cell hint, so even "-5" must stay text, which Find requires.
TEST_F(ExportTest, XlsxNeverWritesFormulas) {
  TfrxPreparedPages doc;
  const int page = doc.AddPage(TfrxPageSetup{});
  const char *const texts[] = {"=1+1", "+57 300 1234567", "-5", "@SUMA(A1)", "=HYPERLINK(\"x\")"};
  double y = 0;
  for (const char *text : texts) {
    doc.AddText(page, QRectF(0, y, 200, 20), QString::fromUtf8(text), TfrxTextStyle{});
    y += 20;
  }
  TfrxXLSXExport xlsx;
  const QString file = ExportTo(xlsx, doc, QStringLiteral("formulas.xlsx"));
  const TSheet sheet = ReadSheet(file);
  for (const char *text : texts) {
    SCOPED_TRACE(text);
    const auto at = Find(sheet, QString::fromUtf8(text));
    ASSERT_NE(at.first, -1);
    EXPECT_FALSE(sheet.Cells.at(at).Formula);
  }
  // Searches the raw sheet as well, so a formula in a cell that was not looked up would also be
  // found.
  EXPECT_FALSE(fixtures::Unzip(file, QStringLiteral("xl/worksheets/sheet1.xml")).contains("<f>"));
}

// The number format code of each cell format of a workbook (built-in ones by their code).
QStringList NumberFormats(const QString &pStFile) {
  // The ids and codes of the built-in formats belong to the workbook standard and are not written
  // into the file, so the reader has to bring the ones it needs.
  const std::map<int, QString> builtIn = {{0, "General"}, {1, "0"},        {2, "0.00"},
                                          {3, "#,##0"},   {4, "#,##0.00"}, {11, "0.00E+00"}};
  std::map<int, QString> custom;
  QStringList formats;
  QXmlStreamReader xml(fixtures::Unzip(pStFile, QStringLiteral("xl/styles.xml")));
  // xf elements also appear in the section for named styles. Counting those would shift the list,
  // whose positions must equal the style index of a cell.
  bool inCellXfs = false;
  while (!xml.atEnd()) {
    xml.readNext();
    if (xml.isStartElement() && xml.name() == u"numFmt") {
      custom[xml.attributes().value(QLatin1String("numFmtId")).toInt()] =
          xml.attributes().value(QLatin1String("formatCode")).toString();
    } else if (xml.isStartElement() && xml.name() == u"cellXfs") {
      inCellXfs = true;
    } else if (xml.isEndElement() && xml.name() == u"cellXfs") {
      inCellXfs = false;
    } else if (inCellXfs && xml.isStartElement() && xml.name() == u"xf") {
      const int id = xml.attributes().value(QLatin1String("numFmtId")).toInt();
      // An id that is in neither table becomes "?", which matches none of the expected codes and
      // so fails visibly.
      formats << (custom.count(id) ? custom[id] : builtIn.count(id) ? builtIn.at(id) : "?");
    }
  }
  return formats;
}

TEST_F(ExportTest, XlsxNumberFormatsBecomeWorkbookFormats) {
  struct Case {
    TfrxCellKind kind;
    const char *format; // as the report gives it; "" = none
    const char *expected;
  };
  // A report gives either a workbook-like pattern or a Pascal Format string. For example "%2.3f"
  // keeps its three decimals as 0.000, "%n" gets thousands separators and two decimals, and "%s"
  // says nothing about numbers and gives General. In dates the Pascal minutes "nn" become "mm".
  constexpr Case cases[] = {
      {TfrxCellKind::Number, "#,##0.00", "#,##0.00"},
      {TfrxCellKind::Number, "$ #,##0.000;-$ #,##0.000", "$ #,##0.000;-$ #,##0.000"},
      {TfrxCellKind::Number, "%2.2n", "#,##0.00"},
      {TfrxCellKind::Number, "%.0n", "#,##0"},
      {TfrxCellKind::Number, "%n", "#,##0.00"},
      {TfrxCellKind::Number, "%d", "0"},
      {TfrxCellKind::Number, "%2.3f", "0.000"},
      {TfrxCellKind::Number, "%.2e", "0.00E+00"},
      {TfrxCellKind::Number, "%s", "General"},
      {TfrxCellKind::Number, "", "General"},
      {TfrxCellKind::DateTime, "dd/mm/yyyy hh:nn", "dd/mm/yyyy hh:mm"},
      {TfrxCellKind::DateTime, "", "dd/mm/yyyy"},
  };
  TfrxPreparedPages doc;
  const int page = doc.AddPage(TfrxPageSetup{});
  double y = 0;
  for (const Case &c : cases) {
    TfrxCellHint hint;
    hint.Kind = c.kind;
    // Each row gets its own value, 45296.25, 45316.25 and so on in steps of 20, so a value that
    // ended up on the wrong row is noticed.
    hint.Value = 45296.25 + y;
    // For an empty format the hint is left without one, which is how the default for numbers and
    // for dates is reached.
    if (*c.format) {
      hint.NumberFormat = doc.InternString(QString::fromUtf8(c.format));
    }
    doc.AddText(page, QRectF(0, y, 100, 20), QString::number(hint.Value), TfrxTextStyle{}, hint);
    y += 20;
  }
  TfrxXLSXExport xlsx;
  const QString file = ExportTo(xlsx, doc, QStringLiteral("formatos.xlsx"));
  const TSheet sheet = ReadSheet(file);
  const QStringList formats = NumberFormats(file);
  for (int i = 0; i < static_cast<int>(std::size(cases)); ++i) {
    SCOPED_TRACE(cases[i].format);
    // The texts stand one below the other at x = 0, 20 units apart, so case i is on sheet row i in
    // the first column.
    const auto cell = sheet.Cells.find({i, 0});
    ASSERT_NE(cell, sheet.Cells.end());
    EXPECT_EQ(cell->second.Type, QString()); // a number
    EXPECT_DOUBLE_EQ(cell->second.Value.toDouble(), 45296.25 + 20 * i);
    // Checked first, because the style is used as an index in the next line.
    ASSERT_LT(cell->second.Style, formats.size());
    EXPECT_EQ(formats[cell->second.Style], QString::fromUtf8(cases[i].expected));
  }
}

// The border sides ("left", "top"...) that have a line, per cell format of a workbook.
std::vector<QStringList> BorderSides(const QString &pStFile) {
  // Collects the border definitions and, separately, which definition each cell format uses, and
  // joins the two at the end. The result is indexed by the style of a cell.
  std::vector<QStringList> borders;
  std::vector<int> xfBorder;
  QXmlStreamReader xml(fixtures::Unzip(pStFile, QStringLiteral("xl/styles.xml")));
  // Both element names occur in other sections of the styles too, so they count only inside
  // borders and cellXfs.
  bool inBorders = false, inCellXfs = false;
  while (!xml.atEnd()) {
    xml.readNext();
    const auto name = xml.name();
    if (xml.isStartElement() && name == u"borders") {
      inBorders = true;
    } else if (xml.isEndElement() && name == u"borders") {
      inBorders = false;
    } else if (inBorders && xml.isStartElement() && name == u"border") {
      // A definition without any line still takes a place, so the position in the list stays equal
      // to the borderId.
      borders.emplace_back();
    } else if (inBorders && xml.isStartElement() &&
               (name == u"left" || name == u"right" || name == u"top" || name == u"bottom") &&
               xml.attributes().hasAttribute(QLatin1String("style"))) {
      // Only sides with a style get here: a side without a line is still written as an empty
      // element.
      borders.back() << name.toString();
    } else if (xml.isStartElement() && name == u"cellXfs") {
      inCellXfs = true;
    } else if (xml.isEndElement() && name == u"cellXfs") {
      inCellXfs = false;
    } else if (inCellXfs && xml.isStartElement() && name == u"xf") {
      xfBorder.push_back(xml.attributes().value(QLatin1String("borderId")).toInt());
    }
  }
  std::vector<QStringList> sides;
  for (int id : xfBorder) {
    QStringList list = id < static_cast<int>(borders.size()) ? borders[id] : QStringList();
    // Sorted so that the expected lists do not depend on the order in which the file names the
    // sides.
    list.sort();
    sides.push_back(list);
  }
  return sides;
}

TEST_F(ExportTest, XlsxDrawsLinesOnGridEdgesAsBorders) {
  TfrxPreparedPages doc;
  const int page = doc.AddPage(TfrxPageSetup{});
  TfrxTextStyle st;
  doc.AddText(page, QRectF(0, 0, 100, 20), QStringLiteral("h1"), st);
  doc.AddText(page, QRectF(100, 0, 100, 20), QStringLiteral("h2"), st);
  doc.AddText(page, QRectF(0, 20, 100, 20), QStringLiteral("a"), st);
  doc.AddText(page, QRectF(100, 20, 100, 20), QStringLiteral("b"), st);
  doc.AddText(page, QRectF(0, 40, 100, 20), QStringLiteral("c"), st);
  doc.AddText(page, QRectF(200, 60, 50, 20), QStringLiteral("d"), st);
  TfrxLineStyle pen;
  // Half a unit below the edge at y = 20, so it must be drawn on that edge instead of adding a
  // sheet row of its own.
  doc.AddLine(page, QPointF(0, 20.5), QPointF(200, 20.5), pen); // under the headings
  doc.AddLine(page, QPointF(0, 80), QPointF(250, 80), pen);     // along the bottom edge
  doc.AddLine(page, QPointF(200, 0), QPointF(200, 40), pen);    // right of h2 and b
  // y = 70 is the middle of the row from 60 to 80, with no cell edge nearby to carry it.
  doc.AddLine(page, QPointF(0, 70), QPointF(100, 70), pen);     // off the grid: left out
  TfrxXLSXExport xlsx;
  const QString file = ExportTo(xlsx, doc, QStringLiteral("lineas.xlsx"));
  const TSheet sheet = ReadSheet(file);
  const std::vector<QStringList> sides = BorderSides(file);
  auto sidesAt = [&](int row, int col) {
    const auto cell = sheet.Cells.find({row, col});
    // A missing cell gives its own word, so it is not mistaken for a cell without borders.
    return cell == sheet.Cells.end() ? QStringList{QStringLiteral("no cell")}
                                     : sides.at(static_cast<std::size_t>(cell->second.Style));
  };
  // Columns start at x = 0, 100, 200; rows at y = 0, 20, 40, 60.
  struct Case {
    int row, col;
    QStringList expected;
  };
  // In these cases a line between two cells belongs to the one below it or to its right, as its
  // top or left side. The line at y = 80 has no row after it and becomes the bottom side of the
  // last row.
  const Case cases[] = {
      {0, 0, {}},         {1, 0, {"top"}}, // the line under the headings tops the next row
      {1, 1, {"top"}},    {2, 0, {}},
      {0, 2, {"left"}},                       // the vertical line, as the left side of empty cells
      {1, 2, {"left"}},   {3, 2, {"bottom"}}, // the bottom line, on the text d
      {3, 0, {"bottom"}},                     // and on empty cells
      {3, 1, {"bottom"}},
  };
  for (const Case &c : cases) {
    // Row and column in one number: 12 stands for row 1, column 2.
    SCOPED_TRACE(c.row * 10 + c.col);
    EXPECT_EQ(sidesAt(c.row, c.col), c.expected);
  }
}

TEST_F(ExportTest, XlsxChunkSizeStartsNewSheets) {
  const TfrxPreparedPages doc = Listing({.Rows = 90, .RowsPerPage = 30});
  TfrxXLSXExport xlsx;
  xlsx.ChunkSize = 40; // less than two pages of rows: one page per sheet
  const QString file = ExportTo(xlsx, doc, QStringLiteral("trozos.xlsx"));
  for (int sheet = 1; sheet <= 3; ++sheet) {
    SCOPED_TRACE(sheet);
    const TSheet s = ReadSheet(file, sheet);
    // Sheet 2 must have row 31, the first of its page, and must not have row 61, which opens the
    // next one. For sheet 3 the second number is 91, beyond the end of the listing.
    EXPECT_NE(Find(s, fixtures::RowName((sheet - 1) * 30 + 1)).first, -1);
    EXPECT_EQ(Find(s, fixtures::RowName(sheet * 30 + 1)).first, -1);
  }
}

// Counts the text cells that hold exactly this text; Find would stop at the first and could not
// show a heading that is repeated.
int CountText(const TSheet &pSheet, const QString &pStText) {
  int n = 0;
  for (const auto &[at, cell] : pSheet.Cells) {
    n += cell.Type == u"s" && cell.Value == pStText ? 1 : 0;
  }
  return n;
}

// Checks which documents may be joined into one table. Column headings are enough, and so are
// several data bands on a page; a document without bands, or with a single record on each page, is
// not a listing.
TEST(SheetLayout, ListingsAreTheDocumentsWithHeadingsOrRowsOfData) {
  // A page per record: a page header and one data band on each page.
  auto perRecord = [](int pInRowsPerPage) {
    TfrxPreparedPages doc;
    for (int p = 0; p < 3; ++p) {
      const int page = doc.AddPage(TfrxPageSetup{});
      doc.AddText(page, QRectF(40, 40, 300, 20), QStringLiteral("Certificado"), TfrxTextStyle{});
      // The band names its items by the index of the first and their number, followed by its top
      // and height. The title is item 0 of the page, the first one added.
      doc.Page(page).Bands.push_back({TfrxBandRole::PageHeader, 0, 1, 40, 20});
      for (int r = 0; r < pInRowsPerPage; ++r) {
        // Read before the text is added, when the number of items is the index the new one will
        // get.
        const auto first = static_cast<std::uint32_t>(doc.Page(page).Items.size());
        doc.AddText(page, QRectF(40, 80 + 20 * r, 300, 20), QStringLiteral("Texto"),
                    TfrxTextStyle{});
        doc.Page(page).Bands.push_back(
            {TfrxBandRole::Data, first, 1, static_cast<float>(80 + 20 * r), 20});
      }
    }
    return doc;
  };
  struct TCase {
    const char *Name;
    TfrxPreparedPages Doc;
    bool Listing;
  };
  const TCase cases[] = {
      {"headings", Listing({.Rows = 5, .Bands = true}), true},
      {"no bands", Listing({.Rows = 75, .RowsPerPage = 30}), false},
      {"a page per record", perRecord(1), false},
      {"rows of data", perRecord(3), true},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(IsListing(c.Doc), c.Listing);
  }
}

// Exports one listing in three ways. The two continuous ones must drop what repeats from page to
// page, while the page picture keeps it together with its page breaks. The order of the rows and
// their numbers must be the same in all three.
TEST_F(ExportTest, XlsxListingIsOneContinuousTableWithPrintTitles) {
  const TfrxPreparedPages doc = Listing({.Rows = 75, .RowsPerPage = 30, .Bands = true});
  struct TCase {
    const char *Name;
    TXlsxLayout Layout;
    int ConstantMemoryItems;
    bool Continuous;
  };
  // A limit of 0 items makes even this small listing take the constant-memory way; 400000 is far
  // above its size, so the other two are built normally.
  const TCase cases[] = {{"automatic", TXlsxLayout::Automatic, 400000, true},
                         {"constant memory", TXlsxLayout::Continuous, 0, true},
                         {"page picture", TXlsxLayout::PagePicture, 400000, false}};
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    TfrxXLSXExport xlsx;
    xlsx.Layout = c.Layout;
    xlsx.ConstantMemoryItems = c.ConstantMemoryItems;
    const QString file = ExportTo(xlsx, doc, QStringLiteral("%1.xlsx").arg(c.Name));
    const TSheet sheet = ReadSheet(file);
    const QString xml =
        QString::fromUtf8(fixtures::Unzip(file, QStringLiteral("xl/worksheets/sheet1.xml")));
    const QString book =
        QString::fromUtf8(fixtures::Unzip(file, QStringLiteral("xl/workbook.xml")));
    const QString listing =
        QString::fromUtf8(fixtures::Run(QStringLiteral("unzip"), {QStringLiteral("-l"), file}).Out);
    // Every row is there once, in order, its numbers as numbers.
    const auto heading = Find(sheet, QStringLiteral("Nombre"));
    ASSERT_NE(heading.first, -1);
    int previous = heading.first;
    for (int row = 1; row <= 75; ++row) {
      SCOPED_TRACE(row);
      const auto name = Find(sheet, fixtures::RowName(row));
      ASSERT_NE(name.first, -1);
      EXPECT_EQ(name.second, heading.second);
      if (c.Continuous) {
        // Starting from the heading, row 1 must be directly below it, and row 31, the first of the
        // second page, directly below row 30.
        EXPECT_EQ(name.first, previous + 1); // nothing between two rows of data
      } else {
        EXPECT_GT(name.first, previous);
      }
      previous = name.first;
      const auto code = sheet.Cells.find({name.first, name.second - 1});
      ASSERT_NE(code, sheet.Cells.end());
      EXPECT_EQ(code->second.Type, QString());
      EXPECT_EQ(code->second.Value.toDouble(), row);
    }
    const int pages = doc.Count();
    // The title and the column headings lead the table once, where the page picture repeats them
    // on each of the three pages.
    EXPECT_EQ(CountText(sheet, QStringLiteral("Nombre")), c.Continuous ? 1 : pages);
    EXPECT_EQ(CountText(sheet, QStringLiteral("Listado de empleados")), c.Continuous ? 1 : pages);
    // The archive listing has one line for each file, so this counts stored pictures and not the
    // places where the logo appears.
    EXPECT_EQ(listing.count(QStringLiteral("xl/media/")), 1);
    // In the continuous table the footers between the pages are dropped, and just that of the last
    // page, "Página 3", remains at the end.
    EXPECT_EQ(CountText(sheet, QStringLiteral("Página 1")), c.Continuous ? 0 : 1);
    EXPECT_EQ(CountText(sheet, QStringLiteral("Página %1").arg(pages)), 1);
    EXPECT_EQ(xml.contains(QStringLiteral("<rowBreaks")), !c.Continuous);
    // Printing: the report's A4 paper, portrait, 10 mm margins, one page wide.
    EXPECT_TRUE(xml.contains(QStringLiteral("paperSize=\"9\""))) << xml.right(600).toStdString();
    EXPECT_TRUE(xml.contains(QStringLiteral("orientation=\"portrait\"")));
    EXPECT_TRUE(xml.contains(QStringLiteral("fitToHeight=\"0\"")));
    // Workbook margins are in inches: 10 mm / 25.4 = 0.3937.
    EXPECT_TRUE(xml.contains(QStringLiteral("left=\"0.393700")));
    // One arg() call fills both places of %1. Sheet rows count from 1 in a reference, hence the +
    // 1: a heading at index 4 gives $5:$5.
    const QString titles = QStringLiteral("<definedName name=\"_xlnm.Print_Titles\" "
                                          "localSheetId=\"0\">'Hoja 1'!$%1:$%1</definedName>")
                               .arg(heading.first + 1);
    EXPECT_EQ(book.contains(titles), c.Continuous) << book.toStdString();
    if (c.ConstantMemoryItems == 0) {
      // A merge may cover rows that are already written out, so the constant-memory way is
      // expected to make none.
      EXPECT_TRUE(sheet.Merges.isEmpty());
    } else if (c.Continuous) {
      // Only the title, wider than its column, needs a merge.
      EXPECT_EQ(sheet.Merges.size(), 1) << sheet.Merges.join(u' ').toStdString();
    }
  }
}

// Makes the library refuse the document after an older workbook was put under the same name. The
// export has to fail with the reason, and the old file must survive it.
TEST_F(ExportTest, FailedXlsxLeavesTheOldWorkbook) {
  const QString name = Path(QStringLiteral("viejo.xlsx"));
  WriteAll(name, "libro anterior");
  TfrxPreparedPages doc;
  const int page = doc.AddPage(TfrxPageSetup{});
  TfrxTextStyle st;
  // Longer than the 32 767 characters a cell holds: libxlsxwriter refuses it.
  doc.AddText(page, QRectF(0, 0, 100, 20), QString(40000, QLatin1Char('x')), st);
  TfrxXLSXExport xlsx;
  xlsx.ShowDialog = false;
  xlsx.FileName = name;
  try {
    xlsx.Export(doc);
    FAIL() << "exported";
  } catch (const rtl::EInOutError &e) {
    EXPECT_EQ(e.Message(), QStringLiteral("No se pudo escribir el libro ") + name +
                               QStringLiteral(": un texto pasa de los 32 767 caracteres que "
                                              "admite una celda"));
  }
  EXPECT_EQ(ReadAll(name), QByteArray("libro anterior"));
  // Hidden files are counted too, so a temporary file left behind by the failed export would be
  // noticed.
  EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

// --- spreadsheet XML -----------------------------------------------------------

struct TXmlWorkbook {
  bool Valid = false;
  QString Author;
  struct TCell {
    QString Type, Value, Style;
    int MergeAcross = 0;
  };
  // Per worksheet: (1-based row, 1-based column) -> cell.
  std::vector<std::map<std::pair<int, int>, TCell>> Sheets;
  std::map<QString, QString> NumberFormats; // style id -> format
  QStringList PrintTitles;
  QStringList PaperSizes;
  int RowBreaks = 0;
};

// Reads the single-file XML workbook in one pass. Rows and cells may leave out their position,
// which then follows from the one before, so the reader keeps a running row and column.
TXmlWorkbook ReadXmlWorkbook(const QString &pStFile) {
  const QString ss = QStringLiteral("urn:schemas-microsoft-com:office:spreadsheet");
  TXmlWorkbook book;
  QXmlStreamReader xml(ReadAll(pStFile));
  int row = 0, col = 0;
  QString style;
  TXmlWorkbook::TCell cell;
  while (!xml.atEnd()) {
    xml.readNext();
    if (!xml.isStartElement()) {
      continue;
    }
    // The attributes carry the spreadsheet namespace, so they must be asked for with it; the plain
    // name would find nothing.
    const auto attr = [&](const char *pName) {
      return xml.attributes().value(ss, QLatin1String(pName)).toString();
    };
    const QStringView name = xml.name();
    if (name == u"Author") {
      book.Author = xml.readElementText();
    } else if (name == u"Style") {
      // Remembered because NumberFormat is nested inside Style and does not repeat the ID.
      style = attr("ID");
    } else if (name == u"NumberFormat") {
      book.NumberFormats[style] = attr("Format");
    } else if (name == u"Worksheet") {
      book.Sheets.emplace_back();
      // Each sheet counts its rows from the beginning.
      row = 0;
    } else if (name == u"NamedRange" && attr("Name") == u"Print_Titles") {
      book.PrintTitles << attr("RefersTo");
    } else if (name == u"Row") {
      // An Index attribute jumps to that row; without one the row follows the last. After row 3, a
      // Row with Index 7 is row 7 and a plain one after it is row 8.
      row = attr("Index").isEmpty() ? row + 1 : attr("Index").toInt();
      col = 0;
    } else if (name == u"Cell") {
      col = attr("Index").isEmpty() ? col + 1 : attr("Index").toInt();
      cell = {{}, {}, attr("StyleID"), attr("MergeAcross").toInt()};
      book.Sheets.back()[{row, col}] = cell;
      col += cell.MergeAcross;
    } else if (name == u"Data") {
      const int at = col - book.Sheets.back()[{row, col}].MergeAcross;
      auto &c = book.Sheets.back()[{row, at}];
      c.Type = attr("Type");
      c.Value = xml.readElementText();
    } else if (name == u"PaperSizeIndex") {
      book.PaperSizes << xml.readElementText();
    } else if (name == u"RowBreak") {
      ++book.RowBreaks;
    }
  }
  book.Valid = !xml.hasError();
  return book;
}

TEST_F(ExportTest, SpreadsheetXmlHasTheWorkbookGridWithNumbersAndStyles) {
  const TfrxPreparedPages doc = Listing({.Rows = 75, .RowsPerPage = 30, .Bands = true});
  TfrxXMLExport xml;
  // The ampersand and the angle brackets would break the file if written unescaped; reading the
  // author back proves the round trip.
  xml.Creator = QStringLiteral("Quenlo & <Zelmar>");
  const TXmlWorkbook book = ReadXmlWorkbook(ExportTo(xml, doc, QStringLiteral("libro.xls")));
  ASSERT_TRUE(book.Valid);
  EXPECT_EQ(book.Author, QStringLiteral("Quenlo & <Zelmar>"));
  ASSERT_EQ(book.Sheets.size(), 1u);
  const auto &sheet = book.Sheets[0];
  std::map<QString, int> texts;
  std::pair<int, int> heading{-1, -1};
  // One pass counts the texts and notes where the column heading is; the rows below are then found
  // by their distance from it.
  for (const auto &[at, cell] : sheet) {
    if (cell.Type == u"String") {
      ++texts[cell.Value];
      if (cell.Value == u"Nombre") {
        heading = at;
      }
    }
  }
  EXPECT_EQ(texts[QStringLiteral("Nombre")], 1);
  EXPECT_EQ(texts[QStringLiteral("Listado de empleados")], 1);
  ASSERT_NE(heading.first, -1);
  for (int row = 1; row <= 75; ++row) {
    SCOPED_TRACE(row);
    // Row n of the listing must be exactly n rows below the heading, so gaps and repeated headings
    // between the pages would fail here.
    const auto name = sheet.find({heading.first + row, heading.second});
    ASSERT_NE(name, sheet.end());
    EXPECT_EQ(name->second.Value, fixtures::RowName(row));
    const auto code = sheet.find({heading.first + row, heading.second - 1});
    ASSERT_NE(code, sheet.end());
    EXPECT_EQ(code->second.Type, QStringLiteral("Number"));
    EXPECT_EQ(code->second.Value.toDouble(), row);
    auto amount = sheet.upper_bound({heading.first + row, heading.second});
    ASSERT_NE(amount, sheet.end());
    EXPECT_EQ(amount->second.Type, QStringLiteral("Number"));
    EXPECT_DOUBLE_EQ(amount->second.Value.toDouble(), fixtures::RowAmount(row));
    // at() throws for a style without a number format, so a missing format fails the test instead
    // of passing as an empty text.
    EXPECT_EQ(book.NumberFormats.at(amount->second.Style), QStringLiteral("#,##0.00"));
  }
  // This format writes references as R1C1, and the reader already counts rows from 1, so the
  // heading's row is used without the + 1 of the XLSX test.
  EXPECT_EQ(book.PrintTitles, QStringList{QStringLiteral("='Hoja 1'!R%1:R%1").arg(heading.first)});
  EXPECT_EQ(book.PaperSizes, QStringList{QStringLiteral("9")});
  EXPECT_EQ(book.RowBreaks, 0);

  // One page a sheet, without the page headers: the page picture of each page.
  TfrxXMLExport split;
  // With both settings each page becomes a sheet of its own and loses its title and page number,
  // but keeps the column headings, which the loop below expects once a sheet.
  split.Split = true;
  split.SuppressPageHeadersFooters = true;
  const TXmlWorkbook pages = ReadXmlWorkbook(ExportTo(split, doc, QStringLiteral("hojas.xls")));
  ASSERT_TRUE(pages.Valid);
  ASSERT_EQ(pages.Sheets.size(), static_cast<std::size_t>(doc.Count()));
  for (const auto &s : pages.Sheets) {
    int headings = 0, titles = 0;
    for (const auto &[at, cell] : s) {
      headings += cell.Value == u"Nombre" ? 1 : 0;
      titles += cell.Value == u"Listado de empleados" || cell.Value.startsWith(u"Página") ? 1 : 0;
    }
    EXPECT_EQ(headings, 1);
    EXPECT_EQ(titles, 0);
  }
}

// --- DOCX -----------------------------------------------------------------------

struct TDocxText {
  // Position and size are in twips, 1440 to the inch; the section counts from 0 and so equals the
  // page index in the document.
  int Section = 0;
  QString Text;
  long X = 0, Y = 0, W = 0, H = 0;
  QString Jc;
  bool Bold = false;
  int HalfPoints = 0;
};

struct TDocx {
  bool Valid = false;
  std::vector<TDocxText> Texts;
  QStringList PageSizes; // "w x h" per section
  int Drawings = 0;
  QStringList Embeds;
};

// Turns the body of the document into a flat list of texts with their frame, alignment and font. A
// paragraph gets the number of the section that is open when it starts.
TDocx ReadDocx(const QString &pStFile) {
  const QString w = QStringLiteral("http://schemas.openxmlformats.org/wordprocessingml/2006/main");
  const QString r =
      QStringLiteral("http://schemas.openxmlformats.org/officeDocument/2006/relationships");
  TDocx doc;
  QXmlStreamReader xml(fixtures::Unzip(pStFile, QStringLiteral("word/document.xml")));
  TDocxText current;
  bool inParagraph = false;
  int section = 0;
  while (!xml.atEnd()) {
    xml.readNext();
    const auto attr = [&](const char *pName) {
      return xml.attributes().value(w, QLatin1String(pName)).toString();
    };
    if (xml.isStartElement()) {
      const QStringView name = xml.name();
      if (name == u"p") {
        current = TDocxText{section, {}, 0, 0, 0, 0, {}, false, 0};
        inParagraph = true;
      } else if (name == u"framePr") {
        current.X = attr("x").toLong();
        current.Y = attr("y").toLong();
        current.W = attr("w").toLong();
        current.H = attr("h").toLong();
      } else if (name == u"jc") {
        current.Jc = attr("val");
      } else if (name == u"b") {
        current.Bold = true;
      } else if (name == u"sz") {
        current.HalfPoints = attr("val").toInt();
      } else if (name == u"t") {
        current.Text += xml.readElementText();
      } else if (name == u"br") {
        // A line break becomes a newline, so a text of several lines can be compared as one
        // string.
        current.Text += QLatin1Char('\n');
      } else if (name == u"pgSz") {
        doc.PageSizes << attr("w") + QStringLiteral(" x ") + attr("h");
      } else if (name == u"drawing") {
        ++doc.Drawings;
      } else if (name == u"blip") {
        doc.Embeds << xml.attributes().value(r, QLatin1String("embed")).toString();
      }
    } else if (xml.isEndElement()) {
      if (xml.name() == u"p" && inParagraph) {
        // Paragraphs that exist just to end a section or to hold a picture have no text and would
        // only clutter the list.
        if (!current.Text.isEmpty()) {
          doc.Texts.push_back(current);
        }
        inParagraph = false;
      } else if (xml.name() == u"sectPr") {
        // The properties of a section stand at its end, so the number goes up when they close: all
        // that was read before still belongs to the old one.
        ++section;
      }
    }
  }
  doc.Valid = !xml.hasError();
  return doc;
}

// 75 rows at 30 a page make three pages, and the one added by hand is the fourth. Each must become
// a section with its own paper size, so the checks go by section number.
TEST_F(ExportTest, DocxHasOnePagePerPreparedPageWithItsViewsInPlace) {
  TfrxPreparedPages doc = Listing({.Rows = 75, .RowsPerPage = 30, .Bands = true});
  const int landscape = doc.AddPage(TfrxPageSetup{215.9, 279.4, TfrxOrientation::Landscape});
  TfrxTextStyle odd;
  odd.Font.Style = fs::Bold;
  odd.HAlign = THAlign::Center;
  // Combines characters that XML must escape with a Windows line end, which has to come back as
  // one break and not two.
  doc.AddText(landscape, QRectF(96, 48, 200, 40), QStringLiteral("A & B <c>\r\nsegunda"), odd);
  doc.AddLine(landscape, QPointF(96, 100), QPointF(400, 100), TfrxLineStyle{});
  TfrxDOCXExport docx;
  const QString file = ExportTo(docx, doc, QStringLiteral("documento.docx"));
  EXPECT_EQ(fixtures::Run(QStringLiteral("unzip"), {QStringLiteral("-tq"), file}).ExitCode, 0);
  const TDocx read = ReadDocx(file);
  ASSERT_TRUE(read.Valid);
  // A4 portrait for the listing's pages, then Letter landscape, in twips.
  ASSERT_EQ(read.PageSizes.size(), static_cast<qsizetype>(doc.Count()));
  for (int p = 0; p + 1 < doc.Count(); ++p) {
    // 210 mm / 25.4 * 1440 = 11905.5, rounded to 11906; 297 mm gives 16837.8, so 16838.
    EXPECT_EQ(read.PageSizes[p], QStringLiteral("11906 x 16838"));
  }
  // The width and height are written as they were given: 215.9 mm is 8.5 inches or 12240 twips,
  // and 279.4 mm is 11 inches or 15840.
  EXPECT_EQ(read.PageSizes.back(), QStringLiteral("12240 x 15840"));
  // Every text on its page, at its place, in its font.
  std::map<QString, const TDocxText *> byText;
  for (const TDocxText &t : read.Texts) {
    // Holds pointers into read.Texts, which must stay unchanged while the map is used. Of texts
    // that repeat on several pages, the last one read remains.
    byText[t.Text] = &t;
  }
  for (int row = 1; row <= 75; ++row) {
    SCOPED_TRACE(row);
    const auto found = byText.find(fixtures::RowName(row));
    ASSERT_NE(found, byText.end());
    // Rows 1 to 30 belong to section 0, 31 to 60 to section 1, and the rest to section 2.
    EXPECT_EQ(found->second->Section, (row - 1) / 30);
  }
  const auto &item = doc.Page(0).Items[2]; // the "Código" heading
  // The index depends on the order in which Listing adds its items; this stops the test with a
  // clear message if that order changes.
  ASSERT_EQ(doc.Text(item), QStringLiteral("Código"));
  const TDocxText &heading = *byText.at(QStringLiteral("Código"));
  // One unit is 1/96 of an inch, so it is 1440 / 96 = 15 twips.
  EXPECT_EQ(heading.X, std::lround(item.X * 15));
  EXPECT_EQ(heading.Y, std::lround(item.Y * 15));
  EXPECT_EQ(heading.W, std::lround(item.W * 15));
  EXPECT_TRUE(heading.Bold);
  EXPECT_EQ(heading.HalfPoints, 20); // 13.33 px = 10 pt
  EXPECT_EQ(byText.at(QStringLiteral("1"))->Jc, QStringLiteral("right"));
  const TDocxText &escaped = *byText.at(QStringLiteral("A & B <c>\nsegunda"));
  EXPECT_EQ(escaped.Section, doc.Count() - 1);
  EXPECT_EQ(escaped.Jc, QStringLiteral("center"));
  // The logo of every page is one picture of the package.
  EXPECT_EQ(read.Drawings, 3);
  EXPECT_EQ(read.Embeds, QStringList(3, QStringLiteral("rId1")));
  const QString listing =
      QString::fromUtf8(fixtures::Run(QStringLiteral("unzip"), {QStringLiteral("-l"), file}).Out);
  EXPECT_EQ(listing.count(QStringLiteral("word/media/")), 1);
  EXPECT_EQ(QImage::fromData(fixtures::Unzip(file, QStringLiteral("word/media/image1.png"))).size(),
            fixtures::Logo().size());
}

// Lets another program open the files, which shows more than the readers above can: these look for
// known elements and would not notice a document that an office suite rejects.
TEST_F(ExportTest, OfficeSuiteOpensTheDocumentAndTheXmlWorkbook) {
  if (fixtures::LibreOffice().isEmpty()) {
    GTEST_SKIP()
        << "LibreOffice (soffice) no está instalado: no se comprueba que abra los archivos";
  }
  const TfrxPreparedPages doc = Listing({.Rows = 45, .RowsPerPage = 30, .Bands = true});
  TfrxDOCXExport docx;
  TfrxXMLExport xml;
  const std::pair<TfrxCustomExportFilter *, const char *> cases[] = {{&docx, "documento.docx"},
                                                                     {&xml, "libro.xml"}};
  for (const auto &[filter, name] : cases) {
    SCOPED_TRACE(name);
    const QString pdf =
        fixtures::ConvertToPdf(ExportTo(*filter, doc, QLatin1String(name)), m_dir.path());
    // An empty name means the conversion gave no file, and there would be no text to search.
    ASSERT_FALSE(pdf.isEmpty());
    const QString text = PdfText(pdf);
    for (int row = 1; row <= 45; ++row) {
      EXPECT_TRUE(text.contains(fixtures::RowName(row))) << row;
    }
    EXPECT_TRUE(text.contains(QStringLiteral("Listado de empleados")));
  }
}

// --- dot-matrix printer -----------------------------------------------------------

TEST_F(ExportTest, DotMatrixPrintsTheTextGridWithTheControlCodes) {
  // Three pages of 30, 30 and 15 rows, checked byte by byte as the printer would receive them.
  TfrxPreparedPages doc = Listing({.Rows = 75, .RowsPerPage = 30});
  TfrxDotMatrixExport matrix;
  matrix.SaveToFile = true;
  const QByteArray out = ReadAll(ExportTo(matrix, doc, QStringLiteral("listado.prn")));
  EXPECT_TRUE(out.startsWith("\x1B@")) << "reset first";
  EXPECT_FALSE(out.contains('\x0F'))
      << "the listing fits the carriage at 10 characters to the inch";
  EXPECT_EQ(out.count('\x0C'), doc.Count()) << "a form feed per page";
  // The form feed ends a page, so three of them give four parts, and the last part is what follows
  // the final page.
  const QList<QByteArray> pages = out.split('\x0C');
  // Headings in bold, in code page 850 ("ó" is 0xA2).
  EXPECT_TRUE(pages[0].contains("\x1B"
                                "EC\xA2"
                                "digo"));
  for (int row = 1; row <= 75; ++row) {
    SCOPED_TRACE(row);
    const QByteArray page = pages[(row - 1) / 30];
    const QByteArray name = fixtures::RowName(row).toLatin1();
    const qsizetype at = page.indexOf(name + ' ');
    ASSERT_GE(at, 0);
    // Without an earlier line feed lastIndexOf gives -1, and the + 1 turns that into 0, the start
    // of the page.
    const qsizetype lineStart = page.lastIndexOf('\n', at) + 1;
    const QByteArray line = page.mid(lineStart, page.indexOf('\r', at) - lineStart);
    // The name starts at its view's column (x / 9.6 units), the amount ends at its box's right.
    EXPECT_EQ(at - lineStart, std::lround((MmToUnits(10) + 80) / 9.6));
    const QByteArray amount = QByteArray::number(fixtures::RowAmount(row), 'f', 2);
    EXPECT_TRUE(line.endsWith(amount)) << line.toStdString();
    // At ten characters to the inch a column is 9.6 units wide. The amount's box starts at (37.8 +
    // 380) / 9.6, column 44 after rounding, and is 12 characters wide, so the line must have 56
    // characters with no blanks after it.
    EXPECT_EQ(line.size(), std::lround((MmToUnits(10) + 380) / 9.6) +
                               static_cast<qsizetype>(std::floor(120 / 9.6 + 0.25)));
  }

  // A wider page prints condensed; the plain model has no escape codes at all.
  TfrxPreparedPages wide;
  const int page = wide.AddPage(TfrxPageSetup{355.6, 215.9, TfrxOrientation::Landscape});
  wide.AddText(page, QRectF(96, 96, 300, 20), QStringLiteral("Año 2024"), TfrxTextStyle{});
  // This text ends at 1000 units, about column 104 at ten characters to the inch, which is what
  // forces the condensed print.
  wide.AddText(page, QRectF(700, 96, 300, 20), QStringLiteral("al margen"), TfrxTextStyle{});
  wide.AddLine(page, QPointF(96, 130), QPointF(400, 130), TfrxLineStyle{});
  const QByteArray condensed = ReadAll(ExportTo(matrix, wide, QStringLiteral("ancho.prn")));
  // The reset comes first and then 0x0F, which switches condensed print on; sent the other way
  // round, the reset would cancel it.
  EXPECT_TRUE(condensed.startsWith("\x1B@\x0F"));
  // After the last form feed 0x12 switches condensed print off again, so the next job does not
  // inherit it.
  EXPECT_TRUE(condensed.endsWith("\x0C\x12"));
  EXPECT_TRUE(condensed.contains("A\xA4o 2024"));
  matrix.EscModel = 1;
  matrix.GraphicFrames = true;
  const QByteArray plain = ReadAll(ExportTo(matrix, wide, QStringLiteral("plano.prn")));
  EXPECT_FALSE(plain.contains('\x1B'));
  EXPECT_FALSE(plain.contains('\x0F'));
  // The line is 304 units long, about 31 characters; ten in a row are enough to tell a drawn line
  // from a stray byte.
  EXPECT_TRUE(plain.contains(QByteArray(10, '\xC4'))) << "the line in box-drawing characters";
}

TEST_F(ExportTest, DotMatrixWritesToThePrinterDeviceWithoutAskingForAFile) {
  const TfrxPreparedPages doc = Listing({.Rows = 3});
  const QString device = Path(QStringLiteral("lp0"));
  // An ordinary file takes the place of the device, and it has to exist before the export as a
  // device would.
  WriteAll(device, QByteArray());
  TfrxDotMatrixExport matrix;
  matrix.SaveToFile = false;
  matrix.PrinterDevice = device;
  // Asks for the dialog on purpose: with a device as the target there is no file name to choose,
  // so it must not appear.
  matrix.ShowDialog = true;
  ASSERT_TRUE(matrix.Export(doc));
  EXPECT_EQ(matrix.FileName, device);
  EXPECT_TRUE(m_interactor->Shown().empty()) << "no save dialog";
  EXPECT_TRUE(ReadAll(device).contains(fixtures::RowName(2).toLatin1()));
  // Without a device the filter writes its file like any other.
  matrix.PrinterDevice.clear();
  // From here to qunsetenv there are no fatal assertions, so the variable is removed in any case
  // and does not reach later tests.
  qputenv("ZPLEXAR_MATRIZ_DISPOSITIVO", QByteArray());
  EXPECT_EQ(matrix.TargetDevice(), QString());
  qputenv("ZPLEXAR_MATRIZ_DISPOSITIVO", device.toLocal8Bit());
  EXPECT_EQ(matrix.TargetDevice(), device);
  // The variable is still set at this point, so an empty result shows that the setting alone keeps
  // the filter from using it.
  matrix.UseIniSettings = false;
  EXPECT_EQ(matrix.TargetDevice(), QString());
  qunsetenv("ZPLEXAR_MATRIZ_DISPOSITIVO");
}

// --- CSV ------------------------------------------------------------------------

TEST_F(ExportTest, CsvEncodingAndQuoting) {
  // Two rows of three columns with nothing in the middle of the second, so an empty field must
  // appear between its two texts.
  TfrxPreparedPages doc;
  const int page = doc.AddPage(TfrxPageSetup{});
  TfrxTextStyle st;
  doc.AddText(page, QRectF(0, 0, 100, 20), QStringLiteral("Peña €"), st);
  doc.AddText(page, QRectF(100, 0, 100, 20), QStringLiteral("1,5"), st);
  doc.AddText(page, QRectF(200, 0, 100, 20), QStringLiteral("dijo \"sí\""), st);
  doc.AddText(page, QRectF(0, 20, 100, 20), QStringLiteral("2"), st);
  doc.AddText(page, QRectF(200, 20, 100, 20), QStringLiteral("日本"), st);
  struct Case {
    bool utf8;
    bool forced;
    QByteArray expected;
  };
  const Case cases[] = {
      {false, false,
       "Pe\xF1"
       "a \x80,\"1,5\",\"dijo \"\"s\xED\"\"\"\r\n2,,??\r\n"},
      {true, false,
       "\xEF\xBB\xBFPe\xC3\xB1"
       "a \xE2\x82\xAC,\"1,5\",\"dijo \"\"s\xC3\xAD\"\"\"\r\n2,,"
       "\xE6\x97\xA5\xE6\x9C\xAC\r\n"},
      {false, true,
       "\"Pe\xF1"
       "a \x80\",\"1,5\",\"dijo \"\"s\xED\"\"\"\r\n\"2\",,\"??\"\r\n"},
  };
  for (const Case &c : cases) {
    // The two flags as digits: 10 is UTF-8 without forced quotes, 1 is the reverse.
    SCOPED_TRACE(c.utf8 * 10 + c.forced);
    TfrxCSVExport csv;
    csv.Separator = QStringLiteral(",");
    csv.UTF8 = c.utf8;
    csv.ForcedQuotes = c.forced;
    EXPECT_EQ(ReadAll(ExportTo(csv, doc, QStringLiteral("datos.csv"))), c.expected);
  }
}

TEST_F(ExportTest, CsvListsEveryRowOnce) {
  const TfrxPreparedPages doc = Listing({.Rows = 50, .RowsPerPage = 20});
  TfrxCSVExport csv;
  csv.Separator = QStringLiteral(",");
  const QStringList lines =
      QString::fromLatin1(ReadAll(ExportTo(csv, doc, QStringLiteral("listado.csv"))))
          .split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
  // Other views start columns of their own (the title), so empty fields may sit
  // between the values; the values of a row come on one line, in order.
  for (int row = 1; row <= 50; ++row) {
    SCOPED_TRACE(row);
    const QStringList expected{QString::number(row), fixtures::RowName(row),
                               QString::number(fixtures::RowAmount(row), 'f', 2)};
    int found = 0;
    for (const QString &line : lines) {
      // Skipping the empty fields leaves just the values, and the comparison of whole lists
      // demands all three in order with nothing else on the line. The result, true or false, is
      // added as 1 or 0.
      found += line.split(QLatin1Char(','), Qt::SkipEmptyParts) == expected;
    }
    EXPECT_EQ(found, 1);
  }
  // The 50 rows fill three pages, and here the title is kept on each of them.
  EXPECT_EQ(lines.filter(QStringLiteral("Listado de empleados")).size(), 3);
  TfrxCSVExport oem;
  // The option can be set, but the export must refuse it openly instead of writing the file in
  // another encoding.
  oem.OEMCodepage = true;
  oem.ShowDialog = false;
  oem.FileName = Path(QStringLiteral("oem.csv"));
  try {
    oem.Export(doc);
    FAIL() << "exported";
  } catch (const rtl::Exception &e) {
    EXPECT_EQ(
        e.Message(),
        QStringLiteral("La exportación CSV con la página de códigos OEM no está disponible."));
  }
}

// --- HTML and images ------------------------------------------------------------

TEST_F(ExportTest, HtmlPlacesViewsAndWritesPicturesBeside) {
  TfrxPreparedPages doc = Listing({.Rows = 45, .RowsPerPage = 40});
  // Text from the report must show up as text: the tag may appear only in its escaped form, never
  // as an element of the page.
  doc.AddText(0, QRectF(10, 700, 200, 20), QStringLiteral("<script>alert(1)</script> & más"),
              TfrxTextStyle{});
  TfrxHTMLExport html;
  const QString file = ExportTo(html, doc, QStringLiteral("listado.html"));
  const QString text = QString::fromUtf8(ReadAll(file));
  EXPECT_EQ(text.count(QStringLiteral("class=\"page\"")), 2);
  EXPECT_TRUE(text.contains(fixtures::RowName(45)));
  EXPECT_TRUE(text.contains(QStringLiteral("&lt;script&gt;alert(1)&lt;/script&gt; &amp; más")));
  EXPECT_FALSE(text.contains(QStringLiteral("<script>")));
  // The logo of both pages is one PNG file beside the page.
  EXPECT_EQ(text.count(QStringLiteral("src=\"listado_1.png\"")), 2);
  const QImage logo(Path(QStringLiteral("listado_1.png")));
  EXPECT_EQ(logo.size(), fixtures::Logo().size());
  // Checks one pixel as well as the size, so a blank picture of the right dimensions does not
  // pass.
  EXPECT_EQ(logo.pixelColor(5, 5), QColor(200, 0, 0));
}

TEST_F(ExportTest, ImagesOneFilePerPageAtTheResolution) {
  // 60 rows at 40 a page make two pages. The red square goes on the second, index 1, so the two
  // image files can be told apart by colour.
  TfrxPreparedPages doc = Listing({.Rows = 60, .RowsPerPage = 40});
  TfrxShapeStyle red;
  red.Fill = qRgb(255, 0, 0);
  // Without an outline the whole square from (400, 800) to (500, 900) is the fill colour.
  red.Pen.Color = kNoColor;
  doc.AddShape(1, QRectF(400, 800, 100, 100), red);
  TfrxBMPExport bmp;
  TfrxJPEGExport jpeg;
  struct Case {
    TfrxCustomImageExport *filter;
    int dpi;
    const char *name;
    const char *second;
    int tolerance;
  };
  // The first page gets the given name and the second a ".2" before the extension. A bitmap keeps
  // colours exactly, so its tolerance is 0; JPEG compression alters them, so up to 40 steps are
  // allowed.
  const Case cases[] = {{&bmp, 96, "pagina.bmp", "pagina.2.bmp", 0},
                        {&jpeg, 150, "pagina.jpg", "pagina.2.jpg", 40}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    c.filter->Resolution = c.dpi;
    EXPECT_EQ(ExportTo(*c.filter, doc, QString::fromUtf8(c.name)), Path(QString::fromUtf8(c.name)));
    const QImage first(Path(QString::fromUtf8(c.name)));
    const QImage second(Path(QString::fromUtf8(c.second)));
    // Pixels are millimetres / 25.4 * dpi: 794 x 1123 at 96 dpi and 1240 x 1754 at 150.
    const QSize a4(qRound(210 / 25.4 * c.dpi), qRound(297 / 25.4 * c.dpi));
    EXPECT_EQ(first.size(), a4);
    EXPECT_EQ(second.size(), a4);
    // Positions in the document are in 1/96 inch and must be scaled to the resolution. At 150 dpi
    // the factor is 1.5625, so the centre of the square, (450, 850), is pixel (703, 1328).
    const double k = c.dpi / 96.0;
    const QColor centre = second.pixelColor(qRound(450 * k), qRound(850 * k));
    EXPECT_NEAR(centre.red(), 255, c.tolerance);
    EXPECT_NEAR(centre.green(), 0, c.tolerance);
    // Green tells the pages apart, since red is 255 in white as well as in red. The same spot on
    // the first page must still be white paper.
    EXPECT_NEAR(first.pixelColor(qRound(450 * k), qRound(850 * k)).green(), 255, c.tolerance);
  }
}

} // namespace
} // namespace zplexar::report
