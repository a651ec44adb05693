// The link operations for both kinds of link, the internal card's port
// protocol, and the millisecond clock every time-out runs on.
//
// The card sits on two ports from its base: the data register (a byte from
// or for the receiver's controller) and the status/control register. The
// controller takes one byte at a time; while it has not taken the last byte
// the status register shows busy, and a byte it sends waits in the data
// register with the "byte waiting" bit set until the program reads it.
// Everything is polled; the card raises no interrupt.
#include <cstdint>

#include "link/link.h"
#include "platform/platform.h"
#include "record/receiver.h"

namespace tess {

namespace {

constexpr int32_t kCardTimeoutMs = 100;
constexpr int16_t kResetPulseMs = 100;
constexpr uint8_t kGreeting = 0x55;  // the controller's first byte after a reset

// Milliseconds per BIOS tick, as the driver has always counted them.
constexpr int64_t kMsPerTick = 55;

uint16_t DataPort(const Receiver& r) { return r.ioBase; }
uint16_t StatusPort(const Receiver& r) { return static_cast<uint16_t>(r.ioBase + 1); }

bool IsSerial(const Receiver& r) { return r.info.linkKind == 1; }

}  // namespace

// ---- The millisecond clock -------------------------------------------------

uint32_t MsClock() { return platform::BiosTickCount() * 55u; }

MsDeadline::MsDeadline(int32_t milliseconds)
    : startTicks_(platform::BiosTickCount()), limitMs_(milliseconds) {}

bool MsDeadline::Passed() {
  uint32_t now = platform::BiosTickCount();
  uint32_t elapsed;
  if (now >= startTicks_) {
    elapsed = now - startTicks_;
  } else if (startTicks_ < kTicksPerDay) {
    // The BIOS restarted the count at midnight.
    elapsed = (kTicksPerDay - startTicks_) + now;
  } else {
    // A count beyond a day's worth ran on to 2^32 and wrapped.
    elapsed = now - startTicks_;
  }
  return static_cast<int64_t>(elapsed) * kMsPerTick > limitMs_;
}

void DelayMs(int16_t milliseconds) {
  MsDeadline deadline(milliseconds);
  while (!deadline.Passed()) {
  }
}

// ---- The internal card -------------------------------------------------------

int16_t CardSendByte(int16_t handle, uint8_t byte) {
  Receiver* r = RecordOf(handle);
  if (r == nullptr) return 0;
  // A reply nobody asked for would otherwise be taken as the answer to this
  // byte: throw it away first.
  if (platform::InPort(StatusPort(*r)) & kCardByteWaiting) platform::InPort(DataPort(*r));
  MsDeadline deadline(kCardTimeoutMs);
  // The controller must have taken the previous byte before the data
  // register can be written again.
  while (platform::InPort(StatusPort(*r)) & kCardBusy) {
    if (deadline.Passed()) return 0;
  }
  platform::OutPort(DataPort(*r), byte);
  return 1;
}

int16_t CardReceiveByte(int16_t handle, uint8_t* out) {
  Receiver* r = RecordOf(handle);
  if (r == nullptr) return 0;
  MsDeadline deadline(kCardTimeoutMs);
  for (;;) {
    if (platform::InPort(StatusPort(*r)) & kCardByteWaiting) {
      uint8_t byte = platform::InPort(DataPort(*r));
      if (out != nullptr) *out = byte;
      return 1;
    }
    if (deadline.Passed()) return 0;
  }
}

int16_t CardResetLink(int16_t handle) {
  Receiver* r = RecordOf(handle);
  if (r == nullptr) return 0;
  platform::InPort(DataPort(*r));
  platform::InPort(DataPort(*r));
  // Bit 0 of the control register holds the controller in reset; it greets
  // with 0x55 once released.
  platform::OutPort(StatusPort(*r), 1);
  DelayMs(kResetPulseMs);
  platform::OutPort(StatusPort(*r), 0);
  DelayMs(kResetPulseMs);
  uint8_t b = 0;
  if (CardReceiveByte(handle, &b) && b == kGreeting) return 1;
  // The pulse is given once; this is only a second chance to read the
  // greeting of a slow controller.
  b = 0;
  if (CardReceiveByte(handle, &b) && b == kGreeting) return 1;
  return 0;
}

// ---- Link operations, by the record's kind of link ---------------------------

namespace {
// A byte lost either way: whatever the receiver was thought to hold may not
// be what it holds.
void NoteLinkFault(Receiver& r) {
  r.linkFault = 1;
  r.bandRegsKnown = 0;
}
}  // namespace

int16_t SendByte(int16_t handle, uint8_t byte) {
  Receiver* r = RecordOf(handle);
  if (r == nullptr) return 0;
  const int16_t sent = IsSerial(*r) ? SerialSendByte(handle, byte) : CardSendByte(handle, byte);
  if (sent == 0) NoteLinkFault(*r);
  return sent;
}

int16_t ReceiveByte(int16_t handle, uint8_t* out) {
  Receiver* r = RecordOf(handle);
  if (r == nullptr) return 0;
  const int16_t got = IsSerial(*r) ? SerialReceiveByte(handle, out) : CardReceiveByte(handle, out);
  // Kept for the driver's callers: a missing reply reads as 0 to whoever
  // asked, which they cannot tell from a reply of 0 (LastReplyMissing).
  r->replyMissing = got != 0 ? 0 : 1;
  if (got == 0) NoteLinkFault(*r);
  return got;
}

int16_t Transact(int16_t handle, int16_t sendCount, const uint8_t* send, int16_t receiveCount,
                 uint8_t* replies) {
  for (int16_t i = 0; i < sendCount; ++i) {
    if (!SendByte(handle, send[i])) return 0;
  }
  for (int16_t i = 0; i < receiveCount; ++i) {
    if (!ReceiveByte(handle, &replies[i])) return 0;
  }
  return 1;
}

uint8_t QueryByte(int16_t handle, uint8_t command) {
  SendByte(handle, command);
  uint8_t reply = 0;
  ReceiveByte(handle, &reply);
  return reply;
}

uint8_t ReadLinkStatus(int16_t handle) {
  Receiver* r = RecordOf(handle);
  if (r == nullptr) return 0;
  // The serial unit has no status register; this value has the waiting,
  // busy and data-line bits clear.
  if (IsSerial(*r)) return 0x20;
  return platform::InPort(StatusPort(*r));
}

int16_t ResetLink(int16_t handle) {
  Receiver* r = RecordOf(handle);
  if (r == nullptr) return 0;
  return IsSerial(*r) ? SerialResetLink(handle) : CardResetLink(handle);
}

}  // namespace tess
