// Frequencies with units and the mode names.
#include "scan/units.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "record/receiver_facts.h"

namespace tess::scan {
namespace {

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

bool ParseFrequency(std::string_view text, uint64_t* hz, double bareUnit) {
  std::string_view t = text;
  bool unit = false;
  if (t.size() >= 2 && Upper(t[t.size() - 1]) == 'Z' && Upper(t[t.size() - 2]) == 'H') {
    t.remove_suffix(2);
    unit = true;
  }
  double factor = 1;
  if (!t.empty()) {
    switch (Upper(t.back())) {
      case 'K': factor = 1e3; break;
      case 'M': factor = 1e6; break;
      case 'G': factor = 1e9; break;
      default: break;
    }
    if (factor != 1) {
      t.remove_suffix(1);
      unit = true;
    }
  }
  if (!unit) factor = bareUnit;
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

int16_t ParseMode(std::string_view text) { return facts::ModeByName(text); }

const char* ModeName(int16_t mode) { return facts::ModeName(mode); }

std::string ModeWords(bool letters) {
  std::string words;
  for (int16_t m = 0; m < facts::kModeCount; ++m) {
    const facts::ModeFacts& f = *facts::Mode(m);
    if (m > 0) words += letters || m + 1 < facts::kModeCount ? ", " : " or ";
    words += f.name;
    if (letters && f.letter != f.name[0]) words += std::string(" (") + f.letter + ")";
  }
  return words;
}

}  // namespace tess::scan
