// Signal strength by calibration table: the first-series receivers other
// than model 256. The meter's response changes with frequency, so the
// readers interpolate calibration values measured at fixed frequencies; the
// steps in the calibration at the first-IF band changes (50, 300, 513, 798
// and 1106 MHz) are pairs of rows one hertz apart.
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "link/commands.h"
#include "link/link.h"
#include "record/fixed.h"
#include "record/receiver.h"
#include "signal/signal.h"

namespace tess {

namespace {

struct CalibrationRow {
  uint32_t frequencyHz;
  int16_t levelOther;  // scale factor S for CW, AM, LSB, USB, FMM, FM6
  int16_t levelFmw;    // scale factor S for FMW
  int16_t fmnZero;     // FMN: reply at which the reading is 0 (B)
  int16_t fmnSlope1;   // FMN: reading per reply step below the knee, x100 (C)
  int16_t fmnSlope2;   // FMN: reading per reply step above the knee, x100 (D)
  int16_t fmnFloor;    // FMN: level at the zero reply (A)
  int16_t fmnKnee;     // FMN: level where the slope changes (E)
};

constexpr CalibrationRow kSignalCalibration[] = {
    {1000000, -550, -365, 103, 120, 260, -103, -50},
    {2000000, -550, -365, 70, 90, 225, -130, -68},
    {20000000, -575, -365, 76, 100, 210, -135, -75},
    {49999999, -550, -365, 93, 125, 210, -127, -70},
    {50000000, -550, -365, 96, 130, 250, -125, -60},
    {100000000, -575, -367, 85, 110, 210, -130, -75},
    {150000000, -585, -375, 80, 107, 205, -133, -75},
    {200000000, -590, -375, 80, 110, 210, -135, -75},
    {250000000, -575, -360, 78, 105, 210, -135, -75},
    {299999999, -565, -360, 74, 100, 190, -133, -75},
    {300000000, -605, -390, 55, 75, 180, -127, -75},
    {350000000, -600, -390, 53, 70, 185, -128, -80},
    {400000000, -600, -390, 53, 70, 185, -128, -80},
    {450000000, -600, -390, 56, 75, 180, -130, -80},
    {500000000, -580, -370, 60, 80, 185, -133, -80},
    {512999999, -590, -370, 67, 90, 170, -131, -80},
    {513000000, -540, -300, 77, 85, 200, -128, -80},
    {550000000, -540, -300, 74, 85, 200, -130, -80},
    {600000000, -560, -310, 79, 90, 180, -129, -85},
    {650000000, -575, -310, 80, 90, 180, -127, -85},
    {700000000, -580, -310, 79, 90, 180, -130, -85},
    {750000000, -580, -300, 82, 90, 180, -128, -85},
    {797999999, -570, -285, 78, 90, 175, -130, -85},
    {798000000, -500, -288, 77, 90, 165, -131, -85},
    {850000000, -505, -285, 69, 90, 185, -131, -70},
    {900000000, -510, -285, 68, 90, 185, -132, -70},
    {950000000, -500, -285, 77, 90, 185, -124, -70},
    {1000000000, -495, -280, 90, 100, 180, -119, -70},
    {1050000000, -490, -280, 87, 100, 185, -124, -70},
    {1105999999, -480, -280, 88, 100, 190, -123, -70},
    {1106000000, -450, -260, 91, 100, 160, -123, -80},
    {1150000000, -460, -260, 85, 90, 150, -122, -80},
    {1200000000, -465, -260, 86, 90, 160, -118, -75},
    {1250000000, -465, -265, 80, 90, 140, -118, -75},
    {1300000000, -482, -270, 75, 90, 165, -121, -65},
};
constexpr size_t kCalibrationRows = sizeof kSignalCalibration / sizeof kSignalCalibration[0];
static_assert(kCalibrationRows == 35);

struct BandPoint {
  uint32_t frequencyKHz;
  int16_t levelFmw;
  int16_t levelOther;
};

constexpr BandPoint kBandCalibration[] = {
    {1000, -160, -320},    {2000, -160, -320},    {30000, -160, -320},   {130000, -160, -320},
    {299000, -170, -330},  {300250, -270, -420},  {402000, -270, -420},  {500120, -280, -440},
    {514000, -290, -450},  {601000, -290, -470},  {700000, -290, -460},  {825300, -260, -420},
    {1020300, -260, -410}, {1105000, -260, -420}, {1106000, -170, -320}, {1200000, -150, -300},
    {1300000, -150, -300}, {1350000, -150, -300}, {1450000, -150, -300},
};
static_assert(sizeof kBandCalibration / sizeof kBandCalibration[0] == 19);

template <typename Row, size_t N, typename Key>
constexpr bool Ascending(const Row (&rows)[N], Key key) {
  for (size_t i = 1; i < N; ++i) {
    if (!(key(rows[i - 1]) < key(rows[i]))) return false;
  }
  return true;
}
static_assert(Ascending(kSignalCalibration, [](const CalibrationRow& r) { return r.frequencyHz; }));
static_assert(Ascending(kBandCalibration, [](const BandPoint& p) { return p.frequencyKHz; }));

// The calibration values at one frequency, as real numbers.
struct Calibration {
  double levelOther, levelFmw, fmnZero, fmnSlope1, fmnSlope2, fmnFloor, fmnKnee;
};

Calibration Values(const CalibrationRow& row) {
  return {double(row.levelOther), double(row.levelFmw), double(row.fmnZero),  double(row.fmnSlope1),
          double(row.fmnSlope2),  double(row.fmnFloor), double(row.fmnKnee)};
}

Calibration CalibrationAt(double f) {
  size_t i = 0;
  while (i < kCalibrationRows && static_cast<double>(kSignalCalibration[i].frequencyHz) < f) ++i;
  // Above the last row (1300 MHz, in reach of model 306) the last row holds,
  // as the first row holds below 1 MHz.
  if (i == kCalibrationRows) return Values(kSignalCalibration[kCalibrationRows - 1]);
  if (i == 0 || static_cast<double>(kSignalCalibration[i].frequencyHz) == f) return Values(kSignalCalibration[i]);
  const Calibration lo = Values(kSignalCalibration[i - 1]);
  const Calibration hi = Values(kSignalCalibration[i]);
  const double f0 = kSignalCalibration[i - 1].frequencyHz;
  const double f1 = kSignalCalibration[i].frequencyHz;
  const double t = (f - f0) / (f1 - f0);
  auto mix = [t](double a, double b) { return a + (b - a) * t; };
  return {mix(lo.levelOther, hi.levelOther), mix(lo.levelFmw, hi.levelFmw),   mix(lo.fmnZero, hi.fmnZero),
          mix(lo.fmnSlope1, hi.fmnSlope1),   mix(lo.fmnSlope2, hi.fmnSlope2), mix(lo.fmnFloor, hi.fmnFloor),
          mix(lo.fmnKnee, hi.fmnKnee)};
}

// The meter's law for the AM-type detector: a repeated logarithm of the
// reply. The reply's minimum keeps every logarithm's argument positive.
double RepeatedLog(double r) { return 0.236 + std::log10(1.0 + std::log10(std::log10(std::log10(r)))); }

uint8_t ReadMeter(int16_t handle, uint8_t command) {
  uint8_t reply = 0;  // a reply that never came reads as 0
  SendByte(handle, command);
  ReceiveByte(handle, &reply);
  return reply;
}

}  // namespace

uint16_t BandIndex(uint32_t kHz) {
  if (kHz < 2000) return 1;
  if (kHz < 30000) return 2;
  if (kHz < 130000) return 3;
  if (kHz < 300000) return 4;
  if (kHz < 402000) return 6;
  if (kHz < 513000) return 7;
  if (kHz < 601000) return 9;
  if (kHz < 798000) return 10;
  if (kHz < 1020300) return 12;
  if (kHz < 1106000) return 13;
  if (kHz < 1200000) return 15;
  if (kHz < 1300000) return 16;
  if (kHz < 1350000) return 17;
  return 18;
}

double LinearInterpolate(int32_t x0, int16_t y0, int32_t x1, int16_t y1, int32_t x) {
  if (x1 == x0) return 0.0;
  const double dy = static_cast<double>(static_cast<int32_t>(y1) - y0);
  const double dx = static_cast<double>(static_cast<int64_t>(x) - x0);
  const double span = static_cast<double>(static_cast<int64_t>(x1) - x0);
  return y0 + dy * dx / span;
}

uint8_t SignalByTableCommand(int16_t mode) { return mode == kModeFmn ? cmd::kMeterFmn : cmd::kMeter; }

int16_t SignalByTableValue(int16_t mode, double frequencyHz, uint8_t reply) {
  const Calibration c = CalibrationAt(frequencyHz);
  double x;
  if (mode == kModeFmn) {
    // Two straight segments over the reply, joined at the knee.
    const double a = c.fmnFloor, b = c.fmnZero, e = c.fmnKnee;
    const double slope1 = c.fmnSlope1 / 100.0, slope2 = c.fmnSlope2 / 100.0;
    const double r = reply;
    double y = (r - b) * slope1 + a;
    if (y >= e) y = (r - b) * slope2 + e - (e - a) * slope2 / slope1;
    x = y - a;
  } else {
    const double s = mode == kModeFmw ? c.levelFmw : c.levelOther;
    const double r = reply < 19 ? 19.0 : static_cast<double>(reply);
    x = s * RepeatedLog(r);
  }
  return FinishSignal(x);
}

int16_t SignalByTable(int16_t handle) {
  const Receiver* rec = RecordOf(handle);
  if (rec == nullptr) return 0;
  return SignalByTableValue(rec->mode, rec->frequencyHz, ReadMeter(handle, SignalByTableCommand(rec->mode)));
}

uint8_t SignalThirdSeriesCommand(int16_t mode) { return SignalByTableCommand(mode); }

int16_t SignalThirdSeriesValue(int16_t mode, double frequencyHz, uint8_t reply) {
  if (mode == kModeFmn) return FinishSignal(SignalByTableValue(mode, frequencyHz, reply) - 20.0);
  const uint32_t kHz = TruncToU32(frequencyHz / 1000.0 + 0.5);
  const uint16_t d = BandIndex(kHz);
  const BandPoint& p0 = kBandCalibration[d - 1];
  const BandPoint& p1 = kBandCalibration[d];
  const bool fmw = mode == kModeFmw;
  const double s = LinearInterpolate(static_cast<int32_t>(p0.frequencyKHz), fmw ? p0.levelFmw : p0.levelOther,
                                     static_cast<int32_t>(p1.frequencyKHz), fmw ? p1.levelFmw : p1.levelOther,
                                     static_cast<int32_t>(kHz));
  const double r = reply < 20 ? 20.0 : static_cast<double>(reply);
  return FinishSignal(s * RepeatedLog(r));
}

int16_t SignalThirdSeries(int16_t handle) {
  const Receiver* rec = RecordOf(handle);
  if (rec == nullptr) return 0;
  return SignalThirdSeriesValue(rec->mode, rec->frequencyHz,
                                ReadMeter(handle, SignalThirdSeriesCommand(rec->mode)));
}

}  // namespace tess
