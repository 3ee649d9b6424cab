/*
 * Searches an OLE object's hexadecimal attribute for a picture and returns the first one that
 * decodes. OlePicture turns each matching attribute into bytes and tries FromFile, for a complete
 * image file at some offset, then FromDib, for a bare bitmap. Both filter results through Sane, so
 * an oversized image counts as not found and the search goes on. When nothing fits, the result is
 * a null image.
 */
#include "platform/report/OlePicture.h"

#include <QByteArray>
#include <QtEndian>

namespace zplexar::report {

namespace {

// A picture larger than this is not decoded: the data is outside input.
constexpr qsizetype kMaxPictureBytes = 64 * 1024 * 1024;
constexpr int kMaxSide = 16384;

bool IsHex(const QString &pStText) {
  if (pStText.size() < 16 || pStText.size() % 2 != 0)
    return false;
  for (const QChar c : pStText)
    if (!c.isDigit() && !(c.toLower() >= QLatin1Char('a') && c.toLower() <= QLatin1Char('f')))
      return false;
  return true;
}

QImage Sane(QImage pImage) {
  if (pImage.isNull() || pImage.width() > kMaxSide || pImage.height() > kMaxSide)
    return {};
  return pImage;
}

QImage FromFile(const QByteArray &pData) {
  static const char *const signatures[] = {"\x89PNG\r\n\x1a\n", "\xFF\xD8\xFF", "GIF87a", "GIF89a"};
  for (const char *signature : signatures) {
    // Only the first occurrence of each signature is tried, and the array's order decides, not the
    // position in the data.
    const qsizetype at = pData.indexOf(signature);
    if (at >= 0)
      if (QImage image = Sane(QImage::fromData(pData.mid(at))); !image.isNull())
        return image;
  }
  return {};
}

// The presentation stream keeps a bitmap as a BITMAPINFOHEADER and its bits,
// without the file header that QImage reads: one is put in front of it.
QImage FromDib(const QByteArray &pData) {
  const auto *bytes = reinterpret_cast<const uchar *>(pData.constData());
  // The header may start at any byte, so each offset is tried; the bound keeps all 40 header bytes
  // inside the data.
  for (qsizetype i = 0; i + 40 <= pData.size(); ++i) {
    if (qFromLittleEndian<quint32>(bytes + i) != 40)
      continue;
    const qint32 width = qFromLittleEndian<qint32>(bytes + i + 4);
    const qint32 height = qFromLittleEndian<qint32>(bytes + i + 8);
    const quint16 planes = qFromLittleEndian<quint16>(bytes + i + 12);
    const quint16 bits = qFromLittleEndian<quint16>(bytes + i + 14);
    const quint32 compression = qFromLittleEndian<quint32>(bytes + i + 16);
    quint32 colours = qFromLittleEndian<quint32>(bytes + i + 32);
    // A negative height is valid: it marks rows stored top down.
    if (planes != 1 || width <= 0 || width > kMaxSide || height == 0 || height > kMaxSide ||
        height < -kMaxSide || compression > 3 ||
        (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32))
      continue;
    // Zero means a full palette: 256 entries at 8 bits.
    if (colours == 0 && bits <= 8)
      colours = 1u << bits;
    const quint32 masks = compression == 3 ? 12 : 0;
    // Where the pixels start: 54 for plain 24-bit, 14 + 40 + 256 * 4 = 1078 for a full 8-bit
    // palette.
    const quint32 offset = 14 + 40 + masks + colours * 4;
    const QByteArray dib = pData.mid(i);
    QByteArray file("BM", 2);
    file.resize(14);
    qToLittleEndian<quint32>(static_cast<quint32>(14 + dib.size()),
                             reinterpret_cast<uchar *>(file.data()) + 2);
    qToLittleEndian<quint32>(0, reinterpret_cast<uchar *>(file.data()) + 6);
    qToLittleEndian<quint32>(offset, reinterpret_cast<uchar *>(file.data()) + 10);
    if (QImage image = Sane(QImage::fromData(file + dib, "BMP")); !image.isNull())
      return image;
  }
  return {};
}

} // namespace

QImage OlePicture(const QHash<QString, QString> &pAttributes) {
  for (auto it = pAttributes.constBegin(); it != pAttributes.constEnd(); ++it) {
    if (it.key().compare(QLatin1String("OLE"), Qt::CaseInsensitive) != 0 &&
        !it.key().endsWith(QLatin1String(".OLE"), Qt::CaseInsensitive))
      continue;
    // Two digits make one byte, so the limit is checked before the decoded copy is allocated.
    if (!IsHex(it.value()) || it.value().size() / 2 > kMaxPictureBytes)
      continue;
    const QByteArray data = QByteArray::fromHex(it.value().toLatin1());
    if (QImage image = FromFile(data); !image.isNull())
      return image;
    if (QImage image = FromDib(data); !image.isNull())
      return image;
  }
  return {};
}

} // namespace zplexar::report
