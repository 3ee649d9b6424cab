// Module boundary: the wide-string layouts that cross between the host and
// libzplexar.so.
//
// Two layouts, both UTF-16 and null-terminated, addressed by a pointer to the
// first character:
// - ZBSTR, the length-prefixed wide string of ZOpLoadDll and getServer*Net: a
//   4-byte length in bytes just before the characters. Allocation is inline
//   (malloc/free) so that host and module, compiled from this one header,
//   allocate and free identically without exporting anything.
// - ZUStr, the reference-counted string of CambiarTamanoW: a 12-byte header
//   before the characters (code page and element size, then the reference
//   count, then the length in characters). A reference count of -1 marks a
//   constant that is never freed.
//
// Nothing here uses Qt beyond the QString conversions at the end.
#pragma once

#include <QString>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace zplexar::module {

using ZBSTR = char16_t *;

/// A new ZBSTR holding the pInLen characters at pChars (nullptr pChars gives
/// pInLen zero characters). Returns nullptr when memory runs out.
inline ZBSTR ZSysAllocStringLen(const char16_t *pChars, std::uint32_t pInLen) {
  const std::size_t bytes = std::size_t(pInLen) * sizeof(char16_t);
  auto *block = static_cast<unsigned char *>(std::malloc(sizeof(std::uint32_t) + bytes + 2));
  if (!block)
    return nullptr;
  const auto byteLen = static_cast<std::uint32_t>(bytes);
  std::memcpy(block, &byteLen, sizeof byteLen);
  auto *chars = reinterpret_cast<char16_t *>(block + sizeof(std::uint32_t));
  if (pChars)
    std::memcpy(chars, pChars, bytes);
  else
    std::memset(chars, 0, bytes);
  chars[pInLen] = u'\0';
  return chars;
}

/// A new ZBSTR copied from the null-terminated pChars; nullptr for nullptr.
inline ZBSTR ZSysAllocString(const char16_t *pChars) {
  if (!pChars)
    return nullptr;
  std::uint32_t len = 0;
  while (pChars[len] != u'\0')
    ++len;
  return ZSysAllocStringLen(pChars, len);
}

/// Frees a ZBSTR made by ZSysAllocString*; nullptr is ignored.
inline void ZSysFreeString(ZBSTR pStr) {
  if (!pStr)
    return;
  std::free(reinterpret_cast<unsigned char *>(pStr) - sizeof(std::uint32_t));
}

/// Length in characters (the prefix, not a search for the terminator); 0 for nullptr.
inline std::uint32_t ZSysStringLen(const char16_t *pStr) {
  if (!pStr)
    return 0;
  std::uint32_t byteLen = 0;
  std::memcpy(&byteLen, reinterpret_cast<const unsigned char *>(pStr) - sizeof(std::uint32_t),
              sizeof byteLen);
  return byteLen / sizeof(char16_t);
}

inline ZBSTR ZBstrFromQString(const QString &pStText) {
  return ZSysAllocStringLen(reinterpret_cast<const char16_t *>(pStText.utf16()),
                            static_cast<std::uint32_t>(pStText.size()));
}

/// The text of a ZBSTR (its prefixed length, so embedded nulls survive); empty for nullptr.
inline QString QStringFromZBstr(const char16_t *pStr) {
  if (!pStr)
    return QString();
  return QString::fromUtf16(pStr, static_cast<qsizetype>(ZSysStringLen(pStr)));
}

/// The text of a null-terminated UTF-16 string; empty for nullptr.
inline QString QStringFromWide(const char16_t *pStr) {
  if (!pStr)
    return QString();
  return QString::fromUtf16(pStr);
}

/// Header of a reference-counted string, just before its characters.
struct ZUStrHeader {
  std::uint16_t CodePage; ///< 1200 (UTF-16LE)
  std::uint16_t ElemSize; ///< 2
  std::int32_t RefCount;  ///< -1 for a constant
  std::int32_t Length;    ///< in characters, without the terminator
};
static_assert(sizeof(ZUStrHeader) == 12);

inline ZUStrHeader *ZUStrHeaderOf(const char16_t *pChars) {
  return reinterpret_cast<ZUStrHeader *>(
      reinterpret_cast<unsigned char *>(const_cast<char16_t *>(pChars)) - sizeof(ZUStrHeader));
}

/// A new reference-counted string (count 1) holding pStText; nullptr for an
/// empty text (the empty string is a null pointer in this layout) or when
/// memory runs out.
inline char16_t *ZUStrNew(const QString &pStText) {
  if (pStText.isEmpty())
    return nullptr;
  const std::size_t bytes = std::size_t(pStText.size()) * sizeof(char16_t);
  auto *block = static_cast<unsigned char *>(std::malloc(sizeof(ZUStrHeader) + bytes + 2));
  if (!block)
    return nullptr;
  const ZUStrHeader header{1200, 2, 1, static_cast<std::int32_t>(pStText.size())};
  std::memcpy(block, &header, sizeof header);
  auto *chars = reinterpret_cast<char16_t *>(block + sizeof(ZUStrHeader));
  std::memcpy(chars, pStText.utf16(), bytes);
  chars[pStText.size()] = u'\0';
  return chars;
}

/// Drops one reference; frees the string at zero. Constants and nullptr are left alone.
inline void ZUStrRelease(char16_t *pChars) {
  if (!pChars)
    return;
  ZUStrHeader *header = ZUStrHeaderOf(pChars);
  if (header->RefCount < 0)
    return;
  if (--header->RefCount == 0)
    std::free(header);
}

/// The text of a reference-counted string, by its stored length; empty for nullptr.
inline QString QStringFromZUStr(const char16_t *pChars) {
  if (!pChars)
    return QString();
  return QString::fromUtf16(pChars, ZUStrHeaderOf(pChars)->Length);
}

} // namespace zplexar::module
