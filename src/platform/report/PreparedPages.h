// Report engine: prepared pages, the finished document.
//
// The layout engine writes a report into a TfrxPreparedPages; the preview, the
// printer and every export filter read only this. Coordinates are report units:
// pixels at 96 dots per inch (1 mm = 96 / 25.4 units), measured from the top
// left corner of the paper (margins already applied by the layout).
//
// Thousands of pages must fit in little memory, so a draw item is a small fixed
// record; what items repeat (fonts, frames, alignments, pens, pictures, texts)
// lives once in tables of the page set and items refer to it by index. Past a
// memory threshold, older pages, texts and cell hints go to a temporary file
// and are read back when asked for, so a million-row listing stays small.
#pragma once

#include <QByteArray>
#include <QColor>
#include <QHash>
#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QString>

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

class QIODevice;
class QFont;

namespace zplexar::report {

class TfrxPageSpool;

/// Report units per inch and per millimetre.
inline constexpr double kUnitsPerInch = 96.0;
inline constexpr double kUnitsPerMm = 96.0 / 25.4;

/// Millimetres to report units and back.
inline constexpr double MmToUnits(double pDoMm) {
  return pDoMm * kUnitsPerMm;
}
inline constexpr double UnitsToMm(double pDoUnits) {
  return pDoUnits / kUnitsPerMm;
}

/// "No colour" (a transparent fill, no frame colour): alpha 0.
inline constexpr QRgb kNoColor = 0x00000000u;
/// Index meaning "none" in the tables (no cell hint, no string).
inline constexpr std::uint32_t kNone = 0xFFFFFFFFu;

enum class THAlign : std::uint8_t { Left, Right, Center, Justify };
enum class TVAlign : std::uint8_t { Top, Bottom, Center };

/// Font style bits.
namespace fs {
inline constexpr std::uint8_t Bold = 1;
inline constexpr std::uint8_t Italic = 2;
inline constexpr std::uint8_t Underline = 4;
inline constexpr std::uint8_t StrikeOut = 8;
} // namespace fs

/// Frame line bits of a text view.
namespace fl {
inline constexpr std::uint8_t Left = 1;
inline constexpr std::uint8_t Top = 2;
inline constexpr std::uint8_t Right = 4;
inline constexpr std::uint8_t Bottom = 8;
inline constexpr std::uint8_t All = 15;
} // namespace fl

enum class TPenStyle : std::uint8_t { Solid, Dash, Dot, DashDot, DashDotDot, Double };

/// A font. Height is the character height in report units (pixels at 96 dpi,
/// the absolute value of the template's Font.Height).
struct TfrxFont {
  QString Family = QStringLiteral("Arial");
  double Height = 13.0;
  std::uint8_t Style = 0; ///< fs:: bits
  QRgb Color = 0xFF000000u;
  bool operator==(const TfrxFont &) const = default;
};

struct TfrxFrame {
  std::uint8_t Lines = 0; ///< fl:: bits; 0 = no frame
  double Width = 1.0;
  QRgb Color = 0xFF000000u;
  TPenStyle Style = TPenStyle::Solid;
  bool operator==(const TfrxFrame &) const = default;
};

/// Everything about a text item but its text and rectangle.
struct TfrxTextStyle {
  TfrxFont Font;
  THAlign HAlign = THAlign::Left;
  TVAlign VAlign = TVAlign::Top;
  bool WordWrap = true;
  int Rotation = 0; ///< degrees counter-clockwise: 0, 90, 180 or 270
  QRgb Fill = kNoColor;
  TfrxFrame Frame;
  double GapX = 2.0; ///< inner padding left and right
  double GapY = 1.0; ///< inner padding top and bottom
  bool operator==(const TfrxTextStyle &) const = default;
};

struct TfrxLineStyle {
  double Width = 1.0;
  QRgb Color = 0xFF000000u;
  TPenStyle Style = TPenStyle::Solid;
  bool operator==(const TfrxLineStyle &) const = default;
};

enum class TfrxShapeKind : std::uint8_t { Rectangle, RoundRectangle, Ellipse, Triangle, Diamond };

struct TfrxShapeStyle {
  TfrxShapeKind Kind = TfrxShapeKind::Rectangle;
  QRgb Fill = kNoColor;
  TfrxLineStyle Pen;
  double Curve = 2.0; ///< corner radius of a rounded rectangle, in units
  bool operator==(const TfrxShapeStyle &) const = default;
};

/// How a picture fills its rectangle.
struct TfrxPictureStyle {
  bool Stretch = true;    ///< scale to the rectangle (else natural size at 96 dpi)
  bool KeepAspect = true; ///< when stretching, keep the proportions
  bool Center = false;    ///< centre inside the rectangle
  TfrxFrame Frame;
  bool operator==(const TfrxPictureStyle &) const = default;
};

/// What a spreadsheet export needs to know about a text beyond how it looks.
enum class TfrxCellKind : std::uint8_t { Text, Number, DateTime };
struct TfrxCellHint {
  std::uint32_t ViewName = kNone; ///< string index: name of the template view that made the text
  TfrxCellKind Kind = TfrxCellKind::Text;
  double Value = 0.0;                 ///< the number, or a date-time as days since 1899-12-30
  std::uint32_t NumberFormat = kNone; ///< string index: picture such as "#,##0.00"; none = general
  /// String indices of the literal texts the view shows before and after the
  /// number ("Total: "), or kNone.
  std::uint32_t Prefix = kNone;
  std::uint32_t Suffix = kNone;
};

/// A stretch of a text drawn otherwise than its style says (a memo's HTML
/// tags, a rich text's fonts): characters [Start, Start + Length) of the text.
struct TfrxTextRun {
  TfrxTextRun() = default;
  TfrxTextRun(int pInStart, int pInLength, std::uint8_t pStyle = 0, QRgb pColor = kNoColor,
              std::int8_t pShift = 0)
      : Start(pInStart), Length(pInLength), Style(pStyle), Color(pColor), Shift(pShift) {}
  int Start = 0;
  int Length = 0;
  std::uint8_t Style = 0; ///< fs:: bits added to the style's
  QRgb Color = kNoColor;  ///< kNoColor: the style's colour
  std::int8_t Shift = 0;  ///< 1 superscript, -1 subscript
  QString Family;         ///< empty: the style's family
  double Height = 0;      ///< font height in units; 0: the style's
  QRgb Back = kNoColor;   ///< highlight behind the stretch; kNoColor: none
  bool operator==(const TfrxTextRun &) const = default;
  /// Looks the same as pOther (so the two may join when they touch).
  bool SameLook(const TfrxTextRun &pOther) const {
    return Style == pOther.Style && Color == pOther.Color && Shift == pOther.Shift &&
           Family == pOther.Family && Height == pOther.Height && Back == pOther.Back;
  }
};

/// The font a run draws in, over the text style's font pBase.
TfrxFont RunFont(const TfrxFont &pBase, const TfrxTextRun &pRun);

enum class TfrxItemKind : std::uint8_t { Text, Picture, Line, Shape };

/// One positioned draw item. For a line the rectangle holds its ends:
/// from (X, Y) to (X + W, Y + H) (W or H may be negative).
struct TfrxItem {
  float X = 0, Y = 0, W = 0, H = 0;
  std::uint32_t Style = 0;    ///< index into the table of the item's kind
  std::uint32_t Data = kNone; ///< text: string index; picture: picture index
  std::uint32_t Hint = kNone; ///< text: cell-hint index or kNone
  TfrxItemKind Kind = TfrxItemKind::Text;

