// The binary property block (a Delphi property stream) as a template stores it: the input's
// bytes become the hex of the report's PropData (datasets, variables) and of a query's
// (parameters) and a picture's.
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
  if (pSize == 0)
    return 0;
  // The first byte picks the holder: the report, a query or a picture.
  const QByteArray hex =
      QByteArray(reinterpret_cast<const char *>(pData + 1), static_cast<qsizetype>(pSize - 1))
          .toHex();
  const QByteArray report = pData[0] % 3 == 0 ? " PropData=\"" + hex + "\"" : QByteArray();
  const QByteArray query = pData[0] % 3 == 1 ? " PropData=\"" + hex + "\"" : QByteArray();
  const QByteArray picture = pData[0] % 3 == 2 ? " Picture.PropData=\"" + hex + "\"" : QByteArray();
  const QByteArray text = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                          "<TfrxReport Version=\"5.6.1\"" +
                          report +
                          ">\n"
                          "<TfrxDataPage Name=\"Data\">\n"
                          "<TQnFrxDataSet Name=\"Q\" SQL.Text=\"SELECT 1\"" +
                          query +
                          "/>\n"
                          "</TfrxDataPage>\n"
                          "<TfrxReportPage Name=\"Page1\"><TfrxReportTitle Name=\"T\" "
                          "Height=\"20\"><TfrxPictureView Name=\"P\"" +
                          picture + "/></TfrxReportTitle></TfrxReportPage>\n</TfrxReport>\n";
  QBuffer buffer;
  buffer.setData(text);
  buffer.open(QIODevice::ReadOnly);
  zplexar::report::TfrxReport target;
  try {
    target.LoadFromStream(buffer);
  } catch (const zplexar::rtl::Exception &) {
  }
  return 0;
}
