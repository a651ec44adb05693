// The virtual receiver's signal meter, family by family (see meter.h).
#include "sim/meter.h"

#include <algorithm>
#include <cmath>

namespace tess::sim {
namespace {

// ---- The first model's meter ----
// The FM counters (0x10, 0x11) idle at 60 and count up with the signal; the
// AGC meter (0x42) idles at 0 (256) and counts down. Each chart is a chain of
// straight pieces over the count away from idle: from `first` count on, the
// level is slope x count + intercept.
struct Piece {
  int first;
  double slope;
  double intercept;
};
constexpr Piece kFirstFmChart[] = {{0, 1.2, 0.0}, {9, 0.54, 5.28}, {66, 0.4, 16.0}, {111, 1.2, -72.0}};
constexpr Piece kFirstAgcChart[] = {
    {0, 0.775, 0.0}, {21, 0.25, 10.5}, {131, 0.52, -26.0}, {171, 1.1, -125.0}, {191, 1.7, -236.0}};

template <size_t N>
double OnPieces(const Piece (&chart)[N], int count) {
  const Piece* piece = &chart[0];
  for (const Piece& p : chart) {
    if (count >= p.first) piece = &p;
  }
  return piece->slope * count + piece->intercept;
}

// ---- The second series ----
// Detector laws, with a second set of constants for the UHF front end that
// serves 400 MHz up to (not including) 1114 MHz.
bool UhfFrontEnd(double hz) { return hz >= 400e6 && hz < 1114e6; }

std::optional<double> SecondSeriesChart(int mode, double hz, uint8_t reply) {
  const double r = reply;
  const bool uhf = UhfFrontEnd(hz);
  double level = 0;
  if (mode == kFmw || mode == kFmm) {
    // The wide detector's limiter current: falls as the signal rises.
    if (uhf) {
      if (reply == 0) return std::nullopt;
      level = 27.0 * std::pow(r / 100.0, -1.3) - 25.0;
    } else {
      if (r < 30.0) return std::nullopt;
      level = 105.0 - 8.0 * std::sqrt(r - 30.0);
    }
  } else if (mode == kFmn || mode == kFm6) {
    // The narrow detector's quieting: rises exponentially with the signal.
    level = uhf ? 2.5 * std::exp((r - 90.0) / 10.0) - 2.5 : 2.5 * std::exp((r - 60.0) / 24.0) - 2.5;
  } else {
    // The AGC voltage: a power law, falling as the signal rises; the
    // product detector's AGC runs at half the AM detector's gain, so its
    // chart counts twice the level per step.
    if (reply == 0) return std::nullopt;
    level = uhf ? 20.0 * std::pow(r / 90.0, -3.2) - 20.0 : 20.0 * std::pow(r / 260.0, -1.5) - 22.0;
    if (mode != kAm) level *= 2.0;
  }
  return level;
}

// ---- The table-calibrated first series and the third series ----
// The AGC meter follows a repeated logarithm of its byte, scaled by a
// factor that the maker measured band by band (a low byte is a strong
// signal); bytes below 19 (20 on the third series) are never put out.
double RepeatedLog(double r) { return 0.236 + std::log10(1.0 + std::log10(std::log10(std::log10(r)))); }

// The first series' calibration, measured at these frequencies (Hz); in
// between the values run straight from one to the next. Pairs one hertz
// apart are where a front end changes. Per row: the AGC scale for the modes
// but wide FM, for wide FM; then the narrow-FM meter: the byte at zero
// level, the level per byte (x100) below and above the knee, the level
// at zero and at the knee (on the meter's own, offset scale).
struct CalibrationRow {
  uint32_t hz;
  int16_t agcScale;
  int16_t agcScaleFmw;
  int16_t fmnZero;
  int16_t fmnSlopeLow;
  int16_t fmnSlopeHigh;
  int16_t fmnFloor;
  int16_t fmnKnee;
};
constexpr CalibrationRow kCalibration[] = {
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

struct RowValues {
  double agcScale, agcScaleFmw, fmnZero, fmnSlopeLow, fmnSlopeHigh, fmnFloor, fmnKnee;
};

RowValues ValuesOf(const CalibrationRow& r) {
  return RowValues{double(r.agcScale), double(r.agcScaleFmw), double(r.fmnZero), double(r.fmnSlopeLow),
                   double(r.fmnSlopeHigh), double(r.fmnFloor), double(r.fmnKnee)};
}

RowValues CalibrationAt(double hz) {
  constexpr size_t n = std::size(kCalibration);
  size_t i = 0;
  while (i < n && kCalibration[i].hz < hz) ++i;
  // Below the first row its values hold; above the last, the last row's.
  if (i == n) return ValuesOf(kCalibration[n - 1]);
  if (i == 0 || kCalibration[i].hz == hz) return ValuesOf(kCalibration[i]);
  const RowValues a = ValuesOf(kCalibration[i - 1]);
  const RowValues b = ValuesOf(kCalibration[i]);
  const double t = (hz - kCalibration[i - 1].hz) / (double(kCalibration[i].hz) - kCalibration[i - 1].hz);
  auto mix = [t](double x, double y) { return x + (y - x) * t; };
  return RowValues{mix(a.agcScale, b.agcScale),       mix(a.agcScaleFmw, b.agcScaleFmw),
                   mix(a.fmnZero, b.fmnZero),         mix(a.fmnSlopeLow, b.fmnSlopeLow),
                   mix(a.fmnSlopeHigh, b.fmnSlopeHigh), mix(a.fmnFloor, b.fmnFloor),
                   mix(a.fmnKnee, b.fmnKnee)};
}

// The narrow-FM quieting meter: two straight pieces over the byte, meeting
// at the knee.
double FirstSeriesFmnChart(double hz, uint8_t reply) {
  const RowValues v = CalibrationAt(hz);
  const double low = v.fmnSlopeLow / 100.0;
  const double high = v.fmnSlopeHigh / 100.0;
  const double r = reply;
  double y = (r - v.fmnZero) * low + v.fmnFloor;
  if (y >= v.fmnKnee) {
    const double kneeByte = v.fmnZero + (v.fmnKnee - v.fmnFloor) / low;
    y = (r - kneeByte) * high + v.fmnKnee;
  }
  return y - v.fmnFloor;
}

std::optional<double> TableChart(int mode, double hz, uint8_t reply) {
  if (mode == kFmn) return FirstSeriesFmnChart(hz, reply);
  if (reply < 19) return std::nullopt;
  const RowValues v = CalibrationAt(hz);
  return (mode == kFmw ? v.agcScaleFmw : v.agcScale) * RepeatedLog(reply);
}

// The third series' AGC scale, measured at these frequencies (kHz), for
// wide FM and for the other modes. Its front ends change near 300, 513, 798
// and 1106 MHz; within each front end's range the scale runs straight
// through the two points measured there (and on past them to the range's
// edges).
struct BandPoint {
  uint32_t khz;
  int16_t scaleFmw;
  int16_t scale;
};
constexpr BandPoint kBandPoints[] = {
    {1000, -160, -320},
    {2000, -160, -320},
    {30000, -160, -320},
    {130000, -160, -320},
    {299000, -170, -330},
    {300250, -270, -420},
    {402000, -270, -420},
    {500120, -280, -440},
    {514000, -290, -450},
    {601000, -290, -470},
    {700000, -290, -460},
    {825300, -260, -420},
    {1020300, -260, -410},
    {1105000, -260, -420},
    {1106000, -170, -320},
    {1200000, -150, -300},
    {1300000, -150, -300},
    {1350000, -150, -300},
    {1450000, -150, -300},
};
// Each range, from where it starts (kHz), and the two points it is drawn through.
struct FrontEndRange {
  uint32_t fromKhz;
  int lower;
};
constexpr FrontEndRange kRanges[] = {
    {0, 0},         {2000, 1},      {30000, 2},     {130000, 3},     {300000, 5},     {402000, 6},      {513000, 8},
    {601000, 9},    {798000, 11},   {1020300, 12},  {1106000, 14},   {1200000, 15},   {1300000, 16},    {1350000, 17},
};

std::optional<double> ThirdSeriesChart(int mode, double hz, uint8_t reply) {
  if (mode == kFmn) {
    // The narrow-FM meter is the first series', read 20 lower.
    return FirstSeriesFmnChart(hz, reply) - 20.0;
  }
  if (reply < 20) return std::nullopt;
  const uint32_t khz = static_cast<uint32_t>(hz / 1000.0 + 0.5);
  int lower = 0;
  for (const FrontEndRange& r : kRanges) {
    if (khz >= r.fromKhz) lower = r.lower;
  }
  const BandPoint& a = kBandPoints[lower];
  const BandPoint& b = kBandPoints[lower + 1];
  const double ya = mode == kFmw ? a.scaleFmw : a.scale;
  const double yb = mode == kFmw ? b.scaleFmw : b.scale;
  const double scale = ya + (yb - ya) * (double(khz) - double(a.khz)) / (double(b.khz) - double(a.khz));
  return scale * RepeatedLog(reply);
}

}  // namespace

uint8_t MeterOutputModes(MeterReader meter, uint8_t command) {
  const uint8_t fmNarrowish = static_cast<uint8_t>(ModeBit(kFmn) | ModeBit(kFmm) | ModeBit(kFm6));
  const uint8_t fmNarrowPair = static_cast<uint8_t>(ModeBit(kFmn) | ModeBit(kFm6));
  switch (meter) {
    case MeterReader::kFirstSeries:
      // The wide FM counter, the other FM detectors' counter, and the AGC
      // meter of the AM and product detectors.
      if (command == 0x10) return ModeBit(kFmw);
      if (command == 0x11) return fmNarrowish;
      if (command == 0x42) return static_cast<uint8_t>(kAllModes & ~(ModeBit(kFmw) | fmNarrowish));
      return 0;
    case MeterReader::kSeries2:
      if (command == 0x41) return fmNarrowPair;
      if (command == 0x42) return static_cast<uint8_t>(kAllModes & ~fmNarrowPair);
      return 0;
    case MeterReader::kByTable:
    case MeterReader::kThirdSeries:
      if (command == 0x41) return ModeBit(kFmn);
      if (command == 0x42) return static_cast<uint8_t>(kAllModes & ~ModeBit(kFmn));
      return 0;
  }
  return 0;
}

std::optional<double> MeterChart(MeterReader meter, int mode, double frequencyHz, uint8_t reply) {
  switch (meter) {
    case MeterReader::kFirstSeries:
      if (mode == kFmn || mode == kFmw || mode == kFmm || mode == kFm6) {
        return OnPieces(kFirstFmChart, static_cast<uint8_t>(reply - 60));
      }
      return OnPieces(kFirstAgcChart, static_cast<uint8_t>(256 - reply));
    case MeterReader::kSeries2: return SecondSeriesChart(mode, frequencyHz, reply);
    case MeterReader::kByTable: return TableChart(mode, frequencyHz, reply);
    case MeterReader::kThirdSeries: return ThirdSeriesChart(mode, frequencyHz, reply);
  }
  return std::nullopt;
}

uint8_t MeterByte(MeterReader meter, int mode, double frequencyHz, double level) {
  double best = INFINITY;
  uint8_t byte = 0;
  for (int r = 0; r < 256; ++r) {
    std::optional<double> charted = MeterChart(meter, mode, frequencyHz, static_cast<uint8_t>(r));
    if (!charted || !std::isfinite(*charted)) continue;
    // The chart is printed in whole units of the 0..120 scale.
    const double printed = std::floor(std::clamp(*charted, 0.0, double(kMaxLevel)) + 0.5);
    const double distance = std::fabs(printed - level);
    if (distance < best) {
      best = distance;
      byte = static_cast<uint8_t>(r);
    }
  }
  return byte;
}

}  // namespace tess::sim
