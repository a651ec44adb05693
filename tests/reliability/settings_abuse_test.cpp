// The settings file under abuse: odd bytes and sizes, things that are not a
// plain file, permissions that refuse reading or writing, and a disk that
// fills up part-way. Never a crash; the reader keeps to its line rules; a
// replacement leaves either the old file or a complete new one.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "../../fuzz/settings_check.h"
#include "front/front.h"
#include "platform/console.h"
#include "support/fake_user.h"
#include "support/sim_run.h"
#include "unprivileged.h"

namespace tess::test {
namespace {

using fuzz::CheckSettingsFileAfterRun;
using fuzz::IsCompleteSettingsFile;
using fuzz::ReadWholeFile;

void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

// A scratch directory holding the program file's directory ("prog") and a
// home directory for the per-user fallback ("home"). Everything is made
// traversable for the unprivileged user, and made removable again at the end
// whatever modes a test left.
class SettingsAbuse : public ::testing::Test {
 protected:
  void SetUp() override {
    chmod(root_.path.c_str(), 0755);
    prog_ = root_.File("prog");
    home_ = root_.File("home");
    mkdir(prog_.c_str(), 0755);
    mkdir(home_.c_str(), 0755);
    user_ = std::make_unique<FakeUser>(home_);
    console::SetErrorSink(&complaints_);
    ResetCommandSettings();
  }
  void TearDown() override {
    user_.reset();
    console::SetErrorSink(nullptr);
    ResetCommandSettings();
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(root_.path, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      if (!it->is_symlink()) chmod(it->path().c_str(), 0755);
    }
    chmod(root_.path.c_str(), 0755);
  }

  std::string ProgramPath() const { return prog_ + "/TESSCTL.EXE"; }
  std::string IniPath() const { return prog_ + "/tessctl.ini"; }
  // Hands a path to the user a child runs as.
  void GiveToUser(const std::string& path) const {
    if (RunningAsRoot() && chown(path.c_str(), UnprivilegedUid(), UnprivilegedGid()) != 0) {
      ADD_FAILURE() << "chown " << path;
    }
  }

  // Saves volume 12 as the unprivileged user on a disk with room for
  // `bytes` more; returns the child's verdict ("" when it ran).
  std::string SaveVolume12OnAFullDisk(size_t bytes) {
    return RunInChild([&] {
      FullDisk disk(bytes);
      g_commandSettings.volume = 12;
      SaveSettingsFile(ProgramPath().c_str());
      return std::string();
    });
  }

  CommandSettings LoadFrom(const std::string& content) {
    WriteFile(IniPath(), content);
    ResetCommandSettings();
    LoadSettingsFile(ProgramPath().c_str());
    return g_commandSettings;
  }

