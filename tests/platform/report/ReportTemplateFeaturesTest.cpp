// What real templates written with the original designer use and the engine
// must take: the string list class of scripts, host functions nobody supplies,
// leftovers of the designer (an empty "[ ]", a bare '&'), and the objects and
// band settings of those templates, checked on the prepared pages.
#include "platform/report/Chart.h"
#include "platform/report/ExportFilters.h"
#include "platform/report/Expression.h"
#include "platform/report/Report.h"
#include "platform/report/RichText.h"
#include "platform/rtl/Exception.h"

#include "platform/report/ReportOutputFixtures.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QRegularExpression>
#include <QTemporaryDir>

namespace zplexar::report {
namespace {

using data::TFieldType;

// Parses the report definition from memory instead of a file. The text goes in as UTF-8 so that
// accented literals in the tests survive, and the stream is gone once the call returns.
void Load(TfrxReport &pReport, const QString &pStXml) {
  QBuffer buffer;
  // The data must be set before the buffer is opened, since QBuffer ignores setData on an open
  // device.
  buffer.setData(pStXml.toUtf8());
  buffer.open(QIODevice::ReadOnly);
  pReport.LoadFromStream(buffer);
}

// Makes a script fit to stand inside a double-quoted XML attribute. Escaping comes first: done
// after the line breaks, it would turn the '&' of "&#13;" into "&amp;" and the script would
// receive the reference as text. A raw line break would be normalised to a space by XML, so it is
// written as references, which also keeps the script's line numbers true. For example, a newline
// followed by "x" in quotes becomes &#13;&#10;&quot;x&quot;.
QString Attribute(const QString &pStText) {
  QString text = pStText.toHtmlEscaped();
  text.replace(QLatin1String("\n"), QLatin1String("&#13;&#10;"));
  return text;
}

// One printed text, flattened out of the prepared pages: the zero-based page, its box on that page
// and its own copy of the string.
struct TText {
  int Page;
  float X, Y, W, H;
  QString Text;
};

// Gathers the text items page by page, in the order each page stores them; tests that index the
// result rely on that order. Pictures and shapes are skipped, so the size of the result is not the
// number of items on the pages.
std::vector<TText> Texts(const TfrxPreparedPages &pPages) {
  std::vector<TText> texts;
  for (int p = 0; p < pPages.Count(); ++p)
    for (const TfrxItem &item : pPages.Page(p).Items)
      if (item.Kind == TfrxItemKind::Text)
        texts.push_back({p, item.X, item.Y, item.W, item.H, pPages.Text(item)});
  return texts;
}

// A title that prints [R], R being a global of the script.
QString TitleReport(const QString &pStScript) {
  // The band holds a single memo, so a run gives one text to look at. The script passes through
  // Attribute first; an unescaped quote in it would end the attribute early.
  return QStringLiteral(R"(<TfrxReport ScriptText.Text="%1"><TfrxReportPage Name="P">
    <TfrxReportTitle Name="T" Height="20"><TfrxMemoView Name="M" Width="400" Height="20"
    Text="[R]"/></TfrxReportTitle></TfrxReportPage></TfrxReport>)")
      .arg(Attribute(pStScript));
}

// Runs a script body and returns what R held when the title was printed. The body is placed after
// a "var" line and a "begin" line, with R, L and M already declared, so it brings only statements.
QString ScriptResult(const QString &pStBody) {
  TfrxReport report;
  Load(report, TitleReport(QStringLiteral("var R: String; L, M: TStringList;\nbegin\n") + pStBody +
                           QStringLiteral("\nend.")));
  // EXPECT rather than ASSERT, because the ASSERT macros return without a value and so cannot be
  // used in a function that returns a QString.
  EXPECT_TRUE(report.PrepareReport());
  const std::vector<TText> texts = Texts(report.PreparedPages);
  // With no text prepared the result is an empty string; front() on an empty vector would be
  // undefined. The caller's comparison then fails in the normal way.
  return texts.empty() ? QString() : texts.front().Text;
}

TEST(ScriptStringListTest, ListsBehaveAsTheClassDoes) {
  // Body goes between "begin" and "end."; Expected is R after it. Most bodies join several results
  // into one string, so a single comparison covers count, order and content.
  struct TCase {
    const char *Body;
    const char *Expected;
  };
  // Some results worth tracing: Sort ignores case, giving A, b, c, so IndexOf('B') is 1 and a miss
  // is -1. The text of x and y has length 6, as each line ends in two characters. The CommaText '
  // a b,"c,d",' splits at spaces too and its last comma opens an empty fourth item. With
  // StrictDelimiter the space before "dos" belongs to the item. Setting Values['k'] to '' removes
  // that line, which leaves z at index 0. A sorted list drops 'B' after 'b' unless dupAccept is
  // set.
  constexpr TCase cases[] = {
      {"L := TStringList.Create; L.Add('b'); L.Add('a');\n"
       "R := IntToStr(L.Count) + L[0] + L.Strings[1];",
       "2ba"},
      {"L := TStringList.Create; L.Add('b'); L.Add('A'); L.Add('c'); L.Sort;\n"
       "R := L[0] + L[1] + IntToStr(L.IndexOf('B')) + IntToStr(L.IndexOf('z'));",
       "Ab1-1"},
      {"L := TStringList.Create; L.Text := 'x' + #13#10 + 'y' + #13#10;\n"
       "R := IntToStr(L.Count) + IntToStr(Length(L.Text)) + L[1];",
       "26y"},
      {"L := TStringList.Create; L.Add('a b'); L.Add('c'); L.Add(''); L.Add('d\"e');\n"
       "R := L.CommaText;",
       "\"a b\",c,\"\",\"d\"\"e\""},
      {"L := TStringList.Create; L.CommaText := ' a b,\"c,d\",';\n"
       "R := IntToStr(L.Count) + L[1] + L[2] + '.' + L[3] + '.';",
       "4bc,d.."},
      {"L := TStringList.Create; L.Delimiter := ';'; L.StrictDelimiter := True;\n"
       "L.DelimitedText := 'uno; dos;\"tres;x\"';\n"
       "R := IntToStr(L.Count) + '/' + L[1] + '/' + L[2] + '/' + L.DelimitedText;",
       "3/ dos/tres;x/uno; dos;\"tres;x\""},
      {"L := TStringList.Create; L.Add('k=1'); L.Values['z'] := '2'; L.Values['k'] := '';\n"
       "R := IntToStr(L.Count) + L.Names[0] + L.Values['Z'] + L.Values['k'] + "
       "IntToStr(L.IndexOfName('z'));",
       "1z20"},
      {"L := TStringList.Create; L.Add('a'); L.Add('c'); L.Insert(1, 'b'); L.Delete(0);\n"
       "L.Add('d'); L.Exchange(0, 2); R := L[0] + L[1] + L[2];",
       "dcb"},
      {"L := TStringList.Create; M := L; M.Add('x'); L[0] := 'y';\n"
       "R := IntToStr(L.Count) + M[0];",
       "1y"},
      {"L := TStringList.Create; L.Sorted := True; L.Add('b'); L.Add('a'); L.Add('B');\n"
       "R := IntToStr(L.Count) + L[0] + L[1];",
       "2ab"},
      {"L := TStringList.Create; L.Add('a'); L.Clear; L.Add('b');\n"
       "R := IntToStr(L.Count) + L[0]; L.Free;",
       "1b"},
      {"L := TStringList.Create; L.Sorted := True; L.Duplicates := dupAccept;\n"
       "L.Add('b'); L.Add('B'); L.Add('a'); R := IntToStr(L.Count) + L[0];",
       "3a"},
      {"L := TStringList.Create; L.CaseSensitive := True; L.Add('a');\n"
       "R := IntToStr(L.IndexOf('A')) + IntToStr(L.IndexOf('a'));",
       "-10"},
      {"L := TStringList.Create; M := TStringList.Create; L.Add('x'); M.Add('y');\n"
       "M.AddStrings(L); L.Assign(M); R := IntToStr(L.Count) + L[0] + L[1];",
       "2yx"},
  };
  // Each case builds a fresh report, so no list or setting carries over to the next; the trace
  // names the script that failed.
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Body);
    EXPECT_EQ(ScriptResult(QString::fromUtf8(c.Body)), QString::fromUtf8(c.Expected));
  }
}

