#include "sim/synth.h"

#include <cmath>

namespace tess::sim {
namespace {

constexpr double kIf1 = 556325000.0;
constexpr double kIf2 = 249125000.0;
constexpr double kIf3 = 58075000.0;
// The second series' band with the 249.125 MHz IF on either side.
constexpr double kMidBandLowHz = 400000000.0;
constexpr double kMidBandHighHz = 1114000000.0;
// The band is chosen by the requested frequency, but the synthesizer lands
// off it by its step (up to 10 kHz on the 20 kHz FMW grid) and by the offset
// of a sideband or IF-shift tuning (up to about 20 kHz): a station that close
// outside the band edge still counts as in it.
constexpr double kBandEdgeMarginHz = 50000.0;

constexpr double kTwoPi = 6.283185307179586;

struct TunedCircuit {
  double inductanceUh;
  double fixedPf;
  double seriesPf;
};
constexpr TunedCircuit kBfoCircuits[2] = {{212.46, 560.14, 47.0}, {234.5, 498.1, 82.0}};

}  // namespace

uint32_t MainDivider(uint8_t b0, uint8_t b1, uint8_t b2) {
  uint32_t program = static_cast<uint32_t>(b1) | (static_cast<uint32_t>(static_cast<uint8_t>(b2 - 0x30u)) << 8);
  return (program << 6) | (b0 & 0x3Fu);
}

double SynthOutputHz(uint32_t xtalHz, uint32_t n, uint16_t r) {
  if (r == 0 || n == 0) return 0.0;
  return static_cast<double>(n) / static_cast<double>(r) * static_cast<double>(xtalHz);
}

bool OutOfLock(double loHz) { return loHz < kVcoLowHz || loHz > kVcoHighHz; }

TunedSet DecodeSeries1Tuning(double loHz, uint8_t band0) {
  TunedSet set;
  double ifHz = 0;
  switch (band0 & ~0x23u & 0xFFu) {
    case 0x54:
    case 0x58: ifHz = kIf1; break;
    case 0x98: ifHz = kIf2; break;
    case 0xC0:
    case 0xD0: ifHz = kIf3; break;
    case 0x80: ifHz = -kIf2; break;
    case 0x40: ifHz = -kIf1; break;
    default: return set;
  }
  set.count = 1;
  set.hz[0] = loHz - ifHz;
  return set;
}

TunedSet DecodeSeries2Tuning(double loHz, uint8_t band0, uint8_t converterState) {
  TunedSet set;
  switch (band0 & ~0x23u & 0xFFu) {
    case 0x4C:
      set.count = 1;
      set.hz[0] = loHz - kIf1;
      break;
    case 0x40:
      set.count = 1;
      set.hz[0] = loHz + kIf1;
      break;
    case 0x80: {
      // The words alone cannot tell which side of the LO the station is on.
      const double candidates[2] = {loHz - kIf2, loHz + kIf2};
      for (double c : candidates) {
        if (c >= kMidBandLowHz - kBandEdgeMarginHz && c < kMidBandHighHz + kBandEdgeMarginHz) set.hz[set.count++] = c;
      }
      if (set.count == 0) {
        // Neither fits the band (a shifted tuning at its edge): name the one
        // nearer to it.
        auto distance = [](double f) {
          return f < kMidBandLowHz ? kMidBandLowHz - f : f - kMidBandHighHz;
        };
        set.count = 1;
        set.hz[0] = distance(candidates[0]) <= distance(candidates[1]) ? candidates[0] : candidates[1];
      }
      break;
    }
    default:
      return set;
  }
  for (int i = 0; i < set.count; ++i) {
    if (converterState == 1) set.hz[i] = 2700000000.0 - set.hz[i];
    if (converterState == 2) set.hz[i] = 2500000000.0 + set.hz[i];
  }
  return set;
}

double BfoFromVoltage(uint16_t dac, int set) {
  const TunedCircuit& c = kBfoCircuits[set == 1 ? 1 : 0];
  // The DAC drives the varactor; its capacitance Y (pF) follows
  // V = 10 ^ ((50 - Y) / 41), and with the fixed and series capacitors it
  // makes the circuit's total X: Y = P2 (X - P1) / (P2 - X + P1).
  double volts = static_cast<double>(dac) / 6553.5;
  double x = 0;
  if (dac == 0) {
    x = c.fixedPf + c.seriesPf;  // the varactor's capacitance without bound
  } else {
    double y = 50.0 - 41.0 * std::log10(volts);
    if (c.seriesPf + y == 0.0) return -1.0;
    x = (y * c.seriesPf + y * c.fixedPf + c.seriesPf * c.fixedPf) / (c.seriesPf + y);
  }
  if (!(x > 0.0)) return -1.0;
  double w2 = 1e18 / (x * c.inductanceUh);
  return std::sqrt(w2) / kTwoPi;
}

double BfoFromSynth(BfoKind kind, uint32_t xtalHz, uint32_t n, uint16_t r) {
  if (n == 0 || r == 0) return -1.0;
  double xtal = static_cast<double>(xtalHz);
  switch (kind) {
    case BfoKind::kSynth32:
      return xtal * static_cast<double>(n) / static_cast<double>(r) / 32.0;
    case BfoKind::kSynthLocked:
      return xtal * static_cast<double>(r) / static_cast<double>(n) / 32.0;
    case BfoKind::kVoltageSet0:
    case BfoKind::kVoltageSet1:
      return -1.0;
  }
  return -1.0;
}

}  // namespace tess::sim
