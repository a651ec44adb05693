// A real-time run over a real pty stopped by SIGINT, SIGTERM or SIGHUP while
// the program has the terminal device in its own line settings: it ends
// with 128 + the signal, what it printed is out, and the device has the
// settings it had before the run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "../../fuzz/settings_check.h"
#include "support/sim_run.h"

namespace tess::test {
namespace {

struct Child {
  pid_t pid = -1;
  int out = -1;  // its standard output
};

Child Start(const std::vector<std::string>& args) {
  int fds[2];
  Child c;
  if (pipe(fds) != 0) return c;
  c.pid = fork();
  if (c.pid == 0) {
    close(fds[0]);
    dup2(fds[1], STDOUT_FILENO);
    const int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, STDERR_FILENO);
    std::vector<char*> argv;
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(fds[1]);
  c.out = fds[0];
  return c;
}

std::string ReadAll(int fd) {
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  close(fd);
  return text;
}

std::string ReadLine(int fd, int timeoutMs) {
  std::string line;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    char c;
    if (read(fd, &c, 1) != 1) break;
    if (c == '\n') return line;
    line.push_back(c);
  }
  return line;
}

bool SameSettings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
         cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b) &&
         std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

TEST(InterruptedRun, EveryStopSignalRestoresTheTerminalDevice) {
  TempDir dir;
  const std::string link = dir.File("unit");
  // A silent unit: the program searches for it for a good second, with the
  // device in its own line settings all that time.
  Child server = Start({TESS_SIM_BINARY, "--serve-pty", link, "--model", "266", "--fault", "silent"});
  ASSERT_GT(server.pid, 0);
  const std::string ready = ReadLine(server.out, 20000);
  ASSERT_NE(ready.find("serving the external unit"), std::string::npos) << ready;
  const int device = open(link.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(device, 0);
  termios before{};
  ASSERT_EQ(tcgetattr(device, &before), 0);

  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    Child run = Start({TESS_SIM_BINARY, "--realtime", "--tty", "com1=" + link, "--program", dir.File("TESSCTL.EXE"),
                       "--", "/P:1", "/F:100"});
    ASSERT_GT(run.pid, 0);
    // Wait until the program has put its own settings on the device.
    bool changed = false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!changed && std::chrono::steady_clock::now() < end) {
      termios now{};
      changed = tcgetattr(device, &now) == 0 && !SameSettings(now, before);
      if (!changed) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_TRUE(changed) << "the program never set the line";
    kill(run.pid, signal);
    const std::string out = ReadAll(run.out);
    int status = 0;
    waitpid(run.pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 128 + signal);
    EXPECT_NE(out.find("Tessaro (R)"), std::string::npos) << out;
    termios after{};
    ASSERT_EQ(tcgetattr(device, &after), 0);
    EXPECT_TRUE(SameSettings(after, before));
    EXPECT_TRUE(fuzz::LeftoverTemporaries(dir.path).empty());
  }
  close(device);
  kill(server.pid, SIGTERM);
  ReadAll(server.out);
  int status = 0;
  waitpid(server.pid, &status, 0);
}

}  // namespace
}  // namespace tess::test
