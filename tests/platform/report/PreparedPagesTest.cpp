/*
 * Builds small prepared documents in memory and checks three things about them: that saving and
 * loading keep their content and refuse damaged data, that repeated texts and pictures share one
 * table entry, and that text is drawn as it was measured. The storage tests pass a document
 * through a byte buffer and compare both sides item by item, following indexes through each
 * document's own tables. The drawing tests get line breaks and heights from the measuring
 * functions, render the page and count dark pixels inside and around the text's box. They render
 * mostly at 384 dpi, four pixels to a report unit, hence the factor 4 in their pixel loops.
 */
#include "platform/report/PreparedPages.h"

#include "ReportOutputFixtures.h"
#include "platform/report/ExportFilters.h"
#include "platform/report/Renderer.h"
#include "platform/rtl/Exception.h"

#include <QBuffer>
#include <QFontMetricsF>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>

namespace zplexar::report {
namespace {

// Compares two documents by content. The ASSERTs on sizes come first because the loops index both
// sides with one counter. A failed ASSERT returns from this helper only, so the calling test goes
// on after it.
void ExpectSameDocument(const TfrxPreparedPages &a, const TfrxPreparedPages &b) {
  ASSERT_EQ(a.Count(), b.Count());
  ASSERT_EQ(a.StringCount(), b.StringCount());
  ASSERT_EQ(a.TextStyleCount(), b.TextStyleCount());
  ASSERT_EQ(a.PictureCount(), b.PictureCount());
  for (int p = 0; p < a.Count(); ++p) {
    SCOPED_TRACE(p);
    EXPECT_EQ(a.Page(p).Setup, b.Page(p).Setup);
    ASSERT_EQ(a.Page(p).Items.size(), b.Page(p).Items.size());
    ASSERT_EQ(a.Page(p).Bands.size(), b.Page(p).Bands.size());
    for (std::size_t i = 0; i < a.Page(p).Bands.size(); ++i) {
      const TfrxBandSpan &x = a.Page(p).Bands[i];
      const TfrxBandSpan &y = b.Page(p).Bands[i];
      EXPECT_EQ(x.Role, y.Role);
      EXPECT_EQ(x.FirstItem, y.FirstItem);
      EXPECT_EQ(x.ItemCount, y.ItemCount);
      EXPECT_EQ(x.Top, y.Top);
      EXPECT_EQ(x.Height, y.Height);
    }
    for (std::size_t i = 0; i < a.Page(p).Items.size(); ++i) {
      const TfrxItem &x = a.Page(p).Items[i];
      const TfrxItem &y = b.Page(p).Items[i];
      EXPECT_EQ(x.Kind, y.Kind);
      EXPECT_EQ(x.Rect(), y.Rect());
      // Texts are compared through each document's own table, not by index, so a difference in
      // numbering alone would not fail here.
      EXPECT_EQ(a.Text(x), b.Text(y));
      // Style is an index whose table depends on the item's kind, so the kind decides which lookup
      // is valid.
      switch (x.Kind) {
      case TfrxItemKind::Text:
        EXPECT_EQ(a.TextStyle(x.Style), b.TextStyle(y.Style));
        break;
      case TfrxItemKind::Picture:
        EXPECT_EQ(a.PictureStyle(x.Style), b.PictureStyle(y.Style));
        // QImage's comparison also takes the pixel format into account. Converting both to ARGB32
        // leaves only the pixels to differ, whatever format loading produced.
        EXPECT_EQ(a.Picture(x.Data).convertToFormat(QImage::Format_ARGB32),
                  b.Picture(y.Data).convertToFormat(QImage::Format_ARGB32));
        break;
      case TfrxItemKind::Line:
        EXPECT_EQ(a.LineStyle(x.Style), b.LineStyle(y.Style));
        break;
      case TfrxItemKind::Shape:
        EXPECT_EQ(a.ShapeStyle(x.Style), b.ShapeStyle(y.Style));
        break;
      }
      const TfrxCellHint *hx = a.Hint(x);
      const TfrxCellHint *hy = b.Hint(y);
      // Both hints must be present or both absent. This has to be an ASSERT, since the block below
      // tests only hx before it dereferences both.
      ASSERT_EQ(hx == nullptr, hy == nullptr);
      if (hx) {
        EXPECT_EQ(hx->Kind, hy->Kind);
        EXPECT_EQ(hx->Value, hy->Value);
        // These four hint fields are string indexes too, so they are resolved in the document that
        // owns them.
        EXPECT_EQ(a.String(hx->ViewName), b.String(hy->ViewName));
        EXPECT_EQ(a.String(hx->NumberFormat), b.String(hy->NumberFormat));
        EXPECT_EQ(a.String(hx->Prefix), b.String(hy->Prefix));
        EXPECT_EQ(a.String(hx->Suffix), b.String(hy->Suffix));
      }
    }
  }
  ASSERT_EQ(a.Outline.size(), b.Outline.size());
  for (std::size_t i = 0; i < a.Outline.size(); ++i) {
    EXPECT_EQ(a.Outline[i].Text, b.Outline[i].Text);
    EXPECT_EQ(a.Outline[i].Page, b.Outline[i].Page);
    EXPECT_EQ(a.Outline[i].Y, b.Outline[i].Y);
    EXPECT_EQ(a.Outline[i].Level, b.Outline[i].Level);
  }
}

// Makes a document with text, picture, line and shape content, bands, hints and an outline entry,
// so that a round trip passes through every branch of the comparison. A new field in the format
// should get a value here that differs from its default, or its loss would go unnoticed.
TfrxPreparedPages EveryKind() {
  TfrxPreparedPages doc = fixtures::Listing({.Rows = 50, .RowsPerPage = 20, .Bands = true});
  // The last four numbers all differ, so fields read back in another order than they were written
  // show up as a mismatch.
  TfrxPageSetup letter{215.9, 279.4, TfrxOrientation::Landscape, 5, 6, 7, 8};
  const int page = doc.AddPage(letter);
  TfrxLineStyle dashed{2.5, qRgb(10, 20, 30), TPenStyle::Dash};
  doc.AddLine(page, QPointF(10, 20), QPointF(300, 20), dashed);
  // The ellipse's outline reuses the dashed line style, which puts a nested style through the
  // stream as well.
  TfrxShapeStyle ellipse{TfrxShapeKind::Ellipse, qRgb(1, 2, 3), dashed, 4};
  doc.AddShape(page, QRectF(50, 60, 70, 80), ellipse);
  TfrxTextStyle rotated;
  rotated.Rotation = 90;
  rotated.Font =
      TfrxFont{QStringLiteral("DejaVu Sans"), 11, fs::Italic | fs::Underline, qRgb(200, 0, 0)};
  rotated.Frame = TfrxFrame{fl::Left | fl::Bottom, 2, qRgb(0, 0, 255), TPenStyle::Double};
  // An alpha of 128 makes the fill half transparent; a stream that kept only red, green and blue
  // would fail the style comparison.
  rotated.Fill = qRgba(255, 255, 0, 128);
  TfrxCellHint date;
  date.Kind = TfrxCellKind::DateTime;
  // Counted in days from 30 December 1899, 45296 is 5 January 2024, the date in the item's text,
  // and the .5 is noon. The fraction has to survive although the text does not show it.
  date.Value = 45296.5;
  // A hint holds an index, not the text itself, so the format is interned in the same document
  // that will own the item.
  date.NumberFormat = doc.InternString(QStringLiteral("dd/mm/yyyy"));
  // The text carries a CR LF pair, which must come back unchanged from the stream.
  doc.AddText(page, QRectF(200, 200, 40, 100), QStringLiteral("05/01/2024\r\nsegunda"), rotated,
              date);
  TfrxCellHint total;
  // Prefix, value and suffix together spell the item's text: "Total: " + 12.5 + " pesos".
  total.Kind = TfrxCellKind::Number;
  total.Value = 12.5;
  total.Prefix = doc.InternString(QStringLiteral("Total: "));
  total.Suffix = doc.InternString(QStringLiteral(" pesos"));
  doc.AddText(page, QRectF(200, 320, 80, 20), QStringLiteral("Total: 12.5 pesos"), rotated, total);
  doc.Outline.push_back({QStringLiteral("Resumen"), page, 12.5, 1});
  return doc;
}

// Round trip through a byte array, then a check that the loaded document can still be added to.
TEST(PreparedPages, SaveAndLoadKeepEverything) {
  const TfrxPreparedPages doc = EveryKind();
  QByteArray bytes;
  QBuffer out(&bytes);
  out.open(QIODevice::WriteOnly);
  doc.SaveToStream(out);

  // The target already has a page and texts of its own. Loading must replace them: leftovers would
  // make the counts in the comparison differ.
  TfrxPreparedPages loaded = fixtures::Listing({.Rows = 1});
  QBuffer in(&bytes);
  in.open(QIODevice::ReadOnly);
  loaded.LoadFromStream(in);
  ExpectSameDocument(doc, loaded);
  // Tables go on interning after a load: a known text gets its old index.
  const std::size_t strings = loaded.StringCount();
  // kNone marks "not found" and is checked after the loop, so a missing row name fails there
  // instead of being taken for an index.
  std::uint32_t nameIndex = kNone;
  for (const TfrxItem &item : loaded.Page(0).Items) {
    if (loaded.Text(item) == fixtures::RowName(7)) {
      nameIndex = item.Data;
    }
  }
  ASSERT_NE(nameIndex, kNone);
  // Reading strings by index would work even without the text-to-index lookup. Getting the old
  // index back, with the count unchanged, shows that the lookup also knows the loaded texts.
  EXPECT_EQ(loaded.InternString(fixtures::RowName(7)), nameIndex);
  EXPECT_EQ(loaded.StringCount(), strings);
}

TEST(PreparedPages, RepeatedContentIsStoredOnce) {
  const TfrxPreparedPages doc = fixtures::Listing({.Rows = 200, .RowsPerPage = 20});
  // 200 rows at 20 to a page give exactly 10 pages, with no page left over.
  ASSERT_EQ(doc.Count(), 10);
  // One logo, a handful of styles, and each distinct text once.
  EXPECT_EQ(doc.PictureCount(), 1u);
  EXPECT_LE(doc.TextStyleCount(), 4u);
  // Data is compared rather than the text or the image: equal indexes prove that the pages share
  // one entry, while equal content could also come from copies.
  const std::uint32_t title = doc.Page(0).Items[1].Data;
  for (int p = 1; p < doc.Count(); ++p) {
    EXPECT_EQ(doc.Page(p).Items[1].Data, title);
    EXPECT_EQ(doc.Page(p).Items[0].Data, doc.Page(0).Items[0].Data);
  }
}

// Thousands of texts, kept in memory or spooled as pages are added: a text still in
// memory is always found again, one the spool took is interned anew, and every index
// reads back its own text.
TEST(PreparedPages, TextsAreFoundAgainWhileInMemoryAndInternedAnewOnceSpooled) {
  // Enough texts to make the table grow many times, spread over 40 pages of 500 texts.
  const int n = 20000;
  auto text = [](int pIn) { return QStringLiteral("texto %1").arg(pIn); };
  // A threshold of 0 keeps everything in memory; with 1, texts go to the spool as pages are added.
  for (const std::size_t threshold : {std::size_t(0), std::size_t(1)}) {
    SCOPED_TRACE(threshold);
    TfrxPreparedPages doc;
    doc.SetSpoolThreshold(threshold);
    std::vector<std::uint32_t> first;
    // Mismatches are summed and checked once after the loop, so a broken lookup gives one failure
    // and not thousands.
    int lost = 0;
    for (int i = 0; i < n; ++i) {
      // The page comes before the text of the same step, so a text just interned has had no page
      // added after it and must still be found, even with the spool on.
      if (i % 500 == 0)
        doc.AddPage(TfrxPageSetup{});
      first.push_back(doc.InternString(text(i)));
      lost += doc.InternString(text(i)) != first.back();
      // An older text, when nothing is spooled, is found wherever the table has grown.
      if (threshold == 0)
        lost += doc.InternString(text(i / 2)) != first[static_cast<std::size_t>(i / 2)];
    }
    EXPECT_EQ(lost, 0);
    // Spooled texts still count: indexes stay valid for the document's whole life, so moving a
    // text out of memory must not free its number.
    ASSERT_EQ(doc.StringCount(), static_cast<std::size_t>(n));
    int wrong = 0;
    for (int i = 0; i < n; ++i)
      wrong += doc.String(first[static_cast<std::size_t>(i)]) != text(i);
    EXPECT_EQ(wrong, 0);
    // The last page was added at i = 19500, so the final text is still in memory under both
    // thresholds.
    EXPECT_EQ(doc.InternString(text(n - 1)), first.back());
    // Text 0 was interned before 39 later pages. Without the spool it returns its first index;
    // with it, the text is stored again under the next free one, 20000, as 0 to 19999 are taken.
    const std::uint32_t again = doc.InternString(text(0));
    if (threshold == 0) {
      EXPECT_EQ(again, first.front());
    } else {
      EXPECT_GT(doc.SpoolBytes(), 0);
      EXPECT_EQ(again, static_cast<std::uint32_t>(n));
    }
    EXPECT_EQ(doc.String(again), text(0));
  }
}

// Loads several damaged streams into a document that already has content. Each must raise the one
// message for invalid files and leave that content as it was, so a load cannot fill the target
// piece by piece and fail halfway.
TEST(PreparedPages, DamagedStreamsAreRefusedAndChangeNothing) {
  const TfrxPreparedPages doc = EveryKind();
  QByteArray good;
  {
    // The inner scope destroys the buffer, and so closes it, before its bytes are copied and
    // altered below.
    QBuffer out(&good);
    out.open(QIODevice::WriteOnly);
    doc.SaveToStream(out);
  }
  struct Case {
    const char *what;
    QByteArray bytes;
  };
  // The altered bytes depend on the layout of the stream's head: the magic begins at byte 0, the
  // version is at byte 5 and the string count begins at byte 6. A change to that head must move
  // these offsets too.
  QByteArray badMagic = good;
  badMagic[0] = 'X';
  QByteArray badVersion = good;
  badVersion[5] = 9;
  QByteArray hugeCount = good;
  hugeCount[6] = '\x7F'; // string count far beyond the data
  const Case cases[] = {
      {"empty", QByteArray()},
      {"magic", badMagic},
      {"version", badVersion},
      {"count", hugeCount},
      {"truncated in the tables", good.left(good.size() / 3)},
      {"truncated in the pages", good.left(good.size() - 40)},
      {"text file", QByteArray("<?xml version=\"1.0\"?><TfrxReport/>")},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    TfrxPreparedPages target = fixtures::Listing({.Rows = 3});
    // A copy made before the load is the reference; it must not change along with target.
    const TfrxPreparedPages before = target;
    // QBuffer needs a pointer to a modifiable array and the cases are const, hence the local copy.
    QByteArray bytes = c.bytes;
    QBuffer in(&bytes);
    in.open(QIODevice::ReadOnly);
    try {
      target.LoadFromStream(in);
      // ADD_FAILURE does not return, so the comparison below and the remaining cases still run.
      ADD_FAILURE() << "loaded";
    } catch (const rtl::Exception &e) {
      EXPECT_EQ(e.Message(), QStringLiteral("El archivo no es un reporte preparado válido."));
    }
    ExpectSameDocument(before, target);
  }
}

TEST(PreparedPages, ValuesOutOfRangeAreRefused) {
  // Streams that are well formed but say what no report can: an index past its
  // table, a kind that does not exist, sizes that would exhaust the drawing.
  struct Case {
    const char *what;
    // Changes one value of a valid document, so a refusal can only come from that value.
    std::function<void(TfrxPreparedPages &)> spoil;
  };
  const Case cases[] = {
      {"text past the strings", [](TfrxPreparedPages &d) { d.Page(0).Items[0].Data = 5; }},
      {"style past the styles", [](TfrxPreparedPages &d) { d.Page(0).Items[0].Style = 9; }},
      {"hint past the hints", [](TfrxPreparedPages &d) { d.Page(0).Items[0].Hint = 3; }},
      {"unknown kind",
       [](TfrxPreparedPages &d) { d.Page(0).Items[0].Kind = static_cast<TfrxItemKind>(7); }},
      {"infinite position",
       [](TfrxPreparedPages &d) { d.Page(0).Items[0].X = std::numeric_limits<float>::infinity(); }},
      {"paper of no width", [](TfrxPreparedPages &d) { d.Page(0).Setup.PaperWidth = 0; }},
      {"giant font",
       [](TfrxPreparedPages &d) {
         // The style is interned properly and its index is valid; what must be refused is the
         // height of 1e9 inside it.
         TfrxTextStyle huge;
         huge.Font.Height = 1e9;
         d.Page(0).Items[0].Style = d.InternTextStyle(huge);
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    TfrxPreparedPages doc;
    const int page = doc.AddPage(TfrxPageSetup{});
    doc.AddText(page, QRectF(0, 0, 10, 10), QStringLiteral("x"), TfrxTextStyle{});
    // Spoiling comes after AddText because the cases reach straight into the first item of page 0.
    c.spoil(doc);
    QByteArray bytes;
    QBuffer out(&bytes);
    out.open(QIODevice::WriteOnly);
    // Saving stands outside the try: it has to write the bad values as they are, and the refusal
    // must come from loading.
    doc.SaveToStream(out);
    QBuffer in(&bytes);
    in.open(QIODevice::ReadOnly);
    TfrxPreparedPages target;
    try {
      target.LoadFromStream(in);
      ADD_FAILURE() << "loaded";
    } catch (const rtl::Exception &e) {
      EXPECT_EQ(e.Message(), QStringLiteral("El archivo no es un reporte preparado válido."));
    }
    // The target began empty and must still be so, with no page kept from the part read before the
    // bad value.
    EXPECT_TRUE(target.Empty());
  }
}

// Both paths lie in a folder that does not exist. Only EInOutError is caught, so an exception of
// another type fails the test, and the two messages must tell opening from creating.
TEST(PreparedPages, FilesThatCannotBeOpenedAreInOutErrors) {
  TfrxPreparedPages doc;
  try {
    doc.LoadFromFile(QStringLiteral("/no/existe/reporte.zfp"));
    FAIL() << "loaded";
  } catch (const rtl::EInOutError &e) {
    EXPECT_EQ(e.Message(), QStringLiteral("No se puede abrir el archivo /no/existe/reporte.zfp"));
  }
  try {
    doc.SaveToFile(QStringLiteral("/no/existe/reporte.zfp"));
    FAIL() << "saved";
  } catch (const rtl::EInOutError &e) {
    EXPECT_EQ(e.Message(), QStringLiteral("No se puede crear el archivo /no/existe/reporte.zfp"));
  }
}

// --- text measuring shared by layout and renderer -----------------------------

TEST(BreakText, BreaksAtBlanksAndLineBreaks) {
  // The loop below changes only WordWrap in this style, so the metrics taken here from its font
  // hold for every case.
  TfrxTextStyle st;
  const QFontMetricsF fm(ReportFont(st.Font));
  // Gives the box width at which the text just fits: its advance, the gap on both sides and half a
  // unit of slack against rounding.
  auto fits = [&](const char *text) {
    return fm.horizontalAdvance(QString::fromUtf8(text)) + 2 * st.GapX + 0.5;
  };
  struct Case {
    const char *text;
    const char *widthFor; // the box is as wide as this text needs
    bool wrap;
    std::vector<const char *> lines;
  };
  // Among the cases, CR LF counts as one break, two line feeds leave an empty line between them,
  // and a word wider than the box is cut where it fills it. A run of blanks at a break belongs to
  // neither line, and an empty text still gives one empty line.
  const Case cases[] = {
      {"uno dos tres", "uno dos", true, {"uno dos", "tres"}},
      {"uno dos tres", "uno dos tres", true, {"uno dos tres"}},
      {"uno dos tres", "uno", false, {"uno dos tres"}},
      {"uno\r\ndos tres", "uno dos tres", true, {"uno", "dos tres"}},
      {"uno\n\ndos", "uno dos", true, {"uno", "", "dos"}},
      {"abcdefghij", "abcde", true, {"abcde", "fghij"}},
      {"uno   dos", "uno", true, {"uno", "dos"}},
      {"", "uno", true, {""}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    st.WordWrap = c.wrap;
    const QString text = QString::fromUtf8(c.text);
    const double width = fits(c.widthFor);
    const auto lines = BreakText(text, st, width);
    std::vector<QString> got;
    for (const TfrxTextLine &l : lines) {
      got.push_back(text.mid(l.Start, l.Length));
      if (c.wrap) {
        // Lines must fit between the gaps, not just inside the box. Without wrapping a line may be
        // wider, so the limit is not checked then.
        EXPECT_LE(l.Width, width - 2 * st.GapX);
      }
      // The stored width covers exactly the characters from Start to Start + Length, without the
      // blanks dropped at the break.
      EXPECT_NEAR(l.Width, fm.horizontalAdvance(got.back()), 0.01);
    }
    // A line is wrapped when its paragraph goes on in the next one.
    for (std::size_t i = 0; i < lines.size(); ++i) {
      // The characters between one line and the next tell why it ended. In "uno dos tres" the gap
      // is a blank, so the line is wrapped; in "uno\r\ndos tres" it holds a line feed, so it is
      // not; inside a cut word it is empty, which again means wrapped.
      const int gapStart = lines[i].Start + lines[i].Length;
      const bool more =
          i + 1 < lines.size() && !text.mid(gapStart, lines[i + 1].Start - gapStart).contains('\n');
      EXPECT_EQ(lines[i].Wrapped, more) << i;
    }
    std::vector<QString> expected;
    for (const char *l : c.lines) {
      expected.push_back(QString::fromUtf8(l));
    }
    EXPECT_EQ(got, expected);
    // The height follows from the number of lines alone, so an empty text takes one line plus the
    // two vertical gaps.
    EXPECT_DOUBLE_EQ(TextHeight(text, st, width),
                     static_cast<double>(expected.size()) * LineHeight(st.Font) + 2 * st.GapY);
  }
}

TEST(BreakText, TheRendererDrawsWhatWasMeasured) {
  // Two lines measured for a box: at 4x the resolution the ink of the second
  // line lies inside the box and below the first line's height.
  TfrxPreparedPages doc;
  const int page = doc.AddPage(TfrxPageSetup{});
  TfrxTextStyle st;
  st.Font.Height = 20;
  const QString text = QStringLiteral("Mmmm Mmmm");
  const QFontMetricsF fm(ReportFont(st.Font));
  // Room for one word and 4 units more, too little for a second word, so the text breaks into two
  // lines.
  const double width = fm.horizontalAdvance(QStringLiteral("Mmmm")) + 2 * st.GapX + 4;
  const double height = TextHeight(text, st, width);
  doc.AddText(page, QRectF(100, 100, width, height), text, st);
  const QImage img = TfrxRenderer::RenderPage(doc, page, 384);
  // Counts dark pixels in a rectangle given in report units. The limit of 128 leaves out the pale
  // pixels of smoothed edges, which may touch a neighbouring area.
  auto inkRows = [&](double top, double bottom, double left, double right) {
    int ink = 0;
    for (int y = qRound(top * 4); y < qRound(bottom * 4); ++y) {
      for (int x = qRound(left * 4); x < qRound(right * 4); ++x) {
        ink += qGray(img.pixel(x, y)) < 128;
      }
    }
    return ink;
  };
  // Lines start below the top gap, so the first one ends one line height after it.
  const double firstBottom = 100 + st.GapY + LineHeight(st.Font);
  EXPECT_GT(inkRows(100, firstBottom, 100, 100 + width), 0);
  EXPECT_GT(inkRows(firstBottom, 100 + height, 100, 100 + width), 0);
  // Nothing spills right of the box or below it.
  EXPECT_EQ(inkRows(100, 100 + height, 100 + width, 100 + width + 60), 0);
  EXPECT_EQ(inkRows(100 + height, 100 + height + 30, 100, 100 + width), 0);
}

TEST(Renderer, JustifiedLinesFillTheBoxButTheLast) {
  TfrxTextStyle st;
  st.Font.Height = 20;
  const QString text = QStringLiteral("uno dos tres cuatro cinco seis siete");
  // The box ends in the middle of "cuatro", so that word moves down and the first line keeps a
  // visible space at its right, which justifying has to fill.
  const double width = TextWidth(u"uno dos tres cua", st.Font) + 2 * st.GapX;
  // Rightmost inked column (in units) of each line of the text drawn in pHAlign.
  auto rightInk = [&](THAlign pHAlign) {
    TfrxPreparedPages doc;
    const int page = doc.AddPage(TfrxPageSetup{});
    // The lambda changes the shared style, but only its alignment: the line breaks and the height
    // stay the same for both drawings.
    st.HAlign = pHAlign;
    doc.AddText(page, QRectF(100, 100, width, TextHeight(text, st, width)), text, st);
    const QImage img = TfrxRenderer::RenderPage(doc, page, 384);
    std::vector<double> right;
    const auto lines = BreakText(text, st, width);
    for (std::size_t l = 0; l < lines.size(); ++l) {
      // Pixel rows of line l alone, so ink from the lines above and below is not counted.
      const int top = qRound((100 + st.GapY + l * LineHeight(st.Font)) * 4);
      const int bottom = qRound((100 + st.GapY + (l + 1) * LineHeight(st.Font)) * 4);
      int last = 0;
      for (int y = top; y < bottom; ++y) {
        // The scan starts at the box's left edge, 100 units at 4 pixels each, and stops at its
        // right edge.
        for (int x = 400; x < qRound((100 + width) * 4); ++x) {
          if (qGray(img.pixel(x, y)) < 128) {
            last = std::max(last, x);
          }
        }
      }
      // Back from pixels to units; a line without ink would give 0 and fail the checks on the
      // edge.
      right.push_back(last / 4.0);
    }
    return right;
  };
  const std::vector<double> left = rightInk(THAlign::Left);
  const std::vector<double> justified = rightInk(THAlign::Justify);
  ASSERT_EQ(left.size(), justified.size());
  // Three lines mean at least two wrapped ones besides the last, which is not stretched.
  ASSERT_GE(left.size(), 3u);
  const double edge = 100 + width - st.GapX;
  for (std::size_t l = 0; l + 1 < left.size(); ++l) {
    SCOPED_TRACE(l);
    // A letter's ink may end a little before its advance does, so 3 units short are accepted, but
    // only half a unit beyond the edge.
    EXPECT_NEAR(justified[l], edge, 3.0);
    EXPECT_LE(justified[l], edge + 0.5);
  }
  // Some wrapped line is shorter than the box when left-aligned, and the last
  // line is drawn as it is in both.
  EXPECT_LT(*std::min_element(left.begin(), left.end() - 1), edge - 5);
  EXPECT_DOUBLE_EQ(left.back(), justified.back());
}

TEST(Renderer, TextThatDoesNotFitIsClippedToItsBox) {
  // A text of three lines in a box one line high, or lower than one line, or
  // a long unwrapped line: whatever the vertical alignment, nothing is drawn
  // over what lies around the box, and the box still shows some of the text.
  struct TCase {
    bool Wrap;
    double Lines; // box height in lines of the font
  };
  constexpr TCase cases[] = {{true, 1.0}, {true, 0.6}, {false, 1.0}};
  constexpr TVAlign aligns[] = {TVAlign::Top, TVAlign::Center, TVAlign::Bottom};
  TfrxTextStyle st;
  st.Font.Height = 20;
  const QString text = QStringLiteral("Mmmm Mmmm Mmmm");
  const double width = TextWidth(u"Mmmm", st.Font) + 2 * st.GapX + 4;
  for (const TCase &c : cases) {
    st.WordWrap = c.Wrap;
    // Confirms the premise of each case: three lines when wrapped, one long line when not.
    ASSERT_EQ(BreakText(text, st, width).size(), c.Wrap ? 3u : 1u);
    const QRectF box(100, 100, width, c.Lines * LineHeight(st.Font) + 2 * st.GapY);
    for (const TVAlign align : aligns) {
      SCOPED_TRACE(testing::Message()
                   << c.Wrap << ' ' << c.Lines << ' ' << static_cast<int>(align));
      st.VAlign = align;
      TfrxPreparedPages doc;
      const int page = doc.AddPage(TfrxPageSetup{});
      doc.AddText(page, box, text, st);
      const QImage img = TfrxRenderer::RenderPage(doc, page, 384);
      auto ink = [&](double top, double bottom, double left, double right) {
        int n = 0;
        for (int y = qRound(top * 4); y < qRound(bottom * 4); ++y) {
          for (int x = qRound(left * 4); x < qRound(right * 4); ++x) {
            n += qGray(img.pixel(x, y)) < 128;
          }
        }
        return n;
      };
      // Wide enough to catch any overflow: three lines aligned to the bottom of a box 0.6 lines
      // high would stick out 2.4 lines above it.
      const double around = 3 * LineHeight(st.Font);
      EXPECT_GT(ink(box.top(), box.bottom(), box.left(), box.right()), 0);
      EXPECT_EQ(ink(box.top() - around, box.top(), box.left() - around, box.right() + around), 0);
      EXPECT_EQ(ink(box.bottom(), box.bottom() + around, box.left() - around, box.right() + around),
                0);
      // The unwrapped line is three words long in a box one word wide, so anything it spilled
      // would lie within four box widths to the right.
      EXPECT_EQ(ink(box.top(), box.bottom(), box.right(), box.right() + 4 * width), 0);
    }
  }
}

TEST(Renderer, ALineThatOnlyPartlyFitsIsLeftOut) {
  // Room for one and a half lines: the second line would show only the top of
  // its letters at the box's bottom edge; it is not drawn at all, on the image
  // and in the PDF's text.
  TfrxTextStyle st;
  st.Font.Height = 20;
  const QString text = QStringLiteral("Arriba Abajo");
  const double width = TextWidth(u"Arriba", st.Font) + 2 * st.GapX + 4;
  ASSERT_EQ(BreakText(text, st, width).size(), 2u);
  const double line = LineHeight(st.Font);
  // At 1.6 lines the second line would have a little over half its height inside the box.
  const QRectF box(100, 100, width, 1.6 * line + 2 * st.GapY);
  TfrxPreparedPages doc;
  const int page = doc.AddPage(TfrxPageSetup{});
  doc.AddText(page, box, text, st);
  const QImage img = TfrxRenderer::RenderPage(doc, page, 384);
  auto ink = [&](double top, double bottom) {
    int n = 0;
    for (int y = qRound(top * 4); y < qRound(bottom * 4); ++y) {
      for (int x = qRound(box.left() * 4); x < qRound(box.right() * 4); ++x) {
        n += qGray(img.pixel(x, y)) < 128;
      }
    }
    return n;
  };
  const double firstBottom = box.top() + st.GapY + line;
  EXPECT_GT(ink(box.top(), firstBottom), 0);
  // The area reaches 10 units below the box, so the second line is missing both inside it and
  // beyond its edge.
  EXPECT_EQ(ink(firstBottom, box.bottom() + 10), 0);

  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  TfrxPDFExport pdf;
  pdf.ShowDialog = false;
  pdf.ShowProgress = false;
  pdf.FileName = dir.filePath(QStringLiteral("corte.pdf"));
  ASSERT_TRUE(pdf.Export(doc));
  // Text extraction also finds text that a clip hides on the page, so the missing word shows that
  // the line was left out of the file and not just covered.
  const QString shown = fixtures::PdfText(pdf.FileName);
  EXPECT_TRUE(shown.contains(QStringLiteral("Arriba"))) << shown.toStdString();
  EXPECT_FALSE(shown.contains(QStringLiteral("Abajo"))) << shown.toStdString();
}

TEST(Renderer, TextsDrawAsQtDrawsThem) {
  // Whatever way the renderer takes to draw a line of text, the pixels are
  // those of Qt's own text drawing with the same font at the same baseline:
  // Latin text, accents, a letter outside the Latin scripts, a font that joins
  // letters, and bold, italic and underlined styles.
  struct TCase {
    const char *Family;
    std::uint8_t Style;
    const char *Text;
  };
  constexpr TCase cases[] = {
      {"Arial", 0, "Oficina 1.234,56 - ñandú ÁÉÍÓÚ ¿qué? {x} #7"},
      {"Arial", fs::Bold, "Waffle AVATAR Tf"},
      {"Times New Roman", fs::Italic, "Difficult flow"},
      {"Arial", fs::Underline, "Subrayado"},
      {"Arial", 0, "Ωmega y Ж"},
      {"DejaVu Sans", 0, "office fluff"},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Text);
    TfrxTextStyle st;
    st.Font = TfrxFont{QString::fromLatin1(c.Family), 15, c.Style, qRgb(0, 0, 0)};
    st.WordWrap = false;
    const QString text = QString::fromUtf8(c.Text);
    // The 2 spare units each way keep the renderer from clipping the text, since the expected
    // image is drawn without a clip.
    const QRectF box(40, 30, TextWidth(text, st.Font) + 2 * st.GapX + 2,
                     LineHeight(st.Font) + 2 * st.GapY + 2);
    TfrxPreparedPages doc;
    const int page = doc.AddPage(TfrxPageSetup{});
    doc.AddText(page, box, text, st);
    constexpr double dpi = 192;
    const QImage drawn = TfrxRenderer::RenderPage(doc, page, dpi);
    // Same size, format and resolution as the rendered page: Qt sizes fonts by the device's
    // resolution, and the pixels are compared one by one.
    QImage expected(drawn.size(), drawn.format());
    expected.setDotsPerMeterX(drawn.dotsPerMeterX());
    expected.setDotsPerMeterY(drawn.dotsPerMeterY());
    expected.fill(Qt::white);
    {
      // The painter's scope ends before the image is read, so its drawing is finished by then.
      QPainter p(&expected);
      p.setRenderHint(QPainter::TextAntialiasing);
      p.scale(dpi / kUnitsPerInch, dpi / kUnitsPerInch);
      p.setFont(DeviceFont(st.Font, dpi));
      p.setPen(QColor(0, 0, 0));
      // drawText places a point on the baseline, so the ascent is added to the top of the line. It
      // comes from the report font, in units, because the painter is already scaled to the
      // resolution.
      p.drawText(QPointF(box.left() + st.GapX,
                         box.top() + st.GapY + QFontMetricsF(ReportFont(st.Font)).ascent()),
                 text);
    }
    int inked = 0;
    int differing = 0;
    for (int y = 0; y < drawn.height(); ++y) {
      for (int x = 0; x < drawn.width(); ++x) {
        inked += qGray(expected.pixel(x, y)) < 128;
        differing += drawn.pixel(x, y) != expected.pixel(x, y);
      }
    }
    // Two blank images would also match, so the expected one must have real ink before the count
    // of differences means anything.
    EXPECT_GT(inked, 100);
    EXPECT_EQ(differing, 0);
  }
}

} // namespace
} // namespace zplexar::report
