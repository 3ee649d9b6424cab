// libFuzzer target of the network protocol's decoder: whatever bytes a peer
// sends, decoding either yields messages or throws EDatabaseError.
// Build with clang: cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++
// -DCMAKE_C_COMPILER=clang -DZPLEXAR_BUILD_FUZZ=ON && ninja -C build-fuzz fuzz_protocol
#include "platform/rtl/Exception.h"
#include "server/Protocol.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pData, size_t pSize) {
  using namespace zplexar::server::protocol;
  TFrameDecoder decoder(1 << 20);
  decoder.Append(QByteArray(reinterpret_cast<const char *>(pData), static_cast<qsizetype>(pSize)));
  try {
    QCborMap message;
    while (decoder.Next(message)) {
      FromCbor(QCborValue(message));
      for (const char *key : {"result", "params", "delta", "args"}) {
        const QCborValue value = message.value(QLatin1String(key));
        try {
          PacketFromCbor(value);
        } catch (const zplexar::rtl::EDatabaseError &) {
          // Not a packet: the next reading is tried.
        }
        try {
          ParamsFromCbor(value);
          DeltaFromCbor(value);
          ApplyResultFromCbor(value);
        } catch (const zplexar::rtl::EDatabaseError &) {
          // Refused: the expected outcome of most inputs.
        }
      }
    }
  } catch (const zplexar::rtl::EDatabaseError &) {
    // Refused frame: the connection would be closed.
  }
  return 0;
}
