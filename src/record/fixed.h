// Fixed-width integer semantics of the original 16-bit program, done without
// undefined behaviour.
//
// The receiver arithmetic converts many doubles to integers. In C++ a
// conversion of a double whose integral part does not fit the target type is
// undefined, so every such conversion goes through TruncToU32 / TruncToI32:
// drop the fraction (toward zero), then keep the low 32 bits of the integer,
// as the 16-bit code's conversion routine does. Narrower results take the low
// bits of that (static_cast to a narrower type is modular since C++20).
#pragma once

#include <cmath>
#include <cstdint>

namespace tess {

// Low 32 bits of trunc(value); 0 for NaN and infinities.
inline uint32_t TruncToU32(double value) {
  // Fast paths for values whose integral part fits 32 bits (nearly all of
  // them): the conversion itself truncates toward zero and is defined there.
  // The BFO searches convert twice per divider they try.
  if (value >= 0.0 && value < 4294967296.0) return static_cast<uint32_t>(value);
  if (value < 0.0 && value > -2147483649.0) return static_cast<uint32_t>(static_cast<int32_t>(value));
  if (!std::isfinite(value)) return 0;
  double t = std::trunc(value);
  double m = std::fmod(t, 4294967296.0);  // exact; same sign as t
  if (m < 0) m += 4294967296.0;
  return static_cast<uint32_t>(m);
}

inline int32_t TruncToI32(double value) { return static_cast<int32_t>(TruncToU32(value)); }
inline int16_t TruncToI16(double value) { return static_cast<int16_t>(TruncToU32(value)); }

// Low bits of an integer, the way a 16-bit register holds it.
inline int16_t Low16(int32_t value) { return static_cast<int16_t>(value); }
inline uint8_t LowByte(uint32_t value) { return static_cast<uint8_t>(value & 0xFFu); }
inline uint8_t HighByte16(uint32_t value) { return static_cast<uint8_t>((value >> 8) & 0xFFu); }

// 16-bit sums and differences that wrap like the original's.
inline int16_t Add16(int32_t a, int32_t b) { return static_cast<int16_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b)); }
inline int16_t Sub16(int32_t a, int32_t b) { return static_cast<int16_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b)); }

}  // namespace tess
