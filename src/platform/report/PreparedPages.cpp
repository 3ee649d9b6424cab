#include "platform/report/PreparedPages.h"

#include "platform/rtl/Exception.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDataStream>
#include <QFile>
#include <QFont>
#include <QFontMetricsF>

#include <cmath>
#include <memory>
#include <utility>

namespace zplexar::report {

namespace {

constexpr quint32 kMagic = 0x5A505850; // "ZPXP"
// Version 2 adds the prepared pages' bands, the literals around numbers and the runs of
// texts; version 1 files still load.
constexpr quint16 kFormatVersion = 2;

const QString &EmptyString() {
  static const QString empty;
  return empty;
}

template <typename T> std::uint32_t InternIn(std::vector<T> &pTable, const T &pValue) {
  // Styles are few and consecutive items mostly repeat the last one, so a
  // backwards scan beats hashing every field.
  for (std::size_t i = pTable.size(); i-- > 0;) {
    if (pTable[i] == pValue) {
      return static_cast<std::uint32_t>(i);
    }
  }
  pTable.push_back(pValue);
  return static_cast<std::uint32_t>(pTable.size() - 1);
}

QByteArray PixelDigest(const QImage &pImage) {
  QCryptographicHash hash(QCryptographicHash::Sha1);
  const QImage img = pImage.format() == QImage::Format_ARGB32
                         ? pImage
                         : pImage.convertToFormat(QImage::Format_ARGB32);
  const int size[2] = {img.width(), img.height()};
  hash.addData(QByteArrayView(reinterpret_cast<const char *>(size), sizeof(size)));
  for (int y = 0; y < img.height(); ++y) {
    hash.addData(QByteArrayView(reinterpret_cast<const char *>(img.constScanLine(y)),
                                static_cast<qsizetype>(img.width()) * 4));
  }
  return hash.result();
}

// --- stream helpers ---------------------------------------------------------

void Put(QDataStream &s, const TfrxFont &f) {
  s << f.Family << f.Height << f.Style << f.Color;
}
void Get(QDataStream &s, TfrxFont &f) {
  s >> f.Family >> f.Height >> f.Style >> f.Color;
}

void Put(QDataStream &s, const TfrxFrame &f) {
  s << f.Lines << f.Width << f.Color << static_cast<quint8>(f.Style);
}
void Get(QDataStream &s, TfrxFrame &f) {
  quint8 style = 0;
  s >> f.Lines >> f.Width >> f.Color >> style;
  f.Style = static_cast<TPenStyle>(style);
}

void Put(QDataStream &s, const TfrxLineStyle &l) {
  s << l.Width << l.Color << static_cast<quint8>(l.Style);
}
void Get(QDataStream &s, TfrxLineStyle &l) {
  quint8 style = 0;
  s >> l.Width >> l.Color >> style;
  l.Style = static_cast<TPenStyle>(style);
}

void Put(QDataStream &s, const TfrxTextStyle &t) {
  Put(s, t.Font);
  s << static_cast<quint8>(t.HAlign) << static_cast<quint8>(t.VAlign) << t.WordWrap
    << static_cast<qint32>(t.Rotation) << t.Fill;
  Put(s, t.Frame);
  s << t.GapX << t.GapY;
}
void Get(QDataStream &s, TfrxTextStyle &t) {
  quint8 h = 0, v = 0;
  qint32 rot = 0;
  Get(s, t.Font);
  s >> h >> v >> t.WordWrap >> rot >> t.Fill;
  Get(s, t.Frame);
  s >> t.GapX >> t.GapY;
  t.HAlign = static_cast<THAlign>(h);
  t.VAlign = static_cast<TVAlign>(v);
  t.Rotation = rot;
}

void Put(QDataStream &s, const TfrxShapeStyle &t) {
  s << static_cast<quint8>(t.Kind) << t.Fill;
  Put(s, t.Pen);
  s << t.Curve;
}
void Get(QDataStream &s, TfrxShapeStyle &t) {
  quint8 k = 0;
  s >> k >> t.Fill;
  Get(s, t.Pen);
  s >> t.Curve;
  t.Kind = static_cast<TfrxShapeKind>(k);
}

void Put(QDataStream &s, const TfrxPictureStyle &t) {
  s << t.Stretch << t.KeepAspect << t.Center;
  Put(s, t.Frame);
}
void Get(QDataStream &s, TfrxPictureStyle &t) {
  s >> t.Stretch >> t.KeepAspect >> t.Center;
  Get(s, t.Frame);
}

template <typename T> void PutTable(QDataStream &s, const std::vector<T> &v) {
  s << static_cast<quint32>(v.size());
  for (const T &e : v) {
    Put(s, e);
  }
}

[[noreturn]] void Damaged() {
  throw rtl::Exception(QStringLiteral("El archivo no es un reporte preparado válido."));
}

quint32 GetCount(QDataStream &s) {
  quint32 n = 0;
  s >> n;
  // Every entry takes at least one byte, so a count beyond what is left is damage.
  if (s.status() != QDataStream::Ok || (s.device() && n > s.device()->bytesAvailable())) {
    Damaged();
  }
  return n;
}

template <typename T> void GetTable(QDataStream &s, std::vector<T> &v) {
  const quint32 n = GetCount(s);
  v.resize(n);
  for (T &e : v) {
    Get(s, e);
  }
}

// Sizes a real report never has; a stream that carries them is damaged, and
// drawing them would only exhaust the machine.
bool InRange(double pDoValue, double pDoMin, double pDoMax) {
  return std::isfinite(pDoValue) && pDoValue >= pDoMin && pDoValue <= pDoMax;
}
constexpr double kMaxUnits = 1.0e6; // about 260 m of paper

bool BadEnum(const TfrxTextStyle &t) {
  return static_cast<int>(t.HAlign) > 3 || static_cast<int>(t.VAlign) > 2 ||
         static_cast<int>(t.Frame.Style) > 5 || !InRange(t.Font.Height, 0, 2000) ||
         !InRange(t.Frame.Width, 0, 1000) || !InRange(t.GapX, -1000, 1000) ||
         !InRange(t.GapY, -1000, 1000);
}

} // namespace

TfrxPreparedPages::TfrxPreparedPages() = default;
TfrxPreparedPages::~TfrxPreparedPages() = default;
TfrxPreparedPages::TfrxPreparedPages(const TfrxPreparedPages &) = default;
TfrxPreparedPages &TfrxPreparedPages::operator=(const TfrxPreparedPages &) = default;
TfrxPreparedPages::TfrxPreparedPages(TfrxPreparedPages &&) noexcept = default;
TfrxPreparedPages &TfrxPreparedPages::operator=(TfrxPreparedPages &&) noexcept = default;

void TfrxPreparedPages::Clear() {
  *this = TfrxPreparedPages();
}

const TfrxPreparedPage &TfrxPreparedPages::Page(int pInIndex) const {
  Q_ASSERT_X(pInIndex >= 0 && pInIndex < Count(), "TfrxPreparedPages::Page", "index");
  return m_pages[static_cast<std::size_t>(pInIndex)];
}

TfrxPreparedPage &TfrxPreparedPages::Page(int pInIndex) {
  Q_ASSERT_X(pInIndex >= 0 && pInIndex < Count(), "TfrxPreparedPages::Page", "index");
  return m_pages[static_cast<std::size_t>(pInIndex)];
}

int TfrxPreparedPages::AddPage(const TfrxPageSetup &pSetup) {
  m_pages.push_back(TfrxPreparedPage{pSetup, {}, {}});
  return Count() - 1;
}

namespace {
int Append(TfrxPreparedPage &pPage, const TfrxItem &pItem) {
  pPage.Items.push_back(pItem);
  return static_cast<int>(pPage.Items.size()) - 1;
}
TfrxItem MakeItem(TfrxItemKind pKind, const QRectF &r) {
  TfrxItem item;
  item.Kind = pKind;
  item.X = static_cast<float>(r.x());
  item.Y = static_cast<float>(r.y());
  item.W = static_cast<float>(r.width());
  item.H = static_cast<float>(r.height());
  return item;
}
} // namespace

int TfrxPreparedPages::AddText(int pInPage, const QRectF &pRect, const QString &pStText,
                               const TfrxTextStyle &pStyle) {
  TfrxItem item = MakeItem(TfrxItemKind::Text, pRect);
  item.Style = InternTextStyle(pStyle);
  item.Data = InternString(pStText);
  return Append(Page(pInPage), item);
}

int TfrxPreparedPages::AddText(int pInPage, const QRectF &pRect, const QString &pStText,
                               const TfrxTextStyle &pStyle, const TfrxCellHint &pHint) {
  TfrxItem item = MakeItem(TfrxItemKind::Text, pRect);
  item.Style = InternTextStyle(pStyle);
  item.Data = InternString(pStText);
  item.Hint = AddCellHint(pHint);
  return Append(Page(pInPage), item);
}

int TfrxPreparedPages::AddPicture(int pInPage, const QRectF &pRect, const QImage &pImage,
                                  const TfrxPictureStyle &pStyle) {
  TfrxItem item = MakeItem(TfrxItemKind::Picture, pRect);
  item.Style = InternPictureStyle(pStyle);
  item.Data = InternPicture(pImage);
  return Append(Page(pInPage), item);
}

int TfrxPreparedPages::AddLine(int pInPage, const QPointF &pFrom, const QPointF &pTo,
                               const TfrxLineStyle &pStyle) {
  TfrxItem item = MakeItem(TfrxItemKind::Line, QRectF(pFrom, pTo));
  item.W = static_cast<float>(pTo.x() - pFrom.x());
  item.H = static_cast<float>(pTo.y() - pFrom.y());
  item.Style = InternLineStyle(pStyle);
  return Append(Page(pInPage), item);
}

int TfrxPreparedPages::AddShape(int pInPage, const QRectF &pRect, const TfrxShapeStyle &pStyle) {
  TfrxItem item = MakeItem(TfrxItemKind::Shape, pRect);
  item.Style = InternShapeStyle(pStyle);
  return Append(Page(pInPage), item);
}

std::uint32_t TfrxPreparedPages::InternString(const QString &pStText) {
  const auto found = m_stringIndex.constFind(pStText);
  if (found != m_stringIndex.cend()) {
    return *found;
  }
  const auto index = static_cast<std::uint32_t>(m_strings.size());
  m_strings.push_back(pStText);
  m_stringIndex.insert(pStText, index);
  return index;
}

std::uint32_t TfrxPreparedPages::InternTextStyle(const TfrxTextStyle &pStyle) {
  return InternIn(m_textStyles, pStyle);
}
std::uint32_t TfrxPreparedPages::InternLineStyle(const TfrxLineStyle &pStyle) {
  return InternIn(m_lineStyles, pStyle);
}
std::uint32_t TfrxPreparedPages::InternShapeStyle(const TfrxShapeStyle &pStyle) {
  return InternIn(m_shapeStyles, pStyle);
}
std::uint32_t TfrxPreparedPages::InternPictureStyle(const TfrxPictureStyle &pStyle) {
  return InternIn(m_pictureStyles, pStyle);
}

std::uint32_t TfrxPreparedPages::InternPicture(const QImage &pImage) {
  // The same image object again (a logo on every page) is known without
  // hashing its pixels.
  const auto known = m_pictureKeys.constFind(pImage.cacheKey());
  if (known != m_pictureKeys.cend()) {
    return *known;
  }
  const QByteArray digest = PixelDigest(pImage);
  const auto found = m_pictureIndex.constFind(digest);
  if (found != m_pictureIndex.cend()) {
    m_pictureKeys.insert(pImage.cacheKey(), *found);
    return *found;
  }
  const auto index = static_cast<std::uint32_t>(m_pictures.size());
  m_pictures.push_back(pImage);
  m_pictureIndex.insert(digest, index);
  m_pictureKeys.insert(m_pictures.back().cacheKey(), index);
  return index;
}

std::uint32_t TfrxPreparedPages::AddCellHint(const TfrxCellHint &pHint) {
  m_hints.push_back(pHint);
  return static_cast<std::uint32_t>(m_hints.size() - 1);
}

const QString &TfrxPreparedPages::String(std::uint32_t pInIndex) const {
  return pInIndex < m_strings.size() ? m_strings[pInIndex] : EmptyString();
}

const TfrxCellHint *TfrxPreparedPages::Hint(const TfrxItem &pItem) const {
  return pItem.Kind == TfrxItemKind::Text && pItem.Hint < m_hints.size() ? &m_hints[pItem.Hint]
                                                                         : nullptr;
}

const QString &TfrxPreparedPages::Text(const TfrxItem &pItem) const {
  return pItem.Kind == TfrxItemKind::Text ? String(pItem.Data) : EmptyString();
}

const std::vector<TfrxTextRun> &TfrxPreparedPages::Runs(std::uint32_t pInIndex) const {
  static const std::vector<TfrxTextRun> none;
  const auto it = m_runs.constFind(pInIndex);
  return it == m_runs.constEnd() ? none : *it;
}

void TfrxPreparedPages::SetRuns(std::uint32_t pInIndex, std::vector<TfrxTextRun> pRuns) {
  if (pRuns.empty())
    m_runs.remove(pInIndex);
  else
    m_runs.insert(pInIndex, std::move(pRuns));
}

void TfrxPreparedPages::SaveToStream(QIODevice &pDevice) const {
  QDataStream s(&pDevice);
  s.setVersion(QDataStream::Qt_6_4);
  s << kMagic << kFormatVersion;
  s << static_cast<quint32>(m_strings.size());
  for (const QString &text : m_strings) {
    s << text;
  }
  PutTable(s, m_textStyles);
  PutTable(s, m_lineStyles);
  PutTable(s, m_shapeStyles);
  PutTable(s, m_pictureStyles);
  s << static_cast<quint32>(m_pictures.size());
  for (const QImage &img : m_pictures) {
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    img.save(&buffer, "PNG");
    s << png;
  }
  s << static_cast<quint32>(m_hints.size());
  for (const TfrxCellHint &h : m_hints) {
    s << h.ViewName << static_cast<quint8>(h.Kind) << h.Value << h.NumberFormat << h.Prefix
      << h.Suffix;
  }
  s << static_cast<quint32>(m_pages.size());
  for (const TfrxPreparedPage &page : m_pages) {
    const TfrxPageSetup &p = page.Setup;
    s << p.PaperWidth << p.PaperHeight << static_cast<quint8>(p.Orientation) << p.LeftMargin
      << p.TopMargin << p.RightMargin << p.BottomMargin;
    s << static_cast<quint32>(page.Items.size());
    for (const TfrxItem &i : page.Items) {
      s << i.X << i.Y << i.W << i.H << i.Style << i.Data << i.Hint << static_cast<quint8>(i.Kind);
    }
    s << static_cast<quint32>(page.Bands.size());
    for (const TfrxBandSpan &b : page.Bands) {
      s << static_cast<quint8>(b.Role) << b.FirstItem << b.ItemCount << b.Top << b.Height;
    }
  }
  s << static_cast<quint32>(Outline.size());
  for (const TfrxOutlineEntry &o : Outline) {
    s << o.Text << static_cast<qint32>(o.Page) << o.Y << static_cast<qint32>(o.Level);
  }
  s << static_cast<quint32>(m_runs.size());
  for (auto it = m_runs.constBegin(); it != m_runs.constEnd(); ++it) {
    s << it.key() << static_cast<quint32>(it->size());
    for (const TfrxTextRun &r : *it) {
      s << static_cast<qint32>(r.Start) << static_cast<qint32>(r.Length) << r.Style << r.Color
        << static_cast<qint8>(r.Shift);
    }
  }
  if (s.status() != QDataStream::Ok) {
    throw rtl::EInOutError(QStringLiteral("No se pudo escribir el reporte preparado."), 0);
  }
}

void TfrxPreparedPages::LoadFromStream(QIODevice &pDevice) {
  QDataStream s(&pDevice);
  s.setVersion(QDataStream::Qt_6_4);
  s.setFloatingPointPrecision(QDataStream::DoublePrecision);
  quint32 magic = 0;
  quint16 version = 0;
  s >> magic >> version;
  if (s.status() != QDataStream::Ok || magic != kMagic || version < 1 || version > kFormatVersion) {
    Damaged();
  }
  TfrxPreparedPages doc;
  const quint32 strings = GetCount(s);
  doc.m_strings.reserve(strings);
  for (quint32 i = 0; i < strings; ++i) {
    QString text;
    s >> text;
    doc.m_strings.push_back(text);
    doc.m_stringIndex.insert(text, i);
  }
  GetTable(s, doc.m_textStyles);
  GetTable(s, doc.m_lineStyles);
  GetTable(s, doc.m_shapeStyles);
  GetTable(s, doc.m_pictureStyles);
  const quint32 pictures = GetCount(s);
  for (quint32 i = 0; i < pictures; ++i) {
    QByteArray png;
    s >> png;
    QImage img;
    if (!img.loadFromData(png, "PNG")) {
      Damaged();
    }
    doc.m_pictureIndex.insert(PixelDigest(img), i);
    doc.m_pictures.push_back(std::move(img));
  }
  const quint32 hints = GetCount(s);
  doc.m_hints.resize(hints);
  for (TfrxCellHint &h : doc.m_hints) {
    quint8 kind = 0;
    s >> h.ViewName >> kind >> h.Value >> h.NumberFormat;
    if (version >= 2) {
      s >> h.Prefix >> h.Suffix;
    }
    auto bad = [strings](std::uint32_t pIndex) { return pIndex != kNone && pIndex >= strings; };
    if (kind > 2 || bad(h.ViewName) || bad(h.NumberFormat) || bad(h.Prefix) || bad(h.Suffix)) {
      Damaged();
    }
    h.Kind = static_cast<TfrxCellKind>(kind);
  }
  for (const TfrxTextStyle &t : doc.m_textStyles) {
    if (BadEnum(t)) {
      Damaged();
    }
  }
  for (const TfrxShapeStyle &t : doc.m_shapeStyles) {
    if (static_cast<int>(t.Kind) > 4 || static_cast<int>(t.Pen.Style) > 5 ||
        !InRange(t.Pen.Width, 0, 1000) || !InRange(t.Curve, 0, kMaxUnits)) {
      Damaged();
    }
  }
  for (const TfrxLineStyle &t : doc.m_lineStyles) {
    if (static_cast<int>(t.Style) > 5 || !InRange(t.Width, 0, 1000)) {
      Damaged();
    }
  }
  const quint32 pages = GetCount(s);
  doc.m_pages.resize(pages);
  for (TfrxPreparedPage &page : doc.m_pages) {
    TfrxPageSetup &p = page.Setup;
    quint8 orientation = 0;
    s >> p.PaperWidth >> p.PaperHeight >> orientation >> p.LeftMargin >> p.TopMargin >>
        p.RightMargin >> p.BottomMargin;
    if (orientation > 1 || !InRange(p.PaperWidth, 1, 10000) || !InRange(p.PaperHeight, 1, 10000)) {
      Damaged();
    }
    p.Orientation = static_cast<TfrxOrientation>(orientation);
    const quint32 items = GetCount(s);
    page.Items.resize(items);
    for (TfrxItem &i : page.Items) {
      quint8 kind = 0;
      s >> i.X >> i.Y >> i.W >> i.H >> i.Style >> i.Data >> i.Hint >> kind;
      // Indices are checked here so that drawing never reads outside a table.
      bool ok = InRange(i.X, -kMaxUnits, kMaxUnits) && InRange(i.Y, -kMaxUnits, kMaxUnits) &&
                InRange(i.W, -kMaxUnits, kMaxUnits) && InRange(i.H, -kMaxUnits, kMaxUnits);
      switch (ok ? kind : 255) {
      case 0:
        ok = i.Style < doc.m_textStyles.size() && (i.Data == kNone || i.Data < strings) &&
             (i.Hint == kNone || i.Hint < hints);
        break;
      case 1:
        ok = i.Style < doc.m_pictureStyles.size() && i.Data < pictures;
        break;
      case 2:
        ok = i.Style < doc.m_lineStyles.size();
        break;
      case 3:
        ok = i.Style < doc.m_shapeStyles.size();
        break;
      default:
        ok = false;
        break;
      }
      if (!ok || s.status() != QDataStream::Ok) {
        Damaged();
      }
      i.Kind = static_cast<TfrxItemKind>(kind);
    }
    if (version >= 2) {
      page.Bands.resize(GetCount(s));
      for (TfrxBandSpan &b : page.Bands) {
        quint8 role = 0;
        s >> role >> b.FirstItem >> b.ItemCount >> b.Top >> b.Height;
        if (role > 5 || b.FirstItem > items || b.ItemCount > items - b.FirstItem ||
            !InRange(b.Top, -kMaxUnits, kMaxUnits) || !InRange(b.Height, 0, kMaxUnits) ||
            s.status() != QDataStream::Ok) {
          Damaged();
        }
        b.Role = static_cast<TfrxBandRole>(role);
      }
    }
  }
  const quint32 outline = GetCount(s);
  doc.Outline.resize(outline);
  for (TfrxOutlineEntry &o : doc.Outline) {
    qint32 page = 0, level = 0;
    s >> o.Text >> page >> o.Y >> level;
    o.Page = page;
    o.Level = level;
  }
  if (version >= 2) {
    const quint32 texts = GetCount(s);
    for (quint32 t = 0; t < texts; ++t) {
      quint32 index = 0;
      s >> index;
      const quint32 count = GetCount(s);
      if (index >= strings) {
        Damaged();
      }
      std::vector<TfrxTextRun> runs(count);
      for (TfrxTextRun &r : runs) {
        qint32 start = 0, length = 0;
        qint8 shift = 0;
        s >> start >> length >> r.Style >> r.Color >> shift;
        const qsizetype size = doc.m_strings[index].size();
        if (start < 0 || length < 0 || start + length > size || shift < -1 || shift > 1) {
          Damaged();
        }
        r.Start = start;
        r.Length = length;
        r.Shift = shift;
      }
      doc.m_runs.insert(index, std::move(runs));
    }
  }
  if (s.status() != QDataStream::Ok) {
    Damaged();
  }
  *this = std::move(doc);
}

void TfrxPreparedPages::SaveToFile(const QString &pStFileName) const {
  QFile file(pStFileName);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    throw rtl::EInOutError(QStringLiteral("No se puede crear el archivo ") + pStFileName, 0);
  }
  SaveToStream(file);
}