TEST(ScriptStringListTest, MisuseStopsTheRunNamingTheLine) {
  struct TCase {
    const char *Body;
    const char *Expected;
  };
  constexpr TCase cases[] = {
      {"L := TStringList.Create;\nR := L[0];",
       "Error en el guion (línea 4, columna 1): índice de lista fuera de los límites (0)."},
      {"L := TStringList.Create; L.Add('a');\nL.Free;\nR := L[0];",
       "Error en el guion (línea 5, columna 1): la TStringList ya se liberó con Free."},
      {"L := TStringList.Create;\nL.LoadFromFile('/etc/passwd');",
       "Error en el guion (línea 4, columna 1): un guion no lee ni escribe archivos "
       "(TStringList.LoadFromFile)."},
      {"R := 'x';\nwhile Length(R) < 8388608 do R := R + R;\n"
       "L := TStringList.Create; L.Add(R); L.Add(R); L.Add(R);\nR := L.Text;",
       "Error en el guion (línea 6, columna 1): El texto resultante supera 16777216 caracteres."},
      {"L := TStringList.Create; L.Sorted := True; L.Duplicates := dupError; L.Add('a');\n"
       "L.Add('A');",
       "Error en el guion (línea 4, columna 1): la lista ordenada no admite duplicados ('A')."},
      {"L := TStringList.Create; L.Sorted := True; L.Add('b');\nL[0] := 'z';",
       "Error en el guion (línea 4, columna 1): una lista ordenada no admite cambiar una línea en "
       "su lugar."},
      {"L := TStringList.Create;\nL.Pack;",
       "Error en el guion (línea 4, columna 1): TStringList no tiene 'Pack'."},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Body);
    TfrxReport report;
    // This prologue declares one variable fewer than ScriptResult's but has the same two lines,
    // which the expected line numbers depend on.
    Load(report, TitleReport(QStringLiteral("var R: String; L: TStringList;\nbegin\n") +
                             QString::fromUtf8(c.Body) + QStringLiteral("\nend.")));
    try {
      report.PrepareReport();
      // Reached when the run ends without complaint. ADD_FAILURE records that and goes on, so the
      // remaining cases are still tried.
      ADD_FAILURE() << "no exception";
    } catch (const rtl::Exception &e) {
      // Compared as UTF-8 std::string, which GoogleTest prints as readable text when the two
      // differ.
      EXPECT_EQ(e.Message().toStdString(), std::string(c.Expected));
    }
  }
}

TEST(HostFunctionTest, CallHbFuncPrintsEmptyWithAWarningNamingTheFunction) {
  // From a memo and from the script: neither stops the run.
  TfrxReport report;
  // The argument list has brackets of its own inside the memo's expression, so the expression has
  // to end at the matching ']' and not at the first one; otherwise the rest of the call would be
  // printed.
  Load(report, QStringLiteral(R"(<TfrxReport ScriptText.Text="%1"><TfrxReportPage Name="P">
    <TfrxReportTitle Name="T" Height="20"><TfrxMemoView Name="M" Width="400" Height="20"
    Text="a[CallHbFunc('Pega_Ie', [1, 'x'])]b [R]"/></TfrxReportTitle></TfrxReportPage>
    </TfrxReport>)")
                   .arg(Attribute(QStringLiteral(
                       "var R: String;\nbegin\n  R := '<' + CallHbFunc('VENDEDOR', [2]) + '>';\n"
                       "end."))));
  ASSERT_TRUE(report.PrepareReport());
  const std::vector<TText> texts = Texts(report.PreparedPages);
  ASSERT_EQ(texts.size(), 1u);
  // Both calls give an empty string: nothing stands between a and b, and nothing between the '<'
  // and '>' that the script put around its own call.
  EXPECT_EQ(texts[0].Text, QStringLiteral("ab <>"));
  // Each function must be named in a warning of its own, whether it was called from the memo or
  // from the script.
  for (const char *name : {"Pega_Ie", "VENDEDOR"})
    EXPECT_TRUE(report.Warnings().contains(
        QStringLiteral("La función del anfitrión '%1' (CallHbFunc) no está disponible; se imprime "
                       "vacía.")
            .arg(QLatin1String(name))))
        << name << ": " << report.Warnings().join(QLatin1Char('|')).toStdString();
}

// The texts here are read as stored in the file, covering both the XML reading and the expressions
// inside the memo.
TEST(DesignerLeftoversTest, AnEmptyExpressionPrintsNothingAndABareAmpersandIsACharacter) {
  struct TCase {
    const char *Text; // as written in the file's attribute
    const char *Expected;
  };
  // References that XML defines are decoded, by name, decimal or hexadecimal: "C&#38;D" prints
  // "C&D". What is no such reference stays as typed, so "&nbsp;", "&unknown;" and "&#;" print
  // literally, as does the '&' in "A&B". Brackets with nothing or only spaces in them vanish,
  // while the text around them stays.
  constexpr TCase cases[] = {
      {"precio[ ]", "precio"},
      {"[]x[  ]", "x"},
      {"Ótica & Relojoaria", "Ótica & Relojoaria"},
      {"A&B &amp; C&#38;D &#x26; &lt;&gt;", "A&B & C&D & <>"},
      {"&nbsp;&unknown; &#;", "&nbsp;&unknown; &#;"},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Text);
    TfrxReport report;
    // The case text goes in without Attribute. Escaping it would turn a bare '&' into "&amp;" and
    // the case would no longer hold what it is meant to try.
    Load(report, QStringLiteral(R"(<TfrxReport><TfrxReportPage Name="P">
      <TfrxReportTitle Name="T" Height="20"><TfrxMemoView Name="M" Width="400" Height="20"
      Text="%1"/></TfrxReportTitle></TfrxReportPage></TfrxReport>)")
                     .arg(QString::fromUtf8(c.Text)));
    ASSERT_TRUE(report.PrepareReport());
    const std::vector<TText> texts = Texts(report.PreparedPages);
    // A memo emptied of its expression still gives one item, so the text can be read at index 0.
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].Text, QString::fromUtf8(c.Expected));
  }
}

TEST(DesignerLeftoversTest, EntitiesDeclaredInTheFileAreNeverExpanded) {
  // A declared entity, internal or external, stays the literal text of its reference.
  TfrxReport report;
  // One entity has its value in the document and the other points to a file. Expanding the first
  // would print GRANDE, and expanding the second would print that file's content.
  Load(report, QStringLiteral(R"(<?xml version="1.0"?>
<!DOCTYPE TfrxReport [<!ENTITY big "GRANDE"><!ENTITY ext SYSTEM "file:///etc/hostname">]>
<TfrxReport><TfrxReportPage Name="P"><TfrxReportTitle Name="T" Height="20">
<TfrxMemoView Name="M" Width="400" Height="20" Text="&big;&ext;"/></TfrxReportTitle>
</TfrxReportPage></TfrxReport>)"));
  ASSERT_TRUE(report.PrepareReport());
  const std::vector<TText> texts = Texts(report.PreparedPages);
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0].Text, QStringLiteral("&big;&ext;"));
}

// Encodes an image into memory in the named format. The QBuffer writes straight into the byte
// array it was given, so the array holds the encoded file on return.
QByteArray Encoded(const QImage &pImage, const char *pStFormat) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  pImage.save(&buffer, pStFormat);
  return bytes;
}

