#include "host/host_pc.h"

#include <sys/stat.h>

#include <fstream>

namespace tess::host {

std::string HostComDevice(int comPort) { return "/dev/ttyS" + std::to_string(comPort - 1); }

std::array<std::string, 4> PresentComDevices(const std::string& devDir, const std::string& sysDir) {
  std::array<std::string, 4> devices;
  for (int com = 1; com <= 4; ++com) {
    std::string name = "ttyS" + std::to_string(com - 1);
    std::string path = devDir + "/" + name;
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) continue;
    // The kernel keeps device nodes for ports it found no UART at; their
    // type is 0 (unknown). Such a port is not fitted, as a BIOS would say.
    std::ifstream type(sysDir + "/" + name + "/type");
    int kind = -1;
    if (type >> kind && kind == 0) continue;
    devices[static_cast<size_t>(com - 1)] = path;
  }
  return devices;
}

// One COM port as fitted on the board: the UART, the OUT2 gate that puts its
// interrupt on the bus line, and the bridge to the host device behind it.
struct HostPc::ComPort {
  ComPort(pc::Machine& machine, pc::IrqLine* busLine, const std::string& path, const std::string& name,
          const TtyConfig& tty)
      : uart(machine), gate(busLine), bridge(machine, path, name, tty) {
    uart.SetInterruptPin(gate.InterruptInput());
    uart.SetOut2Pin(gate.Out2Input());
    uart.SetBackend(&bridge);
  }
  ~ComPort() { uart.SetBackend(nullptr); }
  pc::Uart8250 uart;
  pc::Out2Gate gate;
  TtyBackend bridge;
};

HostPc::HostPc(const HostPcConfig& config) {
  pc::MachineConfig mc;
  mc.realTime = config.realTime;
  for (size_t i = 0; i < 4; ++i) mc.comBases[i] = config.comDevices[i].empty() ? 0 : kComBases[i];
  machine_ = std::make_unique<pc::Machine>(mc);

  pics_ = std::make_unique<pc::PicPair>();
  machine_->Attach(0x20, 2, &pics_->master());
  machine_->Attach(0xA0, 2, &pics_->slave());
  machine_->SetInterruptSource(pics_.get());

  ports_ = std::make_unique<HostPortDevice>(config.ports != nullptr ? *config.ports : SystemPortBus());
  if (config.onPortAccess) ports_->SetGrantListener(config.onPortAccess);
  machine_->Attach(kCardPortBase, kCardPortCount, ports_.get());

  TtyConfig tty;
  tty.log = config.log;
  for (size_t i = 0; i < 4; ++i) {
    if (config.comDevices[i].empty()) continue;
    std::string name = "COM" + std::to_string(i + 1);
    com_[i] = std::make_unique<ComPort>(*machine_, pics_->Line(kComIrqs[i]), config.comDevices[i], name, tty);
    machine_->Attach(kComBases[i], 8, &com_[i]->uart);
  }
}

HostPc::~HostPc() {
  // The bridges restore their devices' settings before the machine goes.
  for (auto& port : com_) port.reset();
}

TtyBackend* HostPc::tty(int comPort) {
  if (comPort < 1 || comPort > 4 || com_[static_cast<size_t>(comPort - 1)] == nullptr) return nullptr;
  return &com_[static_cast<size_t>(comPort - 1)]->bridge;
}

pc::Uart8250* HostPc::uart(int comPort) {
  if (comPort < 1 || comPort > 4 || com_[static_cast<size_t>(comPort - 1)] == nullptr) return nullptr;
  return &com_[static_cast<size_t>(comPort - 1)]->uart;
}

}  // namespace tess::host
