// The program on a machine with other users: root's runs in a directory
// others can write, where an attacker has planted names for the files the
// program writes; and runs that are stopped by a signal, killed, or held to
// a file-size limit part-way through a save.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "../../fuzz/settings_check.h"
#include "front/front.h"
#include "platform/cleanup.h"
#include "platform/console.h"
#include "platform/files.h"
#include "sim/byte_log.h"
#include "sim/state_file.h"
#include "support/fake_user.h"
#include "support/sim_run.h"
#include "unprivileged.h"

namespace tess::test {
namespace {

using fuzz::IsCompleteSettingsFile;
using fuzz::LeftoverTemporaries;
using fuzz::ReadWholeFile;

void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

// What a name is: its kind, and a link's target.
std::string Describe(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return "missing";
  if (S_ISLNK(st.st_mode)) {
    char target[512] = {};
    const ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
    return "link to " + std::string(target, n > 0 ? static_cast<size_t>(n) : 0);
  }
  if (S_ISFIFO(st.st_mode)) return "fifo";
  if (S_ISCHR(st.st_mode)) return "char " + std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev));
  if (S_ISDIR(st.st_mode)) return "directory";
  const auto text = ReadWholeFile(path);
  return "file owned by " + std::to_string(st.st_uid) + ": " + text.value_or("?");
}

// ---- An attacker's names in a shared directory ----------------------------------

// The three files the programs write, each written by root into the shared
// directory; each returns what it said about the refusal.
struct Writer {
  const char* name;
  const char* fileName;
  std::function<std::string(const std::string& dir)> write;
};

std::vector<Writer> Writers() {
  return {
      {"SettingsFile", "tessctl.ini",
       [](const std::string& dir) {
         console::StringSink complaints;
         console::SetErrorSink(&complaints);
         ResetCommandSettings();
         SaveSettingsFile((dir + "/tessctl").c_str());
         console::SetErrorSink(nullptr);
         return complaints.text;
       }},
      {"StateFile", "unit.state",
       [](const std::string& dir) {
         std::string error;
         return sim::SaveStateFile(dir + "/unit.state", sim::ReceiverState(), &error) ? std::string() : error;
       }},
      {"ByteLog", "run.log",
       [](const std::string& dir) {
         sim::ByteLog log(nullptr);
         std::string error;
         if (!log.OpenFile(dir + "/run.log", &error)) return error;
         log.Event("written");
         log.CloseFile(&error);
         return error;
       }},
  };
}

