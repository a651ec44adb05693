// A machine with the interrupt controllers, one UART on a COM port and a
// scripted serial line behind it, installed as the current platform with
// the program's globals reset. Protocol tests of the serial link state what
// the far end answers to each byte and look at what crossed the line.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "driver/driver.h"
#include "driver/internal.h"
#include "front/front.h"
#include "link/link.h"
#include "pc/machine.h"
#include "pc/pic8259.h"
#include "pc/serial_backend.h"
#include "pc/uart8250.h"
#include "platform/console.h"
#include "platform/platform.h"

namespace tess::test {

// The far end of the line: by default it answers every byte with its
// complement, as the external unit does. Bytes go out one after another,
// each taking its wire time at `divisor`; while RTS is off the line holds
// the next byte (unless `ignoreRts`).
class ScriptedLine : public pc::SerialBackend {
 public:
  explicit ScriptedLine(pc::Machine& machine) : machine_(machine) {}
  ~ScriptedLine() override {
    if (sending_) machine_.Cancel(event_);
  }

  // Bytes to send back for a byte received from the PC.
  std::function<std::vector<uint8_t>(uint8_t)> answer = [](uint8_t b) {
    return std::vector<uint8_t>{static_cast<uint8_t>(b ^ 0xFF)};
  };
  uint16_t divisor = 12;
  bool ignoreRts = false;
  bool cts = true;

  std::vector<uint8_t> received;  // every byte the PC sent
  size_t delivered = 0;           // bytes handed to the UART so far
  struct RtsChange {
    bool rts;
    size_t delivered;  // bytes delivered when it changed
  };
  std::vector<RtsChange> rtsChanges;
  std::vector<std::pair<uint16_t, uint8_t>> lineParameters;

  void Queue(const std::vector<uint8_t>& bytes) {
    out_.insert(out_.end(), bytes.begin(), bytes.end());
    Pump();
  }
  size_t Pending() const { return out_.size(); }

  void Connect(pc::SerialLine* line) override { line_ = line; }
  void Transmit(uint8_t byte, uint16_t) override {
    received.push_back(byte);
    Queue(answer(byte));
  }
  void SetLineParameters(uint16_t d, uint8_t lcr) override { lineParameters.emplace_back(d, lcr); }
  void SetModemControl(bool, bool r) override {
    if (r != rts_) rtsChanges.push_back({r, delivered});
    rts_ = r;
    Pump();
  }
  bool HasModemLines() const override { return true; }
  bool Cts() const override { return cts; }
  void SetCtsLine(bool on) {
    cts = on;
    if (line_ != nullptr) line_->SetCts(on);
  }

 private:
  void Pump() {
    if (sending_ || out_.empty() || (!rts_ && !ignoreRts)) return;
    uint8_t b = out_.front();
    out_.pop_front();
    sending_ = true;
    event_ = machine_.ScheduleIn(pc::CharacterTimeNs(divisor, 0x03), [this, b] {
      sending_ = false;
      ++delivered;
      line_->LineReceive(b, divisor);
      Pump();
    });
  }

  pc::Machine& machine_;
  pc::SerialLine* line_ = nullptr;
  std::deque<uint8_t> out_;
  bool rts_ = false;
  bool sending_ = false;
  uint64_t event_ = 0;
};

inline constexpr uint16_t kComBases[4] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};

struct SerialRig {
  // A UART at COMn's standard base, its interrupt wired to bus line `irq`.
  explicit SerialRig(int com = 2, int irq = 3, pc::MachineConfig config = pc::MachineConfig())
      : machine(config), uart(machine), gate(pics.Line(irq)), line(machine), base(kComBases[com - 1]) {
    machine.Attach(0x20, 2, &pics.master());
    machine.Attach(0xA0, 2, &pics.slave());
    machine.SetInterruptSource(&pics);
    for (int i = 0; i < 4; ++i) machine.SetComBase(i, 0);
    machine.SetComBase(com - 1, base);
    machine.Attach(base, 8, &uart);
    uart.SetInterruptPin(gate.InterruptInput());
    uart.SetOut2Pin(gate.Out2Input());
    uart.SetBackend(&line);
    console::SetSink(&out);
    ResetProgram();
  }
  ~SerialRig() {
    ResetReceiverTable();
    ResetSerialState();
    console::SetSink(nullptr);
  }

  // A record for COM `port` with requested IRQ `irq`, not yet opened.
  int16_t AddRecord(uint16_t port, uint16_t irq) {
    const int16_t h = CreateRecord();
    if (h == 0) return 0;
    Receiver& r = *RecordOf(h);
    r.portArg = port;
    r.irq = irq;
    r.info.handle = h;
    return h;
  }
  int16_t OpenRecord(uint16_t port, uint16_t irq) {
    int16_t h = AddRecord(port, irq);
    return SerialOpen(h) == 1 ? h : 0;
  }

  // Lets `ns` of virtual time pass the way a waiting program does: polling
  // the clock, so that interrupts are delivered between the calls.
  void RunFor(uint64_t ns) {
    uint64_t until = machine.NowNs() + ns;
    while (machine.NowNs() < until) (void)platform::BiosTickCount();
  }
  uint8_t Reg(uint16_t offset) { return machine.InPort(static_cast<uint16_t>(base + offset)); }

  // Writes the program made to one port, in order.
  std::vector<uint8_t> WritesTo(uint16_t port) const {
    std::vector<uint8_t> v;
    for (const auto& a : trace) {
      if (a.write && a.port == port) v.push_back(a.value);
    }
    return v;
  }
  void Trace() {
    trace.clear();
    machine.SetPortTrace(&trace);
  }

  pc::Machine machine;
  platform::ScopedCurrent current{machine};
  pc::PicPair pics;
  pc::Uart8250 uart;
  pc::Out2Gate gate;
  ScriptedLine line;
  uint16_t base;
  console::StringSink out;
  std::vector<pc::Machine::PortAccess> trace;
};

}  // namespace tess::test
