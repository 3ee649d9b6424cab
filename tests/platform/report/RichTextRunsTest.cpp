// Rich texts whose fonts, sizes, highlights and styles change inside a
// paragraph, and whose expressions are filled in: each stretch keeps its own
// look on the prepared pages, through the spool, in the PDF and on screen.
#include "ReportOutputFixtures.h"
#include "platform/report/ExportFilters.h"
#include "platform/report/Renderer.h"
#include "platform/report/Report.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QRegularExpression>
#include <QTemporaryDir>

namespace zplexar::report {
namespace {

// A rich view's property block holds the RTF document as a binary property.
QString RichPropData(const QByteArray &pRtf) {
  QByteArray data;
  data += char(8);
  data += "RichEdit";
  data += char(0x0A);
  const auto length = static_cast<quint32>(pRtf.size());
  for (int k = 0; k < 4; ++k)
    data += char((length >> (8 * k)) & 0xFF);
  data += pRtf;
  data += char(0);
  return QString::fromLatin1(data.toHex());
}

void LoadRich(TfrxReport &pReport, const QByteArray &pRtf, int pInRows) {
  const QString xml = QStringLiteral(R"(<TfrxReport><TfrxReportPage Name="P">
    <TfrxMasterData Name="MD" Height="60" RowCount="%1"><TfrxRichView Name="R" Width="500"
    Height="50" PropData="%2"/></TfrxMasterData></TfrxReportPage></TfrxReport>)")
                          .arg(pInRows)
                          .arg(RichPropData(pRtf));
  QBuffer buffer;
  buffer.setData(xml.toUtf8());
  buffer.open(QIODevice::ReadOnly);
  pReport.LoadFromStream(buffer);
}

constexpr QRgb kYellow = 0xFFFFFF00u;

const QByteArray kMixed = "{\\rtf1\\ansi{\\fonttbl{\\f0 Liberation Sans;}{\\f1 Liberation Serif;}}"
                          "{\\colortbl;\\red255\\green255\\blue0;}"
                          "\\f0\\fs20 Uno \\f1\\fs32 dos \\f0\\fs20\\highlight1 tres\\highlight0  "
                          "\\b cuatro\\b0\\par}";

// The paragraph takes its tallest font, so that its lines hold it; the
// smaller stretches say their size.
std::vector<TfrxTextRun> MixedRuns() {
  const double small = 10 * 96.0 / 72.0;
  TfrxTextRun uno(0, 4);
  uno.Height = small;
  TfrxTextRun serif(4, 4);
  serif.Family = QStringLiteral("Liberation Serif");
  TfrxTextRun highlighted(8, 4);
  highlighted.Back = kYellow;
  highlighted.Height = small;
  TfrxTextRun blank(12, 1);
  blank.Height = small;
  TfrxTextRun bold(13, 6, fs::Bold);
  bold.Height = small;
  return {uno, serif, highlighted, blank, bold};
}

QString Export(const TfrxPreparedPages &pPages, const QString &pStFile) {
  TfrxPDFExport pdf;
  pdf.ShowDialog = false;
  pdf.ShowProgress = false;
  pdf.FileName = pStFile;
  EXPECT_TRUE(pdf.Export(pPages));
  return fixtures::PdfText(pStFile);
}

TEST(RichTextRunsTest, EachRunOfAParagraphKeepsItsFontSizeAndHighlight) {
  TfrxReport report;
  LoadRich(report, kMixed, 1);
  ASSERT_TRUE(report.PrepareReport());
  const TfrxPreparedPages &pages = report.PreparedPages;
  ASSERT_EQ(pages.Page(0).Items.size(), 1u);
  const TfrxItem &item = pages.Page(0).Items[0];
  EXPECT_EQ(pages.Text(item), QStringLiteral("Uno dos tres cuatro"));
  // The first character gives the item's family, the tallest stretch its size.
  const TfrxTextStyle &style = pages.TextStyle(item.Style);
  EXPECT_EQ(style.Font.Family, QStringLiteral("Liberation Sans"));
  EXPECT_DOUBLE_EQ(style.Font.Height, 16 * 96.0 / 72.0);
  EXPECT_EQ(pages.Runs(item.Data), MixedRuns());

  // A saved and reloaded document keeps the runs' fonts and highlights.
  QBuffer buffer;
  buffer.open(QIODevice::ReadWrite);
  pages.SaveToStream(buffer);
  buffer.seek(0);
  TfrxPreparedPages loaded;
  loaded.LoadFromStream(buffer);
  EXPECT_EQ(loaded.Runs(loaded.Page(0).Items[0].Data), MixedRuns());

  // The PDF keeps the words in order and embeds both families.
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString file = dir.filePath(QStringLiteral("rico.pdf"));
  const QString text = Export(pages, file);
  EXPECT_TRUE(text.contains(QRegularExpression(QStringLiteral("Uno\\s+dos\\s+tres\\s+cuatro"))))
      << text.toStdString();
  const QString fonts = QString::fromUtf8(fixtures::Run(QStringLiteral("pdffonts"), {file}).Out);
  EXPECT_TRUE(fonts.contains(QStringLiteral("LiberationSerif"))) << fonts.toStdString();
  EXPECT_TRUE(fonts.contains(QStringLiteral("LiberationSans-Bold"))) << fonts.toStdString();

  // On screen the highlighted word stands on yellow, and only it.
  const QImage image = TfrxRenderer::RenderPage(pages, 0, 96);
  const QRectF rect = item.Rect();
  int yellowFrom = image.width(), yellowTo = -1;
  for (int y = static_cast<int>(rect.top()); y < static_cast<int>(rect.bottom()); ++y)
    for (int x = static_cast<int>(rect.left()); x < static_cast<int>(rect.right()); ++x)
      if (image.pixel(x, y) == kYellow) {
        yellowFrom = std::min(yellowFrom, x);
        yellowTo = std::max(yellowTo, x);
      }
  ASSERT_GE(yellowTo, 0) << "no highlight drawn";
  const std::vector<TfrxTextRun> runs = MixedRuns();
  const double before = TextWidth(QStringLiteral("Uno "), RunFont(style.Font, runs[0])) +
                        TextWidth(QStringLiteral("dos "), RunFont(style.Font, runs[1]));
  const double word = TextWidth(QStringLiteral("tres"), RunFont(style.Font, runs[2]));
  EXPECT_NEAR(yellowFrom, rect.left() + style.GapX + before, 2.0);
  EXPECT_NEAR(yellowTo - yellowFrom, word, 2.0);
}

TEST(RichTextRunsTest, ASpooledDocumentPrintsTheSameRuns) {
  // Enough rows for several pages, so that older pages and texts go to the spool.
  TfrxReport memory;
  LoadRich(memory, kMixed, 60);
  ASSERT_TRUE(memory.PrepareReport());
  TfrxReport spooled;
  spooled.PreparedPages.SetSpoolThreshold(1);
  LoadRich(spooled, kMixed, 60);
  ASSERT_TRUE(spooled.PrepareReport());
  ASSERT_GT(spooled.PreparedPages.Count(), 2);
  EXPECT_GT(spooled.PreparedPages.SpooledPages(), 0);
  ASSERT_EQ(spooled.PreparedPages.Count(), memory.PreparedPages.Count());
  for (int p = 0; p < spooled.PreparedPages.Count(); ++p) {
    SCOPED_TRACE(p);
    const TfrxPreparedPages &pages = spooled.PreparedPages;
    const TfrxPreparedPage &page = pages.Page(p);
    ASSERT_FALSE(page.Items.empty());
    for (const TfrxItem &item : page.Items) {
      EXPECT_EQ(pages.Text(item), QStringLiteral("Uno dos tres cuatro"));
      EXPECT_EQ(pages.Runs(item.Data), MixedRuns());
    }
  }
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString fromMemory =
      Export(memory.PreparedPages, dir.filePath(QStringLiteral("memoria.pdf")));
  EXPECT_EQ(fromMemory.count(QRegularExpression(QStringLiteral("Uno\\s+dos\\s+tres\\s+cuatro"))),
            60);
  EXPECT_EQ(Export(spooled.PreparedPages, dir.filePath(QStringLiteral("disco.pdf"))), fromMemory);
}

TEST(RichTextRunsTest, AnExpressionTakesTheLookOfThePlaceItStandsIn) {
  struct TCase {
    const char *Body;
    const char *Expected;
    std::vector<TfrxTextRun> Runs;
  };
  const TCase cases[] = {
      // A bold label and a plain value, as real templates write them.
      {"\\b 7. Frete:\\b0  [10 * 10] \\i total [1 + 2]!\\i0  fin",
       "7. Frete: 100 total 3! fin",
       {TfrxTextRun(0, 9, fs::Bold), TfrxTextRun(14, 8, fs::Italic)}},
      // A bold value, longer than its expression, and what follows moved along.
      {"a \\b [1 + 1]\\b0  b \\ul ['xy' + 'z']\\ulnone  c",
       "a 2 b xyz c",
       {TfrxTextRun(2, 1, fs::Bold), TfrxTextRun(6, 3, fs::Underline)}},
      // An empty pair prints nothing; the runs after it still fit their words.
      {"x [ ] \\b y\\b0  [ ]\\i z",
       "x  y z",
       {TfrxTextRun(3, 1, fs::Bold), TfrxTextRun(5, 1, fs::Italic)}},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Expected);
    TfrxReport report;
    LoadRich(report, QByteArray("{\\rtf1\\ansi ") + c.Body + "}", 1);
    ASSERT_TRUE(report.PrepareReport());
    const TfrxPreparedPages &pages = report.PreparedPages;
    ASSERT_EQ(pages.Page(0).Items.size(), 1u);
    const TfrxItem &item = pages.Page(0).Items[0];
    EXPECT_EQ(pages.Text(item), QString::fromUtf8(c.Expected));
    EXPECT_EQ(pages.Runs(item.Data), c.Runs);
  }
}

} // namespace
} // namespace zplexar::report
