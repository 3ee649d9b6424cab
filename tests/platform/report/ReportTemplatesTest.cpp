// What real templates carry beyond the basics: queries of connections the
// engine does not open, old property blocks, parents named oddly, dot-matrix
// pages, inline formats, the title's place, AutoWidth, subreports and system
// colours; checked on the prepared pages.
#include "platform/report/Expression.h"
#include "platform/report/Renderer.h"
#include "platform/report/Report.h"
#include "platform/rtl/Exception.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <map>

namespace zplexar::report {
namespace {

// Feeds a template to the report from memory. The text goes in as UTF-8, so accented literals in
// the tests reach the loader as multi-byte characters, and the buffer has to be open for reading
// before LoadFromStream is called.
void Load(TfrxReport &pReport, const QString &pStXml) {
  QBuffer buffer;
  buffer.setData(pStXml.toUtf8());
  buffer.open(QIODevice::ReadOnly);
  pReport.LoadFromStream(buffer);
}

// A text item pulled out of the prepared pages with its text already resolved. Page counts from
// zero. X and Y are page positions with the margin included, and they are floats, which is why
// expected values are cast to float before comparing.
struct TText {
  int Page;
  float X, Y, W;
  QString Text;
};

// Walks the pages in order and the items of each page in order, so the result keeps printing
// order. Items of other kinds are dropped, and a test that counts these entries says nothing about
// pictures or shapes.
std::vector<TText> Texts(const TfrxPreparedPages &pPages) {
  std::vector<TText> texts;
  for (int p = 0; p < pPages.Count(); ++p)
    for (const TfrxItem &item : pPages.Page(p).Items)
      if (item.Kind == TfrxItemKind::Text)
        texts.push_back({p, item.X, item.Y, item.W, pPages.Text(item)});
  return texts;
}

// Returns the first entry whose text matches exactly, or null when there is none, so callers
// assert on it before using it. The pointer goes into the given vector: keep that vector in a
// named variable, since a temporary would leave it dangling.
const TText *Find(const std::vector<TText> &pTexts, const QString &pStText) {
  for (const TText &text : pTexts)
    if (text.Text == pStText)
      return &text;
  return nullptr;
}

// The templates here set no margins, so these are the 10 mm page margins the engine applies by
// itself, about 37.8 units each. A memo at 0,0 in the first band printed lands exactly on kLeft,
// kTop.
const double kTop = MmToUnits(10);
const double kLeft = MmToUnits(10);

class ReportTemplatesTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The format settings are shared by the whole process and frxFormatSettings gives access to
    // the shared object itself. Each test starts from default values, and TearDown puts back what
    // was there, so neither earlier nor later tests see a change.
    m_saved = frxFormatSettings();
    frxFormatSettings() = TfrxFormatSettings();
  }
  void TearDown() override { frxFormatSettings() = m_saved; }
  TfrxFormatSettings m_saved;
};

TEST_F(ReportTemplatesTest, QueriesOfConnectionsTheEngineDoesNotOpenPrintEmptyWithAWarning) {
  for (const char *kind : {"TfrxDBXQuery", "TfrxIBXQuery", "TfrxFIBQuery", "TfrxNXTable"}) {
    SCOPED_TRACE(kind);
    TfrxReport report;
    // Q is declared both in the Datasets list and as a query on the data page, while Otro appears
    // nowhere but in an expression. The two reach the warnings by different routes, hence the two
    // messages checked below.
    Load(report,
         QStringLiteral(R"(<TfrxReport><Datasets><item DataSet="Q" DataSetName="Q"/></Datasets>
      <TfrxDataPage Name="Data"><%1 Name="Q" UserName="Q" SQL.Text="select X from T"/></TfrxDataPage>
      <TfrxReportPage Name="P">
      <TfrxReportTitle Name="T" Height="20"><TfrxMemoView Name="M" Width="200" Height="20"
        Text="a[Q.&#34;X&#34;]b [Otro.&#34;Y&#34;]c"/></TfrxReportTitle>
      <TfrxMasterData Name="MD" Top="50" Height="20" DataSet="Q" DataSetName="Q">
        <TfrxMemoView Name="F" Width="200" Height="20" Text="fila [Q.&#34;X&#34;]"/></TfrxMasterData>
      </TfrxReportPage></TfrxReport>)")
             .arg(QString::fromLatin1(kind)));
    ASSERT_TRUE(report.PrepareReport());
    const std::vector<TText> texts = Texts(report.PreparedPages);
    // The master band runs over Q, which has no rows, so it prints nothing and only the title's
    // memo remains. Preparing the report still succeeds.
    ASSERT_EQ(texts.size(), 1u);
    // Both field references expand to nothing and the literal text around them stays: a, then b
    // with the space that follows it, then c.
    EXPECT_EQ(texts[0].Text, QStringLiteral("ab c"));
    EXPECT_TRUE(report.Warnings().contains(
        QStringLiteral("El conjunto de datos 'Q' (%1) usa una conexión que este motor no abre; se "
                       "imprime vacío.")
            .arg(QString::fromLatin1(kind))))
        << report.Warnings().join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(report.Warnings().contains(
        QStringLiteral("El conjunto de datos 'Otro' no está disponible; se imprime vacío.")));
  }
}

