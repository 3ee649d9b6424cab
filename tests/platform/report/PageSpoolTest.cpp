// Prepared pages spooled to a temporary file: with a tiny threshold every
// reader (exports, renderer, the engine's two passes) must see what it sees
// with every page in memory, and the file must never outlive the document.
#include "ReportOutputFixtures.h"
#include "platform/report/ExportFilters.h"
#include "platform/report/PreparedPages.h"
#include "platform/report/Renderer.h"
#include "platform/report/Report.h"
#include "platform/rtl/Exception.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sys/stat.h>

namespace zplexar::report {
namespace {

// Every page, item, text, style, picture, hint and run of two documents
// compared by value: string indices differ once texts have been spooled.
void ExpectSameContent(const TfrxPreparedPages &a, const TfrxPreparedPages &b) {
  // The ASSERTs on sizes come before the loops because both sides are read with the same index. A
  // failed one leaves only this function; the calling test goes on.
  ASSERT_EQ(a.Count(), b.Count());
  for (int p = 0; p < a.Count(); ++p) {
    SCOPED_TRACE(p);
    const TfrxPreparedPage &x = a.Page(p);
    const TfrxPreparedPage &y = b.Page(p);
    EXPECT_EQ(x.Setup, y.Setup);
    ASSERT_EQ(x.Items.size(), y.Items.size());
    ASSERT_EQ(x.Bands.size(), y.Bands.size());
    for (std::size_t i = 0; i < x.Bands.size(); ++i) {
      EXPECT_EQ(x.Bands[i].Role, y.Bands[i].Role);
      // Unlike string indices, these are positions within the page's own Items, so they have to be
      // equal as numbers.
      EXPECT_EQ(x.Bands[i].FirstItem, y.Bands[i].FirstItem);
      EXPECT_EQ(x.Bands[i].ItemCount, y.Bands[i].ItemCount);
      EXPECT_EQ(x.Bands[i].Top, y.Bands[i].Top);
    }
    for (std::size_t i = 0; i < x.Items.size(); ++i) {
      const TfrxItem &u = x.Items[i];
      const TfrxItem &v = y.Items[i];
      // Style and Data mean something different for each kind, so the kinds must agree before the
      // switch looks them up.
      ASSERT_EQ(u.Kind, v.Kind) << "item " << i;
      EXPECT_EQ(u.Rect(), v.Rect());
      switch (u.Kind) {
      case TfrxItemKind::Text:
        // Each item is resolved through its own document, a for u and b for v. An index taken from
        // one document and used in the other could name a different string.
        EXPECT_EQ(a.Text(u), b.Text(v)) << "item " << i;
        EXPECT_EQ(a.TextStyle(u.Style), b.TextStyle(v.Style));
        EXPECT_EQ(a.Runs(u.Data), b.Runs(v.Data));
        break;
      case TfrxItemKind::Picture:
        EXPECT_EQ(a.PictureStyle(u.Style), b.PictureStyle(v.Style));
        // Brought to one format so that the pixels decide, not the format in which either side
        // happens to hold the image.
        EXPECT_EQ(a.Picture(u.Data).convertToFormat(QImage::Format_ARGB32),
                  b.Picture(v.Data).convertToFormat(QImage::Format_ARGB32));
        break;
      case TfrxItemKind::Line:
        EXPECT_EQ(a.LineStyle(u.Style), b.LineStyle(v.Style));
        break;
      case TfrxItemKind::Shape:
        EXPECT_EQ(a.ShapeStyle(u.Style), b.ShapeStyle(v.Style));
        break;
      }
      const TfrxCellHint *hu = a.Hint(u);
      const TfrxCellHint *hv = b.Hint(v);
      // Both items have a hint or neither has one; the check also protects the dereference of hv
      // below.
      ASSERT_EQ(hu == nullptr, hv == nullptr) << "item " << i;
      if (hu) {
        EXPECT_EQ(hu->Kind, hv->Kind);
        EXPECT_EQ(hu->Value, hv->Value);
        EXPECT_EQ(a.String(hu->ViewName), b.String(hv->ViewName));
        EXPECT_EQ(a.String(hu->NumberFormat), b.String(hv->NumberFormat));
        EXPECT_EQ(a.String(hu->Prefix), b.String(hv->Prefix));
        EXPECT_EQ(a.String(hu->Suffix), b.String(hv->Suffix));
      }
    }
  }
}

// A temporary directory of the test's own as the process's temp path, so that
// anything the spool leaves behind is seen.
class PageSpool : public ::testing::Test {
protected:
  // Both directories are made before TMPDIR changes, so m_out lies outside m_tmp and exported
  // files are not mistaken for spool leftovers.
  void SetUp() override {
    ASSERT_TRUE(m_tmp.isValid());
    ASSERT_TRUE(m_out.isValid());
    m_oldTmp = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(m_tmp.path()));
    // Proves that Qt really uses the new path. Without it, the later checks for an empty directory
    // could pass while the spool wrote somewhere else. Canonical paths make a symbolic link on the
    // way harmless.
    ASSERT_EQ(QDir(QDir::tempPath()).canonicalPath(), QDir(m_tmp.path()).canonicalPath());
  }
  void TearDown() override {
    // qgetenv gives an empty array for an unset variable, so unset and empty are both restored as
    // unset.
    if (m_oldTmp.isEmpty())
      qunsetenv("TMPDIR");
    else
      qputenv("TMPDIR", m_oldTmp);
  }
  // Hidden files are listed too, since a temporary file's name may begin with a dot.
  QStringList LeftInTmp() const {
    return QDir(m_tmp.path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
  }
  // The open files of this process that live (or lived) in the temp directory,
  // with their permission bits.
  std::vector<mode_t> OpenSpoolFiles() const {
    // Walks the links in /proc/self/fd. For an unlinked file the link still reads as the old path
    // with " (deleted)" after it, so the prefix test below finds it. Such a link looks broken to
    // QDir, which lists it only with QDir::System.
    std::vector<mode_t> modes;
    const QString tmp = QDir(m_tmp.path()).canonicalPath();
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString &fd : fds.entryList(QDir::System | QDir::Files | QDir::NoDotAndDotDot)) {
      const QString target = QFile::symLinkTarget(fds.filePath(fd));
      // The slash keeps out a sibling directory whose name merely begins with the same characters.
      if (!target.startsWith(tmp + QLatin1Char('/')))
        continue;
      struct stat st {};
      // stat on the descriptor's link reaches the open file even when no name for it is left.
      // Descriptors that are gone by now, such as the one used for the listing itself, fail here
      // and are passed over.
      if (::stat(QFile::encodeName(fds.filePath(fd)).constData(), &st) == 0)
        modes.push_back(st.st_mode & 0777);
    }
    return modes;
  }
  QString Out(const QString &pStName) const { return m_out.filePath(pStName); }

