// The card's port range on the host bus: the grant asked for lazily, for
// exactly the card range, and released; the empty bus wherever it is
// refused. A double stands in for the kernel: no test asks for real ports.
#include <errno.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "front/front.h"
#include "host/host_ports.h"
#include "link/link.h"
#include "pc/machine.h"
#include "platform/console.h"
#include "platform/platform.h"
#include "support/sim_run.h"

namespace tess::host {
namespace {

struct Permission {
  uint16_t from;
  uint16_t count;
  bool on;
};

class FakeBus : public PortBus {
 public:
  bool hasPorts = true;
  int grantError = 0;
  bool capability = false;
  std::vector<Permission> permits;
  std::vector<uint16_t> reads;
  std::vector<std::pair<uint16_t, uint8_t>> writes;
  std::map<uint16_t, uint8_t> values;

  int Permit(uint16_t from, uint16_t count, bool on) override {
    permits.push_back({from, count, on});
    return on ? grantError : 0;
  }
  bool HasRawIoCapability() override { return capability; }
  bool HasPorts() override { return hasPorts; }
  uint8_t In(uint16_t port) override {
    reads.push_back(port);
    auto it = values.find(port);
    return it == values.end() ? 0xFF : it->second;
  }
  void Out(uint16_t port, uint8_t value) override { writes.emplace_back(port, value); }
};

TEST(HostPorts, GrantIsAskedOnFirstAccessForTheCardRangeOnlyAndReleased) {
  FakeBus bus;
  bus.values[0x1B9] = 0x02;
  std::vector<PortAccess> told;
  {
    pc::Machine machine;
    HostPortDevice ports(bus);
    ports.SetGrantListener([&](PortAccess a, int) { told.push_back(a); });
    machine.Attach(kCardPortBase, kCardPortCount, &ports);
    EXPECT_TRUE(bus.permits.empty()) << "building the machine must not ask for ports";

    EXPECT_EQ(machine.InPort(0x1B9), 0x02);
    machine.OutPort(0x188, 0x5A);
    EXPECT_EQ(machine.InPort(0x180), 0xFF);
    ASSERT_EQ(bus.permits.size(), 1u);
    EXPECT_EQ(bus.permits[0].from, 0x180);
    EXPECT_EQ(bus.permits[0].count, 0x40);
    EXPECT_TRUE(bus.permits[0].on);
    EXPECT_EQ(bus.reads, (std::vector<uint16_t>{0x1B9, 0x180}));
    ASSERT_EQ(bus.writes.size(), 1u);
    EXPECT_EQ(bus.writes[0], (std::pair<uint16_t, uint8_t>{0x188, 0x5A}));
    // Ports outside the card range never reach the host bus.
    EXPECT_EQ(machine.InPort(0x1C0), 0xFF);
    EXPECT_EQ(bus.reads.size(), 2u);
  }
  ASSERT_EQ(bus.permits.size(), 2u);
  EXPECT_EQ(bus.permits[1].from, 0x180);
  EXPECT_EQ(bus.permits[1].count, 0x40);
  EXPECT_FALSE(bus.permits[1].on);
  EXPECT_EQ(told, (std::vector<PortAccess>{PortAccess::kGranted}));
}

struct Refusal {
  const char* name;
  bool hasPorts;
  int error;
  bool capability;
  PortAccess expected;
  const char* messageMentions;
};

class RefusedGrant : public ::testing::TestWithParam<Refusal> {};

TEST_P(RefusedGrant, LeavesAnEmptyBusAndTellsWhy) {
  const Refusal& c = GetParam();
  FakeBus bus;
  bus.hasPorts = c.hasPorts;
  bus.grantError = c.error;
  bus.capability = c.capability;
  int listened = 0;
  PortAccess told = PortAccess::kGranted;
  int toldError = 0;
  {
    HostPortDevice ports(bus);
    ports.SetGrantListener([&](PortAccess a, int e) {
      ++listened;
      told = a;
      toldError = e;
    });
    EXPECT_EQ(ports.Read(1), 0xFF);
    ports.Write(0, 0x0D);
    EXPECT_EQ(ports.Read(0), 0xFF);
    EXPECT_FALSE(ports.Granted());
  }
  EXPECT_TRUE(bus.reads.empty());
  EXPECT_TRUE(bus.writes.empty());
  EXPECT_EQ(listened, 1) << "the outcome is told once, not on every access";
  EXPECT_EQ(told, c.expected);
  // Nothing was granted, so nothing is given back.
  for (const Permission& p : bus.permits) EXPECT_TRUE(p.on);
  std::string message = DescribePortAccess(told, kCardPortBase, kCardPortCount, toldError);
  EXPECT_NE(message.find("0x180-0x1bf"), std::string::npos) << message;
  EXPECT_NE(message.find(c.messageMentions), std::string::npos) << message;
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, RefusedGrant,
    ::testing::Values(
        Refusal{"NotRoot", true, EPERM, false, PortAccess::kNoPrivilege, "CAP_SYS_RAWIO"},
        Refusal{"Lockdown", true, EPERM, true, PortAccess::kKernelPolicy, "lockdown"},
        Refusal{"NoIoperm", true, ENOSYS, false, PortAccess::kNoPortsHere, "no port I/O"},
        Refusal{"NoPortInstructions", false, 0, false, PortAccess::kNoPortsHere, "no port I/O"},
        Refusal{"OtherError", true, EINVAL, false, PortAccess::kOtherError, "Invalid argument"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HostPorts, NotRootAndLockdownGiveDifferentMessages) {
  EXPECT_NE(DescribePortAccess(PortAccess::kNoPrivilege, 0x180, 0x40, EPERM),
            DescribePortAccess(PortAccess::kKernelPolicy, 0x180, 0x40, EPERM));
  EXPECT_EQ(DescribePortAccess(PortAccess::kGranted, 0x180, 0x40, 0), "");
  // The capability hint names the program file it is to be given to.
  EXPECT_NE(DescribePortAccess(PortAccess::kNoPrivilege, 0x180, 0x40, EPERM, "/usr/bin/tessctl")
                .find("sudo setcap cap_sys_rawio+ep /usr/bin/tessctl)"),
            std::string::npos);
}

// A whole run on a PC whose card ports were refused: the search over every
// card base finds nothing and the program ends as it does with no card.
TEST(HostPorts, RefusedPortsMeanNoReceiverFound) {
  FakeBus bus;
  bus.grantError = EPERM;
  test::TempDir dir;
  pc::MachineConfig config;
  config.comBases = {0, 0, 0, 0};
  config.programPath = dir.File("TESSCTL.EXE");
  pc::Machine machine(config);
  HostPortDevice ports(bus);
  machine.Attach(kCardPortBase, kCardPortCount, &ports);
  console::StringSink out;
  console::SetSink(&out);
  int16_t status = RunProgramOn(machine, {config.programPath});
  console::SetSink(nullptr);
  EXPECT_EQ(ExitCodeOf(status), 255);
  EXPECT_NE(out.text.find("Could not find a Tessaro receiver at port 0"), std::string::npos) << out.text;
  EXPECT_TRUE(bus.reads.empty());
  EXPECT_EQ(ports.Access(), PortAccess::kNoPrivilege);
}

}  // namespace
}  // namespace tess::host
