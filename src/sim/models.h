// The receiver models the virtual receiver can be: one constexpr row per
// model code, holding everything in which the hardware of one model differs
// from another (which synthesizers it carries and how they are selected, the
// devices on its two-wire bus, what its identification byte reads, how its
// bus data-line sense behaves with the latch lines held high).
#pragma once

#include <cstdint>

namespace tess::sim {

enum class Series : uint8_t { kFirst, kSecond };

// How the BFO is generated.
enum class BfoKind : uint8_t {
  kVoltageSet0,  // varactor-tuned, tuning voltage through the DAC (0x0B)
  kVoltageSet1,  // the same with the tuned circuit of model 512
  kSynth32,      // PLL at 32 x BFO: fT = crystal x N / R (306, 522)
  kSynthLocked,  // PLL that locks fT x N / R to the crystal (second series)
};

struct ModelRow {
  uint16_t code;
  Series series;
  // Range of the identification byte (reply to 0x47) and the value a
  // receiver of this model answers by default.
  uint8_t idLow;
  uint8_t idHigh;
  uint8_t idDefault;
  // Data-line sense with the latch at 0xFF and at 0xDF (bus lines high).
  bool senseFF;
  bool senseDF;
  // Bus address of the frequency converter's synthesizer; 0: none.
  uint8_t converterAddress;
  BfoKind bfo;
  // Two synthesizers on the first series' command words: the main one
  // framed by 0x58/0x59, the BFO one by 0x71/0x70 (not on US versions).
  bool dualSynth;
  // IF gain that the set-up leaves in the stored settings block.
  uint8_t setUpIfGain;
  uint32_t defaultXtalHz;
};

inline constexpr uint32_t kXtal12M8 = 12800000;
inline constexpr uint32_t kXtal25M6 = 25600000;

inline constexpr ModelRow kModelRows[] = {
    {.code = 256, .series = Series::kFirst, .idLow = 191, .idHigh = 237, .idDefault = 214,
     .senseFF = false, .senseDF = false, .converterAddress = 0, .bfo = BfoKind::kVoltageSet0,
     .dualSynth = false, .setUpIfGain = 0, .defaultXtalHz = kXtal12M8},
    {.code = 266, .series = Series::kFirst, .idLow = 191, .idHigh = 237, .idDefault = 214,
     .senseFF = false, .senseDF = false, .converterAddress = 0, .bfo = BfoKind::kVoltageSet0,
     .dualSynth = false, .setUpIfGain = 0, .defaultXtalHz = kXtal12M8},
    {.code = 306, .series = Series::kFirst, .idLow = 122, .idHigh = 190, .idDefault = 156,
     .senseFF = false, .senseDF = false, .converterAddress = 0, .bfo = BfoKind::kSynth32,
     .dualSynth = true, .setUpIfGain = 0, .defaultXtalHz = kXtal12M8},
    {.code = 311, .series = Series::kSecond, .idLow = 10, .idHigh = 52, .idDefault = 31,
     .senseFF = false, .senseDF = false, .converterAddress = 0, .bfo = BfoKind::kSynthLocked,
     .dualSynth = false, .setUpIfGain = 100, .defaultXtalHz = kXtal25M6},
    {.code = 512, .series = Series::kFirst, .idLow = 100, .idHigh = 121, .idDefault = 110,
     .senseFF = false, .senseDF = false, .converterAddress = 0, .bfo = BfoKind::kVoltageSet1,
     .dualSynth = false, .setUpIfGain = 0, .defaultXtalHz = kXtal12M8},
    {.code = 522, .series = Series::kFirst, .idLow = 53, .idHigh = 99, .idDefault = 76,
     .senseFF = false, .senseDF = false, .converterAddress = 0, .bfo = BfoKind::kSynth32,
     .dualSynth = true, .setUpIfGain = 0, .defaultXtalHz = kXtal12M8},
    {.code = 527, .series = Series::kSecond, .idLow = 10, .idHigh = 52, .idDefault = 31,
     .senseFF = true, .senseDF = false, .converterAddress = 0, .bfo = BfoKind::kSynthLocked,
     .dualSynth = false, .setUpIfGain = 100, .defaultXtalHz = kXtal25M6},
    {.code = 532, .series = Series::kSecond, .idLow = 10, .idHigh = 52, .idDefault = 31,
     .senseFF = true, .senseDF = true, .converterAddress = 0, .bfo = BfoKind::kSynthLocked,
     .dualSynth = false, .setUpIfGain = 0, .defaultXtalHz = kXtal25M6},
    {.code = 562, .series = Series::kSecond, .idLow = 10, .idHigh = 52, .idDefault = 31,
     .senseFF = false, .senseDF = false, .converterAddress = 0xC2, .bfo = BfoKind::kSynthLocked,
     .dualSynth = false, .setUpIfGain = 0, .defaultXtalHz = kXtal25M6},
    {.code = 582, .series = Series::kSecond, .idLow = 10, .idHigh = 52, .idDefault = 31,
     .senseFF = false, .senseDF = false, .converterAddress = 0xC0, .bfo = BfoKind::kSynthLocked,
     .dualSynth = false, .setUpIfGain = 0, .defaultXtalHz = kXtal25M6},
    {.code = 768, .series = Series::kSecond, .idLow = 10, .idHigh = 52, .idDefault = 31,
     .senseFF = false, .senseDF = true, .converterAddress = 0, .bfo = BfoKind::kSynthLocked,
     .dualSynth = false, .setUpIfGain = 0, .defaultXtalHz = kXtal25M6},
};

// The codes a cold start can identify (256 only ever comes from a stored
// settings block).
inline constexpr uint16_t kIdentifiableModels[] = {266, 306, 311, 512, 522, 527, 532, 562, 582, 768};

bool IsIdentifiableModel(uint16_t code);

// The series a code belongs to: the first series is every code below 307
// and 512 to 522, the second everything else.
Series SeriesOfCode(uint16_t code);

// The row of `code`; a code without a row of its own (a warm receiver can
// hold any code) gets a plain receiver of its series: no bus devices, a
// single synthesizer, the series' crystal.
ModelRow ModelRowFor(uint16_t code);

}  // namespace tess::sim
