// Frequencies with units and the mode names.
#include "scan/units.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace tess::scan {
namespace {

constexpr const char* kModeNames[] = {"CW", "AM", "FMN", "FMW", "LSB", "USB", "FMM", "FM6"};
// The one-letter forms, as /M takes them.
constexpr const char* kModeLetters[] = {"C", "A", "N", "W", "L", "U", "M", "6"};

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Upper(a[i]) != Upper(b[i])) return false;
  }
  return true;
}

}  // namespace

bool ParseFrequency(std::string_view text, uint64_t* hz) {
  std::string_view t = text;
  if (t.size() >= 2 && Upper(t[t.size() - 1]) == 'Z' && Upper(t[t.size() - 2]) == 'H') t.remove_suffix(2);
  double factor = 1;
  if (!t.empty()) {
    switch (Upper(t.back())) {
      case 'K': factor = 1e3; break;
      case 'M': factor = 1e6; break;
      case 'G': factor = 1e9; break;
      default: break;
    }
    if (factor != 1) t.remove_suffix(1);
  }
  if (t.empty() || t.front() == '+' || t.front() == '-') return false;
  double value = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value, std::chars_format::fixed);
  if (ec != std::errc() || end != t.data() + t.size()) return false;
  const double result = std::round(value * factor);
  if (!(result >= 1 && result <= 100e9)) return false;
  *hz = static_cast<uint64_t>(result);
  return true;
}

std::string FormatFrequency(uint64_t hz, int digits) {
  const char* unit = "Hz";
  double value = static_cast<double>(hz);
  if (hz >= 1000000000) {
    unit = "GHz";
    value /= 1e9;
  } else if (hz >= 1000000) {
    unit = "MHz";
    value /= 1e6;
  } else if (hz >= 1000) {
    unit = "kHz";
    value /= 1e3;
  }
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%.*g %s", digits, value, unit);
  return buffer;
}

int16_t ParseMode(std::string_view text) {
  for (int16_t m = 0; m < 8; ++m) {
    if (SameIgnoringCase(text, kModeNames[m]) || SameIgnoringCase(text, kModeLetters[m])) return m;
  }
  return -1;
}

const char* ModeName(int16_t mode) { return (mode >= 0 && mode < 8) ? kModeNames[mode] : "?"; }

}  // namespace tess::scan