// A property stream: the Datasets list with one item, then what pStTail adds.
QString PropData(const QByteArray &pItem, const QByteArray &pTail) {
  QByteArray stream;
  // A name is written as one length byte and then its characters; 8 is the length of Datasets.
  stream += char(8);
  stream += "Datasets";
  stream += char(0x01); // list
  stream += char(0x01); // an item: a list holding one string
  // 0x06 marks a short string, whose length is the single byte that follows. An item longer than
  // 255 bytes would not fit this form.
  stream += char(0x06);
  stream += char(pItem.size());
  stream += pItem;
  // Two terminators in a row: the first closes the item, the second closes the list of items.
  // Leaving one out would make the tail be read as part of the list instead of as the next
  // property.
  stream += char(0x00);
  stream += char(0x00);
  stream += pTail;
  stream += char(0x00);
  // The hex digits are written in upper case here and in lower case in the rich text test, so
  // between them the tests cover both spellings.
  return QString::fromLatin1(stream.toHex().toUpper());
}

TEST_F(ReportTemplatesTest, PropertyBlocksDecodeLegacyBytesAndStopAtUnknownTypes) {
  // "Año" written by a designer in Windows-1252: the ñ is the byte F1.
  const QByteArray item = QByteArray(" DataSet=\"frxCuenta\" DataSetName=\"A") + char(0xF1) + "o\"";
  struct TCase {
    QByteArray Tail;
    const char *Warning; // empty: none
  };
  // The tail is a 5-byte name, Extra, then type byte 0x44, which is the 68 of the message, then
  // two bytes of content: 1 + 5 + 1 + 2 = 9. The literal is split after \x05 because the E of
  // Extra is a hex digit and would be taken into the escape.
  const TCase cases[] = {
      {QByteArray(), ""},
      {QByteArray("\x05"
                  "Extra"
                  "\x44"
                  "\x01\x02",
                  9),
       "El bloque de propiedades de 'TfrxReport' tiene un valor de tipo 68 que no se reconoce; "
       "se ignora desde ahí."},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Warning);
    TfrxReport report;
    Load(report,
         QStringLiteral(R"(<TfrxReport PropData="%1"><TfrxReportPage Name="P"/></TfrxReport>)")
             .arg(PropData(item, c.Tail)));
    // These checks hold for both cases: what was decoded before the unknown type is kept, and only
    // the rest of the block is given up.
    ASSERT_EQ(report.DataSetList().size(), 1u);
    EXPECT_EQ(report.DataSetList()[0].DataSetName, QStringLiteral("frxCuenta"));
    EXPECT_EQ(report.DataSetList()[0].UserName, QStringLiteral("Año"));
    // A case with no warning text demands that the list of warnings be empty, not merely that the
    // known message be absent.
    if (*c.Warning)
      EXPECT_TRUE(report.Warnings().contains(QString::fromUtf8(c.Warning)))
          << report.Warnings().join(QLatin1Char('\n')).toStdString();
    else
      EXPECT_TRUE(report.Warnings().isEmpty());
  }
}

TEST_F(ReportTemplatesTest, AParentWrittenWithADotBeforeItsNameIsTheFileBesideTheTemplate) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  // A failed ASSERT inside a lambda leaves only the lambda, so the test would go on and fail later
  // at the load. The file object closes when the lambda returns, which puts the content on disk
  // before the report reads it.
  auto write = [&dir](const char *pName, const QString &pStXml) {
    QFile file(dir.filePath(QString::fromLatin1(pName)));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(pStXml.toUtf8());
  };
  write("Base.fr3", QStringLiteral(R"(<TfrxReport><TfrxReportPage Name="Page1">
    <TfrxReportTitle Name="T" Height="20"><TfrxMemoView Name="M" Width="200" Height="20"
    Text="base"/></TfrxReportTitle></TfrxReportPage></TfrxReport>)"));
  // The parent path goes up one folder and puts a dot before the name, yet the file written above
  // is Base.fr3 in the same folder. The inherited elements are matched by name: the new memo N
  // goes into band T of Page1, which already holds M.
  write("Hija.fr3", QStringLiteral(R"(<inherited ParentReport="..\.Base.fr3">
    <inherited Name="Page1"><inherited Name="T"><TfrxMemoView Name="N" Top="0" Left="300"
    Width="100" Height="20" Text="hija"/></inherited></inherited></inherited>)"));
  TfrxReport report;
  // Loaded by file name and not through Load, because the parent is searched for relative to the
  // template's own folder, which a stream does not have.
  report.LoadFromFile(dir.filePath(QStringLiteral("Hija.fr3")));
  ASSERT_TRUE(report.PrepareReport());
  const std::vector<TText> texts = Texts(report.PreparedPages);
  ASSERT_NE(Find(texts, QStringLiteral("base")), nullptr);
  ASSERT_NE(Find(texts, QStringLiteral("hija")), nullptr);
  // The child's memo is measured from the page margin like a memo of the parent, so both texts
  // come out in the same title band.
  EXPECT_FLOAT_EQ(Find(texts, QStringLiteral("hija"))->X, static_cast<float>(kLeft + 300));
}

TEST_F(ReportTemplatesTest, ADotMatrixPageIsDrawnAsATextPage) {
  TfrxReport report;
  Load(report, QStringLiteral(R"(<TfrxReport DotMatrixReport="True"><TfrxDMPPage Name="P">
    <TfrxReportTitle Name="T" Height="20"><TfrxDMPMemoView Name="M" Left="20" Width="200"
    Height="20" Text="matriz [1 + 1]"/></TfrxReportTitle></TfrxDMPPage></TfrxReport>)"));
  ASSERT_TRUE(report.PrepareReport());
  const std::vector<TText> texts = Texts(report.PreparedPages);
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0].Text, QStringLiteral("matriz 2"));
  EXPECT_FLOAT_EQ(texts[0].X, static_cast<float>(kLeft + 20));
  // Dot-matrix pages and memos count as supported objects: the expression is evaluated, Left is
  // kept, and no warning is raised.
  EXPECT_TRUE(report.Warnings().isEmpty());
}

