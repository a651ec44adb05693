// Locks under attack: whatever another user plants at a lock's name, the
// lock step ends at once with one line naming the path and the resource is
// refused; a user who could not use the hardware cannot hold its lock or
// put words in a refused user's mouth; and a set-user-id start takes no
// path from its caller's environment and opens no device its caller could
// not open.
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/auxv.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "host/lock.h"
#include "host/tty_backend.h"
#include "pc/machine.h"
#include "platform/files.h"
#include "support/pty_helpers.h"
#include "support/sim_run.h"

namespace tess::host {
namespace {

constexpr uid_t kNobody = 65534;

bool Root() { return geteuid() == 0; }

// Runs `step` in a child and hands back the text it returns. A step that
// hangs is killed after a generous time and reads "hung": the test fails
// rather than waiting forever.
std::string Bounded(const std::function<std::string()>& step) {
  int out[2];
  if (pipe(out) != 0) return "no pipe";
  pid_t child = fork();
  if (child == 0) {
    close(out[0]);
    const std::string text = step();
    (void)!write(out[1], text.data(), text.size());
    _exit(0);
  }
  close(out[1]);
  std::string text;
  pollfd p{out[0], POLLIN, 0};
  bool hung = false;
  for (;;) {
    if (poll(&p, 1, 30000) <= 0) {
      hung = true;
      break;
    }
    char buf[512];
    ssize_t n = read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  close(out[0]);
  if (hung) kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  return hung ? "hung" : text;
}

// Runs `step` as the unprivileged user in a child; its exit code.
int AsNobody(const std::function<int()>& step) {
  pid_t child = fork();
  if (child == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(100);
    _exit(step());
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 200;
}

std::string Claim(const std::string& dir, const std::string& name, Sharing sharing = Sharing::kOwnerOnly) {
  Lock lock;
  ClaimResult r = ClaimLock(&lock, dir, name, "tessctl", sharing);
  return r.ok ? "taken" : r.message;
}

// Everything that may sit at a lock's name, or be the lock directory,
// other than what the lock code made itself. Each is refused with its one
// line; none makes the step wait, also while someone holds what is there.
TEST(LockAttack, WhatIsPlantedAtTheNameIsRefusedAtOnce) {
  if (!Root()) GTEST_SKIP() << "needs root (foreign owners)";
  test::TempDir dir;
  const std::string name = CardLockName(0x180);
  const std::string path = dir.File(name);
  struct Case {
    const char* what;
    std::function<void()> plant;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"FIFO", [&] { mkfifo(path.c_str(), 0600); }, "lock file " + path + " is a FIFO"},
      {"symbolic link", [&] {
         std::ofstream(dir.File("target")) << "";
         symlink(dir.File("target").c_str(), path.c_str());
       },
       "lock file " + path + " is a symbolic link"},
      {"dangling symbolic link", [&] { symlink(dir.File("nowhere").c_str(), path.c_str()); },
       "lock file " + path + " is a symbolic link"},
      {"directory", [&] { mkdir(path.c_str(), 0700); }, "lock file " + path + " is a directory"},
      {"hard link", [&] {
         int fd = open(dir.File("other").c_str(), O_CREAT | O_WRONLY, 0600);
         close(fd);
         link(dir.File("other").c_str(), path.c_str());
       },
       "lock file " + path + " has 2 links"},
      {"foreign owner", [&] {
         int fd = open(path.c_str(), O_CREAT | O_WRONLY, 0600);
         fchown(fd, kNobody, kNobody);
         close(fd);
       },
       "lock file " + path + " belongs to uid 65534"},
      {"readable by others", [&] {
         int fd = open(path.c_str(), O_CREAT | O_WRONLY, 0600);
         fchmod(fd, 0644);
         close(fd);
       },
       "lock file " + path + " is open to other users (mode 0644)"},
  };
  for (const Case& c : cases) {
    c.plant();
    // Someone holds whatever is there (a FIFO and a file can be flocked).
    int held = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW);
    if (held >= 0) flock(held, LOCK_EX | LOCK_NB);
    EXPECT_EQ(Bounded([&] { return Claim(dir.path, name); }), c.expected) << c.what;
    if (held >= 0) close(held);
    // A device's note is refused in the same way.
    EXPECT_EQ(Bounded([&] { return Claim(dir.path, name, Sharing::kGroup); }),
              c.what == std::string("readable by others") ? "lock file " + path + " is open to other users (mode 0644)"
              : c.what == std::string("foreign owner")    ? "lock file " + path + " belongs to uid 65534"
                                                          : c.expected)
        << c.what;
    std::string cmd = "rm -rf '" + path + "' '" + dir.File("target") + "' '" + dir.File("other") + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }

  // The directory itself.
  const std::string open = dir.File("open");
  mkdir(open.c_str(), 0700);
  chmod(open.c_str(), 01777);
  EXPECT_EQ(Claim(open, name), "lock directory " + open + " is writable by every user (mode 1777)");
  const std::string theirs = dir.File("theirs");
  mkdir(theirs.c_str(), 0755);
  chown(theirs.c_str(), kNobody, kNobody);
  EXPECT_EQ(Claim(theirs, name), "lock directory " + theirs + " belongs to uid 65534");
  const std::string linked = dir.File("linked");
  symlink(dir.path.c_str(), linked.c_str());
  EXPECT_EQ(Claim(linked, name), "lock directory " + linked + " is a symbolic link");
  // Nothing was made in any of them.
  struct stat st {};
  EXPECT_NE(lstat((open + "/" + name).c_str(), &st), 0);
  EXPECT_NE(lstat((theirs + "/" + name).c_str(), &st), 0);
}

// A device whose note is unusable is refused and left unlocked for others.
TEST(LockAttack, ADeviceWithAPlantedNoteIsRefusedAndLeftFree) {
  test::TempDir dir;
  test::PtyMaster pty;
  ASSERT_EQ(pty.error, 0);
  const std::string name = DeviceLockName(pty.slave);
  ASSERT_EQ(mkfifo(dir.File(name).c_str(), 0600), 0);
  int fd = open(pty.slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  Lock note;
  ClaimResult r = ClaimDevice(fd, &note, dir.path, name, "tessctl");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.message, "lock file " + dir.File(name) + " is a FIFO");
  int other = open(pty.slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(other, 0);
  EXPECT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
  close(other);
  close(fd);
}

// A user who may not use the card cannot open its lock, cannot make one in
// the directory, and so cannot hold it; a lock file others can read (as an
// older version left them) is refused instead of believed, even while such
// a user holds it read-only and names a holder of his choosing.
TEST(LockAttack, AForeignUserCannotHoldOrForgeALock) {
  if (!Root()) GTEST_SKIP() << "needs root (a second user)";
  test::TempDir dir;
  ASSERT_EQ(chmod(dir.path.c_str(), 0755), 0);
  const std::string name = CardLockName(0x188);
  const std::string path = dir.File(name);
  {
    Lock mine;
    ASSERT_EQ(mine.Take(path, "tessctld"), Lock::Outcome::kTaken);
  }
  EXPECT_EQ(AsNobody([&] {
              if (open(path.c_str(), O_RDONLY | O_NONBLOCK) >= 0) return 1;
              if (open(dir.File("mine").c_str(), O_CREAT | O_RDWR, 0644) >= 0) return 2;
              return 0;
            }),
            0);

  // A readable lock file with a forged holder, locked read-only by him.
  ASSERT_EQ(chmod(path.c_str(), 0644), 0);
  std::ofstream(path, std::ios::trunc) << "1 init\n";
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t holder = fork();
  if (holder == 0) {
    close(ready[0]);
    if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(1);
    int fd = open(path.c_str(), O_RDONLY);
    char ok = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0 ? 'y' : 'n';
    (void)!write(ready[1], &ok, 1);
    pause();
    _exit(0);
  }
  close(ready[1]);
  char ok = 0;
  ASSERT_EQ(read(ready[0], &ok, 1), 1);
  close(ready[0]);
  EXPECT_EQ(ok, 'y');  // he does hold the file...
  // ...and it gets him nothing: not a wait, not his words in our message.
  EXPECT_EQ(Bounded([&] { return Claim(dir.path, name); }), "lock file " + path + " is open to other users (mode 0644)");
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);

  // A device's note: shared with the directory's group only, so he cannot
  // open one either.
  {
    Lock note;
    ASSERT_EQ(note.Take(dir.File("tessctl-tty-x.lock"), "tessctld", Sharing::kGroup), Lock::Outcome::kTaken);
  }
  EXPECT_EQ(AsNobody([&] { return open(dir.File("tessctl-tty-x.lock").c_str(), O_RDONLY | O_NONBLOCK) >= 0 ? 1 : 0; }),
            0);
}

// The holder's text is data: written escaped and bounded, and a text with
// control bytes or past the bound names no program.
TEST(LockAttack, HolderTextsAreBoundedAndPrintable) {
  struct Named {
    std::string program;
    std::string written;
  };
  const std::vector<Named> names = {
      {"tessctld", "tessctld"},
      {"\x9b" "31mred", "\\x9b31mred"},
      {"a\033[2Jb", "a\\x1b[2Jb"},
      {"del\x7f", "del\\x7f"},
      {"back\\slash", "back\\x5cslash"},
      {"tab\there\nnew", "tab\\x09here\\x0anew"},
      {std::string(200, 'a'), std::string(kHolderNameMax, 'a')},
      {std::string(70, '\x01'), "\\x01\\x01\\x01\\x01\\x01\\x01\\x01\\x01\\x01\\x01\\x01\\x01\\x01\\x01\\x01\\x01"},
  };
  for (const Named& n : names) EXPECT_EQ(HolderName(n.program), n.written) << n.written;

  struct Read {
    std::string text;
    std::string described;
  };
  const std::vector<Read> reads = {
      {"77 \x9b" "31mred\n", "a process (pid 77)"},  // a raw C1 byte never reaches the terminal
      {"77 ok\x7f\n", "a process (pid 77)"},
      {"77 two\n78 lines\n", "a process (pid 77)"},
      {"77 " + std::string(kHolderNameMax + 1, 'x') + "\n", "a process (pid 77)"},
      {"99999999999 tessctl\n", "another process"},
      {"12abc tessctl\n", "another process"},
      {"77 \\x9b31mred\n", "\\x9b31mred (pid 77)"},
  };
  for (const Read& r : reads) EXPECT_EQ(DescribeHolder(ParseHolder(r.text)), r.described) << r.text;

  // Round trip: a program named with a CSI is refused by name, escaped.
  test::TempDir dir;
  Lock first, second;
  ASSERT_EQ(first.Take(dir.File("l"), "\x9b" "31mred"), Lock::Outcome::kTaken);
  ASSERT_EQ(second.Take(dir.File("l"), "tessctl"), Lock::Outcome::kHeld);
  EXPECT_EQ(DescribeHolder(second.holder()), "\\x9b31mred (pid " + std::to_string(getpid()) + ")");
  // A FIFO read for its holder does not wait.
  ASSERT_EQ(mkfifo(dir.File("fifo").c_str(), 0600), 0);
  EXPECT_EQ(Bounded([&] { return DescribeHolder(ReadLockHolder(dir.File("fifo"))); }), "another process");
}

// The environment of a secure start (set-user-id, set-group-id, file
// capabilities) names no path, through the file-system seam.
class SecureStartFs : public files::FileSystem {
 public:
  SecureStartFs() : scope_(this) {}
  bool SecureStart() override { return true; }
  const char* Environment(const char*) override { return "/tmp/chosen-by-the-caller"; }

