// The fixed amounts of the words benchmarks: one million amounts from 0 to
// 10^12 with two decimals. compare.mjs draws the same ones with the same
// generator, so both sides convert the same set.
#pragma once

#include <cstdint>
#include <vector>

namespace zplexar::bench {

inline constexpr int kCantidadMontos = 1000000;

/// xorshift32 from seed 2463534242; each amount takes two draws:
/// cents = (a mod 10^6) × 10^8 + (b mod 10^8), amount = cents / 100.
inline std::vector<double> Montos() {
  std::uint32_t x = 2463534242u;
  const auto siguiente = [&x] {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
  };
  std::vector<double> montos;
  montos.reserve(kCantidadMontos);
  for (int i = 0; i < kCantidadMontos; ++i) {
    const std::uint64_t a = siguiente() % 1000000u;
    const std::uint64_t b = siguiente() % 100000000u;
    montos.push_back(static_cast<double>(a * 100000000u + b) / 100.0);
  }
  return montos;
}

/// Sum of the cents modulo 2^32: printed by both sides to show they share the set.
inline std::uint32_t Huella(const std::vector<double> &pMontos) {
  std::uint64_t suma = 0;
  for (const double m : pMontos)
    suma = (suma + static_cast<std::uint64_t>(m * 100.0 + 0.5)) % 4294967296u;
  return static_cast<std::uint32_t>(suma);
}

} // namespace zplexar::bench