// Runs the same OLE object over three kinds of content. A picture is looked for inside the stored
// bytes, whatever stands before or after it; when none is found, the object still takes its place
// on the page.
TEST(OleObjectTest, AStoredBitmapOrPictureIsDrawnAndAnythingElseIsAFrameWithAWarning) {
  QImage picture(4, 2, QImage::Format_RGB32);
  picture.fill(qRgb(200, 0, 0));
  // One pixel of another colour, in the last column of the last row, shows up a picture drawn
  // upside down or mirrored. Bitmap files commonly store their rows from the bottom up, so this
  // matters for the first case.
  picture.setPixel(3, 1, qRgb(0, 0, 200));
  // The bitmap of a presentation stream has no file header; around it, the
  // compound file's own bytes.
  const QByteArray header = QByteArray::fromHex("d0cf11e0a1b11ae1") + QByteArray(37, '\0');
  // A BMP file starts with a 14-byte file header. Cutting it off leaves the bitmap header, colour
  // data and nothing that announces a file.
  const QByteArray dib = Encoded(picture, "BMP").mid(14);
  struct TCase {
    const char *Name;
    QByteArray Data;
    bool Drawn;
  };
  // The first case also has nine stray bytes after the bitmap, so its end must follow from its own
  // header and not from the end of the data.
  const TCase cases[] = {
      {"presentation bitmap", header + dib + QByteArray(9, '\x7f'), true},
      {"PNG file", header + Encoded(picture, "PNG"), true},
      {"metafile only", header + QByteArray::fromHex("d7cdc69a0000") + QByteArray(60, '\1'), false},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    TfrxReport report;
    Load(report, QStringLiteral(R"(<TfrxReport><TfrxReportPage Name="P">
      <TfrxReportTitle Name="T" Height="100"><TfrxOLEView Name="Ole1" Left="10" Top="5"
      Width="80" Height="60" OLE="%1"/></TfrxReportTitle></TfrxReportPage></TfrxReport>)")
                     .arg(QString::fromLatin1(c.Data.toHex())));
    ASSERT_TRUE(report.PrepareReport());
    const TfrxPreparedPages &pages = report.PreparedPages;
    ASSERT_EQ(pages.Count(), 1);
    const std::vector<TfrxItem> &items = pages.Page(0).Items;
    // One item in either outcome: the picture or the frame, not both.
    ASSERT_EQ(items.size(), 1u);
    const QString warning = QStringLiteral(
        "El objeto OLE 'Ole1' no guarda una imagen que se pueda dibujar; se imprime su marco.");
    // The warning must be there exactly when nothing was drawn, so a picture that is found must
    // not cause it.
    EXPECT_EQ(report.Warnings().contains(warning), !c.Drawn);
    // The item takes the size of the object, 80 by 60, and not the 4 by 2 pixels of the image.
    EXPECT_FLOAT_EQ(items[0].W, 80.0f);
    EXPECT_FLOAT_EQ(items[0].H, 60.0f);
    // The frame has no image behind it, so the pixel checks below do not apply.
    if (!c.Drawn) {
      EXPECT_EQ(items[0].Kind, TfrxItemKind::Shape);
      continue;
    }
    ASSERT_EQ(items[0].Kind, TfrxItemKind::Picture);
    const QImage drawn = pages.Picture(items[0].Data);
    // The stored image keeps its own 4 by 2 pixels; fitting it to the object's box is left to
    // drawing. The size must match before pixel (3, 1) is read.
    ASSERT_EQ(drawn.size(), picture.size());
    EXPECT_EQ(drawn.pixel(0, 0), qRgb(200, 0, 0));
    EXPECT_EQ(drawn.pixel(3, 1), qRgb(0, 0, 200));
  }
}

// A chart's settings as the designer stores them: each series a component of
// the property stream, with its colour (a number or a colour name) and title.
QByteArray ShortString(const QByteArray &pText) {
  // Writes one length byte and then the characters: "Title" becomes 05 and its five letters. A
  // single byte holds the length, so the text may have at most 255 bytes.
  return QByteArray(1, static_cast<char>(pText.size())) + pText;
}

TEST(ChartTest, EverySeriesIsDrawnInItsColourWithALegend) {
  // Two components in a row, each with its class, its name, its property names with their values,
  // and two zero bytes to close it. A byte before each value tells its form: 04 comes before the
  // colour given as four bytes, 07 before the colour name clBlue and 06 before a title. The second
  // component is read correctly only if the first is consumed to its exact end.
  const QByteArray stored =
      ShortString("TBarSeries") + ShortString("Series1") + ShortString("SeriesColor") +
      QByteArray::fromHex("04ff000000") + ShortString("Title") + "\x06" + ShortString("Ventas") +
      QByteArray(2, '\0') + ShortString("TLineSeries") + ShortString("Series2") +
      ShortString("SeriesColor") + "\x07" + ShortString("clBlue") + ShortString("Title") + "\x06" +
      ShortString("Metas") + QByteArray(2, '\0');
  TfrxReport report;
  // The items of SeriesData match the stored components by position: the first, with 1, 2, 3, is
  // the bar series, and the second, with 3, 2, 1, is the line.
  Load(report, QStringLiteral(R"(<TfrxReport><TfrxReportPage Name="P">
    <TfrxReportTitle Name="T" Height="200">
    <TfrxChartView Name="Grafico" Width="300" Height="150" Chart.PropData="%1"><SeriesData>
      <item DataType="dtFixedData" Source1="a;b;c" Source2="1;2;3"/>
      <item DataType="dtFixedData" Source1="a;b;c" Source2="3;2;1"/>
    </SeriesData></TfrxChartView></TfrxReportTitle></TfrxReportPage></TfrxReport>)")
                   .arg(QString::fromLatin1(stored.toHex())));
  ASSERT_TRUE(report.PrepareReport());
  EXPECT_TRUE(report.Warnings().isEmpty())
      << report.Warnings().join(QLatin1Char('\n')).toStdString();
  const TfrxPreparedPages &pages = report.PreparedPages;
  ASSERT_EQ(pages.Page(0).Items.size(), 1u);
  ASSERT_EQ(pages.Page(0).Items[0].Kind, TfrxItemKind::Picture);
  const QImage chart = pages.Picture(pages.Page(0).Items[0].Data);
  // Compared exactly, so pixels blended at the edge of a shape do not count as red or blue.
  const QRgb red = qRgb(255, 0, 0), blue = qRgb(0, 0, 255);
  // The plot: three red bars growing left to right, separated by white.
  const int legend = chart.width() * 2 / 3;
  // One entry for each run of neighbouring columns that contain red, holding the smallest y found
  // in the run, which is the top of that bar.
  std::vector<int> barTops;
  int runTop = -1;
  // The loop goes one column past the plot. There the inner loop does not run and top stays -1,
  // which closes a bar that reaches the last column; without that step it would never be pushed.
  for (int x = 0; x <= legend; ++x) {
    int top = -1;
    for (int y = 0; y < chart.height() && x < legend; ++y)
      if (chart.pixel(x, y) == red) {
        top = y;
        break;
      }
    if (top >= 0)
      runTop = runTop < 0 ? top : std::min(runTop, top);
    else if (runTop >= 0) {
      // A column without red after some with red ends the bar. Resetting runTop lets the next bar
      // start a run of its own.
      barTops.push_back(runTop);
      runTop = -1;
    }
  }
  ASSERT_EQ(barTops.size(), 3u);
  // Image rows count downwards, so a taller bar has a smaller top: the values 1, 2, 3 must give
  // falling numbers.
  EXPECT_GT(barTops[0], barTops[1]);
  EXPECT_GT(barTops[1], barTops[2]);
  // The blue line falls from left to right.
  auto highestBlue = [&](int pFrom, int pTo) {
    // Rows are the outer loop, so the first hit is the highest blue pixel between the two columns.
    // With no blue there, the result is the image height, which lies below every real row.
    for (int y = 0; y < chart.height(); ++y)
      for (int x = pFrom; x < pTo; ++x)
        if (chart.pixel(x, y) == blue)
          return y;
    return chart.height();
  };
  // The line starts at value 3 and ends at 1, so its left quarter must reach higher, that is, have
  // the smaller y, than its right quarter.
  EXPECT_LT(highestBlue(0, legend / 4), highestBlue(legend * 3 / 4, legend));
  // Needed because a missing line on the right would also pass the check above, by returning the
  // image height.
  EXPECT_LT(highestBlue(legend * 3 / 4, legend), chart.height());
  // The legend on the right: the red swatch above the blue one.
  int redSwatch = -1, blueSwatch = -1;
  for (int y = 0; y < chart.height(); ++y)
    for (int x = legend; x < chart.width(); ++x) {
      // The scan runs downwards, and each swatch keeps the first row where its colour appears.
      if (redSwatch < 0 && chart.pixel(x, y) == red)
        redSwatch = y;
      if (blueSwatch < 0 && chart.pixel(x, y) == blue)
        blueSwatch = y;
    }
  EXPECT_GE(redSwatch, 0);
  // As redSwatch is at least 0 by the check above, this also proves that the blue swatch was
  // found.
  EXPECT_GT(blueSwatch, redSwatch);
}

