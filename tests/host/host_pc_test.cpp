// The PC tessctl runs on: what building it touches (nothing), the BIOS COM
// table from the devices present, and a received byte's way from the host
// device through the UART, its OUT2 gate and the interrupt controller to the
// program's handler.
#include <errno.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <vector>

#include "host/host_pc.h"
#include "platform/platform.h"
#include "support/pty_helpers.h"
#include "support/sim_run.h"

namespace tess::host {
namespace {

class CountingBus : public PortBus {
 public:
  int permits = 0;
  int Permit(uint16_t, uint16_t, bool) override {
    ++permits;
    return EPERM;
  }
  bool HasRawIoCapability() override { return false; }
  bool HasPorts() override { return true; }
  uint8_t In(uint16_t) override { return 0; }
  void Out(uint16_t, uint8_t) override {}
};

std::vector<uint8_t> g_handled;
void Com1Handler() {
  // What the driver's handler does: look at the cause, take the byte, EOI.
  if ((platform::InPort(0x3FA) & 0x07) == 0x04) g_handled.push_back(platform::InPort(0x3F8));
  platform::OutPort(0x20, 0x20);
}

TEST(HostPc, BuildingTouchesNoDeviceAndTheBiosTableListsTheFittedPorts) {
  test::PtyMaster com1, com3;
  ASSERT_EQ(com1.error, 0);
  ASSERT_EQ(com3.error, 0);
  CountingBus bus;
  HostPcConfig config;
  config.ports = &bus;
  config.realTime = false;
  config.comDevices = {com1.slave, "", com3.slave, ""};
  HostPc pc(config);
  pc::Machine& m = pc.machine();
  EXPECT_EQ(m.ComBase(0), 0x3F8);
  EXPECT_EQ(m.ComBase(1), 0);
  EXPECT_EQ(m.ComBase(2), 0x3E8);
  EXPECT_EQ(m.ComBase(3), 0);
  EXPECT_EQ(pc.tty(2), nullptr);
  EXPECT_EQ(bus.permits, 0);
  ASSERT_NE(pc.tty(1), nullptr);
  EXPECT_FALSE(pc.tty(1)->IsOpen());
  EXPECT_FALSE(pc.tty(3)->IsOpen());

  // The driver looks COM1 up and programs it: only that device is opened,
  // at the look-up, before its UART is touched.
  EXPECT_EQ(m.BiosComPortBase(0), 0x3F8);
  EXPECT_TRUE(pc.tty(1)->IsOpen());
  EXPECT_FALSE(pc.tty(3)->IsOpen());
  EXPECT_EQ(m.BiosComPortBase(1), 0);
  m.OutPort(0x3FB, 0x83);
  m.OutPort(0x3F8, 12);
  m.OutPort(0x3F9, 0);
  m.OutPort(0x3FB, 0x03);
  EXPECT_TRUE(pc.tty(1)->IsOpen());
  EXPECT_FALSE(pc.tty(3)->IsOpen());
  // The first card access asks for the ports, once.
  EXPECT_EQ(m.InPort(0x181), 0xFF);
  EXPECT_EQ(m.InPort(0x181), 0xFF);
  EXPECT_EQ(bus.permits, 1);
}

TEST(HostPc, AByteFromTheDeviceReachesTheHandlerOnIrq4) {
  test::PtyMaster com1;
  ASSERT_EQ(com1.error, 0);
  CountingBus bus;
  HostPcConfig config;
  config.ports = &bus;
  config.realTime = false;
  config.comDevices = {com1.slave, "", "", ""};
  HostPc pc(config);
  pc::Machine& m = pc.machine();
  platform::ScopedCurrent current(m);
  g_handled.clear();
  // SerialOpen's steps for COM1 on its default IRQ 4 (vector 0x0C).
  m.OutPort(0x3FB, 0x83);
  m.OutPort(0x3F8, 3);
  m.OutPort(0x3F9, 0);
  m.OutPort(0x3FB, 0x03);
  m.OutPort(0x3FC, 0x08);
  m.SetVector(0x0C, Com1Handler);
  m.OutPort(0x21, static_cast<uint8_t>(m.InPort(0x21) & ~0x10));
  m.OutPort(0x3F9, 0x01);
  m.OutPort(0x3FC, 0x0B);

  ASSERT_TRUE(com1.Write({0x55, 0xAA}));
  for (int turn = 0; turn < 100 && g_handled.size() < 2; ++turn) {
    if (pc.tty(1)->Pending() == 0) {
      ASSERT_TRUE(test::WaitReadable(pc.tty(1)->fd()));
    }
    pc.tty(1)->Poll();
    m.Step(pc::CharacterTimeNs(3, 0x03));
    m.InPort(0x3FD);  // a platform call: the pending interrupt is taken here
  }
  EXPECT_EQ(g_handled, (std::vector<uint8_t>{0x55, 0xAA}));
}

// Which COM ports the BIOS table lists: the ttyS nodes that are character
// devices, without those the kernel found no UART for.
TEST(HostPc, ComPortsAreTheTtySDevicesWithAUartBehindThem) {
  test::TempDir dir;
  std::string dev = dir.File("dev"), sys = dir.File("sys");
  ASSERT_EQ(mkdir(dev.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(sys.c_str(), 0755), 0);
  auto sysType = [&](const std::string& name, const char* type) {
    ASSERT_EQ(mkdir((sys + "/" + name).c_str(), 0755), 0);
    std::ofstream(sys + "/" + name + "/type") << type << "\n";
  };
  // ttyS0: a UART (16550A). ttyS1: a node without a UART. ttyS2: a device
  // without a sysfs entry. ttyS3: a plain file, no device at all.
  ASSERT_EQ(symlink("/dev/null", (dev + "/ttyS0").c_str()), 0);
  sysType("ttyS0", "4");
  ASSERT_EQ(symlink("/dev/null", (dev + "/ttyS1").c_str()), 0);
  sysType("ttyS1", "0");
  ASSERT_EQ(symlink("/dev/null", (dev + "/ttyS2").c_str()), 0);
  std::ofstream(dev + "/ttyS3") << "";
  std::array<std::string, 4> expected = {dev + "/ttyS0", "", dev + "/ttyS2", ""};
  EXPECT_EQ(PresentComDevices(dev, sys), expected);
  // Why each of the others is not fitted, for a run that asks for it.
  ComDeviceTable table = FindComDevices(dev, sys);
  EXPECT_EQ(table.absent[0], "");
  EXPECT_EQ(table.absent[1], "the kernel found no UART behind " + dev + "/ttyS1 (another device is chosen with --tty com2=PATH)");
  EXPECT_EQ(table.absent[2], "");
  EXPECT_EQ(table.absent[3], dev + "/ttyS3 is not a character device (another device is chosen with --tty com4=PATH)");
  ASSERT_EQ(unlink((dev + "/ttyS3").c_str()), 0);
  EXPECT_EQ(FindComDevices(dev, sys).absent[3], "no device " + dev + "/ttyS3 (another device is chosen with --tty com4=PATH)");
}

}  // namespace
}  // namespace tess::host
