#include "host/host_ports.h"

#include <errno.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <sys/io.h>
#define TESS_HOST_HAS_PORTS 1
#else
#define TESS_HOST_HAS_PORTS 0
#endif

namespace tess::host {

namespace {

class SystemBus : public PortBus {
 public:
  int Permit(uint16_t from, uint16_t count, bool on) override {
#if TESS_HOST_HAS_PORTS
    // ioperm, not iopl: only the range asked for becomes reachable.
    if (ioperm(from, count, on ? 1 : 0) == 0) return 0;
    return errno;
#else
    (void)from;
    (void)count;
    (void)on;
    return ENOSYS;
#endif
  }

  bool HasRawIoCapability() override {
    // capget without libcap: version 3 has two 32-bit words per set.
    __user_cap_header_struct header{};
    header.version = _LINUX_CAPABILITY_VERSION_3;
    header.pid = 0;
    __user_cap_data_struct data[2]{};
    if (syscall(SYS_capget, &header, data) != 0) return false;
    return (data[CAP_SYS_RAWIO / 32].effective & (1u << (CAP_SYS_RAWIO % 32))) != 0;
  }

  bool HasPorts() override { return TESS_HOST_HAS_PORTS != 0; }

  uint8_t In(uint16_t port) override {
#if TESS_HOST_HAS_PORTS
    return inb(port);
#else
    (void)port;
    return 0xFF;
#endif
  }

  void Out(uint16_t port, uint8_t value) override {
#if TESS_HOST_HAS_PORTS
    outb(value, port);
#else
    (void)port;
    (void)value;
#endif
  }
};

}  // namespace

PortBus& SystemPortBus() {
  static SystemBus bus;
  return bus;
}

PortAccess ClassifyGrant(int error, bool hasPorts, bool hasCapability) {
  // No port instructions, or a kernel (or sandbox) without ioperm at all.
  if (!hasPorts || error == ENOSYS) return PortAccess::kNoPortsHere;
  if (error == 0) return PortAccess::kGranted;
  // The kernel answers EPERM both to a process without CAP_SYS_RAWIO and,
  // under lockdown (Secure Boot), to one that has it; the capability tells
  // the two apart.
  if (error == EPERM) return hasCapability ? PortAccess::kKernelPolicy : PortAccess::kNoPrivilege;
  return PortAccess::kOtherError;
}

std::string DescribePortAccess(PortAccess access, uint16_t from, uint16_t count, int error,
                               const std::string& program) {
  char range[48];
  std::snprintf(range, sizeof range, "I/O ports 0x%x-0x%x", from, static_cast<unsigned>(from + count - 1));
  std::string what = std::string("no access to ") + range + ": ";
  switch (access) {
    case PortAccess::kGranted:
      return std::string();
    case PortAccess::kNoPrivilege:
      return what + "not root and no CAP_SYS_RAWIO (run as root, or: sudo setcap cap_sys_rawio+ep " + program + ")";
    case PortAccess::kKernelPolicy:
      return what + "refused by kernel policy although CAP_SYS_RAWIO is held (kernel lockdown, e.g. Secure Boot)";
    case PortAccess::kNoPortsHere:
      return what + "this system offers no port I/O (no port instructions, or no ioperm in the kernel)";
    case PortAccess::kOtherError:
      return what + std::strerror(error);
  }
  return what;
}

HostPortDevice::HostPortDevice(PortBus& bus, uint16_t base, uint16_t count) : bus_(bus), base_(base), count_(count) {}

HostPortDevice::~HostPortDevice() {
  // The grant is paired with its release.
  if (granted_) bus_.Permit(base_, count_, false);
}

bool HostPortDevice::EnsureAccess() {
  if (asked_) return granted_;
  asked_ = true;
  bool hasPorts = bus_.HasPorts();
  int error = hasPorts ? bus_.Permit(base_, count_, true) : ENOSYS;
  bool capability = (hasPorts && error == EPERM) ? bus_.HasRawIoCapability() : false;
  access_ = ClassifyGrant(error, hasPorts, capability);
  granted_ = access_ == PortAccess::kGranted;
  if (listener_) listener_(access_, granted_ ? 0 : error);
  return granted_;
}

bool HostPortDevice::BaseUsable(uint16_t offset) {
  if (!claim_) return true;
  uint64_t bit = 1ull << ((offset / 8u) & 63u);
  if ((claimed_ & bit) == 0) {
    claimed_ |= bit;
    if (!claim_(static_cast<uint16_t>(base_ + (offset & ~7u)))) refused_ |= bit;
  }
  return (refused_ & bit) == 0;
}

uint8_t HostPortDevice::Read(uint16_t offset) {
  // An empty bus reads all ones.
  if (offset >= count_ || !BaseUsable(offset) || !EnsureAccess()) return 0xFF;
  return bus_.In(static_cast<uint16_t>(base_ + offset));
}

void HostPortDevice::Write(uint16_t offset, uint8_t value) {
  if (offset >= count_ || !BaseUsable(offset) || !EnsureAccess()) return;
  bus_.Out(static_cast<uint16_t>(base_ + offset), value);
}

}  // namespace tess::host
