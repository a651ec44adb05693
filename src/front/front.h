// The command-line front end: the program's one pass, the switches and the
// settings file.
#pragma once

#include <cstdint>
#include <string>

namespace tess {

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
};

inline constexpr CommandSettings kDefaultCommandSettings = {
    .port = 0, .irq = 0, .frequency = 10000000, .mode = 1, .volume = 5, .mute = 0, .atten = 0,
    .power = 1, .bfo = 0, .ifShift = 0, .agc = 1, .ifGain = 100, .showLogo = 1, .quiet = 0};

extern CommandSettings g_commandSettings;
void ResetCommandSettings();

// The program's one pass. argv[0] is the program path as DOS gives it.
// Returns main's 16-bit status; the exit code is its low 8 bits.
int16_t TessctlMain(int argc, char** argv);
inline int ExitCodeOf(int16_t status) { return static_cast<uint8_t>(status); }

int16_t ParseSwitch(const char* argument);
void ReportBadSwitch(const char* argument);
void PrintUsage();

void LoadSettingsFile(const char* programPath);
void SaveSettingsFile(const char* programPath);
int32_t ParseRangedValue(const char* text, int32_t lowest, int32_t highest, int32_t fallback);

// The settings file's path for a program path: the directory of the program
// file (cut at its last '/' or '\') followed by "tessctl.ini".
std::string SettingsFilePath(const char* programPath);

}  // namespace tess
