// Reading and writing files on the host: what a read takes and refuses, what
// a replacement leaves alone, the order in which a temporary file gets its
// owner and mode, a disk that fills up, and the escaping of messages.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/files.h"
#include "support/fake_user.h"
#include "support/sim_run.h"

namespace tess::test {
namespace {

using files::Outcome;

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

std::string ReadBack(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (const dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(d);
  }
  return names;
}

// ---- Reading ----

TEST(ReadFile, TakesRegularFilesUpToTheLimitAndRefusesEverythingElse) {
  TempDir dir;
  WriteFile(dir.File("small"), "0123456789");
  ASSERT_EQ(mkfifo(dir.File("fifo").c_str(), 0600), 0);
  ASSERT_EQ(mkdir(dir.File("dir").c_str(), 0700), 0);
  ASSERT_EQ(symlink("small", dir.File("link").c_str()), 0);
  ASSERT_EQ(symlink("/dev/zero", dir.File("zero").c_str()), 0);
  struct Case {
    const char* name;
    size_t limit;
    Outcome outcome;
    const char* text;
    bool truncated;
  };
  const Case cases[] = {
      {"small", 100, Outcome::kDone, "0123456789", false},
      {"small", 10, Outcome::kDone, "0123456789", false},
      {"small", 4, Outcome::kDone, "0123", true},
      {"link", 100, Outcome::kDone, "0123456789", false},
      {"missing", 100, Outcome::kMissing, "", false},
      // A FIFO would wait for a writer; /dev/zero would never end.
      {"fifo", 100, Outcome::kRefused, "", false},
      {"zero", 100, Outcome::kRefused, "", false},
      {"dir", 100, Outcome::kRefused, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " limit " + std::to_string(c.limit));
    std::string text = "junk";
    bool truncated = !c.truncated;
    const files::Result r = files::ReadFile(dir.File(c.name), c.limit, files::Links::kFollow, &text, &truncated);
    EXPECT_EQ(r.outcome, c.outcome) << r.why;
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(truncated, c.truncated);
  }
}

// A name found by rule (the settings file) is read through a link only when
// the file it reaches belongs to the user running the program.
TEST(ReadFile, LinkToAnotherUsersFileIsNotFollowedByRule) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a file away";
  TempDir dir;
  WriteFile(dir.File("theirs"), "x");
  ASSERT_EQ(chown(dir.File("theirs").c_str(), 65534, 65534), 0);
  ASSERT_EQ(symlink("theirs", dir.File("link").c_str()), 0);
  std::string text;
  EXPECT_EQ(files::ReadFile(dir.File("link"), 10, files::Links::kFollowToOwned, &text).outcome, Outcome::kRefused);
  EXPECT_EQ(files::ReadFile(dir.File("theirs"), 10, files::Links::kFollowToOwned, &text).outcome, Outcome::kDone);
  EXPECT_EQ(files::ReadFile(dir.File("link"), 10, files::Links::kFollow, &text).outcome, Outcome::kDone);
}

// ---- Writing ----

TEST(ReplaceFile, LeavesEveryNameThatIsNoPlainFileOfItsOwnAlone) {
  TempDir dir;
  WriteFile(dir.File("target"), "keep");
  ASSERT_EQ(symlink("target", dir.File("link").c_str()), 0);
  ASSERT_EQ(symlink("nowhere", dir.File("dangling").c_str()), 0);
  ASSERT_EQ(mkfifo(dir.File("fifo").c_str(), 0600), 0);
  ASSERT_EQ(mkdir(dir.File("dir").c_str(), 0700), 0);
  ASSERT_EQ(link(dir.File("target").c_str(), dir.File("hard").c_str()), 0);
  const std::vector<std::string> before = Names(dir.path);
  struct Case {
    const char* name;
    const char* why;
  };
  const Case cases[] = {
      {"link", "is a symbolic link"},
      {"dangling", "is a symbolic link"},
      {"fifo", "is not a regular file"},
      {"dir", "is a directory"},
      {"hard", "has more than one name (a hard link)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const files::Result r = files::ReplaceFile(dir.File(c.name), "new");
    EXPECT_EQ(r.outcome, Outcome::kRefused);
    EXPECT_EQ(r.why, c.why);
  }
  EXPECT_EQ(ReadBack(dir.File("target")), "keep");
  struct stat st {};
  EXPECT_NE(lstat(dir.File("nowhere").c_str(), &st), 0);
  EXPECT_EQ(Names(dir.path), before);  // no temporary file, nothing created
}

// A file system that records, at each named step, what the temporary file
// looks like on disk.
class Recorder : public files::FileSystem {
 public:
  explicit Recorder(std::string dir) : dir_(std::move(dir)) {}
  void AtStep(files::Step step) override {
    for (const std::string& name : Names(dir_)) {
      if (name.rfind("tessctl.ini.", 0) != 0) continue;
      struct stat st {};
      if (lstat((dir_ + "/" + name).c_str(), &st) == 0) seen.push_back({step, st.st_mode & 07777, st.st_uid});
    }
  }
  struct Seen {
    files::Step step;
    mode_t mode;
    uid_t uid;
  };
  std::vector<Seen> seen;

 private:
  std::string dir_;
};

// Root replacing a user's set-user-id, world-writable file in the user's
// own directory: the temporary file is 0600 and root's until it has the
// user as owner, and never carries the set-user-id, set-group-id or sticky
// bits. The new file is the user's with the old permission bits.
TEST(ReplaceFile, TemporaryFileGetsItsOwnerBeforeItsMode) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to keep another user's owner";
  TempDir dir;
  ASSERT_EQ(chown(dir.path.c_str(), 65534, 65534), 0);
  ASSERT_EQ(chmod(dir.path.c_str(), 0755), 0);
  const std::string path = dir.File("tessctl.ini");
  WriteFile(path, "old");
  ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
  ASSERT_EQ(chmod(path.c_str(), 07777), 0);
  Recorder recorder(dir.path);
  {
    files::ScopedFileSystem scope(&recorder);
    EXPECT_TRUE(files::ReplaceFile(path, "new").ok());
  }
  ASSERT_FALSE(recorder.seen.empty());
  for (const Recorder::Seen& s : recorder.seen) {
    SCOPED_TRACE(files::StepName(s.step));
    EXPECT_EQ(s.mode & 07000, 0u);
    if (s.step == files::Step::kOwner) {
      EXPECT_EQ(s.mode, 0600u);
      EXPECT_EQ(s.uid, 0u);
    }
    if (s.step == files::Step::kMode) {
      EXPECT_EQ(s.mode, 0600u);
      EXPECT_EQ(s.uid, 65534u);
    }
  }
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0777u);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(ReadBack(path), "new");
}

