// Our PDF writer read back with poppler's and qpdf's tools: the text, the
// fonts, the PDF/A identification, the pictures, and the pages as Qt's writer
// draws them.
#include "platform/report/ExportFilters.h"

#include "ReportOutputFixtures.h"
#include "platform/rtl/Exception.h"
#include "platform/ui/Interactor.h"
#include "platform/ui/ScriptedInteractor.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace zplexar::report {
namespace {

using fixtures::Listing;
using fixtures::PdfText;

class PdfWriterTest : public ::testing::Test {
protected:
  void SetUp() override {
    ui::SetInteractor(std::make_unique<ui::TScriptedInteractor>());
    ASSERT_TRUE(m_dir.isValid());
  }
  void TearDown() override { ui::SetInteractor(nullptr); }
  QString Path(const QString &pStName) const { return m_dir.filePath(pStName); }

  QString Export(const TfrxPreparedPages &pPages, const QString &pStName, bool pQt = false) {
    TfrxPDFExport pdf;
    pdf.ShowDialog = false;
    pdf.UseQtWriter = pQt;
    pdf.FileName = Path(pStName);
    EXPECT_TRUE(pdf.Export(pPages));
    return pdf.FileName;
  }

  // The document with every stream uncompressed, for reading its operators.
  QByteArray Uncompressed(const QString &pStFile) {
    const QString out = pStFile + QStringLiteral(".qdf");
    const auto r = fixtures::Run(
        QStringLiteral("qpdf"),
        {QStringLiteral("--qdf"), QStringLiteral("--object-streams=disable"), pStFile, out});
    EXPECT_EQ(r.ExitCode, 0) << r.Err.toStdString();
    QFile f(out);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }

  QTemporaryDir m_dir;
};

// One page of texts that stress the fonts: accents, ñ, the euro sign,
// Cyrillic and Greek from the main font, a check mark from a fallback font.
struct TTextCase {
  const char *text;
  std::uint8_t style;
};
constexpr TTextCase kTexts[] = {
    {"Señor Núñez: 1.234,56 €", 0},
    {"ÁÉÍÓÚ áéíóú Üü ¿Cuánto? ¡Sí!", fs::Bold},
    {"Привет, мир — Ёлка", 0},
    {"Ελληνικά γράμματα", fs::Italic},
    {"Subrayado y tachado", fs::Underline | fs::StrikeOut},
    {"Aprobado ✓ visto", 0},
    {"Nin\u0303o con tilde compuesta", 0},
};

TfrxPreparedPages TextPage() {
  TfrxPreparedPages doc;
  const int page = doc.AddPage(TfrxPageSetup{});
  double y = 60;
  for (const TTextCase &c : kTexts) {
    TfrxTextStyle style;
    style.Font.Style = c.style;
    doc.AddText(page, QRectF(40, y, 600, 20), QString::fromUtf8(c.text), style);
    y += 30;
  }
  return doc;
}

TEST_F(PdfWriterTest, TextComesBackAsQtsWriterGivesIt) {
  const TfrxPreparedPages doc = TextPage();
  const QString ours = Export(doc, QStringLiteral("texto.pdf"));
  const QString text = PdfText(ours);
  for (const TTextCase &c : kTexts) {
    SCOPED_TRACE(c.text);
    // A letter and its combining mark may come back as the one precomposed character.
    EXPECT_TRUE(text.normalized(QString::NormalizationForm_C)
                    .contains(QString::fromUtf8(c.text).normalized(QString::NormalizationForm_C)))
        << text.toStdString();
  }
  EXPECT_EQ(fixtures::Run(QStringLiteral("qpdf"), {QStringLiteral("--check"), ours}).ExitCode, 0);

  // A listing of several pages reads the same, line for line, as from Qt's writer.
  const TfrxPreparedPages listing = Listing({.Rows = 95, .RowsPerPage = 40});
  EXPECT_EQ(PdfText(Export(listing, QStringLiteral("nuestro.pdf"))),
            PdfText(Export(listing, QStringLiteral("qt.pdf"), true)));
}

TEST_F(PdfWriterTest, OneTextOperationPerLineOfACell) {
  const TfrxPreparedPages doc = Listing({.Rows = 95, .RowsPerPage = 40});
  qsizetype texts = 0;
  for (int p = 0; p < doc.Count(); ++p) {
    for (const TfrxItem &item : doc.Page(p).Items) {
      texts += item.Kind == TfrxItemKind::Text ? 1 : 0;
    }
  }
  const QByteArray qdf = Uncompressed(Export(doc, QStringLiteral("listado.pdf")));
  // Every text of the listing is one line: one show-text operator each, and
  // no per-glyph positioning.
  EXPECT_EQ(qdf.count(" Tj\n"), texts);
  EXPECT_EQ(qdf.count(" TJ"), 0);
}

TEST_F(PdfWriterTest, FontsAreEmbeddedSubsetsWithAUnicodeMap) {
  const QString file = Export(TextPage(), QStringLiteral("fuentes.pdf"));
  const QString fonts = QString::fromUtf8(fixtures::Run(QStringLiteral("pdffonts"), {file}).Out);
  const QStringList lines = fonts.split(QLatin1Char('\n'), Qt::SkipEmptyParts).mid(2);
  // Regular, bold and italic of the main font, and the fallback of the check mark.
  EXPECT_GE(lines.size(), 4) << fonts.toStdString();
  for (const QString &line : lines) {
    SCOPED_TRACE(line.toStdString());
    const QStringList cols = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    ASSERT_GE(cols.size(), 8);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[A-Z]{6}\\+")).match(cols[0]).hasMatch());
    EXPECT_TRUE(line.contains(QStringLiteral("CID TrueType")));
    EXPECT_TRUE(line.contains(QStringLiteral("Identity-H")));
    // emb, sub and uni
    EXPECT_EQ(cols.mid(cols.size() - 5, 3),
              (QStringList{QStringLiteral("yes"), QStringLiteral("yes"), QStringLiteral("yes")}));
  }
  // A subset of a few dozen glyphs, not the whole font program of hundreds of kilobytes.
  const QByteArray qdf = Uncompressed(file);
  const QRegularExpression length1(QStringLiteral("/Length1 (\\d+)"));
  int programs = 0;
  for (const auto &m : length1.globalMatch(QString::fromLatin1(qdf))) {
    ++programs;
    EXPECT_LT(m.captured(1).toInt(), 80000);
  }
  EXPECT_EQ(programs, lines.size());
  EXPECT_EQ(qdf.count("/CIDSet"), lines.size());
}

TEST_F(PdfWriterTest, DeclaresPdfAWithAnOutputIntentAndNoTransparency) {
  TfrxPreparedPages doc = TextPage();
  // Half of the picture is transparent: on paper it is white.
  QImage picture(20, 10, QImage::Format_ARGB32);
  picture.fill(Qt::transparent);
  for (int y = 0; y < 10; ++y) {
    for (int x = 10; x < 20; ++x) {
      picture.setPixelColor(x, y, QColor(0, 0, 255));
    }
  }
  doc.AddPicture(0, QRectF(40, 400, 200, 100), picture, TfrxPictureStyle{});
  const QString file = Export(doc, QStringLiteral("pdfa.pdf"));

  const QString xmp = QString::fromUtf8(
      fixtures::Run(QStringLiteral("pdfinfo"), {QStringLiteral("-meta"), file}).Out);
  EXPECT_TRUE(xmp.contains(QRegularExpression(QStringLiteral("pdfaid:part[>=\"]+1"))));
  EXPECT_TRUE(xmp.contains(QRegularExpression(QStringLiteral("pdfaid:conformance[>=\"]+B"))));
  // The information's creation date is the packet's, as PDF/A requires.
  const QRegularExpressionMatch created =
      QRegularExpression(
          QStringLiteral(
              "xmp:CreateDate=\"(\\d{4})-(\\d\\d)-(\\d\\d)T(\\d\\d):(\\d\\d):(\\d\\d)Z\""))
          .match(xmp);
  ASSERT_TRUE(created.hasMatch()) << xmp.toStdString();
  const QByteArray qdf = Uncompressed(file);
  QString infoDate = QStringLiteral("/CreationDate (D:");
  for (int i = 1; i <= 6; ++i) {
    infoDate += created.captured(i);
  }
  EXPECT_TRUE(qdf.contains(infoDate.toLatin1() + "Z)")) << infoDate.toStdString();
  EXPECT_TRUE(qdf.contains("/S /GTS_PDFA1"));
  EXPECT_TRUE(qdf.contains("/DestOutputProfile"));
  EXPECT_TRUE(qdf.contains("/N 3"));
  EXPECT_FALSE(qdf.contains("/SMask"));
  EXPECT_FALSE(qdf.contains("/CA "));
  EXPECT_FALSE(qdf.contains("/Interpolate true"));

  // The picture's transparent half became white, its blue half stayed blue.
  const QString prefix = Path(QStringLiteral("img"));
  ASSERT_EQ(
      fixtures::Run(QStringLiteral("pdfimages"), {QStringLiteral("-png"), file, prefix}).ExitCode,
      0);
  QImage out(prefix + QStringLiteral("-000.png"));
  ASSERT_FALSE(out.isNull());
  ASSERT_EQ(out.size(), QSize(20, 10));
  EXPECT_EQ(out.pixelColor(2, 5), QColor(Qt::white));
  EXPECT_EQ(out.pixelColor(15, 5), QColor(0, 0, 255));
}

TEST_F(PdfWriterTest, APictureOnEveryPageIsStoredOnce) {
  const TfrxPreparedPages doc = Listing({.Rows = 95, .RowsPerPage = 40});
  const QString file = Export(doc, QStringLiteral("logo.pdf"));
  const QString list = QString::fromUtf8(
      fixtures::Run(QStringLiteral("pdfimages"), {QStringLiteral("-list"), file}).Out);
  const QStringList rows = list.split(QLatin1Char('\n'), Qt::SkipEmptyParts).mid(2);
  ASSERT_EQ(rows.size(), doc.Count()) << list.toStdString();
  QSet<QString> objects;
  for (const QString &row : rows) {
    SCOPED_TRACE(row.toStdString());
    const QStringList cols = row.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    ASSERT_GE(cols.size(), 12);
    EXPECT_EQ(cols[2], QStringLiteral("image"));
    EXPECT_EQ(cols[3], QStringLiteral("40"));
    EXPECT_EQ(cols[4], QStringLiteral("20"));
    EXPECT_EQ(cols[5], QStringLiteral("rgb"));
    objects.insert(cols[10]);
  }
  EXPECT_EQ(objects.size(), 1);
}

// A picture whose halves differ top to bottom and left to right.
QImage Quarters() {
  QImage img(40, 20, QImage::Format_RGB32);
  img.fill(QColor(0, 0, 200));
  QPainter p(&img);
  p.fillRect(0, 0, 20, 10, QColor(200, 0, 0));
  p.fillRect(20, 10, 20, 10, QColor(0, 160, 0));
  return img;
}

// A page of everything but plain rows: frames of each style, fills, shapes,
// lines, a rotated text, a text cut at its box, a justified paragraph and
// stretched and centred pictures.
TfrxPreparedPages DrawingPage() {
  TfrxPreparedPages doc;
  const int page = doc.AddPage(TfrxPageSetup{});
  TfrxTextStyle framed;
  framed.Frame.Lines = fl::All;
  framed.Frame.Width = 2;
  framed.Fill = qRgb(255, 230, 150);
  const TPenStyle pens[] = {TPenStyle::Solid, TPenStyle::Dash, TPenStyle::Dot, TPenStyle::Double};
  double y = 40;
  for (const TPenStyle pen : pens) {
    framed.Frame.Style = pen;
    doc.AddText(page, QRectF(40, y, 250, 30), QStringLiteral("Marco de prueba"), framed);
    y += 45;
  }
  TfrxTextStyle rotated;
  rotated.Rotation = 90;
  rotated.Font.Height = 20;
  doc.AddText(page, QRectF(330, 40, 40, 260), QStringLiteral("Texto girado"), rotated);
  TfrxTextStyle cut;
  cut.WordWrap = false;
  cut.Font.Height = 24;
  doc.AddText(page, QRectF(400, 40, 120, 30), QStringLiteral("Un texto demasiado largo"), cut);
  TfrxTextStyle justified;
  justified.HAlign = THAlign::Justify;
  doc.AddText(page, QRectF(400, 100, 300, 120),
              QStringLiteral("Un párrafo justificado que ocupa varias líneas para que las "
                             "palabras se repartan a lo ancho de la caja."),
              justified);
  // A family with no bold or italic face of its own.
  TfrxTextStyle synthetic;
  synthetic.Font.Family = QStringLiteral("DejaVu Math TeX Gyre");
  synthetic.Font.Height = 30;
  synthetic.Font.Style = fs::Bold | fs::Italic;
  doc.AddText(page, QRectF(400, 240, 360, 50), QStringLiteral("Negrita sintética"), synthetic);
  const TfrxShapeKind kinds[] = {TfrxShapeKind::Rectangle, TfrxShapeKind::RoundRectangle,
                                 TfrxShapeKind::Ellipse, TfrxShapeKind::Triangle,
                                 TfrxShapeKind::Diamond};
  double x = 40;
  for (const TfrxShapeKind kind : kinds) {
    TfrxShapeStyle shape;
    shape.Kind = kind;
    shape.Fill = qRgb(60, 120, 200);
    shape.Pen.Width = 3;
    shape.Curve = 20;
    doc.AddShape(page, QRectF(x, 330, 120, 90), shape);
    x += 140;
  }
  doc.AddLine(page, QPointF(40, 450), QPointF(700, 520), TfrxLineStyle{4, qRgb(200, 0, 0)});
  doc.AddLine(page, QPointF(40, 540), QPointF(700, 540),
              TfrxLineStyle{2, qRgb(0, 0, 0), TPenStyle::DashDot});
  TfrxPictureStyle stretched;
  stretched.KeepAspect = false;
  doc.AddPicture(page, QRectF(40, 580, 300, 150), Quarters(), stretched);
  TfrxPictureStyle centred;
  centred.Stretch = false;
  centred.Center = true;
  centred.Frame.Lines = fl::All;
  doc.AddPicture(page, QRectF(400, 580, 300, 150), Quarters(), centred);
  return doc;
}

// Ink of each colour channel in each cell of a grid over a page image.
std::vector<double> InkGrid(const QImage &pImage, int pInCells) {
  std::vector<double> ink(static_cast<std::size_t>(pInCells * pInCells * 3), 0.0);
  for (int y = 0; y < pImage.height(); ++y) {
    for (int x = 0; x < pImage.width(); ++x) {
      const QRgb c = pImage.pixel(x, y);
      const auto cell = static_cast<std::size_t>(y * pInCells / pImage.height() * pInCells +
                                                 x * pInCells / pImage.width());
      ink[3 * cell] += 255 - qRed(c);
      ink[3 * cell + 1] += 255 - qGreen(c);
      ink[3 * cell + 2] += 255 - qBlue(c);
    }
  }
  return ink;
}

TEST_F(PdfWriterTest, PagesLookAsQtsWriterDrawsThem) {
  const TfrxPreparedPages doc = DrawingPage();
  QImage images[2];
  for (int i = 0; i < 2; ++i) {
    const QString file = Export(doc, QStringLiteral("dibujo%1.pdf").arg(i), i == 1);
    const QString png = Path(QStringLiteral("dibujo%1").arg(i));
    ASSERT_EQ(fixtures::Run(QStringLiteral("pdftoppm"),
                            {QStringLiteral("-r"), QStringLiteral("40"), QStringLiteral("-png"),
                             QStringLiteral("-singlefile"), file, png})
                  .ExitCode,
              0);
    images[i] = QImage(png + QStringLiteral(".png"));
    ASSERT_FALSE(images[i].isNull());
  }
  ASSERT_EQ(images[0].size(), images[1].size());
  constexpr int kCells = 16;
  const std::vector<double> ours = InkGrid(images[0], kCells);
  const std::vector<double> qt = InkGrid(images[1], kCells);
  double total = 0;
  for (std::size_t i = 0; i < ours.size(); ++i) {
    SCOPED_TRACE(QStringLiteral("celda %1,%2 canal %3")
                     .arg(i / 3 % kCells)
                     .arg(i / 3 / kCells)
                     .arg(i % 3)
                     .toStdString());
    // Anti-aliased edges differ a little; a misplaced item moves a whole cell's ink.
    EXPECT_LE(std::abs(ours[i] - qt[i]), 0.12 * std::max(ours[i], qt[i]) + 1000.0);
    total += qt[i];
  }
  EXPECT_GT(total, 1e6); // the page is not blank
}

TEST_F(PdfWriterTest, AFileThatCannotBeWrittenIsAnErrorAndLeavesNothing) {
  TfrxPDFExport pdf;
  pdf.ShowDialog = false;
  pdf.FileName = Path(QStringLiteral("no/existe/listado.pdf"));
  try {
    pdf.Export(Listing({}));
    FAIL() << "no error for a folder that does not exist";
  } catch (const rtl::EInOutError &e) {
    EXPECT_TRUE(e.Message().startsWith(QStringLiteral("No se pudo escribir el archivo ") +
                                       pdf.FileName + QStringLiteral(": ")))
        << e.Message().toStdString();
  }
  EXPECT_FALSE(QFileInfo::exists(pdf.FileName));
}

} // namespace
} // namespace zplexar::report