TEST_F(ReportTemplatesTest, InlineFormatsApplyToTheirExpression) {
  struct TCase {
    const char *Text;
    const char *Expected;
  };
  // In a number format the character before the digit count is the decimal separator, and the
  // other one groups thousands, so 1234.5 gives 1.234,50 or 1,234.50. The boolean format lists the
  // false text first, so 1 > 0 picks Sí. In the last case the #n is inside a quoted string and
  // therefore is text, not a format.
  constexpr TCase cases[] = {
      {"[1234.5 #n%2,2n]", "1.234,50"}, {"[1234.5 #n%2.2n] u.", "1,234.50 u."},
      {"[1234.5]", "1234.5"},           {"[EncodeDate(2024, 3, 5) #ddd/mm/yyyy]", "05/03/2024"},
      {"[1 &gt; 0 #bNo,Sí]", "Sí"},     {"['a #n' + 'b']", "a #nb"},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Text);
    TfrxReport report;
    // The inserted text holds %2 itself. One arg call does not scan what it has just inserted, but
    // a second call chained after it would replace that %2 and spoil the format.
    Load(report, QStringLiteral(R"(<TfrxReport><TfrxReportPage Name="P">
      <TfrxReportTitle Name="T" Height="20"><TfrxMemoView Name="M" Width="200" Height="20"
      Text="%1"/></TfrxReportTitle></TfrxReportPage></TfrxReport>)")
                     .arg(QString::fromUtf8(c.Text)));
    ASSERT_TRUE(report.PrepareReport());
    ASSERT_EQ(Texts(report.PreparedPages).size(), 1u);
    EXPECT_EQ(Texts(report.PreparedPages)[0].Text.toStdString(), std::string(c.Expected));
  }
}

TEST_F(ReportTemplatesTest, TheReportTitleComesBeforeThePageHeaderUnlessThePageSaysNot) {
  struct TCase {
    const char *PageAttributes;
    double TitleY, HeaderY;
  };
  // The template draws the header above the title in both cases, so the order comes from the page
  // attribute and not from Top. The first band printed starts at kTop and the other follows it by
  // the first one's height: 30 for the title, 40 for the header.
  const TCase cases[] = {
      {"", kTop, kTop + 30},
      {"TitleBeforeHeader=\"False\"", kTop + 40, kTop},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.PageAttributes);
    TfrxReport report;
    Load(report, QStringLiteral(R"(<TfrxReport><TfrxReportPage Name="P" %1>
      <TfrxPageHeader Name="PH" Top="10" Height="40"><TfrxMemoView Name="H" Width="200" Height="20"
      Text="cabecera [Page#]"/></TfrxPageHeader>
      <TfrxReportTitle Name="T" Top="60" Height="30"><TfrxMemoView Name="M" Width="200" Height="20"
      Text="título"/></TfrxReportTitle></TfrxReportPage></TfrxReport>)")
                     .arg(QString::fromLatin1(c.PageAttributes)));
    ASSERT_TRUE(report.PrepareReport());
    const std::vector<TText> texts = Texts(report.PreparedPages);
    ASSERT_NE(Find(texts, QStringLiteral("título")), nullptr);
    ASSERT_NE(Find(texts, QStringLiteral("cabecera 1")), nullptr);
    EXPECT_FLOAT_EQ(Find(texts, QStringLiteral("título"))->Y, static_cast<float>(c.TitleY));
    EXPECT_FLOAT_EQ(Find(texts, QStringLiteral("cabecera 1"))->Y, static_cast<float>(c.HeaderY));
  }
}

