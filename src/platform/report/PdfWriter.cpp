/*
 * Writes prepared report pages as a PDF 1.4 file marked PDF/A-1b, taking font tables, metrics and
 * shaping from Qt but producing the file's objects itself. The head reserves object numbers for
 * the page tree and the shared resources, so that pages can refer to them long before their bodies
 * exist. Drawing a page builds its content in memory and marks the glyphs used in each font; the
 * tail then embeds every font as a subset of those glyphs. Finished objects gather in a buffer
 * that goes to the device in pieces, while the start of each object is kept for the closing
 * cross-reference table. Head, pages and tail must come in that order, once per writer, since the
 * document state is never reset.
 */
#include "platform/report/PdfWriter.h"

#include "platform/rtl/Exception.h"

#include <QColor>
#include <QColorSpace>
#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QHash>
#include <QIODevice>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QRawFont>
#include <QTextLayout>
#include <QTransform>

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

namespace zplexar::report {

namespace {

// Level 1 compresses page content to within a few percent of the default
// level at a third of its time; page content is most of a listing's bytes.
constexpr int kDeflateLevel = 1;

// --- numbers and strings ----------------------------------------------------

// Three decimals are a thousandth of a report unit: far below what a printer
// resolves, and printf is too slow for the hundreds of numbers of a page.
template <typename TOut> void Num(TOut &pOut, double pValue) {
  // llround has no defined result for NaN or infinity, and PDF has no notation for them, so they
  // are written as 0.
  if (!std::isfinite(pValue)) {
    pOut += '0';
    return;
  }
  // From here the value is a whole count of thousandths: 12.3456 becomes 12346, split into 12 and
  // 346 and written 12.346. The sign is tested after rounding, so -0.0004 gives 0 and not -0.
  long long n = std::llround(pValue * 1000.0);
  if (n < 0) {
    pOut += '-';
    n = -n;
  }
  char buf[32];
  int len = 0;
  const long long whole = n / 1000;
  int frac = static_cast<int>(n % 1000);
  long long w = whole;
  char digits[24];
  int nd = 0;
  // Digits come out lowest first and are reversed into buf below. The do-while gives one digit
  // even for zero, so 0.5 is written with its leading 0.
  do {
    digits[nd++] = static_cast<char>('0' + w % 10);
    w /= 10;
  } while (w > 0);
  while (nd > 0) {
    buf[len++] = digits[--nd];
  }
  // Trailing zeros are dropped by stopping as soon as nothing is left: 250 gives .25, while 5
  // gives .005 because the leading zeros still count.
  if (frac != 0) {
    buf[len++] = '.';
    buf[len++] = static_cast<char>('0' + frac / 100);
    frac %= 100;
    if (frac != 0) {
      buf[len++] = static_cast<char>('0' + frac / 10);
      frac %= 10;
      if (frac != 0) {
        buf[len++] = static_cast<char>('0' + frac);
      }
    }
  }
  // Appending a pointer and a count works on both QByteArray and std::string, which lets one
  // template serve the file buffer and the page content.
  pOut.append(buf, len);
}

template <typename TOut> void Int(TOut &pOut, long long pValue) {
  const std::string digits = std::to_string(pValue);
  pOut.append(digits.data(), static_cast<int>(digits.size()));
}

// Writes the low 16 bits as exactly four digits, so 31 becomes 001F; anything above 0xFFFF would
// lose its upper part.
template <typename TOut> void Hex4(TOut &pOut, unsigned pValue) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const char buf[4] = {kHex[(pValue >> 12) & 15], kHex[(pValue >> 8) & 15],
                       kHex[(pValue >> 4) & 15], kHex[pValue & 15]};
  pOut.append(buf, 4);
}

// A text string of the document information: UTF-16BE with its mark.
QByteArray TextString(const QString &pStText) {
  // The leading FEFF tells readers that the string is UTF-16BE and not the one-byte document
  // encoding. A character outside the basic plane goes out as its two surrogates.
  QByteArray out("<FEFF");
  for (const QChar ch : pStText) {
    Hex4(out, ch.unicode());
  }
  out += '>';
  return out;
}

// A name object: characters outside the regular ones as #xx.
QByteArray Name(const QByteArray &pName) {
  QByteArray out("/");
  for (const char c : pName) {
    // Where char is signed, a byte above 0x7F would be negative and number() would print more than
    // two digits. A space becomes #20; the plus sign after a subset tag passes unchanged.
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7F || std::strchr("#()<>[]{}/%", c) != nullptr) {
      out += '#';
      out += QByteArray::number(u, 16).rightJustified(2, '0').toUpper();
    } else {
      out += c;
    }
  }
  return out;
}

QByteArray Deflate(const QByteArray &pData) {
  // compressBound is the largest size the result can take, so the buffer cannot be too small.
  // compress2 gets that capacity in size and leaves the real length there, which the truncate
  // below relies on.
  uLongf size = compressBound(static_cast<uLong>(pData.size()));
  QByteArray out(static_cast<qsizetype>(size), Qt::Uninitialized);
  if (compress2(reinterpret_cast<Bytef *>(out.data()), &size,
                reinterpret_cast<const Bytef *>(pData.constData()),
                static_cast<uLong>(pData.size()), kDeflateLevel) != Z_OK) {
    // Only a lack of memory makes zlib fail here.
    throw std::bad_alloc();
  }
  out.truncate(static_cast<qsizetype>(size));
  return out;
}

QString XmlEscaped(const QString &pStText) {
  QString out = pStText.toHtmlEscaped();
  // toHtmlEscaped leaves the apostrophe alone; replacing it too lets the text stand in an
  // attribute with either kind of quote.
  out.replace(QLatin1Char('\''), QStringLiteral("&apos;"));
  return out;
}

// --- TrueType tables ----------------------------------------------------------

std::uint16_t U16(const QByteArray &pData, qsizetype pAt) {
  // A read outside the table gives 0 instead of failing. Missing tables therefore read as zeros:
  // an empty 'maxp' yields no glyphs, and Load then marks the font as not embeddable.
  if (pAt < 0 || pAt + 2 > pData.size()) {
    return 0;
  }
  const auto *p = reinterpret_cast<const unsigned char *>(pData.constData()) + pAt;
  return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}
std::int16_t S16(const QByteArray &pData, qsizetype pAt) {
  return static_cast<std::int16_t>(U16(pData, pAt));
}
// Made of two checked halves, so a value cut off by the end of the table keeps its first half and
// reads zeros for the rest.
std::uint32_t U32(const QByteArray &pData, qsizetype pAt) {
  return (static_cast<std::uint32_t>(U16(pData, pAt)) << 16) | U16(pData, pAt + 2);
}
// Unlike U16 this checks no bounds: both bytes must already exist. Subset may patch offsets 8 and
// 50 of 'head' because Embeddable demands at least 54 bytes there.
void Put16(QByteArray &pData, qsizetype pAt, std::uint16_t pValue) {
  pData[pAt] = static_cast<char>(pValue >> 8);
  pData[pAt + 1] = static_cast<char>(pValue & 0xFF);
}
void Put32(QByteArray &pData, qsizetype pAt, std::uint32_t pValue) {
  Put16(pData, pAt, static_cast<std::uint16_t>(pValue >> 16));
  Put16(pData, pAt + 2, static_cast<std::uint16_t>(pValue & 0xFFFF));
}
void Append16(QByteArray &pData, std::uint16_t pValue) {
  pData += static_cast<char>(pValue >> 8);
  pData += static_cast<char>(pValue & 0xFF);
}
void Append32(QByteArray &pData, std::uint32_t pValue) {
  Append16(pData, static_cast<std::uint16_t>(pValue >> 16));
  Append16(pData, static_cast<std::uint16_t>(pValue & 0xFFFF));
}
// Sum of the big-endian 32-bit words, wrapping on overflow. A short last word counts as if filled
// with zeros on the right: 00 00 00 01 02 gives 0x02000001. The sum is thus the same before and
// after a table is padded to four bytes.
std::uint32_t Checksum(const QByteArray &pData) {
  std::uint32_t sum = 0;
  for (qsizetype i = 0; i < pData.size(); i += 4) {
    std::uint32_t word = 0;
    for (int k = 0; k < 4; ++k) {
      word = (word << 8) | (i + k < pData.size() ? static_cast<unsigned char>(pData[i + k]) : 0u);
    }
    sum += word;
  }
  return sum;
}

// The PostScript name of a font (name 6 of its naming table), or empty.
QByteArray PostScriptName(const QByteArray &pName) {
  // The table opens with six bytes holding the record count at 2 and the start of the string area
  // at 4; records of twelve bytes follow. The first usable record in table order wins.
  const int count = U16(pName, 2);
  const int strings = U16(pName, 4);
  for (int i = 0; i < count; ++i) {
    const qsizetype rec = 6 + 12 * i;
    const int platform = U16(pName, rec);
    const int id = U16(pName, rec + 6);
    const int length = U16(pName, rec + 8);
    const int offset = U16(pName, rec + 10);
    // Records for other names, and those whose text would run past the table, are passed over.
    if (id != 6 || strings + offset + length > pName.size()) {
      continue;
    }
    QByteArray out;
    // These platforms store UTF-16BE. Only printable ASCII without the space is kept, as a
    // PostScript name may hold nothing else.
    if (platform == 3 || platform == 0) {
      for (int k = 0; k + 1 < length; k += 2) {
        const std::uint16_t c = U16(pName, strings + offset + k);
        if (c > 0x20 && c < 0x7F) {
          out += static_cast<char>(c);
        }
      }
    } else if (platform == 1) {
      // Platform 1 stores one byte per character, so the bytes are taken as they stand; Name
      // escapes the irregular ones later.
      out = pName.mid(strings + offset, length);
    }
    if (!out.isEmpty()) {
      return out;
    }
  }
  return {};
}

