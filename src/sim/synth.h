// Decoding the synthesizer words the controller is loaded with into the
// frequencies the receiver really produces, from the receiver's own crystal.
//
// Every synthesizer of the receiver is a phase-locked loop with a reference
// divider R and a main divider N behind a dual-modulus prescaler. The words:
//   reference  16 bits, low byte first: bit 14 is a control bit, R = word & 0x3FFF
//   divider    3 bytes, low first: b0 = swallow count (6 bits), b1 = low 8
//              bits of the program count, b2 = its high bits + 0x30
// The main synthesizer is the first local oscillator, LO = crystal x N / R,
// which sits one first IF above or below the station; the band register
// selects that IF.
#pragma once

#include <cstdint>

#include "sim/models.h"

namespace tess::sim {

inline uint16_t ReferenceDivider(uint16_t word) { return static_cast<uint16_t>(word & 0x3FFFu); }
uint32_t MainDivider(uint8_t b0, uint8_t b1, uint8_t b2);

// The first local oscillator of crystal x N / R; 0 when R or N is 0 (never
// loaded).
double SynthOutputHz(uint32_t xtalHz, uint32_t n, uint16_t r);

// The VCO of the first series' main synthesizer covers about 540 to 960 MHz,
// which holds every LO a legal tuning needs. Outside it the loop cannot lock.
inline constexpr double kVcoLowHz = 540e6;
inline constexpr double kVcoHighHz = 960e6;
bool OutOfLock(double loHz);

// The frequencies a tuning message can mean. Usually one; on the second
// series the band 400..1114 MHz uses a first IF of 249.125 MHz on either side
// of the LO, so one LO can fit two stations there.
struct TunedSet {
  int count = 0;  // 0: the band bits name no IF
  double hz[2] = {0, 0};
};

// First series: the band register value (the kept bits 0x23 are masked off).
TunedSet DecodeSeries1Tuning(double loHz, uint8_t band0);
// Second series: band register 0 chooses the IF; then the frequency
// converter in front (state 1: 2.7 GHz - t, state 2: 2.5 GHz + t).
TunedSet DecodeSeries2Tuning(double loHz, uint8_t band0, uint8_t converterState);

// The BFO (Hz) of a varactor-tuned oscillator driven with DAC value `dac`
// (65535 = 10 V), the tuned circuit of parameter set `set` (1 for model 512,
// else 0). Returns a negative value where the voltage tunes no frequency.
double BfoFromVoltage(uint16_t dac, int set);
// The BFO (Hz) of a BFO synthesizer running at 32 x the BFO frequency.
double BfoFromSynth(BfoKind kind, uint32_t xtalHz, uint32_t n, uint16_t r);

}  // namespace tess::sim
