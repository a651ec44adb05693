// Command-line words of a scan: frequencies with an optional unit (7050000Hz,
// 7050k, 7.05M, 1.2G, each optionally followed by Hz; a bare number in the
// unit the caller names: MHz on tessctl-scan's command line, as the one-shot
// program's /F switch and the panel take it) and the mode names of the
// one-shot program's /M switch.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tess::scan {

inline constexpr double kBareHz = 1;
inline constexpr double kBareMHz = 1e6;

// Hz, rounded to the nearest; false for anything but a positive number with
// an optional unit, or above 100 GHz. A number without a unit is in
// `bareUnit` Hz.
bool ParseFrequency(std::string_view text, uint64_t* hz, double bareUnit = kBareHz);
// "101.5 MHz", "603 kHz", "7.15 MHz", "2 GHz", "500 Hz": the largest unit the
// value reaches, up to `digits` significant digits.
std::string FormatFrequency(uint64_t hz, int digits = 7);

// CW, AM, FMN (N), FMW (W), LSB, USB, FMM (M), FM6 (6) in any letter case;
// the mode number 0..7, or -1.
int16_t ParseMode(std::string_view text);
// "CW", "AM", ... ; "?" outside 0..7.
const char* ModeName(int16_t mode);
// Every mode name for a usage text: "CW, AM, FMN (N), ..., FM6 (6)" with the
// letters that are not the name's first, or "CW, AM, ... FMM or FM6".
std::string ModeWords(bool letters);

}  // namespace tess::scan