// --- fonts ----------------------------------------------------------------------

// One font face of the document, embedded as a subset of the glyphs drawn.
// Glyph numbers stay those of the font (CIDToGIDMap Identity): the subset
// keeps every glyph slot and empties the outlines of those not drawn.
struct TPdfFont {
  QRawFont Raw;
  QByteArray Resource; // "F0"
  int Object = 0;      // the Type0 font
  bool Embeddable = false;
  // Copied once by Load. A table the font lacks is an empty array, which the checked readers treat
  // as zeros.
  QByteArray Head, Hhea, Maxp, Hmtx, Loca, Glyf, Cvt, Fpgm, Prep, Os2, Post,
      NameTable; // tables of the font
  int UnitsPerEm = 1000;
  int NumGlyphs = 0;
  bool LongLoca = false;
  std::vector<std::uint16_t> Advance;       // design units, by glyph
  std::vector<std::int32_t> CharGlyph;      // by UTF-16 unit; -1 not looked up yet
  std::vector<bool> Used;                   // by glyph
  std::vector<bool> Mapped;                 // by glyph: its characters are in Unicode
  std::map<std::uint32_t, QString> Unicode; // glyph -> the characters it shows

  // Must run before any other method, since the vectors indexed by glyph and by character get
  // their sizes here.
  void Load(const QRawFont &pRaw) {
    Raw = pRaw;
    Head = Raw.fontTable("head");
    Hhea = Raw.fontTable("hhea");
    Maxp = Raw.fontTable("maxp");
    Hmtx = Raw.fontTable("hmtx");
    Loca = Raw.fontTable("loca");
    Glyf = Raw.fontTable("glyf");
    Cvt = Raw.fontTable("cvt ");
    Fpgm = Raw.fontTable("fpgm");
    Prep = Raw.fontTable("prep");
    Os2 = Raw.fontTable("OS/2");
    Post = Raw.fontTable("post");
    NameTable = Raw.fontTable("name");
    NumGlyphs = U16(Maxp, 4);
    // A missing or zero value would make Width1000 and the scaling in WriteFont divide by zero,
    // hence the fallback of 1000.
    UnitsPerEm = U16(Head, 18) > 0 ? U16(Head, 18) : 1000;
    // Nonzero means four-byte offsets in 'loca'; zero means two-byte entries holding half the
    // offset, as GlyphSpan reads them.
    LongLoca = S16(Head, 50) != 0;
    // Outlines other than TrueType's (CFF) are not embedded by this writer;
    // their glyphs are drawn as paths.
    Embeddable = Head.size() >= 54 && Hhea.size() >= 36 && NumGlyphs > 0 && !Glyf.isEmpty() &&
                 Loca.size() >= (NumGlyphs + 1) * (LongLoca ? 4 : 2);
    // A font may list fewer metrics than glyphs, and the glyphs past the end share the last
    // advance. With 3 metrics, glyph 7 reads entry 2, at byte 8; each entry is an advance and a
    // side bearing of two bytes each.
    const int metrics = U16(Hhea, 34);
    Advance.assign(static_cast<std::size_t>(std::max(NumGlyphs, 1)), 0);
    for (int g = 0; g < NumGlyphs; ++g) {
      const int m = std::min(g, std::max(metrics - 1, 0));
      Advance[static_cast<std::size_t>(g)] = U16(Hmtx, 4 * m);
    }
    // One slot for each possible UTF-16 unit, so GlyphOf can index with any char16_t without a
    // check.
    CharGlyph.assign(0x10000, -1);
    Used.assign(static_cast<std::size_t>(std::max(NumGlyphs, 1)), false);
    Mapped = Used;
    // Glyph 0, the missing-glyph shape, stays in every subset. The vectors hold at least one entry
    // even for a font without glyphs, so this index exists.
    Used[0] = true;
  }

  // The glyph of a UTF-16 unit that is a whole character; 0 when the font has none.
  std::uint32_t GlyphOf(char16_t pChar) {
    // A reference into the cache: the answer is stored through it, including 0 for a character the
    // font lacks, so each character is asked of Qt once.
    std::int32_t &g = CharGlyph[pChar];
    if (g < 0) {
      const QChar ch(pChar);
      quint32 glyph = 0;
      int count = 1;
      if (!Raw.glyphIndexesForChars(&ch, 1, &glyph, &count) || count != 1) {
        glyph = 0;
      }
      // A glyph number beyond the tables counts as missing, since the vectors have no slot for it.
      g = static_cast<std::int32_t>(glyph < static_cast<quint32>(NumGlyphs) ? glyph : 0);
    }
    return static_cast<std::uint32_t>(g);
  }

  void Use(std::uint32_t pGlyph, QStringView pText) {
    if (pGlyph >= Used.size()) {
      return;
    }
    // The first characters given for a glyph stay; later calls cannot change them. Empty text
    // marks the glyph as drawn without claiming what it shows, so another call may still map it.
    if (!pText.isEmpty() && !Mapped[pGlyph]) {
      Mapped[pGlyph] = true;
      Unicode.try_emplace(pGlyph, pText.toString());
    }
    Used[pGlyph] = true;
  }

  // PDF gives widths in thousandths of the em: an advance of 1139 in an em of 2048 units gives
  // about 556.152.
  double Width1000(std::uint32_t pGlyph) const {
    return pGlyph < Advance.size() ? Advance[pGlyph] * 1000.0 / UnitsPerEm : 0.0;
  }

  // Start and end of the outline within 'glyf', the end being the next glyph's start. A short
  // 'loca' entry of 150 means byte 300. Equal offsets mean no outline, as for a space; offsets out
  // of order or past the table give the same empty result.
  std::pair<qsizetype, qsizetype> GlyphSpan(std::uint32_t pGlyph) const {
    const qsizetype at = LongLoca ? U32(Loca, 4 * pGlyph) : 2 * qsizetype(U16(Loca, 2 * pGlyph));
    const qsizetype end =
        LongLoca ? U32(Loca, 4 * (pGlyph + 1)) : 2 * qsizetype(U16(Loca, 2 * (pGlyph + 1)));
    if (at < 0 || end < at || end > Glyf.size()) {
      return {0, 0};
    }
    return {at, end};
  }

  // Adds the parts of composite glyphs to the glyphs used.
  void CloseComposites() {
    // Works through a list because a part may itself be composite. A glyph is marked before it is
    // queued, so each enters once and a font whose parts refer to each other still ends the loop.
    // Without this step an accented letter could lose its base or its accent.
    std::vector<std::uint32_t> pending;
    for (std::uint32_t g = 0; g < Used.size(); ++g) {
      if (Used[g]) {
        pending.push_back(g);
      }
    }
    while (!pending.empty()) {
      const std::uint32_t g = pending.back();
      pending.pop_back();
      const auto [at, end] = GlyphSpan(g);
      // The outline header takes ten bytes and opens with the contour count; a negative count
      // marks a composite. Simple and empty glyphs have no parts to follow.
      if (end - at < 10 || S16(Glyf, at) >= 0) {
        continue;
      }
      qsizetype p = at + 10;
      for (;;) {
        // A part record that would run past the glyph ends the walk.
        if (p + 4 > end) {
          break;
        }
        const std::uint16_t flags = U16(Glyf, p);
        const std::uint16_t part = U16(Glyf, p + 2);
        if (part < Used.size() && !Used[part]) {
          Used[part] = true;
          pending.push_back(part);
        }
        // Steps over flags, glyph number and placement: two bytes each for the first two, then the
        // two placement values as words with bit 0x0001, else as bytes. Flags 0x0023 advance by 8,
        // and bit 0x0020 announces another part.
        p += 4 + ((flags & 0x0001) ? 4 : 2);
        // Optional scaling follows: one two-byte scale, separate x and y scales, or a two by two
        // matrix. A wrong step here would read the next part's number from the middle of this one.
        if (flags & 0x0008) {
          p += 2;
        } else if (flags & 0x0040) {
          p += 4;
        } else if (flags & 0x0080) {
          p += 8;
        }
        if (!(flags & 0x0020)) {
          break;
        }
      }
    }
  }