  QRectF Rect() const { return QRectF(X, Y, W, H); }
};

enum class TfrxOrientation : std::uint8_t { Portrait, Landscape };

/// Paper of one page, in millimetres; width and height as laid out (a landscape
/// page is wider than high).
struct TfrxPageSetup {
  double PaperWidth = 210.0;
  double PaperHeight = 297.0;
  TfrxOrientation Orientation = TfrxOrientation::Portrait;
  double LeftMargin = 10.0, TopMargin = 10.0, RightMargin = 10.0, BottomMargin = 10.0;
  bool operator==(const TfrxPageSetup &) const = default;
};

/// What a printed band is to the document, for exports that lay it out as one
/// continuous table instead of page by page.
enum class TfrxBandRole : std::uint8_t {
  Body,       ///< titles, group headers and footers, summaries: once in the flow
  Data,       ///< one row of a data band
  PageHeader, ///< page header and the page's own objects, on every page
  PageFooter, ///< page and column footers
  Titles,     ///< column headings where they are first printed
  Repeated,   ///< column headings printed again at the top of a later page
};

/// The items one printed band added to a page: Items[FirstItem, FirstItem +
/// ItemCount), and the band's place on the page (y and height in units).
struct TfrxBandSpan {
  TfrxBandRole Role = TfrxBandRole::Body;
  std::uint32_t FirstItem = 0;
  std::uint32_t ItemCount = 0;
  float Top = 0, Height = 0;
};

struct TfrxPreparedPage {
  TfrxPageSetup Setup;
  std::vector<TfrxItem> Items; ///< in drawing order
  /// The bands in printing order; empty for a page not laid out from bands.
  std::vector<TfrxBandSpan> Bands;
  /// Paper size in report units.
  double WidthUnits() const { return MmToUnits(Setup.PaperWidth); }
  double HeightUnits() const { return MmToUnits(Setup.PaperHeight); }
};

/// An entry of the document outline (the preview's outline pane).
struct TfrxOutlineEntry {
  QString Text;
  int Page = 0;
  double Y = 0;
  int Level = 0;
};

/// The prepared document: pages plus the shared tables their items refer to.
/// Tables only grow while the document is built; Clear() empties everything.
class TfrxPreparedPages {
public:
  TfrxPreparedPages();
  ~TfrxPreparedPages();
  TfrxPreparedPages(const TfrxPreparedPages &);
  TfrxPreparedPages &operator=(const TfrxPreparedPages &);
  TfrxPreparedPages(TfrxPreparedPages &&) noexcept;
  TfrxPreparedPages &operator=(TfrxPreparedPages &&) noexcept;

