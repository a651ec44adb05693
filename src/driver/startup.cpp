// Bringing a receiver up when it is opened, and leaving it so that the next
// run can pick it up again.
//
// A receiver that is still running from an earlier run answers the state
// query with 1; the driver then reads its power state, its volume and the
// 16-byte settings block it keeps for us, and rebuilds the record from them
// without touching the receiver (warm start). Anything else resets the link,
// gives the record default settings, powers the receiver up, identifies it
// and sends every setting (cold start). On close the record's settings are
// written back into the block.
#include <cstdint>

#include "driver/driver.h"
#include "driver/internal.h"
#include "link/commands.h"
#include "link/link.h"
#include "platform/console.h"
#include "platform/platform.h"
#include "record/fixed.h"
#include "record/receiver_facts.h"

namespace tess {

namespace {

// The stored block's 16 bytes.
constexpr int kBlockSize = 16;
constexpr int kBlockFrequency = 0;  // 4 bytes, low first: the frequency argument
constexpr int kBlockMode = 4;
constexpr int kBlockFlags = 5;
constexpr int kBlockWord = 6;       // 2 bytes, low first: IF shift or BFO offset
constexpr int kBlockIfGain = 8;
constexpr int kBlockModel = 13;     // 2 bytes, low first
constexpr int kChecksumIndex = 15;  // the sum of the bytes before it

// Flag bits of the flags byte.
constexpr uint8_t kFlagAtten = 0x01;
constexpr uint8_t kFlagMute = 0x02;
constexpr uint8_t kFlagMuted = 0x04;
constexpr uint8_t kFlagAgc = 0x08;
constexpr uint8_t kFlagReference25M6 = 0x40;
constexpr uint8_t kFlagUsVersion = 0x80;


constexpr int kSyncAttempts = 8;
// Each attempt is given 0.2 s on the run-time clock, which counts BIOS ticks
// (18.2 a second): 3.64 ticks, and one tick more because the clock reads in
// whole ticks. The deadline truncates to four ticks on, so an attempt lasts
// between three and four tick lengths whatever the phase it starts at.
constexpr double kSyncAttemptTicks = 3.64;
constexpr double kTickGranularity = 1.0;
constexpr int16_t kPowerUpSettleMs = 300;

// The block's word carries the IF shift on models that produce CW
// through it or are not in CW, and the BFO offset otherwise.
bool BlockWordIsIfShift(const Receiver& r) {
  return r.traits.blockWordMayBeIfShift && (r.mode != kModeCw || (r.info.features & FEAT_CW_BY_IF_SHIFT) != 0);
}

uint8_t BlockAddress(int index) { return static_cast<uint8_t>(cmd::kBlockAddress + index); }

}  // namespace

int16_t ReadPowerState(int16_t handle) {
  Receiver* r = RecordOf(handle);
  // The serial unit has no separate power state to ask for.
  if (r->info.linkKind == 1) return 1;
  return QueryByte(handle, cmd::kPowerState);  // a reply that does not come reads as "off"
}

int16_t ReadVolume(int16_t handle) { return QueryByte(handle, cmd::kReadVolume); }

int16_t LoadStoredSettings(int16_t handle) {
  Receiver* r = RecordOf(handle);
  uint8_t block[kBlockSize] = {};
  bool allArrived = true;
  uint8_t sum = 0;
  for (int i = 0; i < kBlockSize; ++i) {
    SendByte(handle, cmd::kReadBlock);
    SendByte(handle, BlockAddress(i));
    if (!ReceiveByte(handle, &block[i])) allArrived = false;
    if (i < kChecksumIndex) sum = static_cast<uint8_t>(sum + block[i]);
  }
  // Missing bytes would read as zeros, and a block of zeros has a matching
  // checksum: a silent receiver must not pass for one with a stored block.
  if (!allArrived || sum != block[kChecksumIndex]) return 0;

  const uint8_t* f = &block[kBlockFrequency];
  uint32_t arg = static_cast<uint32_t>(f[0]) | (static_cast<uint32_t>(f[1]) << 8) |
                 (static_cast<uint32_t>(f[2]) << 16) | (static_cast<uint32_t>(f[3]) << 24);
  r->frequencyArg = static_cast<int32_t>(arg);
  r->frequencyHz = facts::DecodeFrequencyHz(arg);
  r->frequencyError = 0;
  r->tunedFrequencyHz = r->frequencyHz;
  // The block does not say where the frequency converter was left (an
  // earlier run may have ended above 1.6 GHz, or been cut off before it
  // got there), so the first tuning sends the converter's words, whatever
  // state it picks.
  r->bandState = kBandStateUnknown;

  r->mode = block[kBlockMode];
  uint8_t flags = block[kBlockFlags];
  r->atten = (flags & kFlagAtten) ? 1 : 0;
  r->mute = (flags & kFlagMute) ? 1 : 0;
  r->muted = (flags & kFlagMuted) ? 1 : 0;
  r->agc = (flags & kFlagAgc) ? 1 : 0;
  if (flags & kFlagReference25M6) r->referenceHz = kReference25M6;

  SetModelCode(*r, static_cast<uint16_t>(block[kBlockModel] | (block[kBlockModel + 1] << 8)));
  SetUpModel(handle, 0);
  // Only now: the set-up bytes meant for US receivers went out when the
  // receiver was first set up and are not sent again.
  if (flags & kFlagUsVersion) r->info.features |= FEAT_US_VERSION;

  int16_t word = static_cast<int16_t>(block[kBlockWord] | (block[kBlockWord + 1] << 8));
  if (BlockWordIsIfShift(*r)) {
    r->ifShift = word;
    r->bfo = 0;
  } else {
    r->bfo = word;
    r->ifShift = 0;
  }
  r->ifGain = block[kBlockIfGain];
  return 1;
}

int16_t ColdStart(int16_t handle) {
  Receiver* r = RecordOf(handle);
  // Synchronise: the controller answers 0x0D with 0x55 0xAA once it follows
  // the link. Always eight attempts of about four ticks each; an attempt
  // that times out is not an error.
  for (int attempt = 0; attempt < kSyncAttempts; ++attempt) {
    int32_t until = TruncToI32(static_cast<double>(platform::RuntimeClock()) + kSyncAttemptTicks + kTickGranularity);
    for (;;) {
      SendByte(handle, cmd::kSync);
      uint8_t b1 = 0;
      uint8_t b2 = 0;
      if (ReceiveByte(handle, &b1) && ReceiveByte(handle, &b2) && b1 == cmd::kSyncAnswerFirst && b2 == cmd::kSyncAnswerSecond) break;
      if (platform::RuntimeClock() >= until) break;
    }
  }

  int16_t savedMute = r->mute;
  SetPower(handle, 1);
  DelayMs(kPowerUpSettleMs);
  // Declared unmuted, so that the next call really sends mute-on: the
  // receiver stays quiet while it is identified and set up.
  r->muted = 0;
  SetMute(handle, 1);
  SetUpModel(handle, 1);

  SetBfo(handle, r->bfo);
  SetIfShift(handle, r->ifShift);
  SetAtten(handle, r->atten);
  SetMute(handle, savedMute);
  SetMode(handle, r->mode);
  SetFrequency(handle, r->frequencyArg);

  SendByte(handle, cmd::kCloseColdStart1);
  return SendByte(handle, cmd::kCloseColdStart2);
}

int16_t ProbeReceiver(int16_t handle) {
  Receiver* r = RecordOf(handle);
  r->referenceHz = kReference12M8;
  uint8_t stale = 0;
  ReceiveByte(handle, &stale);

  if (SendByte(handle, cmd::kStateQuery)) {
    uint8_t state = 0;
    if (ReceiveByte(handle, &state) && state == 1) {
      r->power = ReadPowerState(handle);
      r->volume = ReadVolume(handle);
      if (LoadStoredSettings(handle)) return 1;
    }
  }

  if (!ResetLink(handle)) return 0;
  r->frequencyHz = 10000000.0;
  r->tunedFrequencyHz = 10000000.0;
  r->frequencyArg = 10000000;
  r->frequencyError = 0;
  r->mode = kModeAm;
  r->volume = 5;
  r->mute = 0;
  r->atten = 0;
  r->power = 1;
  r->bfo = 0;
  r->ifShift = 0;
  r->volumePending = 1;
  r->muted = 0;
  ColdStart(handle);
  return 1;
}

void DumpSettings(int16_t handle) {
  Receiver* r = RecordOf(handle);
  console::Printf("DumpSettings: ");

  uint8_t block[kBlockSize] = {};
  uint32_t arg = static_cast<uint32_t>(r->frequencyArg);
  block[kBlockFrequency] = LowByte(arg);
  block[kBlockFrequency + 1] = LowByte(arg >> 8);
  block[kBlockFrequency + 2] = LowByte(arg >> 16);
  block[kBlockFrequency + 3] = LowByte(arg >> 24);
  block[kBlockMode] = LowByte(static_cast<uint16_t>(r->mode));
  uint8_t flags = 0;
  if (r->atten != 0) flags |= kFlagAtten;
  if (r->mute != 0) flags |= kFlagMute;
  if (r->muted != 0) flags |= kFlagMuted;
  if (r->agc != 0) flags |= kFlagAgc;
  if (r->referenceHz == kReference25M6) flags |= kFlagReference25M6;
  if (r->info.features & FEAT_US_VERSION) flags |= kFlagUsVersion;
  block[kBlockFlags] = flags;
  uint16_t word = static_cast<uint16_t>(BlockWordIsIfShift(*r) ? r->ifShift
                                                                                                    : r->bfo);
  block[kBlockWord] = LowByte(word);
  block[kBlockWord + 1] = HighByte16(word);
  block[kBlockIfGain] = LowByte(static_cast<uint16_t>(r->ifGain));
  block[kBlockModel] = LowByte(r->info.model);
  block[kBlockModel + 1] = HighByte16(r->info.model);

  uint8_t sum = 0;
  for (int i = 0; i < kChecksumIndex; ++i) {
    SendByte(handle, cmd::kWriteBlock);
    SendByte(handle, BlockAddress(i));
    SendByte(handle, block[i]);
    sum = static_cast<uint8_t>(sum + block[i]);
  }
  SendByte(handle, cmd::kWriteBlock);
  SendByte(handle, BlockAddress(kChecksumIndex));
  SendByte(handle, sum);
}

}  // namespace tess
