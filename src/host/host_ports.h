// The internal card's port range on the host's own I/O bus. The emulated PC
// sees one device at 0x180..0x1BF (every card base the driver may try, two
// ports each); behind it, port reads and writes go to the real bus once the
// kernel has granted access to exactly that range.
//
// Where access is not granted, or the processor has no I/O ports at all, the
// device behaves as an empty bus: every read is 0xFF (which the driver takes
// as "no card") and writes go nowhere. The grant is asked for on the first
// access, so a run that only talks to a serial unit never needs it, and it is
// released when the device goes away.
//
// Nothing here prints: the outcome of the grant is handed to a listener the
// program installs, which decides what to tell the user.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "pc/device.h"

namespace tess::host {

// The card bases run from 0x180 to 0x1B8 in steps of 8, two ports each.
inline constexpr uint16_t kCardPortBase = 0x180;
inline constexpr uint16_t kCardPortCount = 0x40;

// Why the grant failed (or that it did not).
enum class PortAccess {
  kGranted,
  kNoPrivilege,    // EPERM without CAP_SYS_RAWIO: not root, no capability
  kKernelPolicy,   // EPERM with the capability: the kernel refuses (lockdown)
  kNoPortsHere,    // no port instructions, or no ioperm in this kernel
  kOtherError,     // any other errno from the kernel
};

// The raw operations on the host, behind an interface so that tests can put a
// double in their place: no test ever asks the kernel for port access.
class PortBus {
 public:
  virtual ~PortBus() = default;
  // Asks for (on = true) or gives back access to [from, from + count).
  // Returns 0 or an errno value.
  virtual int Permit(uint16_t from, uint16_t count, bool on) = 0;
  // Whether the process holds CAP_SYS_RAWIO in its effective set.
  virtual bool HasRawIoCapability() = 0;
  // False on a processor without port instructions.
  virtual bool HasPorts() = 0;
  virtual uint8_t In(uint16_t port) = 0;
  virtual void Out(uint16_t port, uint8_t value) = 0;
};

// The host's own bus: ioperm, inb, outb.
PortBus& SystemPortBus();

// Classifies a failed or successful grant.
PortAccess ClassifyGrant(int error, bool hasPorts, bool hasCapability);

// One line for the user, e.g. "no access to I/O ports 0x180-0x1bf: ...".
// Empty for kGranted. `program` is the program file the capability hint
// names (best its installed path).
std::string DescribePortAccess(PortAccess access, uint16_t from, uint16_t count, int error,
                               const std::string& program = "tessctl");

class HostPortDevice : public pc::IoDevice {
 public:
  // Covers [base, base + count) of `bus`. The machine attaches it at `base`.
  HostPortDevice(PortBus& bus, uint16_t base = kCardPortBase, uint16_t count = kCardPortCount);
  ~HostPortDevice() override;
  HostPortDevice(const HostPortDevice&) = delete;
  HostPortDevice& operator=(const HostPortDevice&) = delete;

  // Called once, on the first access, with the outcome of the grant and
  // the errno behind it (0 when granted).
  void SetGrantListener(std::function<void(PortAccess, int)> listener) { listener_ = std::move(listener); }
  // Asked once per card base (the 8-port step the offset falls in, as an
  // absolute port number) before the first access to it; false keeps that
  // base untouched: it reads as an empty bus and its writes go nowhere, and
  // the grant is not asked for on its account.
  void SetBaseClaim(std::function<bool(uint16_t)> claim) { claim_ = std::move(claim); }

  uint8_t Read(uint16_t offset) override;
  void Write(uint16_t offset, uint8_t value) override;

  // Asks for the grant now if it has not been asked for yet. True if the
  // ports are reachable.
  bool EnsureAccess();
  bool Granted() const { return granted_; }
  PortAccess Access() const { return access_; }

 private:
  PortBus& bus_;
  uint16_t base_;
  uint16_t count_;
  bool asked_ = false;
  bool granted_ = false;
  PortAccess access_ = PortAccess::kOtherError;
  std::function<void(PortAccess, int)> listener_;
  std::function<bool(uint16_t)> claim_;
  uint64_t claimed_ = 0;  // one bit per 8-port step: asked
  uint64_t refused_ = 0;  // and refused
  bool BaseUsable(uint16_t offset);
};

}  // namespace tess::host
