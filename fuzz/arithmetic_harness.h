// Fuzz harness for the receiver's pure arithmetic: the main synthesizers'
// divider search, the two BFO divider searches and the tuning-voltage word,
// and the signal-strength readers. None of them touches a receiver, so each
// input is a sequence of cases, one operation per case, until it runs out.
//
// What must hold for every case: it terminates, it is free of undefined
// behaviour (the fuzz build runs under ASan and UBSan with float-cast-
// overflow and no recovery), and the few properties the callers rely on.
// CheckArithmetic returns an empty string, or a description of the first
// property that failed; the fuzz target aborts on it and the regression test
// reports it.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include "fuzz_input.h"
#include "record/fixed.h"
#include "signal/signal.h"
#include "tuning/tuning.h"

namespace tess::fuzz {

namespace arith {

inline constexpr uint32_t kReferences[2] = {12800000u, 25600000u};

inline std::string Describe(const char* what, uint64_t a, uint64_t b, uint64_t c, uint64_t d) {
  char buf[160];
  std::snprintf(buf, sizeof buf, "%s (%llu, %llu, %llu, %llu)", what, static_cast<unsigned long long>(a),
                static_cast<unsigned long long>(b), static_cast<unsigned long long>(c),
                static_cast<unsigned long long>(d));
  return buf;
}

// A frequency as the driver can hold it in frequencyHz: from a frequency
// argument (bit 31: units of 10 Hz), which is what a stored settings block
// hands back unchecked on a warm start.
inline double FrequencyFromArg(uint32_t arg) {
  return (arg & 0x80000000u) != 0 ? static_cast<double>(arg & 0x7FFFFFFFu) * 10.0 : static_cast<double>(arg);
}

inline std::string DividerCase(FuzzInput& in) {
  const uint32_t target = in.U32();
  const uint8_t how = in.Byte();
  uint32_t reference = kReferences[how & 1u];
  if ((how & 0x06u) == 0x06u) {
    reference = in.U32();
    if (reference == 0) reference = 1;  // precondition: referenceHz > 0
  }
  const bool callersBounds = (how & 0x08u) == 0;
  uint16_t minR = 0;
  uint16_t maxR = 0;
  if (callersBounds) {
    minR = static_cast<uint16_t>(reference / 20000u);
    maxR = static_cast<uint16_t>(reference / 5000u);
  } else {
    minR = in.U16();
    maxR = in.U16();
  }
  if (minR == 0) minR = 1;  // preconditions: minR >= 1, maxR >= 1
  if (maxR == 0) maxR = 1;

  uint16_t r = 0xDEAD;
  uint32_t n = 0xDEADBEEF;
  const int16_t err = FindDividers(target, reference, minR, maxR, &r, &n);
  if (r == 0) return Describe("FindDividers chose R = 0", target, reference, minR, maxR);

  // The result is the chosen pair's error, computed as the tuning code
  // computes the tuned frequency.
  const double produced = static_cast<double>(reference) * (static_cast<double>(n) / r);
  const int16_t expected = static_cast<int16_t>(TruncToU32(produced + 0.5) - target);
  if (err != expected) return Describe("FindDividers error is not the pair's error", target, reference, r, n);

  // R is the smallest multiple of a denominator q <= maxR that reaches minR,
  // so it stays below minR + maxR (when that sum fits the 16-bit register).
  // Up to minR = 32768 that multiple always fits 16 bits (below minR it is
  // less than minR + q < 65536; q itself when q >= minR): only a larger
  // minR can make the sum wrap and miss it.
  if (r < minR && minR <= 32768) {
    return Describe("FindDividers R below minR", target, reference, minR, r);
  }
  if (static_cast<uint32_t>(minR) + maxR <= 0xFFFFu && r >= static_cast<uint32_t>(minR) + maxR) {
    return Describe("FindDividers R beyond minR + maxR", target, reference, maxR, r);
  }
  return {};
}

inline std::string BfoSearchCase(FuzzInput& in, bool second) {
  const uint32_t reference = kReferences[in.Byte() & 1u];
  const int16_t offset = in.I16();
  uint16_t r = 0;
  uint32_t n = 0;
  const int16_t found = second ? SearchBfo2000(reference, offset, &r, &n) : SearchBfo1000(reference, offset, &r, &n);
  if (found == 0) return {};
  const uint16_t highest = static_cast<uint16_t>(reference / 5000u);
  const uint16_t lowest = static_cast<uint16_t>(reference / (second ? 20000u : 10000u));
  if (r < lowest || r > highest) {
    return Describe(second ? "SearchBfo2000 R out of range" : "SearchBfo1000 R out of range", reference,
                    static_cast<uint16_t>(offset), r, n);
  }
  // The dual-modulus prescaler makes N = 64 B + A only with A < B.
  if ((n & 0x3Fu) >= (n >> 6)) {
    return Describe(second ? "SearchBfo2000 N not makeable" : "SearchBfo1000 N not makeable", reference,
                    static_cast<uint16_t>(offset), r, n);
  }
  return {};
}

inline std::string VoltageCase(FuzzInput& in) {
  const int16_t offset = in.I16();
  const bool model512 = in.Bit();
  (void)BfoVoltageWord(offset, model512);
  return {};
}

inline std::string SignalCase(FuzzInput& in) {
  const uint8_t which = in.Byte();
  // The eight modes, or any mode byte: a warm start takes the mode from the
  // receiver's stored block unchecked, and it stays if the requested mode is
  // refused.
  const int16_t mode = static_cast<int16_t>((which & 0x80u) != 0 ? in.Byte() : (which & 7u));
  const uint8_t reply = in.Byte();
  const double frequencyHz = FrequencyFromArg(in.U32());
  int16_t value = 0;
  const char* name = "";
  switch ((which >> 3) & 3u) {
    case 0:
      value = SignalFirstSeriesValue(mode, reply);
      name = "SignalFirstSeriesValue";
      break;
    case 1:
      value = SignalSeries2Value(mode, frequencyHz, reply);
      name = "SignalSeries2Value";
      break;
    case 2:
      value = SignalByTableValue(mode, frequencyHz, reply);
      name = "SignalByTableValue";
      break;
    default:
      value = SignalThirdSeriesValue(mode, frequencyHz, reply);
      name = "SignalThirdSeriesValue";
      break;
  }
  if (value < 0 || value > 120) {
    return Describe((std::string(name) + " outside 0..120").c_str(), static_cast<uint64_t>(mode), reply,
                    static_cast<uint64_t>(frequencyHz), static_cast<uint16_t>(value));
  }
  return {};
}

// The helpers under the readers, with any arguments their types allow.
inline std::string HelperCase(FuzzInput& in) {
  (void)BandIndex(in.U32());
  const int32_t x0 = static_cast<int32_t>(in.U32());
  const int16_t y0 = in.I16();
  const int32_t x1 = static_cast<int32_t>(in.U32());
  const int16_t y1 = in.I16();
  const int32_t x = static_cast<int32_t>(in.U32());
  (void)LinearInterpolate(x0, y0, x1, y1, x);

  // Finish gets whatever a formula produced, including the infinities a
  // negative power of a zero reply gives, and NaN.
  static constexpr double kSpecial[] = {std::numeric_limits<double>::infinity(),
                                        -std::numeric_limits<double>::infinity(),
                                        std::numeric_limits<double>::quiet_NaN(), 1e300, -1e300, 119.5, -0.5};
  const uint8_t pick = in.Byte();
  double v = 0;
  if (pick < sizeof kSpecial / sizeof kSpecial[0]) {
    v = kSpecial[pick];
  } else {
    const uint64_t bits = static_cast<uint64_t>(in.U32()) | (static_cast<uint64_t>(in.U32()) << 32);
    std::memcpy(&v, &bits, sizeof v);
  }
  const int16_t finished = FinishSignal(v);
  if (finished < 0 || finished > 120) return Describe("FinishSignal outside 0..120", pick, 0, 0, 0);
  return {};
}

}  // namespace arith

inline std::string CheckArithmetic(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  do {
    std::string failure;
    switch (in.Byte() % 6u) {
      case 0: failure = arith::DividerCase(in); break;
      case 1: failure = arith::BfoSearchCase(in, false); break;
      case 2: failure = arith::BfoSearchCase(in, true); break;
      case 3: failure = arith::VoltageCase(in); break;
      case 4: failure = arith::SignalCase(in); break;
      default: failure = arith::HelperCase(in); break;
    }
    if (!failure.empty()) return failure;
  } while (!in.Empty());
  return {};
}

}  // namespace tess::fuzz