  void Clear();

  // Pages
  int Count() const { return static_cast<int>(m_pages.size()); }
  bool Empty() const { return m_pages.empty(); }
  /// Page pInIndex (0-based); asserts the index is in range.
  const TfrxPreparedPage &Page(int pInIndex) const;
  TfrxPreparedPage &Page(int pInIndex);
  /// Paper of page pInIndex, without reading a spooled page back.
  const TfrxPageSetup &Setup(int pInIndex) const;
  /// Items on page pInIndex, without reading a spooled page back.
  std::size_t ItemCount(int pInIndex) const;
  /// Replaces the items and bands of page pInIndex; a spooled page is written
  /// anew without being read back first.
  void SetContent(int pInIndex, std::vector<TfrxItem> pItems, std::vector<TfrxBandSpan> pBands);
  /// Appends an empty page and returns its index.
  int AddPage(const TfrxPageSetup &pSetup);

  // Convenience builders: intern the style and text, append the item to page
  // pInPage and return the item's index on that page.
  int AddText(int pInPage, const QRectF &pRect, const QString &pStText,
              const TfrxTextStyle &pStyle);
  int AddText(int pInPage, const QRectF &pRect, const QString &pStText, const TfrxTextStyle &pStyle,
              const TfrxCellHint &pHint);
  int AddPicture(int pInPage, const QRectF &pRect, const QImage &pImage,
                 const TfrxPictureStyle &pStyle);
  int AddLine(int pInPage, const QPointF &pFrom, const QPointF &pTo, const TfrxLineStyle &pStyle);
  int AddShape(int pInPage, const QRectF &pRect, const TfrxShapeStyle &pStyle);

  // Tables. Intern* returns the index of an equal entry when there is one.
  std::uint32_t InternString(const QString &pStText);
  std::uint32_t InternTextStyle(const TfrxTextStyle &pStyle);
  std::uint32_t InternLineStyle(const TfrxLineStyle &pStyle);
  std::uint32_t InternShapeStyle(const TfrxShapeStyle &pStyle);
  std::uint32_t InternPictureStyle(const TfrxPictureStyle &pStyle);
  /// Pictures are compared by their pixels, so a logo on every page is kept once.
  std::uint32_t InternPicture(const QImage &pImage);
  std::uint32_t AddCellHint(const TfrxCellHint &pHint);

