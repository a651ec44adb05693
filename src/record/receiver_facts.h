// What the programs above the driver say about a receiver: its modes under
// every name they go by (the DOS switch, the rig-control protocol, the
// panel), the bands a US version keeps out, and the way a frequency travels
// to the driver. The one place these are written; the one-shot program's
// refusals, the session, the rig-control server, the scan tool and the panel
// all read them here.
//
// Limits that the receiver itself reports (its range, volume steps, BFO and
// IF-shift ranges, how many modes it has) are not copied here: LimitsOf()
// reads them from the receiver's information block.
#pragma once

#include <cstdint>
#include <string_view>

#include "record/receiver.h"

namespace tess::facts {

inline constexpr int kModeCount = 8;

struct ModeFacts {
  int16_t number;            // the driver's mode number
  const char* name;          // as the program prints it and /M:NAME takes it: "FMN"
  char letter;               // the one-letter form /M takes: 'N'
  const char* protocolName;  // the rig-control protocol's name: "FM"
  int32_t passbandHz;        // the passband reported for it (FMN and FMM share FM and differ here)
  const char* label;         // the panel's button
};

// A band [lowHz, highHz] whose inside is kept out (the edges may be tuned).
struct Band {
  uint64_t lowHz;
  uint64_t highHz;
};

struct Table {
  ModeFacts modes[kModeCount];
  Band usLockout[2];
  // A protocol "FM" with a passband above this is the wide FM mode (FMM).
  int64_t fmWideAboveHz;
};

// The table in force (the built-in one unless a test put another in place).
const Table& Current();

// Test seam: puts `table` in force for the object's lifetime.
class ScopedTable {
 public:
  explicit ScopedTable(const Table& table);
  ~ScopedTable();
  ScopedTable(const ScopedTable&) = delete;
  ScopedTable& operator=(const ScopedTable&) = delete;

 private:
  const Table* previous_;
};
const Table& BuiltIn();

// The facts of mode `mode`, nullptr outside 0..7.
const ModeFacts* Mode(int16_t mode);
// "?" outside 0..7.
const char* ModeName(int16_t mode);
// A mode by its name or letter, any case; -1 for none.
int16_t ModeByName(std::string_view name);

// True when a US version may not tune `hz`.
bool InUsLockout(uint64_t hz);
bool InUsLockout(double hz);

// The driver's frequency argument: hertz up to 2^31 - 1; above that bit 31
// set and the low 31 bits counting 10 Hz units (rounded to the nearest).
inline constexpr uint32_t kTenHzUnits = 0x80000000u;
inline constexpr uint64_t kMaxPlainHz = 0x7FFFFFFFu;
uint32_t EncodeFrequency(uint64_t hz);
uint64_t DecodeFrequency(uint32_t arg);
double DecodeFrequencyHz(uint32_t arg);

// What the receiver's information block says of its limits.
struct Limits {
  uint64_t minHz = 0;
  uint64_t maxHz = 0;
  int16_t modeCount = 0;
  int16_t maxVolume = 0;
  int16_t bfoRange = 0;      // 0: no BFO offset control of its own
  int16_t ifShiftRange = 0;  // 0: no IF shift
  bool us = false;
  bool HasMode(int16_t mode) const { return mode >= 0 && mode < modeCount && mode < kModeCount; }
  bool Tunable(uint64_t hz) const { return hz >= minHz && hz <= maxHz && !(us && InUsLockout(hz)); }
};
Limits LimitsOf(const ReceiverInfo& info);

}  // namespace tess::facts
