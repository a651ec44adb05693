// Fuzz harness: whole runs of the program with any command line and any
// settings file, against the virtual receiver (any model, on the card or on a
// serial port, cold or warm, US or not) or against no receiver at all.
//
// Input layout (short inputs are complete too, missing bytes read as 0):
//   byte 0  where the receiver is: bits 0-1 none / card / serial / card,
//           bits 2-4 the card base (0x180 + 8 n), bits 5-6 the COM port - 1,
//           bit 7 all four COM ports in the BIOS table (else COM1 and COM2)
//   byte 1  the model (index into the model table), bit 4 US version,
//           bit 5 warm (a running receiver with a stored block), bits 6-7
//           crystal: default, 12.8 MHz, 25.6 MHz, default
//   byte 2  bit 0: a settings file exists before the run; bit 1: the BIOS
//           tick count starts two seconds before midnight
//   then    the switches, separated by '\n', up to the first NUL byte; after
//           it, the settings file's bytes
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "fuzz_input.h"
#include "sim/models.h"
#include "sim/rig.h"
#include "whole_run.h"

namespace tess::fuzz {

// Longest run a receiverless search or a cold start can take, with margin:
// see the derivation in hostile_receiver_harness.h. The virtual receiver
// answers everything, so its runs stay far below this.
inline constexpr uint64_t kCmdlineRunBoundNs = 60ull * 1000 * 1000 * 1000;

inline sim::SimOptions CmdlineRigOptions(FuzzInput& in, const std::string& programPath) {
  sim::SimOptions o;
  const uint8_t where = in.Byte();
  const uint8_t what = in.Byte();
  o.programPath = programPath;
  switch (where & 3u) {
    case 0: o.none = true; break;
    case 2: o.comPort = ((where >> 5) & 3u) + 1; break;
    default: o.cardBase = static_cast<uint16_t>(0x180 + 8 * ((where >> 2) & 7u)); break;
  }
  if ((where & 0x80u) != 0) o.comPorts = {1, 2, 3, 4};
  constexpr size_t kModels = sizeof sim::kModelRows / sizeof sim::kModelRows[0];
  o.model = sim::kModelRows[(what & 0x0Fu) % kModels].code;
  o.modelGiven = true;
  o.us = (what & 0x10u) != 0;
  o.warm = (what & 0x20u) != 0;
  const unsigned xtal = (what >> 6) & 3u;
  if (xtal == 1) o.xtalKHz = 12800;
  if (xtal == 2) o.xtalKHz = 25600;
  return o;
}

inline std::string CheckCmdlineSettings(const uint8_t* data, size_t size) {
  static ScratchDir dir;
  FuzzInput in(data, size);
  sim::SimOptions options = CmdlineRigOptions(in, dir.ProgramPath());
  const uint8_t flags = in.Byte();
  const bool fileExists = (flags & 1u) != 0;
  if ((flags & 2u) != 0) options.ticks = 0x1800B0 - 36;
  const std::string rest = in.Rest();
  const size_t nul = rest.find('\0');
  const std::string switches = rest.substr(0, nul);
  std::optional<std::string> settings;
  if (fileExists) settings = nul == std::string::npos ? std::string() : rest.substr(nul + 1);

  dir.PrepareSettings(settings);
  RunOutcome outcome;
  {
    sim::Rig rig(options);
    rig.log().KeepInMemory(false);
    outcome = RunMain(rig.machine(), SplitArguments(dir.ProgramPath(), switches), kCmdlineRunBoundNs);
  }
  return CheckOutcome(outcome, kCmdlineRunBoundNs, settings, dir.SettingsPath());
}

}  // namespace tess::fuzz
