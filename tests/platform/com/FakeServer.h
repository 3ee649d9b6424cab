// A tiny server library for the registry tests: it serves ICounter.
#pragma once

#include "platform/com/ComObject.h"

namespace zplexar::com::testing {

inline constexpr char CLASS_Counter[] = "{6B0D6C2E-33A1-4D7B-9F0E-1C2D3E4F5A6B}";

class ICounter : public IUnknown {
public:
  static constexpr char IID[] = "{9A8B7C6D-5E4F-4A3B-8C2D-1E0F9A8B7C6D}";
  /// How many objects of the class are alive in the library.
  virtual std::int32_t LiveObjects() noexcept = 0;

protected:
  ~ICounter() = default;
};

} // namespace zplexar::com::testing