// Root runs in a sticky, world-writable directory (a shared folder, /tmp)
// where an ordinary user planted the name first: a link to a file of root's,
// a dangling link into a directory only root may write, a link to a device
// node, a link to a FIFO, a FIFO, and a plain file of the attacker's. Each
// is left exactly as it was, with one line saying why, and nothing is
// created anywhere.
TEST(SharedDirectory, AttackersNamesAreNeverWrittenThrough) {
  if (geteuid() != 0) GTEST_SKIP() << "the attack is on root's runs";
  TempDir root;
  FakeUser user(root.File("home"));
  const std::string shared = root.File("shared");
  const std::string secret = root.File("secret");
  ASSERT_EQ(chmod(root.path.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(shared.c_str(), 0777), 0);
  ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
  ASSERT_EQ(mkdir(secret.c_str(), 0700), 0);
  WriteFile(secret + "/passwd", "root:x:0:0\n");
  ASSERT_EQ(mknod((secret + "/null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
  ASSERT_EQ(mkfifo((secret + "/fifo").c_str(), 0666), 0);
  ASSERT_EQ(chmod(secret.c_str(), 0711), 0);  // the attacker may name what is inside

  struct Plant {
    const char* name;
    std::function<bool(const std::string& at)> make;  // runs as the attacker
    const char* why;
  };
  const std::string s = secret;
  const std::vector<Plant> plants = {
      {"LinkToRootsFile", [s](const std::string& at) { return symlink((s + "/passwd").c_str(), at.c_str()) == 0; },
       "is a symbolic link"},
      {"DanglingLink", [s](const std::string& at) { return symlink((s + "/created").c_str(), at.c_str()) == 0; },
       "is a symbolic link"},
      {"LinkToDeviceNode", [s](const std::string& at) { return symlink((s + "/null").c_str(), at.c_str()) == 0; },
       "is a symbolic link"},
      {"LinkToFifo", [s](const std::string& at) { return symlink((s + "/fifo").c_str(), at.c_str()) == 0; },
       "is a symbolic link"},
      {"Fifo", [](const std::string& at) { return mkfifo(at.c_str(), 0666) == 0; }, "is not a regular file"},
      {"AttackersFile",
       [](const std::string& at) {
         WriteFile(at, "mine");
         return chmod(at.c_str(), 0666) == 0;
       },
       "belongs to another user"},
  };
  for (const Writer& w : Writers()) {
    for (const Plant& p : plants) {
      SCOPED_TRACE(std::string(w.name) + " / " + p.name);
      const std::string at = shared + "/" + w.fileName;
      ASSERT_EQ(RunInChild([&] { return p.make(at) ? std::string() : "cannot plant"; }), "");
      const std::string planted = Describe(at);
      const std::string secretBefore = Describe(secret + "/passwd") + Describe(secret + "/null") +
                                       Describe(secret + "/fifo") + Describe(secret + "/created");

      const std::string said = w.write(shared);

      EXPECT_NE(said.find(p.why), std::string::npos) << said;
      EXPECT_EQ(Describe(at), planted);
      EXPECT_EQ(Describe(secret + "/passwd") + Describe(secret + "/null") + Describe(secret + "/fifo") +
                    Describe(secret + "/created"),
                secretBefore);
      EXPECT_TRUE(LeftoverTemporaries(shared, w.fileName).empty());
      unlink(at.c_str());
    }
  }
}

// The settings file at a name that is no plain file: read without waiting
// and without end, taken as no file at all, and not written.
TEST(SharedDirectory, SettingsFileThatIsAFifoDevicesOrADirectory) {
  TempDir dir;
  FakeUser user(dir.File("home"));
  const std::string ini = dir.File("tessctl.ini");
  const std::vector<std::pair<const char*, std::function<bool()>>> kinds = {
      {"Fifo", [&] { return mkfifo(ini.c_str(), 0600) == 0; }},
      {"LinkToDevZero", [&] { return symlink("/dev/zero", ini.c_str()) == 0; }},
      {"DevZeroNode", [&] { return geteuid() == 0 && mknod(ini.c_str(), S_IFCHR | 0666, makedev(1, 5)) == 0; }},
      {"Directory", [&] { return mkdir(ini.c_str(), 0700) == 0; }},
  };
  for (const auto& [name, make] : kinds) {
    SCOPED_TRACE(name);
    if (!make()) continue;  // a device node needs root
    const std::string before = Describe(ini);
    console::StringSink complaints;
    console::SetErrorSink(&complaints);
    ResetCommandSettings();
    // Would block forever or read without end if it opened the name.
    alarm(30);
    LoadSettingsFile(dir.File("tessctl").c_str());
    alarm(0);
    EXPECT_EQ(g_commandSettings, kDefaultCommandSettings);
    SaveSettingsFile(dir.File("tessctl").c_str());
    console::SetErrorSink(nullptr);
    EXPECT_EQ(Describe(ini), before);
    EXPECT_EQ(std::count(complaints.text.begin(), complaints.text.end(), '\n'), 1) << complaints.text;
    std::filesystem::remove(ini);
  }
}

// ---- Stopped part-way ----------------------------------------------------------

// Holds the program at one named step of a save: tells the test it is there
// (one byte down a pipe) and waits for the signal the test sends, or kills
// itself to stand for a crash at that step.
class StopAt : public files::FileSystem {
 public:
  StopAt(files::Step step, int tell, bool crash) : step_(step), tell_(tell), crash_(crash) {}
  void AtStep(files::Step step) override {
    if (step != step_) return;
    if (crash_) raise(SIGKILL);
    const char here = 'x';
    if (write(tell_, &here, 1) != 1) _exit(90);
    for (;;) pause();
  }

 private:
  files::Step step_;
  int tell_;
  bool crash_;
};

struct Stopped {
  int status = 0;      // from waitpid
  std::string output;  // what the child wrote to its standard output
};

// Runs `save` in a child that has the program's signal handling, holds it
// at `step` and sends `signal` (0: the child kills itself there instead).
// `asUser` drops to the unprivileged user first.
Stopped StopSaveAt(files::Step step, int signal, const std::function<void()>& save, bool asUser = false) {
  int tell[2];
  int out[2];
  Stopped result;
  if (pipe(tell) != 0 || pipe(out) != 0) return result;
  const pid_t pid = fork();
  if (pid == 0) {
    close(tell[0]);
    close(out[0]);
    dup2(out[1], STDOUT_FILENO);
    if (asUser && RunningAsRoot() && (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0)) {
      _exit(91);
    }
    cleanup::InstallSignalHandlers();
    StopAt stop(step, tell[1], signal == 0);
    files::ScopedFileSystem scope(&stop);
    save();
    console::Flush();
    _exit(0);
  }
  close(tell[1]);
  close(out[1]);
  char here;
  if (read(tell[0], &here, 1) == 1 && signal != 0) kill(pid, signal);
  char buf[4096];
  ssize_t n;
  while ((n = read(out[0], buf, sizeof buf)) > 0) result.output.append(buf, static_cast<size_t>(n));
  waitpid(pid, &result.status, 0);
  close(tell[0]);
  close(out[0]);
  return result;
}

constexpr files::Step kReplaceSteps[] = {files::Step::kCreate, files::Step::kOwner,  files::Step::kMode,
                                         files::Step::kWrite,  files::Step::kSync,   files::Step::kRename,
                                         files::Step::kSyncDirectory};

// SIGINT, SIGTERM or SIGHUP at each step of a save: the process ends with
// 128 + the signal, what it printed before is out, no temporary file is
// left, and the file is the old one up to the rename and the new one after.
TEST(StoppedSave, EverySignalAtEveryStepLeavesNoTemporary) {
  TempDir dir;
  FakeUser user(dir.File("home"));
  const std::string ini = dir.File("tessctl.ini");
  const std::string old = "[Main]\nVolume=7\n";
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    for (files::Step step : kReplaceSteps) {
      SCOPED_TRACE(std::string(strsignal(signal)) + " at " + files::StepName(step));
      WriteFile(ini, old);
      const Stopped s = StopSaveAt(step, signal, [&] {
        console::SetSink(nullptr);
        console::Printf("trace before the save: ");
        g_commandSettings.volume = 12;
        SaveSettingsFile(dir.File("tessctl").c_str());
      });
      ASSERT_TRUE(WIFEXITED(s.status)) << s.status;
      EXPECT_EQ(WEXITSTATUS(s.status), 128 + signal);
      EXPECT_EQ(s.output, "trace before the save: ");
      EXPECT_TRUE(LeftoverTemporaries(dir.path).empty());
      const auto after = ReadWholeFile(ini);
      ASSERT_TRUE(after.has_value());
      if (step == files::Step::kSyncDirectory) {
        EXPECT_TRUE(IsCompleteSettingsFile(*after)) << *after;
        EXPECT_NE(after->find("Volume=12\n"), std::string::npos);
      } else {
        EXPECT_EQ(*after, old);
      }
    }
  }
}

// The same for the state file, which the simulator writes last.
TEST(StoppedSave, StateFileSignalAtEveryStep) {
  TempDir dir;
  const std::string path = dir.File("unit.state");
  sim::ReceiverState old;
  old.volume = 7;
  sim::ReceiverState changed;
  changed.volume = 12;
  for (files::Step step : kReplaceSteps) {
    SCOPED_TRACE(files::StepName(step));
    std::string error;
    ASSERT_TRUE(sim::SaveStateFile(path, old, &error)) << error;
    const Stopped s = StopSaveAt(step, SIGTERM, [&] { sim::SaveStateFile(path, changed, &error); });
    ASSERT_TRUE(WIFEXITED(s.status));
    EXPECT_EQ(WEXITSTATUS(s.status), 128 + SIGTERM);
    EXPECT_TRUE(LeftoverTemporaries(dir.path, "unit.state").empty());
    sim::ReceiverState loaded;
    bool exists = false;
    ASSERT_TRUE(sim::LoadStateFile(path, &loaded, &exists, &error)) << error;
    EXPECT_EQ(loaded.volume, step == files::Step::kSyncDirectory ? 12 : 7);
  }
}

// The in-place rewrite (an ordinary user's file in a directory the user may
// not write) killed at each of its steps: what the settings reader makes of
// the file is always exactly the old settings or exactly the new ones, for
// old files shorter and longer than the new one.
TEST(StoppedSave, InPlaceRewriteKilledAtEveryStep) {
  TempDir root;
  FakeUser user(root.File("home"));
  ASSERT_EQ(chmod(root.path.c_str(), 0755), 0);
  const std::string locked = root.File("locked");
  ASSERT_EQ(mkdir(locked.c_str(), 0755), 0);
  const std::string ini = locked + "/tessctl.ini";
  const std::string program = locked + "/tessctl";
  const std::vector<std::string> olds = {
      "[Main]\nVolume=7\n",
      "[Main]\r\nVolume=7\r\nMode=4\r\n" + std::string(3000, ';') + "\r\nAtten=1",
      "[Main]\nVolume=7\nFrequency=7050000",  // no line end at the end
  };
  const files::Step steps[] = {files::Step::kAppend,   files::Step::kAppendSync,    files::Step::kOverwrite,
                               files::Step::kOverwriteSync, files::Step::kTruncate, files::Step::kTruncateSync};
  auto settingsOf = [&](const std::string& text) {
    WriteFile(root.File("probe/tessctl.ini"), text);
    ResetCommandSettings();
    LoadSettingsFile(root.File("probe/tessctl").c_str());
    return g_commandSettings;
  };
  ASSERT_EQ(mkdir(root.File("probe").c_str(), 0755), 0);
  for (const std::string& old : olds) {
    const CommandSettings oldSettings = settingsOf(old);
    ResetCommandSettings();
    g_commandSettings.volume = 12;
    const CommandSettings newSettings = g_commandSettings;
    for (files::Step step : steps) {
      SCOPED_TRACE(std::string(files::StepName(step)) + " over " + std::to_string(old.size()) + " bytes");
      WriteFile(ini, old);
      if (RunningAsRoot()) {
        ASSERT_EQ(chown(ini.c_str(), kNobody, kNobody), 0);
      }
      ASSERT_EQ(chmod(locked.c_str(), 0555), 0);
      const Stopped s = StopSaveAt(
          step, 0,
          [&] {
            ResetCommandSettings();
            g_commandSettings.volume = 12;
            SaveSettingsFile(program.c_str());
          },
          /*asUser=*/true);
      ASSERT_EQ(chmod(locked.c_str(), 0755), 0);
      ASSERT_TRUE(WIFSIGNALED(s.status) && WTERMSIG(s.status) == SIGKILL) << s.status;
      const auto after = ReadWholeFile(ini);
      ASSERT_TRUE(after.has_value());
      const CommandSettings got = settingsOf(*after);
      EXPECT_TRUE(got == oldSettings || got == newSettings) << *after;
      // Killed only at the very last step, the new text is all there is.
      if (step == files::Step::kTruncateSync) {
        EXPECT_TRUE(IsCompleteSettingsFile(*after)) << *after;
      }
    }
  }
}

// The real program under a file-size limit smaller than its settings file:
// SIGXFSZ does not kill it, the save fails as on a full disk with one line,
// the old file stays whole, no temporary is left, and the run's status is
// the signal strength as ever.
TEST(StoppedSave, FileSizeLimitFailsTheSaveLikeAFullDisk) {
  TempDir dir;
  const std::string old = "[Main]\nVolume=7\n";
  WriteFile(dir.File("tessctl.ini"), old);
  int err[2];
  ASSERT_EQ(pipe(err), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    close(err[0]);
    dup2(err[1], STDERR_FILENO);
    const int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, STDOUT_FILENO);
    signal(SIGXFSZ, SIG_DFL);
    rlimit rl{40, 40};
    setrlimit(RLIMIT_FSIZE, &rl);
    const std::string program = dir.File("TESSCTL.EXE");
    execl(TESS_SIM_BINARY, TESS_SIM_BINARY, "--program", program.c_str(), "--", "/F:7", "/V:12", "/Q",
          static_cast<char*>(nullptr));
    _exit(99);
  }
  close(err[1]);
  std::string said;
  char buf[512];
  ssize_t n;
  while ((n = read(err[0], buf, sizeof buf)) > 0) said.append(buf, static_cast<size_t>(n));
  close(err[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 47);
  EXPECT_EQ(said, "tessctl: " + dir.File("tessctl.ini") +
                      " cannot be written: File too large; the settings are not saved\n");
  EXPECT_EQ(ReadWholeFile(dir.File("tessctl.ini")), std::optional<std::string>(old));
  EXPECT_TRUE(LeftoverTemporaries(dir.path).empty());
}

}  // namespace
}  // namespace tess::test