TEST_F(ReportTemplatesTest, AutoWidthMemosAreAsWideAsTheirText) {
  TfrxReport report;
  // The short memo starts much too wide and the long one much too narrow, so the test sees
  // AutoWidth both shrink and grow. Fijo has no AutoWidth and must keep its 10 units even though
  // its text may need more.
  Load(report, QStringLiteral(R"(<TfrxReport><TfrxReportPage Name="P">
    <TfrxReportTitle Name="T" Height="40">
    <TfrxMemoView Name="Corto" AutoWidth="True" Width="400" Height="20" Text="ab"/>
    <TfrxMemoView Name="Largo" AutoWidth="True" Top="20" Width="10" Height="20"
      Text="[FormatDateTime('dd/mm/yyyy', EncodeDate(2024, 1, 2))] 10:20:30"/>
    <TfrxMemoView Name="Fijo" Left="500" Width="10" Height="20" Text="fijo"/>
    </TfrxReportTitle></TfrxReportPage></TfrxReport>)"));
  ASSERT_TRUE(report.PrepareReport());
  const std::vector<TText> texts = Texts(report.PreparedPages);
  ASSERT_EQ(texts.size(), 3u);
  const TText *shortText = Find(texts, QStringLiteral("ab"));
  const TText *longText = Find(texts, QStringLiteral("02/01/2024 10:20:30"));
  ASSERT_TRUE(shortText && longText);
  // Measured widths depend on the fonts of the machine, so they are checked against wide limits
  // rather than exact values.
  EXPECT_LT(shortText->W, 30.0f);
  EXPECT_GT(shortText->W, 10.0f);
  EXPECT_GT(longText->W, 100.0f);
  EXPECT_FLOAT_EQ(Find(texts, QStringLiteral("fijo"))->W, 10.0f);
}

TEST_F(ReportTemplatesTest, ASubreportPrintsItsPageInPlaceAndNotAsAPageOfItsOwn) {
  TfrxReport report;
  // Sub sits at 50,10 inside a title 40 high and points to Page2 by name. Three rows of 25 need 75
  // units, more than the title has left below that point, so the case covers rows running past
  // their band.
  Load(report, QStringLiteral(R"(<TfrxReport><TfrxReportPage Name="Page1">
    <TfrxReportTitle Name="T" Height="40"><TfrxMemoView Name="M" Width="40" Height="20"
    Text="principal"/><TfrxSubreport Name="Sub" Left="50" Top="10" Width="200" Height="20"
    Page="Page2"/></TfrxReportTitle>
    <TfrxReportSummary Name="S" Top="100" Height="20"><TfrxMemoView Name="Fin" Width="40"
    Height="20" Text="fin"/></TfrxReportSummary></TfrxReportPage>
    <TfrxReportPage Name="Page2"><TfrxMasterData Name="MD2" Height="25" RowCount="3">
    <TfrxMemoView Name="L" Width="100" Height="20" Text="fila [Line#]"/></TfrxMasterData>
    </TfrxReportPage></TfrxReport>)"));
  ASSERT_TRUE(report.PrepareReport());
  // Page2 is a report page in the template, so without the link from Sub it would add a page of
  // its own here.
  EXPECT_EQ(report.PreparedPages.Count(), 1);
  const std::vector<TText> texts = Texts(report.PreparedPages);
  for (int i = 1; i <= 3; ++i) {
    const TText *row = Find(texts, QStringLiteral("fila %1").arg(i));
    ASSERT_NE(row, nullptr) << i;
    EXPECT_FLOAT_EQ(row->X, static_cast<float>(kLeft + 50));
    // Offsets count from the subreport object's own corner: the rows start 10, 35 and 60 units
    // below the top margin.
    EXPECT_FLOAT_EQ(row->Y, static_cast<float>(kTop + 10 + 25 * (i - 1)));
  }
  // The summary follows the lower of the title and the subreport's rows.
  ASSERT_NE(Find(texts, QStringLiteral("fin")), nullptr);
  EXPECT_FLOAT_EQ(Find(texts, QStringLiteral("fin"))->Y, static_cast<float>(kTop + 10 + 75));
  // No grey placeholder for the subreport object.
  for (const TfrxItem &item : report.PreparedPages.Page(0).Items)
    EXPECT_NE(item.Kind, TfrxItemKind::Shape);
}

TEST_F(ReportTemplatesTest, HighlightsApplyWhenTheirConditionHolds) {
  struct TCase {
    // A fragment placed at the end of the memo's opening tag. The first form is attributes only;
    // the second starts with the > that closes the tag and goes on with child elements.
    const char *Memo;
    QRgb NegativeColor, PositiveColor;
    QRgb NegativeFill;
    std::uint8_t NegativeStyle;
    bool ZeroShown;
  };
  // The colours in the template are BGR numbers: 255 is red and 65535 is yellow. In the list form
  // ApplyFill is False, so the yellow BackColor must have no effect and the fill stays kNoColor.
  const TCase cases[] = {
      // The old single highlight.
      {R"(Highlight.Condition="Value &lt; 0" Highlight.Font.Color="255" Highlight.Font.Style="1"
          Highlight.Color="65535")",
       0xFFFF0000u, 0xFF000000u, 0xFFFFFF00u, fs::Bold, true},
      // The new list: a red font for negatives, zeros hidden.
      {R"(><Highlights><item Condition="Value &lt; 0" Font.Color="255" ApplyFill="False"
          Fill.BackColor="65535"/><item Condition="Value = 0" Visible="False"/></Highlights>)",
       0xFFFF0000u, 0xFF000000u, kNoColor, 0, false},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Memo);
    const QString memo = QString::fromUtf8(c.Memo);
    // The leading > tells the two forms apart, and so decides whether the memo needs a closing tag
    // or just the end of an empty element.
    const bool listForm = memo.startsWith(QLatin1Char('>'));
    TfrxReport report;
    // The expression (Line - 2) * 5 gives -5, 0 and 5 for the three rows: one negative, one zero
    // and one positive value for the conditions to act on.
    Load(report,
         QStringLiteral(R"(<TfrxReport><TfrxReportPage Name="P">
      <TfrxMasterData Name="MD" Height="20" RowCount="3"><TfrxMemoView Name="M" Width="200"
      Height="20" Text="[(&lt;Line#&gt; - 2) * 5]" %1%2</TfrxMasterData></TfrxReportPage></TfrxReport>)")
             .arg(memo, listForm ? QStringLiteral("</TfrxMemoView>") : QStringLiteral("/>")));
    ASSERT_TRUE(report.PrepareReport());
    const TfrxPreparedPages &pages = report.PreparedPages;
    std::map<QString, TfrxTextStyle> styles;
    // The styles are keyed by printed text, which works because the three rows print different
    // texts.
    for (const TfrxItem &item : pages.Page(0).Items)
      if (item.Kind == TfrxItemKind::Text)
        styles[pages.Text(item)] = pages.TextStyle(item.Style);
    // Presence is checked first because the [] of a map adds a default style for a missing key,
    // and the comparisons below would then be made against that.
    ASSERT_EQ(styles.count(QStringLiteral("-5")), 1u);
    ASSERT_EQ(styles.count(QStringLiteral("5")), 1u);
    EXPECT_EQ(styles[QStringLiteral("-5")].Font.Color, c.NegativeColor);
    EXPECT_EQ(styles[QStringLiteral("-5")].Font.Style, c.NegativeStyle);
    EXPECT_EQ(styles[QStringLiteral("-5")].Fill, c.NegativeFill);
    EXPECT_EQ(styles[QStringLiteral("5")].Font.Color, c.PositiveColor);
    EXPECT_EQ(styles[QStringLiteral("5")].Fill, kNoColor);
    // A row hidden by its highlight leaves no text item at all, not an empty one.
    EXPECT_EQ(styles.count(QStringLiteral("0")), c.ZeroShown ? 1u : 0u);
  }
}

