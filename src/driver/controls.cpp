// The receiver's simple controls: mode, volume, attenuator, mute, power, AGC
// and manual IF gain, with the model-specific mode, AGC and IF-gain setters
// that set-up puts into the operation slots.
//
// A public operation checks the handle and its argument against the
// record's limits, stores the value and sends the controller's bytes; a
// refusal sends nothing and prints nothing.
#include <cstdint>

#include "driver/driver.h"
#include "driver/internal.h"
#include "link/commands.h"
#include "link/link.h"
#include "platform/console.h"
#include "platform/platform.h"
#include "record/fixed.h"

namespace tess {

namespace {

// The demodulator command for each mode.
constexpr uint8_t kModeCommandTable[kModeListLength] = {
    cmd::kDemodCw,   // CW
    cmd::kDemodAm,   // AM
    cmd::kDemodFmn,  // FMN
    cmd::kDemodFmw,  // FMW
    cmd::kDemodCw,   // LSB
    cmd::kDemodCw,   // USB
    cmd::kDemodFmw,  // FMM
    cmd::kDemodFmn,  // FM6
};

constexpr uint8_t kVolumePreamble[] = {cmd::kVolumePreamble, 0x1F, cmd::kVolume, 0x00};

constexpr int16_t kPowerOffSettleMs = 200;
constexpr int16_t kPowerUpSettleMs = 100;
// One second on the run-time clock, which counts BIOS ticks (18.2 a second).
constexpr double kPowerUpAnswerTicks = 18.2;

// AGC control byte: 0xC0 in a BFO mode, 0xC2 otherwise; bit 0 turns it off.
constexpr uint8_t kAgcBfoMode = 0xC0;
constexpr uint8_t kAgcOtherMode = 0xC2;
constexpr uint8_t kAgcOff = 0x01;

// Modes whose demodulator path needs the synthesizers re-tuned on entry or
// exit: the BFO modes and FMW.
bool NeedsRetune(int16_t mode) { return mode == kModeCw || mode == kModeFmw || mode == kModeLsb || mode == kModeUsb; }

bool IsSerial(const Receiver& r) { return r.info.linkKind == 1; }

// Shared by both series once the mode bytes went out.
void RetuneForModeChange(int16_t handle, Receiver& r, int16_t mode) {
  if (!NeedsRetune(mode) && !NeedsRetune(r.mode)) return;
  int16_t old = r.mode;
  r.mode = mode;
  // Leaving a BFO mode: the BFO offset is meaningless outside them.
  if (IsBfoMode(old) && !IsBfoMode(mode)) r.opBfo(handle, 0);
  SetFrequency(handle, r.frequencyArg);
}

}  // namespace

int16_t SetMode(int16_t handle, int16_t mode) {
  Receiver* r = nullptr;
  if (!LookupHandle(handle, &r)) return 0;
  if (mode < 0 || mode >= r->info.modeCount) return 0;
  console::Printf("SetMode(%d): ", mode);
  return r->opMode(handle, mode);
}

int16_t SetMode1000(int16_t handle, int16_t mode) {
  Receiver* r = RecordOf(handle);
  if (!SendByte(handle, kModeCommandTable[mode])) return 0;
  RetuneForModeChange(handle, *r, mode);
  if (r->traits.wideRange) SendByte(handle, IsBfoMode(mode) ? cmd::kSwitchK : cmd::kSwitchL);
  r->mode = mode;
  return 1;
}

int16_t SetMode2000(int16_t handle, int16_t mode) {
  Receiver* r = RecordOf(handle);
  if (!SendByte(handle, kModeCommandTable[mode])) return 0;
  if (!SendByte(handle, mode >= kModeFmm ? cmd::kSynthDeselect : cmd::kSynthSelect)) return 0;
  if (!r->traits.wideRange) {
    r->mode = mode;
    return 1;
  }
  RetuneForModeChange(handle, *r, mode);
  // Without a user AGC control the AGC follows the mode: off in FMN only.
  if ((r->info.features & FEAT_AGC) == 0) r->opAgc(handle, mode == kModeFmn ? 0 : 1);
  SendByte(handle, IsBfoMode(mode) ? cmd::kSwitchP : cmd::kSwitchQ);
  r->mode = mode;
  return 1;
}

int16_t SetVolume(int16_t handle, int16_t volume) {
  Receiver* r = nullptr;
  if (!LookupHandle(handle, &r)) return 0;
  if (volume < 0 || volume > r->info.maxVolume) return 0;
  console::Printf("SetVolume(%d): ", volume);
  // After a power-up the audio stage needs this once before the first
  // volume setting takes.
  if (r->volumePending != 0) {
    Transact(handle, static_cast<int16_t>(sizeof kVolumePreamble), kVolumePreamble, 0, nullptr);
    r->volumePending = 0;
  }
  r->volume = volume;
  if (!SendByte(handle, cmd::kVolume)) return 0;
  return SendByte(handle, LowByte(static_cast<uint16_t>(volume)));
}

int16_t SetAtten(int16_t handle, int16_t atten) {
  Receiver* r = nullptr;
  if (!LookupHandle(handle, &r)) return 0;
  r->atten = atten;
  console::Printf("SetAtten(%d): ", atten);
  return SendByte(handle, atten != 0 ? cmd::kAttenOn : cmd::kAttenOff);
}

int16_t SetMute(int16_t handle, int16_t mute) {
  Receiver* r = nullptr;
  if (!LookupHandle(handle, &r)) return 0;
  r->mute = mute;
  return UpdateMute(handle);
}

int16_t UpdateMute(int16_t handle) {
  Receiver* r = RecordOf(handle);
  // The serial unit cannot be switched off; "off" is realised as muted.
  int16_t want = (r->mute != 0 || (r->power == 0 && IsSerial(*r))) ? 1 : 0;
  if (want == r->muted) return 1;
  r->muted = want;
  console::Printf("UpdateMute(%d): ", r->muted);
  return SendByte(handle, r->muted == 1 ? cmd::kMuteOn : cmd::kMuteOff);
}

int16_t SetPower(int16_t handle, int16_t power) {
  Receiver* r = nullptr;
  if (!LookupHandle(handle, &r)) return 0;
  if (IsSerial(*r)) {
    r->power = power;
    return UpdateMute(handle);
  }
  if (power == 0) {
    SendByte(handle, cmd::kPowerOff);
    DelayMs(kPowerOffSettleMs);
    r->power = 0;
    return 1;
  }

  // No answer: treat as off and run the whole power-up.
  if (QueryByte(handle, cmd::kPowerState) != 0) return 1;

  SendByte(handle, cmd::kPowerOn);
  r->power = 1;
  SendByte(handle, cmd::kPowerState);
  // The controller answers the power-state query again once the receiver
  // has come up; give it a second.
  int32_t until = TruncToI32(static_cast<double>(platform::RuntimeClock()) + kPowerUpAnswerTicks);
  while (platform::RuntimeClock() <= until) {
    uint8_t answer = 0;
    if (ReceiveByte(handle, &answer)) break;
  }
  SendByte(handle, cmd::kFiller);
  DelayMs(kPowerUpSettleMs);
  if (ReadLinkStatus(handle) & kCardByteWaiting) {
    uint8_t discard = 0;
    ReceiveByte(handle, &discard);
  }
  // These models lose their synthesizer and BFO settings with the power.
  if (r->traits.retuneAfterPowerUp) {
    if (!IsBfoMode(r->mode)) r->opBfo(handle, 0);
    SetFrequency(handle, r->frequencyArg);
  }
  r->volumePending = 1;
  SetVolume(handle, r->volume);
  return 1;
}

int16_t SetAgc(int16_t handle, int16_t on) {
  Receiver* r = nullptr;
  if (!LookupHandle(handle, &r)) return 0;
  if ((r->info.features & FEAT_AGC) == 0) return 0;
  return r->opAgc(handle, on);
}

int16_t SetIfGain(int16_t handle, int16_t gain) {
  Receiver* r = nullptr;
  if (!LookupHandle(handle, &r)) return 0;
  if ((r->info.features & FEAT_IF_GAIN) == 0 || gain < 0 || gain > r->info.maxIfGain) return 0;
  return r->opIfGain(handle, gain);
}

int16_t SetAgc2000(int16_t handle, int16_t on) {
  Receiver* r = RecordOf(handle);
  r->agc = on;
  console::Printf("SetAgc2000(%d): ", on);
  uint8_t a = IsBfoMode(r->mode) ? kAgcBfoMode : kAgcOtherMode;
  if (on == 0) a |= kAgcOff;
  if (r->info.features & FEAT_US_VERSION) {
    const uint8_t bytes[] = {cmd::kUsControlWord, a};
    return Transact(handle, static_cast<int16_t>(sizeof bytes), bytes, 0, nullptr);
  }
  const uint8_t bytes[] = {cmd::kSwitchL, cmd::kControlWord, a, cmd::kSwitchK};
  return Transact(handle, static_cast<int16_t>(sizeof bytes), bytes, 0, nullptr);
}

int16_t SetIfGain2000(int16_t handle, int16_t gain) {
  Receiver* r = RecordOf(handle);
  console::Printf("SetIfGain2000(%d): ", gain);
  r->ifGain = gain;
  int32_t v = static_cast<int32_t>(gain) * 32767 / 100;
  uint32_t word = static_cast<uint32_t>(v);
  if (!SendByte(handle, cmd::kDac)) return 0;
  if (!SendByte(handle, HighByte16(word))) return 0;
  return SendByte(handle, LowByte(word));
}

}  // namespace tess