  // The font program with the outlines of the glyphs used only.
  QByteArray Subset() {
    // This adds to Used, so whatever is derived from Used, such as the subset tag, the widths and
    // the CIDSet, must be computed after Subset.
    CloseComposites();
    QByteArray glyf;
    QByteArray loca;
    for (std::uint32_t g = 0; g < static_cast<std::uint32_t>(NumGlyphs); ++g) {
      // Every glyph gets an offset, drawn or not. An undrawn one adds no bytes, so the next offset
      // equals its own and its outline is empty, while the numbers of all later glyphs stay put.
      Append32(loca, static_cast<std::uint32_t>(glyf.size()));
      if (Used[g]) {
        const auto [at, end] = GlyphSpan(g);
        glyf += Glyf.mid(at, end - at);
        while (glyf.size() % 4 != 0) {
          glyf += '\0';
        }
      }
    }
    // 'loca' needs one entry more than there are glyphs, to give the last one its end.
    Append32(loca, static_cast<std::uint32_t>(glyf.size()));
    QByteArray head = Head;
    // The checksum adjustment has to be zero while the sums are taken; the real value is filled in
    // at the end.
    Put32(head, 8, 0);
    Put16(head, 50, 1); // long offsets in the new loca
    struct TTable {
      const char *Tag;
      QByteArray Data;
    };
    // The glyph names of 'post' and the naming and mapping tables are not
    // read by PDF consumers of an Identity-mapped CIDFont; they stay out.
    std::vector<TTable> tables = {{"OS/2", Os2},  {"cvt ", Cvt},  {"fpgm", Fpgm}, {"glyf", glyf},
                                  {"head", head}, {"hhea", Hhea}, {"hmtx", Hmtx}, {"loca", loca},
                                  {"maxp", Maxp}, {"prep", Prep}};
    // Optional tables such as 'cvt ' may be missing and get no directory entry. The list is in
    // ascending order of tag bytes, capitals first, as the directory requires; remove_if keeps
    // that order.
    tables.erase(std::remove_if(tables.begin(), tables.end(),
                                [](const TTable &t) { return t.Data.isEmpty(); }),
                 tables.end());
    const auto count = static_cast<std::uint16_t>(tables.size());
    // The directory header carries search hints built on the largest power of two not above the
    // count. Ten tables give power 8 and log 3, so the fields are 128, 3 and 160 - 128 = 32.
    std::uint16_t power = 1;
    std::uint16_t log = 0;
    while (power * 2 <= count) {
      power = static_cast<std::uint16_t>(power * 2);
      ++log;
    }
    QByteArray out;
    Append32(out, 0x00010000);
    Append16(out, count);
    Append16(out, static_cast<std::uint16_t>(power * 16));
    Append16(out, log);
    Append16(out, static_cast<std::uint16_t>(count * 16 - power * 16));
    // Table data starts after the 12-byte header and 16 bytes per directory entry: 172 for ten
    // tables.
    std::uint32_t offset = 12 + 16 * count;
    qsizetype headAt = 0;
    for (const TTable &t : tables) {
      out.append(t.Tag, 4);
      Append32(out, Checksum(t.Data));
      Append32(out, offset);
      Append32(out, static_cast<std::uint32_t>(t.Data.size()));
      if (std::strcmp(t.Tag, "head") == 0) {
        headAt = offset;
      }
      // The entry records the true length, but the next table starts on a multiple of four: after
      // 54 bytes the offset moves by 56.
      offset += static_cast<std::uint32_t>((t.Data.size() + 3) & ~qsizetype(3));
    }
    // Same order and padding as when the offsets were computed. The directory's own size is a
    // multiple of four, so padding the whole output pads each table equally.
    for (const TTable &t : tables) {
      out += t.Data;
      while (out.size() % 4 != 0) {
        out += '\0';
      }
    }
    // Chosen so that the whole file sums to the format's fixed constant. It is computed with the
    // field still zero, and the directory keeps the 'head' checksum taken in that state.
    Put32(out, headAt + 8, 0xB1B0AFBAu - Checksum(out));
    return out;
  }
};

// A six-letter tag for a subset's name, from the glyphs it holds, so that two
// different subsets of one font never share a name.
QByteArray SubsetTag(const TPdfFont &pFont, int pInIndex) {
  QCryptographicHash hash(QCryptographicHash::Md5);
  for (std::uint32_t g = 0; g < pFont.Used.size(); ++g) {
    if (pFont.Used[g]) {
      hash.addData(QByteArrayView(reinterpret_cast<const char *>(&g), sizeof g));
    }
  }
  // The font's index is hashed too, so two faces that happen to use the same glyph numbers do not
  // feed the hash the same data.
  hash.addData(QByteArray::number(pInIndex));
  const QByteArray digest = hash.result();
  QByteArray tag;
  for (int i = 0; i < 6; ++i) {
    tag += static_cast<char>('A' + static_cast<unsigned char>(digest[i]) % 26);
  }
  return tag;
}

// --- content ----------------------------------------------------------------

struct TStyleEntry {
  // Metrics and face of one font as requested; the face may be shared by entries of different
  // sizes.
  TPdfFont *Font = nullptr; // Not owned.
  double Ascent = 0;
  double Descent = 0;
  double LineHeight = 0;
  // UnderlinePos is measured downwards from the baseline and StrikeOutPos upwards; Decorations
  // adds the one and subtracts the other.
  double UnderlinePos = 0, StrikeOutPos = 0, DecorationWidth = 0;
  // The family has no bold or no italic face: the regular one is thickened or
  // slanted, as Qt's writer does.
  bool FakeBold = false, FakeItalic = false;
};

} // namespace

// All the state of one document. The members down to InfoObject last for the whole file; those
// after it describe the page being drawn and are set again by Page.
struct TPdfWriter::TImpl {
  // Not owned: the device must be open for writing and outlive the writer. Nothing here closes or
  // commits it.
  QIODevice &Device;
  QString FileName;
  TPdfDocumentInfo Info;

  // Bytes not yet given to the device. The file position of the next byte is Flushed plus the size
  // of this buffer, and object offsets are computed that way.
  QByteArray Out;
  qint64 Flushed = 0;
  std::vector<qint64> Offsets{0}; // by object number; object 0 is the free head
  // In page order, which becomes the order of the page tree.
  std::vector<int> PageObjects;
  // Held by pointer so that a font keeps its address while the vector grows; both maps, the style
  // entries and TextFont point to these objects.
  std::vector<std::unique_ptr<TPdfFont>> Fonts;
  // By the face Qt really resolved to, so that requests ending in the same face share one embedded
  // font.
  QHash<QString, TPdfFont *> FontByFace;
  // By the family and style asked for, to spare resolving the raw font each time. Several requests
  // may point to one face.
  QHash<QString, TPdfFont *> FontByRequest;
  std::vector<TStyleEntry> Styles;  // by text style index; Font null until first use
  QHash<std::uint32_t, int> Images; // picture index -> object
  // Numbers reserved by WriteHead. Pages refer to the resources and the page tree at once, but the
  // bodies are not written until WriteTail, when fonts, images and pages are all known.
  int ResourcesObject = 0;
  int PagesObject = 0;
  int InfoObject = 0;

  // Drawing state of the page being written.
  std::string C; // content of the page being written
  // True between BT and ET. Path and save operators are not allowed there, so drawing code calls
  // EndText first.
  bool InText = false;
  const TPdfFont *TextFont = nullptr;
  double TextSize = -1;
  // The setting last written to the content, as 0xRRGGBB for colours. -1 stands for unknown here
  // and in the width and dash below, and makes the next request write it again.
  qint64 Fill = -1, Stroke = -1;
  double LineWidth = -1;
  int Dash = -1;
  // Whether LineX and LineY hold the start of a line in the current text object, so that the next
  // position can be given relative to it.
  bool HasLine = false;
  double LineX = 0, LineY = 0;
  // A member rather than a local, so that its memory is reused from line to line.
  std::vector<std::uint32_t> Glyphs; // of the line being written

  TImpl(QIODevice &pDevice, const QString &pStFileName, TPdfDocumentInfo pInfo)
      : Device(pDevice), FileName(pStFileName), Info(std::move(pInfo)) {}

  // --- file ---
  [[noreturn]] void WriteError() const {
    throw rtl::EInOutError(QStringLiteral("No se pudo escribir el archivo ") + FileName +
                               QStringLiteral(": ") + Device.errorString(),
                           0);
  }
  void Flush() {
    if (Out.isEmpty()) {
      return;
    }
    // A short write counts as a failure too. Flushed moves only after success, which keeps the
    // recorded offsets in step with the device.
    if (Device.write(Out) != Out.size()) {
      WriteError();
    }
    Flushed += Out.size();
    Out.clear();
  }
  void MaybeFlush() {
    // Checked after every object: beyond 1 MiB the buffer goes out, so memory does not grow with
    // the length of the report's output.
    if (Out.size() > (1 << 20)) {
      Flush();
    }
  }
  // Reserves a number and no more; the body can follow at any time. Every number taken must get
  // its BeginObject before the cross-reference table is written, or the table would print the -1.
  int NewObject() {
    Offsets.push_back(-1);
    return static_cast<int>(Offsets.size()) - 1;
  }
  void BeginObject(int pObject) {
    // Taken before the object's header is appended, as the cross-reference table must point to the
    // first digit of the object number.
    Offsets[static_cast<std::size_t>(pObject)] = Flushed + Out.size();
    Int(Out, pObject);
    Out += " 0 obj\n";
  }
  void EndObject() {
    Out += "\nendobj\n";
    MaybeFlush();
  }
  void Object(int pObject, const QByteArray &pBody) {
    BeginObject(pObject);
    Out += pBody;
    EndObject();
  }
  // A stream object; pDict without its brackets and its length.
  void Stream(int pObject, const QByteArray &pDict, const QByteArray &pData, bool pCompress) {
    // Compressed first because the length goes into the dictionary ahead of the data. The line
    // break before endstream is not part of that length.
    const QByteArray data = pCompress ? Deflate(pData) : pData;
    BeginObject(pObject);
    Out += "<<";
    Out += pDict;
    if (pCompress) {
      Out += " /Filter /FlateDecode";
    }
    Out += " /Length ";
    Int(Out, data.size());
    Out += ">>\nstream\n";
    Out += data;
    Out += "\nendstream";
    EndObject();
  }
  static QByteArray Ref(int pObject) { return QByteArray::number(pObject) + " 0 R"; }

