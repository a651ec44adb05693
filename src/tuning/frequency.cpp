// Frequency, BFO and IF-shift setting: the model-independent half of tuning.
// The main synthesizer tunes in steps, so the residual error of each tuning
// is kept and folded into the BFO value. The sideband modes (and CW on
// receivers that make CW through the IF shift) are not tuned on the station:
// the first oscillator is moved off it by an offset that puts the wanted
// sideband into the IF filter, and the BFO is set to match.
#include <cinttypes>

#include "platform/console.h"
#include "record/fixed.h"
#include "record/receiver.h"
#include "record/receiver_facts.h"
#include "tuning/tuning.h"

namespace tess {

// c0..c3 of each row, Hz: the filter and oscillator offsets of one IF chain.
const IfOffsets kIfOffsetTable[3] = {
    {-13000, 500, -11900, 3800},  // the first series
    {-13000, 500, -16500, 3500},  // the second series from 527
    {-13000, 500, -14200, 1200},  // the rest of the second series
};

namespace {

// Signed 16-bit halving, toward zero, of a 16-bit sum.
int32_t Half16(int32_t sum) { return static_cast<int16_t>(sum) / 2; }

// The error of a tuning rounded to whole hertz, as the 16-bit field keeps it.
int16_t TuningError(double tuned, double wanted) { return TruncToI16(tuned - wanted + 0.5); }

}  // namespace

int16_t SetFrequency(int16_t handle, int32_t arg) {
  Receiver* rec = nullptr;
  if (LookupHandle(handle, &rec) == 0) return 0;

  const double f = facts::DecodeFrequencyHz(static_cast<uint32_t>(arg));

  const uint32_t minHz = static_cast<uint32_t>(rec->info.minFrequencyHz);
  const uint32_t maxKHz = static_cast<uint32_t>(rec->info.maxFrequencyKHz);
  if (static_cast<double>(minHz) > f) return 0;
  if (f / 1000.0 > static_cast<double>(maxKHz)) return 0;
  if ((rec->info.features & FEAT_US_VERSION) != 0 && facts::InUsLockout(f)) return 0;

  console::Printf("SetFrequency(%" PRId32 "): ", arg);
  rec->frequencyArg = arg;
  rec->frequencyHz = f;

  if (rec->mode == kModeLsb || rec->mode == kModeUsb ||
      (rec->mode == kModeCw && (rec->info.features & FEAT_CW_BY_IF_SHIFT) != 0)) {
    return SetIfShift(handle, rec->ifShift);
  }

  double tuned = f;
  if (rec->opTune == nullptr || rec->opTune(handle, f, &tuned) == 0) {
    rec->frequencyError = 0;
    return 0;
  }
  rec->frequencyError = TuningError(tuned, f);

  if (rec->mode == kModeCw) return SetBfo(handle, rec->bfo);
  return 1;
}

int16_t SetBfo(int16_t handle, int16_t bfo) {
  Receiver* rec = nullptr;
  if (LookupHandle(handle, &rec) == 0) return 0;

  const int32_t range = rec->info.bfoRange;
  if (bfo < -range || bfo > range) return 0;
  if ((rec->info.features & FEAT_CW_BY_IF_SHIFT) != 0) return 0;
  rec->bfo = bfo;

  const int16_t error = rec->frequencyError;
  int16_t value;
  if (!rec->traits.wideRange) {
    // The varactor-tuned BFO: below the crossover the mixing inverts, so the
    // offset and the tuning error change sign.
    value = rec->frequencyHz >= rec->crossoverHz ? Add16(bfo, error) : Sub16(Sub16(0, bfo), error);
  } else {
    // BFO synthesizers are only set for CW here; the sideband modes get
    // their BFO value through the IF shift.
    if (rec->mode != kModeCw) return 1;
    const IfOffsets& row = kIfOffsetTable[0];
    const int32_t k = Half16(row.c0 - row.c2 - row.c3);
    value = Sub16(bfo, k);
    value = rec->tunedFrequencyHz >= rec->crossoverHz ? Add16(value, error) : Sub16(value, error);
  }
  if (rec->opBfo == nullptr) return 0;
  return rec->opBfo(handle, value);
}

int16_t SetIfShift(int16_t handle, int16_t shift) {
  Receiver* rec = nullptr;
  if (LookupHandle(handle, &rec) == 0) return 0;

  const int32_t range = rec->info.ifShiftRange;
  if ((rec->info.features & FEAT_IF_SHIFT) == 0) return 0;
  if (shift < -range || shift > range) return 0;

  console::Printf("SetIfShift(%d): ", shift);
  rec->ifShift = shift;

  const IfOffsets& row = kIfOffsetTable[rec->traits.ifOffsetRow];
  const bool below = rec->frequencyHz < rec->crossoverHz;
  const int32_t s = shift;

  // A moves the first oscillator off the station; B is the BFO value that
  // goes with it.
  int32_t a = 0;
  int32_t b = 0;
  switch (rec->mode) {
    case kModeCw:
      a = Half16(row.c0 + row.c2 + row.c3);
      if (below) a = -a;
      a += s;
      b = -Half16(row.c0 - row.c2 - row.c3);
      break;
    case kModeLsb:
      a = (below ? -row.c0 - row.c1 - row.c3 : row.c2 - row.c1) - s;
      break;
    case kModeUsb:
      a = (below ? row.c1 - row.c2 : row.c0 + row.c1 + row.c3) + s;
      break;
    default:
      // No BFO in the other modes: the shift is kept for later.
      return 1;
  }

  const double target = static_cast<double>(a) + rec->frequencyHz;
  double tuned = target;
  if (rec->opTune == nullptr || rec->opTune(handle, target, &tuned) == 0) return 0;
  rec->frequencyError = TuningError(tuned, target);
  const int32_t e = rec->frequencyError;

  if (rec->mode == kModeCw) {
    const int32_t es = Add16(e, s);
    b = below ? b - es : b + es;
  } else {
    b = (below ? -a - e : a + e) - row.c0;
  }

  console::Printf("A = %ld, B = %ld, ", static_cast<long>(a), static_cast<long>(b));
  if (rec->opBfo == nullptr) return 0;
  return rec->opBfo(handle, Low16(b));
}

}  // namespace tess
