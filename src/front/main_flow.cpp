// The program's one pass: remembered settings, then the switches over them,
// the banner, one receiver found and opened, every setting pushed into it in
// a fixed order, the signal strength read, the settings remembered, the
// receiver closed, and the signal strength handed back as the exit status.
// What went wrong on the way (a value the receiver refused, a receiver that
// stopped answering) is one line each on standard error; standard output
// carries the same bytes either way.
#include <cstdio>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "driver/program_state.h"
#include "front/front.h"
#include "platform/console.h"
#include "link/link.h"
#include "platform/platform.h"
#include "record/model_traits.h"

namespace tess {

CommandSettings g_commandSettings = kDefaultCommandSettings;

uint32_t g_givenSettings = 0;

void ResetCommandSettings() {
  g_commandSettings = kDefaultCommandSettings;
  g_givenSettings = 0;
}

void ResetProgram() {
  ResetCommandSettings();
  ResetDriverState();
}

int16_t RunProgramOn(platform::Platform& platform, const std::vector<std::string>& args) {
  platform::ScopedCurrent current(platform);
  ResetProgram();
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  return TessctlMain(static_cast<int>(copy.size()), argv.data());
}

namespace {

void PrintBanner() {
  console::Printf("Tessaro (R) for DOS, Version %s\n", kVersionText);
  console::Printf("Copyright (C) Tessaro Radio. All rights reserved.\n");
  console::Printf("\n");
}

void PrintModelLine(int16_t handle) {
  ReceiverInfo info{};
  info.infoSize = kInfoSize;
  GetReceiverInfo(handle, &info);
  std::string name = ModelDisplayName(info.model);
  name += info.linkKind != 0 ? "e" : "i";
  if ((info.features & FEAT_US_VERSION) != 0) name += " (US version)";
  // The port shown is the hardware address in use (the UART base for a
  // serial unit), not the number given with /P.
  Receiver* record = nullptr;
  const unsigned ioBase = LookupHandle(handle, &record) != 0 ? record->ioBase : 0;
  console::Printf("A %s was found at port %x\n", name.c_str(), ioBase);
}

}  // namespace

int16_t TessctlMain(int argc, char** argv) {
  CommandSettings& s = g_commandSettings;
  const std::string programPath = platform::Current().ProgramPath(argc > 0 ? argv[0] : nullptr);

  const platform::SettingsPlace settingsPlace = platform::Current().Settings();
  LoadSettingsFile(programPath.c_str(), settingsPlace);
  // What the settings file (or the defaults) said: a refused value from the
  // command line is not remembered, these stay.
  const CommandSettings remembered = s;

  // Right to left: the leftmost of repeated switches is stored last and wins.
  for (int i = argc - 1; i >= 1; --i) {
    const char* argument = argv[i];
    if (argument[0] != '-' && argument[0] != '/') {
      ReportBadSwitch(argument);
      return -1;
    }
    if (ParseSwitch(argument) == 0) return -1;
  }

  if (s.showLogo != 0 && s.quiet == 0) PrintBanner();

  const uint32_t portSpec = (static_cast<uint32_t>(s.irq) << 16) | s.port;
  const int16_t handle = OpenReceiver(portSpec);
  if (handle == 0) {
    console::Printf("Could not find a Tessaro receiver at port %x\n", static_cast<unsigned>(s.port));
    return -1;
  }

  if (s.quiet == 0) PrintModelLine(handle);

  Receiver* record = nullptr;
  LookupHandle(handle, &record);
  const ReceiverInfo info = record->info;
  const unsigned ioBase = record->ioBase;

  // Every setting goes out whatever became of the one before, as it always
  // has. A value the driver refused (it returned 0, and the receiver's limits
  // say why) is reported on standard error; a 0 with no such reason was a
  // link failure, which the signal query below reports. The driver refuses
  // power, mute and the attenuator on no model, so only these are checked.
  bool failRun = false;
  const auto check = [&](int16_t done, uint32_t given, const std::string& value, const std::string& reason,
                         auto field) {
    if (done != 0 || reason.empty()) return;
    const bool fromCommandLine = (g_givenSettings & given) != 0;
    console::ErrorLine("%s%s refused: %s", value.c_str(), fromCommandLine ? "" : " (from the settings file)",
                       reason.c_str());
    if (!fromCommandLine) return;
    s.*field = remembered.*field;
    // The run's result is a reading at the frequency and in the mode asked
    // for; without them there is none.
    if (given == kGivenFrequency || given == kGivenMode) failRun = true;
  };
  const std::string hz = " Hz";
  SetPower(handle, s.power);
  check(SetMode(handle, s.mode), kGivenMode, "mode " + ModeName(s.mode), ModeRefusal(info, s.mode),
        &CommandSettings::mode);
  check(SetFrequency(handle, s.frequency), kGivenFrequency, "frequency " + MegahertzText(s.frequency),
        FrequencyRefusal(info, s.frequency), &CommandSettings::frequency);
  check(SetBfo(handle, s.bfo), kGivenBfo, "BFO offset " + std::to_string(s.bfo) + hz, BfoRefusal(info, s.bfo),
        &CommandSettings::bfo);
  check(SetIfShift(handle, s.ifShift), kGivenIfShift, "IF shift " + std::to_string(s.ifShift) + hz,
        IfShiftRefusal(info, s.ifShift), &CommandSettings::ifShift);
  check(SetVolume(handle, s.volume), kGivenVolume, "volume " + std::to_string(s.volume),
        VolumeRefusal(info, s.volume), &CommandSettings::volume);
  // AGC and manual IF gain are remembered, never sent.
  SetMute(handle, s.mute);
  SetAtten(handle, s.atten);

  int16_t result = GetSignalStrength(handle);
  if (LastReplyMissing(handle) == 1) {
    // A missing meter reply reads as 0, the strongest signal to every
    // reader: it must not pass for a reading.
    console::ErrorLine("the receiver at port %x did not answer the signal-strength query", ioBase);
    failRun = true;
  }
  SaveSettingsFile(programPath.c_str(), settingsPlace);
  CloseReceiver(handle);
  return failRun ? static_cast<int16_t>(-1) : result;
}

}  // namespace tess
