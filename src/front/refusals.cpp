// Why a receiver refuses a value: the limits the driver checks an argument
// against, read from the receiver's information block and put into words for
// the line the program prints on standard error.
#include <cstdio>
#include <string>

#include "driver/driver.h"
#include "front/front.h"
#include "record/receiver_facts.h"

namespace tess {

namespace {

std::string SignedRange(int32_t range) {
  return "outside this receiver's range of " + std::to_string(-range) + " to " + std::to_string(range) + " Hz";
}

}  // namespace

// Six decimals of a megahertz keep single hertz; trailing zeros are then cut, so 7050000 goes from
// "7.050000" to "7.05".
std::string MegahertzNumber(double hz) {
  char text[48];
  std::snprintf(text, sizeof text, "%.6f", hz / 1e6);
  std::string t = text;
  while (!t.empty() && t.back() == '0') t.pop_back();
  // The zero stripping halts at the point, which protects whole-number zeros: 1500000000 becomes
  // "1500." and then "1500", not "15".
  if (!t.empty() && t.back() == '.') t.pop_back();
  return t;
}

std::string MegahertzText(double hz) { return MegahertzNumber(hz) + " MHz"; }

std::string FrequencyRefusal(const ReceiverInfo& info, int32_t arg) {
  const double f = facts::DecodeFrequencyHz(static_cast<uint32_t>(arg));
  const uint32_t minHz = static_cast<uint32_t>(info.minFrequencyHz);
  const uint32_t maxKHz = static_cast<uint32_t>(info.maxFrequencyKHz);
  // Both limits are inclusive. The lower one is held in Hz and the upper in kHz, hence the
  // division on one side only.
  if (static_cast<double>(minHz) > f || f / 1000.0 > static_cast<double>(maxKHz)) {
    return "outside this receiver's range " + MegahertzNumber(minHz) + " - " + MegahertzText(maxKHz * 1000.0);
  }
  if ((info.features & FEAT_US_VERSION) != 0) {
    for (const facts::Band& band : facts::Current().usLockout) {
      const double low = static_cast<double>(band.lowHz), high = static_cast<double>(band.highHz);
      // Strict on both sides: a frequency exactly on a band edge is not refused here.
      if (low < f && f < high) {
        return "a US version does not tune " + MegahertzNumber(low) + " - " + MegahertzText(high);
      }
    }
  }
  return "";
}

std::string ModeName(int16_t mode) {
  if (const facts::ModeFacts* m = facts::Mode(mode)) return m->name;
  return std::to_string(mode);
}

std::string ModeRefusal(const ReceiverInfo& info, int16_t mode) {
  // Acceptance depends on the count alone; the mode list only supplies names for the message. With
  // a count of 4, modes 0 to 3 pass.
  if (mode >= 0 && mode < info.modeCount) return "";
  std::string has;
  const int16_t* list = FarToModeList(info.modeList);
  // The second bound keeps a large count from reading past the list. Without a list, the index
  // itself serves as the mode number.
  for (int i = 0; i < info.modeCount && i < kModeListLength; ++i) {
    if (!has.empty()) has += ", ";
    has += ModeName(list != nullptr ? list[i] : static_cast<int16_t>(i));
  }
  return has.empty() ? "this receiver has no modes" : "this receiver has only " + has;
}

std::string VolumeRefusal(const ReceiverInfo& info, int16_t volume) {
  if (volume >= 0 && volume <= info.maxVolume) return "";
  return "outside this receiver's range 0 - " + std::to_string(info.maxVolume);
}

std::string BfoRefusal(const ReceiverInfo& info, int16_t bfo) {
  const int32_t range = info.bfoRange;
  if (bfo >= -range && bfo <= range) return "";
  // With a range of 0 only an offset of 0 has passed, and "0 to 0 Hz" would tell the user little.
  if (range == 0) {
    return (info.features & FEAT_CW_BY_IF_SHIFT) != 0 ? "this receiver has no BFO offset (use the IF shift)"
                                                      : "this receiver has no BFO offset";
  }
  return SignedRange(range);
}

std::string IfShiftRefusal(const ReceiverInfo& info, int16_t shift) {
  // Zero is accepted before the feature test, so the default setting gives no reason even where
  // there is no IF shift.
  if (shift == 0) return "";
  if ((info.features & FEAT_IF_SHIFT) == 0) return "this receiver has no IF shift";
  const int32_t range = info.ifShiftRange;
  if (shift >= -range && shift <= range) return "";
  return SignedRange(range);
}

}  // namespace tess