// The rich view's block holds the RTF document as a binary property.
QString RichBlock(const QByteArray &pRtf) {
  // The layout is the property name, the byte 0A, the length of the RTF in four bytes, the RTF
  // itself and a zero byte.
  QByteArray data = ShortString("RichEdit") + char(0x0A);
  const auto length = static_cast<quint32>(pRtf.size());
  // The lowest byte goes first: a length of 300 is written as 2C 01 00 00.
  for (int k = 0; k < 4; ++k)
    data += char((length >> (8 * k)) & 0xFF);
  return QString::fromLatin1((data + pRtf + char(0)).toHex());
}

TEST(RichTextTest, ColoursFontsAndAlignmentShapeEachParagraph) {
  // The RTF switches colour, font, highlight and bold between and inside paragraphs. The colour
  // table starts with an empty entry, so \cf1 is the red and \highlight2 the yellow. In RTF the
  // space that ends a control word is not text, so of the two spaces after \b0 one is printed.
  // \pard resets the paragraph and not the characters, so the third paragraph still has the font
  // and size set in the second.
  const QByteArray rtf =
      "{\\rtf1\\ansi{\\fonttbl{\\f0\\fswiss Arial;}{\\f1\\fmodern{\\*\\panose 02070309020205020404}"
      "Courier New;}}{\\colortbl ;\\red255\\green0\\blue0;\\red255\\green255\\blue0;}"
      "\\pard\\qc\\f0\\fs24 T\\'edtulo \\cf1 rojo\\cf0\\par"
      "\\pard\\qr\\f1\\fs20\\highlight2 derecha\\highlight0\\par"
      "\\pard\\qj normal \\b y\\b0  fin\\par}";
  TfrxReport report;
  // Frame.Typ 15 asks for all four sides, while the two gaps are given different values so that
  // the checks can tell GapX from GapY.
  Load(report, QStringLiteral(R"(<TfrxReport><TfrxReportPage Name="P">
    <TfrxReportTitle Name="T" Height="200"><TfrxRichView Name="R" Left="10" Top="5" Width="300"
    Height="150" Frame.Typ="15" GapX="5" GapY="0" PropData="%1"/></TfrxReportTitle></TfrxReportPage></TfrxReport>)")
                   .arg(RichBlock(rtf)));
  ASSERT_TRUE(report.PrepareReport());
  const TfrxPreparedPages &pages = report.PreparedPages;
  const std::vector<TfrxItem> &items = pages.Page(0).Items;
  // Three paragraphs and the frame around the whole view.
  ASSERT_EQ(items.size(), 4u);
  struct TExpect {
    const char *Text;
    THAlign Align;
    const char *Family;
    double Height;
    QRgb Back;
  };
  // RTF sizes are half points: \fs24 is 12 points, or 12 * 96 / 72 = 16 units, and \fs20 is 10
  // points, about 13.33 units. The last paragraph names no font and expects Courier New, carried
  // over from the one before it.
  const TExpect expected[] = {
      {"Título rojo", THAlign::Center, "Arial", 16.0, kNoColor},
      {"derecha", THAlign::Right, "Courier New", 10.0 * 96 / 72, qRgb(255, 255, 0)},
      {"normal y fin", THAlign::Justify, "Courier New", 10.0 * 96 / 72, kNoColor},
  };
  // Follows the bottom edge of the stack, starting at the top of the first paragraph.
  float y = items[0].Y;
  for (size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(expected[i].Text);
    const TfrxItem &item = items[i];
    const TfrxTextStyle &style = pages.TextStyle(item.Style);
    EXPECT_EQ(pages.Text(item), QString::fromUtf8(expected[i].Text));
    EXPECT_EQ(style.HAlign, expected[i].Align);
    EXPECT_EQ(style.Font.Family, QLatin1String(expected[i].Family));
    EXPECT_NEAR(style.Font.Height, expected[i].Height, 1e-6);
    EXPECT_EQ(style.Fill, expected[i].Back);
    // The sides belong to the separate frame item; with lines on the paragraphs too, each would be
    // boxed.
    EXPECT_EQ(style.Frame.Lines, 0);
    EXPECT_DOUBLE_EQ(style.GapX, 5.0);
    EXPECT_DOUBLE_EQ(style.GapY, 0.0);
    // Every paragraph must start exactly where the one before ended, with neither a gap nor an
    // overlap.
    EXPECT_FLOAT_EQ(item.Y, y);
    EXPECT_GT(item.H, 0.0f);
    y += item.H;
  }
  // The stack also has to end at the bottom edge of the frame item.
  EXPECT_FLOAT_EQ(y, items[3].Y + items[3].H);
  EXPECT_EQ(pages.TextStyle(items[3].Style).Frame.Lines,
            fl::Left | fl::Right | fl::Top | fl::Bottom);
  // The red word and the bold one are runs of their paragraphs.
  EXPECT_EQ(pages.Runs(items[0].Data), (std::vector<TfrxTextRun>{{7, 4, 0, qRgb(255, 0, 0), 0}}));
  EXPECT_EQ(pages.Runs(items[2].Data), (std::vector<TfrxTextRun>{{7, 1, fs::Bold, kNoColor, 0}}));
  // The directory is removed with its content when this object is destroyed, so the PDF is read
  // back inside this test.
  QTemporaryDir dir;
  TfrxPDFExport pdf;
  pdf.ShowDialog = false;
  pdf.ShowProgress = false;
  pdf.FileName = dir.filePath(QStringLiteral("rico.pdf"));
  ASSERT_TRUE(report.Export(pdf));
  const QString text = fixtures::PdfText(pdf.FileName);
  for (const char *word : {"Título rojo", "derecha", "normal y fin"})
    EXPECT_TRUE(text.contains(QString::fromUtf8(word))) << word << "\n" << text.toStdString();
}

// Masters with a key and details with the key of their master.
class BandLayoutTest : public ::testing::Test {
protected:
  // Fills a memory table with a key K and a name N and connects a report dataset to it. The
  // dataset keeps a pointer to the table, so the table must live as long as the dataset is used.
  // "Mas" gives the name frxMas, which the files cite in DataSet, and the user name Mas, which
  // their expressions use.
  void Rows(data::TMemDataSet &pRows, TfrxDBDataset &pDataSet, const char *pStName,
            const std::vector<std::pair<int, QString>> &pValues) {
    data::TDataPacket packet;
    packet.FieldDefs = {{QStringLiteral("K"), TFieldType::ftInteger},
                        {QStringLiteral("N"), TFieldType::ftString, 20}};
    for (const auto &[key, name] : pValues)
      packet.Rows.push_back({key, name});
    pRows.SetData(packet);
    pDataSet.Name = QStringLiteral("frx") + QLatin1String(pStName);
    pDataSet.UserName = QLatin1String(pStName);
    pDataSet.DataSet = &pRows;
  }
  // Members of the fixture, so they outlive the report that each test creates and hands their
  // addresses to. The tables are declared before the datasets and are therefore destroyed after
  // them, so no dataset is left pointing to a table that is gone.
  data::TMemDataSet m_masterRows, m_detailRows;
  TfrxDBDataset m_master, m_detail;
};

