// Text-to-number conversions with the 16-bit DOS run-time's widths. The
// switches and the settings file were written against a 32-bit long; on a
// 64-bit host the host's strtol would read /P:100000180 as 0x100000180 and
// its low bits would then pass as the card base 0x180. Reading with a 32-bit
// accumulator that saturates keeps every switch meaning what it meant.
#include <locale.h>
#include <stdlib.h>

#include <cstdlib>
#include <string>

#include "front/front.h"

namespace tess {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Value of c as a digit in any base up to 36; 36 for a non-digit.
int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 36;
}

}  // namespace

int32_t StrToLong32(const char* text, const char** end, int base) {
  const char* p = text;
  if (end != nullptr) *end = text;
  if (base != 0 && (base < 2 || base > 36)) return 0;
  while (IsBlank(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') {
    negative = *p == '-';
    ++p;
  }
  // "0x" belongs to the number only when a hex digit follows; "0xg" reads
  // as 0 and stops at the 'x'.
  bool hexPrefix = p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && DigitValue(p[2]) < 16;
  if (base == 0) base = hexPrefix ? 16 : (p[0] == '0' ? 8 : 10);
  if (base == 16 && hexPrefix) p += 2;

  // Magnitude limit: 2^31 - 1, or 2^31 for a negative number.
  const uint32_t limit = negative ? 0x80000000u : 0x7FFFFFFFu;
  uint32_t magnitude = 0;
  bool overflow = false;
  bool any = false;
  for (int d; (d = DigitValue(*p)) < base; ++p) {
    any = true;
    const uint32_t ub = static_cast<uint32_t>(base);
    const uint32_t ud = static_cast<uint32_t>(d);
    if (overflow || magnitude > (limit - ud) / ub) {
      overflow = true;
    } else {
      magnitude = magnitude * ub + ud;
    }
  }
  if (!any) return 0;
  if (end != nullptr) *end = p;
  if (overflow) magnitude = limit;
  return negative ? static_cast<int32_t>(0u - magnitude) : static_cast<int32_t>(magnitude);
}

int32_t AtoLong32(const char* text) { return StrToLong32(text, nullptr, 10); }

double StrToDouble(const char* text, const char** end) {
  const char* p = text;
  if (end != nullptr) *end = text;
  while (IsBlank(*p)) ++p;
  const char* start = p;
  if (*p == '+' || *p == '-') ++p;
  bool any = false;
  while (IsDigit(*p)) {
    ++p;
    any = true;
  }
  if (*p == '.') {
    ++p;
    while (IsDigit(*p)) {
      ++p;
      any = true;
    }
  }
  if (!any) return 0.0;
  if (*p == 'e' || *p == 'E') {
    const char* q = p + 1;
    if (*q == '+' || *q == '-') ++q;
    if (IsDigit(*q)) {
      while (IsDigit(*q)) ++q;
      p = q;
    }
  }
  if (end != nullptr) *end = p;
  // The scanned text is plain decimal, so the host's strtod reads exactly
  // it (correctly rounded; out-of-range magnitudes become HUGE_VAL or 0).
  // The C locale keeps '.' the decimal point whatever the user's locale.
  static const locale_t cLocale = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(0));
  std::string number(start, p);
  return cLocale != static_cast<locale_t>(0) ? strtod_l(number.c_str(), nullptr, cLocale)
                                              : std::strtod(number.c_str(), nullptr);
}

}  // namespace tess
