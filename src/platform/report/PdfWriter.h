// Report engine: our own PDF/A-1b writer for prepared pages.
//
// Page content streams are written here, one text operation per line of a
// cell, lines and boxes as path operations, pictures as image XObjects, fonts
// embedded as TrueType subsets (CIDFontType2, Identity-H) with a ToUnicode map
// so that text extraction gives the characters back. The document information,
// the XMP packet and the sRGB output intent are written as the file is, in one
// pass. Pages are read one at a time through TfrxPreparedPages, and each is
// written out before the next is read.
#pragma once

#include "platform/report/PreparedPages.h"

#include <QString>

#include <functional>
#include <memory>

class QIODevice;

namespace zplexar::report {

/// What the document information and the XMP packet say.
struct TPdfDocumentInfo {
  QString Title;
  QString Author;
  QString Subject;
  QString Creator;
  QString Producer;
  QString Keywords;
};

class TPdfWriter {
public:
  /// A writer of pPages into pDevice, already open for writing; pStFileName
  /// only names the file in error messages.
  TPdfWriter(QIODevice &pDevice, const QString &pStFileName, TPdfDocumentInfo pInfo);
  ~TPdfWriter();
  TPdfWriter(const TPdfWriter &) = delete;
  TPdfWriter &operator=(const TPdfWriter &) = delete;

  /// Writes the whole document, calling pOnPage(done, count) after each page.
  /// Throws rtl::EInOutError ("No se pudo escribir el archivo ...") when the
  /// device refuses the bytes; what was written then is not a document.
  void Write(const TfrxPreparedPages &pPages, const std::function<void(int, int)> &pOnPage);

private:
  struct TImpl;
  std::unique_ptr<TImpl> d;
};

} // namespace zplexar::report