void TfrxPreparedPages::LoadFromFile(const QString &pStFileName) {
  QFile file(pStFileName);
  if (!file.open(QIODevice::ReadOnly)) {
    throw rtl::EInOutError(QStringLiteral("No se puede abrir el archivo ") + pStFileName, 0);
  }
  LoadFromStream(file);
}

// --- fonts and text measuring -----------------------------------------------

namespace {
void ApplyStyle(QFont &f, const TfrxFont &pFont) {
  f.setBold(pFont.Style & fs::Bold);
  f.setItalic(pFont.Style & fs::Italic);
  f.setUnderline(pFont.Style & fs::Underline);
  f.setStrikeOut(pFont.Style & fs::StrikeOut);
  f.setHintingPreference(QFont::PreferNoHinting);
  f.setKerning(false);
}
} // namespace

QFont DeviceFont(const TfrxFont &pFont, double pDoDpi) {
  QFont f(pFont.Family);
  // The painter already scales units to device pixels; a point size taken at
  // the device's own resolution gives Height logical units before that scale.
  f.setPointSizeF(pFont.Height * 72.0 / pDoDpi);
  ApplyStyle(f, pFont);
  return f;
}

QFont ReportFont(const TfrxFont &pFont) {
  QFont f(pFont.Family);
  f.setPointSizeF(pFont.Height * 72.0 / kUnitsPerInch);
  ApplyStyle(f, pFont);
  return f;
}

