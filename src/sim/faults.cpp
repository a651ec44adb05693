#include "sim/faults.h"

#include <string_view>

#include "sim/parse_number.h"

namespace tess::sim {

bool ParseFault(const std::string& kind, Faults* faults, std::string* error) {
  std::string_view k = kind;
  std::string_view name = k.substr(0, k.find('='));
  bool hasValue = k.find('=') != std::string_view::npos;
  std::string_view value = hasValue ? k.substr(k.find('=') + 1) : std::string_view();
  uint64_t n = 0;
  if (!hasValue && name == "silent") {
    faults->silent = true;
  } else if (!hasValue && name == "stuck-busy") {
    faults->stuckBusy = true;
  } else if (!hasValue && name == "silent-meter") {
    faults->silentMeter = true;
  } else if (!hasValue && name == "plain-echo") {
    faults->plainEcho = true;
  } else if (!hasValue && name == "ignore-rts") {
    faults->ignoreRts = true;
  } else if (hasValue && name == "cut-after") {
    if (!ParseDecimal(value, 0, UINT32_MAX, &n)) {
      *error = "bad --fault cut-after count \"" + std::string(value) + "\" (a decimal byte count)";
      return false;
    }
    faults->cutAfter = static_cast<uint32_t>(n);
  } else if (hasValue && name == "garbage") {
    if (!ParseDecimalOrHex(value, 0, UINT32_MAX, &n)) {
      *error = "bad --fault garbage seed \"" + std::string(value) + "\" (a 32-bit number)";
      return false;
    }
    faults->garbageSeed = static_cast<uint32_t>(n);
  } else {
    *error = "unknown --fault kind \"" + kind +
             "\" (silent, stuck-busy, silent-meter, cut-after=N, garbage=SEED, plain-echo, ignore-rts)";
    return false;
  }
  return true;
}

uint8_t GarbageGenerator::Next() {
  // A 32-bit linear congruential step; its top byte is the best-mixed one.
  state_ = state_ * 1664525u + 1013904223u;
  return static_cast<uint8_t>(state_ >> 24);
}

}  // namespace tess::sim