  // The watched temporary directory; exports go to m_out instead.
  QTemporaryDir m_tmp;
  QTemporaryDir m_out;
  QByteArray m_oldTmp;
};

// 3000 rows at 40 to a page: far more pages than the two that stay in memory.
const fixtures::TListingShape kMany{.Rows = 3000, .RowsPerPage = 40, .Bands = true};

// A threshold of 1 is exceeded by practically any content, so pages go out as early as they can.
// The shape is taken by value and kMany stays as it is.
fixtures::TListingShape Spooled(fixtures::TListingShape pShape) {
  pShape.SpoolThreshold = 1;
  return pShape;
}
// Zero switches spooling off; it does not mean "spool at once".
fixtures::TListingShape InMemory(fixtures::TListingShape pShape) {
  pShape.SpoolThreshold = 0;
  return pShape;
}

TEST_F(PageSpool, ATinyThresholdSpoolsPagesTextsAndHintsAndReadsThemBackUnchanged) {
  const TfrxPreparedPages memory = fixtures::Listing(InMemory(kMany));
  const TfrxPreparedPages spooled = fixtures::Listing(Spooled(kMany));
  EXPECT_EQ(memory.SpooledPages(), 0);
  EXPECT_EQ(memory.SpoolBytes(), 0);
  // All but the last two pages went out, and with them most texts.
  EXPECT_EQ(spooled.SpooledPages(), spooled.Count() - 2);
  // A lower bound of three items for each of the 3000 rows. The cast makes the product 64 bits
  // wide, like SpoolBytes.
  EXPECT_GT(spooled.SpoolBytes(), 3000 * 3 * static_cast<qint64>(sizeof(TfrxItem)));
  ExpectSameContent(memory, spooled);
  // Backwards too: pages read back are dropped again and re-read.
  for (int p = spooled.Count() - 1; p >= 0; p -= 7) {
    // Each page reference is used up within its statement, because a page that was read back can
    // be dropped when others are read.
    EXPECT_EQ(spooled.Text(spooled.Page(p).Items.back()), memory.Text(memory.Page(p).Items.back()));
  }
  // Checked while the spooled document is still alive: its file is open and holds data but has no
  // entry in the directory.
  EXPECT_TRUE(LeftInTmp().isEmpty()) << LeftInTmp().join(u' ').toStdString();
}

TEST_F(PageSpool, EveryExportWritesTheSameFileFromSpooledPages) {
  const TfrxPreparedPages memory = fixtures::Listing(InMemory(kMany));
  const TfrxPreparedPages spooled = fixtures::Listing(Spooled(kMany));
  // Without this the test could compare two documents held in memory and prove nothing.
  ASSERT_GT(spooled.SpooledPages(), 0);
  struct TCase {
    const char *Name;
    // A factory rather than a filter, so that each side starts with a fresh one and nothing
    // carries over from the first export.
    std::function<std::unique_ptr<TfrxCustomExportFilter>()> Make;
    QStringList Parts; // members of the archive compared; empty: the whole file
  };
  const TCase cases[] = {
      {"xlsx",
       [] { return std::make_unique<TfrxXLSXExport>(); },
       {QStringLiteral("xl/worksheets/sheet1.xml"), QStringLiteral("xl/sharedStrings.xml"),
        QStringLiteral("xl/styles.xml")}},
      {"csv", [] { return std::make_unique<TfrxCSVExport>(); }, {}},
      {"html", [] { return std::make_unique<TfrxHTMLExport>(); }, {}},
      {"xml", [] { return std::make_unique<TfrxXMLExport>(); }, {}},
      {"docx",
       [] { return std::make_unique<TfrxDOCXExport>(); },
       {QStringLiteral("word/document.xml")}},
      {"pdf", [] { return std::make_unique<TfrxPDFExport>(); }, {}},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    QString files[2];
    // Side 0 exports the document in memory and side 1 the spooled one; files[] keeps that order
    // for the comparison.
    for (int side = 0; side < 2; ++side) {
      auto filter = c.Make();
      filter->ShowDialog = false;
      filter->ShowProgress = false;
      // The same name in two folders: some filters write the name into the file.
      const QString dir = Out(QString::number(side));
      ASSERT_TRUE(QDir().mkpath(dir));
      files[side] = QDir(dir).filePath(QStringLiteral("listado.") + QLatin1String(c.Name));
      filter->FileName = files[side];
      ASSERT_TRUE(filter->Export(side == 0 ? memory : spooled));
    }
    if (QLatin1String(c.Name) == QLatin1String("pdf")) {
      // PDFs are compared by their extracted text, not byte for byte. The last row must be found
      // first, so that two empty texts cannot pass as equal.
      const QString text = fixtures::PdfText(files[0]);
      ASSERT_TRUE(text.contains(fixtures::RowName(3000)));
      EXPECT_EQ(fixtures::PdfText(files[1]), text);
    } else if (c.Parts.isEmpty()) {
      QFile a(files[0]), b(files[1]);
      ASSERT_TRUE(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
      // The workbook's creation time is the export's own: the second may turn between them.
      const QRegularExpression created(QStringLiteral("<o:Created>[^<]*</o:Created>"));
      // The pattern is removed from every whole-file format; where the element does not occur, as
      // in CSV, the bytes stay as they are.
      const QByteArray bytes = QString::fromUtf8(a.readAll()).replace(created, QString()).toUtf8();
      EXPECT_TRUE(bytes.contains(fixtures::RowName(2999).toUtf8()));
      // Compared inside EXPECT_TRUE, so a failure does not print two whole files.
      EXPECT_TRUE(bytes == QString::fromUtf8(b.readAll()).replace(created, QString()).toUtf8());
    } else {
      for (const QString &part : c.Parts) {
        SCOPED_TRACE(part.toStdString());
        const QByteArray bytes = fixtures::Unzip(files[0], part);
        // A part missing from both archives would otherwise compare as equal.
        ASSERT_FALSE(bytes.isEmpty());
        EXPECT_TRUE(bytes == fixtures::Unzip(files[1], part));
      }
    }
  }
  // The renderer draws a page read back as it draws it from memory.
  for (const int p : {0, spooled.Count() / 2, spooled.Count() - 1}) {
    // Pages 0 and Count() / 2 have been spooled, while the last one is still in memory, so both
    // ways of reaching a page are drawn.
    EXPECT_EQ(TfrxRenderer::RenderPage(spooled, p, 48), TfrxRenderer::RenderPage(memory, p, 48))
        << "page " << p;
  }
}

TEST_F(PageSpool, APictureRichTextLinesAndShapesRoundTripAndChangesToSpooledPagesStay) {
  // Both documents come from the same calls in the same order and differ only in the threshold,
  // which is set before the first page so that pages go out while the document is being built.
  auto build = [](std::size_t pInThreshold) {
    TfrxPreparedPages doc;
    doc.SetSpoolThreshold(pInThreshold);
    QImage photo(30, 20, QImage::Format_ARGB32);
    for (int y = 0; y < photo.height(); ++y)
      for (int x = 0; x < photo.width(); ++x)
        photo.setPixel(x, y, qRgba(x * 8, y * 12, 90, 255));
    TfrxTextStyle rich;
    rich.Font.Family = QStringLiteral("DejaVu Sans");
    rich.Frame.Lines = fl::All;
    for (int p = 0; p < 30; ++p) {
      const int page = doc.AddPage(TfrxPageSetup{});
      // The same image is added on all 30 pages but must be stored once, which PictureCount
      // confirms below.
      doc.AddPicture(page, QRectF(10, 10, 60, 40), photo, TfrxPictureStyle{});
      const QString text = QStringLiteral("Negrita %1 y roja").arg(p);
      const int item = doc.AddText(page, QRectF(10, 60, 300, 20), text, rich);
      // Runs belong to the text item's Data, so the item is looked up by the index AddText
      // returned. The first run covers the 7 letters of "Negrita"; the second covers the last 4,
      // "roja". For p = 5 the text is 16 characters long and the second run starts at 12.
      doc.SetRuns(doc.Page(page).Items[static_cast<std::size_t>(item)].Data,
                  {TfrxTextRun{0, 7, fs::Bold, kNoColor, 0},
                   TfrxTextRun{static_cast<int>(text.size()) - 4, 4, 0, 0xFFFF0000u, 1}});
      doc.AddLine(page, QPointF(10, 90), QPointF(300, 90), TfrxLineStyle{2, 0xFF00FF00u});
      TfrxShapeStyle ellipse;
      ellipse.Kind = TfrxShapeKind::Ellipse;
      ellipse.Fill = 0xFF0000FFu;
      doc.AddShape(page, QRectF(10, 100, 50, 30), ellipse);
      TfrxCellHint date;
      date.Kind = TfrxCellKind::DateTime;
      // The value changes with the page, so a hint read back for the wrong page would be noticed.
      date.Value = 45000 + p;
      // The hint holds a string index, not the text, so the prefix is interned in the same
      // document first.
      date.Prefix = doc.InternString(QStringLiteral("Fecha: "));
      doc.AddText(page, QRectF(10, 140, 200, 20), QStringLiteral("Fecha: %1").arg(p), rich, date);
      // Enough distinct texts that whole runs of them go to the spool.
      for (int t = 0; t < 80; ++t)
        doc.AddText(page, QRectF(10, 160 + t * 10, 200, 10),
                    QStringLiteral("texto %1-%2").arg(p).arg(t), TfrxTextStyle{});
    }
    return doc;
  };
  const TfrxPreparedPages memory = build(0);
  TfrxPreparedPages spooled = build(1);
  // 30 pages less the last two, which stay in memory: pages 0 to 27 are in the file.
  ASSERT_EQ(spooled.SpooledPages(), 28);
  EXPECT_EQ(spooled.PictureCount(), 1u); // one picture, shared by every page
  ExpectSameContent(memory, spooled);

  // A spooled page changed through the writable accessor keeps the change after
  // more pages than are held at once have been read back.
  spooled.Page(2).Items[0].X = 77;
  TfrxPreparedPages copy = spooled; // a copy shares the file but not the change to come
  // Comes after the copy was made, so it must show in spooled and not in copy. The change of X
  // came before and must show in both.
  spooled.Page(3).Items.pop_back();
  // Reads 19 other pages, 10 to 28, to push pages 2 and 3 out of memory, so that the checks below
  // see what was kept of them.
  for (int p = 10; p < 29; ++p)
    ASSERT_FALSE(spooled.Page(p).Items.empty());
  EXPECT_EQ(spooled.Page(2).Items[0].X, 77);
  EXPECT_EQ(spooled.Page(3).Items.size(), memory.Page(3).Items.size() - 1);
  EXPECT_EQ(copy.Page(2).Items[0].X, 77);
  EXPECT_EQ(copy.Page(3).Items.size(), memory.Page(3).Items.size());

  // Counted and replaced without reading back: the count is the record's, the new
  // content is what is read back later.
  for (int p = 0; p < 28; ++p)
    ASSERT_EQ(copy.ItemCount(p), memory.Page(p).Items.size()) << p;
  // The first two items of a page are its picture and the rich text. They are copied into a vector
  // of their own, so memory is not touched.
  std::vector<TfrxItem> two(memory.Page(5).Items.begin(), memory.Page(5).Items.begin() + 2);
  // The span starts at item 0 and counts 2, so it covers exactly the items handed over with it.
  copy.SetContent(5, two, {TfrxBandSpan{TfrxBandRole::Data, 0, 2, 10, 20}});
  // Asked twice, right after the replacement and again after other pages have been read, since the
  // count must then still be that of the new content.
  EXPECT_EQ(copy.ItemCount(5), 2u);
  for (int p = 10; p < 29; ++p)
    ASSERT_FALSE(copy.Page(p).Items.empty());
  EXPECT_EQ(copy.ItemCount(5), 2u);
  ASSERT_EQ(copy.Page(5).Items.size(), 2u);
  EXPECT_EQ(copy.Page(5).Items[1].Rect(), memory.Page(5).Items[1].Rect());
  EXPECT_EQ(copy.Page(5).Bands.size(), 1u);
  // The replacement in copy must not reach spooled, although the two share a file.
  EXPECT_EQ(spooled.Page(5).Items.size(), memory.Page(5).Items.size());
  // Puts the full page back for the final comparison. The items carry indices into their
  // document's tables, so this relies on both documents having been built by the same calls.
  copy.SetContent(5, memory.Page(5).Items, memory.Page(5).Bands);

  // Saved and loaded again (the load spools as well) it is still the same document.
  spooled.Page(2).Items[0].X = memory.Page(2).Items[0].X;
  // The 77 was copied along and has to be undone here too. Page 3 of copy did not lose its item,
  // so copy now equals memory again.
  copy.Page(2).Items[0].X = memory.Page(2).Items[0].X;
  QBuffer buffer;
  ASSERT_TRUE(buffer.open(QIODevice::ReadWrite));
  copy.SaveToStream(buffer);
  // Saving leaves the buffer's position at the end; loading has to start from the beginning.
  buffer.seek(0);
  TfrxPreparedPages loaded;
  // Set before loading, so that the pages are spooled while they are being read in.
  loaded.SetSpoolThreshold(1);
  loaded.LoadFromStream(buffer);
  EXPECT_GT(loaded.SpooledPages(), 0);
  ExpectSameContent(memory, loaded);
}

TEST_F(PageSpool, TheFileIsOwnerOnlyNeverInTheDirectoryAndClosedWithTheDocument) {
  // A baseline, so that descriptors already open in the directory do not count against the
  // document.
  const std::size_t before = OpenSpoolFiles().size();
  {
    const TfrxPreparedPages spooled = fixtures::Listing(Spooled(kMany));
    ASSERT_GT(spooled.SpooledPages(), 0);
    const std::vector<mode_t> open = OpenSpoolFiles();
    // One descriptor for the whole document, however many pages it has spooled.
    ASSERT_EQ(open.size(), before + 1);
    // Read and write for the owner and nothing for group or others.
    EXPECT_EQ(open.back(), 0600u);
    EXPECT_TRUE(LeftInTmp().isEmpty()) << LeftInTmp().join(u' ').toStdString();
    // Clear lets the file go and keeps the threshold for the next run.
    TfrxPreparedPages cleared = spooled;
    // Done on a copy that shares the file, so the count of open files can show that clearing one
    // document does not close it for the other.
    cleared.Clear();
    EXPECT_EQ(cleared.SpoolThreshold(), 1u);
    EXPECT_EQ(OpenSpoolFiles().size(), before + 1); // still held by the first document
  }
  // With both documents destroyed at the end of the block, the last hold on the file is gone.
  EXPECT_EQ(OpenSpoolFiles().size(), before);
  EXPECT_TRUE(LeftInTmp().isEmpty());
}

TEST_F(PageSpool, WithoutATemporaryDirectoryEverythingStaysInMemory) {
  // The directory does not exist, so no spool file can be created there. TearDown puts the old
  // value back.
  qputenv("TMPDIR", QFile::encodeName(m_tmp.filePath(QStringLiteral("no-existe"))));
  const TfrxPreparedPages memory = fixtures::Listing(InMemory(kMany));
  const TfrxPreparedPages kept = fixtures::Listing(Spooled(kMany));
  // The threshold is 1 as in the other tests; failing to open a file must neither throw nor lose
  // pages, only leave them in memory.
  EXPECT_EQ(kept.SpooledPages(), 0);
  EXPECT_EQ(kept.SpoolBytes(), 0);
  ExpectSameContent(memory, kept);
  TfrxCSVExport csv;
  csv.ShowDialog = false;
  csv.FileName = Out(QStringLiteral("sin-temporal.csv"));
  ASSERT_TRUE(csv.Export(kept));
  QFile file(csv.FileName);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_TRUE(file.readAll().contains(fixtures::RowName(3000).toUtf8()));
}

// [TOTALPAGES#] is known only once all pages are laid out, which is why the report needs two
// passes. The entities decode to quotes and angle brackets, so the second memo calls
// Revisa(<Filas."N">) for each row; row 7 reads "FILA 7 ok". The page header's memo is the first
// item on a page, which the tests rely on.
const char *const kNumbered = R"(<?xml version="1.0" encoding="utf-8"?>
<TfrxReport><Datasets><item DataSet="frxDBFilas" DataSetName="Filas"/></Datasets>
<TfrxReportPage Name="Page1" PaperWidth="210" PaperHeight="297" LeftMargin="10" TopMargin="10"
 RightMargin="10" BottomMargin="10">
<TfrxPageHeader Name="PH" Height="24">
 <TfrxMemoView Name="Pagina" Width="400" Height="20" Text="Página [PAGE#] de [TOTALPAGES#]"/>
</TfrxPageHeader>
<TfrxMasterData Name="MD" Top="40" Height="16" DataSetName="Filas">
 <TfrxMemoView Name="Num" Width="80" Height="16" HAlign="haRight" Text="[Filas.&#34;N&#34;]"/>
 <TfrxMemoView Name="Nom" Left="80" Width="300" Height="16"
  Text="[Filas.&#34;NOMBRE&#34;] [Revisa(&#60;Filas.&#34;N&#34;&#62;)]"/>
</TfrxMasterData>
</TfrxReportPage></TfrxReport>)";

// A report of pRows rows whose function Revisa fails at row pInFailAt (0: never).
struct TNumbered {
  // Source points at DataSet and Report at Source, so the order of declaration matters: members
  // are destroyed in reverse and the report goes first. The callback below captures this, so an
  // object must stay where it was built.
  data::TMemDataSet DataSet;
  TfrxDBDataset Source;
  TfrxReport Report;
  int FailAt = 0;
  // Stays at -1 as long as Revisa has not thrown.
  int SpooledWhenFailing = -1;
  explicit TNumbered(int pInRows) {
    data::TDataPacket packet;
    packet.FieldDefs = {{QStringLiteral("N"), data::TFieldType::ftInteger},
                        {QStringLiteral("NOMBRE"), data::TFieldType::ftString, 30}};
    for (int i = 1; i <= pInRows; ++i)
      packet.Rows.push_back({i, QStringLiteral("FILA %1").arg(i)});
    DataSet.SetData(std::move(packet));
    // Both names must match the Datasets entry of the XML, DataSet and DataSetName, or the memos
    // would not find their fields.
    Source.Name = QStringLiteral("frxDBFilas");
    Source.UserName = QStringLiteral("Filas");
    Source.DataSet = &DataSet;
    Report.AddHostDataSet(&Source);
    Report.ShowProgress = false;
    QBuffer xml;
    xml.setData(kNumbered);
    xml.open(QIODevice::ReadOnly);
    Report.LoadFromStream(xml);
    Report.AddFunction(QStringLiteral("function Revisa(n: Integer): String;"));
    // Runs whenever a memo calls Revisa. A missing argument reads as 0, which cannot equal FailAt
    // because that has to be above 0.
    Report.OnUserFunction = [this](const QString &, QVariantList &pArgs) -> QVariant {
      if (FailAt > 0 && pArgs.value(0).toInt() == FailAt) {
        // Noted before the throw, because once PrepareReport has failed the count at that moment
        // can no longer be asked for.
        SpooledWhenFailing = Report.PreparedPages.SpooledPages();
        throw rtl::Exception(QStringLiteral("Fila rechazada"));
      }
      return QStringLiteral("ok");
    };
  }
};

TEST_F(PageSpool, TheEnginesTwoPassesOverSpooledPagesGiveTheSameReport) {
  TNumbered memory(2500);
  // The threshold belongs to the report's prepared pages and is set before PrepareReport, which
  // fills them.
  memory.Report.PreparedPages.SetSpoolThreshold(0);
  ASSERT_TRUE(memory.Report.PrepareReport());
  TNumbered spooled(2500);
  spooled.Report.PreparedPages.SetSpoolThreshold(1);
  ASSERT_TRUE(spooled.Report.PrepareReport());
  const TfrxPreparedPages &pages = spooled.Report.PreparedPages;
  ASSERT_GT(pages.Count(), 20);
  EXPECT_EQ(pages.SpooledPages(), pages.Count() - 2);
  // On the last page the page number equals the total, so one argument fills both places.
  const QString last = QStringLiteral("Página %1 de %1").arg(pages.Count());
  EXPECT_EQ(pages.Text(pages.Page(pages.Count() - 1).Items.front()), last);
  // The first page was spooled long before the total was known, so this shows that the number
  // still reached it.
  EXPECT_EQ(pages.Text(pages.Page(0).Items.front()),
            QStringLiteral("Página 1 de %1").arg(pages.Count()));
  ExpectSameContent(memory.Report.PreparedPages, pages);
}

TEST_F(PageSpool, AFailedRunLeavesNothingBehindAndTheNextRunWorks) {
  const std::size_t before = OpenSpoolFiles().size();
  {
    TNumbered numbered(2500);
    numbered.Report.PreparedPages.SetSpoolThreshold(1);
    // Row 2000 of 2500 is far enough into the report for many pages to have been spooled by then.
    numbered.FailAt = 2000;
    EXPECT_THROW(numbered.Report.PrepareReport(), rtl::Exception);
    // It failed in the second pass, with pages already in the file.
    EXPECT_GT(numbered.SpooledWhenFailing, 10);
    EXPECT_TRUE(LeftInTmp().isEmpty()) << LeftInTmp().join(u' ').toStdString();

    // The same object runs again with the failure switched off, so anything the failed run left in
    // the report would show in this result.
    numbered.FailAt = 0;
    ASSERT_TRUE(numbered.Report.PrepareReport());
    EXPECT_GT(numbered.Report.PreparedPages.SpooledPages(), 10);
    TfrxCSVExport csv;
    csv.ShowDialog = false;
    csv.FileName = Out(QStringLiteral("filas.csv"));
    ASSERT_TRUE(numbered.Report.Export(csv));
    QFile file(csv.FileName);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // The first and the last row, with the function's result: the export covers the whole second
    // run.
    EXPECT_TRUE(bytes.contains("FILA 1 ok"));
    EXPECT_TRUE(bytes.contains("FILA 2500 ok"));
  }
  // Counted after numbered is gone, so it covers the files of the failed run as well as those of
  // the good one.
  EXPECT_EQ(OpenSpoolFiles().size(), before);
  EXPECT_TRUE(LeftInTmp().isEmpty());
}

} // namespace
} // namespace zplexar::report
