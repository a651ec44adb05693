#include "host/host_pc.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

namespace tess::host {

std::string HostComDevice(int comPort) { return "/dev/ttyS" + std::to_string(comPort - 1); }

ComDeviceTable FindComDevices(const std::string& devDir, const std::string& sysDir) {
  ComDeviceTable table;
  for (int com = 1; com <= 4; ++com) {
    size_t i = static_cast<size_t>(com - 1);
    std::string name = "ttyS" + std::to_string(com - 1);
    std::string path = devDir + "/" + name;
    std::string map = " (another device is chosen with --tty com" + std::to_string(com) + "=PATH)";
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
      table.absent[i] = "no device " + path + map;
      continue;
    }
    if (!S_ISCHR(st.st_mode)) {
      table.absent[i] = path + " is not a character device" + map;
      continue;
    }
    // The kernel keeps device nodes for ports it found no UART at; their
    // type is 0 (unknown). Such a port is not fitted, as a BIOS would say.
    std::ifstream type(sysDir + "/" + name + "/type");
    int kind = -1;
    if (type >> kind && kind == 0) {
      table.absent[i] = "the kernel found no UART behind " + path + map;
      continue;
    }
    table.devices[i] = path;
  }
  return table;
}

std::array<std::string, 4> PresentComDevices(const std::string& devDir, const std::string& sysDir) {
  return FindComDevices(devDir, sysDir).devices;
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

HostPc::HostPc(const HostPcConfig& config) : config_(config) {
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
  if (!config.lockProgram.empty()) {
    ports_->SetBaseClaim([this](uint16_t base) {
      std::string message;
      bool ok = ClaimCardBase(base, &message);
      if (!message.empty()) Log(message);
      return ok;
    });
  }
  machine_->Attach(kCardPortBase, kCardPortCount, ports_.get());

  TtyConfig tty;
  tty.log = config.log;
  tty.lockProgram = config.lockProgram;
  tty.lockDir = config.lockDir;
  for (size_t i = 0; i < 4; ++i) {
    if (config.comDevices[i].empty()) continue;
    std::string name = "COM" + std::to_string(i + 1);
    tty.comPort = static_cast<int>(i + 1);
    com_[i] = std::make_unique<ComPort>(*machine_, pics_->Line(kComIrqs[i]), config.comDevices[i], name, tty);
    machine_->Attach(kComBases[i], 8, &com_[i]->uart);
  }
  machine_->SetComTableHook([this](int index) { LookUpCom(index); });
}

void HostPc::Log(const std::string& text) {
  if (config_.log) config_.log(text);
}

// The program looks COMn up in the BIOS table just before it programs the
// port's UART: the device is opened (and locked) now, and a device that
// cannot be had leaves the table, so the program goes on as for a port that
// is not there and sends it nothing.
void HostPc::LookUpCom(int index) {
  size_t i = static_cast<size_t>(index);
  if (com_[i] != nullptr) {
    if (machine_->ComBase(index) != 0 && !com_[i]->bridge.EnsureOpen()) machine_->SetComBase(index, 0);
    return;
  }
  if (!absentSaid_[i] && !config_.comAbsent[i].empty() && config_.askedPort && config_.askedPort() == index + 1) {
    absentSaid_[i] = true;
    Log("COM" + std::to_string(index + 1) + ": " + config_.comAbsent[i]);
  }
}

bool HostPc::ClaimCardBase(uint16_t base, std::string* message) {
  if (config_.lockProgram.empty()) return true;
  auto refused = cardRefused_.find(base);
  if (refused != cardRefused_.end()) {
    *message = refused->second;
    return false;
  }
  char where[48];
  std::snprintf(where, sizeof where, "card at port %x: ", base);
  ClaimResult claim;
  if (geteuid() != 0) {
    // A card base's lock is root's alone (host/lock.h). Without the port
    // capability no port can be reached, and the grant says why; with it, a
    // process that is not root would drive the card unlocked.
    PortBus& bus = config_.ports != nullptr ? *config_.ports : SystemPortBus();
    if (!bus.HasRawIoCapability()) return true;
    claim.message = "only root can lock the card (run as root, not with the port capability alone)";
  } else {
    claim = ClaimLock(&cardLocks_[base], config_.lockDir, CardLockName(base), config_.lockProgram);
  }
  if (!claim.message.empty()) *message = where + claim.message;
  if (!claim.ok) {
    cardLocks_.erase(base);
    cardRefused_[base] = *message;
  }
  return claim.ok;
}

bool HostPc::ClaimPort(uint16_t port, std::string* message) {
  message->clear();
  if (port >= 1 && port <= 4) {
    TtyBackend* bridge = tty(port);
    if (bridge == nullptr) {
      const std::string& absent = config_.comAbsent[static_cast<size_t>(port - 1)];
      *message = "COM" + std::to_string(port) + ": " + (absent.empty() ? std::string("not fitted") : absent);
      return false;
    }
    if (bridge->EnsureOpen()) return true;
    machine_->SetComBase(port - 1, 0);
    *message = "COM" + std::to_string(port) + " (" + bridge->path() + "): " + bridge->Problem();
    return false;
  }
  if (port >= kCardPortBase && port < kCardPortBase + kCardPortCount) {
    return ClaimCardBase(static_cast<uint16_t>(port & ~7u), message);
  }
  return true;
}

void HostPc::KeepOnly(uint16_t port) {
  for (auto it = cardLocks_.begin(); it != cardLocks_.end();) {
    it = it->first == port ? std::next(it) : cardLocks_.erase(it);
  }
  for (int com = 1; com <= 4; ++com) {
    if (com != port && com_[static_cast<size_t>(com - 1)] != nullptr) com_[static_cast<size_t>(com - 1)]->bridge.Close();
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
