// Exclusive use of the hardware: lock file names, who a refused process is
// told holds the lock, a holder that dies, and what the host PC does with a
// card base or a serial device someone else holds (nothing at all).
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "front/front.h"
#include "host/host_pc.h"
#include "host/lock.h"
#include "platform/console.h"
#include "platform/platform.h"
#include "support/pty_helpers.h"
#include "support/sim_run.h"

namespace tess::host {
namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(LockNames, CardBasesAndDevicesHaveOneFileEach) {
  test::TempDir dir;
  std::string link = dir.File("unit");
  ASSERT_EQ(symlink("/dev/null", link.c_str()), 0);
  struct Case {
    std::string name;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {CardLockName(0x180), "tessctl-card-180.lock"},
      {CardLockName(0x1B8), "tessctl-card-1b8.lock"},
      {DeviceLockName("/dev/ttyUSB0-not-here"), "tessctl-tty-ttyUSB0-not-here.lock"},
      // A symbolic link shares its target's lock.
      {DeviceLockName(link), "tessctl-tty-null.lock"},
      {DeviceLockName("/dev/null"), "tessctl-tty-null.lock"},
      // Below /dev the rest of the path, elsewhere all of it; nothing in a
      // name but letters, digits, '.', '-', '_' and escapes.
      {DeviceLockName("/dev/serial/by-id/usb x:1"), "tessctl-tty-serial_by-id_usb%20x%3a1.lock"},
      {DeviceLockName("/no/such/ttyX"), "tessctl-tty-_no_such_ttyX.lock"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.name, c.expected);
}

TEST(LockDirectory, TheEnvironmentPointsItElsewhere) {
  const char* old = std::getenv("TESSCTL_LOCK_DIR");
  std::string saved = old != nullptr ? old : "";
  setenv("TESSCTL_LOCK_DIR", "/tmp/elsewhere", 1);
  EXPECT_EQ(LockDirectory(), "/tmp/elsewhere");
  setenv("TESSCTL_LOCK_DIR", "", 1);
  EXPECT_EQ(LockDirectory(), "/run/lock/tessctl");
  if (old != nullptr) {
    setenv("TESSCTL_LOCK_DIR", saved.c_str(), 1);
  } else {
    unsetenv("TESSCTL_LOCK_DIR");
  }
}

TEST(Lock, OneHolderAtATimeAndTheRefusedOneLearnsWho) {
  test::TempDir dir;
  std::string path = dir.File("tessctl-card-180.lock");
  Lock first, second;
  ASSERT_EQ(first.Take(path, "tessctld"), Lock::Outcome::kTaken);
  EXPECT_EQ(ReadAll(path), std::to_string(getpid()) + " tessctld\n");
  // Taking it again through the same object is no conflict.
  EXPECT_EQ(first.Take(path, "tessctld"), Lock::Outcome::kTaken);
  ASSERT_EQ(second.Take(path, "tessctl"), Lock::Outcome::kHeld);
  EXPECT_EQ(second.holder().pid, getpid());
  EXPECT_EQ(DescribeHolder(second.holder()), "tessctld (pid " + std::to_string(getpid()) + ")");
  EXPECT_FALSE(second.Held());

  first.Release();
  ASSERT_EQ(second.Take(path, "tessctl"), Lock::Outcome::kTaken);
  EXPECT_EQ(ReadAll(path), std::to_string(getpid()) + " tessctl\n");
  second.Release();
  // The file stays, emptied: removing it would let two processes hold two
  // different files of one name.
  EXPECT_EQ(ReadAll(path), "");
}

TEST(Lock, WhatTheFileSaysAboutItsHolder) {
  test::TempDir dir;
  struct Case {
    const char* text;
    const char* described;
  };
  const std::vector<Case> cases = {
      {"4242 tessctl-sim\n", "tessctl-sim (pid 4242)"},
      {"4242\n", "a process (pid 4242)"},
      {"", "another process"},
      {"garbage\n", "another process"},
      {"-5 tessctl\n", "another process"},
      {"77 evil\033[2Jname\n", "a process (pid 77)"},  // no control characters reach the terminal
  };
  for (const auto& c : cases) {
    std::string path = dir.File("l");
    std::ofstream(path, std::ios::trunc) << c.text;
    EXPECT_EQ(DescribeHolder(ReadLockHolder(path)), c.described) << c.text;
  }
}

// A holder that is killed without a word leaves no lock behind.
TEST(Lock, AKilledHolderBlocksNoOne) {
  test::TempDir dir;
  std::string path = dir.File("tessctl-tty-pts_9.lock");
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    Lock lock;
    char ok = lock.Take(path, "tessctl") == Lock::Outcome::kTaken ? 'y' : 'n';
    (void)!write(ready[1], &ok, 1);
    pause();
    _exit(0);
  }
  close(ready[1]);
  char ok = 0;
  ASSERT_EQ(read(ready[0], &ok, 1), 1);
  close(ready[0]);
  ASSERT_EQ(ok, 'y');
  Lock mine;
  ASSERT_EQ(mine.Take(path, "tessctld"), Lock::Outcome::kHeld);
  EXPECT_EQ(DescribeHolder(mine.holder()), "tessctl (pid " + std::to_string(child) + ")");
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  EXPECT_EQ(mine.Take(path, "tessctld"), Lock::Outcome::kTaken);
}

// A lock directory that cannot be used stops the program: it never goes on
// without exclusive access.
TEST(Lock, AnUnusableLockDirectoryRefusesTheResource) {
  test::TempDir dir;
  Lock lock;
  ClaimResult claim = ClaimLock(&lock, dir.File("missing"), CardLockName(0x180), "tessctl");
  EXPECT_FALSE(claim.ok);
  EXPECT_EQ(claim.message, "lock directory " + dir.File("missing") + " is missing");
  EXPECT_FALSE(lock.Held());
}

// ---- The host PC with locks ----

class CountingBus : public PortBus {
 public:
  int permits = 0;
  int accesses = 0;
  int Permit(uint16_t, uint16_t, bool on) override {
    if (on) ++permits;
    return 0;  // granted: only the lock may keep the program off the ports
  }
  bool HasRawIoCapability() override { return true; }
  bool HasPorts() override { return true; }
  uint8_t In(uint16_t) override {
    ++accesses;
    return 0xFF;
  }
  void Out(uint16_t, uint8_t) override { ++accesses; }
};

struct LockedHostPc {
  explicit LockedHostPc(const std::string& lockDir, std::array<std::string, 4> com = {}) {
    config.ports = &bus;
    config.realTime = false;
    config.comDevices = com;
    config.lockProgram = "tessctl";
    config.lockDir = lockDir;
    config.log = [this](const std::string& text) { log.push_back(text); };
  }
  CountingBus bus;
  HostPcConfig config;
  std::vector<std::string> log;
};

// The whole program on a host PC whose card base 180 another process holds:
// /P:180 is refused before any port is touched (the grant is not even asked
// for), the user learns who has the receiver, and no settings file is
// written.
TEST(HostLocks, TheProgramLeavesAHeldCardBaseUntouched) {
  test::TempDir dir;
  Lock other;
  ASSERT_EQ(other.Take(dir.File(CardLockName(0x180)), "tessctld"), Lock::Outcome::kTaken);
  LockedHostPc setup(dir.path);
  int16_t status;
  console::StringSink out;
  {
    HostPc pc(setup.config);
    console::SetSink(&out);
    status = RunProgramOn(pc.machine(), {dir.File("TESSCTL.EXE"), "/P:180", "/F:7.05"});
    console::SetSink(nullptr);
  }
  EXPECT_EQ(ExitCodeOf(status), 255);
  EXPECT_EQ(setup.bus.accesses, 0);
  EXPECT_EQ(setup.bus.permits, 0);
  ASSERT_EQ(setup.log.size(), 1u);
  EXPECT_EQ(setup.log[0], "card at port 180: in use by tessctld (pid " + std::to_string(getpid()) + ")");
  EXPECT_NE(out.text.find("Could not find a Tessaro receiver at port 180"), std::string::npos) << out.text;
  EXPECT_FALSE(std::ifstream(dir.File("tessctl.ini")).good());
}

// A search probes the bases nobody holds and passes over the one that is
// held; the locks it took go when the host PC goes.
TEST(HostLocks, ASearchPassesOverAHeldBaseAndTakesTheOthers) {
  test::TempDir dir;
  Lock other;
  ASSERT_EQ(other.Take(dir.File(CardLockName(0x188)), "tessctld"), Lock::Outcome::kTaken);
  LockedHostPc setup(dir.path);
  {
    HostPc pc(setup.config);
    pc::Machine& m = pc.machine();
    EXPECT_EQ(m.InPort(0x181), 0xFF);
    EXPECT_EQ(setup.bus.accesses, 1);
    EXPECT_EQ(m.InPort(0x189), 0xFF);
    m.OutPort(0x188, 0x00);
    EXPECT_EQ(setup.bus.accesses, 1);  // nothing reached the bus at 188
    EXPECT_EQ(m.InPort(0x191), 0xFF);
    EXPECT_EQ(setup.bus.accesses, 2);
    EXPECT_EQ(setup.log, (std::vector<std::string>{"card at port 188: in use by tessctld (pid " +
                                                   std::to_string(getpid()) + ")"}));
    Lock probe;
    EXPECT_EQ(probe.Take(dir.File(CardLockName(0x190)), "x"), Lock::Outcome::kHeld);
    // A server keeps only the base its receiver is at.
    pc.KeepOnly(0x180);
    EXPECT_EQ(probe.Take(dir.File(CardLockName(0x190)), "x"), Lock::Outcome::kTaken);
    probe.Release();
    Lock kept;
    EXPECT_EQ(kept.Take(dir.File(CardLockName(0x180)), "x"), Lock::Outcome::kHeld);
  }
  Lock after;
  EXPECT_EQ(after.Take(dir.File(CardLockName(0x180)), "x"), Lock::Outcome::kTaken);
}

// A serial device someone holds is never opened: the program's look-up of
// the port finds it missing from the BIOS table, so the driver programs no
// UART and sends nothing. ClaimPort says the same up front.
TEST(HostLocks, AHeldSerialDeviceLeavesTheBiosTable) {
  test::TempDir dir;
  test::PtyMaster com1, com2;
  ASSERT_EQ(com1.error, 0);
  ASSERT_EQ(com2.error, 0);
  // The other holder has the device itself locked, and its note.
  int held = open(com1.slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(held, 0);
  Lock other;
  ASSERT_TRUE(ClaimDevice(held, &other, dir.path, DeviceLockName(com1.slave), "tessctl-sim").ok);
  LockedHostPc setup(dir.path, {com1.slave, com2.slave, "", ""});
  HostPc pc(setup.config);
  pc::Machine& m = pc.machine();
  EXPECT_EQ(m.BiosComPortBase(0), 0);
  EXPECT_FALSE(pc.tty(1)->IsOpen());
  EXPECT_EQ(setup.log, (std::vector<std::string>{"COM1 (" + com1.slave + "): in use by tessctl-sim (pid " +
                                                 std::to_string(getpid()) + ")"}));
  std::string message;
  EXPECT_FALSE(pc.ClaimPort(1, &message));
  EXPECT_EQ(message, "COM1 (" + com1.slave + "): in use by tessctl-sim (pid " + std::to_string(getpid()) + ")");

  // COM2 is free: opened and locked at its look-up, both in the lock file and
  // on the device itself.
  EXPECT_EQ(m.BiosComPortBase(1), 0x2F8);
  ASSERT_TRUE(pc.tty(2)->IsOpen());
  Lock probe;
  EXPECT_EQ(probe.Take(dir.File(DeviceLockName(com2.slave)), "x", Sharing::kGroup), Lock::Outcome::kHeld);
  EXPECT_EQ(DescribeHolder(probe.holder()), "tessctl (pid " + std::to_string(getpid()) + ")");
  int fd = open(com2.slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), -1);
  close(fd);
  EXPECT_TRUE(pc.ClaimPort(2, &message)) << message;
  // Closed, the device is free for the next program.
  pc.KeepOnly(0x180);
  EXPECT_FALSE(pc.tty(2)->IsOpen());
  EXPECT_EQ(probe.Take(dir.File(DeviceLockName(com2.slave)), "x", Sharing::kGroup), Lock::Outcome::kTaken);
  close(held);
}

// /P:n for a port whose device is not there names the device looked for,
// once; a search passes over it in silence.
TEST(HostPcErrors, AnAbsentPortIsNamedOnlyWhenAskedFor) {
  int asked = 0;
  std::vector<std::string> log;
  HostPcConfig config;
  CountingBus bus;
  config.ports = &bus;
  config.realTime = false;
  config.comAbsent = {"", "", "no device /dev/ttyS2 (another device is chosen with --tty com3=PATH)", ""};
  config.askedPort = [&asked] { return asked; };
  config.log = [&log](const std::string& text) { log.push_back(text); };
  HostPc pc(config);
  EXPECT_EQ(pc.machine().BiosComPortBase(2), 0);
  EXPECT_TRUE(log.empty());
  asked = 3;
  EXPECT_EQ(pc.machine().BiosComPortBase(2), 0);
  EXPECT_EQ(pc.machine().BiosComPortBase(2), 0);
  EXPECT_EQ(log, (std::vector<std::string>{"COM3: no device /dev/ttyS2 (another device is chosen with --tty com3=PATH)"}));
}

// Each reason a device cannot be had, as the user reads it, and the port
// left out of the table in each case.
TEST(HostPcErrors, AnUnopenableDeviceIsSkippedWithTheReason) {
  test::TempDir dir;
  std::string missing = dir.File("ttyUSB7");
  std::string plain = dir.File("plain");
  std::ofstream(plain) << "";
  HostPcConfig config;
  CountingBus bus;
  std::vector<std::string> log;
  config.ports = &bus;
  config.realTime = false;
  config.comDevices = {missing, plain, "", ""};
  config.log = [&log](const std::string& text) { log.push_back(text); };
  HostPc pc(config);
  EXPECT_EQ(pc.machine().BiosComPortBase(0), 0);
  EXPECT_EQ(pc.machine().BiosComPortBase(1), 0);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0], "COM1 (" + missing +
                        "): no such device (is the adapter plugged in? another device is chosen with --tty com1=PATH)");
  EXPECT_EQ(log[1].rfind("COM2 (" + plain + "): not a terminal device: ", 0), 0u) << log[1];
}

}  // namespace
}  // namespace tess::host
