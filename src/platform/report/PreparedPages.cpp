/*
 * Holds the pages of a prepared report as small items that point by index into shared tables of
 * texts, styles, pictures and cell hints, and measures and breaks the text that goes on them.
 * Layout calls AddPage and then the Add methods, which intern their values and append to the page.
 * When memory passes the threshold, AddPage moves finished pages and older texts and hints into
 * one temporary file, and the readers bring them back through small caches. SaveToStream and
 * LoadFromStream use a separate, versioned format.
 */
#include "platform/report/PreparedPages.h"

#include "platform/rtl/Exception.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QFontMetricsF>
#include <QTemporaryFile>

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <type_traits>
#include <utility>

namespace zplexar::report {

// The temporary file of spooled pages: append-only records read back by offset.
class TfrxPageSpool {
public:
  /// False when no temporary file can be made.
  bool Open() {
    // A temporary directory that does not exist reads as an empty path: the file
    // would land in the working directory.
    const QString dir = QDir::tempPath();
    if (dir.isEmpty() || !QFileInfo(dir).isDir()) {
      return false;
    }
    m_file.setFileTemplate(QDir(dir).filePath(QStringLiteral("zplexar-paginas-XXXXXX.tmp")));
    if (!m_file.open()) {
      return false;
    }
    m_file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // Out of the directory while still open: nothing is left behind, whatever ends the run.
    const QString name = m_file.fileName();
    if (!name.isEmpty()) {
      QFile::remove(name);
    }
    return true;
  }
  /// Offset of the record written, or -1 when it could not be written.
  qint64 Append(const QByteArray &pBytes) {
    // Positioned writes and reads straight on the descriptor: one system call a
    // record, no seeking, no copy through a buffer of the device.
    const int fd = m_file.handle();
    qint64 done = 0;
    while (done < pBytes.size()) {
      const ssize_t n = ::pwrite(fd, pBytes.constData() + done,
                                 static_cast<std::size_t>(pBytes.size() - done), m_end + done);
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n <= 0) {
        return -1;
      }
      done += n;
    }
    const qint64 at = m_end;
    m_end += pBytes.size();
    return at;
  }
  // Loops because pread may return fewer bytes than asked. A return of 0 means the file ended
  // inside the record; errno says nothing then, so EIO supplies the message. Unlike Append it
  // throws, since the caller has no copy in memory to fall back on.
  QByteArray Read(qint64 pInOffset, qint64 pInSize) {
    QByteArray bytes(static_cast<qsizetype>(pInSize), Qt::Uninitialized);
    qint64 done = 0;
    while (done < pInSize) {
      const ssize_t n = ::pread(m_file.handle(), bytes.data() + done,
                                static_cast<std::size_t>(pInSize - done), pInOffset + done);
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n <= 0) {
        throw rtl::EInOutError(
            QStringLiteral("No se pudo leer el archivo temporal de las páginas del reporte: ") +
                QString::fromLocal8Bit(std::strerror(n < 0 ? errno : EIO)),
            0);
      }
      done += n;
    }
    return bytes;
  }
  qint64 Size() const { return m_end; }

private:
  QTemporaryFile m_file;
  // End of the last complete record, and so the offset of the next one. After a failed write the
  // file itself may be longer than this.
  qint64 m_end = 0;
};