  /// Text of string index pInIndex; an empty string for kNone.
  const QString &String(std::uint32_t pInIndex) const;
  const TfrxTextStyle &TextStyle(std::uint32_t pInIndex) const { return m_textStyles[pInIndex]; }
  const TfrxLineStyle &LineStyle(std::uint32_t pInIndex) const { return m_lineStyles[pInIndex]; }
  const TfrxShapeStyle &ShapeStyle(std::uint32_t pInIndex) const { return m_shapeStyles[pInIndex]; }
  const TfrxPictureStyle &PictureStyle(std::uint32_t pInIndex) const {
    return m_pictureStyles[pInIndex];
  }
  const QImage &Picture(std::uint32_t pInIndex) const { return m_pictures[pInIndex]; }
  /// The cell hint of an item, or nullptr when it has none.
  const TfrxCellHint *Hint(const TfrxItem &pItem) const;
  /// Text of a text item (empty for other kinds).
  const QString &Text(const TfrxItem &pItem) const;
  /// The runs of string pInIndex; empty when it is drawn in its style alone.
  const std::vector<TfrxTextRun> &Runs(std::uint32_t pInIndex) const;
  /// Sets the runs of string pInIndex (texts that are equal share them).
  void SetRuns(std::uint32_t pInIndex, std::vector<TfrxTextRun> pRuns);

  std::size_t StringCount() const { return m_stringBase + m_strings.size(); }
  std::size_t TextStyleCount() const { return m_textStyles.size(); }
  std::size_t PictureCount() const { return m_pictures.size(); }

  std::vector<TfrxOutlineEntry> Outline;
  /// Laid out from a dot-matrix report: printing goes through the dot-matrix
  /// filter. Not kept by SaveToStream.
  bool DotMatrix = false;

  /// Writes the document in our own versioned binary format. Throws
  /// rtl::EInOutError when the device cannot be written.
  void SaveToStream(QIODevice &pDevice) const;
  /// Replaces the document by one read from the device. Throws rtl::Exception
  /// ("El archivo no es un reporte preparado válido.") for a foreign or damaged
  /// stream, leaving this document unchanged.
  void LoadFromStream(QIODevice &pDevice);
  /// File forms of the two above; a file that cannot be opened raises rtl::EInOutError.
  void SaveToFile(const QString &pStFileName) const;
  void LoadFromFile(const QString &pStFileName);

  // Spooling. Past SpoolThreshold() bytes of pages, texts and cell hints held in
  // memory, the older ones are written to a temporary file (owner-only, removed
  // from the directory as soon as it is open, so not even a crash leaves it
  // behind) and read back on demand; a reference from Page(), String() or
  // Hint() stays valid while a few other pages are visited. 0 keeps everything
  // in memory. Clear() keeps the threshold.
  static constexpr std::size_t kDefaultSpoolThreshold = 16u << 20;
  void SetSpoolThreshold(std::size_t pInBytes) { m_threshold = pInBytes; }
  std::size_t SpoolThreshold() const { return m_threshold; }
  /// Pages written to the temporary file so far (0: all in memory).
  int SpooledPages() const { return m_firstInMemory; }
  /// Bytes the temporary file holds.
  qint64 SpoolBytes() const;

private:
  struct TPageSlot {
    qint64 Offset = -1; ///< of the page's record in the spool; -1: never written
    qint64 Size = 0;
    std::uint32_t Items = 0; ///< items of the record
    bool InMemory = true;
    bool Dirty = false; ///< changed since it was read back
  };
  struct TChunkSpan {
    qint64 Offset = 0;
    qint64 Size = 0;
  };
  struct TStringChunk {
    std::uint32_t Chunk = 0;
    std::vector<QString> Texts;
  };
  struct THintChunk {
    std::uint32_t Chunk = 0;
    std::vector<TfrxCellHint> Hints;
  };