namespace {
// Measuring of one font. Latin and other simple scripts are measured as the sum
// of cached character advances (kerning is off, so this is what is drawn);
// other texts go through the font's shaping.
struct TMeasure {
  TfrxFont Font;
  QFontMetricsF Fm;
  std::vector<float> Advances = std::vector<float>(kSimpleLimit, -1.0f);

  static constexpr char16_t kSimpleLimit = 0x0590; // Hebrew and later scripts need shaping

  static bool Simple(QStringView pText) {
    for (const QChar ch : pText) {
      if (ch.unicode() >= kSimpleLimit) {
        return false;
      }
    }
    return true;
  }
  double Char(QChar pChar) {
    float &a = Advances[pChar.unicode()];
    if (a < 0) {
      a = static_cast<float>(Fm.horizontalAdvance(pChar));
    }
    return a;
  }
  double Width(QStringView pText) {
    if (!Simple(pText)) {
      return Fm.horizontalAdvance(pText.toString());
    }
    double w = 0;
    for (const QChar ch : pText) {
      w += Char(ch);
    }
    return w;
  }
};

// Metrics at 96 dpi regardless of the screen, so that layout is the same on
// every machine and headless.
TMeasure &Measure(const TfrxFont &pFont) {
  static QImage device = [] {
    QImage img(1, 1, QImage::Format_ARGB32);
    const int dpm = static_cast<int>(kUnitsPerInch / 0.0254 + 0.5);
    img.setDotsPerMeterX(dpm);
    img.setDotsPerMeterY(dpm);
    return img;
  }();
  // Reports use a handful of fonts; building metrics for every item would
  // dominate the export of long listings. The cache lives on the one thread
  // that lays out and draws (the user-interface thread).
  static std::vector<std::unique_ptr<TMeasure>> cache;
  for (const auto &e : cache) {
    if (e->Font == pFont) {
      return *e;
    }
  }
  if (cache.size() >= 64) {
    cache.erase(cache.begin());
  }
  cache.push_back(
      std::make_unique<TMeasure>(TMeasure{pFont, QFontMetricsF(ReportFont(pFont), &device)}));
  return *cache.back();
}
} // namespace