 private:
  files::ScopedFileSystem scope_;
};

TEST(LockAttack, ASecureStartIgnoresPathsFromTheEnvironment) {
  SecureStartFs fs;
  EXPECT_EQ(LockDirectory(), kSystemLockDirectory);
  EXPECT_EQ(files::PathVariable("XDG_CONFIG_HOME"), nullptr);
  EXPECT_EQ(files::PathVariable("TESSCTL_LOCK_DIR"), nullptr);
}

// The same in a real set-user-id start: this test program, copied set-user-id
// root, run by the unprivileged user. It finds the kernel's AT_SECURE, takes
// no lock directory from the environment, and cannot open a device only root
// may open although its effective user is root.
TEST(LockAttack, ARealSetUserIdStart) {
  const char* device = std::getenv("TESS_SETUID_DEVICE");
  if (device != nullptr) {
    // The child.
    ASSERT_NE(getauxval(AT_SECURE), 0u);
    ASSERT_EQ(geteuid(), 0u);
    EXPECT_EQ(LockDirectory(), kSystemLockDirectory);
    EXPECT_EQ(files::PathVariable("XDG_CONFIG_HOME"), nullptr);
    pc::Machine machine{pc::MachineConfig{}};
    std::vector<std::string> log;
    TtyConfig config;
    config.log = [&log](const std::string& t) { log.push_back(t); };
    config.lockProgram = "tessctl";
    TtyBackend tty(machine, device, "COM1", config);
    EXPECT_FALSE(tty.EnsureOpen());
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("permission denied"), std::string::npos) << log[0];
    return;
  }
  if (!Root()) GTEST_SKIP() << "needs root (a set-user-id copy)";
  test::TempDir dir;
  ASSERT_EQ(chmod(dir.path.c_str(), 0755), 0);
  const std::string copy = dir.File("test_host");
  ASSERT_EQ(std::system(("cp /proc/" + std::to_string(getpid()) + "/exe '" + copy + "'").c_str()), 0);
  ASSERT_EQ(chmod(copy.c_str(), 04755), 0);
  test::PtyMaster pty;
  ASSERT_EQ(pty.error, 0);
  ASSERT_EQ(chown(pty.slave.c_str(), 0, 0), 0);
  ASSERT_EQ(chmod(pty.slave.c_str(), 0600), 0);
  const std::string chosen = dir.File("chosen");
  ASSERT_EQ(mkdir(chosen.c_str(), 0777), 0);
  ASSERT_EQ(chmod(chosen.c_str(), 0777), 0);
  pid_t child = fork();
  if (child == 0) {
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(100);
    setenv("TESS_SETUID_DEVICE", pty.slave.c_str(), 1);
    setenv("TESSCTL_LOCK_DIR", chosen.c_str(), 1);
    setenv("XDG_CONFIG_HOME", chosen.c_str(), 1);
    execl(copy.c_str(), copy.c_str(), "--gtest_filter=LockAttack.ARealSetUserIdStart", nullptr);
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 100 || WEXITSTATUS(status) == 127) GTEST_SKIP() << "cannot start the copy";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // Nothing went where the caller pointed.
  EXPECT_EQ(std::system(("test -z \"$(ls -A '" + chosen + "')\"").c_str()), 0);
}

}  // namespace
}  // namespace tess::host
