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
#include <map>
#include <memory>
#include <string>

#include "host/host_ports.h"
#include "host/lock.h"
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
  // A fitted port whose device cannot be opened (missing, no permission, in
  // use) is taken out of the table when the program first looks it up, so
  // the program skips it as it skips a port the BIOS does not list.
  std::array<std::string, 4> comDevices;
  // For a port not fitted: why (e.g. "no device /dev/ttyS2"), said once when
  // the program asks for that port by number (askedPort).
  std::array<std::string, 4> comAbsent;
  // The port the program is asked to use (/P, or its settings file): 1..4 a
  // COM port, a card base, 0 a search. Unset: always a search.
  std::function<int()> askedPort;
  // Exclusive use (host/lock.h): when set, each card base and each serial
  // device is locked for this program before its first access; one that
  // another process holds is not touched (a card base reads as an empty bus,
  // a COM port is missing from the table) and the log names the holder.
  std::string lockProgram;  // empty: no locking
  std::string lockDir;      // empty: LockDirectory()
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

// The same, with the reason for each port left out (comAbsent).
struct ComDeviceTable {
  std::array<std::string, 4> devices;
  std::array<std::string, 4> absent;
};
ComDeviceTable FindComDevices(const std::string& devDir = "/dev", const std::string& sysDir = "/sys/class/tty");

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

  // Takes the port `port` (a card base, or 1..4 for COMn) for this program
  // now, before the program touches anything: a long-lived program (the
  // control server) calls it for the port it is told to use, and is refused
  // at once, with *message naming the holder, when another process has it.
  // A COM port's device is opened here. True if the port may be used.
  bool ClaimPort(uint16_t port, std::string* message);
  // Releases every lock and closes every serial device except those of
  // `port`: after a search has found the receiver, the ports it only looked
  // at are free for others again.
  void KeepOnly(uint16_t port);

 private:
  struct ComPort;
  bool ClaimCardBase(uint16_t base, std::string* message);
  void LookUpCom(int index);
  void Log(const std::string& text);
  std::unique_ptr<pc::Machine> machine_;
  std::unique_ptr<pc::PicPair> pics_;
  std::unique_ptr<HostPortDevice> ports_;
  std::array<std::unique_ptr<ComPort>, 4> com_;
  HostPcConfig config_;
  std::map<uint16_t, Lock> cardLocks_;
  std::map<uint16_t, std::string> cardRefused_;
  std::array<bool, 4> absentSaid_{};
};

}  // namespace tess::host
