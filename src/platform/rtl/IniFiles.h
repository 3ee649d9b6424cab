// Run-time library: reader of Windows initialisation files.
//
// The file is read once, when the object is made: "[section]" lines open a
// section, "key=value" lines belong to the section above them. Section and key
// names are matched without regard to case, names and values are trimmed, and
// lines starting with ";" or "#" are comments. When a section or key appears
// more than once the first one wins. The file is decoded as UTF-8, or as
// Latin-1 when it is not valid UTF-8 (files written by Windows editors).
#pragma once

#include <QString>
#include <QStringList>

#include <vector>

namespace zplexar::rtl {

class TIniFile {
public:
  /// Reads pStFileName; a file that does not exist or cannot be read is an
  /// empty file (every read gives its default), as the original's reader does.
  explicit TIniFile(QString pStFileName);

  const QString &FileName() const { return m_fileName; }
  /// The value of pStKey in pStSection, or pStDefault when either is missing.
  QString ReadString(const QString &pStSection, const QString &pStKey,
                     const QString &pStDefault) const;
  bool SectionExists(const QString &pStSection) const;
  bool ValueExists(const QString &pStSection, const QString &pStKey) const;
  /// Section names in file order.
  QStringList Sections() const;

private:
  struct TEntry {
    QString Key;
    QString Value;
  };
  struct TSection {
    QString Name;
    std::vector<TEntry> Entries;
  };
  const TEntry *Find(const QString &pStSection, const QString &pStKey) const;

  QString m_fileName;
  std::vector<TSection> m_sections;
};

} // namespace zplexar::rtl
