// The per-handle receiver record that every layer of the driver works on:
// the public information block, the feature bits, the modes, the operation
// slots that model set-up fills in, and the handle table that maps a handle
// to its record.
//
// Handles are 16-bit signed, 1 to kMaxHandles; 0 means no receiver.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "record/model_traits.h"

namespace tess {

static_assert(std::endian::native == std::endian::little,
              "ReceiverInfo is a little-endian byte block");

// Feature bits of ReceiverInfo::features.
inline constexpr uint32_t FEAT_US_VERSION = 0x0001;
inline constexpr uint32_t FEAT_IF_SHIFT = 0x0004;
inline constexpr uint32_t FEAT_CW_BY_IF_SHIFT = 0x0008;
inline constexpr uint32_t FEAT_AGC = 0x0100;
inline constexpr uint32_t FEAT_IF_GAIN = 0x0200;

inline constexpr int kMaxHandles = 8;

// Modes.
enum : int16_t {
  kModeCw = 0,
  kModeAm = 1,
  kModeFmn = 2,
  kModeFmw = 3,
  kModeLsb = 4,
  kModeUsb = 5,
  kModeFmm = 6,
  kModeFm6 = 7,
};
// CW, LSB and USB use the receiver's BFO.
inline bool IsBfoMode(int32_t mode) { return mode == kModeCw || mode == kModeLsb || mode == kModeUsb; }

// The 120-byte information block, byte for byte as callers receive it.
#pragma pack(push, 1)
struct ReceiverInfo {
  uint32_t infoSize;        // 0
  uint32_t features;        // 4
  uint16_t driverVersion;   // 8
  uint16_t model;           // 10
  int32_t minFrequencyHz;   // 12
  int32_t maxFrequencyHz;   // 16
  int16_t infoValueA;       // 20
  int16_t modeCount;        // 22
  int16_t maxVolume;        // 24
  int16_t bfoRange;         // 26
  int16_t infoValueB;       // 28
  int16_t infoValueC;       // 30
  int16_t linkKind;         // 32: 0 card, 1 serial
  int16_t handle;           // 34
  int16_t infoValueD;       // 36
  int16_t ifShiftRange;     // 38
  int16_t infoValueE;       // 40
  int16_t infoValueF;       // 42
  int16_t infoValueG;       // 44
  uint32_t modeList;        // 46: DOS far pointer, offset word then segment word
  int32_t maxFrequencyKHz;  // 50
  uint8_t reservedInfo[64]; // 54
  int16_t maxIfGain;        // 118
};
#pragma pack(pop)
static_assert(sizeof(ReceiverInfo) == 120);
static_assert(offsetof(ReceiverInfo, modeList) == 46);
static_assert(offsetof(ReceiverInfo, maxFrequencyKHz) == 50);
static_assert(offsetof(ReceiverInfo, maxIfGain) == 118);

// Operation slots: the model-specific implementations set-up installs.
using SignalOp = int16_t (*)(int16_t handle);
using TuneOp = int16_t (*)(int16_t handle, double frequencyHz, double* tuned);
using ModeOp = int16_t (*)(int16_t handle, int16_t mode);
using BfoOp = int16_t (*)(int16_t handle, int16_t offsetHz);
using AgcOp = int16_t (*)(int16_t handle, int16_t on);
using IfGainOp = int16_t (*)(int16_t handle, int16_t gain);

// Receiver::bandState of a receiver whose converter may be in any state.
inline constexpr int16_t kBandStateUnknown = -1;

// The per-handle record. Zero-filled when created.
struct Receiver {
  ReceiverInfo info;
  // What info.model says about the hardware; set with the code (SetModelCode).
  ModelTraits traits;
  double frequencyHz;
  double tunedFrequencyHz;
  int32_t frequencyArg;
  int16_t frequencyError;
  int16_t mode;
  int16_t volume;
  int16_t mute;
  int16_t atten;
  int16_t power;
  int16_t bfo;
  int16_t ifShift;
  int16_t agc;
  int16_t ifGain;
  int16_t volumePending;
  int16_t muted;
  int32_t referenceHz;
  double crossoverHz;
  // The frequency converter's state last sent (0, 1, 2), or kBandStateUnknown
  // when the driver cannot know it: the next tuning then sends it whatever.
  int16_t bandState;
  uint16_t portArg;
  uint16_t irq;
  uint16_t ioBase;
  SignalOp opSignal;
  TuneOp opTune;
  ModeOp opMode;
  BfoOp opBfo;
  AgcOp opAgc;
  IfGainOp opIfGain;
  // 1 when the last reply the driver waited for on this link did not come,
  // 0 when it came (see LastReplyMissing).
  int16_t replyMissing;
  // The serial link's rate in bit/s as the UART was last set (0 on the card).
  uint32_t lineBaud;
  // 1 once any byte failed to go out or any reply failed to come since the
  // flag was last taken (TakeLinkFault).
  int16_t linkFault;
  // Set by a long-lived caller only (KeepWrittenRegisters): the band
  // registers the driver wrote are remembered and not read back before the
  // next tuning. Bit 0 of bandRegsKnown: bandReg[0] holds what register 0
  // has; bit 1 the same for register 1. Any link fault clears both.
  int16_t keepWrittenRegisters;
  int16_t bandRegsKnown;
  uint8_t bandReg[2];
};

// The band registers as a long-lived caller lets the driver remember them
// (Receiver::keepWrittenRegisters). Register `index` is 0 or 1.
inline bool KnownBandRegister(const Receiver& r, int index, uint8_t* value) {
  if (r.keepWrittenRegisters == 0 || (r.bandRegsKnown >> index & 1) == 0) return false;
  *value = r.bandReg[index];
  return true;
}
inline void RememberBandRegister(Receiver& r, int index, uint8_t value) {
  if (r.keepWrittenRegisters == 0) return;
  r.bandReg[index] = value;
  r.bandRegsKnown = static_cast<int16_t>(r.bandRegsKnown | (1 << index));
}

// ---- The handle table ------------------------------------------------------

// Returns every entry of the handle table to its start-up state (all null),
// destroying any records still open. For tests and in-process runs.
void ResetReceiverTable();

// A handle table kept aside: the program has one in force at a time, and a
// caller that drives several receivers keeps each one's own table here and
// exchanges it with the one in force around its calls.
struct HandleTable {
  Receiver* entries[kMaxHandles + 1] = {};
};
void SwapReceiverTable(HandleTable& other);

// 1 and the record (through `out`, may be null) for an open handle, else 0.
int16_t LookupHandle(int16_t handle, Receiver** out);

// The record of a handle that the caller has already validated; nullptr for
// a handle outside the table.
Receiver* RecordOf(int16_t handle);

// A zero-filled record in the lowest free table entry; its handle, or 0 when
// every handle is in use or memory is exhausted (the table stays as it was).
int16_t CreateRecord();
void DestroyRecord(int16_t handle);

// Gives the record a model code and the traits that go with it.
inline void SetModelCode(Receiver& r, uint16_t code) {
  r.info.model = code;
  r.traits = ModelTraitsOf(code);
}

}  // namespace tess