namespace {

constexpr quint32 kMagic = 0x5A505850; // "ZPXP"
// Version 2 adds the prepared pages' bands, the literals around numbers and the runs of
// texts, version 3 the runs' fonts and highlights; older files still load.
constexpr quint16 kFormatVersion = 3;

// The accessors return references, so the empty answer needs an object that outlives the call.
const QString &EmptyString() {
  static const QString empty;
  return empty;
}

// Returns the index of an equal entry, or appends the value and returns the new index. Items store
// these indices, so an entry must keep its position for the life of the document.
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

// Identifies a picture by its size and pixels. Converting to one format first makes equal pictures
// match even when they were stored differently. The size goes into the hash because the pixels
// alone would not tell a 2 by 8 image from a 4 by 4 one with the same 16 values in order.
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

// Texts and cell hints go to the spool in runs of this many consecutive entries.
constexpr std::uint32_t kChunk = 1024;
// Pages read back from the spool kept at once; a reference to one stays valid
// while fewer than this many others are visited.
constexpr std::size_t kReadBackPages = 8;
// Applies to texts and hints separately, so each kind has at most 8 * 1024 = 8192 entries read
// back at a time.
constexpr std::size_t kCachedChunks = 8;

// These types travel to the spool and back as raw memory. A member that owns memory, such as a
// QString, would leave a pointer in the record instead of its contents, so this has to keep
// failing the build when one is added.
static_assert(std::is_trivially_copyable_v<TfrxItem> &&
              std::is_trivially_copyable_v<TfrxBandSpan> &&
              std::is_trivially_copyable_v<TfrxCellHint>);

// What a text costs in memory besides its characters: the string, its header
// and its entry in the index.
std::size_t StringCost(const QString &pStText) {
  return static_cast<std::size_t>(pStText.size()) * 2 + 96;
}

template <typename T> void AppendRaw(QByteArray &pOut, const T *pData, std::size_t pInCount) {
  if (pInCount == 0) {
    return; // an empty vector's data may be null
  }
  pOut.append(reinterpret_cast<const char *>(pData), static_cast<qsizetype>(pInCount * sizeof(T)));
}

[[noreturn]] void SpoolDamaged() {
  throw rtl::EInOutError(
      QStringLiteral("El archivo temporal de las páginas del reporte está dañado."), 0);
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
// The enums are cast here as they come; LoadFromStream passes the finished text styles to BadEnum
// before it accepts the document.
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

// Bounds a count before anything is sized by it: with 10 bytes left, a count of 11 is refused.
// Without this, a few damaged bytes could ask for billions of entries. It also turns an earlier
// read error into an exception, because the stream status stays set.
quint32 GetCount(QDataStream &s) {
  quint32 n = 0;
  s >> n;
  // Every entry takes at least one byte, so a count beyond what is left is damage.
  if (s.status() != QDataStream::Ok || (s.device() && n > s.device()->bytesAvailable())) {
    Damaged();
  }
  return n;
}

// Does not look at the status after each entry. A table cut short leaves it set, and the next
// GetCount throws.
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

// True when a text style from a stream has an enum value past the last known one or a size outside
// its range. The gaps may be negative, the font height and frame width may not.
bool BadEnum(const TfrxTextStyle &t) {
  return static_cast<int>(t.HAlign) > 3 || static_cast<int>(t.VAlign) > 2 ||
         static_cast<int>(t.Frame.Style) > 5 || !InRange(t.Font.Height, 0, 2000) ||
         !InRange(t.Frame.Width, 0, 1000) || !InRange(t.GapX, -1000, 1000) ||
         !InRange(t.GapY, -1000, 1000);
}

} // namespace

TfrxPreparedPages::TfrxPreparedPages() = default;
TfrxPreparedPages::~TfrxPreparedPages() = default;
// A copy shares the spool file but has its own slots, offsets and caches, so changing a page in
// one document leaves the other's record alone.
TfrxPreparedPages::TfrxPreparedPages(const TfrxPreparedPages &) = default;
TfrxPreparedPages &TfrxPreparedPages::operator=(const TfrxPreparedPages &) = default;
TfrxPreparedPages::TfrxPreparedPages(TfrxPreparedPages &&) noexcept = default;
TfrxPreparedPages &TfrxPreparedPages::operator=(TfrxPreparedPages &&) noexcept = default;

// The threshold is a setting and not content, so it survives. The spool is let go with the rest,
// and the temporary file closes once no copy of the document uses it.
void TfrxPreparedPages::Clear() {
  const std::size_t threshold = m_threshold;
  *this = TfrxPreparedPages();
  m_threshold = threshold;
}

// Brings the page in from the spool when needed, which is why a const call can change the slots
// and the read-back queue. The reference is good only until enough other pages have been read to
// push this one out; see kReadBackPages.
const TfrxPreparedPage &TfrxPreparedPages::Resident(int pInIndex) const {
  Q_ASSERT_X(pInIndex >= 0 && pInIndex < Count(), "TfrxPreparedPages::Page", "index");
  const auto i = static_cast<std::size_t>(pInIndex);
  if (!m_slots[i].InMemory) {
    ReadPage(pInIndex);
  }
  return m_pages[i];
}

const TfrxPreparedPage &TfrxPreparedPages::Page(int pInIndex) const {
  return Resident(pInIndex);
}

// Each call marks a spooled page as changed, even if the caller only looks, and the page is then
// written again when it leaves memory. Reading through the const overload avoids that extra
// record.
TfrxPreparedPage &TfrxPreparedPages::Page(int pInIndex) {
  Resident(pInIndex);
  TPageSlot &slot = m_slots[static_cast<std::size_t>(pInIndex)];
  // The caller may change it: its record in the spool is stale from now on.
  slot.Dirty = slot.Offset >= 0;
  return m_pages[static_cast<std::size_t>(pInIndex)];
}

// Needs no read from the spool: WritePage empties a page's items and bands but leaves its setup in
// place.
const TfrxPageSetup &TfrxPreparedPages::Setup(int pInIndex) const {
  Q_ASSERT_X(pInIndex >= 0 && pInIndex < Count(), "TfrxPreparedPages::Setup", "index");
  return m_pages[static_cast<std::size_t>(pInIndex)].Setup;
}

std::size_t TfrxPreparedPages::ItemCount(int pInIndex) const {
  Q_ASSERT_X(pInIndex >= 0 && pInIndex < Count(), "TfrxPreparedPages::ItemCount", "index");
  const auto i = static_cast<std::size_t>(pInIndex);
  // The slot remembers the count of a spooled page, so asking for it costs no read and pushes no
  // other page out.
  return m_slots[i].InMemory ? m_pages[i].Items.size() : m_slots[i].Items;
}

// Replaces the items and bands without reading the old ones back. The setup is untouched.
void TfrxPreparedPages::SetContent(int pInIndex, std::vector<TfrxItem> pItems,
                                   std::vector<TfrxBandSpan> pBands) {
  Q_ASSERT_X(pInIndex >= 0 && pInIndex < Count(), "TfrxPreparedPages::SetContent", "index");
  const auto i = static_cast<std::size_t>(pInIndex);
  TPageSlot &slot = m_slots[i];
  // Taken before InMemory is set below, since afterwards nothing would tell that the page had been
  // in the spool.
  const bool outside = !slot.InMemory;
  m_pages[i].Items = std::move(pItems);
  m_pages[i].Bands = std::move(pBands);
  slot.InMemory = true;
  slot.Dirty = slot.Offset >= 0;
  // Back to the file at once; when it cannot be written it stays in memory.
  if (outside) {
    WritePage(pInIndex);
  }
}

// The last existing page counts as still being filled: with 5 pages, pages 0 to 3 may go to the
// spool and page 4 stays. On an empty document the argument is -1, which MaybeSpool takes as no
// finished page and none in progress. The push_back below can move the pages, so references into
// m_pages do not survive this call.
int TfrxPreparedPages::AddPage(const TfrxPageSetup &pSetup) {
  // Only here, between pages, so that no reference the layout holds into the
  // page it is filling, nor into its texts, goes stale.
  MaybeSpool(Count() - 1);
  m_pages.push_back(TfrxPreparedPage{pSetup, {}, {}});
  m_slots.emplace_back();
  return Count() - 1;
}

qint64 TfrxPreparedPages::SpoolBytes() const {
  return m_spool ? m_spool->Size() : 0;
}

namespace {
// Counts capacity and not size, because the spare room of a vector takes memory too.
std::size_t PageBytes(const TfrxPreparedPage &pPage) {
  return pPage.Items.capacity() * sizeof(TfrxItem) + pPage.Bands.capacity() * sizeof(TfrxBandSpan) +
         sizeof(TfrxPreparedPage);
}
} // namespace

// Pages before pInPagesDone are finished, and the one at that index is in progress. Nothing
// happens until the estimate exceeds the threshold; then all finished pages go out, followed by
// the older texts and hints in full runs. After a failed write m_spoolBroken stops further
// spooling for good, while records already written are still read through m_spool.
void TfrxPreparedPages::MaybeSpool(int pInPagesDone) {
  if (m_threshold == 0 || m_spoolBroken) {
    return;
  }
  // Finished pages are counted once; only the page being filled is measured each time.
  for (; m_pagesCounted < pInPagesDone; ++m_pagesCounted) {
    m_pageBytes += PageBytes(m_pages[static_cast<std::size_t>(m_pagesCounted)]);
  }
  std::size_t bytes = m_pageBytes + m_stringBytes + m_hints.size() * sizeof(TfrxCellHint);
  if (pInPagesDone >= 0 && static_cast<std::size_t>(pInPagesDone) < m_pages.size()) {
    bytes += PageBytes(m_pages[static_cast<std::size_t>(pInPagesDone)]);
  }
  if (bytes <= m_threshold) {
    return;
  }
  if (!m_spool) {
    auto spool = std::make_shared<TfrxPageSpool>();
    if (!spool->Open()) {
      m_spoolBroken = true; // no room for a temporary file: everything stays in memory
      return;
    }
    m_spool = std::move(spool);
  }
  // Moves past a page only once it is written. WritePage leaves a page as it was on failure, so
  // stopping here loses nothing.
  for (; m_firstInMemory < pInPagesDone; ++m_firstInMemory) {
    if (!WritePage(m_firstInMemory)) {
      m_spoolBroken = true;
      return;
    }
  }
  // All the pages counted so far are in the spool now. m_pagesCounted keeps its value, so they are
  // not added again.
  m_pageBytes = 0;
  // The newest texts and hints stay: the page being laid out uses them.
  while (m_strings.size() >= 2 * kChunk) {
    QByteArray bytes;
    for (std::uint32_t i = 0; i < kChunk; ++i) {
      const QString &text = m_strings[i];
      // Each text is stored as its length in UTF-16 units followed by the units themselves, with
      // no terminator. String reads the same layout.
      const auto length = static_cast<quint32>(text.size());
      AppendRaw(bytes, &length, 1);
      AppendRaw(bytes, text.utf16(), length);
    }
    const qint64 at = m_spool->Append(bytes);
    if (at < 0) {
      m_spoolBroken = true;
      return;
    }
    // Recorded before the texts are dropped, and only after the write succeeded. The position in
    // m_stringChunks is the run number, so entries must be added in order, without gaps.
    m_stringChunks.push_back({at, bytes.size()});
    // Their slots in the index die with them as the base moves past.
    for (std::uint32_t i = 0; i < kChunk; ++i) {
      m_stringBytes -= StringCost(m_strings.front());
      m_strings.pop_front();
    }
    m_stringBase += kChunk;
  }
  // Hints follow the same rule as texts, but all have one size, so a record is simply kChunk of
  // them in a row.
  while (m_hints.size() >= 2 * kChunk) {
    QByteArray bytes;
    for (std::uint32_t i = 0; i < kChunk; ++i) {
      AppendRaw(bytes, &m_hints[i], 1);
    }
    const qint64 at = m_spool->Append(bytes);
    if (at < 0) {
      m_spoolBroken = true;
      return;
    }
    m_hintChunks.push_back({at, bytes.size()});
    m_hints.erase(m_hints.begin(), m_hints.begin() + kChunk);
    m_hintBase += kChunk;
  }
}

// Writes the record that ReadPage expects: two 32-bit counts, then the items, then the bands.
// Returns false with the page intact and still in memory when the spool refuses it. On success the
// page's vectors are empty, and references into them are dead.
bool TfrxPreparedPages::WritePage(int pInIndex) const {
  const auto i = static_cast<std::size_t>(pInIndex);
  TfrxPreparedPage &page = m_pages[i];
  const quint32 counts[2] = {static_cast<quint32>(page.Items.size()),
                             static_cast<quint32>(page.Bands.size())};
  QByteArray bytes;
  bytes.reserve(static_cast<qsizetype>(sizeof(counts) + page.Items.size() * sizeof(TfrxItem) +
                                       page.Bands.size() * sizeof(TfrxBandSpan)));
  AppendRaw(bytes, counts, 2);
  AppendRaw(bytes, page.Items.data(), page.Items.size());
  AppendRaw(bytes, page.Bands.data(), page.Bands.size());
  const qint64 at = m_spool->Append(bytes);
  if (at < 0) {
    return false;
  }
  // Replaces the whole slot, so a changed page now points to its new record and is no longer
  // dirty.
  m_slots[i] = TPageSlot{at, bytes.size(), counts[0], false, false};
  // Swapping with an empty vector gives the memory back; clear() would keep the capacity, and
  // spooling would save nothing.
  std::vector<TfrxItem>().swap(page.Items);
  std::vector<TfrxBandSpan>().swap(page.Bands);
  return true;
}

void TfrxPreparedPages::ReadPage(int pInIndex) const {
  const auto i = static_cast<std::size_t>(pInIndex);
  TPageSlot &slot = m_slots[i];
  const QByteArray bytes = m_spool->Read(slot.Offset, slot.Size);
  quint32 counts[2] = {0, 0};
  if (bytes.size() < static_cast<qsizetype>(sizeof(counts))) {
    SpoolDamaged();
  }
  std::memcpy(counts, bytes.constData(), sizeof(counts));
  // The counts must account for the record to the byte. This is checked before they size the
  // vectors and drive the copies below.
  if (static_cast<qint64>(sizeof(counts) + counts[0] * sizeof(TfrxItem) +
                          counts[1] * sizeof(TfrxBandSpan)) != bytes.size()) {
    SpoolDamaged();
  }
  TfrxPreparedPage &page = m_pages[i];
  page.Items.resize(counts[0]);
  page.Bands.resize(counts[1]);
  const char *at = bytes.constData() + sizeof(counts);
  if (counts[0] > 0) {
    std::memcpy(static_cast<void *>(page.Items.data()), at, counts[0] * sizeof(TfrxItem));
  }
  at += counts[0] * sizeof(TfrxItem);
  if (counts[1] > 0) {
    std::memcpy(static_cast<void *>(page.Bands.data()), at, counts[1] * sizeof(TfrxBandSpan));
  }
  slot.InMemory = true;
  slot.Dirty = false;
  // The queue is in order of reading, not of last use. Reading a ninth page puts out the one read
  // first, even if it was visited a moment ago.
  m_readBack.push_back(pInIndex);
  while (m_readBack.size() > kReadBackPages) {
    const int oldest = m_readBack.front();
    m_readBack.pop_front();
    TPageSlot &old = m_slots[static_cast<std::size_t>(oldest)];
    if (old.Dirty) {
      // A changed page is written anew; when it cannot be, it just stays in memory.
      WritePage(oldest);
    } else {
      std::vector<TfrxItem>().swap(m_pages[static_cast<std::size_t>(oldest)].Items);
      std::vector<TfrxBandSpan>().swap(m_pages[static_cast<std::size_t>(oldest)].Bands);
      old.InMemory = false;
    }
  }
}

namespace {
int Append(TfrxPreparedPage &pPage, const TfrxItem &pItem) {
  pPage.Items.push_back(pItem);
  return static_cast<int>(pPage.Items.size()) - 1;
}
// Items hold single-precision coordinates to stay small, so the doubles of the rectangle are
// rounded here.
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

// Returns the position of the item within its page. This overload leaves the item's hint at its
// default; the other one attaches a hint. Page() is asked for last, when the texts and styles are
// already interned, and it marks a spooled page as changed.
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

// W and H hold the signed step from pFrom to pTo and not a size. A line from (10, 40) to (60, 15)
// is stored as X 10, Y 40, W 50, H -25, so code that reads line items must accept negative values.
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

namespace {
constexpr std::size_t kNoSlot = ~std::size_t(0);

std::uint32_t TextHash(QStringView pText) {
  // Seeded per process: texts come from outside data, and colliding ones must
  // not be made to order.
  return static_cast<std::uint32_t>(qHash(pText, QHashSeed::globalSeed()));
}
} // namespace

// Open addressing with linear probing. The table size is a power of two, so the mask replaces a
// modulo. Slots of texts that went to the spool are stepped over and do not end the search,
// because a live text may lie behind them. IndexString keeps free slots in the table, and those
// are what ends the loop for an absent text.
std::size_t TfrxPreparedPages::FindSlot(QStringView pText, std::uint32_t pInHash) const {
  if (m_stringSlots.empty()) {
    return kNoSlot;
  }
  const std::size_t mask = m_stringSlots.size() - 1;
  for (std::size_t i = pInHash & mask;; i = (i + 1) & mask) {
    const TStringSlot &slot = m_stringSlots[i];
    if (slot.Index == kNone) {
      return kNoSlot;
    }
    // The test against m_stringBase must come before the subtraction, which would wrap for a
    // spooled text. Comparing hashes first spares most of the full comparisons.
    if (slot.Hash == pInHash && slot.Index >= m_stringBase &&
        m_strings[slot.Index - m_stringBase] == pText) {
      return i;
    }
  }
}

// Adds a text that FindSlot did not find; it does not look for duplicates itself.
void TfrxPreparedPages::IndexString(std::uint32_t pInHash, std::uint32_t pInIndex) {
  // Keeps at least half the slots free, and also builds the first table, as the empty one has size
  // 0. Dead slots count as used until a rebuild drops them. With 1024 slots, the 513th use
  // triggers it: if all 512 are live, the size doubles until it reaches 513 * 4 = 2052, giving
  // 4096. If most are dead, the table may keep its size or shrink.
  if ((m_stringSlotsUsed + 1) * 2 > m_stringSlots.size()) {
    std::size_t live = 0;
    for (const TStringSlot &slot : m_stringSlots) {
      live += slot.Index != kNone && slot.Index >= m_stringBase;
    }
    std::size_t size = 1024;
    while (size < (live + 1) * 4) {
      size *= 2;
    }
    std::vector<TStringSlot> old(size);
    old.swap(m_stringSlots);
    m_stringSlotsUsed = 0;
    const std::size_t mask = size - 1;
    for (const TStringSlot &slot : old) {
      if (slot.Index != kNone && slot.Index >= m_stringBase) {
        std::size_t i = slot.Hash & mask;
        while (m_stringSlots[i].Index != kNone) {
          i = (i + 1) & mask;
        }
        m_stringSlots[i] = slot;
        ++m_stringSlotsUsed;
      }
    }
  }
  const std::size_t mask = m_stringSlots.size() - 1;
  std::size_t i = pInHash & mask;
  // A dead slot is taken again: probes never stopped at it anyway.
  while (m_stringSlots[i].Index != kNone && m_stringSlots[i].Index >= m_stringBase) {
    i = (i + 1) & mask;
  }
  // A reused dead slot was already counted when it was first taken, so only a free one raises the
  // count.
  if (m_stringSlots[i].Index == kNone) {
    ++m_stringSlotsUsed;
  }
  m_stringSlots[i] = TStringSlot{pInHash, pInIndex};
}

// Equal texts share one index while the text is in memory. Once it has gone to the spool it is no
// longer found, and the same text gets a second index. Equal indices therefore mean equal texts,
// but different indices do not prove different texts.
std::uint32_t TfrxPreparedPages::InternString(const QString &pStText) {
  const std::uint32_t hash = TextHash(pStText);
  const std::size_t found = FindSlot(pStText, hash);
  if (found != kNoSlot) {
    return m_stringSlots[found].Index;
  }
  const auto index = static_cast<std::uint32_t>(StringCount());
  m_strings.push_back(pStText);
  m_stringBytes += StringCost(pStText);
  IndexString(hash, index);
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

// Looks the image up by its cache key, then by its pixels, and stores it only when both miss. Two
// images loaded separately from the same file thus end up as one entry.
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
    // Remembers this image object too, so that its next use skips the hash.
    m_pictureKeys.insert(pImage.cacheKey(), *found);
    return *found;
  }
  const auto index = static_cast<std::uint32_t>(m_pictures.size());
  m_pictures.push_back(pImage);
  m_pictureIndex.insert(digest, index);
  m_pictureKeys.insert(m_pictures.back().cacheKey(), index);
  return index;
}

// Hints are not compared with earlier ones: each call adds an entry. The index counts from the
// start of the document, including hints already in the spool.
std::uint32_t TfrxPreparedPages::AddCellHint(const TfrxCellHint &pHint) {
  m_hints.push_back(pHint);
  return m_hintBase + static_cast<std::uint32_t>(m_hints.size() - 1);
}

// Serves a text from memory, from the cached runs or from the spool, in that order. An index past
// the last text gives the empty string. A reference into a cached run dies when 8 later runs have
// been loaded, and one into memory dies when AddPage spools that text, so copy what must last
// longer.
const QString &TfrxPreparedPages::String(std::uint32_t pInIndex) const {
  if (pInIndex >= m_stringBase) {
    const std::size_t i = pInIndex - m_stringBase;
    return i < m_strings.size() ? m_strings[i] : EmptyString();
  }
  // Index 2500 lies in run 2500 / 1024 = 2, at entry 2500 % 1024 = 452.
  const std::uint32_t chunk = pInIndex / kChunk;
  for (const TStringChunk &cached : m_stringCache) {
    if (cached.Chunk == chunk) {
      return cached.Texts[pInIndex % kChunk];
    }
  }
  const TChunkSpan &span = m_stringChunks[chunk];
  const QByteArray bytes = m_spool->Read(span.Offset, span.Size);
  TStringChunk loaded;
  loaded.Chunk = chunk;
  loaded.Texts.reserve(kChunk);
  const char *at = bytes.constData();
  const char *end = at + bytes.size();
  while (at < end) {
    quint32 length = 0;
    if (end - at < static_cast<qsizetype>(sizeof(length))) {
      SpoolDamaged();
    }
    std::memcpy(&length, at, sizeof(length));
    at += sizeof(length);
    // The length is checked against the bytes left before it sizes the string, and widened first
    // so that doubling it cannot wrap.
    if (static_cast<quint64>(end - at) < static_cast<quint64>(length) * 2) {
      SpoolDamaged();
    }
    QString text;
    if (length > 0) {
      text = QString(static_cast<qsizetype>(length), Qt::Uninitialized);
      std::memcpy(static_cast<void *>(text.data()), at, static_cast<std::size_t>(length) * 2);
    }
    at += static_cast<std::size_t>(length) * 2;
    loaded.Texts.push_back(std::move(text));
  }
  // A run with too few texts would make the lookups by remainder read past the end, so the count
  // must match exactly.
  if (loaded.Texts.size() != kChunk) {
    SpoolDamaged();
  }
  if (m_stringCache.size() >= kCachedChunks) {
    m_stringCache.pop_front();
  }
  m_stringCache.push_back(std::move(loaded));
  return m_stringCache.back().Texts[pInIndex % kChunk];
}

// Works like String, except that an index past the last hint gives null, which is how an item
// without a hint is answered. The pointer has the same limited life.
const TfrxCellHint *TfrxPreparedPages::HintAt(std::uint32_t pInIndex) const {
  if (pInIndex >= m_hintBase) {
    const std::size_t i = pInIndex - m_hintBase;
    return i < m_hints.size() ? &m_hints[i] : nullptr;
  }
  const std::uint32_t chunk = pInIndex / kChunk;
  for (const THintChunk &cached : m_hintCache) {
    if (cached.Chunk == chunk) {
      return &cached.Hints[pInIndex % kChunk];
    }
  }
  const TChunkSpan &span = m_hintChunks[chunk];
  const QByteArray bytes = m_spool->Read(span.Offset, span.Size);
  if (bytes.size() != static_cast<qsizetype>(kChunk * sizeof(TfrxCellHint))) {
    SpoolDamaged();
  }
  THintChunk loaded;
  loaded.Chunk = chunk;
  loaded.Hints.resize(kChunk);
  std::memcpy(static_cast<void *>(loaded.Hints.data()), bytes.constData(),
              static_cast<std::size_t>(bytes.size()));
  if (m_hintCache.size() >= kCachedChunks) {
    m_hintCache.pop_front();
  }
  m_hintCache.push_back(std::move(loaded));
  return &m_hintCache.back().Hints[pInIndex % kChunk];
}

const TfrxCellHint *TfrxPreparedPages::Hint(const TfrxItem &pItem) const {
  return pItem.Kind == TfrxItemKind::Text ? HintAt(pItem.Hint) : nullptr;
}

const QString &TfrxPreparedPages::Text(const TfrxItem &pItem) const {
  return pItem.Kind == TfrxItemKind::Text ? String(pItem.Data) : EmptyString();
}

// The reference points into the hash and holds until runs are next set or the document is
// replaced.
const std::vector<TfrxTextRun> &TfrxPreparedPages::Runs(std::uint32_t pInIndex) const {
  static const std::vector<TfrxTextRun> none;
  const auto it = m_runs.constFind(pInIndex);
  return it == m_runs.constEnd() ? none : *it;
}

// Runs belong to the text's index, not to an item, so items that share an interned text share its
// runs. An empty list removes the entry, which keeps texts without runs out of the saved file.
void TfrxPreparedPages::SetRuns(std::uint32_t pInIndex, std::vector<TfrxTextRun> pRuns) {
  if (pRuns.empty())
    m_runs.remove(pInIndex);
  else
    m_runs.insert(pInIndex, std::move(pRuns));
}

// Writes the tables first and the pages after them, so the loader can check each index against a
// table it already has. Texts, hints and pages in the spool are read back through the caches as
// they come up, so a long report is not brought into memory whole. Being const, it uses the Page
// overload that leaves pages unmarked.
void TfrxPreparedPages::SaveToStream(QIODevice &pDevice) const {
  QDataStream s(&pDevice);
  s.setVersion(QDataStream::Qt_6_4);
  s << kMagic << kFormatVersion;
  s << static_cast<quint32>(StringCount());
  for (std::uint32_t i = 0; i < StringCount(); ++i) {
    // Going in index order reads each spooled run once.
    s << String(i);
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
    // PNG keeps the pixels exact, so the digest taken at loading still recognises the picture.
    img.save(&buffer, "PNG");
    s << png;
  }
  const auto hintCount = static_cast<quint32>(m_hintBase + m_hints.size());
  s << hintCount;
  for (std::uint32_t i = 0; i < hintCount; ++i) {
    const TfrxCellHint &h = *HintAt(i);
    s << h.ViewName << static_cast<quint8>(h.Kind) << h.Value << h.NumberFormat << h.Prefix
      << h.Suffix;
  }
  s << static_cast<quint32>(m_pages.size());
  for (int n = 0; n < Count(); ++n) {
    const TfrxPreparedPage &page = Page(n);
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
  // The hash has no fixed order, so the same document may save these entries in different
  // sequences. Each carries its text index, and the loader does not depend on the order.
  for (auto it = m_runs.constBegin(); it != m_runs.constEnd(); ++it) {
    s << it.key() << static_cast<quint32>(it->size());
    for (const TfrxTextRun &r : *it) {
      s << static_cast<qint32>(r.Start) << static_cast<qint32>(r.Length) << r.Style << r.Color
        << static_cast<qint8>(r.Shift) << r.Family << r.Height << r.Back;
    }
  }
  // The stream keeps its first error, so one check after the last value covers all the writes
  // above.
  if (s.status() != QDataStream::Ok) {
    throw rtl::EInOutError(QStringLiteral("No se pudo escribir el reporte preparado."), 0);
  }
}

// Builds a separate document and moves it into this one as the last step, so an exception on the
// way leaves the current content as it was. Versions 1 to 3 are accepted, and fields an older
// version lacks keep their defaults.
void TfrxPreparedPages::LoadFromStream(QIODevice &pDevice) {
  QDataStream s(&pDevice);
  s.setVersion(QDataStream::Qt_6_4);
  // With this setting the float members take 8 bytes each, like the doubles. It is also the
  // default that SaveToStream writes with, and the two must agree.
  s.setFloatingPointPrecision(QDataStream::DoublePrecision);
  quint32 magic = 0;
  quint16 version = 0;
  s >> magic >> version;
  if (s.status() != QDataStream::Ok || magic != kMagic || version < 1 || version > kFormatVersion) {
    Damaged();
  }
  TfrxPreparedPages doc;
  doc.m_threshold = m_threshold;
  const quint32 strings = GetCount(s);
  for (quint32 i = 0; i < strings; ++i) {
    QString text;
    s >> text;
    doc.m_stringBytes += StringCost(text);
    doc.m_strings.push_back(text);
    // A text stored twice is found at its later index, as before.
    const std::uint32_t hash = TextHash(text);
    if (const std::size_t slot = doc.FindSlot(text, hash); slot != kNoSlot) {
      doc.m_stringSlots[slot].Index = i;
    } else {
      doc.IndexString(hash, i);
    }
    // Gives the texts a chance to spool after each full run, so a large table need not fit in
    // memory. No page exists yet, hence 0.
    if (i % kChunk == kChunk - 1) {
      doc.MaybeSpool(0);
    }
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
    // If the file holds the same picture twice, both entries stay, because items refer to them by
    // position, and the digest leads to the later one.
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
    // kNone stands for an absent text and is accepted; other values must lie below the number of
    // texts.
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
  doc.m_slots.resize(pages);
  for (std::size_t n = 0; n < doc.m_pages.size(); ++n) {
    // Pages before n are complete and may go to the spool. This must come before the references
    // into page n are taken and its items read.
    doc.MaybeSpool(static_cast<int>(n));
    TfrxPreparedPage &page = doc.m_pages[n];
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
      // A bad coordinate is sent to the default branch, which refuses the item. The accepted kinds
      // are 0 text, 1 picture, 2 line and 3 shape, and each is checked against its own style
      // table. A text may lack its text or hint, but a picture needs a valid index.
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
        // Written as a subtraction because FirstItem + ItemCount could wrap in 32 bits. With 10
        // items, a band from item 8 with 3 items fails, since 3 > 10 - 8. FirstItem is tested
        // first so that the subtraction stays at zero or above.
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
        if (version >= 3) {
          s >> r.Family >> r.Height >> r.Back;
        }
        const qsizetype size = doc.String(index).size();
        if (start < 0 || length < 0 || start + length > size || shift < -1 || shift > 1 ||
            !std::isfinite(r.Height) || r.Height < 0 || r.Height > 10000) {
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
// Shared by drawing and measuring so that both get the same font. Kerning must stay off, because
// TMeasure adds up single advances; with it on, the drawn text would differ from the measured
// width. Hinting is off so that glyph widths do not depend on the resolution.
void ApplyStyle(QFont &f, const TfrxFont &pFont) {
  f.setBold(pFont.Style & fs::Bold);
  f.setItalic(pFont.Style & fs::Italic);
  f.setUnderline(pFont.Style & fs::Underline);
  f.setStrikeOut(pFont.Style & fs::StrikeOut);
  f.setHintingPreference(QFont::PreferNoHinting);
  f.setKerning(false);
}
} // namespace

// A run changes only what it sets. Style bits are added to the base, so a run can turn bold on but
// not off. kNoColor, an empty family and a height of 0 each keep the base value.
TfrxFont RunFont(const TfrxFont &pBase, const TfrxTextRun &pRun) {
  TfrxFont font = pBase;
  font.Style |= pRun.Style;
  if (pRun.Color != kNoColor)
    font.Color = pRun.Color;
  if (!pRun.Family.isEmpty())
    font.Family = pRun.Family;
  if (pRun.Height > 0)
    font.Height = pRun.Height;
  return font;
}

// For a Height of 16 at 600 dpi this gives 16 * 72 / 600 = 1.92 points, which is 16 pixels on that
// device; the painter's scale then enlarges them to the final size.
QFont DeviceFont(const TfrxFont &pFont, double pDoDpi) {
  QFont f(pFont.Family);
  // The painter already scales units to device pixels; a point size taken at
  // the device's own resolution gives Height logical units before that scale.
  f.setPointSizeF(pFont.Height * 72.0 / pDoDpi);
  ApplyStyle(f, pFont);
  return f;
}

// The font that measuring uses. At 96 units to the inch, a Height of 16 becomes 12 points.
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
  // One advance per character below kSimpleLimit, filled on first use; -1 marks those not measured
  // yet.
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
  // The character must be below kSimpleLimit, as it indexes the table directly. Callers test the
  // text with Simple first.
  double Char(QChar pChar) {
    float &a = Advances[pChar.unicode()];
    if (a < 0) {
      a = static_cast<float>(Fm.horizontalAdvance(pChar));
    }
    return a;
  }
  // A single character at or above the limit sends the whole text through shaping, where an
  // advance can depend on its neighbours and a sum of single ones would be wrong.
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
    // An image states its resolution in dots per metre: 96 / 0.0254 is about 3779.5, and adding
    // 0.5 before the cast rounds it to 3780.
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
  // The 65th font puts out the one added first. The entries are held by pointer, so a returned
  // reference survives growth of the vector, but not the eviction of its own font.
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

namespace {
// How far ink may reach past a box's edge before it counts as outside.
constexpr double kPlacementTolerance = 0.01;
} // namespace

// Spreads the words so that the first starts at pDoX and the last ends at pDoX + pDoWidth. Blanks
// in the line are dropped and their number does not matter. The words are views into pLine, so its
// text must outlive the result.
std::vector<TfrxPlacedWord> JustifiedWords(QStringView pLine, double pDoX, double pDoWidth,
                                           const TfrxFont &pFont) {
  std::vector<TfrxPlacedWord> words;
  for (qsizetype i = 0; i < pLine.size();) {
    while (i < pLine.size() && pLine[i] == QLatin1Char(' '))
      ++i;
    qsizetype j = i;
    while (j < pLine.size() && pLine[j] != QLatin1Char(' '))
      ++j;
    if (j > i)
      words.push_back({pLine.mid(i, j - i), 0});
    i = j;
  }
  // With fewer than two words there is no gap to stretch, and dividing by words.size() - 1 would
  // fail for one word. The line is returned whole.
  if (words.size() < 2)
    return {{pLine, pDoX}};
  double inked = 0;
  for (const TfrxPlacedWord &w : words)
    inked += TextWidth(w.Text, pFont);
  // For words of 30, 20 and 26 units in a width of 100, the gap is (100 - 76) / 2 = 12, and they
  // start at 0, 42 and 74 from pDoX.
  const double gap = (pDoWidth - inked) / static_cast<double>(words.size() - 1);
  double x = pDoX;
  for (TfrxPlacedWord &w : words) {
    w.X = x;
    x += TextWidth(w.Text, pFont) + gap;
  }
  return words;
}

// Works out where the block of lines starts and whether it stays in the box. Top is measured from
// the top of the box. For two lines of 16 in a height of 60 with GapY 2, it is 2 at the top, 14
// centred and 60 - 2 - 32 = 26 at the bottom. A block taller than the box gets a negative Top when
// centred or set at the bottom, and then its first lines are the ones that fail.
TfrxTextPlacement::TfrxTextPlacement(const std::vector<TfrxTextLine> &pLines,
                                     const TfrxTextStyle &pStyle, const QRectF &pBox,
                                     double pDoLineHeight, double pDoInked)
    : m_style(pStyle), m_box(pBox), m_lineHeight(pDoLineHeight), m_inked(pDoInked) {
  const double textHeight = m_lineHeight * static_cast<double>(pLines.size());
  Top = pStyle.GapY;
  if (pStyle.VAlign == TVAlign::Bottom)
    Top = pBox.height() - pStyle.GapY - textHeight;
  else if (pStyle.VAlign == TVAlign::Center)
    Top = (pBox.height() - textHeight) / 2;
  bool anyFits = false;
  bool allFit = true;
  for (std::size_t i = 0; i < pLines.size(); ++i) {
    const bool f = Fits(i);
    anyFits = anyFits || f;
    allFit = allFit && f;
  }
  // Set when some lines fit and others do not. When none fits, Overflows is set instead, and an
  // empty list of lines counts as that case too.
  WholeLinesOnly = anyFits && !allFit;
  Overflows = !anyFits;
  // Looks for a line that is too wide among those shown, and stops at the first. Lines that are
  // not shown cannot overflow.
  for (std::size_t i = 0; i < pLines.size() && !Overflows; ++i) {
    if (!Shown(i))
      continue;
    const double x = LineX(pLines[i]);
    Overflows =
        x < -kPlacementTolerance || x + pLines[i].Width > pBox.width() + kPlacementTolerance;
  }
}

// Measured from the left edge of the box. Centring ignores GapX: a line of 40 in a box of 100
// starts at 30. Alignments other than right and centre start at GapX.
double TfrxTextPlacement::LineX(const TfrxTextLine &pLine) const {
  if (m_style.HAlign == THAlign::Right)
    return m_box.width() - m_style.GapX - pLine.Width;
  if (m_style.HAlign == THAlign::Center)
    return (m_box.width() - pLine.Width) / 2;
  return m_style.GapX;
}

// Uses the inked height and not the full line height, so the spacing below the last line does not
// count against it. In a box of 30 with lines of 16 and ink of 13, the second line ends at 16 + 13
// = 29 and fits, although two full lines need 32.
bool TfrxTextPlacement::Fits(std::size_t pInIndex) const {
  const double y = Top + m_lineHeight * static_cast<double>(pInIndex);
  return y >= -kPlacementTolerance && y + m_inked <= m_box.height() + kPlacementTolerance;
}

// Returns lines as start and length within pStText, with their widths. Each newline starts a
// paragraph, and a carriage return before it is left out. The result has at least one line: an
// empty text gives one empty line, and a text ending in a newline gives an empty last one.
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
    // A paragraph that fits, or a box with no room left between its gaps, skips the wrapping and
    // stays one line.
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
          // Simple text adds one advance at a time. Shaped text is measured again from the start
          // of the line, as a new character can change the width of those before it.
          const double w =
              simple ? width + m.Char(pStText[i]) : m.Width(text.mid(start, i - start + 1));
          // The first character of a line is taken even when it is too wide. Otherwise a very
          // narrow box would yield empty lines and the loop would never end.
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
        // With 10 units a character, "aa bb cc" in 50 units stops at the second blank: the line is
        // "aa bb" and the next starts at "cc". In 45 units it stops inside "bb", so the last blank
        // that fitted ends the line after "aa". A word with no blank before it on the line is cut
        // where it stops fitting.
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
        // The running width belongs to the longest prefix that fitted. When the line ends earlier,
        // or trailing blanks were cut, it must be measured again, or right-aligned and centred
        // text would be placed too far left.
        if (lineEnd != lastFit || trimmed != lineEnd) {
          width = m.Width(text.mid(start, trimmed - start));
        }
        const int lineStart = start;
        start = next;
        // Further blanks at the break are swallowed, so the next line starts with a word, and
        // blanks at the end of a paragraph make no line of their own.
        while (i < end && start < end && pStText[start] == QLatin1Char(' ')) {
          ++start;
        }
        // The last member tells whether the paragraph goes on in another line, so it is false for
        // the paragraph's final line.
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

// The height a box needs for the wrapped text: 3 lines of 18 with GapY 2 give 3 * 18 + 4 = 58. An
// empty text still takes one line.
double TextHeight(const QString &pStText, const TfrxTextStyle &pStyle, double pDoWidth) {
  const auto lines = BreakText(pStText, pStyle, pDoWidth);
  return static_cast<double>(lines.size()) * LineHeight(pStyle.Font) + 2 * pStyle.GapY;
}

} // namespace zplexar::report
