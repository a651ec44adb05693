// The virtual receiver's lasting state, and the small text file that keeps
// it between runs (tessctl-sim --state FILE), so that consecutive runs meet a
// receiver that kept running, as a real one does between two program runs.
//
// The file is one "key value..." line per item between a header line and an
// "end" line; numbers are hexadecimal bytes and words, flags 0 or 1:
//
//   tessctl-sim receiver state 1
//   model 010a
//   running 1
//   ...
//   end
//
// A file that is not exactly of this form is refused as a whole.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace tess::sim {

// The words loaded into one synthesizer.
struct SynthWords {
  bool hasControl = false;
  bool hasReference = false;
  bool hasDivider = false;
  uint8_t control = 0;
  uint16_t reference = 0;
  std::array<uint8_t, 3> divider = {0, 0, 0};
};

struct ReceiverState {
  uint16_t model = 0;
  bool running = false;  // a cold start closed since the last reset
  bool power = false;
  uint8_t volume = 5;
  bool mute = false;
  bool atten = false;
  uint8_t demodulator = 0x5F;  // the last of 0x5E..0x61
  // The stored settings block; a fresh receiver's reads back erased.
  std::array<uint8_t, 16> block = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                   0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  uint8_t latch = 0;
  uint8_t band0 = 0;
  uint8_t band1 = 0;
  // Which synthesizer the select bytes have connected to the command words.
  bool mainSelected = false;
  bool bfoSelected = false;
  SynthWords main;
  SynthWords bfo;
  uint16_t dac = 0;            // last 0x0B value
  uint8_t converterState = 0;  // 0, 1 or 2
  uint8_t lineDivisor = 12;    // serial line speed, 115200 / divisor
  uint8_t usSetup1 = 0;        // 0x7B argument
  uint8_t usSetup2 = 0;        // 0x7C argument
  bool tuningAccepted = false;  // what 0x93 reports (0 when true)
};

std::string FormatState(const ReceiverState& state);
// Parses a whole state file's text; on any fault returns false with a
// one-line *error ("line N: ...").
bool ParseState(const std::string& text, ReceiverState* state, std::string* error);

// Loads `path`. A missing file is not an error: *exists is set false and
// *state is left alone.
bool LoadStateFile(const std::string& path, ReceiverState* state, bool* exists, std::string* error);
// Replaces `path` safely: a temporary file beside it, then a rename.
bool SaveStateFile(const std::string& path, const ReceiverState& state, std::string* error);

}  // namespace tess::sim