TEST_F(ReportTemplatesTest, HtmlTagsInMemosBecomeStyledRunsThatAreDrawn) {
  TfrxReport report;
  // The tags are escaped twice over: reading the XML turns &lt;b&gt; into a real tag for the memo,
  // and &amp;amp; into &amp;, which the memo's own HTML step then turns into a plain &.
  Load(report,
       QStringLiteral(R"(<TfrxReport><TfrxReportPage Name="P">
    <TfrxReportTitle Name="T" Height="40"><TfrxMemoView Name="M" AllowHTMLTags="True" Width="600"
    Height="30" Font.Height="-20" Text="%1"/></TfrxReportTitle></TfrxReportPage></TfrxReport>)")
           .arg(QStringLiteral("a &lt;b&gt;negrita&lt;/b&gt; &lt;font color=&#34;#FF0000&#34;"
                               "&gt;rojo&lt;/font&gt; H&lt;sub&gt;2&lt;/sub&gt;O x&lt;sup&gt;"
                               "2&lt;/sup&gt; &lt;i&gt;&lt;u&gt;y&lt;/u&gt;&lt;/i&gt; "
                               "&amp;amp;")));
  ASSERT_TRUE(report.PrepareReport());
  TfrxPreparedPages &pages = report.PreparedPages;
  ASSERT_EQ(pages.Page(0).Items.size(), 1u);
  const TfrxItem item = pages.Page(0).Items[0];
  EXPECT_EQ(pages.Text(item), QStringLiteral("a negrita rojo H2O x2 y &"));
  // Each run is start, length, style, colour and a last value of -1 for subscript or 1 for
  // superscript. Positions count in the text without tags: negrita starts at 2 and has 7 letters,
  // rojo at 10, the 2 of H2O at 16. Untagged stretches have no run, and nested tags join into one,
  // as italic and underline do at 22.
  const std::vector<TfrxTextRun> expected = {
      {2, 7, fs::Bold, kNoColor, 0},
      {10, 4, 0, 0xFFFF0000u, 0},
      {16, 1, 0, kNoColor, -1},
      {20, 1, 0, kNoColor, 1},
      {22, 1, static_cast<std::uint8_t>(fs::Italic | fs::Underline), kNoColor, 0}};
  EXPECT_EQ(pages.Runs(item.Data), expected);
  // The runs survive a save and a load of the prepared report.
  QBuffer buffer;
  buffer.open(QIODevice::ReadWrite);
  pages.SaveToStream(buffer);
  // Saving leaves the position at the end of the buffer, so without going back the load would find
  // nothing to read.
  buffer.seek(0);
  TfrxPreparedPages loaded;
  loaded.LoadFromStream(buffer);
  // The key is taken from the loaded item and not from the saved one, so the test does not require
  // the numbering to survive, only the link between item and runs.
  EXPECT_EQ(loaded.Runs(loaded.Page(0).Items[0].Data), expected);
  // The red word is drawn red.
  const QImage image = TfrxRenderer::RenderPage(pages, 0, 96);
  int red = 0;
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 400; ++x) {
      const QRgb pixel = image.pixel(x, y);
      // Smoothed letter edges mix red with the background, so the test takes any clearly red pixel
      // and asks for a modest number of them.
      red += qRed(pixel) > 200 && qGreen(pixel) < 80 && qBlue(pixel) < 80;
    }
  EXPECT_GT(red, 20);
}

