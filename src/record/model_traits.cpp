#include "record/model_traits.h"

#include <cstdio>

namespace tess {

ModelTraits ModelTraitsOf(uint16_t code) {
  const bool first = code < 307 || (code >= 512 && code <= 522);
  const bool third = code >= 512 && code <= 767;
  // Model 306, and 522 upward, carry a synthesizer for the BFO beside the
  // main one.
  const bool bfoSynthBeside = code == 306 || code >= 522;

  ModelTraits t{};
  t.series = first ? Series::kFirst : Series::kSecond;
  t.wideRange = code >= 306;
  t.thirdLine = third;
  t.cwByIfShift = (code >= 306 && !third) || code == 522;
  t.ifOffsetRow = first ? 0 : code >= 527 ? 1 : 2;
  t.mainSynthFramed = bfoSynthBeside;
  t.retuneAfterPowerUp = bfoSynthBeside;
  t.bandBitsRow = code >= 512 ? 1 : 0;
  t.preselectors = code >= 512 && code <= 522;
  t.serialSensesDataLine = !first;
  t.blockWordMayBeIfShift = code > 266;
  t.referenceLockTest = code > 256;
  t.userGainControls = code > 527;

  if (!first) {
    t.bfo = BfoKind::kSynthSecondSeries;
  } else if (code == 306 || code == 522) {
    t.bfo = BfoKind::kSynthOnMainLines;
  } else if (code == 512) {
    t.bfo = BfoKind::kVaractor512;
  } else {
    t.bfo = BfoKind::kVaractor;
  }

  if (code == 256) {
    t.meter = MeterKind::kFirstSeries;
  } else if (!first) {
    t.meter = MeterKind::kSecondSeries;
  } else if (third) {
    t.meter = MeterKind::kThirdSeries;
  } else {
    t.meter = MeterKind::kByTable;
  }

  t.converter = code == 562 ? Converter::kTo2600MHz : code == 582 ? Converter::kTo4000MHz : Converter::kNone;
  return t;
}

std::string ModelDisplayName(uint16_t model) {
  if (model <= 266) return "TQ-1000";
  // The code's high byte is the series: 0x2xx is sold as the 3000 line and
  // 0x3xx as the 2000 line, so the two swap for display.
  uint32_t m = model;
  if (m >= 512 && m <= 767) {
    m += 256;
  } else if (m >= 768 && m <= 1023) {
    m -= 256;
  }
  char name[32];
  std::snprintf(name, sizeof name, "TQ-%d%.2d0", static_cast<int>(m / 256), static_cast<int>(m % 256));
  return name;
}

}  // namespace tess