  void MaybeSpool(int pInPagesDone);
  bool WritePage(int pInIndex) const;
  void ReadPage(int pInIndex) const;
  const TfrxPreparedPage &Resident(int pInIndex) const;
  const TfrxCellHint *HintAt(std::uint32_t pInIndex) const;

  mutable std::vector<TfrxPreparedPage> m_pages;
  mutable std::vector<TPageSlot> m_slots;
  mutable std::deque<int> m_readBack; // pages read back from the spool, oldest first
  int m_firstInMemory = 0;            // pages before it live in the spool
  int m_pagesCounted = 0;             // pages whose size m_pageBytes holds
  std::size_t m_pageBytes = 0;        // of the finished pages still in memory
  std::deque<QString> m_strings;      // texts from index m_stringBase on
  std::uint32_t m_stringBase = 0;
  std::size_t m_stringBytes = 0;
  // The texts still in memory by hash, open addressing: each slot keeps its
  // text's hash, so a probe compares characters only when the hashes agree. A
  // slot whose text went to the spool is dead; growing drops the dead ones.
  struct TStringSlot {
    std::uint32_t Hash = 0;
    std::uint32_t Index = kNone; ///< kNone: never used
  };
  std::size_t FindSlot(QStringView pText, std::uint32_t pInHash) const;
  void IndexString(std::uint32_t pInHash, std::uint32_t pInIndex);
  std::vector<TStringSlot> m_stringSlots; // a power of two long, or empty
  std::size_t m_stringSlotsUsed = 0;      // live and dead
  std::vector<TChunkSpan> m_stringChunks;
  mutable std::deque<TStringChunk> m_stringCache;
  std::vector<TfrxTextStyle> m_textStyles;
  std::vector<TfrxLineStyle> m_lineStyles;
  std::vector<TfrxShapeStyle> m_shapeStyles;
  std::vector<TfrxPictureStyle> m_pictureStyles;
  std::vector<QImage> m_pictures;
  QHash<QByteArray, std::uint32_t> m_pictureIndex; // key: a digest of the pixels
  QHash<qint64, std::uint32_t> m_pictureKeys;      // key: QImage::cacheKey of a picture added
  std::deque<TfrxCellHint> m_hints;                // hints from index m_hintBase on
  std::uint32_t m_hintBase = 0;
  std::vector<TChunkSpan> m_hintChunks;
  mutable std::deque<THintChunk> m_hintCache;
  QHash<std::uint32_t, std::vector<TfrxTextRun>> m_runs; // key: string index
  std::size_t m_threshold = kDefaultSpoolThreshold;
  // Shared by copies: records are never rewritten in place, so each copy's
  // offsets stay valid whatever the other appends.
  std::shared_ptr<TfrxPageSpool> m_spool;
  bool m_spoolBroken = false; // no temporary file could be written: keep all in memory
};

/// Preview toolbar buttons, as a template's PreviewOptions.Buttons names them
/// (pbPrint, pbLoad, ...). The report hands a set of these to the preview.
enum class TfrxPreviewButton : std::uint32_t {
  pbPrint = 1u << 0,
  pbLoad = 1u << 1,
  pbSave = 1u << 2,
  pbExport = 1u << 3,
  pbZoom = 1u << 4,
  pbFind = 1u << 5,
  pbOutline = 1u << 6,
  pbPageSetup = 1u << 7,
  pbTools = 1u << 8,
  pbEdit = 1u << 9,
  pbNavigator = 1u << 10,
  pbExportQuick = 1u << 11,
  pbNoClose = 1u << 12,
  pbNoFullScreen = 1u << 13,
  pbNoEmail = 1u << 14,
};
using TfrxPreviewButtons = std::uint32_t; ///< a set of TfrxPreviewButton bits
inline constexpr TfrxPreviewButtons operator|(TfrxPreviewButton a, TfrxPreviewButton b) {
  return static_cast<std::uint32_t>(a) | static_cast<std::uint32_t>(b);
}
inline constexpr TfrxPreviewButtons operator|(TfrxPreviewButtons a, TfrxPreviewButton b) {
  return a | static_cast<std::uint32_t>(b);
}
inline constexpr bool Has(TfrxPreviewButtons pSet, TfrxPreviewButton pButton) {
  return (pSet & static_cast<std::uint32_t>(pButton)) != 0;
}
/// The buttons the data module's reports show: print, load, save, export, zoom,
/// find, outline, page setup, tools, edit, navigator and quick export.
inline constexpr TfrxPreviewButtons kDefaultPreviewButtons =
    TfrxPreviewButton::pbPrint | TfrxPreviewButton::pbLoad | TfrxPreviewButton::pbSave |
    TfrxPreviewButton::pbExport | TfrxPreviewButton::pbZoom | TfrxPreviewButton::pbFind |
    TfrxPreviewButton::pbOutline | TfrxPreviewButton::pbPageSetup | TfrxPreviewButton::pbTools |
    TfrxPreviewButton::pbEdit | TfrxPreviewButton::pbNavigator | TfrxPreviewButton::pbExportQuick;

/// The font to draw pFont with on a device of pDoDpi dots per inch whose painter
/// maps report units to device pixels (scale pDoDpi / 96).
QFont DeviceFont(const TfrxFont &pFont, double pDoDpi);
/// The same font for measuring in report units (at 96 dpi), unhinted so that
/// widths scale with the device.
QFont ReportFont(const TfrxFont &pFont);

/// One line of a broken text: characters [Start, Start + Length) and its width in units.
struct TfrxTextLine {
  int Start = 0;
  int Length = 0;
  double Width = 0;
  bool Wrapped = false; ///< the paragraph goes on in the next line (a justified line stretches)
};
/// Breaks a text as the renderer draws it in a box pDoWidth units wide (the
/// style's gaps are taken off): explicit line breaks ("\r\n", "\n") always,
/// and at blanks when the style wraps; a word wider than the box is cut.
/// The layout uses this (or TextHeight) to stretch views, so what it measures
/// is what is drawn. Needs a QGuiApplication.
std::vector<TfrxTextLine> BreakText(const QString &pStText, const TfrxTextStyle &pStyle,
                                    double pDoWidth);
/// Width in units of a text in pFont on one line, as BreakText measures it.
double TextWidth(QStringView pText, const TfrxFont &pFont);
/// Height in units that the text needs in a box pDoWidth wide, gaps included.
double TextHeight(const QString &pStText, const TfrxTextStyle &pStyle, double pDoWidth);
/// Distance between two lines of the style's font, in units.
double LineHeight(const TfrxFont &pFont);

/// A justified line's words, each with where it starts: the blanks between
/// them share what the words leave of pDoWidth. A line of fewer than two
/// words is itself, at pDoX.
struct TfrxPlacedWord {
  QStringView Text;
  double X = 0;
};
std::vector<TfrxPlacedWord> JustifiedWords(QStringView pLine, double pDoX, double pDoWidth,
                                           const TfrxFont &pFont);

/// Where the broken lines of a text go in its box, the same on the screen and in
/// the PDF: a box that does not hold the whole text shows the lines that fit
/// and cuts the rest at its edges, as the designer shows it; a line that only
/// partly fits is left out rather than drawn as a sliver of ink. When not even
/// one line fits, the text is drawn cut to the box (Overflows).
class TfrxTextPlacement {
public:
  TfrxTextPlacement(const std::vector<TfrxTextLine> &pLines, const TfrxTextStyle &pStyle,
                    const QRectF &pBox, double pDoLineHeight, double pDoInked);
  double Top = 0;              ///< of the first line's box
  bool WholeLinesOnly = false; ///< some lines fit, not all: only those print
  bool Overflows = false;      ///< the text runs past the box: draw it clipped
  double LineX(const TfrxTextLine &pLine) const;
  bool Fits(std::size_t pInIndex) const;
  /// Whether line pInIndex is drawn at all.
  bool Shown(std::size_t pInIndex) const { return !WholeLinesOnly || Fits(pInIndex); }

private:
  const TfrxTextStyle &m_style;
  QRectF m_box;
  double m_lineHeight;
  double m_inked;
};

} // namespace zplexar::report
