// The receiver driver's interface: the per-handle record, its public
// information block, the feature bits and every operation the front end and
// the rest of the driver call with a handle.
//
// Handles are 16-bit signed, 1 to 8; 0 means no receiver. Operations return
// 1 for done and 0 for a bad handle, a refused argument or a byte that did
// not go out. Getters return the stored value (see GetFrequency & co.).
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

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
inline constexpr uint16_t kDriverVersion = 0x0232;  // 2.50
inline constexpr uint32_t kInfoSize = 120;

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

// The program-wide table of the eight mode numbers that modeList points to.
// It lives at a fixed far address in the program's data segment; FarToModeList
// turns a far pointer back into the table (nullptr for any other address).
inline constexpr uint32_t kModeListFarPtr = 0x1F000120u;  // segment 0x1F00, offset 0x0120
const int16_t* FarToModeList(uint32_t farPointer);
inline constexpr int kModeListLength = 8;

// Operation slots: the model-specific implementations set-up installs.
using SignalOp = int16_t (*)(int16_t handle);
using TuneOp = int16_t (*)(int16_t handle, double frequencyHz, double* tuned);
using ModeOp = int16_t (*)(int16_t handle, int16_t mode);
using BfoOp = int16_t (*)(int16_t handle, int16_t offsetHz);
using AgcOp = int16_t (*)(int16_t handle, int16_t on);
using IfGainOp = int16_t (*)(int16_t handle, int16_t gain);

// The per-handle record. Zero-filled when created.
struct Receiver {
  ReceiverInfo info;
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
};

// ---- Handle table and opening/closing -------------------------------------

// Returns every entry of the handle table to its start-up state (all null),
// destroying any records still open. For tests and in-process runs.
void ResetReceiverTable();

int16_t LookupHandle(int16_t handle, Receiver** out);
int16_t OpenReceiver(uint32_t portSpec);  // low 16 bits port, high 16 bits irq
int16_t CloseReceiver(int16_t handle);
int16_t GetReceiverInfo(int16_t handle, ReceiverInfo* info);
int16_t GetSignalStrength(int16_t handle);

int32_t GetFrequency(int16_t handle);
int16_t GetMode(int16_t handle);
int16_t GetVolume(int16_t handle);
int16_t GetAtten(int16_t handle);
int16_t GetMute(int16_t handle);
int16_t GetPower(int16_t handle);
int16_t GetBfo(int16_t handle);
int16_t GetIfShift(int16_t handle);
int16_t GetAgc(int16_t handle);
int16_t GetIfGain(int16_t handle);

// ---- Controls --------------------------------------------------------------

int16_t SetMode(int16_t handle, int16_t mode);
int16_t SetVolume(int16_t handle, int16_t volume);
int16_t SetAtten(int16_t handle, int16_t atten);
int16_t SetMute(int16_t handle, int16_t mute);
int16_t SetPower(int16_t handle, int16_t power);
int16_t SetAgc(int16_t handle, int16_t on);
int16_t SetIfGain(int16_t handle, int16_t gain);

// ---- Frequency, BFO and IF shift (src/tuning) ------------------------------

int16_t SetFrequency(int16_t handle, int32_t arg);
int16_t SetBfo(int16_t handle, int16_t bfo);
int16_t SetIfShift(int16_t handle, int16_t shift);

}  // namespace tess
