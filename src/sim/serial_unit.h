// The external receiver on a serial line: the same controller as on the
// card, behind the unit's own UART. It is what hangs on an emulated COM port
// (a pc::SerialBackend).
//
// The unit answers every byte it receives with the byte's bitwise complement
// before the controller sees it, so the PC can check each byte it sends. Its
// line starts at the rate the receiver's lasting state has (9600 baud from
// power-on) and follows the controller's line-speed command (0xAE d:
// 115200 / d baud) once the echo of d is out. It honours RTS between
// bytes: while the PC holds RTS off the unit sends nothing and resumes when
// RTS comes back. Each byte takes its wire time at the unit's own rate; a byte
// that reaches it at another rate arrives garbled, as it would on a real line.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>

#include "pc/serial_backend.h"
#include "sim/faults.h"

namespace tess::pc {
class Machine;
}

namespace tess::sim {

class ByteLog;
class Controller;

class SerialUnit : public pc::SerialBackend {
 public:
  // The divisor of 115200 the unit powers up with (9600 baud).
  static constexpr uint16_t kPowerOnDivisor = 12;

  // Takes over the controller's reply listener and line-speed hook; the
  // controller must outlive the unit.
  SerialUnit(pc::Machine& machine, ByteLog& log, Controller& controller, const Faults& faults);
  ~SerialUnit() override;
  SerialUnit(const SerialUnit&) = delete;
  SerialUnit& operator=(const SerialUnit&) = delete;

  // pc::SerialBackend.
  void Connect(pc::SerialLine* line) override { line_ = line; }
  void Transmit(uint8_t byte, uint16_t divisor) override;
  void SetLineParameters(uint16_t, uint8_t) override {}  // the unit keeps its own rate
  void SetModemControl(bool dtr, bool rts) override;
  bool HasModemLines() const override { return true; }
  bool Cts() const override { return true; }  // always ready to take a byte

  // A new client on the line: nothing waiting to go out and no command half
  // received, whatever the last client left. The line keeps its rate, as a
  // powered unit does (a client that was killed at 38400 baud leaves it
  // there; the next one finds it by trying that rate), and the receiver
  // behind it keeps its state, so a running receiver is still found running.
  void StartSession();
  // Called after every change of the line's rate (the rate is part of the
  // receiver's lasting state).
  void SetRateListener(std::function<void()> listener) { rateListener_ = std::move(listener); }

  uint16_t Divisor() const { return divisor_; }
  bool Rts() const { return rts_; }
  // Bytes waiting to go out (echoes, replies).
  size_t Backlog() const;

 private:
  enum class Item { kEcho, kReply, kRate };
  struct Pending {
    Item item;
    uint8_t value;  // the echo byte, or the new divisor
  };
  // Starts the next byte if the line is free and RTS allows it; applies
  // rate changes that have come to the head of the queue.
  void Pump();
  void ByteSent();
  void ApplyRate(uint8_t divisor);

  pc::Machine& machine_;
  ByteLog& log_;
  Controller& controller_;
  Faults faults_;
  pc::SerialLine* line_ = nullptr;
  uint16_t divisor_ = kPowerOnDivisor;
  bool rts_ = false;
  // Everything the unit will send, in the order it arose: its echoes, a
  // place for each reply the controller queued, and rate changes, which take
  // effect only after the bytes ahead of them are out.
  std::deque<Pending> queue_;
  bool sending_ = false;
  uint8_t onWire_ = 0;
  uint16_t onWireDivisor_ = 0;
  uint64_t sendEvent_ = 0;
  std::function<void()> rateListener_;
};

}  // namespace tess::sim