  // --- document ---
  void WriteHead(const QDateTime &pNow) {
    // The comment of four bytes above 127 marks the file as binary for programs that would
    // otherwise treat it as text; PDF/A asks for it.
    Out += "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
    // The catalog has to take the first number: Offsets starts with one entry, so this is object
    // 1, and the trailer names 1 0 R as the root.
    const int catalog = NewObject();
    PagesObject = NewObject();
    const int info = NewObject();
    const int metadata = NewObject();
    const int intent = NewObject();
    const int icc = NewObject();
    ResourcesObject = NewObject();
    Object(catalog, "<< /Type /Catalog /Pages " + Ref(PagesObject) + " /Metadata " + Ref(metadata) +
                        " /OutputIntents [" + Ref(intent) + "] >>");
    // The trailing Z says UTC, so pNow must be a UTC time, as Write passes. The XMP packet is made
    // from the same value, since PDF/A wants both to agree.
    const QByteArray date = pNow.toString(QStringLiteral("'D:'yyyyMMddHHmmss'Z'")).toLatin1();
    QByteArray infoDict = "<<";
    // An empty value leaves its key out; Xmp omits the same fields, so neither place holds
    // something the other lacks.
    auto put = [&](const char *pKey, const QString &pStValue) {
      if (!pStValue.isEmpty()) {
        infoDict += " /";
        infoDict += pKey;
        infoDict += ' ';
        infoDict += TextString(pStValue);
      }
    };
    put("Title", Info.Title);
    put("Author", Info.Author);
    put("Subject", Info.Subject);
    put("Keywords", Info.Keywords);
    put("Creator", Info.Creator);
    put("Producer", Info.Producer);
    infoDict += " /CreationDate (" + date + ") /ModDate (" + date + ") >>";
    Object(info, infoDict);
    // Not compressed: PDF/A-1 allows no filter on the metadata stream.
    Stream(metadata, " /Type /Metadata /Subtype /XML", Xmp(pNow), false);
    // The colours on the pages are plain device RGB; this intent and its profile say which RGB is
    // meant, as PDF/A demands.
    Object(intent,
           "<< /Type /OutputIntent /S /GTS_PDFA1 /OutputConditionIdentifier (sRGB IEC61966-2.1) "
           "/RegistryName (http://www.color.org) /Info (sRGB IEC61966-2.1) "
           "/DestOutputProfile " +
               Ref(icc) + " >>");
    Stream(icc, " /N 3 /Alternate /DeviceRGB", SrgbProfile(), true);
    InfoObject = info;
  }

  static QByteArray SrgbProfile() {
    // Qt's PDF engine carries this ICC version 2 profile, which PDF/A-1 needs.
    QFile file(QStringLiteral(":/qpdf/sRGB2014.icc"));
    if (file.open(QIODevice::ReadOnly)) {
      return file.readAll();
    }
    // When the resource cannot be opened, Qt's own sRGB profile takes its place.
    return QColorSpace(QColorSpace::SRgb).iccProfile();
  }

