// Signal strength by closed formula: model 256 (piecewise lines over the
// adjusted meter byte) and the second series (power and exponential laws,
// different inside the 400 MHz to 1114 MHz band).
#include <cmath>

#include "link/commands.h"
#include "link/link.h"
#include "record/fixed.h"
#include "record/receiver.h"
#include "signal/signal.h"

namespace tess {

namespace {

// FM modes (2, 3, 6, 7) have bit 1 set; model 256 meters them differently.
bool FmFamily(int16_t mode) { return (static_cast<uint16_t>(mode) & 2u) != 0; }

// One meter exchange. The send and receive results are not examined; a
// reply that never came reads as 0.
uint8_t ReadMeter(int16_t handle, uint8_t command) {
  uint8_t reply = 0;
  SendByte(handle, command);
  ReceiveByte(handle, &reply);
  return reply;
}

// x = a r^p + c for the negative powers: at r = 0 it has no finite value,
// and as r falls toward 0 it grows past any reading, so it reads full scale.
constexpr double kFullScale = 120.0;

}  // namespace

int16_t FinishSignal(double x) {
  if (!(x >= 0.0)) return 0;  // negative, or NaN
  if (x > kFullScale) x = kFullScale;
  return TruncToI16(x + 0.5);
}

uint8_t SignalFirstSeriesCommand(int16_t mode) {
  if (FmFamily(mode)) return mode == kModeFmw ? cmd::kMeterFmw : cmd::kMeterFm;
  return cmd::kMeter;
}

int16_t SignalFirstSeriesValue(int16_t mode, uint8_t reply) {
  double x;
  if (FmFamily(mode)) {
    const uint8_t b = static_cast<uint8_t>(reply - 60u);
    if (b <= 8) {
      x = 1.2 * b;
    } else if (b <= 65) {
      x = 0.54 * b + 5.28;
    } else if (b <= 110) {
      x = 0.4 * b + 16.0;
    } else {
      x = 1.2 * b - 72.0;
    }
  } else {
    const uint8_t b = static_cast<uint8_t>(256u - reply);
    if (b <= 20) {
      x = 0.775 * b;
    } else if (b <= 130) {
      x = 0.25 * b + 10.5;
    } else if (b <= 170) {
      x = 0.52 * b - 26.0;
    } else if (b <= 190) {
      x = 1.1 * b - 125.0;
    } else {
      x = 1.7 * b - 236.0;
    }
  }
  return FinishSignal(x);
}

int16_t SignalFirstSeries(int16_t handle) {
  const Receiver* rec = RecordOf(handle);
  if (rec == nullptr) return 0;
  return SignalFirstSeriesValue(rec->mode, ReadMeter(handle, SignalFirstSeriesCommand(rec->mode)));
}

uint8_t SignalSeries2Command(int16_t mode) {
  return mode == kModeFmn || mode == kModeFm6 ? cmd::kMeterFmn : cmd::kMeter;
}

int16_t SignalSeries2Value(int16_t mode, double frequencyHz, uint8_t reply) {
  const bool upper = frequencyHz >= 400000000.0 && frequencyHz < 1114000000.0;
  const double r = reply;
  double x;
  switch (mode) {
    case kModeFmw:
    case kModeFmm:
      if (upper) {
        if (reply == 0) return FinishSignal(kFullScale);
        x = 27.0 * std::pow(r / 100.0, -1.3) - 25.0;
      } else {
        // The square root has no real value below 30: read it as at 30.
        x = 105.0 - 8.0 * std::pow(r < 30.0 ? 0.0 : r - 30.0, 0.5);
      }
      break;
    case kModeFmn:
    case kModeFm6:
      x = upper ? 2.5 * std::exp((r - 90.0) / 10.0) - 2.5 : 2.5 * std::exp((r - 60.0) / 24.0) - 2.5;
      break;
    default:
      // CW, AM, LSB, USB (and any other mode number).
      if (reply == 0) return FinishSignal(kFullScale);
      x = upper ? 20.0 * std::pow(r / 90.0, -3.2) - 20.0 : 20.0 * std::pow(r / 260.0, -1.5) - 22.0;
      // CW and the sidebands are scaled twice as high as AM.
      if (mode != kModeAm) x = 2.0 * x;
      break;
  }
  return FinishSignal(x);
}

int16_t SignalSeries2(int16_t handle) {
  const Receiver* rec = RecordOf(handle);
  if (rec == nullptr) return 0;
  return SignalSeries2Value(rec->mode, rec->frequencyHz, ReadMeter(handle, SignalSeries2Command(rec->mode)));
}

}  // namespace tess