TEST_F(BandLayoutTest, AMasterKeptTogetherMovesWithItsDetailRowsUnlessTallerThanAPage) {
  std::vector<std::pair<int, QString>> details;
  // Detail rows for each master. With the master's own band of 30 units, the groups measure 30 + 3
  // * 30 = 120, 30 + 10 * 30 = 330 and 30 + 40 * 30 = 1230.
  const int rowsOf[] = {3, 10, 40};
  for (int k = 1; k <= 3; ++k)
    for (int i = 1; i <= rowsOf[k - 1]; ++i)
      details.push_back({k, QStringLiteral("d%1.%2").arg(k).arg(i)});
  Rows(m_masterRows, m_master, "Mas",
       {{1, QStringLiteral("Uno")}, {2, QStringLiteral("Dos")}, {3, QStringLiteral("Tres")}});
  Rows(m_detailRows, m_detail, "Det", details);
  TfrxReport report;
  report.AddHostDataSet(&m_master);
  report.AddHostDataSet(&m_detail);
  // A4 holds 1046.9 units: a title of 700, then groups of 120, 330 and 1230 units.
  Load(report, QStringLiteral(R"(<TfrxReport><Datasets><item DataSet="frxMas" DataSetName="Mas"/>
    <item DataSet="frxDet" DataSetName="Det"/></Datasets><TfrxReportPage Name="P">
    <TfrxReportTitle Name="T" Height="700"><TfrxMemoView Name="M" Width="200" Height="20"
    Text="título"/></TfrxReportTitle>
    <TfrxMasterData Name="MD" Top="720" Height="30" DataSet="frxMas" DataSetName="Mas"
      KeepTogether="True"><TfrxMemoView Name="F" Width="100" Height="20"
      Text="[Mas.&#34;N&#34;]"/></TfrxMasterData>
    <TfrxDetailData Name="DD" Top="800" Height="30" DataSet="frxDet" DataSetName="Det"
      Filter="&lt;Det.&#34;K&#34;&gt; = &lt;Mas.&#34;K&#34;&gt;"><TfrxMemoView Name="D"
      Width="100" Height="20" Text="[Det.&#34;N&#34;]"/></TfrxDetailData>
    </TfrxReportPage></TfrxReport>)"));
  ASSERT_TRUE(report.PrepareReport());
  const std::vector<TText> texts = Texts(report.PreparedPages);
  // Returns a pointer into texts, valid while that vector is left unchanged, or null when nothing
  // was printed with exactly this text.
  auto find = [&](const QString &pStText) -> const TText * {
    for (const TText &t : texts)
      if (t.Text == pStText)
        return &t;
    return nullptr;
  };
  // The file sets no margins, and the checks below expect the first band 10 mm from the top of the
  // page.
  const float top = static_cast<float>(MmToUnits(10));
  const TText *uno = find(QStringLiteral("Uno")), *dos = find(QStringLiteral("Dos")),
              *tres = find(QStringLiteral("Tres")), *last2 = find(QStringLiteral("d2.10"));
  // The pointers are checked before use; a missing text ends the test here and not in a crash.
  ASSERT_TRUE(uno && dos && tres && last2);
  EXPECT_EQ(uno->Page, 0);
  EXPECT_FLOAT_EQ(uno->Y, top + 700);
  // 700 + 120 + 330 does not fit: the second group starts the next page whole.
  EXPECT_EQ(dos->Page, 1);
  EXPECT_FLOAT_EQ(dos->Y, top);
  // The last detail on the same page as its master shows that the whole group moved, and not just
  // the master's line.
  EXPECT_EQ(last2->Page, 1);
  // The third is taller than a page: it starts right below the second.
  EXPECT_EQ(tres->Page, 1);
  EXPECT_FLOAT_EQ(tres->Y, top + 330);
}

TEST(BandColumnsTest, RecordsFlowAcrossThenDownOrDownThenAcross) {
  // Records of 30 units in 3 columns 110 units apart; A4 holds 34 rows of them.
  struct TCell {
    // Line is the record number, counted from 1 as [Line#] prints it; page, column and row count
    // from 0.
    int Line, Page, Column, Row;
  };
  struct TCase {
    const char *Layout;
    int Records;
    std::vector<TCell> Cells;
    int SummaryPage, SummaryRow; // the summary prints below the lowest cell
  };
  // A page takes 34 rows, since 34 * 30 = 1020 fits in 1046.9 and 35 * 30 = 1050 does not. That
  // makes 34 * 3 = 102 records a page, and of 110 records 8 go to the second. Going down, those 8
  // are shared out as 3, 3 and 2 and do not fill the first column, so record 106 heads the second
  // column and 110 sits in row 1 of the third. In both layouts the lowest cell is then row 2, and
  // the summary prints at row 3.
  const TCase cases[] = {
      {"", 7, {{1, 0, 0, 0}, {2, 0, 1, 0}, {3, 0, 2, 0}, {4, 0, 0, 1}, {7, 0, 0, 2}}, 0, 3},
      {"", 110, {{102, 0, 2, 33}, {103, 1, 0, 0}, {110, 1, 1, 2}}, 1, 3},
      {" ColumnLayout=\"DownThenAcross\"",
       7,
       {{1, 0, 0, 0}, {3, 0, 0, 2}, {4, 0, 1, 0}, {6, 0, 1, 2}, {7, 0, 2, 0}},
       0,
       3},
      {" ColumnLayout=\"DownThenAcross\"",
       110,
       {{34, 0, 0, 33},
        {35, 0, 1, 0},
        {102, 0, 2, 33},
        {103, 1, 0, 0},
        {105, 1, 0, 2},
        {106, 1, 1, 0},
        {109, 1, 2, 0},
        {110, 1, 2, 1}},
       1,
       3},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(std::string(c.Layout) + " " + std::to_string(c.Records));
    TfrxReport report;
    // The layout text starts with a space because it is put straight after another attribute; left
    // empty, it leaves the attribute out and tests the default order.
    Load(report, QStringLiteral(R"(<TfrxReport><TfrxReportPage Name="P">
      <TfrxMasterData Name="MD" Height="30" RowCount="%1" Columns="3" ColumnWidth="100"
      ColumnGap="10"%2><TfrxMemoView Name="F" Width="90" Height="20" Text="r[Line#]"/>
      </TfrxMasterData><TfrxReportSummary Name="S" Top="100" Height="20"><TfrxMemoView
      Name="SM" Width="90" Height="20" Text="fin"/></TfrxReportSummary>
      </TfrxReportPage></TfrxReport>)")
                     .arg(c.Records)
                     .arg(QString::fromLatin1(c.Layout)));
    ASSERT_TRUE(report.PrepareReport());
    const std::vector<TText> texts = Texts(report.PreparedPages);
    const float left = static_cast<float>(MmToUnits(10)), top = static_cast<float>(MmToUnits(10));
    // The whole text must match, so a search for r1 does not stop at r10 or r102.
    auto find = [&](const QString &pStText) -> const TText * {
      for (const TText &t : texts)
        if (t.Text == pStText)
          return &t;
      return nullptr;
    };
    for (const TCell &cell : c.Cells) {
      SCOPED_TRACE(cell.Line);
      const TText *text = find(QStringLiteral("r%1").arg(cell.Line));
      ASSERT_NE(text, nullptr);
      EXPECT_EQ(text->Page, cell.Page);
      // Columns start 110 units apart: the width of 100 and the gap of 10.
      EXPECT_FLOAT_EQ(text->X, left + 110.0f * static_cast<float>(cell.Column));
      EXPECT_FLOAT_EQ(text->Y, top + 30.0f * static_cast<float>(cell.Row));
    }
    const TText *summary = find(QStringLiteral("fin"));
    ASSERT_NE(summary, nullptr);
    EXPECT_EQ(summary->Page, c.SummaryPage);
    // Whatever column the last record fell in, the summary starts at the left margin again.
    EXPECT_FLOAT_EQ(summary->X, left);
    EXPECT_FLOAT_EQ(summary->Y, top + 30.0f * static_cast<float>(c.SummaryRow));
  }
}

TEST(ChartTest, SeriesKeptInThePropertyBlockAreDrawnToo) {
  // The same attributes an item element would carry, with the leading space, as one string inside
  // the binary block.
  const QByteArray item = " DataType=\"dtFixedData\" Source1=\"a;b\" Source2=\"1;2\"";
  // The string follows the property name, two bytes and its own length in four bytes, lowest
  // first. It is 51 bytes long, so the length is written as 33 00 00 00. Two zero bytes end the
  // block.
  QByteArray block = ShortString("SeriesData") + "\x01\x0c";
  for (int k = 0; k < 4; ++k)
    block += char((item.size() >> (8 * k)) & 0xFF);
  block += item + QByteArray(2, '\0');
  TfrxReport report;
  Load(report, QStringLiteral(R"(<TfrxReport><TfrxReportPage Name="P">
    <TfrxReportTitle Name="T" Height="200"><TfrxChartView Name="Grafico" Width="200"
    Height="100" PropData="%1"/></TfrxReportTitle></TfrxReportPage></TfrxReport>)")
                   .arg(QString::fromLatin1(block.toHex())));
  ASSERT_TRUE(report.PrepareReport());
  EXPECT_TRUE(report.Warnings().isEmpty())
      << report.Warnings().join(QLatin1Char('\n')).toStdString();
  const TfrxPreparedPages &pages = report.PreparedPages;
  ASSERT_EQ(pages.Page(0).Items.size(), 1u);
  ASSERT_EQ(pages.Page(0).Items[0].Kind, TfrxItemKind::Picture);
  const QImage chart = pages.Picture(pages.Page(0).Items[0].Data);
  // Counts the pixels of the colour the series gets when the file stores none. Each comparison
  // adds 0 or 1.
  int bar = 0;
  for (int y = 0; y < chart.height(); ++y)
    for (int x = 0; x < chart.width(); ++x)
      bar += chart.pixel(x, y) == 0xFF4472C4u;
  EXPECT_GT(bar, 100);
}

// The counterpart for groups made by a header: here one dataset holds all the rows, and a change
// of K starts the next group.
TEST_F(BandLayoutTest, AGroupKeptTogetherStartsANewPageWhenItFitsThereAndNotHere) {
  std::vector<std::pair<int, QString>> rows;
  // The header adds 30 units to each group, so 3, 10 and 40 rows make 120, 330 and 1230. After the
  // title and the first group 820 units are used, and 820 + 330 is more than the page holds.
  const int rowsOf[] = {3, 10, 40};
  for (int k = 1; k <= 3; ++k)
    for (int i = 1; i <= rowsOf[k - 1]; ++i)
      rows.push_back({k, QStringLiteral("m%1.%2").arg(k).arg(i)});
  Rows(m_masterRows, m_master, "Mas", rows);
  TfrxReport report;
  report.AddHostDataSet(&m_master);
  // A4 holds 1046.9 units: a title of 700, then groups of 120, 330 and 1230 units.
  Load(report, QStringLiteral(R"(<TfrxReport><Datasets><item DataSet="frxMas" DataSetName="Mas"/>
    </Datasets><TfrxReportPage Name="P">
    <TfrxReportTitle Name="T" Height="700"><TfrxMemoView Name="M" Width="200" Height="20"
    Text="título"/></TfrxReportTitle>
    <TfrxGroupHeader Name="GH" Top="710" Height="30" Condition="Mas.&#34;K&#34;"
      KeepTogether="True"><TfrxMemoView Name="G" Width="100" Height="20"
      Text="G[Mas.&#34;K&#34;]"/></TfrxGroupHeader>
    <TfrxMasterData Name="MD" Top="760" Height="30" DataSet="frxMas" DataSetName="Mas">
      <TfrxMemoView Name="F" Width="100" Height="20" Text="[Mas.&#34;N&#34;]"/></TfrxMasterData>
    </TfrxReportPage></TfrxReport>)"));
  ASSERT_TRUE(report.PrepareReport());
  const std::vector<TText> texts = Texts(report.PreparedPages);
  auto find = [&](const QString &pStText) -> const TText * {
    for (const TText &t : texts)
      if (t.Text == pStText)
        return &t;
    return nullptr;
  };
  const float top = static_cast<float>(MmToUnits(10));
  const TText *g1 = find(QStringLiteral("G1")), *g2 = find(QStringLiteral("G2")),
              *g3 = find(QStringLiteral("G3")), *first2 = find(QStringLiteral("m2.1")),
              *first3 = find(QStringLiteral("m3.1"));
  ASSERT_TRUE(g1 && g2 && g3 && first2 && first3);
  EXPECT_EQ(g1->Page, 0);
  EXPECT_FLOAT_EQ(g1->Y, top + 700);
  EXPECT_EQ(g2->Page, 1);
  EXPECT_FLOAT_EQ(g2->Y, top);
  EXPECT_EQ(first2->Page, 1);
  // The first row sits right under its header, 30 units lower, so the header was not moved alone.
  EXPECT_FLOAT_EQ(first2->Y, top + 30);
  // Too tall for any page: printed where it comes, its rows in their order.
  EXPECT_EQ(g3->Page, 1);
  EXPECT_FLOAT_EQ(g3->Y, top + 330);
  EXPECT_FLOAT_EQ(first3->Y, top + 360);
  // The title, three headers and 3 + 10 + 40 = 53 rows: measuring a group and moving it must
  // neither lose a row nor print one twice.
  EXPECT_EQ(texts.size(), 1u + 3u + 53u);
}

TEST(RichTextTest, WhatFollowsTheDocumentAndControlBytesPrintNothing) {
  struct TCase {
    // A QByteArray and not a plain char pointer, since one document has a NUL at its end, which a
    // pointer could not carry.
    QByteArray Rtf;
    QStringList Texts;
  };
  const TCase cases[] = {
      // The designer stores the document with a line break and a NUL after it.
      {QByteArray("{\\rtf1{\\fonttbl{\\f0 Arial;}}\\f0\\fs14 uno\\par\r\n}\r\n") + '\0',
       {QStringLiteral("uno")}},
      {"{\\rtf1 a\\par b}resto", {QStringLiteral("a"), QStringLiteral("b")}},
      {"{\\rtf1 {\\*\\generator X;}{\\pict 0a0b}c\\'e1\\u8364?\\tab d}", {QStringLiteral("cá€ d")}},
      {"sin formato\r\nsegunda", {QStringLiteral("sin formato"), QStringLiteral("segunda")}},
      {"{\\rtf1\\ansi\\ansicpg1251 \\'cf\\'f0\\'e8\\'e2\\'e5\\'f2}",
       {QStringLiteral("\u041F\u0440\u0438\u0432\u0435\u0442")}},
      {"{\\rtf1\\ansi \\'93a\\'94 \\'e1}", {QStringLiteral("\u201Ca\u201D \u00E1")}},
      {"{\\rtf1 \\bullet  uno \\endash\\ldblquote dos\\rdblquote}",
       {QStringLiteral("\u2022 uno \u2013\u201Cdos\u201D")}},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Rtf.toStdString());
    QStringList texts;
    // Each byte becomes one character, so no byte is interpreted before the RTF reader sees it.
    for (const TfrxRichParagraph &paragraph : RtfParagraphs(QString::fromLatin1(c.Rtf)))
      texts.append(paragraph.Text);
    EXPECT_EQ(texts, c.Texts);
  }
}

TEST_F(BandLayoutTest, ColumnsStartAgainBelowAGroupHeader) {
  // Group 1 has five records and so leaves its second row of three columns unfinished, which is
  // the state the next header has to deal with.
  Rows(m_masterRows, m_master, "Mas",
       {{1, QStringLiteral("a")},
        {1, QStringLiteral("b")},
        {1, QStringLiteral("c")},
        {1, QStringLiteral("d")},
        {1, QStringLiteral("e")},
        {2, QStringLiteral("f")},
        {2, QStringLiteral("g")}});
  TfrxReport report;
  report.AddHostDataSet(&m_master);
  Load(report, QStringLiteral(R"(<TfrxReport><Datasets><item DataSet="frxMas" DataSetName="Mas"/>
    </Datasets><TfrxReportPage Name="P">
    <TfrxGroupHeader Name="GH" Height="30" Condition="Mas.&#34;K&#34;"><TfrxMemoView Name="G"
      Width="100" Height="20" Text="G[Mas.&#34;K&#34;]"/></TfrxGroupHeader>
    <TfrxMasterData Name="MD" Top="50" Height="30" DataSet="frxMas" DataSetName="Mas"
      Columns="3" ColumnWidth="100" ColumnGap="10"><TfrxMemoView Name="F" Width="90" Height="20"
      Text="[Mas.&#34;N&#34;]"/></TfrxMasterData></TfrxReportPage></TfrxReport>)"));
  ASSERT_TRUE(report.PrepareReport());
  const float left = static_cast<float>(MmToUnits(10)), top = static_cast<float>(MmToUnits(10));
  struct TCell {
    const char *Text;
    int Column, Row;
  };
  // Rows are 30 units high, headers included. G1 takes row 0, a to c row 1, and d and e row 2. G2
  // then goes to row 3 at the left and not into the free third column, and f starts again in the
  // first column below it.
  const TCell cells[] = {{"G1", 0, 0}, {"a", 0, 1},  {"c", 2, 1}, {"d", 0, 2},
                         {"e", 1, 2},  {"G2", 0, 3}, {"f", 0, 4}, {"g", 1, 4}};
  const std::vector<TText> texts = Texts(report.PreparedPages);
  // Two headers and seven records; b is counted here though its place is not checked below.
  ASSERT_EQ(texts.size(), 9u);
  for (const TCell &cell : cells) {
    SCOPED_TRACE(cell.Text);
    const auto it = std::find_if(texts.begin(), texts.end(), [&](const TText &t) {
      return t.Text == QLatin1String(cell.Text);
    });
    ASSERT_NE(it, texts.end());
    EXPECT_FLOAT_EQ(it->X, left + 110.0f * static_cast<float>(cell.Column));
    EXPECT_FLOAT_EQ(it->Y, top + 30.0f * static_cast<float>(cell.Row));
  }
}

TEST(ScriptStringListTest, AMemoReadsAListTheScriptFilled) {
  TfrxReport report;
  // The memo uses the script's variable directly: a property, a method with an argument and a
  // string property. The list is filled in the script's main block and never freed there, so it
  // still has to exist when the title is printed.
  Load(report, QStringLiteral(R"(<TfrxReport ScriptText.Text="%1"><TfrxReportPage Name="P">
    <TfrxReportTitle Name="T" Height="20"><TfrxMemoView Name="M" Width="400" Height="20"
    Text="[Lista.Count] [Lista.IndexOf('b=2')] [Lista.CommaText]"/></TfrxReportTitle>
    </TfrxReportPage></TfrxReport>)")
                   .arg(Attribute(QStringLiteral("var Lista: TStringList;\nbegin\n"
                                                 "  Lista := TStringList.Create;\n"
                                                 "  Lista.CommaText := 'a=1,b=2';\nend."))));
  ASSERT_TRUE(report.PrepareReport());
  const std::vector<TText> texts = Texts(report.PreparedPages);
  ASSERT_EQ(texts.size(), 1u);
  // Two items, with 'b=2' at index 1 as lists count from 0. Neither item holds a space, a comma or
  // a quote, so CommaText adds no quotes.
  EXPECT_EQ(texts[0].Text, QStringLiteral("2 1 a=1,b=2"));
}

TEST(ChartTest, HorizontalBarsGrowAlongTheValueAxisFromTheFirstCategoryAtTheBottom) {
  // One series with a colour and no title; the red lets the scan below pick out the bars.
  const QByteArray stored = ShortString("THorizBarSeries") + ShortString("Series1") +
                            ShortString("SeriesColor") + QByteArray::fromHex("04ff000000") +
                            QByteArray(2, '\0');
  TfrxReport report;
  Load(report, QStringLiteral(R"(<TfrxReport><TfrxReportPage Name="P">
    <TfrxReportTitle Name="T" Height="200">
    <TfrxChartView Name="Grafico" Width="300" Height="150" Chart.PropData="%1"><SeriesData>
      <item DataType="dtFixedData" Source1="a;b;c" Source2="1;2;3"/>
    </SeriesData></TfrxChartView></TfrxReportTitle></TfrxReportPage></TfrxReport>)")
                   .arg(QString::fromLatin1(stored.toHex())));
  ASSERT_TRUE(report.PrepareReport());
  const TfrxPreparedPages &pages = report.PreparedPages;
  ASSERT_EQ(pages.Page(0).Items.size(), 1u);
  const QImage chart = pages.Picture(pages.Page(0).Items[0].Data);
  // Each bar, top to bottom: how far right its red reaches.
  std::vector<int> reach;
  int current = -1;
  // One row past the bottom is visited with the inner loop switched off, so a bar touching the
  // last row is still closed and counted.
  for (int y = 0; y <= chart.height(); ++y) {
    // The last red column of this row, or -1 when the row has none and so separates two bars.
    int right = -1;
    for (int x = 0; y < chart.height() && x < chart.width(); ++x)
      if (chart.pixel(x, y) == qRgb(255, 0, 0))
        right = x;
    if (right >= 0) {
      // A bar covers several rows, and the longest of them gives its reach.
      current = std::max(current, right);
    } else if (current >= 0) {
      reach.push_back(current);
      current = -1;
    }
  }
  ASSERT_EQ(reach.size(), 3u);
  // The scan goes from the top, so reach[0] belongs to the last category, c, with value 3, and the
  // bars get shorter towards a at the bottom.
  EXPECT_GT(reach[0], reach[1]);
  EXPECT_GT(reach[1], reach[2]);
}

TEST(ChartTest, SeveralPieSeriesDrawEachPieSideBySideUnderItsTitle) {
  // The two series store a name and no title or colour. The slices are therefore recognised by the
  // palette's first two colours, and the checks still expect a title above each pie.
  const QByteArray stored = ShortString("TPieSeries") + ShortString("Ventas") +
                            QByteArray(2, '\0') + ShortString("TPieSeries") +
                            ShortString("Costos") + QByteArray(2, '\0');
  TfrxReport report;
  Load(report, QStringLiteral(R"(<TfrxReport><TfrxReportPage Name="P">
    <TfrxReportTitle Name="T" Height="200">
    <TfrxChartView Name="Grafico" Width="300" Height="150" Chart.PropData="%1"><SeriesData>
      <item DataType="dtFixedData" Source1="a;b" Source2="1;3"/>
      <item DataType="dtFixedData" Source1="a;b" Source2="3;1"/>
    </SeriesData></TfrxChartView></TfrxReportTitle></TfrxReportPage></TfrxReport>)")
                   .arg(QString::fromLatin1(stored.toHex())));
  ASSERT_TRUE(report.PrepareReport());
  const TfrxPreparedPages &pages = report.PreparedPages;
  ASSERT_EQ(pages.Page(0).Items.size(), 1u);
  const QImage chart = pages.Picture(pages.Page(0).Items[0].Data);
  // The legend takes the right third; each pie a half of the rest.
  const int cell = (chart.width() - chart.width() / 3) / 2;
  struct TCell {
    int First = 0, Second = 0; // pixels of the first and second slice colours
    int TitleInk = 0;          // dark pixels in the strip above the pie
    int Top = -1;              // first row with a slice
  };
  TCell cells[2];
  for (int k = 0; k < 2; ++k)
    for (int y = 0; y < chart.height(); ++y)
      for (int x = k * cell; x < (k + 1) * cell; ++x) {
        const QRgb pixel = chart.pixel(x, y);
        const bool first = pixel == ChartPalette(0), second = pixel == ChartPalette(1);
        cells[k].First += first;
        cells[k].Second += second;
        // Top is set before the ink is counted, so the pixel that opens the pie is not itself
        // taken for title ink.
        if ((first || second) && cells[k].Top < 0)
          cells[k].Top = y;
        // Dark pixels count only until the first slice pixel of this cell has been met, which
        // keeps labels beside or below the pie out of the sum.
        cells[k].TitleInk += cells[k].Top < 0 && qGray(pixel) < 100;
      }
  // Each pie shows its own values: 1 against 3, then 3 against 1.
  EXPECT_GT(cells[0].Second, cells[0].First * 2);
  EXPECT_GT(cells[1].First, cells[1].Second * 2);
  // The small slices must be there as well, or a pie drawn in a single colour would pass the ratio
  // checks.
  EXPECT_GT(cells[0].First, 100);
  EXPECT_GT(cells[1].Second, 100);
  for (const TCell &c : cells) {
    // The pie must leave a strip free at the top, and the next check finds writing in it.
    EXPECT_GT(c.Top, 8);
    EXPECT_GT(c.TitleInk, 10);
  }
}

TEST(BandColumnsTest, BandColumnsSitInsideThePageColumnTheyFall) {
  // 34 rows of 30 units fit a page column: record 69 opens the second one.
  TfrxReport report;
  // The page's ColumnWidth is in millimetres, so 95 is about 359 units, while the band's 150 is in
  // units: two band columns take 300 and fit inside one page column.
  Load(report, QStringLiteral(R"(<TfrxReport><TfrxReportPage Name="P" Columns="2"
    ColumnWidth="95"><TfrxMasterData Name="MD" Height="30" RowCount="72" Columns="2"
    ColumnWidth="150" ColumnGap="0"><TfrxMemoView Name="F" Width="90" Height="20"
    Text="r[Line#]"/></TfrxMasterData></TfrxReportPage></TfrxReport>)"));
  ASSERT_TRUE(report.PrepareReport());
  const std::vector<TText> texts = Texts(report.PreparedPages);
  const float left = static_cast<float>(MmToUnits(10)), top = static_cast<float>(MmToUnits(10));
  const float second = left + static_cast<float>(MmToUnits(95));
  struct TCell {
    int Line;
    float X, Y;
  };
  // The first page column takes 34 * 2 = 68 records, so 68 is in its last row, 33 * 30 below the
  // top. Records 69 to 72 fill two rows of the second, measured from that column's left edge.
  const TCell cells[] = {{2, left + 150, top},
                         {68, left + 150, top + 33 * 30},
                         {69, second, top},
                         {70, second + 150, top},
                         {72, second + 150, top + 30}};
  for (const TCell &cell : cells) {
    SCOPED_TRACE(cell.Line);
    const auto it = std::find_if(texts.begin(), texts.end(), [&](const TText &t) {
      return t.Text == QStringLiteral("r%1").arg(cell.Line);
    });
    ASSERT_NE(it, texts.end());
    // Moving to the next page column must not start a new page.
    EXPECT_EQ(it->Page, 0);
    EXPECT_FLOAT_EQ(it->X, cell.X);
    EXPECT_FLOAT_EQ(it->Y, cell.Y);
  }
}

TEST(RichTextTest, AStretchingRichTextGrowsItsBandAndPushesWhatIsBelow) {
  const QByteArray rtf = "{\\rtf1\\pard\\qc uno\\par\\pard\\qr dos\\par\\pard tres\\par}";
  TfrxReport report;
  // The rich text is designed 10 high with a memo at 15, in a band of 30 that the memo's bottom
  // edge exactly reaches. How far the memo moves therefore tells how far the band grew.
  Load(report, QStringLiteral(R"(<TfrxReport><TfrxReportPage Name="P">
    <TfrxReportTitle Name="T" Height="30" Stretched="True"><TfrxRichView Name="R" Width="300"
    Height="10" StretchMode="smActualHeight" PropData="%1"/><TfrxMemoView Name="Debajo" Top="15"
    Width="100" Height="15" Text="debajo"/></TfrxReportTitle>
    <TfrxReportSummary Name="S" Top="100" Height="20"><TfrxMemoView Name="Fin" Width="100"
    Height="20" Text="fin"/></TfrxReportSummary></TfrxReportPage></TfrxReport>)")
                   .arg(RichBlock(rtf)));
  ASSERT_TRUE(report.PrepareReport());
  const std::vector<TText> texts = Texts(report.PreparedPages);
  // Three paragraphs, the memo below them and the summary, in that order.
  ASSERT_EQ(texts.size(), 5u);
  EXPECT_EQ(texts[0].Text, QStringLiteral("uno"));
  EXPECT_EQ(texts[2].Text, QStringLiteral("tres"));
  const float richBottom = texts[2].Y + texts[2].H;
  // Three lines of 13-unit Arial with their gaps: far more than the 10 designed.
  EXPECT_GT(richBottom - texts[0].Y, 40.0f);
  // The paragraphs follow each other without gaps, so their heights add up to the height of the
  // rich text.
  EXPECT_NEAR(richBottom - texts[0].Y, texts[0].H + texts[1].H + texts[2].H, 0.01);
  const TText &below = texts[3], &summary = texts[4];
  EXPECT_EQ(below.Text, QStringLiteral("debajo"));
  // The memo moves down by what the rich text grew beyond its 10 units. If the text took 45, the
  // memo would be at 15 + 35 = 50 from the top.
  EXPECT_NEAR(below.Y - texts[0].Y, 15.0f + (richBottom - texts[0].Y - 10.0f), 0.01);
  // The memo ended at the band's lower edge in the design and must still do so, so the summary
  // starts right under it whatever Top it was designed with.
  EXPECT_NEAR(summary.Y, below.Y + below.H, 0.01);
}

TEST(BandColumnsTest, ThePdfShowsTheRecordsSideBySide) {
  TfrxReport report;
  Load(report, QStringLiteral(R"(<TfrxReport><TfrxReportPage Name="P">
    <TfrxMasterData Name="MD" Height="30" RowCount="5" Columns="3" ColumnWidth="100"
    ColumnGap="10"><TfrxMemoView Name="F" Width="90" Height="20" Text="fila[Line#]"/>
    </TfrxMasterData></TfrxReportPage></TfrxReport>)"));
  ASSERT_TRUE(report.PrepareReport());
  QTemporaryDir dir;
  TfrxPDFExport pdf;
  pdf.ShowDialog = false;
  pdf.ShowProgress = false;
  pdf.FileName = dir.filePath(QStringLiteral("columnas.pdf"));
  ASSERT_TRUE(report.Export(pdf));
  const QStringList lines = fixtures::PdfText(pdf.FileName).split(QLatin1Char('\n'));
  // The pattern is tied to both ends of the line, so the three records must share one line of text
  // with nothing else on it.
  const QRegularExpression first(QStringLiteral("^\\s*fila1\\s+fila2\\s+fila3\\s*$"));
  const QRegularExpression second(QStringLiteral("^\\s*fila4\\s+fila5\\s*$"));
  // Gives the index of the first line that matches, or -1.
  const auto at = [&](const QRegularExpression &pLine) {
    for (qsizetype i = 0; i < lines.size(); ++i)
      if (pLine.match(lines[i]).hasMatch())
        return i;
    // The cast gives both returns the same type, which a lambda without a declared return type
    // needs.
    return qsizetype(-1);
  };
  EXPECT_GE(at(first), 0) << lines.join(QLatin1Char('\n')).toStdString();
  // As the first row was found at 0 or later, this also requires the second row to exist, below
  // it.
  EXPECT_GT(at(second), at(first));
}

TEST(ChartTest, ASeriesColouredPointByPointGivesEachBarItsColourAndALegend) {
  // ColorEachPoint is followed by the single byte 09 as its whole value, and then the two zero
  // bytes that close the component.
  const QByteArray stored = ShortString("TBarSeries") + ShortString("Series1") +
                            ShortString("ColorEachPoint") + "\x09" + QByteArray(2, '\0');
  TfrxReport report;
  Load(report, QStringLiteral(R"(<TfrxReport><TfrxReportPage Name="P">
    <TfrxReportTitle Name="T" Height="200">
    <TfrxChartView Name="Grafico" Width="300" Height="150" Chart.PropData="%1"><SeriesData>
      <item DataType="dtFixedData" Source1="a;b;c" Source2="1;2;3"/>
    </SeriesData></TfrxChartView></TfrxReportTitle></TfrxReportPage></TfrxReport>)")
                   .arg(QString::fromLatin1(stored.toHex())));
  ASSERT_TRUE(report.PrepareReport());
  const TfrxPreparedPages &pages = report.PreparedPages;
  ASSERT_EQ(pages.Page(0).Items.size(), 1u);
  const QImage chart = pages.Picture(pages.Page(0).Items[0].Data);
  const int legend = chart.width() * 2 / 3;
  // One colour for each of the three points, with full alpha, as pixel() returns it for an opaque
  // image.
  for (const QRgb colour : {0xFF4472C4u, 0xFFED7D31u, 0xFFA5A5A5u}) {
    SCOPED_TRACE(colour);
    // Pixels of the colour are counted apart on each side of the legend's left edge, so a bar
    // without its legend entry, or the reverse, is noticed.
    int plot = 0, key = 0;
    for (int y = 0; y < chart.height(); ++y)
      for (int x = 0; x < chart.width(); ++x)
        if (chart.pixel(x, y) == colour)
          ++(x < legend ? plot : key);
    // The limits ask for a filled area in the plot and a small swatch in the legend, so stray
    // pixels of the colour are not enough.
    EXPECT_GT(plot, 200);
    EXPECT_GT(key, 20);
  }
}

} // namespace
} // namespace zplexar::report
