#include "sim/models.h"

namespace tess::sim {

bool IsIdentifiableModel(uint16_t code) {
  for (uint16_t c : kIdentifiableModels) {
    if (c == code) return true;
  }
  return false;
}

Series SeriesOfCode(uint16_t code) {
  if (code < 307 || (code >= 512 && code <= 522)) return Series::kFirst;
  return Series::kSecond;
}

ModelRow ModelRowFor(uint16_t code) {
  for (const ModelRow& row : kModelRows) {
    if (row.code == code) return row;
  }
  if (SeriesOfCode(code) == Series::kFirst) {
    return ModelRow{.code = code, .series = Series::kFirst, .idLow = 191, .idHigh = 237, .idDefault = 214,
                    .senseFF = false, .senseDF = false, .converterAddress = 0, .bfo = BfoKind::kVoltageSet0,
                    .dualSynth = false, .setUpIfGain = 0, .defaultXtalHz = kXtal12M8};
  }
  // Second-series codes up to 527 get their IF gain set to 100 by the set-up.
  return ModelRow{.code = code, .series = Series::kSecond, .idLow = 10, .idHigh = 52, .idDefault = 31,
                  .senseFF = false, .senseDF = false, .converterAddress = 0, .bfo = BfoKind::kSynthLocked,
                  .dualSynth = false, .setUpIfGain = static_cast<uint8_t>(code <= 527 ? 100 : 0),
                  .defaultXtalHz = kXtal25M6};
}

}  // namespace tess::sim
