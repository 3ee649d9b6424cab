// Report engine (private): a zip package (DOCX) written whole or not at all.
#pragma once

#include <QByteArray>
#include <QString>

#include <utility>
#include <vector>

namespace zplexar::report {

class TZipWriter {
public:
  /// The package that Commit writes to pStFileName.
  explicit TZipWriter(QString pStFileName);
  /// Adds a member (a path inside the package, "word/document.xml").
  void Add(const QString &pStName, QByteArray pBytes);
  /// Writes the package beside the target and puts it in place in one step,
  /// so an existing file of that name stays as it was when writing fails.
  /// Throws rtl::EInOutError "No se pudo escribir el archivo NAME: why".
  void Commit();

private:
  QString m_fileName;
  std::vector<std::pair<QString, QByteArray>> m_members;
};

} // namespace zplexar::report
