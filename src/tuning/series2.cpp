// The second-series main synthesizer. Like the first series it loads the
// synthesizer's control, reference and divider words together with the band
// registers (two of them here) in one message. Receivers that reach above
// 2 GHz have a frequency converter in front: frequencies above 1.6 GHz are
// folded down into the receiver's own range by mixing with 2.7 or 2.5 GHz,
// and the converter's synthesizer, a device on the receiver's two-wire bus,
// is switched between its three states only when the state changes.
#include <cstdint>

#include "link/commands.h"
#include "link/link.h"
#include "platform/console.h"
#include "record/fixed.h"
#include "record/receiver.h"
#include "tuning/tuning.h"

namespace tess {

namespace {

constexpr double kSeries2BandEdges[7] = {950000.0,    1800000.0,    30000000.0,   118000000.0,
                                         400000000.0, 1114000000.0, 21000000000.0};
constexpr uint8_t kSeries2BandBitsF0[7] = {0x4C, 0x4C, 0x4C, 0x4C, 0x4C, 0x80, 0x40};
constexpr uint8_t kSeries2BandBitsF1[7] = {0x00, 0x80, 0x40, 0xC0, 0x20, 0xA0, 0xA0};

// Bits of the two band registers that belong to other functions and keep
// their read-back value.
constexpr uint8_t kBandReg0Keep = 0x23;
constexpr uint8_t kBandReg1Keep = 0x1F;

// The converter: pass-through up to 1.6 GHz, 2.7 GHz minus the frequency up
// to 2.6 GHz, the frequency minus 2.5 GHz above.
constexpr double kFoldLowHz = 1600000000.0;
constexpr double kFoldHighHz = 2600000000.0;
constexpr double kMixUpperHz = 2700000000.0;
constexpr double kMixLowerHz = 2500000000.0;
constexpr uint8_t kConverterWords[3][4] = {
    {0x04, 0xA3, 0x99, 0x01},
    {0x02, 0xA3, 0x99, 0x86},
    {0x02, 0x71, 0x99, 0x86},
};
uint8_t ConverterAddress(uint32_t maxFrequencyKHz) {
  return maxFrequencyKHz > 2600000u ? kConverterAt4000MHz : kConverterAt2600MHz;
}

size_t BandIndexOf(double s) {
  for (size_t i = 0; i < 7; ++i) {
    if (kSeries2BandEdges[i] > s) return i;
  }
  return 6;  // only for a frequency no receiver accepts (or NaN)
}

double FirstIfFor(double s) {
  if (s < 400000000.0) return 556325000.0;
  if (s < 808000000.0) return 249125000.0;
  if (s < 1114000000.0) return -249125000.0;
  return -556325000.0;
}

}  // namespace

int16_t SetFreq2000(int16_t handle, double frequencyHz, double* tuned) {
  Receiver* rec = nullptr;
  if (LookupHandle(handle, &rec) == 0) return 0;
  if (tuned != nullptr) *tuned = frequencyHz;

  // x is what the synthesizer makes; s picks band and IF. With an IF shift x
  // is off the station, but the band and IF follow the station itself.
  double x = frequencyHz;
  double s = rec->frequencyHz;
  int16_t d = rec->bandState;
  const uint32_t maxKHz = static_cast<uint32_t>(rec->info.maxFrequencyKHz);
  if (maxKHz > 2000000u) {
    if (x > kFoldHighHz) {
      x -= kMixLowerHz;
      s -= kMixLowerHz;
      d = 2;
    } else if (x > kFoldLowHz) {
      x = kMixUpperHz - x;
      s = kMixUpperHz - s;
      d = 1;
    } else {
      d = 0;
    }
  }
  console::Printf("SetFreq2000(%.0lf): ", x);

  uint8_t reg0 = 0;
  if (!KnownBandRegister(*rec, 0, &reg0)) {
    uint8_t query = cmd::kReadBandReg0;
    if (Transact(handle, 1, &query, 1, &reg0) == 0) return 0;
  }
  uint8_t reg1 = 0;
  if (!KnownBandRegister(*rec, 1, &reg1)) {
    uint8_t query = cmd::kReadBandReg1;
    if (Transact(handle, 1, &query, 1, &reg1) == 0) return 0;
  }

  const size_t band = BandIndexOf(s);
  const double firstIf = FirstIfFor(s);
  const double lo = x + firstIf;

  uint16_t r = 0;
  uint32_t n = 0;
  double t = MainSynthDividers(static_cast<uint32_t>(rec->referenceHz), rec->mode == kModeFmw, lo, &r, &n) - firstIf;
  console::Printf("Ntot = %ld, R = %d, ", static_cast<long>(n), r);

  const uint16_t refWord = ReferenceWord(r);
  const uint32_t divWord = DividerWord(n);
  const uint8_t msg[13] = {
      cmd::kControlWord,
      kMainSynthControl,
      cmd::kReferenceWord,
      LowByte(refWord),
      HighByte16(refWord),
      cmd::kDividerWord,
      LowByte(divWord),
      LowByte(divWord >> 8),
      LowByte(divWord >> 16),
      cmd::kBandReg0,
      static_cast<uint8_t>((reg0 & kBandReg0Keep) | kSeries2BandBitsF0[band]),
      cmd::kBandReg1,
      static_cast<uint8_t>((reg1 & kBandReg1Keep) | kSeries2BandBitsF1[band]),
  };
  if (Transact(handle, 13, msg, 0, nullptr) == 0) return 0;
  RememberBandRegister(*rec, 0, msg[10]);
  RememberBandRegister(*rec, 1, msg[12]);

  if ((rec->info.features & FEAT_US_VERSION) != 0) {
    uint8_t confirm = cmd::kUsConfirm;
    uint8_t answer = 0xFF;
    if (Transact(handle, 1, &confirm, 1, &answer) == 0 || answer != 0) return 0;
  }

  if (d != rec->bandState) {
    // Recorded before the transfer: the converter is taken to be in the new
    // state whatever the bus reports.
    rec->bandState = d;
    if (d >= 0 && d <= 2) BusWrite(handle, ConverterAddress(maxKHz), 4, kConverterWords[d]);
  }

  if (d == 1) t = kMixUpperHz - t;
  if (d == 2) t = kMixLowerHz + t;
  rec->tunedFrequencyHz = t;
  if (tuned != nullptr) *tuned = t;
  return 1;
}

}  // namespace tess
