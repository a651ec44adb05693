// The PC that tessctl runs on: the emulated machine in real-time mode with
// its two interrupt controllers, a UART for each serial device the host has
// (COMn is /dev/ttyS(n-1)), each bridged to that device, and the card's port
// range bridged to the host's own I/O bus. The program's code runs on it
// unchanged; only what lies under the ports is real.
//
// Building it touches no device: the serial devices are opened when the
// driver first programs their UART, the port grant is asked for on the first
// card access.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <string>

#include "host/host_ports.h"
#include "host/tty_backend.h"
#include "pc/machine.h"
#include "pc/pic8259.h"
#include "pc/uart8250.h"

namespace tess::host {

// The standard UART bases of COM1..COM4, as a BIOS fills its table.
inline constexpr std::array<uint16_t, 4> kComBases = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
// And the interrupt line each is usually jumpered to.
inline constexpr std::array<int, 4> kComIrqs = {4, 3, 4, 3};

// The host serial device for COMn (1..4): /dev/ttyS(n-1).
std::string HostComDevice(int comPort);

struct HostPcConfig {
  PortBus* ports = nullptr;  // nullptr: the host's own bus
  // Device path of each COM port; empty: not fitted (BIOS table entry 0).
  std::array<std::string, 4> comDevices;
  // Diagnostics (device trouble, port access); never standard output.
  std::function<void(const std::string&)> log;
  // Called once when the port grant has been asked for.
  std::function<void(PortAccess, int)> onPortAccess;
  bool realTime = true;
};

// The serial ports this host has: COMn for each /dev/ttyS(n-1) that is a
// character device with a UART behind it (the kernel's sysfs entry does not
// say "type 0", no UART found). Only looked at, never opened.
std::array<std::string, 4> PresentComDevices(const std::string& devDir = "/dev",
                                             const std::string& sysDir = "/sys/class/tty");

class HostPc {
 public:
  explicit HostPc(const HostPcConfig& config);
  ~HostPc();
  HostPc(const HostPc&) = delete;
  HostPc& operator=(const HostPc&) = delete;

  pc::Machine& machine() { return *machine_; }
  HostPortDevice& ports() { return *ports_; }
  // COMn's bridge and UART (nullptr when not fitted).
  TtyBackend* tty(int comPort);
  pc::Uart8250* uart(int comPort);

 private:
  struct ComPort;
  std::unique_ptr<pc::Machine> machine_;
  std::unique_ptr<pc::PicPair> pics_;
  std::unique_ptr<HostPortDevice> ports_;
  std::array<std::unique_ptr<ComPort>, 4> com_;
};

}  // namespace tess::host
