// Initialisation files (the amount-in-words texts, the module's settings): any bytes are
// read without failing, and every section and key read back.
#include "platform/rtl/IniFiles.h"

#include <QDir>
#include <QFile>

#include <unistd.h>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pData, size_t pSize) {
  // The reader takes a file name; one file per process, rewritten each time.
  static const QString path =
      QDir::temp().filePath(QStringLiteral("zplexar-fuzz-%1.ini").arg(getpid()));
  {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
      return 0;
    file.write(reinterpret_cast<const char *>(pData), static_cast<qint64>(pSize));
  }
  const zplexar::rtl::TIniFile ini(path);
  for (const QString &section : ini.Sections()) {
    (void)ini.SectionExists(section);
    (void)ini.ReadString(section, QStringLiteral("Nombre"), QStringLiteral("x"));
    (void)ini.ValueExists(section, QString());
  }
  return 0;
}
