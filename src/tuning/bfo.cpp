// The beat-frequency oscillator near 455 kHz, three ways: a varactor-tuned
// oscillator set by a 16-bit tuning voltage, or a PLL synthesizer running at
// 32 times the BFO frequency (two arrangements of its dividers). The
// synthesizer's divider goes through a dual-modulus prescaler, which can only
// make N when the swallow count (low 6 bits) is below the program count.
#include <cinttypes>
#include <cmath>

#include "link/commands.h"
#include "link/link.h"
#include "platform/console.h"
#include "record/fixed.h"
#include "record/receiver.h"
#include "tuning/tuning.h"

namespace tess {

namespace {

constexpr double kBfoCentreHz = 455000.0;
constexpr double kSynthMultiple = 32.0;

// The BFO's tuned circuit: inductance (uH), fixed capacitance and series
// capacitance (pF). Model 512 has a different coil and capacitors.
struct BfoCircuit {
  double inductance, fixedPf, seriesPf;
};
constexpr BfoCircuit kBfoTuningParams[2] = {
    {212.46, 560.14, 47.0},  // every model except 512
    {234.5, 498.1, 82.0},    // model 512
};

// The prescaler divides by 64 or 65: N = 64 B + A needs A < B.
bool PrescalerCanMake(uint32_t n) { return (n & 0x3Fu) < (n >> 6); }

// Both searches walk R downward from the largest divider and keep the first
// pair with the smallest error; an exact pair ends the walk. `errorOf` is
// the pair's error, already truncated to 16 bits and made positive.
template <typename DividerFor, typename ErrorOf>
int16_t SearchDown(uint16_t rHigh, uint16_t rLow, DividerFor dividerFor, ErrorOf errorOf, uint16_t* rOut,
                   uint32_t* nOut) {
  double best = 2000000000.0;
  bool found = false;
  uint16_t bestR = 0;
  uint32_t bestN = 0;
  for (int32_t r = rHigh; r >= rLow; --r) {
    const uint32_t n = dividerFor(static_cast<uint16_t>(r));
    if (!PrescalerCanMake(n)) continue;
    const double e = errorOf(static_cast<uint16_t>(r), n);
    if (e < best) {
      best = e;
      bestR = static_cast<uint16_t>(r);
      bestN = n;
      found = true;
      if (best < 0.5) break;
    }
  }
  if (!found) return 0;
  *rOut = bestR;
  *nOut = bestN;
  return 1;
}

// |difference| with the difference truncated and kept as a 16-bit value.
double Abs16(double difference) {
  int32_t e = TruncToI16(difference);
  return e < 0 ? -e : e;
}

double SynthTarget(int16_t offsetHz) { return (offsetHz + kBfoCentreHz) * kSynthMultiple; }

}  // namespace

uint16_t BfoVoltageWord(int16_t offsetHz, bool model512) {
  const BfoCircuit& p = kBfoTuningParams[model512 ? 1 : 0];
  const double w = (offsetHz + kBfoCentreHz) * 6.283185307179586;
  // The total capacitance that resonates with the coil at w, then the
  // varactor's share of it behind the series capacitor.
  const double x = 1e18 / (std::pow(w, 2.0) * p.inductance);
  const double y = p.seriesPf * (x - p.fixedPf) / (p.seriesPf - x + p.fixedPf);
  // The varactor's capacitance against voltage is one decade per 41 pF.
  const double v = std::exp((50.0 - y) / 41.0 * 2.302585092994046);
  const double d = v * 6553.5 + 0.5;
  // Beyond full scale the low 16 bits would wrap the highest offsets to a
  // voltage near 0 V: hold the DAC at its ends instead.
  if (!(d >= 0.0)) return 0;
  if (d >= 65536.0) return 65535;
  return static_cast<uint16_t>(TruncToU32(d));
}

int16_t SetBfoVoltage(int16_t handle, int16_t offsetHz) {
  const Receiver* rec = RecordOf(handle);
  if (rec == nullptr) return 0;
  const uint16_t d = BfoVoltageWord(offsetHz, rec->traits.bfo == BfoKind::kVaractor512);
  if (SendByte(handle, cmd::kDac) == 0) return 0;
  if (SendByte(handle, HighByte16(d)) == 0) return 0;
  if (SendByte(handle, LowByte(d)) == 0) return 0;
  return 1;
}

int16_t SearchBfo1000(uint32_t referenceHz, int16_t offsetHz, uint16_t* r, uint32_t* n) {
  const double fT = SynthTarget(offsetHz);
  const double ref = referenceHz;
  return SearchDown(
      static_cast<uint16_t>(referenceHz / 5000u), static_cast<uint16_t>(referenceHz / 10000u),
      [&](uint16_t rr) { return TruncToU32(rr * fT / ref + 0.5); },
      [&](uint16_t rr, uint32_t nn) { return Abs16(ref * nn / rr - fT); }, r, n);
}

int16_t SearchBfo2000(uint32_t referenceHz, int16_t offsetHz, uint16_t* r, uint32_t* n) {
  const double fT = SynthTarget(offsetHz);
  const double ref = referenceHz;
  // Here the synthesizer's output is the reference side: fT x N / R is
  // locked to the reference oscillator.
  return SearchDown(
      static_cast<uint16_t>(referenceHz / 5000u), static_cast<uint16_t>(referenceHz / 20000u),
      [&](uint16_t rr) { return TruncToU32(ref * rr / fT + 0.5); },
      [&](uint16_t rr, uint32_t nn) { return Abs16(nn * fT / rr - ref); }, r, n);
}

int16_t LoadSynthWords(int16_t handle, uint8_t control, uint16_t referenceWord, uint32_t dividerWord,
                       uint8_t select, uint8_t deselect) {
  const Receiver* rec = RecordOf(handle);
  if (rec == nullptr) return 0;
  uint8_t msg[15];
  int16_t len = 0;
  if ((rec->info.features & FEAT_US_VERSION) != 0) {
    // US versions address the BFO synthesizer by its own commands.
    msg[len++] = cmd::kUsControlWord;
    msg[len++] = control;
    msg[len++] = cmd::kUsReferenceWord;
    msg[len++] = LowByte(referenceWord);
    msg[len++] = HighByte16(referenceWord);
    msg[len++] = cmd::kUsDividerWord;
    msg[len++] = LowByte(dividerWord);
    msg[len++] = LowByte(dividerWord >> 8);
    msg[len++] = LowByte(dividerWord >> 16);
  } else {
    // Otherwise the BFO synthesizer shares the main one's load commands and
    // is selected around each word.
    msg[len++] = select;
    msg[len++] = cmd::kControlWord;
    msg[len++] = control;
    msg[len++] = deselect;
    msg[len++] = select;
    msg[len++] = cmd::kReferenceWord;
    msg[len++] = LowByte(referenceWord);
    msg[len++] = HighByte16(referenceWord);
    msg[len++] = deselect;
    msg[len++] = select;
    msg[len++] = cmd::kDividerWord;
    msg[len++] = LowByte(dividerWord);
    msg[len++] = LowByte(dividerWord >> 8);
    msg[len++] = LowByte(dividerWord >> 16);
    msg[len++] = deselect;
  }
  return Transact(handle, len, msg, 0, nullptr);
}

namespace {

using BfoSearch = int16_t (*)(uint32_t referenceHz, int16_t offsetHz, uint16_t* r, uint32_t* n);

// Searches the BFO synthesizer's dividers for an offset, traces them and
// loads the words. With no divider the prescaler can make, nothing is
// printed or sent: there is no pair to load.
int16_t SetBfoSynth(int16_t handle, const Receiver& rec, int16_t offsetHz, BfoSearch search, const char* name,
                    uint8_t control, uint8_t select, uint8_t deselect) {
  uint16_t r = 0;
  uint32_t n = 0;
  if (search(static_cast<uint32_t>(rec.referenceHz), offsetHz, &r, &n) == 0) return 0;
  console::Printf("%s(%d): N = %ld, R = %d, ", name, offsetHz, static_cast<long>(n), r);
  return LoadSynthWords(handle, control, ReferenceWord(r), DividerWord(n), select, deselect);
}

}  // namespace

int16_t SetBfo1000(int16_t handle, int16_t offsetHz) {
  const Receiver* rec = RecordOf(handle);
  if (rec == nullptr) return 0;
  const uint8_t control = IsBfoMode(rec->mode) ? 0x40 : 0x42;
  return SetBfoSynth(handle, *rec, offsetHz, SearchBfo1000, "SetBfo1000", control, cmd::kSwitchQ, cmd::kSwitchP);
}

int16_t SetBfo2000(int16_t handle, int16_t offsetHz) {
  const Receiver* rec = RecordOf(handle);
  if (rec == nullptr) return 0;
  // The same control byte as the second series' AGC operation.
  uint8_t control = rec->agc != 0 ? 0xC0 : 0xC1;
  if (!IsBfoMode(rec->mode)) control |= 0x02;
  return SetBfoSynth(handle, *rec, offsetHz, SearchBfo2000, "SetBfo2000", control, cmd::kSwitchL, cmd::kSwitchK);
}

}  // namespace tess
