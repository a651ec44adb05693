// Tuning: the divider search, the two main synthesizers and the BFO
// synthesizers, and the frequency, BFO and IF-shift entries of the driver
// interface (which driver/driver.h passes on to its callers).
#pragma once

#include <cstdint>

namespace tess {

// ---- Driver interface entries ----------------------------------------------

int16_t SetFrequency(int16_t handle, int32_t arg);
int16_t SetBfo(int16_t handle, int16_t bfo);
int16_t SetIfShift(int16_t handle, int16_t shift);

// IfOffsetTable: c0..c3 per row, Hz.
struct IfOffsets {
  int16_t c0, c1, c2, c3;
};
extern const IfOffsets kIfOffsetTable[3];

// Best rational approximation of targetHz / referenceHz with R >= minR and
// the continued fraction followed while its denominator stays below maxR.
// Returns the error of the chosen pair in Hz (low 16 bits).
int16_t FindDividers(uint32_t targetHz, uint32_t referenceHz, uint16_t minR, uint16_t maxR,
                     uint16_t* r, uint32_t* n);

// R and N for a main synthesizer to make the first-oscillator frequency
// loHz, and the frequency that pair makes, (N / R) x referenceHz. Wide FM
// steps on a fixed 20 kHz grid whatever the reference; every other mode
// takes FindDividers with a comparison frequency of 5 to 20 kHz.
double MainSynthDividers(uint32_t referenceHz, bool wideFm, double loHz, uint16_t* r, uint32_t* n);

// Main synthesizers (opTune).
int16_t TuneSeries1(int16_t handle, double frequencyHz, double* tuned);
int16_t SetFreq2000(int16_t handle, double frequencyHz, double* tuned);

// BFO setters (opBfo).
int16_t SetBfoVoltage(int16_t handle, int16_t offsetHz);
int16_t SetBfo1000(int16_t handle, int16_t offsetHz);
int16_t SetBfo2000(int16_t handle, int16_t offsetHz);
int16_t LoadSynthWords(int16_t handle, uint8_t control, uint16_t referenceWord, uint32_t dividerWord,
                       uint8_t select, uint8_t deselect);

// The main synthesizer's control word: one setting for every model, band and
// mode (only the reference and divider words change with the frequency).
inline constexpr uint8_t kMainSynthControl = 0x2C;

// The synthesizer words shared by the main and BFO synthesizers.
inline uint16_t ReferenceWord(uint16_t r) { return static_cast<uint16_t>(r | 0x4000u); }
inline uint32_t DividerWord(uint32_t n) { return ((n >> 6) << 8) + (n & 0x3Fu) + 0x300000u; }

// Pure parts of the searches, exposed for tests, fuzzing and benchmarks.
// Each returns 1 and the pair when a usable divider exists, else 0.
int16_t SearchBfo1000(uint32_t referenceHz, int16_t offsetHz, uint16_t* r, uint32_t* n);
int16_t SearchBfo2000(uint32_t referenceHz, int16_t offsetHz, uint16_t* r, uint32_t* n);
// The tuning-voltage DAC word for an offset (parameter set 1 for model 512).
uint16_t BfoVoltageWord(int16_t offsetHz, bool model512);

}  // namespace tess
