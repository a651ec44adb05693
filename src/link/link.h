// The byte link to the receiver's controller: one set of operations for the
// internal card (two I/O ports, polled) and the serial link (a UART with an
// interrupt-driven receive ring). Each looks at the record's linkKind.
//
// Every time-out and delay runs on the millisecond clock: the BIOS tick count
// times 55, a 32-bit unsigned number. A wait of T ms ends at the first reading
// strictly past start + T.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace tess {

// ---- The millisecond clock -------------------------------------------------

using platform::kTicksPerDay;

uint32_t MsClock();  // BIOS tick count x 55, 32-bit unsigned

// A deadline on the millisecond clock. Rather than comparing raw clock
// readings (which jump back at midnight and wrap at 2^32), it counts the tick
// changes seen since it was set, so a time-out holds across both.
class MsDeadline {
 public:
  explicit MsDeadline(int32_t milliseconds);
  // True at the first reading of the clock strictly past the deadline.
  bool Passed();

 private:
  uint32_t startTicks_;
  int64_t limitMs_;
};

// ---- Link operations (both kinds) ------------------------------------------

int16_t SendByte(int16_t handle, uint8_t byte);
int16_t ReceiveByte(int16_t handle, uint8_t* out);
int16_t Transact(int16_t handle, int16_t sendCount, const uint8_t* send, int16_t receiveCount,
                 uint8_t* replies);
// One command with a one-byte answer. Neither the send nor the receive is
// examined: an answer that never comes reads as 0 (LastReplyMissing tells).
uint8_t QueryByte(int16_t handle, uint8_t command);
uint8_t ReadLinkStatus(int16_t handle);
void DelayMs(int16_t milliseconds);
int16_t ResetLink(int16_t handle);

// Card status bits.
inline constexpr uint8_t kCardByteWaiting = 0x01;
inline constexpr uint8_t kCardBusy = 0x02;
inline constexpr uint8_t kCardDataLine = 0x04;

// ---- Serial link -------------------------------------------------------------

// The single serial-port state shared with the receive interrupt handler.
struct SerialState {
  void (*savedVector)();
  int16_t onSlavePic;
  uint16_t uartBase;
  volatile uint8_t ring[32];
  volatile uint16_t readIndex;
  volatile uint16_t writeIndex;
  volatile uint16_t count;
  // Bytes that arrived while the ring was full: dropped, never overwriting.
  volatile uint32_t overruns;
  // Every byte the UART delivered since the port was opened, taken or not.
  volatile uint32_t heard;
};
extern SerialState g_serialState;
void ResetSerialState();
// Exchanges the serial state in force with `other` (a caller's own copy, for
// one receiver among several; all zero is the start-up state). Called
// between driver calls, never while the port's interrupt may run.
void SwapSerialState(SerialState& other);

int16_t SerialOpen(int16_t handle);
void SerialClose(int16_t handle);
void SerialSetBaud(int16_t handle, uint32_t baud);
int16_t SerialSend(int16_t handle, uint8_t byte);
int16_t SerialReceive(int16_t handle, uint8_t* out);
void SerialIsr();

// Serial branches, called by the dispatching operations when linkKind is 1.
int16_t SerialSendByte(int16_t handle, uint8_t byte);
int16_t SerialReceiveByte(int16_t handle, uint8_t* out);
int16_t SerialResetLink(int16_t handle);
// Takes the unit and the UART to 38400 bit/s with the unit's rate command
// (a no-op when the link already runs at 38400). 0 when the command was not
// echoed (nothing changed).
int16_t SerialRaiseSpeed(int16_t handle);

// Card branches.
int16_t CardSendByte(int16_t handle, uint8_t byte);
int16_t CardReceiveByte(int16_t handle, uint8_t* out);
int16_t CardResetLink(int16_t handle);

// ---- Two-wire bus through the output latch ---------------------------------

int16_t LatchWrite(int16_t handle, uint8_t value);
int16_t ReadDataLine(int16_t handle);
int16_t BusWriteByte(int16_t handle, uint8_t byte, uint8_t base);
int16_t BusWrite(int16_t handle, uint8_t address, int16_t count, const uint8_t* bytes);

// Bus addresses of the frequency converter's synthesizer: the receivers that
// reach 2.6 GHz carry it at one, those that reach 4 GHz at the other.
inline constexpr uint8_t kConverterAt2600MHz = 0xC2;
inline constexpr uint8_t kConverterAt4000MHz = 0xC0;

}  // namespace tess
