// The two-wire bus inside the receiver, driven bit by bit through the
// controller's output latch.
//
// Two latch bits are the bus lines (0x80 data, 0x10 clock) and one enables
// the bus drivers (0x04); every line change is one write of the whole latch
// over the command link, so a byte costs 28 latch writes. The data line is
// read back through the card's status register, or on the serial unit with a
// command of its own. Only write transfers exist: the synthesizer chips on the
// bus are programmed, never read.
#include <cstdint>

#include "link/commands.h"
#include "link/link.h"
#include "record/receiver.h"

namespace tess {

namespace {

constexpr uint8_t kData = 0x80;
constexpr uint8_t kClock = 0x10;
constexpr uint8_t kEnable = 0x04;
// Bits that belong to other receiver functions and must survive a transfer;
// 0x40 of them only until the transfer's last write.
constexpr uint8_t kKeptDuringTransfer = 0x4B;
constexpr uint8_t kKeptAfterTransfer = 0x0B;

constexpr int32_t kLineReleaseMs = 200;
constexpr uint8_t kDataLineLowFrom = 127;  // serial sense replies 127..255 mean low

}  // namespace

int16_t LatchWrite(int16_t handle, uint8_t value) {
  if (!SendByte(handle, cmd::kLatch)) return 0;
  return SendByte(handle, value);
}

int16_t ReadDataLine(int16_t handle) {
  Receiver* r = RecordOf(handle);
  if (r == nullptr) return 0;
  if (r->info.linkKind != 1) return (ReadLinkStatus(handle) & kCardDataLine) ? 1 : 0;
  // Without a sense line on the serial unit every sense reads as high (and
  // every bus byte as acknowledged).
  if (!r->traits.serialSensesDataLine) return 1;
  // A missing reply reads as 0: the line counts as high.
  return QueryByte(handle, cmd::kDataLine) < kDataLineLowFrom ? 1 : 0;
}

int16_t BusWriteByte(int16_t handle, uint8_t byte, uint8_t base) {
  LatchWrite(handle, base);
  for (int bit = 7; bit >= 0; --bit) {
    uint8_t v = ((byte >> bit) & 1u) ? static_cast<uint8_t>(base | kData) : base;
    LatchWrite(handle, v);                                  // data while the clock is low
    LatchWrite(handle, static_cast<uint8_t>(v | kClock));  // clock high: the device samples
    LatchWrite(handle, v);
  }
  // Acknowledge clock: release the data line; the device pulls it low.
  LatchWrite(handle, static_cast<uint8_t>(base | kData));
  LatchWrite(handle, static_cast<uint8_t>(base | kData | kClock));
  int16_t ack = ReadDataLine(handle);
  LatchWrite(handle, static_cast<uint8_t>(base | kData));
  // The device lets go of the data line once the clock is low again.
  MsDeadline deadline(kLineReleaseMs);
  for (;;) {
    if (deadline.Passed()) return 0;
    if (ReadDataLine(handle)) return ack;
  }
}

int16_t BusWrite(int16_t handle, uint8_t address, int16_t count, const uint8_t* bytes) {
  // A missing read-back reads as 0 and keeps none of the other bits.
  uint8_t k = static_cast<uint8_t>(QueryByte(handle, cmd::kReadLatch) & kKeptDuringTransfer);

  LatchWrite(handle, static_cast<uint8_t>(k | kData | kClock));            // both lines high
  LatchWrite(handle, static_cast<uint8_t>(k | kData | kClock | kEnable));  // drivers on
  LatchWrite(handle, static_cast<uint8_t>(k | kClock | kEnable));          // start: data falls, clock high
  uint8_t base = static_cast<uint8_t>(k | kEnable);
  int16_t r = BusWriteByte(handle, address, base);
  for (int16_t i = 0; i < count && r != 0; ++i) r = BusWriteByte(handle, bytes[i], base);

  // Stop: data rises while the clock is high; the drivers go off last.
  LatchWrite(handle, static_cast<uint8_t>(k | kClock | kEnable));
  LatchWrite(handle, static_cast<uint8_t>(k | kData | kClock | kEnable));
  LatchWrite(handle, static_cast<uint8_t>((k & kKeptAfterTransfer) | kData | kClock));
  return r;
}

}  // namespace tess
