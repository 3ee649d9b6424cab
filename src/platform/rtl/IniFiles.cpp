#include "platform/rtl/IniFiles.h"

#include "platform/rtl/SysUtils.h"

#include <QFile>
#include <QStringDecoder>

#include <utility>

namespace zplexar::rtl {

namespace {

QString Decode(const QByteArray &pBytes) {
  QStringDecoder utf8(QStringConverter::Utf8);
  QString text = utf8.decode(pBytes);
  if (utf8.hasError())
    text = QString::fromLatin1(pBytes);
  if (text.startsWith(QChar(0xFEFF)))
    text.remove(0, 1);
  return text;
}

} // namespace

TIniFile::TIniFile(QString pStFileName) : m_fileName(std::move(pStFileName)) {
  QFile file(m_fileName);
  if (!file.open(QIODevice::ReadOnly))
    return;
  const QString text = Decode(file.readAll());
  TSection *current = nullptr;
  for (const QString &rawLine : text.split(QLatin1Char('\n'))) {
    const QString line = Trim(rawLine);
    if (line.isEmpty() || line.startsWith(QLatin1Char(';')) || line.startsWith(QLatin1Char('#')))
      continue;
    if (line.startsWith(QLatin1Char('['))) {
      const qsizetype close = line.indexOf(QLatin1Char(']'));
      const QString name = Trim(line.mid(1, close < 0 ? -1 : close - 1));
      m_sections.push_back({name, {}});
      current = &m_sections.back();
      continue;
    }
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    if (!current || eq < 0)
      continue;
    current->Entries.push_back({Trim(line.left(eq)), Trim(line.mid(eq + 1))});
  }
}

const TIniFile::TEntry *TIniFile::Find(const QString &pStSection, const QString &pStKey) const {
  for (const TSection &section : m_sections) {
    if (section.Name.compare(pStSection, Qt::CaseInsensitive) != 0)
      continue;
    for (const TEntry &entry : section.Entries)
      if (entry.Key.compare(pStKey, Qt::CaseInsensitive) == 0)
        return &entry;
  }
  return nullptr;
}

QString TIniFile::ReadString(const QString &pStSection, const QString &pStKey,
                             const QString &pStDefault) const {
  const TEntry *entry = Find(pStSection, pStKey);
  return entry ? entry->Value : pStDefault;
}

bool TIniFile::SectionExists(const QString &pStSection) const {
  for (const TSection &section : m_sections)
    if (section.Name.compare(pStSection, Qt::CaseInsensitive) == 0)
      return true;
  return false;
}

bool TIniFile::ValueExists(const QString &pStSection, const QString &pStKey) const {
  return Find(pStSection, pStKey) != nullptr;
}

QStringList TIniFile::Sections() const {
  QStringList names;
  for (const TSection &section : m_sections)
    names << section.Name;
  return names;
}

} // namespace zplexar::rtl
