// Strict number parsing for tessctl-sim's options, fault kinds and the
// receiver state file: the whole text must be the number, no blanks, no
// sign, and the value must lie in the range asked for.
#pragma once

#include <charconv>
#include <cstdint>
#include <string_view>

namespace tess::sim {

// Decimal digits only.
inline bool ParseDecimal(std::string_view text, uint64_t lowest, uint64_t highest, uint64_t* out) {
  if (text.empty() || text.size() > 20) return false;
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
  if (ec != std::errc() || end != text.data() + text.size()) return false;
  if (value < lowest || value > highest) return false;
  *out = value;
  return true;
}

// Hexadecimal digits only (no 0x prefix).
inline bool ParseHex(std::string_view text, uint64_t lowest, uint64_t highest, uint64_t* out) {
  if (text.empty() || text.size() > 16) return false;
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  if (ec != std::errc() || end != text.data() + text.size()) return false;
  if (value < lowest || value > highest) return false;
  *out = value;
  return true;
}

// Decimal, or hexadecimal with a 0x / 0X prefix.
inline bool ParseDecimalOrHex(std::string_view text, uint64_t lowest, uint64_t highest, uint64_t* out) {
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    return ParseHex(text.substr(2), lowest, highest, out);
  }
  return ParseDecimal(text, lowest, highest, out);
}

}  // namespace tess::sim
