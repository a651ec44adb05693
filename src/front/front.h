// The command-line front end: the program's one pass, the switches and the
// settings file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace tess {

namespace platform {
class Platform;
}
struct ReceiverInfo;

struct CommandSettings {
  uint16_t port;
  uint16_t irq;
  int32_t frequency;
  int16_t mode;
  int16_t volume;
  int16_t mute;
  int16_t atten;
  int16_t power;
  int16_t bfo;
  int16_t ifShift;
  int16_t agc;
  int16_t ifGain;
  int16_t showLogo;
  int16_t quiet;

  friend bool operator==(const CommandSettings&, const CommandSettings&) = default;
};

inline constexpr CommandSettings kDefaultCommandSettings = {
    .port = 0, .irq = 0, .frequency = 10000000, .mode = 1, .volume = 5, .mute = 0, .atten = 0,
    .power = 1, .bfo = 0, .ifShift = 0, .agc = 1, .ifGain = 100, .showLogo = 1, .quiet = 0};

extern CommandSettings g_commandSettings;
void ResetCommandSettings();

// The settings this run's switches gave (bits below), as opposed to values
// from the settings file or the defaults. A setting the receiver refuses is
// reported either way; only one given here is kept out of the settings file,
// and a refused frequency or mode given here fails the run.
enum : uint32_t {
  kGivenFrequency = 1u << 0,
  kGivenMode = 1u << 1,
  kGivenVolume = 1u << 2,
  kGivenMute = 1u << 3,
  kGivenAtten = 1u << 4,
  kGivenPower = 1u << 5,
  kGivenBfo = 1u << 6,
  kGivenIfShift = 1u << 7,
  kGivenIfGain = 1u << 8,
};
extern uint32_t g_givenSettings;

// Why the receiver described by `info` refuses a value, in words that follow
// "refused: " ("outside this receiver's range 0.5 - 1300 MHz"); empty when it
// takes it. These are the driver's own limits, read from the information
// block: a driver operation that returned 0 for a value with no reason here
// failed on the link, not on the value.
std::string FrequencyRefusal(const ReceiverInfo& info, int32_t hz);
std::string ModeRefusal(const ReceiverInfo& info, int16_t mode);
std::string VolumeRefusal(const ReceiverInfo& info, int16_t volume);
std::string BfoRefusal(const ReceiverInfo& info, int16_t bfo);
std::string IfShiftRefusal(const ReceiverInfo& info, int16_t shift);
// "7.05 MHz", "1500 MHz", "0.15 MHz": a frequency in Hz as a message shows
// it; MegahertzNumber without the unit.
std::string MegahertzText(double hz);
std::string MegahertzNumber(double hz);
// "CW", "AM", ... "FM6" for a mode number; other numbers in decimal.
std::string ModeName(int16_t mode);

// The program's one pass. argv[0] is the program path as DOS gives it.
// Returns main's 16-bit status; the exit code is its low 8 bits.
int16_t TessctlMain(int argc, char** argv);
inline int ExitCodeOf(int16_t status) { return static_cast<uint8_t>(status); }

// Returns the program's globals to their start-up state, as a fresh start
// of the program finds them: the switch settings, the handle table (closing
// nothing on the receiver) and the serial link's state.
void ResetProgram();

// Resets the program and runs its one pass with `args` (args[0] the program
// path as DOS would give it) with `platform` current, then makes current
// again whichever platform was before. Returns main's 16-bit status.
int16_t RunProgramOn(platform::Platform& platform, const std::vector<std::string>& args);

int16_t ParseSwitch(const char* argument);
void ReportBadSwitch(const char* argument);
void PrintUsage();

// The longest switch text (without its '/' or '-') that ParseSwitch takes;
// a longer switch is rejected as unrecognised.
inline constexpr size_t kMaxSwitchText = 79;

// The settings file. Where it lives, for a program path and a platform's
// SettingsPlace:
// - beside the program (the directory of the program file, cut at its last
//   '/' or '\') where the platform says so, where the program runs from its
//   build tree (CMakeCache.txt beside it), or where a settings file is there
//   already and this user may write it or its directory (a portable copy, as
//   on DOS);
// - otherwise $XDG_CONFIG_HOME/tessctl/ (an absolute XDG_CONFIG_HOME; else
//   ~/.config, the real user's home from the password database). A
//   set-user-id start reads and writes there with the real user's rights.
// Reading follows a link at the file's name only to a regular file of the
// user running the program, and reads at most kSettingsReadLimit bytes (the
// rest is as if the file ended there). Writing never follows a link at the
// name: a link, anything but a regular file, or another user's file is left
// alone with one line on standard error, and so is any save that fails.
inline constexpr size_t kSettingsReadLimit = size_t{16} << 20;
void LoadSettingsFile(const char* programPath, const platform::SettingsPlace& place = platform::SettingsPlace());
void SaveSettingsFile(const char* programPath, const platform::SettingsPlace& place = platform::SettingsPlace());
int32_t ParseRangedValue(const char* text, int32_t lowest, int32_t highest, int32_t fallback);

// The settings file's path by the rule above ("" when there is no place:
// no home directory).
std::string SettingsFilePath(const char* programPath, const platform::SettingsPlace& place = platform::SettingsPlace());

// Lower case as the DOS run-time has it: only the letters A to Z change, so
// a byte above 0x7F never turns into a letter the switches know.
inline char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// ---- Numbers as the 16-bit DOS run-time reads them -------------------------
// `long` is 32 bits there. These read exactly what its strtol, atol and
// strtod read, whatever the width of the host's own long.

// strtol with a 32-bit long: blanks, a sign, an optional 0x for base 16 (or
// base 0), digits. Out-of-range values saturate at -2^31 and 2^31-1. *end is
// set after the number, or to `text` when there is none.
int32_t StrToLong32(const char* text, const char** end, int base);
// atol: StrToLong32 in base 10 with the end ignored (no digits read as 0).
int32_t AtoLong32(const char* text);
// strtod on plain decimal text only: blanks, a sign, digits with an optional
// point, an optional exponent. No hexadecimal floats, no "inf" or "nan",
// which the DOS run-time does not know either. *end as for StrToLong32.
double StrToDouble(const char* text, const char** end);

}  // namespace tess
