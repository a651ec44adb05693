// The serial half of the byte link: an external receiver on COM1-COM4.
//
// Receive is interrupt-driven: the UART's received-data interrupt puts each
// byte into a 32-byte ring, and the handler drops RTS when the ring fills up
// so that the receiver pauses. Transmit is polled, one byte at a time; the
// receiver answers every byte with its bitwise complement, and each byte
// waits for that echo before the next one goes, so the transmitter is always
// idle when a byte is written.
#include <cstdint>

#include "link/commands.h"
#include "link/link.h"
#include "platform/console.h"
#include "platform/platform.h"
#include "record/receiver.h"

namespace tess {

SerialState g_serialState;

namespace {
// An empty ring, as a freshly opened port starts with.
void EmptyRing() {
  g_serialState.readIndex = 0;
  g_serialState.writeIndex = 0;
  g_serialState.count = 0;
  g_serialState.overruns = 0;
  g_serialState.heard = 0;
}
}  // namespace

void ResetSerialState() {
  g_serialState.savedVector = nullptr;
  g_serialState.onSlavePic = 0;
  g_serialState.uartBase = 0;
  for (auto& b : g_serialState.ring) b = 0;
  EmptyRing();
}

void SwapSerialState(SerialState& other) {
  auto exchange = [](auto& a, auto& b) {
    auto held = a;
    a = b;
    b = held;
  };
  void (*vector)() = g_serialState.savedVector;
  g_serialState.savedVector = other.savedVector;
  other.savedVector = vector;
  exchange(g_serialState.onSlavePic, other.onSlavePic);
  exchange(g_serialState.uartBase, other.uartBase);
  for (size_t i = 0; i < sizeof g_serialState.ring; ++i) exchange(g_serialState.ring[i], other.ring[i]);
  exchange(g_serialState.readIndex, other.readIndex);
  exchange(g_serialState.writeIndex, other.writeIndex);
  exchange(g_serialState.count, other.count);
  exchange(g_serialState.overruns, other.overruns);
}

namespace {

constexpr uint16_t kRingSize = 32;
constexpr uint16_t kRingMask = kRingSize - 1;
// Flow control: RTS off when this many bytes wait unread, on again when the
// main code has taken the ring down to kRtsOnAt.
constexpr uint16_t kRtsOffAt = 24;
constexpr uint16_t kRtsOnAt = 12;

// UART register offsets.
constexpr uint16_t kData = 0;             // RBR / THR; divisor low with DLAB
constexpr uint16_t kInterruptEnable = 1;  // divisor high with DLAB
constexpr uint16_t kInterruptId = 2;
constexpr uint16_t kLineControl = 3;
constexpr uint16_t kModemControl = 4;
constexpr uint16_t kModemStatus = 6;

constexpr uint8_t kLcrDlab8N1 = 0x83;
constexpr uint8_t kLcr8N1 = 0x03;
constexpr uint8_t kIerReceivedData = 0x01;
constexpr uint8_t kIerNone = 0x00;
constexpr uint8_t kMcrOut2 = 0x08;               // interrupt line on, DTR and RTS off
constexpr uint8_t kMcrDtrRtsOut2 = 0x0B;
constexpr uint8_t kMcrDtrOut2 = 0x09;            // RTS off: the receiver must pause
constexpr uint8_t kMcrOff = 0x00;
constexpr uint8_t kMsrCts = 0x10;
constexpr uint8_t kIirCauseMask = 0x07;
constexpr uint8_t kIirReceivedData = 0x04;       // received data, interrupt pending

// The two interrupt controllers.
constexpr uint16_t kMasterCommand = 0x20;
constexpr uint16_t kMasterMask = 0x21;
constexpr uint16_t kSlaveCommand = 0xA0;
constexpr uint16_t kSlaveMask = 0xA1;
constexpr uint8_t kNonSpecificEoi = 0x20;

constexpr uint32_t kUartClockBaud = 115200;

constexpr uint8_t kDivisor38400 = 3;

constexpr int32_t kCtsTimeoutMs = 100;
constexpr int32_t kReplyTimeoutMs = 200;
constexpr int16_t kResetRetryPauseMs = 200;

bool IrqAccepted(uint16_t irq) {
  switch (irq) {
    case 0:
    case 3:
    case 4:
    case 5:
    case 7:
    case 9:
    case 10:
    case 11:
    case 12:
    case 15:
      return true;
    default:
      return false;
  }
}

// IRQ n below 8 is vector n + 8 on the first controller; 8 and above is
// vector n + 0x68 on the second.
uint8_t VectorOf(uint16_t irq) {
  return static_cast<uint8_t>(irq > 7 ? irq + 0x68 : irq + 8);
}

uint16_t MaskPortOf(uint16_t irq) { return irq > 7 ? kSlaveMask : kMasterMask; }

uint8_t MaskBitOf(uint16_t irq) { return static_cast<uint8_t>(1u << (irq & 7u)); }

}  // namespace

int16_t SerialOpen(int16_t handle) {
  Receiver* r = RecordOf(handle);
  uint16_t port = r->portArg;
  // The BIOS table holds four ports; anything else names no port at all.
  if (port < 1 || port > 4) return 0;
  uint16_t irq = r->irq;
  if (!IrqAccepted(irq)) return 0;
  if (irq == 0) {
    irq = (port & 1u) != 0 ? 4 : 3;
    r->irq = irq;
  }
  int16_t onSlavePic = irq > 7 ? 1 : 0;
  uint8_t vector = VectorOf(irq);

  uint16_t base = platform::BiosComPortBase(port - 1);
  if (base == 0) return 0;

  // The shared state is taken over only once the port is known to exist, so
  // a refused open leaves whatever the handler relies on untouched.
  r->info.linkKind = 1;
  r->ioBase = base;
  g_serialState.onSlavePic = onSlavePic;
  g_serialState.uartBase = base;
  EmptyRing();

  SerialSetBaud(handle, 9600);
  platform::OutPort(static_cast<uint16_t>(base + kModemControl), kMcrOut2);

  g_serialState.savedVector = platform::GetVector(vector);
  platform::SetVector(vector, SerialIsr);

  uint16_t maskPort = MaskPortOf(irq);
  uint8_t mask = platform::InPort(maskPort);
  platform::OutPort(maskPort, static_cast<uint8_t>(mask & ~MaskBitOf(irq)));

  // A byte left in the receive buffer and a stale interrupt indication
  // would otherwise raise the first interrupt with nothing behind it.
  (void)platform::InPort(static_cast<uint16_t>(base + kData));
  (void)platform::InPort(static_cast<uint16_t>(base + kInterruptId));

  platform::DisableInterrupts();
  (void)platform::InPort(static_cast<uint16_t>(base + kModemStatus));
  platform::OutPort(static_cast<uint16_t>(base + kInterruptEnable), kIerReceivedData);
  platform::EnableInterrupts();

  platform::OutPort(static_cast<uint16_t>(base + kModemControl), kMcrDtrRtsOut2);
  return 1;
}

void SerialClose(int16_t handle) {
  Receiver* r = RecordOf(handle);
  uint16_t irq = r->irq;
  uint16_t maskPort = g_serialState.onSlavePic == 1 ? kSlaveMask : kMasterMask;
  uint8_t mask = platform::InPort(maskPort);
  platform::OutPort(maskPort, static_cast<uint8_t>(mask | MaskBitOf(irq)));

  platform::SetVector(VectorOf(irq), g_serialState.savedVector);

  platform::OutPort(static_cast<uint16_t>(r->ioBase + kInterruptEnable), kIerNone);
  platform::OutPort(static_cast<uint16_t>(r->ioBase + kModemControl), kMcrOff);
}

void SerialSetBaud(int16_t handle, uint32_t baud) {
  // Only 9600 and 38400 are ever asked for; a zero rate has no divisor.
  if (baud == 0) return;
  Receiver* r = RecordOf(handle);
  r->lineBaud = baud;
  uint16_t base = r->ioBase;
  uint32_t divisor = kUartClockBaud / baud;
  platform::OutPort(static_cast<uint16_t>(base + kLineControl), kLcrDlab8N1);
  platform::OutPort(static_cast<uint16_t>(base + kData), static_cast<uint8_t>(divisor & 0xFFu));
  platform::OutPort(static_cast<uint16_t>(base + kInterruptEnable), static_cast<uint8_t>((divisor >> 8) & 0xFFu));
  platform::OutPort(static_cast<uint16_t>(base + kLineControl), kLcr8N1);
}

void SerialIsr() {
  uint16_t base = g_serialState.uartBase;
  uint8_t cause = platform::InPort(static_cast<uint16_t>(base + kInterruptId));
  if ((cause & kIirCauseMask) == kIirReceivedData) {
    uint8_t byte = platform::InPort(static_cast<uint16_t>(base + kData));
    g_serialState.heard = g_serialState.heard + 1;
    if (g_serialState.count < kRingSize) {
      uint16_t w = g_serialState.writeIndex;
      g_serialState.ring[w] = byte;
      g_serialState.writeIndex = static_cast<uint16_t>((w + 1) & kRingMask);
      g_serialState.count = static_cast<uint16_t>(g_serialState.count + 1);
      if (g_serialState.count == kRtsOffAt) {
        platform::OutPort(static_cast<uint16_t>(base + kModemControl), kMcrDtrOut2);
      }
    } else {
      // A sender that ignores RTS has filled the ring: the unread bytes
      // stay as they are and the new one is dropped and counted.
      g_serialState.overruns = g_serialState.overruns + 1;
    }
  }
  if (g_serialState.onSlavePic == 1) platform::OutPort(kSlaveCommand, kNonSpecificEoi);
  platform::OutPort(kMasterCommand, kNonSpecificEoi);
}

int16_t SerialReceive(int16_t /*handle*/, uint8_t* out) {
  // Tested with interrupts on: the handler only ever adds to the count.
  if (g_serialState.count == 0) return 0;
  platform::DisableInterrupts();
  uint16_t rd = g_serialState.readIndex;
  *out = g_serialState.ring[rd];
  g_serialState.readIndex = static_cast<uint16_t>((rd + 1) & kRingMask);
  g_serialState.count = static_cast<uint16_t>(g_serialState.count - 1);
  if (g_serialState.count == kRtsOnAt) {
    platform::OutPort(static_cast<uint16_t>(g_serialState.uartBase + kModemControl), kMcrDtrRtsOut2);
  }
  platform::EnableInterrupts();
  return 1;
}

int16_t SerialSend(int16_t handle, uint8_t byte) {
  uint16_t base = RecordOf(handle)->ioBase;
  MsDeadline deadline(kCtsTimeoutMs);
  for (;;) {
    if ((platform::InPort(static_cast<uint16_t>(base + kModemStatus)) & kMsrCts) != 0) {
      platform::OutPort(static_cast<uint16_t>(base + kData), byte);
      return 1;
    }
    if (deadline.Passed()) return 0;
  }
}

int16_t SerialSendByte(int16_t handle, uint8_t byte) {
  // A late reply to an earlier command must not be taken for this byte's echo.
  uint8_t stale = 0;
  while (SerialReceive(handle, &stale) != 0) {
  }
  console::Printf("%.2x, ", byte);
  if (SerialSend(handle, byte) == 0) return 0;
  // The echo comes like any reply; a wrong one is consumed all the same.
  uint8_t echo = 0;
  if (SerialReceiveByte(handle, &echo) == 0) return 0;
  return echo == static_cast<uint8_t>(byte ^ 0xFF) ? 1 : 0;
}

int16_t SerialReceiveByte(int16_t handle, uint8_t* out) {
  MsDeadline deadline(kReplyTimeoutMs);
  for (;;) {
    if (SerialReceive(handle, out) != 0) return 1;
    if (deadline.Passed()) return 0;
  }
}

namespace {
// Four fillers flush whatever command the receiver was in the middle of;
// the sync command is then answered 0x55, 0xAA.
bool SyncAttempt(int16_t handle) {
  for (int i = 0; i < 4; ++i) (void)SerialSendByte(handle, cmd::kFiller);
  if (SerialSendByte(handle, cmd::kSync) == 0) return false;
  uint8_t first = 0;
  uint8_t second = 0;
  int16_t gotFirst = SerialReceiveByte(handle, &first);
  int16_t gotSecond = SerialReceiveByte(handle, &second);
  return gotFirst != 0 && gotSecond != 0 && first == cmd::kSyncAnswerFirst && second == cmd::kSyncAnswerSecond;
}
}  // namespace

int16_t SerialResetLink(int16_t handle) {
  if (!SyncAttempt(handle)) {
    DelayMs(kResetRetryPauseMs);
    if (!SyncAttempt(handle)) return 0;
  }
  // The rate command and its divisor are still exchanged at the old rate;
  // the receiver switches after echoing the divisor.
  (void)SerialSendByte(handle, cmd::kSetBaud);
  (void)SerialSendByte(handle, kDivisor38400);
  SerialSetBaud(handle, 38400);
  return 1;
}

int16_t SerialRaiseSpeed(int16_t handle) {
  Receiver* r = RecordOf(handle);
  if (r == nullptr || r->info.linkKind != 1) return 0;
  if (r->lineBaud == 38400) return 1;
  // As in the reset handshake: the command and its divisor at the old rate,
  // then the UART follows the receiver, which switches once the divisor's
  // echo is out. A command that was not echoed never reached the unit.
  if (SerialSendByte(handle, cmd::kSetBaud) == 0) return 0;
  (void)SerialSendByte(handle, kDivisor38400);
  SerialSetBaud(handle, 38400);
  return 1;
}

}  // namespace tess
