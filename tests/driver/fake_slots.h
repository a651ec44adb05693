// Stand-in operation slots for tests of the driver core: they send nothing
// and print a marker into the program's output, so a test sees where in the
// trace the tuner or the BFO was called and with what.
#pragma once

#include <cstdint>

#include "driver/driver.h"
#include "driver/internal.h"
#include "platform/console.h"

namespace tess::test {

inline int16_t FakeTune(int16_t, double frequencyHz, double* tuned) {
  console::Printf("[tune %.0f] ", frequencyHz);
  if (tuned != nullptr) *tuned = frequencyHz;
  return 1;
}

inline int16_t FakeBfo(int16_t, int16_t offsetHz) {
  console::Printf("[bfo %d] ", offsetHz);
  return 1;
}

inline int16_t FakeAgc(int16_t, int16_t on) {
  console::Printf("[agc %d] ", on);
  return 1;
}

inline int16_t FakeIfGain(int16_t, int16_t gain) {
  console::Printf("[ifgain %d] ", gain);
  return 1;
}

// A first-series record in the state set-up leaves model 266 in: limits,
// 4 modes, AM at 10 MHz, with the tuner and BFO replaced by the fakes.
inline void PrepareFirstSeries(Receiver& r, uint16_t model = 266, int16_t modeCount = 4) {
  SetModelCode(r, model);
  r.info.infoSize = kInfoSize;
  r.info.minFrequencyHz = 150000;
  r.info.maxFrequencyHz = 1500000000;
  r.info.maxFrequencyKHz = 1500000;
  r.info.modeCount = modeCount;
  r.info.maxVolume = 31;
  r.info.bfoRange = 3000;
  r.frequencyArg = 10000000;
  r.frequencyHz = 10000000.0;
  r.mode = kModeAm;
  r.referenceHz = 12800000;
  r.crossoverHz = 513000000.0;
  r.opTune = FakeTune;
  r.opBfo = FakeBfo;
  r.opAgc = FakeAgc;
  r.opIfGain = FakeIfGain;
}

}  // namespace tess::test
