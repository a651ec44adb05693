// The receiver driver's interface: every operation the front end and the
// rest of the driver call with a handle. The per-handle record, its public
// information block and the handle table are in record/receiver.h, below the
// link, tuning and signal layers that share them.
//
// Handles are 16-bit signed, 1 to 8; 0 means no receiver. Operations return
// 1 for done and 0 for a bad handle, a refused argument or a byte that did
// not go out. Getters return the stored value (see GetFrequency & co.).
#pragma once

#include <cstdint>

#include "record/receiver.h"
#include "record/version.h"
#include "tuning/tuning.h"  // SetFrequency, SetBfo, SetIfShift

namespace tess {

inline constexpr uint16_t kDriverVersion = kVersionWord;
inline constexpr uint32_t kInfoSize = 120;

// The program-wide table of the eight mode numbers that modeList points to.
// It lives at a fixed far address in the program's data segment; FarToModeList
// turns a far pointer back into the table (nullptr for any other address).
inline constexpr uint32_t kModeListFarPtr = 0x1F000120u;  // segment 0x1F00, offset 0x0120
const int16_t* FarToModeList(uint32_t farPointer);
inline constexpr int kModeListLength = 8;

// ---- Handle table and opening/closing -------------------------------------

// The card's address jumpers put its two ports at a base from 0x180 to 0x1B8
// in steps of 8.
inline constexpr uint16_t kFirstCardBase = 0x180;
inline constexpr uint16_t kLastCardBase = 0x1B8;
inline constexpr uint16_t kCardBaseStep = 8;
constexpr bool IsCardBase(int32_t port) {
  return port >= kFirstCardBase && port <= kLastCardBase && (port - kFirstCardBase) % kCardBaseStep == 0;
}

int16_t OpenReceiver(uint32_t portSpec);  // low 16 bits port, high 16 bits irq
int16_t CloseReceiver(int16_t handle);
int16_t GetReceiverInfo(int16_t handle, ReceiverInfo* info);
int16_t GetSignalStrength(int16_t handle);

// Whether the last reply the driver waited for on this handle failed to
// arrive: 1 if it did not come, 0 if it came, -1 for a bad handle. A reply
// that does not come reads as 0 wherever the driver reads one, and 0 is a
// plausible value (the strongest signal, to every reader); so a caller that
// must tell "no answer" from an answer asks this right after the operation.
// Read after GetSignalStrength, it says whether the meter answered.
int16_t LastReplyMissing(int16_t handle);

// ---- For a caller that keeps the receiver open (not the one-shot program) ----

// The external unit and the UART to 38400 bit/s with the unit's own rate
// command, as the reset handshake does after a cold start; CloseReceiver
// returns the unit to 9600. 1 when the link runs at 38400 afterwards (at
// once for a link already there), 0 for the card or a command not echoed.
int16_t RaiseLinkSpeed(int16_t handle);
// The serial link's rate in bit/s (0 on the card or for a bad handle).
uint32_t LinkBaud(int16_t handle);
// on != 0: the band registers the tuning writes are remembered, and the
// tuning reads one back only while it does not know it. Nothing else writes
// them, so what was written is what the receiver holds until a byte is lost
// or the receiver is power-cycled (ForgetWrittenRegisters).
void KeepWrittenRegisters(int16_t handle, int16_t on);
void ForgetWrittenRegisters(int16_t handle);
// 1 when a byte failed to go out or a reply failed to come since the last
// call (which clears it), 0 otherwise, -1 for a bad handle.
int16_t TakeLinkFault(int16_t handle);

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

}  // namespace tess