double LineHeight(const TfrxFont &pFont) {
  return Measure(pFont).Fm.lineSpacing();
}

std::vector<TfrxTextLine> BreakText(const QString &pStText, const TfrxTextStyle &pStyle,
                                    double pDoWidth) {
  std::vector<TfrxTextLine> lines;
  TMeasure &m = Measure(pStyle.Font);
  const bool simple = TMeasure::Simple(pStText);
  const double avail = pDoWidth - 2 * pStyle.GapX;
  const int n = static_cast<int>(pStText.size());
  const QStringView text(pStText);
  int paraStart = 0;
  while (paraStart <= n) {
    int paraEnd = static_cast<int>(pStText.indexOf(QLatin1Char('\n'), paraStart));
    if (paraEnd < 0) {
      paraEnd = n;
    }
    int end = paraEnd;
    if (end > paraStart && pStText[end - 1] == QLatin1Char('\r')) {
      --end;
    }
    const double whole = m.Width(text.mid(paraStart, end - paraStart));
    if (!pStyle.WordWrap || avail <= 0 || whole <= avail) {
      lines.push_back({paraStart, end - paraStart, whole, false});
    } else {
      int start = paraStart;
      do {
        // Longest prefix that fits; break after the last blank in it when there is one.
        int lastFit = start;
        int lastBlank = -1;
        double width = 0;
        int i = start;
        for (; i < end; ++i) {
          const double w =
              simple ? width + m.Char(pStText[i]) : m.Width(text.mid(start, i - start + 1));
          if (w > avail && i > start) {
            break;
          }
          width = w;
          lastFit = i + 1;
          if (pStText[i] == QLatin1Char(' ')) {
            lastBlank = i;
          }
        }
        int lineEnd = lastFit;
        int next = lastFit;
        if (i < end && pStText[i] == QLatin1Char(' ')) {
          lineEnd = i; // the blank that does not fit ends the line
          next = i + 1;
        } else if (i < end && lastBlank >= start) {
          lineEnd = lastBlank;
          next = lastBlank + 1;
        }
        int trimmed = lineEnd;
        while (trimmed > start && pStText[trimmed - 1] == QLatin1Char(' ')) {
          --trimmed;
        }
        if (lineEnd != lastFit || trimmed != lineEnd) {
          width = m.Width(text.mid(start, trimmed - start));
        }
        const int lineStart = start;
        start = next;
        while (i < end && start < end && pStText[start] == QLatin1Char(' ')) {
          ++start;
        }
        lines.push_back({lineStart, trimmed - lineStart, width, start < end});
      } while (start < end);
    }
    paraStart = paraEnd + 1;
  }
  return lines;
}

double TextWidth(QStringView pText, const TfrxFont &pFont) {
  return Measure(pFont).Width(pText);
}

double TextHeight(const QString &pStText, const TfrxTextStyle &pStyle, double pDoWidth) {
  const auto lines = BreakText(pStText, pStyle, pDoWidth);
  return static_cast<double>(lines.size()) * LineHeight(pStyle.Font) + 2 * pStyle.GapY;
}

} // namespace zplexar::report
