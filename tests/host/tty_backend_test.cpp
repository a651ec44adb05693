// The bridge between an emulated UART and a host tty, over ptys opened in
// process: the UART is driven through its ports as the driver drives it, the
// clock is stepped, and the bridge's poller is called by hand (the virtual
// clock never calls it by itself).
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "host/tty_backend.h"
#include "pc/machine.h"
#include "pc/uart8250.h"
#include "support/pty_helpers.h"
#include "support/sim_run.h"

namespace tess::host {
namespace {

constexpr uint16_t kCom1 = 0x3F8;

// A PC with one UART at COM1 whose line is a host tty.
struct Bridged {
  explicit Bridged(const std::string& path, TtyConfig config = TtyConfig()) : uart(machine) {
    config.log = [this](const std::string& line) { log.push_back(line); };
    bridge = std::make_unique<TtyBackend>(machine, path, "COM1", config);
    uart.SetBackend(bridge.get());
    machine.Attach(kCom1, 8, &uart);
  }
  ~Bridged() { uart.SetBackend(nullptr); }

  // SerialSetBaud's register sequence.
  void ProgramDivisor(uint16_t divisor) {
    machine.OutPort(kCom1 + 3, 0x83);
    machine.OutPort(kCom1 + 0, static_cast<uint8_t>(divisor & 0xFF));
    machine.OutPort(kCom1 + 1, static_cast<uint8_t>(divisor >> 8));
    machine.OutPort(kCom1 + 3, 0x03);
  }
  bool DataReady() { return (machine.InPort(kCom1 + 5) & 0x01) != 0; }
  uint8_t TakeByte() { return machine.InPort(kCom1); }
  bool CtsOn() { return (machine.InPort(kCom1 + 6) & 0x10) != 0; }
  size_t LogLinesWith(const std::string& text) const {
    size_t n = 0;
    for (const auto& l : log) n += l.find(text) != std::string::npos ? 1 : 0;
    return n;
  }

