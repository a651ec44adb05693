// The serial side of the emulated PC: the two interrupt controllers, a UART
// for each fitted COM port with its adapter's OUT2-gated interrupt line, and
// the external unit on the port that --at names.
#include <memory>
#include <string>

#include "pc/pic8259.h"
#include "pc/uart8250.h"
#include "sim/controller.h"
#include "sim/faults.h"
#include "sim/rig.h"
#include "sim/serial_unit.h"

namespace tess::sim {

namespace {

// The standard I/O base and interrupt line of each COM port.
struct ComPortRow {
  uint16_t base;
  int irq;
};
constexpr ComPortRow kComPorts[4] = {
    {.base = 0x3F8, .irq = 4},  // COM1
    {.base = 0x2F8, .irq = 3},  // COM2
    {.base = 0x3E8, .irq = 4},  // COM3
    {.base = 0x2E8, .irq = 3},  // COM4
};

// One COM port as fitted on the board: the chip and the gate that puts its
// interrupt on the bus line.
struct ComPort {
  ComPort(pc::Machine& machine, pc::IrqLine* busLine) : uart(machine), gate(busLine) {
    uart.SetInterruptPin(gate.InterruptInput());
    uart.SetOut2Pin(gate.Out2Input());
  }
  pc::Uart8250 uart;
  pc::Out2Gate gate;
};

}  // namespace

void Rig::WireSerial() {
  auto pics = std::make_shared<pc::PicPair>();
  pics_ = pics.get();
  owned_.push_back(pics);
  machine_->Attach(0x20, 2, &pics->master());
  machine_->Attach(0xA0, 2, &pics->slave());
  machine_->SetInterruptSource(pics.get());

  for (int index = 0; index < 4; ++index) machine_->SetComBase(index, 0);
  for (int com : options_.comPorts) {
    if (com < 1 || com > 4 || uarts_[com - 1] != nullptr) continue;
    const ComPortRow& row = kComPorts[com - 1];
    int irq = row.irq;
    // --irq says how the unit's port is jumpered.
    if (com == options_.comPort && options_.irq != 0) irq = options_.irq;
    auto port = std::make_shared<ComPort>(*machine_, pics->Line(irq));
    owned_.push_back(port);
    uarts_[com - 1] = &port->uart;
    machine_->Attach(row.base, 8, &port->uart);
    machine_->SetComBase(com - 1, row.base);
  }

  // A port named by --tty is left free here: the host bridge is hung on it
  // with AttachSerialBackend.
  int unitPort = options_.comPort;
  if (unitPort < 1 || unitPort > 4 || uarts_[unitPort - 1] == nullptr) return;
  if (controller_ == nullptr || options_.ttys.count(unitPort) != 0) return;
  auto unit = std::make_shared<SerialUnit>(*machine_, *log_, *controller_, options_.faults);
  serialUnit_ = unit.get();
  // A process killed mid-run writes no state at its end: the unit's rate is
  // kept the moment it changes, so the next run meets the unit where it is.
  if (!options_.stateFile.empty()) unit->SetRateListener([this] { SaveState(); });
  owned_.push_back(unit);
  uarts_[unitPort - 1]->SetBackend(unit.get());
}

pc::Uart8250* Rig::uart(int comPort) {
  if (comPort < 1 || comPort > 4) return nullptr;
  return uarts_[comPort - 1];
}

bool Rig::AttachSerialBackend(int comPort, std::shared_ptr<pc::SerialBackend> backend) {
  pc::Uart8250* u = uart(comPort);
  if (u == nullptr) return false;
  owned_.push_back(backend);
  u->SetBackend(backend.get());
  return true;
}

}  // namespace tess::sim