  QByteArray Xmp(const QDateTime &pNow) const {
    const QString date = pNow.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'"));
    // The U+FEFF character becomes the UTF-8 byte order mark when the packet is encoded at the
    // end; the packet header uses it to show the encoding.
    QString x =
        QStringLiteral("<?xpacket begin=\"") + QChar(0xFEFF) +
        QStringLiteral("\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
                       "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
                       "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n");
    QString dc;
    if (!Info.Title.isEmpty()) {
      dc += QStringLiteral("<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">") +
            XmlEscaped(Info.Title) + QStringLiteral("</rdf:li></rdf:Alt></dc:title>\n");
    }
    if (!Info.Author.isEmpty()) {
      dc += QStringLiteral("<dc:creator><rdf:Seq><rdf:li>") + XmlEscaped(Info.Author) +
            QStringLiteral("</rdf:li></rdf:Seq></dc:creator>\n");
    }
    if (!Info.Subject.isEmpty()) {
      dc += QStringLiteral("<dc:description><rdf:Alt><rdf:li xml:lang=\"x-default\">") +
            XmlEscaped(Info.Subject) + QStringLiteral("</rdf:li></rdf:Alt></dc:description>\n");
    }
    // The Dublin Core block is written only when a title, author or subject exists, so no empty
    // description is left behind.
    if (!dc.isEmpty()) {
      x += QStringLiteral("<rdf:Description xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
                          "rdf:about=\"\">\n") +
           dc + QStringLiteral("</rdf:Description>\n");
    }
    x += QStringLiteral(
        "<rdf:Description xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" rdf:about=\"\"");
    if (!Info.Creator.isEmpty()) {
      x += QStringLiteral(" xmp:CreatorTool=\"") + XmlEscaped(Info.Creator) + QLatin1Char('"');
    }
    x += QStringLiteral(" xmp:CreateDate=\"") + date + QStringLiteral("\" xmp:ModifyDate=\"") +
         date + QStringLiteral("\"/>\n");
    x += QStringLiteral(
        "<rdf:Description xmlns:pdf=\"http://ns.adobe.com/pdf/1.3/\" rdf:about=\"\"");
    if (!Info.Keywords.isEmpty()) {
      x += QStringLiteral(" pdf:Keywords=\"") + XmlEscaped(Info.Keywords) + QLatin1Char('"');
    }
    if (!Info.Producer.isEmpty()) {
      x += QStringLiteral(" pdf:Producer=\"") + XmlEscaped(Info.Producer) + QLatin1Char('"');
    }
    // The part and conformance level by which the file declares itself PDF/A-1b.
    x += QStringLiteral("/>\n<rdf:Description xmlns:pdfaid=\"http://www.aiim.org/pdfa/ns/id/\" "
                        "rdf:about=\"\" pdfaid:part=\"1\" pdfaid:conformance=\"B\"/>\n"
                        "</rdf:RDF>\n</x:xmpmeta>\n");
    // Room for an editor to grow the packet in place, as XMP writers leave.
    for (int i = 0; i < 20; ++i) {
      x += QString(99, QLatin1Char(' ')) + QLatin1Char('\n');
    }
    // The "w" marks the packet as one that may be edited in place, which the blank lines before it
    // make room for.
    x += QStringLiteral("<?xpacket end=\"w\"?>");
    return x.toUtf8();
  }

  // Runs after the last page, because a subset can be cut only once every glyph drawn is known.
  // Everything that takes an object number or writes an object must come before the
  // cross-reference table.
  void WriteTail(const QDateTime &pNow, qint64 pInPages) {
    // Fonts, their widths and maps, then the resources every page shares.
    QByteArray fontDict;
    for (std::size_t i = 0; i < Fonts.size(); ++i) {
      TPdfFont &f = *Fonts[i];
      // Faces that cannot be embedded never get an object number; their text was drawn as paths
      // and no page content names them.
      if (f.Object == 0) {
        continue;
      }
      WriteFont(f, static_cast<int>(i));
      fontDict += Name(f.Resource) + ' ' + Ref(f.Object) + ' ';
    }
    QByteArray images;
    for (auto it = Images.cbegin(); it != Images.cend(); ++it) {
      // The name is built from the picture index, exactly as Picture writes it in the page
      // content; the two must change together.
      images += "/Im" + QByteArray::number(it.key()) + ' ' + Ref(it.value()) + ' ';
    }
    Object(ResourcesObject, "<< /ProcSet [/PDF /Text /ImageC] /Font << " + fontDict +
                                ">> /XObject << " + images + ">> >>");
    QByteArray kids;
    for (const int page : PageObjects) {
      kids += Ref(page) + ' ';
    }
    Object(PagesObject,
           "<< /Type /Pages /Count " + QByteArray::number(pInPages) + " /Kids [" + kids + "] >>");
    // startxref must give the position of the word xref itself, so it is taken before that word is
    // appended.
    const qint64 xref = Flushed + Out.size();
    Out += "xref\n0 ";
    Int(Out, static_cast<long long>(Offsets.size()));
    Out += "\n0000000000 65535 f \n";
    for (std::size_t i = 1; i < Offsets.size(); ++i) {
      // Each entry must take exactly 20 bytes, since readers jump straight to the one they need:
      // ten digits, a space, five digits, a space, n, and the space and line break at the end.
      Out += QByteArray::number(Offsets[i]).rightJustified(10, '0') + " 00000 n \n";
    }
    // PDF/A requires a file identifier. It is made from the time, the file name and the table's
    // position, and both halves are equal because the file is new.
    QCryptographicHash hash(QCryptographicHash::Md5);
    hash.addData(pNow.toString(Qt::ISODateWithMs).toUtf8());
    hash.addData(FileName.toUtf8());
    hash.addData(QByteArray::number(xref));
    const QByteArray id = hash.result().toHex();
    Out += "trailer\n<< /Size " + QByteArray::number(static_cast<qint64>(Offsets.size())) +
           " /Root 1 0 R /Info " + Ref(InfoObject) + " /ID [<" + id + "> <" + id +
           ">] >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
    Flush();
  }

  // Writes the body of the font object reserved by FontForRaw, and the five objects it leads to:
  // the descendant font, its descriptor, the font program, the glyph set and the map to Unicode.
  void WriteFont(TPdfFont &pFont, int pInIndex) {
    // First, because it adds the parts of composite glyphs to Used, which the tag, the widths and
    // the glyph set below all read.
    const QByteArray program = pFont.Subset();
    QByteArray ps = PostScriptName(pFont.NameTable);
    // A font without a usable PostScript name gets one from its family and style, with the spaces
    // taken out.
    if (ps.isEmpty()) {
      ps = (pFont.Raw.familyName() + QLatin1Char('-') + pFont.Raw.styleName()).toLatin1();
      ps.replace(' ', "");
    }
    const QByteArray base = Name(SubsetTag(pFont, pInIndex) + '+' + ps);
    const int cid = NewObject();
    const int descriptor = NewObject();
    const int file = NewObject();
    const int cidSet = NewObject();
    const int toUnicode = NewObject();
    const double scale = 1000.0 / pFont.UnitsPerEm;
    auto scaled = [&](double v) {
      QByteArray s;
      Num(s, std::round(v * scale));
      return s;
    };
    // With Identity-H each two-byte code in a string is the glyph number itself, which is what
    // Code writes.
    Object(pFont.Object, "<< /Type /Font /Subtype /Type0 /BaseFont " + base +
                             " /Encoding /Identity-H /DescendantFonts [" + Ref(cid) +
                             "] /ToUnicode " + Ref(toUnicode) + " >>");
    QByteArray widths = "[";
    // Neighbouring used glyphs share one entry: with glyphs 0, 3 and 4 used the array reads 0 [w0]
    // 3 [w3 w4]. Unused glyphs only end a run and are not listed.
    for (std::uint32_t g = 0; g < pFont.Used.size();) {
      if (!pFont.Used[g]) {
        ++g;
        continue;
      }
      Int(widths, g);
      widths += " [";
      while (g < pFont.Used.size() && pFont.Used[g]) {
        Num(widths, pFont.Width1000(g));
        widths += ' ';
        ++g;
      }
      widths += "] ";
    }
    widths += ']';
    Object(cid, "<< /Type /Font /Subtype /CIDFontType2 /BaseFont " + base +
                    " /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >>"
                    " /FontDescriptor " +
                    Ref(descriptor) + " /DW 1000 /W " + widths + " /CIDToGIDMap /Identity >>");
    // The capital height exists in 'OS/2' from version 2 on; for older or shorter tables the
    // ascent of 'hhea' is used.
    const int capHeight =
        U16(pFont.Os2, 0) >= 2 && pFont.Os2.size() >= 90 ? S16(pFont.Os2, 88) : S16(pFont.Hhea, 4);
    // The angle is a signed number with 16 fraction bits, so it must pass through int32 before the
    // division: 0xFFF40000 is -12 degrees, and read as unsigned it would be a huge positive angle.
    const double italic =
        static_cast<double>(static_cast<std::int32_t>(U32(pFont.Post, 4))) / 65536.0;
    QByteArray italicText;
    Num(italicText, italic);
    // Symbolic: the glyphs are reached by their numbers, not by a standard encoding.
    const int flags = 4 | (italic != 0 ? 64 : 0);
    Object(descriptor,
           "<< /Type /FontDescriptor /FontName " + base + " /Flags " + QByteArray::number(flags) +
               " /FontBBox [" + scaled(S16(pFont.Head, 36)) + ' ' + scaled(S16(pFont.Head, 38)) +
               ' ' + scaled(S16(pFont.Head, 40)) + ' ' + scaled(S16(pFont.Head, 42)) +
               "] /ItalicAngle " + italicText + " /Ascent " + scaled(S16(pFont.Hhea, 4)) +
               " /Descent " + scaled(S16(pFont.Hhea, 6)) + " /CapHeight " + scaled(capHeight) +
               " /StemV 80 /FontFile2 " + Ref(file) + " /CIDSet " + Ref(cidSet) + " >>");
    // Length1 is the size of the font program before compression; Stream adds the compressed
    // length itself.
    Stream(file, " /Length1 " + QByteArray::number(program.size()), program, true);
    // One bit per glyph, highest bit first: glyph 10 is in byte 1 with mask 0x80 >> 2, that is
    // 0x20. It must list exactly the glyphs kept in the subset.
    QByteArray bits((pFont.Used.size() + 7) / 8, '\0');
    for (std::size_t g = 0; g < pFont.Used.size(); ++g) {
      if (pFont.Used[g]) {
        bits[static_cast<qsizetype>(g / 8)] =
            static_cast<char>(bits[static_cast<qsizetype>(g / 8)] | (0x80 >> (g % 8)));
      }
    }
    Stream(cidSet, QByteArray(), bits, true);
    Stream(toUnicode, QByteArray(), ToUnicodeMap(pFont), true);
  }

  // Maps glyph numbers back to characters, so that text can be searched and copied although the
  // strings on the page hold glyph numbers.
  static QByteArray ToUnicodeMap(const TPdfFont &pFont) {
    QByteArray m = "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
                   "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
                   "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
                   "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
    std::vector<std::pair<std::uint32_t, QString>> entries(pFont.Unicode.begin(),
                                                           pFont.Unicode.end());
    // A bfchar block may hold at most 100 entries, so 250 mappings go out as 100, 100 and 50.
    for (std::size_t i = 0; i < entries.size(); i += 100) {
      const std::size_t n = std::min<std::size_t>(100, entries.size() - i);
      Int(m, static_cast<long long>(n));
      m += " beginbfchar\n";
      for (std::size_t k = i; k < i + n; ++k) {
        m += '<';
        Hex4(m, entries[k].first);
        m += "> <";
        // One glyph may stand for several UTF-16 units, for instance a surrogate pair; they follow
        // each other inside the same brackets.
        for (const QChar ch : entries[k].second) {
          Hex4(m, ch.unicode());
        }
        m += ">\n";
      }
      m += "endbfchar\n";
    }
    m += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
    return m;
  }

  // --- fonts of the page ---
  TPdfFont *FontForRaw(const QRawFont &pRaw) {
    const QString face = pRaw.familyName() + QLatin1Char('|') + pRaw.styleName() +
                         QLatin1Char('|') + QString::number(pRaw.weight()) + QLatin1Char('|') +
                         QString::number(int(pRaw.style()));
    // A new key creates a null pointer, and the reference lets the new font be stored straight
    // into the map.
    TPdfFont *&f = FontByFace[face];
    if (!f) {
      auto font = std::make_unique<TPdfFont>();
      font->Load(pRaw);
      // The resource name is the font's position in Fonts, so it must be taken before the
      // push_back below.
      font->Resource = "F" + QByteArray::number(static_cast<qint64>(Fonts.size()));
      f = font.get();
      Fonts.push_back(std::move(font));
    }
    // The number is reserved at the first request and the body follows in WriteFont. Zero remains
    // the mark of a face that cannot be embedded.
    if (f->Embeddable && f->Object == 0) {
      f->Object = NewObject();
    }
    return f;
  }

  // The entry is measured on first use and kept, so a style index must always come with the same
  // font. The reference points into Styles and holds only until a call with a higher index
  // enlarges the vector; Text keeps it for one item, during which Style is not called again.
  const TStyleEntry &Style(std::uint32_t pInStyle, const TfrxFont &pFont) {
    if (Styles.size() <= pInStyle) {
      Styles.resize(pInStyle + 1);
    }
    TStyleEntry &e = Styles[pInStyle];
    if (!e.Font) {
      e = Measure(pFont);
    }
    return e;
  }

  // Works for any font, including those of styled runs, which have no style index. The metrics are
  // taken anew each time; only the face is looked up.
  TStyleEntry Measure(const TfrxFont &pFont) {
    TStyleEntry e;
    const QFont font = ReportFont(pFont);
    const QFontMetricsF fm(font);
    e.Ascent = fm.ascent();
    e.Descent = fm.descent();
    e.LineHeight = LineHeight(pFont);
    e.UnderlinePos = fm.underlinePos();
    e.StrikeOutPos = fm.strikeOutPos();
    e.DecorationWidth = fm.lineWidth();
    // The size is left out because one embedded face serves all sizes.
    const QString key = pFont.Family + QLatin1Char('|') + QString::number(pFont.Style & 3);
    // This reference stays valid across FontForRaw, which inserts into FontByFace and not into
    // this map.
    TPdfFont *&f = FontByRequest[key];
    if (!f) {
      f = FontForRaw(QRawFont::fromFont(font));
    }
    e.Font = f;
    // What the face is, from its own tables: Qt reports the style asked for.
    const int macStyle = U16(f->Head, 44);
    // Any one sign is enough: the bold bit of 'head' or a weight of 600 and more; for italic the
    // bit in 'head', the one in 'OS/2' or a slant in 'post'. Fonts do not always set them all.
    const bool boldFace = (macStyle & 1) || U16(f->Os2, 4) >= 600;
    const bool italicFace = (macStyle & 2) || (U16(f->Os2, 62) & 1) || U32(f->Post, 4) != 0;
    // Set for embeddable faces only: the flags are read where TextLine writes glyphs directly, a
    // route other faces do not take.
    e.FakeBold = f->Embeddable && (pFont.Style & fs::Bold) && !boldFace;
    e.FakeItalic = f->Embeddable && (pFont.Style & fs::Italic) && !italicFace;
    return e;
  }

  // --- drawing state ---
  void EndText() {
    if (InText) {
      C += "ET\n";
      InText = false;
    }
  }
  void BeginText() {
    // A new text object starts with a fresh text matrix, so the next position has to be absolute.
    // Font and size outlive ET and need not be written again.
    if (!InText) {
      C += "BT\n";
      InText = true;
      HasLine = false;
    }
  }
  // The save operator is not allowed inside a text object, so an open one is closed first. Each
  // Save needs its Restore.
  void Save() {
    EndText();
    C += "q\n";
  }
  // What the saved state had is not tracked: after a restore every setting is
  // written again when next needed.
  void Restore() {
    EndText();
    C += "Q\n";
    TextFont = nullptr;
    TextSize = -1;
    Fill = Stroke = -1;
    LineWidth = -1;
    Dash = -1;
  }
  static void Rgb(std::string &pOut, QRgb pColor) {
    Num(pOut, qRed(pColor) / 255.0);
    pOut += ' ';
    Num(pOut, qGreen(pColor) / 255.0);
    pOut += ' ';
    Num(pOut, qBlue(pColor) / 255.0);
  }
  void SetFill(QRgb pColor) {
    // Alpha is dropped, as the operator takes three components and PDF/A-1 knows no transparency.
    // The masked value is never negative, so it cannot be mistaken for the unknown state. Colour
    // operators are allowed inside a text object, hence no EndText.
    const qint64 rgb = pColor & 0xFFFFFF;
    if (Fill != rgb) {
      Rgb(C, pColor);
      C += " rg\n";
      Fill = rgb;
    }
  }
  void SetStroke(QRgb pColor) {
    const qint64 rgb = pColor & 0xFFFFFF;
    if (Stroke != rgb) {
      Rgb(C, pColor);
      C += " RG\n";
      Stroke = rgb;
    }
  }
  // Qt's pen: its width, flat caps, mitred joins, dashes in multiples of the width.
  void SetPen(double pDoWidth, QRgb pColor, TPenStyle pStyle) {
    EndText();
    SetStroke(pColor);
    // A double line is two strokes and a gap of one third each, with a total of at least 3: width
    // 6 gives strokes of 2, and width 1 gives strokes of 1.
    const double width = pStyle == TPenStyle::Double ? std::max(pDoWidth, 3.0) / 3.0 : pDoWidth;
    if (LineWidth != width) {
      Num(C, width);
      C += " w\n";
      LineWidth = width;
    }
    // The other pen styles index kPatterns by their number, so the enumeration and the table must
    // keep the same order. Double is replaced by 0 so that it never serves as an index.
    const int dash = pStyle == TPenStyle::Double ? 0 : static_cast<int>(pStyle);
    // The dash unit does not go below 1, or the dashes of a very thin line would shrink into a
    // solid one. The first dashed pattern at width 2 gives [8 4].
    const double unit = std::max(width, 1.0);
    // A dashed pattern is written every time because its lengths depend on the width, which Dash
    // does not record. Solid can be skipped when already set.
    if (Dash != dash || dash != 0) {
      static const std::vector<double> kPatterns[] = {
          {}, {4, 2}, {1, 2}, {4, 2, 1, 2}, {4, 2, 1, 2, 1, 2}};
      C += '[';
      for (const double d : kPatterns[dash]) {
        Num(C, d * unit);
        C += ' ';
      }
      C += "] 0 d\n";
      Dash = dash;
    }
  }
  void Point(QPointF pAt) {
    Num(C, pAt.x());
    C += ' ';
    Num(C, pAt.y());
  }
  void Rect(const QRectF &pRect) {
    Num(C, pRect.x());
    C += ' ';
    Num(C, pRect.y());
    C += ' ';
    Num(C, pRect.width());
    C += ' ';
    Num(C, pRect.height());
    C += " re\n";
  }
  void FillRect(const QRectF &pRect, QRgb pColor) {
    EndText();
    SetFill(pColor);
    Rect(pRect);
    C += "f\n";
  }
  // Adds the outline to the current path without painting it. Qt stores a curve as three elements
  // in a row, two control points and the end, which become one c operator; the index then skips
  // the two already used.
  void Path(const QPainterPath &pPath) {
    for (int i = 0; i < pPath.elementCount(); ++i) {
      const QPainterPath::Element e = pPath.elementAt(i);
      if (e.isMoveTo()) {
        Point(e);
        C += " m\n";
      } else if (e.isLineTo()) {
        Point(e);
        C += " l\n";
      } else if (e.isCurveTo() && i + 2 < pPath.elementCount()) {
        Point(e);
        C += ' ';
        Point(pPath.elementAt(i + 1));
        C += ' ';
        Point(pPath.elementAt(i + 2));
        C += " c\n";
        i += 2;
      }
    }
  }
  void Segment(QPointF a, QPointF b, double pDoWidth, QRgb pColor, TPenStyle pStyle) {
    SetPen(pDoWidth, pColor, pStyle);
    auto line = [&](QPointF p, QPointF q) {
      Point(p);
      C += " m ";
      Point(q);
      C += " l S\n";
    };
    if (pStyle != TPenStyle::Double) {
      line(a, b);
      return;
    }
    const double len = std::hypot(b.x() - a.x(), b.y() - a.y());
    // A double line without length has no direction to offset from, and the division below would
    // be by zero.
    if (len <= 0) {
      return;
    }
    const double off = std::max(pDoWidth, 3.0) / 3.0;
    // The line's direction turned by a right angle and scaled to one third of the width. From
    // (0,0) to (10,0) with width 6 it is (0,2), so the strokes run at y = 2 and y = -2.
    const QPointF n((a.y() - b.y()) / len * off, (b.x() - a.x()) / len * off);
    line(a + n, b + n);
    line(a - n, b - n);
  }
  // Draws only the sides asked for, each as a separate segment, so that dashed and double styles
  // work on every side.
  void Frame(const QRectF &r, const TfrxFrame &f) {
    if (f.Lines == 0 || qAlpha(f.Color) == 0) {
      return;
    }
    if (f.Lines & fl::Left) {
      Segment(r.topLeft(), r.bottomLeft(), f.Width, f.Color, f.Style);
    }
    if (f.Lines & fl::Top) {
      Segment(r.topLeft(), r.topRight(), f.Width, f.Color, f.Style);
    }
    if (f.Lines & fl::Right) {
      Segment(r.topRight(), r.bottomRight(), f.Width, f.Color, f.Style);
    }
    if (f.Lines & fl::Bottom) {
      Segment(r.bottomLeft(), r.bottomRight(), f.Width, f.Color, f.Style);
    }
  }

  // --- text ---
  // Moves the text position to a baseline start; the page is in units with y
  // downwards, so the text matrix turns the glyphs upright.
  void MoveTo(double x, double y) {
    if (HasLine) {
      // A move relative to the previous line start is shorter than a full matrix. Text space has y
      // upwards, so going down from 100 to 115 is written as -15.
      Num(C, x - LineX);
      C += ' ';
      Num(C, LineY - y);
      C += " Td\n";
    } else {
      // The page matrix already flips y; this second flip keeps the letters from standing on their
      // heads.
      C += "1 0 0 -1 ";
      Num(C, x);
      C += ' ';
      Num(C, y);
      C += " Tm\n";
      HasLine = true;
    }
    LineX = x;
    LineY = y;
  }
  // A glyph's two-byte code inside a literal string: half the bytes of hex.
  void Code(std::uint32_t pGlyph) {
    // High byte first. Parentheses and the backslash would end or alter the string and need a
    // backslash; a raw carriage return would be read as a line feed, which changes the glyph.
    // Glyph 0x0028 becomes 00, a backslash and 28.
    for (const char byte : {static_cast<char>(pGlyph >> 8), static_cast<char>(pGlyph & 0xFF)}) {
      if (byte == '(' || byte == ')' || byte == '\\') {
        C += '\\';
        C += byte;
      } else if (byte == '\r') {
        C += "\\r";
      } else {
        C += byte;
      }
    }
  }
  void SetFont(const TPdfFont *pFont, double pDoSize) {
    // Only for fonts with an object number: WriteTail leaves the others out of the resources, and
    // the name would lead nowhere.
    if (TextFont != pFont || TextSize != pDoSize) {
      C += '/';
      C.append(pFont->Resource.constData(), static_cast<std::size_t>(pFont->Resource.size()));
      C += ' ';
      Num(C, pDoSize);
      C += " Tf\n";
      TextFont = pFont;
      TextSize = pDoSize;
    }
  }

  // One line of text with its baseline starting at pAt, in pFont's face at
  // pDoSize units; returns its width. Latin and other simple scripts go
  // straight from the characters to the font's glyphs (the layout measured
  // them so, without kerning); anything else is shaped by Qt, font fallback
  // included.
  void TextLine(QStringView pText, QPointF pAt, const TfrxFont &pFont, const TStyleEntry &pEntry,
                double pDoSize) {
    if (pText.isEmpty()) {
      return;
    }
    TPdfFont *const pPdfFont = pEntry.Font;
    std::vector<std::uint32_t> &glyphs = Glyphs;
    glyphs.clear();
    bool simple = pPdfFont->Embeddable;
    for (qsizetype i = 0; simple && i < pText.size(); ++i) {
      const char16_t c = pText[i].unicode();
      // Control characters, the soft hyphen, combining marks (placed over
      // their letter by shaping) and scripts that need shaping take Qt's way.
      if (c < 0x20 || c == 0x7F || c == 0xAD || c >= 0x0590 || (c >= 0x0300 && c < 0x0370) ||
          (c >= 0x0483 && c < 0x048A)) {
        simple = false;
        break;
      }
      const std::uint32_t g = pPdfFont->GlyphOf(c);
      // One character the font lacks sends the whole line to ShapedLine, where Qt may pick another
      // font for it. Nothing has been written or marked as used at this point, so the change of
      // route leaves no trace.
      if (g == 0) {
        simple = false;
        break;
      }
      glyphs.push_back(g);
    }
    // Set before the routes part, as both paint with the fill colour.
    SetFill(pFont.Color);
    if (!simple) {
      ShapedLine(pText, pAt, pFont, pDoSize);
      return;
    }
    BeginText();
    SetFont(pPdfFont, pDoSize);
    // The slant shifts each point right by 0.2 of its height, so the top of a letter 10 high moves
    // by 2. A relative move after it would start from the slanted matrix, hence the reset of
    // HasLine.
    if (pEntry.FakeItalic) {
      C += "1 0 0.2 -1 ";
      Num(C, pAt.x());
      C += ' ';
      Num(C, pAt.y());
      C += " Tm\n";
      HasLine = false; // the next line sets its own matrix
    } else {
      MoveTo(pAt.x(), pAt.y());
    }
    if (pEntry.FakeBold) {
      // Mode 2 fills the letters and also strokes their outlines, which thickens them: at size 12
      // the stroke is 0.24 wide. The width is written here without SetPen, so LineWidth is set to
      // unknown.
      SetStroke(pFont.Color);
      C += "2 Tr ";
      Num(C, pDoSize / 50);
      C += " w\n";
      LineWidth = -1;
    }
    C += '(';
    for (std::size_t i = 0; i < glyphs.size(); ++i) {
      // The check loop pushed one glyph per character, so both share the index and each glyph can
      // be mapped to its single character.
      pPdfFont->Use(glyphs[i], pText.mid(static_cast<qsizetype>(i), 1));
      Code(glyphs[i]);
    }
    C += ") Tj\n";
    if (pEntry.FakeBold) {
      // The text mode belongs to the graphics state and outlives ET; left at 2 it would thicken
      // all later text.
      C += "0 Tr\n";
    }
  }

  void ShapedLine(QStringView pText, QPointF pAt, const TfrxFont &pFont, double pDoSize) {
    const QString text = pText.toString();
    QTextLayout layout(text, ReportFont(pFont));
    layout.beginLayout();
    QTextLine line = layout.createLine();
    layout.endLayout();
    if (!line.isValid()) {
      return;
    }
    // The layout gives positions from the top of its line, while pAt lies on the baseline. Taking
    // off the ascent makes a glyph at y = ascent land exactly on pAt.
    const double baseline = line.ascent();
    // One run per font: where Qt fell back to other fonts the line has several, each embedded or
    // drawn by its own rule.
    for (const QGlyphRun &run : layout.glyphRuns()) {
      const QRawFont raw = run.rawFont();
      const QList<quint32> ids = run.glyphIndexes();
      const QList<QPointF> pos = run.positions();
      TPdfFont *font = FontForRaw(raw);
      const double size = raw.pixelSize() > 0 ? raw.pixelSize() : pDoSize;
      if (!font->Embeddable) {
        // No TrueType outlines to embed: the glyphs are drawn as shapes.
        EndText();
        QPainterPath outline;
        for (qsizetype i = 0; i < ids.size() && i < pos.size(); ++i) {
          QPainterPath glyph = raw.pathForGlyph(ids[i]);
          glyph.translate(pAt.x() + pos[i].x(), pAt.y() + pos[i].y() - baseline);
          outline.addPath(glyph);
        }
        Path(outline);
        C += "f\n";
        continue;
      }
      // The characters each glyph shows, as far as the font maps them one to one.
      for (qsizetype i = 0; i < text.size();) {
        // Two surrogates count as one character and are looked up together; a lone one is taken as
        // a single unit.
        const char32_t code = QChar::isHighSurrogate(text[i].unicode()) && i + 1 < text.size()
                                  ? QChar::surrogateToUcs4(text[i], text[i + 1])
                                  : text[i].unicode();
        const qsizetype units = code > 0xFFFF ? 2 : 1;
        quint32 glyph = 0;
        int count = 1;
        // The pair is recorded only if the run really contains that glyph. Where shaping chose
        // another, such as a ligature, no character is claimed for it.
        if (raw.glyphIndexesForChars(text.constData() + i, static_cast<int>(units), &glyph,
                                     &count) &&
            count >= 1 && ids.contains(glyph)) {
          font->Use(glyph, QStringView(text).mid(i, units));
        }
        i += units;
      }
      BeginText();
      SetFont(font, size);
      // Every glyph gets its own position and string, as shaping may move it anywhere, not just by
      // its advance.
      for (qsizetype i = 0; i < ids.size() && i < pos.size(); ++i) {
        // A character no font has: nothing, rather than the missing-glyph box.
        if (ids[i] == 0) {
          continue;
        }
        // Marks the glyph for the subset even when no character could be tied to it; without this
        // its outline would be left empty.
        font->Use(ids[i], {});
        MoveTo(pAt.x() + pos[i].x(), pAt.y() + pos[i].y() - baseline);
        C += '(';
        Code(ids[i]);
        C += ") Tj\n";
      }
    }
  }

  // Underline and strike-out lines of a text line.
  void Decorations(const TfrxFont &pFont, const TStyleEntry &pMetrics, QPointF pAt,
                   double pDoWidth) {
    if (!(pFont.Style & (fs::Underline | fs::StrikeOut)) || pDoWidth <= 0) {
      return;
    }
    const double w = std::max(pMetrics.DecorationWidth, 0.5);
    if (pFont.Style & fs::Underline) {
      // The bar is centred on the line's position: baseline 100, offset 2 and thickness 1 fill
      // from 101.5 to 102.5. FillRect ends the text object, so this comes after the glyphs.
      FillRect(QRectF(pAt.x(), pAt.y() + pMetrics.UnderlinePos - w / 2, pDoWidth, w), pFont.Color);
    }
    if (pFont.Style & fs::StrikeOut) {
      FillRect(QRectF(pAt.x(), pAt.y() - pMetrics.StrikeOutPos - w / 2, pDoWidth, w), pFont.Color);
    }
  }

  void Run(QStringView pText, QPointF pAt, const TfrxFont &pFont, const TStyleEntry &pEntry) {
    TextLine(pText, pAt, pFont, pEntry, pFont.Height);
    Decorations(pFont, pEntry, pAt, TextWidth(pText, pFont));
  }

  // The layout decides where each word starts; every piece is then run on its own, so underlines
  // are drawn piece by piece.
  void Justified(QStringView pLine, QPointF pAt, double pDoWidth, const TfrxFont &pFont,
                 const TStyleEntry &pEntry) {
    for (const TfrxPlacedWord &w : JustifiedWords(pLine, pAt.x(), pDoWidth, pFont)) {
      Run(w.Text, QPointF(w.X, pAt.y()), pFont, pEntry);
    }
  }

  void StyledLine(const QString &pStText, const TfrxTextLine &pLine,
                  const std::vector<TfrxTextRun> &pRuns, QPointF pAt, const TfrxFont &pFont) {
    // Line and run positions both count from the start of the whole text, not of the line.
    const int end = pLine.Start + pLine.Length;
    double x = pAt.x();
    int i = pLine.Start;
    while (i < end) {
      const TfrxTextRun *current = nullptr;
      int stop = end;
      // Cuts the line where the styling changes. The first run in the list that holds i wins;
      // otherwise the piece ends at the nearest later run. A line of 20 with a run at 5 of length
      // 4 gives 0-5, 5-9 and 9-20. The stop always lies beyond i, so the loop advances.
      for (const TfrxTextRun &run : pRuns) {
        if (run.Start <= i && i < run.Start + run.Length) {
          current = &run;
          stop = std::min(end, run.Start + run.Length);
          break;
        }
        if (run.Start > i) {
          stop = std::min(stop, run.Start);
        }
      }
      TfrxFont font = current ? RunFont(pFont, *current) : pFont;
      double y = pAt.y();
      const QStringView piece = QStringView(pStText).mid(i, stop - i);
      // Painted before the text, or it would cover it. It is measured before the shift below, so a
      // raised or lowered run has a background of full height on the normal baseline.
      if (current && current->Back != kNoColor) {
        const TStyleEntry back = Measure(font);
        FillRect(QRectF(x, y - back.Ascent, TextWidth(piece, font), back.Ascent + back.Descent),
                 current->Back);
      }
      // A shifted run is drawn at 70 percent. At height 10 the glyphs are 7 high and go up by 3.5
      // for a positive shift or down by 1.5 for a negative one.
      if (current && current->Shift != 0) {
        const double height = font.Height;
        font.Height = height * 0.7;
        y += current->Shift > 0 ? -height * 0.35 : height * 0.15;
      }
      const TStyleEntry entry = Measure(font);
      Run(piece, QPointF(x, y), font, entry);
      // Measured with the font as changed above, so what follows a small raised piece closes up to
      // it.
      x += TextWidth(piece, font);
      i = stop;
    }
  }

  static void Matrix(std::string &pOut, const QTransform &t) {
    for (const double v : {t.m11(), t.m12(), t.m21(), t.m22(), t.dx(), t.dy()}) {
      Num(pOut, v);
      pOut += ' ';
    }
    pOut += "cm\n";
  }

  void Text(const TfrxPreparedPages &pPages, const TfrxItem &pItem) {
    const TfrxTextStyle &st = pPages.TextStyle(pItem.Style);
    const QRectF rect = pItem.Rect().normalized();
    if (qAlpha(st.Fill) != 0) {
      FillRect(rect, st.Fill);
    }
    const QString &text = pPages.Text(pItem);
    if (!text.isEmpty()) {
      const std::vector<TfrxTextRun> &runs = pPages.Runs(pItem.Data);
      // Brings any angle into 0 to 359, negative ones too: -90 gives 270.
      const int rotation = ((st.Rotation % 360) + 360) % 360;
      const bool sideways = rotation == 90 || rotation == 270;
      // The text is laid out unrotated in this box, so for a quarter turn the item's width and
      // height change places.
      const QRectF box(0, 0, sideways ? rect.height() : rect.width(),
                       sideways ? rect.width() : rect.height());
      const auto lines = BreakText(text, st, box.width());
      const TStyleEntry &font = Style(pItem.Style, st.Font);
      const double lineHeight = font.LineHeight;
      const TfrxTextPlacement place(lines, st, box, lineHeight, font.Ascent + font.Descent);
      const bool overflows = place.Overflows;
      // Upright text that fits goes straight to page coordinates, which avoids the save and
      // restore and keeps the text object and the tracked settings going.
      const bool transformed = rotation != 0 || overflows;
      QPointF origin = rect.topLeft();
      if (transformed) {
        Save();
        QTransform t;
        // Points pass through these steps from last to first: the box is centred on the origin,
        // turned, then moved to the centre of the item. With y downwards a positive angle in Qt
        // turns clockwise, so the minus makes the rotation counterclockwise.
        t.translate(rect.center().x(), rect.center().y());
        t.rotate(-rotation);
        t.translate(-box.width() / 2, -box.height() / 2);
        Matrix(C, t);
        origin = QPointF(0, 0);
        if (overflows) {
          // Clips to the box, so that lines that do not fit are cut at its edge; Restore lifts the
          // clip.
          Rect(box);
          C += "W n\n";
        }
      }
      for (std::size_t i = 0; i < lines.size(); ++i) {
        const TfrxTextLine &line = lines[i];
        // A line not shown still counts in i, so the lines after it keep their places.
        if (!place.Shown(i)) {
          continue;
        }
        const QPointF at =
            origin + QPointF(place.LineX(line),
                             place.Top + lineHeight * static_cast<double>(i) + font.Ascent);
        // Styled runs come first: such text is never justified, whatever its alignment. Justifying
        // applies to lines marked as wrapped; the others keep their natural width.
        if (!runs.empty()) {
          StyledLine(text, line, runs, at, st.Font);
        } else if (st.HAlign == THAlign::Justify && line.Wrapped) {
          Justified(QStringView(text).mid(line.Start, line.Length), at, box.width() - 2 * st.GapX,
                    st.Font, font);
        } else {
          const QStringView piece = QStringView(text).mid(line.Start, line.Length);
          TextLine(piece, at, st.Font, font, st.Font.Height);
          Decorations(st.Font, font, at, line.Width);
        }
      }
      if (transformed) {
        Restore();
      }
    }
    // After Restore, so the frame is neither turned nor clipped, and lies over the background and
    // the text.
    Frame(rect, st.Frame);
  }

  int ImageObject(const TfrxPreparedPages &pPages, std::uint32_t pInPicture) {
    // Each picture is stored once, however many items and pages show it.
    const auto it = Images.constFind(pInPicture);
    if (it != Images.cend()) {
      return it.value();
    }
    const QImage &source = pPages.Picture(pInPicture);
    // PDF/A-1 allows no soft masks: transparent pixels are laid on white paper.
    QImage img(source.size(), QImage::Format_RGB888);
    if (source.hasAlphaChannel()) {
      img.fill(Qt::white);
      QPainter painter(&img);
      painter.drawImage(0, 0, source);
    } else {
      img = source.convertToFormat(QImage::Format_RGB888);
    }
    QByteArray pixels;
    // Qt pads each row to a multiple of four bytes but PDF expects none, so rows are copied one by
    // one: 5 pixels are 15 bytes, not the 16 of the scan line.
    const qsizetype row = static_cast<qsizetype>(img.width()) * 3;
    pixels.reserve(row * img.height());
    for (int y = 0; y < img.height(); ++y) {
      pixels.append(reinterpret_cast<const char *>(img.constScanLine(y)), row);
    }
    // An object can be written here in the middle of a page because the page content gathers in C
    // and does not reach Out until the page is done.
    const int object = NewObject();
    Stream(object,
           " /Type /XObject /Subtype /Image /Width " + QByteArray::number(img.width()) +
               " /Height " + QByteArray::number(img.height()) +
               " /ColorSpace /DeviceRGB /BitsPerComponent 8",
           pixels, true);
    Images.insert(pInPicture, object);
    return object;
  }

  void Picture(const TfrxPreparedPages &pPages, const TfrxItem &pItem) {
    const TfrxPictureStyle &st = pPages.PictureStyle(pItem.Style);
    const QImage &img = pPages.Picture(pItem.Data);
    const QRectF rect = pItem.Rect().normalized();
    if (!img.isNull() && img.width() > 0 && img.height() > 0) {
      // Without stretching, one pixel takes one report unit.
      QSizeF size(img.width(), img.height());
      if (st.Stretch) {
        size = rect.size();
        if (st.KeepAspect) {
          // The largest size of the same proportions that fits: an image of 200 by 100 in a square
          // of 100 becomes 100 by 50.
          size = QSizeF(img.width(), img.height()).scaled(rect.size(), Qt::KeepAspectRatio);
        }
      }
      QPointF at = rect.topLeft();
      if (st.Center) {
        at = QPointF(rect.center().x() - size.width() / 2, rect.center().y() - size.height() / 2);
      }
      // Called for its effect, as the content below names the picture by index; without it the
      // resources would lack that name.
      ImageObject(pPages, pItem.Data);
      Save();
      // An image that is not stretched can be larger than its item, so it is clipped to the item's
      // rectangle.
      Rect(rect);
      C += "W n\n";
      // The image's unit square, its first row on top.
      Matrix(C, QTransform(size.width(), 0, 0, -size.height(), at.x(), at.y() + size.height()));
      C += "/Im" + std::to_string(pItem.Data) + " Do\n";
      Restore();
    }
    Frame(rect, st.Frame);
  }

  void Line(const TfrxPreparedPages &pPages, const TfrxItem &pItem) {
    const TfrxLineStyle &st = pPages.LineStyle(pItem.Style);
    // Width and height are used with their signs, not normalised as for the other kinds, since the
    // signs decide which way a diagonal runs.
    Segment(QPointF(pItem.X, pItem.Y), QPointF(pItem.X + pItem.W, pItem.Y + pItem.H), st.Width,
            st.Color, st.Style);
  }

  void Shape(const TfrxPreparedPages &pPages, const TfrxItem &pItem) {
    const TfrxShapeStyle &st = pPages.ShapeStyle(pItem.Style);
    const QRectF r = pItem.Rect().normalized();
    const bool stroke = qAlpha(st.Pen.Color) != 0 && st.Pen.Width > 0;
    const bool fill = qAlpha(st.Fill) != 0;
    if (!stroke && !fill) {
      return;
    }
    // Needed for a shape with fill only: SetPen would close the text object, but is not called
    // then.
    EndText();
    if (stroke) {
      // Shapes have no double outline here; that style is drawn as one solid line of the full
      // width.
      SetPen(st.Pen.Width, st.Pen.Color,
             st.Pen.Style == TPenStyle::Double ? TPenStyle::Solid : st.Pen.Style);
    }
    if (fill) {
      SetFill(st.Fill);
    }
    QPainterPath path;
    switch (st.Kind) {
    case TfrxShapeKind::Rectangle:
      path.addRect(r);
      break;
    case TfrxShapeKind::RoundRectangle:
      path.addRoundedRect(r, st.Curve, st.Curve);
      break;
    case TfrxShapeKind::Ellipse:
      path.addEllipse(r);
      break;
    case TfrxShapeKind::Triangle:
      path.addPolygon(
          QPolygonF({QPointF(r.center().x(), r.top()), r.bottomRight(), r.bottomLeft()}));
      path.closeSubpath();
      break;
    case TfrxShapeKind::Diamond:
      path.addPolygon(
          QPolygonF({QPointF(r.center().x(), r.top()), QPointF(r.right(), r.center().y()),
                     QPointF(r.center().x(), r.bottom()), QPointF(r.left(), r.center().y())}));
      path.closeSubpath();
      break;
    }
    Path(path);
    // Closes the outline so that the corner where it began is joined like the others; then B fills
    // and strokes, f only fills and S only strokes.
    C += "h ";
    C += stroke && fill ? "B\n" : (fill ? "f\n" : "S\n");
  }

  void Page(const TfrxPreparedPages &pPages, int pInPage) {
    const TfrxPreparedPage &page = pPages.Page(pInPage);
    C.clear();
    InText = false;
    HasLine = false;
    TextFont = nullptr;
    TextSize = -1;
    // These are the values every PDF page starts with, together with width 1 and no dashes below,
    // so a page that never departs from them need not write them.
    Fill = 0; // black, the initial colour
    Stroke = 0;
    LineWidth = 1;
    Dash = 0;
    // Whole points, as printers and Qt's writer give the paper.
    const double width = std::round(page.WidthUnits() * 0.75);
    const double height = std::round(page.HeightUnits() * 0.75);
    // Report units, 96 to the inch, from the top left corner.
    C += "0.75 0 0 -0.75 0 ";
    // With this matrix y = 0 lies at the top edge and 96 units down is 72 points lower, so all
    // drawing code can work from the top left.
    Num(C, height);
    C += " cm\n0 J 0 j\n";
    // Items are drawn in their stored order, so later ones cover earlier ones.
    for (const TfrxItem &item : page.Items) {
      switch (item.Kind) {
      case TfrxItemKind::Text:
        Text(pPages, item);
        break;
      case TfrxItemKind::Picture:
        Picture(pPages, item);
        break;
      case TfrxItemKind::Line:
        Line(pPages, item);
        break;
      case TfrxItemKind::Shape:
        Shape(pPages, item);
        break;
      }
    }
    EndText();
    const int contents = NewObject();
    // fromRawData does not copy, so C must stay unchanged until Stream returns, by which time the
    // compressed copy is in Out.
    Stream(contents, QByteArray(),
           QByteArray::fromRawData(C.data(), static_cast<qsizetype>(C.size())), true);
    const int object = NewObject();
    QByteArray dict = "<< /Type /Page /Parent " + Ref(PagesObject) + " /MediaBox [0 0 ";
    Num(dict, width);
    dict += ' ';
    Num(dict, height);
    dict += "] /Resources " + Ref(ResourcesObject) + " /Contents " + Ref(contents) + " >>";
    Object(object, dict);
    // Once here, the page is part of the tree that WriteTail builds; its parent and resources are
    // still only reserved numbers.
    PageObjects.push_back(object);
  }
};

TPdfWriter::TPdfWriter(QIODevice &pDevice, const QString &pStFileName, TPdfDocumentInfo pInfo)
    : d(std::make_unique<TImpl>(pDevice, pStFileName, std::move(pInfo))) {}

// Defined here because the unique_ptr can delete TImpl only where its definition is complete.
TPdfWriter::~TPdfWriter() = default;

// Meant to be called once per writer. Failures of the device leave as exceptions; the caller then
// still holds an incomplete file.
void TPdfWriter::Write(const TfrxPreparedPages &pPages,
                       const std::function<void(int, int)> &pOnPage) {
  // One moment for the whole document: information dictionary, metadata and identifier all derive
  // from it.
  const QDateTime now = QDateTime::currentDateTimeUtc();
  d->WriteHead(now);
  for (int p = 0; p < pPages.Count(); ++p) {
    d->Page(pPages, p);
    if (pOnPage) {
      // Reported after the page is finished and counted from 1, so the last call for three pages
      // is 3 of 3; the fonts are still to be written then.
      pOnPage(p + 1, pPages.Count());
    }
  }
  d->WriteTail(now, pPages.Count());
}

} // namespace zplexar::report