TEST(ReplaceFile, FullDiskKeepsTheOldFileAndLeavesNoTemporary) {
  TempDir dir;
  const std::string path = dir.File("state");
  WriteFile(path, "old text");
  for (size_t room : {size_t{0}, size_t{1}, size_t{7}}) {
    SCOPED_TRACE(room);
    FullDisk disk(room);
    const files::Result r = files::ReplaceFile(path, "a longer new text");
    EXPECT_EQ(r.outcome, Outcome::kFailed);
    EXPECT_EQ(r.why, "cannot be written: No space left on device");
    EXPECT_EQ(ReadBack(path), "old text");
    EXPECT_EQ(Names(dir.path), std::vector<std::string>{"state"});
  }
}

TEST(ReplaceFile, NewFileTakesTheUmaskAndAnOldOneKeepsItsMode) {
  TempDir dir;
  const mode_t old = umask(027);
  EXPECT_TRUE(files::ReplaceFile(dir.File("new"), "x").ok());
  umask(old);
  struct stat st {};
  ASSERT_EQ(stat(dir.File("new").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  ASSERT_EQ(chmod(dir.File("new").c_str(), 0604), 0);
  EXPECT_TRUE(files::ReplaceFile(dir.File("new"), "y").ok());
  ASSERT_EQ(stat(dir.File("new").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0604u);
  EXPECT_EQ(ReadBack(dir.File("new")), "y");
}

// ---- Messages ----

TEST(Printable, ControlBytesAreShownEscaped) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"plain text", "plain text"},
      {"\x1b[31mred", "\\x1b[31mred"},
      {std::string("a\0b", 3), "a\\x00b"},
      {"tab\tnew\nline\x7f", "tab\\x09new\\x0aline\\x7f"},
      {"back\\slash", "back\\\\slash"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},        // UTF-8 text stays as it is
      {"\xc2\x9b" "2J", "\\xc2\\x9b2J"},     // a C1 control (CSI) in UTF-8 does not
  };
  for (const Case& c : cases) EXPECT_EQ(files::Printable(c.in), c.out);
}

}  // namespace
}  // namespace tess::test
