// tessctl's own command line, what a user is told about a serial device
// refused for lack of permission, and the line end a terminal gets at the
// end of a run.
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "host/device_access.h"
#include "host/host_options.h"
#include "host/host_pc.h"
#include "support/pty_helpers.h"
#include "support/sim_run.h"

namespace tess::host {
namespace {

struct OptionCase {
  std::vector<std::string> args;  // after the program name
  int first;                      // index of the first switch; -1: refused
  std::array<std::string, 4> ttys;
  bool help, version;
  const char* error;  // part of the message when refused
};

TEST(HostOptions, OptionsComeBeforeTheSwitches) {
  const std::vector<OptionCase> cases = {
      {{}, 1, {}, false, false, ""},
      {{"/F:7.05", "--tty", "com1=/dev/x"}, 1, {}, false, false, ""},  // after a switch: the program's
      {{"-F:7.05"}, 1, {}, false, false, ""},                         // a switch with a dash
      {{"--tty", "com1=/dev/ttyUSB0", "/P:1"}, 3, {"/dev/ttyUSB0", "", "", ""}, false, false, ""},
      {{"--tty=COM4=/dev/ttyACM0", "--tty", "com2=/tmp/a=b"}, 4, {"", "/tmp/a=b", "", "/dev/ttyACM0"}, false, false, ""},
      {{"--", "--tty"}, 2, {}, false, false, ""},
      {{"--version", "--help"}, 3, {}, true, true, ""},
      {{"--tty"}, -1, {}, false, false, "needs a value"},
      {{"--tty", "com5=/dev/x"}, -1, {}, false, false, "bad --tty"},
      {{"--tty", "com1="}, -1, {}, false, false, "bad --tty"},
      {{"--tty", "ttyS0"}, -1, {}, false, false, "bad --tty"},
      {{"--tty", "com1=/a", "--tty", "com1=/b"}, -1, {}, false, false, "twice"},
      {{"--verbose"}, -1, {}, false, false, "unknown option --verbose"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> all = {"tessctl"};
    all.insert(all.end(), c.args.begin(), c.args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    HostOptions options;
    std::string error;
    std::string label = ::testing::PrintToString(c.args);
    EXPECT_EQ(ParseHostOptions(static_cast<int>(all.size()), argv.data(), &options, &error), c.first) << label;
    if (c.first < 0) {
      EXPECT_NE(error.find(c.error), std::string::npos) << label << ": " << error;
      continue;
    }
    EXPECT_EQ(options.ttys, c.ttys) << label;
    EXPECT_EQ(options.help, c.help) << label;
    EXPECT_EQ(options.version, c.version) << label;
  }
}

// Runs `body` in a child process without privileges (nobody, when this test
// runs as root) and returns what it wrote to the pipe it is given.
template <typename Body>
std::string InUnprivilegedChild(Body body) {
  int out[2];
  if (pipe(out) != 0) return "pipe failed";
  pid_t child = fork();
  if (child < 0) return "fork failed";
  if (child == 0) {
    close(out[0]);
    if (geteuid() == 0) {
      if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
    }
    std::string text = body();
    (void)!write(out[1], text.data(), text.size());
    _exit(0);
  }
  close(out[1]);
  std::string text;
  char buf[512];
  ssize_t n;
  while ((n = read(out[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  close(out[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child failed";
  return text;
}

// A device that the user may not open: the look-up of its port says why and
// what to do, and the port leaves the table. The device is a pty whose mode
// the test sets; the user is an unprivileged child.
TEST(DeviceAccess, APermissionRefusalNamesTheGroupAndHowToJoinIt) {
  test::PtyMaster pty;
  ASSERT_EQ(pty.error, 0);
  if (geteuid() == 0) {
    // Give the device the group serial devices have on Debian.
    group* dialout = getgrnam("dialout");
    ASSERT_EQ(chown(pty.slave.c_str(), 0, dialout != nullptr ? dialout->gr_gid : 20), 0);
  }
  struct stat st {};
  ASSERT_EQ(stat(pty.slave.c_str(), &st), 0);
  std::string group = GroupName(st.st_gid);
  if (st.st_gid == 0) GTEST_SKIP() << "the pty belongs to group root";
  struct Case {
    mode_t mode;
    std::string said;
  };
  char owner[64];
  std::snprintf(owner, sizeof owner, "owner uid %u, group ", static_cast<unsigned>(st.st_uid));
  const std::vector<Case> cases = {
      {0060, "permission denied; the device belongs to group " + group + ": join it with 'sudo usermod -aG " + group +
                 " $USER', then log out and in again"},
      {0000, std::string("permission denied (") + owner + group +
                 ", mode 0000): ask the system's administrator for read and write access to " + pty.slave},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(chmod(pty.slave.c_str(), c.mode), 0);
    std::string said = InUnprivilegedChild([&] {
      // Someone in the device's group would be told something else.
      if (getegid() == st.st_gid) return std::string("in the group");
      std::string line;
      HostPcConfig config;
      config.realTime = false;
      config.comDevices = {"", pty.slave, "", ""};
      config.log = [&line](const std::string& text) { line += text + "\n"; };
      HostPc pc(config);
      if (pc.machine().BiosComPortBase(1) != 0) line += "still in the table\n";
      return line;
    });
    if (said == "in the group") GTEST_SKIP() << "this user is in group " << group;
    EXPECT_EQ(said, "COM2 (" + pty.slave + "): " + c.said + "\n");
  }
}

// ---- The processes' standard output ----

struct Output {
  std::string text;
  int status = -1;
};

// Runs `argv` with its standard output on the pty (`pty` set) or a pipe,
// standard error to /dev/null, and collects the output.
Output RunWithStdout(const std::vector<std::string>& args, bool pty, const std::string& dir) {
  Output result;
  test::PtyMaster master;
  int pipeFds[2] = {-1, -1};
  if (pty ? master.error != 0 : pipe(pipeFds) != 0) return result;
  pid_t child = fork();
  if (child < 0) return result;
  if (child == 0) {
    int fd = pty ? open(master.slave.c_str(), O_RDWR | O_NOCTTY) : pipeFds[1];
    if (fd < 0) _exit(126);
    dup2(fd, 1);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 2);
    if (chdir(dir.c_str()) != 0) _exit(126);
    setenv("TESSCTL_LOCK_DIR", dir.c_str(), 1);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int fd = pty ? master.fd : pipeFds[0];
  if (!pty) close(pipeFds[1]);
  for (;;) {
    if (!test::WaitReadable(fd, 10000)) break;
    char buf[4096];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
      result.text.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EAGAIN) continue;
    break;  // end of file, or EIO once the pty's slave is closed
  }
  if (!pty) close(pipeFds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// The pty is in raw mode, so what arrives is exactly what was written.
TEST(TerminalOutput, ARunEndsWithALineEndOnATerminalOnly) {
  test::TempDir dir;
  std::string program = dir.File("TESSCTL.EXE");
  struct Case {
    std::vector<std::string> args;
    int status;
    bool endsOpen;  // in a pipe, the output does not end with a line end
  };
  const std::vector<Case> cases = {
      {{TESS_SIM_BINARY, "--program", program, "--meter", "42=100", "--", "/F:100", "/M:AM"}, 48, true},
      {{TESS_SIM_BINARY, "--program", program, "--", "/Q", "/F:100", "/M:AM"}, 48, true},
      {{TESS_SIM_BINARY, "--help"}, 0, false},
      {{TESS_SIM_BINARY, "--version"}, 0, false},
      {{TESS_HOST_BINARY, "--version"}, 0, false},
      {{TESS_HOST_BINARY, "--help"}, 0, false},
      // The program's own usage text, under /?.
      {{TESS_SIM_BINARY, "--program", program, "--", "/?"}, 255, false},
  };
  for (const auto& c : cases) {
    std::string label = ::testing::PrintToString(c.args);
    Output piped = RunWithStdout(c.args, false, dir.path);
    Output terminal = RunWithStdout(c.args, true, dir.path);
    EXPECT_EQ(piped.status, c.status) << label;
    EXPECT_EQ(terminal.status, c.status) << label;
    ASSERT_FALSE(piped.text.empty()) << label;
    EXPECT_EQ(piped.text.back() != '\n', c.endsOpen) << label;
    EXPECT_EQ(terminal.text, c.endsOpen ? piped.text + "\n" : piped.text) << label;
  }
}

TEST(TerminalOutput, VersionAndHelp) {
  test::TempDir dir;
  Output version = RunWithStdout({TESS_HOST_BINARY, "--version"}, false, dir.path);
  EXPECT_EQ(version.text, "tessctl 2.50\n");
  Output help = RunWithStdout({TESS_HOST_BINARY, "--help"}, false, dir.path);
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.text.find("--tty comN=PATH"), std::string::npos) << help.text;
  // The switches follow, as /? lists them.
  EXPECT_NE(help.text.find("/P[ort]"), std::string::npos) << help.text;
  Output simVersion = RunWithStdout({TESS_SIM_BINARY, "--version"}, false, dir.path);
  EXPECT_EQ(simVersion.text, "tessctl-sim 2.50\n");
}

}  // namespace
}  // namespace tess::host