TEST_F(ReportTemplatesTest, BarCodesQrCodesAndCheckBoxesAreDrawnAndTheRestNamed) {
  TfrxReport report;
  // The raw string needs its own delimiter: the QR expression ends in a parenthesis followed by a
  // quote, which would close a plain raw string early.
  Load(report, QStringLiteral(R"xml(<TfrxReport><TfrxReportPage Name="P">
    <TfrxReportTitle Name="T" Height="200">
    <TfrxBarCodeView Name="Barras" Width="200" Height="50" BarType="bcCode128" Text="12345"/>
    <TfrxBarcode2DView Name="Qr" Top="60" Width="80" Height="80" BarType="bcCodeQR"
      Expression="'https://ejemplo.co/' + IntToStr(7)"/>
    <TfrxBarCodeView Name="Malo" Left="300" Width="100" Height="50" BarType="bcCodeEAN13"
      Text="abc"/>
    <TfrxCheckBoxView Name="Si" Left="300" Top="60" Width="20" Height="20" Checked="True"/>
    <TfrxCheckBoxView Name="No" Left="330" Top="60" Width="20" Height="20" Expression="1 &gt; 2"
      UncheckStyle="usCross"/>
    <TfrxChartView Name="Grafico" Left="400" Top="60" Width="100" Height="80"/>
    <TfrxGradientView Name="Degradado" Top="150" Width="100" Height="40" BeginColor="16777215"
      EndColor="255" Style="gsHorizontal"/>
    </TfrxReportTitle></TfrxReportPage></TfrxReport>)xml"));
  ASSERT_TRUE(report.PrepareReport());
  const TfrxPreparedPages &pages = report.PreparedPages;
  std::vector<TfrxItem> pictures;
  QStringList texts;
  for (const TfrxItem &item : pages.Page(0).Items) {
    if (item.Kind == TfrxItemKind::Picture)
      pictures.push_back(item);
    if (item.Kind == TfrxItemKind::Text)
      texts.append(pages.Text(item));
  }
  // The pictures are the bar code, the QR code and the gradient, in template order, and the checks
  // below index them that way. Malo adds none, because its letters cannot be encoded as EAN-13,
  // and neither do the chart and the check boxes.
  ASSERT_EQ(pictures.size(), 3u);
  // The gradient runs from white on the left to red on the right.
  const QImage gradient = pages.Picture(pictures[2].Data);
  EXPECT_FLOAT_EQ(pictures[2].Y, static_cast<float>(kTop + 150));
  // Green is the channel that tells the ends apart: 255 in white and 0 in red, while the red
  // channel is full in both.
  EXPECT_GT(qGreen(gradient.pixel(0, gradient.height() / 2)), 240);
  EXPECT_LT(qGreen(gradient.pixel(gradient.width() - 1, gradient.height() / 2)), 20);
  EXPECT_GT(qRed(gradient.pixel(gradient.width() - 1, gradient.height() / 2)), 240);
  EXPECT_FLOAT_EQ(pictures[0].W, 200.0f);
  EXPECT_FLOAT_EQ(pictures[1].Y, static_cast<float>(kTop + 60));
  // A bar code has bars: dark and light columns across its middle row.
  const QImage bars = pages.Picture(pictures[0].Data);
  int changes = 0;
  // Counts the places along one row where neighbouring pixels switch between dark and light. A
  // blank or solid picture gives no switches.
  for (int x = 1; x < bars.width(); ++x)
    changes += (qGray(bars.pixel(x, bars.height() / 3)) < 128) !=
               (qGray(bars.pixel(x - 1, bars.height() / 3)) < 128);
  EXPECT_GT(changes, 20);
  const QImage qr = pages.Picture(pictures[1].Data);
  EXPECT_EQ(qr.width(), qr.height());
  // Check boxes are printed as text items. The first is set by Checked, the second by an
  // expression that is false, and with usCross an unchecked box still prints a cross.
  EXPECT_EQ(texts, (QStringList{QStringLiteral("\u2714"), QStringLiteral("\u2718")}));
  EXPECT_TRUE(report.Warnings().contains(
      QStringLiteral("El objeto 'Grafico' (TfrxChartView) no se dibuja; se imprime su marco.")));
  // Only the start of the message is compared, as the reason that follows it is left open.
  bool badCode = false;
  for (const QString &warning : report.Warnings())
    badCode = badCode || warning.startsWith(QStringLiteral("El código 'abc' de 'Malo' no se puede "
                                                           "dibujar: "));
  EXPECT_TRUE(badCode) << report.Warnings().join(QLatin1Char('\n')).toStdString();
}

TEST_F(ReportTemplatesTest, ASuppressedRepeatedValuePrintsEmpty) {
  TfrxReport report;
  // The expression gives 1, 1, 2, 2, 3 for the five rows, so rows 2 and 4 repeat the value above
  // them.
  Load(report, QStringLiteral(R"(<TfrxReport><TfrxReportPage Name="P">
    <TfrxMasterData Name="MD" Height="20" RowCount="5"><TfrxMemoView Name="M" Width="200"
    Height="20" SuppressRepeated="True" Text="grupo [(&lt;Line#&gt; + 1) div 2]"/>
    </TfrxMasterData></TfrxReportPage></TfrxReport>)"));
  ASSERT_TRUE(report.PrepareReport());
  QStringList texts;
  for (const TText &text : Texts(report.PreparedPages))
    texts.append(text.Text);
  // A suppressed repeat still leaves a text item with empty text, so the list keeps five entries
  // and the rows stay in their places.
  EXPECT_EQ(texts, (QStringList{QStringLiteral("grupo 1"), QString(), QStringLiteral("grupo 2"),
                                QString(), QStringLiteral("grupo 3")}));
}

TEST_F(ReportTemplatesTest, RichTextPrintsItsStyledText) {
  // One space after a control word ends it and is not printed, so the double space after \b0
  // yields a single one. \'e1 is the byte for á, and \par becomes a line break of two characters.
  const QByteArray rtf =
      "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}{\\colortbl;\\red255\\green0\\blue0;}"
      "\\f0 Hola \\b negrita\\b0  y \\i it\\'e1lica\\i0\\par segunda [1 + 2]}";
  // The rich view's block holds the RTF document as a binary property.
  struct TCase {
    QByteArray Rtf;
    const char *Expected;
    size_t Runs;
  };
  // Only the stretches with a style make a run: bold and italic in the first document, bold and
  // underline in the second. The first case also shows that expressions inside the RTF are
  // evaluated.
  const TCase cases[] = {
      {rtf, "Hola negrita y itálica\r\nsegunda 3", 2},
      {QByteArray("{\\rtf1 a \\b b\\b0  \\ul c\\ulnone}"), "a b c", 2},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Expected);
    QByteArray data;
    data += char(8);
    data += "RichEdit";
    // 0x0A marks a binary value. Its length follows in four bytes, lowest first, which the loop
    // below writes, and after the document a zero byte ends the property list.
    data += char(0x0A);
    const quint32 length = static_cast<quint32>(c.Rtf.size());
    for (int k = 0; k < 4; ++k)
      data += char((length >> (8 * k)) & 0xFF);
    data += c.Rtf;
    data += char(0);
    TfrxReport report;
    Load(report, QStringLiteral(R"(<TfrxReport><TfrxReportPage Name="P">
      <TfrxReportTitle Name="T" Height="60"><TfrxRichView Name="R" Width="300" Height="50"
      PropData="%1"/></TfrxReportTitle></TfrxReportPage></TfrxReport>)")
                     .arg(QString::fromLatin1(data.toHex())));
    ASSERT_TRUE(report.PrepareReport());
    const TfrxPreparedPages &pages = report.PreparedPages;
    ASSERT_EQ(pages.Page(0).Items.size(), 1u);
    const TfrxItem &item = pages.Page(0).Items[0];
    EXPECT_EQ(pages.Text(item).toStdString(), std::string(c.Expected));
    EXPECT_EQ(pages.Runs(item.Data).size(), c.Runs);
    // Only warnings naming this view are ruled out; others would not fail the test.
    EXPECT_FALSE(report.Warnings().join(QLatin1Char(' ')).contains(QStringLiteral("'R'")));
  }
}

TEST_F(ReportTemplatesTest, ChartsDrawTheirSeriesFromRowsOrFixedValues) {
  data::TDataPacket packet;
  packet.FieldDefs = {{QStringLiteral("MES"), data::TFieldType::ftString, 10},
                      {QStringLiteral("VENTAS"), data::TFieldType::ftFloat}};
  packet.Rows = {
      {QStringLiteral("ene"), 10.0}, {QStringLiteral("feb"), 30.0}, {QStringLiteral("mar"), 20.0}};
  // The data set and its wrapper are handed on by pointer, so they are declared before the report:
  // locals are destroyed in reverse order, and the report goes first.
  data::TMemDataSet rows;
  rows.SetData(packet);
  TfrxDBDataset ventas;
  // Name is what the template's DataSet attribute refers to, and UserName is what its DataSetName
  // and the field expressions use. Both must agree with the template for the rows to be found.
  ventas.Name = QStringLiteral("frxVentas");
  ventas.UserName = QStringLiteral("Ventas");
  ventas.DataSet = &rows;
  // The stored chart settings name the kind of series.
  const QString pie = QString::fromLatin1(QByteArray("....TPieSeries....").toHex());
  TfrxReport report;
  report.AddHostDataSet(&ventas);
  Load(report, QStringLiteral(R"(<TfrxReport><Datasets><item DataSet="frxVentas"
    DataSetName="Ventas"/></Datasets><TfrxReportPage Name="P">
    <TfrxReportTitle Name="T" Height="200">
    <TfrxChartView Name="Barras" Width="200" Height="100"><SeriesData><item DataType="dtDBData"
      DataSetName="Ventas" Source1="Ventas.&#34;MES&#34;" Source2="Ventas.&#34;VENTAS&#34;"/>
    </SeriesData></TfrxChartView>
    <TfrxChartView Name="Torta" Top="100" Width="200" Height="100" Chart.PropData="%1">
      <SeriesData><item DataType="dtFixedData" Source1="a;b" Source2="1;3"/></SeriesData>
    </TfrxChartView>
    </TfrxReportTitle></TfrxReportPage></TfrxReport>)")
                   .arg(pie));
  ASSERT_TRUE(report.PrepareReport());
  EXPECT_TRUE(report.Warnings().isEmpty())
      << report.Warnings().join(QLatin1Char('\n')).toStdString();
  const TfrxPreparedPages &pages = report.PreparedPages;
  std::vector<QImage> charts;
  for (const TfrxItem &item : pages.Page(0).Items)
    if (item.Kind == TfrxItemKind::Picture)
      charts.push_back(pages.Picture(item.Data));
  ASSERT_EQ(charts.size(), 2u);
  // Bars: the middle month's bar is the tallest, coloured from its bottom up.
  auto barTop = [&](const QImage &pImage, int pInX) {
    for (int y = 0; y < pImage.height(); ++y)
      if (pImage.pixel(pInX, y) == 0xFF4472C4u)
        return y;
    return pImage.height();
  };
  const QImage &bars = charts[0];
  // The plot leaves 8 pixels free at each side and splits the rest into three equal slots. In a
  // picture 200 wide a slot is 61 pixels, and the columns probed are the slot centres 38, 99 and
  // 160.
  const int slot = (bars.width() - 16) / 3;
  const int jan = barTop(bars, 8 + slot / 2), feb = barTop(bars, 8 + slot + slot / 2),
            mar = barTop(bars, 8 + 2 * slot + slot / 2);
  // Sales of 10, 30 and 20 must order the tops as February highest, then March, then January.
  EXPECT_LT(feb, mar);
  EXPECT_LT(mar, jan);
  EXPECT_LT(jan, bars.height());
  // The pie has a slice in each of its first two colours.
  int first = 0, second = 0;
  for (int y = 0; y < charts[1].height(); ++y)
    for (int x = 0; x < charts[1].width(); ++x) {
      first += charts[1].pixel(x, y) == 0xFF4472C4u;
      second += charts[1].pixel(x, y) == 0xFFED7D31u;
    }
  // The values 1 and 3 give a quarter and three quarters of the pie, so the second colour covers
  // about three times the first. Asking for more than double leaves room for edge pixels.
  EXPECT_GT(second, first * 2);
  EXPECT_GT(first, 100);
}

TEST_F(ReportTemplatesTest, APageOfColumnsFillsEachColumnBeforeTheNextPage) {
  // A4 is 297 mm high: 277 mm of page hold 26 rows of 40 units below a title of 40.
  TfrxReport report;
  Load(report, QStringLiteral(R"(<TfrxReport><TfrxReportPage Name="P" Columns="2"
    ColumnWidth="95"><TfrxReportTitle Name="T" Height="40"><TfrxMemoView Name="M" Width="200"
    Height="20" Text="título"/></TfrxReportTitle>
    <TfrxMasterData Name="MD" Top="60" Height="40" RowCount="60"><TfrxMemoView Name="F"
    Width="100" Height="20" Text="fila [Line#]"/></TfrxMasterData></TfrxReportPage></TfrxReport>)"));
  ASSERT_TRUE(report.PrepareReport());
  const std::vector<TText> texts = Texts(report.PreparedPages);
  const double usable = MmToUnits(277);
  // Whole rows only: (1046.9 - 40) / 40 is 25.17, so 25 fit. Row 26 then heads the second column
  // and row 51 the next page, which the 60 rows of the template are enough to reach.
  const int perColumn = static_cast<int>((usable - 40) / 40);
  const TText *first = Find(texts, QStringLiteral("fila 1"));
  const TText *top = Find(texts, QStringLiteral("fila %1").arg(perColumn + 1));
  const TText *nextPage = Find(texts, QStringLiteral("fila %1").arg(2 * perColumn + 1));
  ASSERT_TRUE(first && top && nextPage);
  EXPECT_FLOAT_EQ(first->Y, static_cast<float>(kTop + 40));
  // The second column starts level with the first, one column to the right.
  EXPECT_EQ(top->Page, 0);
  // The second column starts below the title, not at the page top, so both columns hold the same
  // number of rows.
  EXPECT_FLOAT_EQ(top->Y, first->Y);
  // ColumnWidth is in millimetres, unlike the band and memo sizes, and has to be converted: 95 mm
  // is about 359 units.
  EXPECT_FLOAT_EQ(top->X, static_cast<float>(kLeft + MmToUnits(95)));
  // Both full: the next page, first column again.
  EXPECT_EQ(nextPage->Page, 1);
  EXPECT_FLOAT_EQ(nextPage->X, static_cast<float>(kLeft));
}

TEST_F(ReportTemplatesTest, AKeptTogetherBandStartsWhereItsChildFitsWithIt) {
  TfrxReport report;
  // The title leaves about 57 units on the page. The row is 30 high and so is its child, so the
  // row alone would fit but the pair needs 60; the child is tied to the row by the name in Child.
  Load(report, QStringLiteral(R"(<TfrxReport><TfrxReportPage Name="P">
    <TfrxReportTitle Name="T" Height="990"><TfrxMemoView Name="M" Width="200" Height="20"
    Text="título"/></TfrxReportTitle>
    <TfrxMasterData Name="MD" Top="1000" Height="30" RowCount="1" KeepTogether="True"
      Child="Hijo"><TfrxMemoView Name="F" Width="100" Height="20" Text="fila"/></TfrxMasterData>
    <TfrxChild Name="Hijo" Top="1100" Height="30"><TfrxMemoView Name="H" Width="100" Height="20"
      Text="hijo"/></TfrxChild></TfrxReportPage></TfrxReport>)"));
  ASSERT_TRUE(report.PrepareReport());
  const std::vector<TText> texts = Texts(report.PreparedPages);
  // 990 + 30 fits on the first page (1046.9 units), 990 + 60 does not.
  ASSERT_NE(Find(texts, QStringLiteral("fila")), nullptr);
  // Page counts from zero, so 1 is the second page: the row moves although it had room, and the
  // child goes with it.
  EXPECT_EQ(Find(texts, QStringLiteral("fila"))->Page, 1);
  EXPECT_EQ(Find(texts, QStringLiteral("hijo"))->Page, 1);
}

// A plain test without the fixture, because it only converts numbers and touches no format
// settings.
TEST(ColorTest, SystemColoursTakeTheUsualWindowsValues) {
  struct TCase {
    // Wide enough to hold 0x8000000F as a positive number, so the signed and unsigned spellings of
    // one colour stay two different inputs.
    qint64 Color;
    QRgb Expected;
  };
  // A system colour carries its index in the low byte under a high byte of FF or 80: -16777201 is
  // FF00000F and -2147483633 is 8000000F, both index 15. Ordinary colours keep red in the low
  // byte, so 0x0000FF becomes FFFF0000.
  constexpr TCase cases[] = {
      {-16777201, 0xFFF0F0F0u},   // clBtnFace, new numbering
      {-2147483633, 0xFFF0F0F0u}, // clBtnFace, old numbering
      {0x8000000F, 0xFFF0F0F0u},  // the same written unsigned
      {-16777211, 0xFFFFFFFFu},   // clWindow
      {-16777208, 0xFF000000u},   // clWindowText
      {-16777192, 0xFFFFFFE1u},   // clInfoBk
      {-16777194, 0xFFE3E3E3u},   // cl3DLight
      {0x0000FF, 0xFFFF0000u},    // clRed is BGR
      {0x1FFFFFFF, kNoColor},     // clNone
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Color);
    EXPECT_EQ(TColorToRgb(c.Color), c.Expected);
  }
}

} // namespace
} // namespace zplexar::report
