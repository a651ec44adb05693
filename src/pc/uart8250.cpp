#include "pc/uart8250.h"

#include "pc/machine.h"

namespace tess::pc {

namespace {
constexpr uint8_t kLcrDlab = 0x80;
constexpr uint8_t kLineErrorBits = kLsrOverrun | kLsrParity | kLsrFraming | kLsrBreak;
constexpr uint8_t kMsrDeltaBits = 0x0F;

// IER bits.
constexpr uint8_t kIerReceivedData = 0x01;
constexpr uint8_t kIerThrEmpty = 0x02;
constexpr uint8_t kIerLineStatus = 0x04;
constexpr uint8_t kIerModemStatus = 0x08;

// IIR values, highest priority first; bit 0 set means nothing pending.
constexpr uint8_t kIirLineStatus = 0x06;
constexpr uint8_t kIirReceivedData = 0x04;
constexpr uint8_t kIirThrEmpty = 0x02;
constexpr uint8_t kIirModemStatus = 0x00;
constexpr uint8_t kIirNone = 0x01;

uint64_t LatchCount(uint16_t divisor) { return divisor == 0 ? 65536u : divisor; }
}  // namespace

uint64_t CharacterTimeNs(uint16_t divisor, uint8_t lineControl) {
  uint64_t bits = 1 + (5u + (lineControl & 3u)) + ((lineControl & 0x08u) != 0 ? 1u : 0u) +
                  ((lineControl & 0x04u) != 0 ? 2u : 1u);
  return bits * LatchCount(divisor) * 1000000000ull / 115200u;
}

uint8_t ResampleByte(uint8_t byte, uint16_t senderDivisor, uint16_t receiverDivisor, bool* framingError) {
  // Bit periods in units of 1/115200 s: the sender's is senderDivisor, the
  // receiver's receiverDivisor. The receiver's bit k is sampled at
  // (k + 1/2) x its period; that falls into the sender's bit
  // floor((2k + 1) x Tr / (2 x Ts)): 0 the start bit, 1-8 the data bits
  // (least significant first), 9 the stop bit and the idle line after it.
  uint64_t ts = LatchCount(senderDivisor);
  uint64_t tr = LatchCount(receiverDivisor);
  auto level = [&](unsigned k) -> unsigned {
    uint64_t index = (2u * k + 1u) * tr / (2u * ts);
    if (index == 0) return 0;
    if (index <= 8) return (static_cast<unsigned>(byte) >> (index - 1)) & 1u;
    return 1;
  };
  unsigned value = 0;
  for (unsigned bit = 0; bit < 8; ++bit) value |= level(bit + 1) << bit;
  if (framingError != nullptr) *framingError = level(9) == 0;
  return static_cast<uint8_t>(value);
}

Uart8250::Uart8250(Machine& machine) : machine_(machine) {}

Uart8250::~Uart8250() {
  if (shifting_) machine_.Cancel(shiftEvent_);
}

void Uart8250::SetBackend(SerialBackend* backend) {
  backend_ = backend;
  bool cts = false;  // an open line: no one asserts CTS
  if (backend_ != nullptr) cts = backend_->HasModemLines() ? backend_->Cts() : true;
  if (cts != cts_) {
    cts_ = cts;
    msrDeltas_ |= kMsrDeltaCts;
  }
  if (backend_ != nullptr) backend_->Connect(this);
  UpdateInterrupt();
}

void Uart8250::SetInterruptPin(IrqLine* pin) {
  interruptPin_ = pin;
  if (interruptPin_ != nullptr) interruptPin_->SetLevel(intrpt_);
}

void Uart8250::SetOut2Pin(IrqLine* pin) {
  out2Pin_ = pin;
  if (out2Pin_ != nullptr) out2Pin_->SetLevel((mcr_ & kMcrOut2) != 0);
}

uint8_t Uart8250::InterruptId() const {
  if ((ier_ & kIerLineStatus) != 0 && (lineErrors_ & kLineErrorBits) != 0) return kIirLineStatus;
  if ((ier_ & kIerReceivedData) != 0 && dataReady_) return kIirReceivedData;
  if ((ier_ & kIerThrEmpty) != 0 && thrInterrupt_) return kIirThrEmpty;
  if ((ier_ & kIerModemStatus) != 0 && (msrDeltas_ & kMsrDeltaBits) != 0) return kIirModemStatus;
  return kIirNone;
}

uint8_t Uart8250::LineStatus() const {
  uint8_t v = lineErrors_;
  if (dataReady_) v |= kLsrDataReady;
  if (!thrFull_) v |= kLsrThrEmpty;
  if (!thrFull_ && !shifting_) v |= kLsrTransmitterEmpty;
  return v;
}

uint8_t Uart8250::ModemStatus() const {
  uint8_t v = msrDeltas_;
  if (cts_) v |= kMsrCts;
  return v;
}

void Uart8250::UpdateInterrupt() {
  bool level = (InterruptId() & 0x01) == 0;
  if (level == intrpt_) return;
  intrpt_ = level;
  if (interruptPin_ != nullptr) interruptPin_->SetLevel(level);
}

uint8_t Uart8250::Read(uint16_t offset) {
  bool dlab = (lcr_ & kLcrDlab) != 0;
  uint8_t v = 0;
  switch (offset & 7) {  // a case for each of the eight registers
    case kUartData:
      if (dlab) return static_cast<uint8_t>(divisor_ & 0xFF);
      // Reading the receive buffer takes the byte.
      v = rbr_;
      dataReady_ = false;
      break;
    case kUartInterruptEnable:
      if (dlab) return static_cast<uint8_t>(divisor_ >> 8);
      return ier_;
    case kUartInterruptId:
      v = InterruptId();
      // Reading IIR while it reports THR empty clears that cause.
      if (v == kIirThrEmpty) thrInterrupt_ = false;
      break;
    case kUartLineControl:
      return lcr_;
    case kUartModemControl:
      return mcr_;
    case kUartLineStatus:
      // Reading LSR clears the error bits it reports.
      v = LineStatus();
      lineErrors_ = 0;
      break;
    case kUartModemStatus:
      // Reading MSR clears the delta bits it reports.
      v = ModemStatus();
      msrDeltas_ = 0;
      break;
    case kUartScratch:
      return scr_;
  }
  UpdateInterrupt();
  return v;
}

void Uart8250::Write(uint16_t offset, uint8_t value) {
  bool dlab = (lcr_ & kLcrDlab) != 0;
  switch (offset & 7) {  // a case for each of the eight registers
    case kUartData:
      if (dlab) {
        divisor_ = static_cast<uint16_t>((divisor_ & 0xFF00u) | value);
        return;
      }
      // A byte written while the holding register is still full replaces
      // it, as on the chip; drivers wait for THRE (or, here, the echo).
      thr_ = value;
      thrFull_ = true;
      thrInterrupt_ = false;
      if (!shifting_) LoadShiftRegister();
      break;
    case kUartInterruptEnable:
      if (dlab) {
        divisor_ = static_cast<uint16_t>((divisor_ & 0x00FFu) | (static_cast<unsigned>(value) << 8u));
        return;
      }
      // Enabling the THR-empty interrupt while the register is empty raises
      // it at once.
      if ((value & kIerThrEmpty) != 0 && (ier_ & kIerThrEmpty) == 0 && !thrFull_) thrInterrupt_ = true;
      ier_ = static_cast<uint8_t>(value & 0x0F);
      break;
    case kUartInterruptId:
      return;  // FCR: no FIFO on this model
    case kUartLineControl:
      lcr_ = value;
      // The line settings go out when they are complete: when the divisor
      // latch is closed again, or on a framing change with it closed.
      if ((value & kLcrDlab) == 0 && backend_ != nullptr) backend_->SetLineParameters(divisor_, lcr_);
      return;
    case kUartModemControl: {
      bool out2Before = (mcr_ & kMcrOut2) != 0;
      mcr_ = static_cast<uint8_t>(value & 0x1F);
      bool out2 = (mcr_ & kMcrOut2) != 0;
      if (out2 != out2Before && out2Pin_ != nullptr) out2Pin_->SetLevel(out2);
      if (backend_ != nullptr) backend_->SetModemControl((mcr_ & kMcrDtr) != 0, (mcr_ & kMcrRts) != 0);
      return;
    }
    case kUartLineStatus:
    case kUartModemStatus:
      return;  // read-only
    case kUartScratch:
      scr_ = value;
      return;
  }
  UpdateInterrupt();
}

void Uart8250::LoadShiftRegister() {
  tsr_ = thr_;
  thrFull_ = false;
  thrInterrupt_ = true;
  shifting_ = true;
  // The character goes out at the rate programmed when it starts.
  shiftDivisor_ = divisor_;
  shiftEvent_ = machine_.ScheduleIn(CharacterTimeNs(divisor_, lcr_), [this] { ShiftRegisterDone(); });
}

void Uart8250::ShiftRegisterDone() {
  uint8_t byte = tsr_;
  uint16_t divisor = shiftDivisor_;
  shifting_ = false;
  if (thrFull_) LoadShiftRegister();
  UpdateInterrupt();
  if (backend_ != nullptr) backend_->Transmit(byte, divisor);
}

void Uart8250::LineReceive(uint8_t byte, uint16_t senderDivisor) {
  bool framingError = false;
  uint8_t value = byte;
  if (senderDivisor != divisor_) value = ResampleByte(byte, senderDivisor, divisor_, &framingError);
  value = static_cast<uint8_t>(value & ((1u << (5u + (lcr_ & 3u))) - 1u));
  if (dataReady_) {
    // Overrun: the unread byte stays, the new one is lost and flagged.
    lineErrors_ |= kLsrOverrun;
    ++overruns_;
  } else {
    rbr_ = value;
    dataReady_ = true;
    if (framingError) lineErrors_ |= kLsrFraming;
  }
  UpdateInterrupt();
}

void Uart8250::SetCts(bool on) {
  if (on == cts_) return;
  cts_ = on;
  msrDeltas_ |= kMsrDeltaCts;
  UpdateInterrupt();
}

}  // namespace tess::pc
