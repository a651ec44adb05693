#include "record/model_traits.h"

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

}  // namespace tess
