// An 8250-family UART as found on a PC serial port: eight registers at
// offsets 0-7 (RBR/THR and IER, or the divisor latch while LCR bit 7 (DLAB) is
// set; IIR; LCR; MCR; LSR; MSR; SCR), a one-byte receive buffer with an
// overrun flag, a transmit holding register in front of the shift register,
// the four interrupt causes with their priorities, and the modem lines.
//
// Time: a character takes its real time on the wire at 115200 / divisor
// baud; the shift register hands it to the backend only when its last stop
// bit is out (an event on the machine's queue). A byte coming the other way
// has spent its wire time in the backend already and lands in the receive
// buffer at once. The FIFO of the 16550 is not modelled (FCR writes are
// ignored and IIR bits 6-7 read 0), nor is the loopback mode of MCR bit 4.
//
// The UART knows nothing of what is on its line except a pc::SerialBackend.
// Its two output pins that matter to the PC, INTRPT and OUT2, are wired on the
// adapter board (Out2Gate below), not inside the chip.
#pragma once

#include <cstdint>

#include "pc/device.h"
#include "pc/serial_backend.h"

namespace tess::pc {

class Machine;

// Register offsets.
enum : uint16_t {
  kUartData = 0,          // RBR (read) / THR (write); divisor low with DLAB
  kUartInterruptEnable = 1,  // IER; divisor high with DLAB
  kUartInterruptId = 2,   // IIR (read) / FCR (write)
  kUartLineControl = 3,
  kUartModemControl = 4,
  kUartLineStatus = 5,
  kUartModemStatus = 6,
  kUartScratch = 7,
};

// LSR bits.
inline constexpr uint8_t kLsrDataReady = 0x01;
inline constexpr uint8_t kLsrOverrun = 0x02;
inline constexpr uint8_t kLsrParity = 0x04;
inline constexpr uint8_t kLsrFraming = 0x08;
inline constexpr uint8_t kLsrBreak = 0x10;
inline constexpr uint8_t kLsrThrEmpty = 0x20;
inline constexpr uint8_t kLsrTransmitterEmpty = 0x40;
// MSR bits.
inline constexpr uint8_t kMsrDeltaCts = 0x01;
inline constexpr uint8_t kMsrCts = 0x10;
// MCR bits.
inline constexpr uint8_t kMcrDtr = 0x01;
inline constexpr uint8_t kMcrRts = 0x02;
inline constexpr uint8_t kMcrOut2 = 0x08;

// Nanoseconds one character takes on the wire: start bit, data bits, parity
// and stop bits from `lineControl`, at 115200 / divisor baud (divisor 0 acts
// as 65536, as the latch counts it). 8N1 at divisor 12 is 1041666 ns.
uint64_t CharacterTimeNs(uint16_t divisor, uint8_t lineControl);

// What a receiver clocked at `receiverDivisor` makes of an 8N1 character
// sent at `senderDivisor`: it starts at the start bit's falling edge and
// samples each of its own bits in the middle; whatever it samples after the
// sender's stop bit is the idle line (1). `framingError` is set when the stop
// bit sample is 0. With equal divisors the byte arrives unchanged.
uint8_t ResampleByte(uint8_t byte, uint16_t senderDivisor, uint16_t receiverDivisor, bool* framingError);

class Uart8250 : public IoDevice, public SerialLine {
 public:
  explicit Uart8250(Machine& machine);
  ~Uart8250() override;
  Uart8250(const Uart8250&) = delete;
  Uart8250& operator=(const Uart8250&) = delete;

  // Hangs `backend` on the line (nullptr: nothing attached, CTS reads off).
  // The UART does not own it.
  void SetBackend(SerialBackend* backend);
  SerialBackend* backend() const { return backend_; }
  // The chip's INTRPT and OUT2 output pins.
  void SetInterruptPin(IrqLine* pin);
  void SetOut2Pin(IrqLine* pin);

  // IoDevice.
  uint8_t Read(uint16_t offset) override;
  void Write(uint16_t offset, uint8_t value) override;

  // SerialLine.
  void LineReceive(uint8_t byte, uint16_t senderDivisor) override;
  void SetCts(bool on) override;

  // State views for tests and the log.
  uint16_t Divisor() const { return divisor_; }
  uint8_t LineControl() const { return lcr_; }
  uint8_t ModemControl() const { return mcr_; }
  bool InterruptOutput() const { return intrpt_; }
  uint64_t Overruns() const { return overruns_; }

 private:
  uint8_t InterruptId() const;
  uint8_t LineStatus() const;
  uint8_t ModemStatus() const;
  // The INTRPT pin follows the interrupt identification; called after every
  // change of state that can move it.
  void UpdateInterrupt();
  void LoadShiftRegister();
  void ShiftRegisterDone();

  Machine& machine_;
  SerialBackend* backend_ = nullptr;
  IrqLine* interruptPin_ = nullptr;
  IrqLine* out2Pin_ = nullptr;

  // What a BIOS leaves at start-up: 9600 baud 8N1, everything else off.
  uint16_t divisor_ = 12;
  uint8_t lcr_ = 0x03;
  uint8_t ier_ = 0;
  uint8_t mcr_ = 0;
  uint8_t scr_ = 0;

  uint8_t rbr_ = 0;
  bool dataReady_ = false;
  uint8_t lineErrors_ = 0;  // OE, PE, FE, BI until LSR is read
  uint64_t overruns_ = 0;

  uint8_t thr_ = 0;
  bool thrFull_ = false;
  bool thrInterrupt_ = false;  // THR-empty cause, cleared by an IIR read or a THR write
  uint8_t tsr_ = 0;
  bool shifting_ = false;
  uint16_t shiftDivisor_ = 0;
  uint64_t shiftEvent_ = 0;

  bool cts_ = false;
  uint8_t msrDeltas_ = 0;

  bool intrpt_ = false;
};

// The serial adapter's interrupt wiring: OUT2 enables the driver that puts
// the UART's INTRPT onto the bus IRQ line. With OUT2 off the line is not
// driven, which the controller sees as no request.
class Out2Gate {
 public:
  explicit Out2Gate(IrqLine* busLine) : busLine_(busLine) {}
  Out2Gate(const Out2Gate&) = delete;
  Out2Gate& operator=(const Out2Gate&) = delete;
  IrqLine* InterruptInput() { return &intrpt_; }
  IrqLine* Out2Input() { return &out2_; }
  bool Output() const { return output_; }

 private:
  class Pin : public IrqLine {
   public:
    Pin(Out2Gate* gate, bool* level) : gate_(gate), level_(level) {}
    void SetLevel(bool level) override {
      *level_ = level;
      gate_->Update();
    }

   private:
    Out2Gate* gate_;
    bool* level_;
  };
  void Update() {
    bool out = intrptLevel_ && out2Level_;
    if (out == output_) return;
    output_ = out;
    if (busLine_ != nullptr) busLine_->SetLevel(out);
  }

  IrqLine* busLine_;
  bool intrptLevel_ = false;
  bool out2Level_ = false;
  bool output_ = false;
  Pin intrpt_{this, &intrptLevel_};
  Pin out2_{this, &out2Level_};
};

}  // namespace tess::pc
