// What a receiver's model code says about its hardware: the traits that the
// driver, the tuning and the link decide their per-model behaviour by.
//
// The model set-up derives the record from the code once (ModelTraitsOf) and
// keeps it beside the code in the receiver record; nothing else compares
// model codes. Every code 0..65535 gets a record, by range rather than by
// exact code, so that an unknown code (a warm receiver can report any) still
// behaves like its neighbours. The zero value of every field is what code 0
// gets, so a zero-filled record agrees with its zero model code.
#pragma once

#include <cstdint>
#include <string>

namespace tess {

// The first series (every code below 307, and 512 to 522) tunes its
// synthesizer through the controller's divider words; the second series
// (307 to 511 and above 522) programs synthesizer chips on the two-wire bus.
enum class Series : uint8_t { kFirst, kSecond };

// How the beat-frequency oscillator is set.
enum class BfoKind : uint8_t {
  kVaractor,         // a tuning voltage through the DAC
  kVaractor512,      // the same with model 512's coil and capacitors
  kSynthOnMainLines, // a BFO synthesizer loaded through the main synthesizer's commands (306, 522)
  kSynthSecondSeries,// the second series' BFO synthesizer
};

// Which signal-strength reader the meter bytes go through.
enum class MeterKind : uint8_t {
  kByTable,       // the first series' calibration table
  kFirstSeries,   // model 256's own formula
  kThirdSeries,   // 512 to 522
  kSecondSeries,
};

// The frequency converter in front of the receivers that reach above 2 GHz.
enum class Converter : uint8_t {
  kNone,
  kTo2600MHz,  // model 562
  kTo4000MHz,  // model 582
};

struct ModelTraits {
  Series series = Series::kFirst;
  // 306 and up: the 0.15 to 1500 MHz models with six modes and an IF shift.
  // After a mode change they switch the detector path (0x6B/0x6C), and their
  // BFO value is set around the BFO's centre, not mirrored at the crossover.
  bool wideRange = false;
  // 512 to 767: the limits and meter of the third line (first- and second-
  // series codes alike).
  bool thirdLine = false;
  // CW is made through the IF shift, like the sidebands.
  bool cwByIfShift = false;
  // Row of the IF offset table: 0 the first series, 1 from 527, 2 the rest
  // of the second series (307 to 511, 523 to 526).
  uint8_t ifOffsetRow = 0;
  // 306 and 522 up: the first series' main synthesizer words are framed by
  // the synthesizer select bytes (the BFO synthesizer shares their lines).
  bool mainSynthFramed = false;
  // 306 and 522 up: the synthesizers and the BFO lose their settings with the
  // power, so a power-up tunes them again.
  bool retuneAfterPowerUp = false;
  // Row of the first series' band-register bits: 1 from 512.
  uint8_t bandBitsRow = 0;
  // 512 to 522: the low-range preselector filters are switched on tuning.
  bool preselectors = false;
  // The serial unit can sense the two-wire bus's data line (second series);
  // elsewhere every sense reads as high.
  bool serialSensesDataLine = false;
  // Above 266: bytes 6-7 of the stored block may carry the IF shift.
  bool blockWordMayBeIfShift = false;
  // Above 256: a receiver whose version text does not name its crystal is
  // told apart by the synthesizer's lock at 1.1 GHz.
  bool referenceLockTest = false;
  // Above 527: user AGC and IF-gain controls and the two extra FM modes.
  bool userGainControls = false;
  BfoKind bfo = BfoKind::kVaractor;
  MeterKind meter = MeterKind::kByTable;
  Converter converter = Converter::kNone;

  bool operator==(const ModelTraits&) const = default;
};

ModelTraits ModelTraitsOf(uint16_t code);

// The name the model line shows for a model code ("TQ-1000", "TQ-3160"),
// without the "i"/"e" link suffix.
std::string ModelDisplayName(uint16_t model);

}  // namespace tess