  TempDir root_;
  std::string prog_;
  std::string home_;
  std::unique_ptr<FakeUser> user_;
  console::StringSink complaints_;
};

// ---- Reading: odd bytes, long lines, line ends -------------------------------

struct ReadCase {
  const char* name;
  std::string content;
  std::function<void(CommandSettings&)> expect;  // changes from the defaults
};

std::string Repeat(char c, size_t n) { return std::string(n, c); }
// A string literal with the NUL bytes inside it.
template <size_t N>
std::string Raw(const char (&text)[N]) {
  return std::string(text, N - 1);
}

std::vector<ReadCase> ReadCases() {
  return {
      {"CrOnlyLineEnds", "[Main]\rVolume=8\rMode=4\r", [](CommandSettings& s) { s.volume = 8, s.mode = 4; }},
      {"CrLfAndLastLineWithoutEnd", "[Main]\r\nVolume=8\r\nMode=4", [](CommandSettings& s) { s.volume = 8, s.mode = 4; }},
      {"DosEndOfFileMarkEndsTheFile", "[Main]\r\nVolume=8\r\n\x1aMode=4\r\n", [](CommandSettings& s) { s.volume = 8; }},
      {"BlankLinesAndCrRuns", "\r\r\n\n[Main]\r\r\r\nVolume=9\n\r", [](CommandSettings& s) { s.volume = 9; }},
      // A NUL ends the line's text as it ends a C string: "Vol" has no '='
      // and "Volume=1" is what the last line says.
      {"NulBytesEndTheLineText", Raw("[Main]\nVol\0ume=9\nVolume=1\0" "2\n\0Mode=4\n"),
       [](CommandSettings& s) { s.volume = 1; }},
      {"NulInsideHeader", Raw("[Ma\0in]\nVolume=9\n"), [](CommandSettings&) {}},
      // A long line comes in pieces of 127 characters, each read as a line:
      // a key at the start of a later piece is read, a key cut by a piece
      // boundary is not.
      {"KeyAtStartOfLaterPiece", "[Main]\n" + Repeat('x', 127 * 78) + "Volume=21" + Repeat('y', 85) + "\n",
       [](CommandSettings& s) { s.volume = 21; }},
      {"KeyCutByPieceBoundary", "[Main]\n" + Repeat('x', 124) + "Volume=21\n", [](CommandSettings&) {}},
      {"ValueCutByPieceBoundary", "[Main]\nVolume=" + Repeat('0', 120) + "1234\n",
       [](CommandSettings& s) { s.volume = 0; }},
      {"HeaderInSecondPiece", "[Other" + Repeat('-', 121) + "[Main]\nMode=5\n", [](CommandSettings& s) { s.mode = 5; }},
      // A value too long for 32 bits saturates and takes the row's fallback.
      {"TenThousandCharacterLines",
       "[Main]\nVolume=9\n" + Repeat('=', 10000) + "\nVolume=" + Repeat('7', 10000) + "\nMode=2\n",
       [](CommandSettings& s) { s.volume = 5, s.mode = 2; }},
      {"BinaryNoise", std::string("\xff\xfe[Main]\n\x80\x81=\x82\n[Main]\nAtten=1\n\xc3\xa9=1\n"),
       [](CommandSettings& s) { s.atten = 1; }},
  };
}

TEST_F(SettingsAbuse, ReaderKeepsItsLineRules) {
  for (const ReadCase& c : ReadCases()) {
    SCOPED_TRACE(c.name);
    CommandSettings expected = kDefaultCommandSettings;
    c.expect(expected);
    EXPECT_EQ(LoadFrom(c.content), expected);
  }
}

TEST_F(SettingsAbuse, TenMegabyteFiles) {
  // One 10 MB line with the key in its last piece, and 10 MB of lines where
  // the last value wins; then the writer replaces such a file completely.
  const size_t big = 10u << 20;
  std::string oneLine = "[Main]\n" + Repeat('x', big - big % 127) + "Volume=17\n";
  EXPECT_EQ(LoadFrom(oneLine).volume, 17);

  std::string lines = "[Main]\n";
  while (lines.size() < big) lines += "Volume=3\r\n";
  lines += "Volume=30\r\n";
  EXPECT_EQ(LoadFrom(lines).volume, 30);

  SaveSettingsFile(ProgramPath().c_str());
  EXPECT_EQ(CheckSettingsFileAfterRun(lines, IniPath()), "");
  const auto after = ReadWholeFile(IniPath());
  ASSERT_TRUE(after.has_value());
  EXPECT_TRUE(IsCompleteSettingsFile(*after)) << *after;
  EXPECT_NE(after->find("Volume=30\n"), std::string::npos);
}

// ---- Things that are not a plain file ------------------------------------------

TEST_F(SettingsAbuse, DirectoryWhereTheFileShouldBe) {
  ASSERT_EQ(mkdir(IniPath().c_str(), 0755), 0);
  WriteFile(IniPath() + "/inside", "[Main]\nVolume=9\n");
  LoadSettingsFile(ProgramPath().c_str());
  EXPECT_EQ(g_commandSettings, kDefaultCommandSettings);

  g_commandSettings.volume = 12;
  SaveSettingsFile(ProgramPath().c_str());
  struct stat st;
  ASSERT_EQ(lstat(IniPath().c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(ReadWholeFile(IniPath() + "/inside"), std::optional<std::string>("[Main]\nVolume=9\n"));
  EXPECT_EQ(CheckSettingsFileAfterRun(std::nullopt, IniPath()), "");
}

// ---- A write that fails part-way ---------------------------------------------

TEST_F(SettingsAbuse, FullDiskKeepsTheOldFile) {
  // The new file is about 110 bytes; with room for 24 the temporary file
  // cannot be completed. The seam fills the disk: no other user, no limit.
  const std::string old = "[Main]\nVolume=7\n";
  WriteFile(IniPath(), old);
  {
    FullDisk disk(24);
    g_commandSettings.volume = 12;
    SaveSettingsFile(ProgramPath().c_str());
  }
  EXPECT_EQ(ReadWholeFile(IniPath()), std::optional<std::string>(old));
  EXPECT_TRUE(fuzz::LeftoverTemporaries(prog_).empty());
  EXPECT_NE(complaints_.text.find("No space left on device; the settings are not saved"), std::string::npos)
      << complaints_.text;
}

TEST_F(SettingsAbuse, FullDiskInLockedDirectoryKeepsTheOldFile) {
  // No temporary file can be made beside a file in a directory the user may
  // not write, so the file is rewritten where it is; a write that fails
  // part-way must still leave the old settings, not the first bytes of
  // the new ones.
  const std::string old = "[Main]\nVolume=7\n";
  WriteFile(IniPath(), old);
  GiveToUser(IniPath());
  chmod(prog_.c_str(), 0555);
  EXPECT_EQ(SaveVolume12OnAFullDisk(24), "");
  EXPECT_EQ(ReadWholeFile(IniPath()), std::optional<std::string>(old));

  // With room, a longer old file is rewritten and cut to the new length.
  WriteFile(IniPath(), "[Main]\n" + Repeat(';', 3000) + "\n");
  EXPECT_EQ(RunInChild([&] {
              SaveSettingsFile(ProgramPath().c_str());
              return std::string();
            }),
            "");
  chmod(prog_.c_str(), 0755);
  const auto after = ReadWholeFile(IniPath());
  ASSERT_TRUE(after.has_value());
  EXPECT_TRUE(IsCompleteSettingsFile(*after)) << after->substr(0, 200);
}

// ---- Permissions, seen as an ordinary user -------------------------------------

// Each case sets up the program directory and the file, then a child with
// user rights loads and saves; the parent checks what is on disk.
struct PermissionCase {
  const char* name;
  mode_t dirMode;
  bool dirIsUsers;
  bool fileExists;
  mode_t fileMode;
  bool fileIsUsers;
  // Expected in the child after loading "[Main]\nVolume=7\n" (or nothing).
  int16_t volumeLoaded;
  // Where the new settings must end up: beside the program, or in the
  // per-user file; the other place must be as it was.
  bool savedBeside;
  bool savedPerUser;
};

TEST_F(SettingsAbuse, PermissionsAsAnOrdinaryUser) {
  const std::vector<PermissionCase> cases = {
      // The user's own directory, a file nobody may read: not read, and
      // replaced as a whole (keeping its mode) when saving.
      {"UnreadableFile", 0755, true, true, 0000, false, 5, true, false},
      // A directory the user cannot write, with a file they can: the file
      // is rewritten where it is.
      {"WritableFileInLockedDirectory", 0555, false, true, 0644, true, 7, true, false},
      // Neither writable (an installed program): the per-user file is used
      // for reading and writing, the shared one is left alone.
      {"LockedFileInLockedDirectory", 0555, false, true, 0444, false, 5, false, true},
      {"NoFileInLockedDirectory", 0555, false, false, 0, false, 5, false, true},
  };
  for (const PermissionCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(prog_);
    std::filesystem::remove_all(home_);
    mkdir(prog_.c_str(), 0755);
    mkdir(home_.c_str(), 0755);
    GiveToUser(home_);
    const std::string old = "[Main]\nVolume=7\n";
    if (c.fileExists) {
      WriteFile(IniPath(), old);
      if (c.fileIsUsers) GiveToUser(IniPath());
      chmod(IniPath().c_str(), c.fileMode);
    }
    if (c.dirIsUsers) GiveToUser(prog_);
    chmod(prog_.c_str(), c.dirMode);

    const std::string verdict = RunInChild([&] {
      LoadSettingsFile(ProgramPath().c_str());
      if (g_commandSettings.volume != c.volumeLoaded) {
        return "loaded volume " + std::to_string(g_commandSettings.volume);
      }
      g_commandSettings.volume = 12;
      SaveSettingsFile(ProgramPath().c_str());
      return std::string();
    });
    EXPECT_EQ(verdict, "");
    // A replaced file keeps the mode it had.
    struct stat st;
    if (c.fileExists && c.savedBeside) {
      ASSERT_EQ(stat(IniPath().c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, c.fileMode);
    }
    chmod(prog_.c_str(), 0755);
    if (c.fileExists) chmod(IniPath().c_str(), 0644);

    const std::string perUser = home_ + "/.config/tessctl/tessctl.ini";
    const auto beside = ReadWholeFile(IniPath());
    const auto personal = ReadWholeFile(perUser);
    const std::optional<std::string> besideBefore = c.fileExists ? std::optional<std::string>(old) : std::nullopt;
    if (c.savedBeside) {
      ASSERT_TRUE(beside.has_value());
      EXPECT_TRUE(IsCompleteSettingsFile(*beside)) << *beside;
      EXPECT_NE(beside->find("Volume=12\n"), std::string::npos);
    } else {
      EXPECT_EQ(beside, besideBefore);
    }
    if (c.savedPerUser) {
      ASSERT_TRUE(personal.has_value());
      EXPECT_TRUE(IsCompleteSettingsFile(*personal)) << *personal;
    } else {
      EXPECT_FALSE(personal.has_value());
    }
    EXPECT_TRUE(fuzz::LeftoverTemporaries(prog_).empty());
  }
}

}  // namespace
}  // namespace tess::test