  pc::Machine machine;
  pc::Uart8250 uart;
  std::unique_ptr<TtyBackend> bridge;
  std::vector<std::string> log;
};

termios SettingsOf(int fd) {
  termios t{};
  EXPECT_EQ(tcgetattr(fd, &t), 0);
  return t;
}

TEST(TtyBackend, OpensOnlyWhenTheDriverProgramsTheUartAndSetsARawLine) {
  test::PtyMaster pty;
  ASSERT_EQ(pty.error, 0);
  Bridged pc(pty.slave);
  EXPECT_FALSE(pc.bridge->IsOpen()) << "building the machine must not open the device";
  // Reading registers does not open it either.
  pc.machine.InPort(kCom1 + 6);
  EXPECT_FALSE(pc.bridge->IsOpen());

  pc.ProgramDivisor(12);
  ASSERT_TRUE(pc.bridge->IsOpen());
  int fd = pc.bridge->fd();
  termios t = SettingsOf(fd);
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
  EXPECT_EQ(t.c_oflag & OPOST, 0u);
  EXPECT_EQ(t.c_iflag & (IXON | IXOFF | IXANY | ICRNL), 0u);
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(t.c_cflag & (CSTOPB | PARENB | CRTSCTS), 0u);
  EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
  EXPECT_EQ(t.c_cc[VMIN], 0);
  EXPECT_EQ(t.c_cc[VTIME], 0);
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B9600));
  EXPECT_NE(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
  EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_TRUE(pc.log.empty());
}

struct RatePush {
  uint16_t divisor;
  speed_t speed;  // B0: no host rate, the line stays as it was
};

class LineRate : public ::testing::TestWithParam<RatePush> {};

TEST_P(LineRate, GoesToTheDeviceWhenTheDivisorLatchCloses) {
  test::PtyMaster pty;
  ASSERT_EQ(pty.error, 0);
  Bridged pc(pty.slave);
  pc.ProgramDivisor(12);
  ASSERT_TRUE(pc.bridge->IsOpen());
  int fd = pc.bridge->fd();
  uint64_t pushes = pc.bridge->LinePushes();

  // While the latch is open the half-written divisor stays in the UART.
  pc.machine.OutPort(kCom1 + 3, 0x83);
  pc.machine.OutPort(kCom1 + 0, static_cast<uint8_t>(GetParam().divisor & 0xFF));
  pc.machine.OutPort(kCom1 + 1, static_cast<uint8_t>(GetParam().divisor >> 8));
  termios during = SettingsOf(fd);
  EXPECT_EQ(cfgetospeed(&during), static_cast<speed_t>(B9600));
  pc.machine.OutPort(kCom1 + 3, 0x03);

  termios after = SettingsOf(fd);
  if (GetParam().speed == B0) {
    EXPECT_EQ(cfgetospeed(&after), static_cast<speed_t>(B9600));
    EXPECT_EQ(pc.bridge->LinePushes(), pushes);
    EXPECT_EQ(pc.LogLinesWith("no host equivalent"), 1u);
  } else {
    EXPECT_EQ(cfgetospeed(&after), GetParam().speed);
    EXPECT_EQ(cfgetispeed(&after), GetParam().speed);
    EXPECT_EQ(pc.bridge->LinePushes(), pushes + 1);
  }
  // The same settings again are not pushed again.
  uint64_t settled = pc.bridge->LinePushes();
  pc.machine.OutPort(kCom1 + 3, 0x03);
  pc.ProgramDivisor(GetParam().divisor);
  EXPECT_EQ(pc.bridge->LinePushes(), settled);
}

INSTANTIATE_TEST_SUITE_P(Divisors, LineRate,
                         ::testing::Values(RatePush{3, B38400}, RatePush{1, B115200}, RatePush{96, B1200},
                                           RatePush{6, B19200}, RatePush{5, B0}, RatePush{0, B0}));

TEST(TtyBackend, RestoresTheOldSettingsOnClose) {
  test::PtyMaster pty;
  ASSERT_EQ(pty.error, 0);
  // Someone else holds the slave open with cooked settings at 1200 baud.
  int other = open(pty.slave.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(other, 0);
  termios cooked = SettingsOf(other);
  cooked.c_lflag |= ICANON | ECHO;
  cfsetispeed(&cooked, B1200);
  cfsetospeed(&cooked, B1200);
  ASSERT_EQ(tcsetattr(other, TCSANOW, &cooked), 0);
  {
    Bridged pc(pty.slave);
    pc.ProgramDivisor(3);
    ASSERT_TRUE(pc.bridge->IsOpen());
    termios during = SettingsOf(other);
    EXPECT_EQ(cfgetospeed(&during), static_cast<speed_t>(B38400));
    EXPECT_EQ(during.c_lflag & ICANON, 0u);
  }
  termios after = SettingsOf(other);
  EXPECT_EQ(cfgetospeed(&after), static_cast<speed_t>(B1200));
  EXPECT_NE(after.c_lflag & ICANON, 0u);
  EXPECT_NE(after.c_lflag & ECHO, 0u);
  close(other);
}

TEST(TtyBackend, PtyHasNoModemLinesSoCtsCountsAsOn) {
  test::PtyMaster pty;
  ASSERT_EQ(pty.error, 0);
  Bridged pc(pty.slave);
  EXPECT_FALSE(pc.CtsOn()) << "nothing asserts CTS before the line is opened";
  pc.ProgramDivisor(12);
  pc.machine.OutPort(kCom1 + 4, 0x0B);
  pc.machine.OutPort(kCom1 + 4, 0x09);
  EXPECT_FALSE(pc.bridge->HasModemLines());
  EXPECT_TRUE(pc.CtsOn());
  EXPECT_EQ(pc.bridge->CtsQueries(), 0u) << "no CTS polling on a line without modem lines";
  for (int i = 0; i < 5; ++i) pc.bridge->Poll();
  EXPECT_TRUE(pc.log.empty()) << pc.log.front();
}

TEST(TtyBackend, CarriesBytesBothWaysOneReceivedByteAtATime) {
  test::PtyMaster pty;
  ASSERT_EQ(pty.error, 0);
  Bridged pc(pty.slave);
  pc.ProgramDivisor(12);
  const uint64_t charNs = pc::CharacterTimeNs(12, 0x03);

  // Out: the byte reaches the device when the UART's shift register is done.
  pc.machine.OutPort(kCom1, 0x5A);
  pc.machine.Step(charNs);
  EXPECT_EQ(test::ReadBytes(pty.fd, 1), (std::vector<uint8_t>{0x5A}));

  // In: three bytes at once from the other side.
  ASSERT_TRUE(pty.Write({0x01, 0x02, 0x03}));
  ASSERT_TRUE(test::WaitReadable(pc.bridge->fd()));
  EXPECT_TRUE(pc.bridge->Poll());
  ASSERT_TRUE(pc.DataReady());
  EXPECT_EQ(pc.TakeByte(), 0x01);
  // The next byte follows no sooner than one character time later, so the
  // UART's single receive buffer is never overrun.
  pc.bridge->Poll();
  EXPECT_FALSE(pc.DataReady());
  pc.machine.Step(charNs);
  pc.bridge->Poll();
  ASSERT_TRUE(pc.DataReady());
  EXPECT_EQ(pc.TakeByte(), 0x02);

  // With the interrupt flag clear the handler could not take it: it waits.
  pc.machine.DisableInterrupts();
  pc.machine.Step(charNs);
  pc.bridge->Poll();
  EXPECT_FALSE(pc.DataReady());
  pc.machine.EnableInterrupts();
  pc.bridge->Poll();
  ASSERT_TRUE(pc.DataReady());
  EXPECT_EQ(pc.TakeByte(), 0x03);
  EXPECT_EQ(pc.uart.Overruns(), 0u);
}

TEST(TtyBackend, AFullReadAheadLeavesTheRestInTheKernelAndLosesNothing) {
  test::PtyMaster pty;
  ASSERT_EQ(pty.error, 0);
  TtyConfig config;
  config.readAhead = 4;
  Bridged pc(pty.slave, config);
  pc.ProgramDivisor(3);
  std::vector<uint8_t> sent;
  for (int i = 0; i < 40; ++i) sent.push_back(static_cast<uint8_t>(0xA0 + i));
  ASSERT_TRUE(pty.Write(sent));

  std::vector<uint8_t> got;
  for (int turn = 0; turn < 400 && got.size() < sent.size(); ++turn) {
    if (pc.bridge->Pending() == 0 && !test::WaitReadable(pc.bridge->fd())) break;
    pc.bridge->Poll();
    EXPECT_LE(pc.bridge->Pending(), 4u);
    if (pc.DataReady()) got.push_back(pc.TakeByte());
    pc.machine.Step(pc::CharacterTimeNs(3, 0x03));
  }
  EXPECT_EQ(got, sent);
  EXPECT_EQ(pc.uart.Overruns(), 0u);
}

TEST(TtyBackend, HangUpIsSaidOnceAndLeavesASilentLine) {
  test::PtyMaster pty;
  ASSERT_EQ(pty.error, 0);
  Bridged pc(pty.slave);
  pc.ProgramDivisor(12);
  ASSERT_TRUE(pc.bridge->IsOpen());
  pty.CloseNow();
  ASSERT_TRUE(test::WaitReadable(pc.bridge->fd()));
  for (int i = 0; i < 5; ++i) pc.bridge->Poll();
  EXPECT_TRUE(pc.bridge->HungUp());
  EXPECT_EQ(pc.LogLinesWith("hung up"), 1u);
  // Sending into a line that is gone neither fails loudly nor brings bytes.
  pc.machine.OutPort(kCom1, 0x0D);
  pc.machine.Step(pc::CharacterTimeNs(12, 0x03));
  pc.ProgramDivisor(3);
  pc.machine.OutPort(kCom1 + 4, 0x0B);
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(pc.bridge->Poll());
  EXPECT_FALSE(pc.DataReady());
  EXPECT_EQ(pc.log.size(), 1u) << pc.log.back();
}

struct BadDevice {
  const char* name;
  bool regularFile;  // else: a path that does not exist
  const char* said;
};

class UnusableDevice : public ::testing::TestWithParam<BadDevice> {};

TEST_P(UnusableDevice, IsSaidOnceAndBehavesAsALineWithNothingOnIt) {
  test::TempDir dir;
  std::string path = dir.File("ttyX");
  if (GetParam().regularFile) {
    int fd = open(path.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    close(fd);
  }
  Bridged pc(path);
  pc.ProgramDivisor(12);
  pc.machine.OutPort(kCom1 + 4, 0x0B);
  pc.machine.OutPort(kCom1, 0x07);
  pc.machine.Step(pc::CharacterTimeNs(12, 0x03));
  EXPECT_FALSE(pc.bridge->IsOpen());
  EXPECT_TRUE(pc.bridge->OpenFailed());
  EXPECT_FALSE(pc.CtsOn());
  EXPECT_FALSE(pc.bridge->Poll());
  ASSERT_EQ(pc.log.size(), 1u);
  EXPECT_NE(pc.log[0].find(GetParam().said), std::string::npos) << pc.log[0];
  EXPECT_NE(pc.log[0].find("COM1"), std::string::npos) << pc.log[0];
}

INSTANTIATE_TEST_SUITE_P(Kinds, UnusableDevice,
                         ::testing::Values(BadDevice{"Missing", false, "no such device"},
                                           BadDevice{"NotATerminal", true, "not a terminal"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A stand-in for a serial device with modem lines: a pty has none, so the
// ioctls are answered here. Each kind of call is interrupted by a signal
// the first time.
class FakeModem : public ModemIo {
 public:
  int bits = 0;
  int getError = 0;
  int gets = 0;
  std::vector<std::pair<char, int>> changes;  // '+' set, '-' clear
  bool interruptedGet = false, interruptedSet = false, interruptedClear = false;

  int Get(int, int* out) override {
    if (!interruptedGet) {
      interruptedGet = true;
      return EINTR;
    }
    ++gets;
    if (getError != 0) return getError;
    *out = bits;
    return 0;
  }
  int Set(int, int b) override {
    if (!interruptedSet) {
      interruptedSet = true;
      return EINTR;
    }
    changes.emplace_back('+', b);
    bits |= b;
    return 0;
  }
  int Clear(int, int b) override {
    if (!interruptedClear) {
      interruptedClear = true;
      return EINTR;
    }
    changes.emplace_back('-', b);
    bits &= ~b;
    return 0;
  }
};

TEST(TtyBackend, ModemLinesFollowTheUartAndCtsIsPolledAtABoundedRate) {
  test::PtyMaster pty;
  ASSERT_EQ(pty.error, 0);
  FakeModem modem;
  TtyConfig config;
  config.modem = &modem;
  config.ctsPollIntervalNs = 5000000;
  Bridged pc(pty.slave, config);
  pc.ProgramDivisor(12);
  ASSERT_TRUE(pc.bridge->IsOpen());
  EXPECT_TRUE(pc.bridge->HasModemLines());
  // At open the lines follow the UART's modem control register (all off),
  // not what the kernel raised on open.
  using Change = std::pair<char, int>;
  EXPECT_EQ(modem.changes, (std::vector<Change>{{'-', TIOCM_DTR | TIOCM_RTS}}));
  modem.changes.clear();
  pc.machine.OutPort(kCom1 + 4, 0x08);  // OUT2 only
  pc.machine.OutPort(kCom1 + 4, 0x0B);  // DTR, RTS, OUT2
  pc.machine.OutPort(kCom1 + 4, 0x09);  // RTS off: the receiver must pause
  EXPECT_EQ(modem.changes, (std::vector<Change>{{'-', TIOCM_DTR | TIOCM_RTS},
                                                {'+', TIOCM_DTR | TIOCM_RTS},
                                                {'+', TIOCM_DTR},
                                                {'-', TIOCM_RTS}}));
  EXPECT_FALSE(pc.CtsOn());

  // CTS comes up on the device: seen at the next query, not sooner.
  modem.bits |= TIOCM_CTS;
  int before = modem.gets;
  for (int i = 0; i < 50; ++i) pc.bridge->Poll();
  EXPECT_EQ(modem.gets, before) << "queries within the interval";
  pc.machine.Step(5000000);
  for (int i = 0; i < 50; ++i) pc.bridge->Poll();
  EXPECT_EQ(modem.gets, before + 1);
  EXPECT_TRUE(pc.CtsOn());
  EXPECT_TRUE(pc.log.empty());

  // The adapter goes away: the query fails with EIO.
  modem.getError = EIO;
  pc.machine.Step(5000000);
  pc.bridge->Poll();
  EXPECT_TRUE(pc.bridge->HungUp());
  EXPECT_FALSE(pc.CtsOn());
  EXPECT_EQ(pc.LogLinesWith("hung up"), 1u);
}

}  // namespace
}  // namespace tess::host
