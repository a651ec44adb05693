// The virtual external unit served on a pty: the link it makes and removes,
// the bounds it keeps, and a client session over the real pty.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <iterator>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "host/tty.h"
#include "sim/pty_server.h"
#include "sim/rig_host.h"
#include "support/pty_helpers.h"
#include "support/sim_run.h"

namespace tess::sim {
namespace {

constexpr uint64_t kMs = 1000000;

bool Exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

// However a test leaves (a failed ASSERT returns at once), its server thread
// is told to stop and joined: a thread still running at the end of its scope
// would take the whole test program down instead of reporting a failure.
struct StopAndJoin {
  std::thread& thread;
  volatile std::sig_atomic_t& stop;
  ~StopAndJoin() {
    if (!thread.joinable()) return;
    stop = 1;
    thread.join();
  }
};

TEST(ServePty, RefusesALinkNameThatIsTakenAndLeavesItAlone) {
  test::TempDir dir;
  std::string link = dir.File("unit");
  int fd = open(link.c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  close(fd);
  SimOptions options;
  options.servePty = link;
  std::string error;
  EXPECT_FALSE(ServePty(options, ServeConfig(), &error));
  EXPECT_NE(error.find("already exists"), std::string::npos) << error;
  struct stat st {};
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
}

TEST(ServePty, GivesUpWhenNoClientComesAndRemovesTheLink) {
  test::TempDir dir;
  SimOptions options;
  options.servePty = dir.File("unit");
  ServeConfig config;
  config.firstClientNs = 100 * kMs;
  std::string slave;
  bool linkedWhileReady = false;
  config.ready = [&](const std::string& s) {
    slave = s;
    char target[256] = {};
    linkedWhileReady = readlink(options.servePty.c_str(), target, sizeof target - 1) > 0 && s == target;
  };
  std::string error;
  ServeReport report;
  ASSERT_TRUE(ServePty(options, config, &error, &report)) << error;
  EXPECT_EQ(slave.rfind("/dev/pts/", 0), 0u) << slave;
  EXPECT_TRUE(linkedWhileReady);
  EXPECT_FALSE(Exists(options.servePty));
  EXPECT_EQ(report.sessions, 0);
}

// One client: opens the link, sends the state query, reads the echo and the
// answer, and goes. The server ends its session, saves the state, waits out
// its idle bound and cleans up.
TEST(ServePty, ServesAClientSessionThenEndsAfterTheIdleBound) {
  test::TempDir dir;
  SimOptions options;
  options.servePty = dir.File("unit");
  options.stateFile = dir.File("unit.state");
  ServeConfig config;
  config.idleNs = 200 * kMs;
  config.firstClientNs = 10000 * kMs;
  std::promise<std::string> ready;
  config.ready = [&](const std::string& s) { ready.set_value(s); };
  std::string error;
  ServeReport report;
  bool served = false;
  volatile std::sig_atomic_t stop = 0;
  config.stop = &stop;
  std::thread server([&] { served = ServePty(options, config, &error, &report); });
  StopAndJoin guard{server, stop};

  auto slave = ready.get_future();
  ASSERT_EQ(slave.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  slave.get();
  int fd = open(options.servePty.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  termios t{};
  ASSERT_EQ(tcgetattr(fd, &t), 0);
  cfmakeraw(&t);
  ASSERT_EQ(tcsetattr(fd, TCSANOW, &t), 0);
  uint8_t query = 0x07;
  ASSERT_EQ(write(fd, &query, 1), 1);
  // The echo is the complement; a receiver that was never started says 0.
  EXPECT_EQ(test::ReadBytes(fd, 2, 5000), (std::vector<uint8_t>{0xF8, 0x00}));
  close(fd);

  server.join();
  EXPECT_TRUE(served) << error;
  EXPECT_EQ(report.sessions, 1);
  EXPECT_EQ(report.bytesIn, 1u);
  EXPECT_EQ(report.bytesOut, 2u);
  EXPECT_TRUE(Exists(options.stateFile));
  EXPECT_FALSE(Exists(options.servePty));
}

// One client's burst of noise (a line-speed command to an odd rate among
// it, a command left half sent, a backlog of echoes and replies) must not
// reach the next client: each session starts with nothing queued and no
// command half received (the line keeps its rate, as a powered unit does;
// the pty carries bytes, not bit timing).
TEST(ServePty, NextSessionFindsTheLineAsAtPowerOn) {
  test::TempDir dir;
  SimOptions options;
  options.servePty = dir.File("unit");
  options.logFile = dir.File("unit.log");
  ServeConfig config;
  config.idleNs = 300 * kMs;
  config.firstClientNs = 10000 * kMs;
  std::promise<std::string> ready;
  std::promise<void> firstEnded;
  config.ready = [&](const std::string& s) { ready.set_value(s); };
  config.log = [&](const std::string& text) {
    if (text == "session 1 ended") firstEnded.set_value();
  };
  std::string error;
  ServeReport report;
  bool served = false;
  volatile std::sig_atomic_t stop = 0;
  config.stop = &stop;
  std::thread server([&] { served = ServePty(options, config, &error, &report); });
  StopAndJoin guard{server, stop};
  auto slave = ready.get_future();
  ASSERT_EQ(slave.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  slave.get();
  const auto openRaw = [&] {
    int fd = open(options.servePty.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    termios t{};
    if (fd >= 0 && tcgetattr(fd, &t) == 0) {
      cfmakeraw(&t);
      tcsetattr(fd, TCSANOW, &t);
    }
    return fd;
  };

  int fd = openRaw();
  ASSERT_GE(fd, 0);
  // 0xAE 0x46: 115200 / 70 = 1645 baud. Then noise from a fixed seed, the
  // version-text command for a long reply, and a divider word cut short.
  std::vector<uint8_t> burst = {0xAE, 0x46};
  uint32_t seed = 12345;
  for (int i = 0; i < 200; ++i) {
    seed = seed * 1103515245u + 12345u;
    burst.push_back(static_cast<uint8_t>(seed >> 16));
  }
  burst.insert(burst.end(), {0xAE, 0x46, 0x0E, 0x0E, 0x0E, 0x6F, 0x01});
  ASSERT_EQ(write(fd, burst.data(), burst.size()), static_cast<ssize_t>(burst.size()));
  EXPECT_FALSE(test::ReadBytes(fd, 1, 5000).empty()) << "the unit answered nothing";
  close(fd);
  auto ended = firstEnded.get_future();
  ASSERT_EQ(ended.wait_for(std::chrono::seconds(10)), std::future_status::ready);

  fd = openRaw();
  ASSERT_GE(fd, 0);
  // What the unit sent after the last client closed and before the server
  // saw it go sits in the pty like bytes that reached a serial port before
  // it was opened; a client throws those away on opening, as the
  // host serial bridge does.
  tcflush(fd, TCIFLUSH);
  uint8_t query = 0x07;
  ASSERT_EQ(write(fd, &query, 1), 1);
  // The echo and the answer (waited for as long as a loaded machine may
  // need), then nothing left over from the first client: anything more
  // would have come with them or right behind them.
  std::vector<uint8_t> got = test::ReadBytes(fd, 2, 10000);
  const std::vector<uint8_t> more = test::ReadBytes(fd, 1, 500);
  got.insert(got.end(), more.begin(), more.end());
  close(fd);
  ASSERT_EQ(got.size(), 2u) << "bytes left over from the last session: " << ::testing::PrintToString(got);
  EXPECT_EQ(got[0], 0xF8);
  EXPECT_LE(got[1], 1);
  server.join();
  EXPECT_TRUE(served) << error;
  EXPECT_EQ(report.sessions, 2);
  std::ifstream in(options.logFile);
  const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(log.find("# baud 1645"), std::string::npos);
}

TEST(ServePty, StopsWhenTold) {
  test::TempDir dir;
  SimOptions options;
  options.servePty = dir.File("unit");
  volatile std::sig_atomic_t stop = 0;
  ServeConfig config;
  config.stop = &stop;
  // Told to stop as soon as it is ready: the flag is looked at every turn.
  config.ready = [&](const std::string&) { stop = 1; };
  std::string error;
  EXPECT_TRUE(ServePty(options, config, &error)) << error;
  EXPECT_FALSE(Exists(options.servePty));
}

TEST(ServePty, RefusesOptionsItCannotServe) {
  test::TempDir dir;
  SimOptions none;
  none.servePty = dir.File("a");
  none.none = true;
  SimOptions withTty;
  withTty.servePty = dir.File("b");
  withTty.ttys[1] = "/dev/null";
  for (const SimOptions& o : {none, withTty}) {
    std::string error;
    EXPECT_FALSE(ServePty(o, ServeConfig(), &error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(Exists(o.servePty));
  }
}

}  // namespace
}  // namespace tess::sim

namespace tess::sim {
namespace {

// The server's turns driven by the test itself, client and server in one
// thread: a byte the client writes is taken on a turn and answered on a
// later one; the client leaving ends the session and saves the state.
TEST(PtyServer, TurnsServeAClientFromTheCallersOwnLoop) {
  test::TempDir dir;
  SimOptions o;
  o.comPort = 1;
  o.realtime = true;
  o.stateFile = dir.File("unit.state");
  Rig rig(o);
  ASSERT_NE(rig.serialUnit(), nullptr);
  int master = -1;
  std::string slave;
  ASSERT_EQ(host::OpenPtyMaster(&master, &slave), 0);
  ServeConfig config;
  std::vector<std::string> said;
  config.log = [&](const std::string& text) { said.push_back(text); };
  ServeReport report;
  PtyServer server(rig, *rig.serialUnit(), master, config, report);

  int fd = open(slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  termios t{};
  ASSERT_EQ(tcgetattr(fd, &t), 0);
  cfmakeraw(&t);
  ASSERT_EQ(tcsetattr(fd, TCSANOW, &t), 0);
  const uint8_t query = 0x07;  // state query: the echo, then the answer
  ASSERT_EQ(write(fd, &query, 1), 1);
  std::vector<uint8_t> got;
  for (int turn = 0; turn < 500 && got.size() < 2; ++turn) {
    ASSERT_TRUE(server.Step());
    uint8_t buf[8];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) got.insert(got.end(), buf, buf + n);
  }
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], 0xF8);
  EXPECT_LE(got[1], 1);
  EXPECT_EQ(report.bytesIn, 1u);
  EXPECT_EQ(server.BytesOut(), 2u);

  close(fd);
  for (int turn = 0; turn < 500 && report.sessions == 0; ++turn) ASSERT_TRUE(server.Step());
  EXPECT_EQ(report.sessions, 1);
  EXPECT_NE(std::find(said.begin(), said.end(), "session 1 ended"), said.end());
  struct stat st {};
  EXPECT_EQ(stat(o.stateFile.c_str(), &st), 0);
  close(master);
}

}  // namespace
}  // namespace tess::sim
