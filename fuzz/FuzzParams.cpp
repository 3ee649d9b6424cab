// The launch parameter string the host passes to the load entry points.
#include "module/ParamParser.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pData, size_t pSize) {
  QString text =
      QString::fromUtf8(reinterpret_cast<const char *>(pData), static_cast<qsizetype>(pSize));
  zplexar::module::ParamParser::Parse(text);
  return 0;
}
