// A template file as the reader gets it: XML (element or PropData layout of the lists,
// inheritance, repairs of the encoding). Any input ends loaded or with rtl::Exception.
#include "platform/report/Report.h"
#include "platform/rtl/Exception.h"

#include <QBuffer>
#include <QGuiApplication>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int *pArgc, char ***pArgv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  static QGuiApplication app(*pArgc, *pArgv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pData, size_t pSize) {
  QBuffer buffer;
  buffer.setData(reinterpret_cast<const char *>(pData), static_cast<qsizetype>(pSize));
  buffer.open(QIODevice::ReadOnly);
  zplexar::report::TfrxReport report;
  try {
    report.LoadFromStream(buffer);
  } catch (const zplexar::rtl::Exception &) {
  }
  return 0;
}
