// The settings file: where it lives, what the reader takes from it (headers,
// keys, ranges, DOS line ends, ^Z, long lines, NUL bytes), the exact file the
// writer produces, and how the file is replaced (atomically, keeping its
// mode, never through a link at its name, in place in a read-only
// directory, or in the configuration directory of an installed program).
#include <dirent.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "front/front.h"
#include "front_fixtures.h"
#include "support/fake_user.h"

namespace tess::test {
namespace {

using namespace std::string_literals;

// The simulator's rule: beside the program path, whatever is there.
constexpr platform::SettingsPlace kBeside{"tessctl.ini", true};

const char kDefaultFile[] =
    "[Main]\nFrequency=10000000\nMode=1\nVolume=5\nAtten=0\nMute=0\nPower=1\nBFO=0\nIFShift=0\nAGC=1\n"
    "IFGain=100\n";

// Names in a directory other than . and ..
std::vector<std::string> Listing(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(d);
  }
  return names;
}

class SettingsFileTest : public FrontTest {
 protected:
  std::string Program() const { return dir_.File("TESSCTL.EXE"); }
  std::string Ini() const { return dir_.File("tessctl.ini"); }
  ScratchDir dir_;
};

TEST_F(SettingsFileTest, DefaultsAreWrittenAsElevenLines) {
  const mode_t oldMask = umask(027);
  SaveSettingsFile(Program().c_str(), kBeside);
  umask(oldMask);
  EXPECT_EQ(ReadFile(Ini()), kDefaultFile);
  EXPECT_EQ(ModeOf(Ini()), 0640u);  // 0644 less the umask, not the temporary file's 0600
  EXPECT_EQ(Listing(dir_.path()), std::vector<std::string>{"tessctl.ini"});
}

TEST_F(SettingsFileTest, WrittenValuesReadBackWithinTheReadersRanges) {
  g_commandSettings = {.port = 0x180, .irq = 5, .frequency = 150000, .mode = 5, .volume = 31, .mute = 1,
                       .atten = 1, .power = 0, .bfo = -3000, .ifShift = 3000, .agc = 0, .ifGain = 0,
                       .showLogo = 0, .quiet = 1};
  SaveSettingsFile(Program().c_str(), kBeside);
  EXPECT_EQ(ReadFile(Ini()),
            "[Main]\nFrequency=150000\nMode=5\nVolume=31\nAtten=1\nMute=1\nPower=0\nBFO=-3000\nIFShift=3000\n"
            "AGC=0\nIFGain=0\n");
  ResetCommandSettings();
  LoadSettingsFile(Program().c_str(), kBeside);
  CommandSettings expected = {.port = 0, .irq = 0, .frequency = 150000, .mode = 5, .volume = 31, .mute = 1,
                              .atten = 1, .power = 0, .bfo = -3000, .ifShift = 3000, .agc = 0, .ifGain = 0,
                              .showLogo = 1, .quiet = 0};
  EXPECT_TRUE(g_commandSettings == expected);
}

// What the switches allow is written unchanged, even where the reader's own
// ranges will not take it back.
TEST_F(SettingsFileTest, ValuesOutsideTheReadersRangesAreWrittenButComeBackAsFallbacks) {
  g_commandSettings.frequency = 2000000000;
  g_commandSettings.mode = 7;
  g_commandSettings.volume = -3;
  SaveSettingsFile(Program().c_str(), kBeside);
  const std::string text = ReadFile(Ini());
  EXPECT_NE(text.find("\nFrequency=2000000000\nMode=7\nVolume=-3\n"), std::string::npos) << text;
  g_commandSettings.frequency = 1;
  g_commandSettings.mode = 1;
  g_commandSettings.volume = 1;
  LoadSettingsFile(Program().c_str(), kBeside);
  EXPECT_EQ(g_commandSettings.frequency, 10000000);
  EXPECT_EQ(g_commandSettings.mode, 1);
  EXPECT_EQ(g_commandSettings.volume, 5);
}

// Every field starts away from its default and fallback, so both show.
constexpr CommandSettings kLoadBaseline = {.port = 77, .irq = 77, .frequency = 77, .mode = 77, .volume = 77,
                                           .mute = 77, .atten = 77, .power = 77, .bfo = 77, .ifShift = 77,
                                           .agc = 77, .ifGain = 77, .showLogo = 77, .quiet = 77};

struct LoadCase {
  const char* name;
  std::string file;
  void (*expect)(CommandSettings&);  // changes from kLoadBaseline; nullptr: none
};

void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.name; }

#define SETS(...) [](CommandSettings& s) { __VA_ARGS__; }

const std::string k127 = std::string(127, 'x');

const LoadCase kLoadCases[] = {
    {"EveryKey",
     "[Main]\nFrequency=7050000\nMode=4\nVolume=9\nAtten=1\nMute=1\nPower=0\nBfo=-20\nIfShift=30\nAgc=0\n"
     "IfGain=50\n",
     SETS(s.frequency = 7050000; s.mode = 4; s.volume = 9; s.atten = 1; s.mute = 1; s.power = 0; s.bfo = -20;
          s.ifShift = 30; s.agc = 0; s.ifGain = 50)},
    {"KeysIgnoreCase", "[Main]\nVOLUME=9\nbfo=12\nIFGAIN=3\n", SETS(s.volume = 9; s.bfo = 12; s.ifGain = 3)},
    {"EmptyFile", "", nullptr},
    {"LinesBeforeAnyHeader", "Volume=9\n[Main]\nMode=4\n", SETS(s.mode = 4)},
    {"OtherSection", "[Other]\nVolume=9\n", nullptr},
    {"HeaderLowerCase", "[main]\nVolume=9\n", SETS(s.volume = 9)},
    {"HeaderUpperCase", "[MAIN]\nVolume=9\n", SETS(s.volume = 9)},
    {"HeaderWithTrailingBlank", "[Main] \nVolume=9\n", nullptr},
    {"HeaderWithLeadingBlank", " [Main]\nVolume=9\n", nullptr},
    {"SectionClosesAndReopens", "[Main]\nVolume=9\n[Other]\nVolume=3\nMode=2\n[Main]\nMode=4\n",
     SETS(s.volume = 9; s.mode = 4)},
    {"LaterLineWins", "[Main]\nVolume=9\nVolume=12\n", SETS(s.volume = 12)},
    {"OutOfRangeTakesFallbackNotEarlierValue", "[Main]\nVolume=9\nVolume=40\n", SETS(s.volume = 5)},
    {"DigitsThenText", "[Main]\nvolume=12abc\n", SETS(s.volume = 12)},
    {"NoDigitsReadsAsZero", "[Main]\nVolume=loud\n", SETS(s.volume = 0)},
    {"BlankBeforeValue", "[Main]\nVolume= 9\n", SETS(s.volume = 9)},
    {"BlankAfterKeyNamesNoKey", "[Main]\nVolume =9\n", nullptr},
    {"NoEqualsSign", "[Main]\nVolume\n", nullptr},
    {"FrequencyAboveRange", "[Main]\nFrequency=1600000000\n", SETS(s.frequency = 10000000)},
    {"FrequencyBelowRange", "[Main]\nFrequency=149999\n", SETS(s.frequency = 10000000)},
    {"FrequencyLimits", "[Main]\nFrequency=1500000000\n", SETS(s.frequency = 1500000000)},
    {"FmModesComeBackAsAm", "[Main]\nMode=7\n", SETS(s.mode = 1)},
    {"BfoLowest", "[Main]\nBfo=-3000\n", SETS(s.bfo = -3000)},
    {"BfoBelowRange", "[Main]\nBfo=-3001\n", SETS(s.bfo = 0)},
    {"IfShiftAboveRange", "[Main]\nIfShift=3001\n", SETS(s.ifShift = 0)},
    {"IfGainAboveRange", "[Main]\nIfGain=101\n", SETS(s.ifGain = 100)},
    {"PowerOutOfRange", "[Main]\nPower=2\nAgc=-1\nAtten=2\nMute=2\n",
     SETS(s.power = 1; s.agc = 1; s.atten = 0; s.mute = 0)},
    // 2^32 + 9 saturates (out of range) rather than wrapping to 9.
    {"HugeNumberSaturates", "[Main]\nVolume=4294967305\n", SETS(s.volume = 5)},
    {"PortAndDisplaySwitchesAreNotSettings", "[Main]\nPort=2\nIrq=5\nQuiet=1\nShowLogo=0\n", nullptr},

    // Line ends as DOS editors and Linux tools leave them.
    {"CrLf", "[Main]\r\nVolume=9\r\nMode=4\r\n", SETS(s.volume = 9; s.mode = 4)},
    {"LoneCr", "[Main]\rVolume=9\rMode=4\r", SETS(s.volume = 9; s.mode = 4)},
    {"LastLineWithoutLineEnd", "[Main]\nVolume=9\nMode=4", SETS(s.volume = 9; s.mode = 4)},
    {"BlankLinesSkipped", "\r\n\n[Main]\n\r\n\nVolume=9\n\n", SETS(s.volume = 9)},
    {"DosEndOfFileMark", "[Main]\r\nVolume=9\r\n\x1AMode=4\r\n", SETS(s.volume = 9)},
    {"EndOfFileMarkMidLine", "[Main]\nVolume=9\x1A" "9\n", SETS(s.volume = 9)},

    // NUL ends a line's text; the rest of that line is ignored.
    {"NulEndsTheLine", "[Main]\nVolume=9\0Mode=4\nMode=3\n"s, SETS(s.volume = 9; s.mode = 3)},
    {"NulFirstOnALine", "[Main]\n\0Volume=9\nMode=3\n"s, SETS(s.mode = 3)},
    {"NulInTheHeader", "[Main\0]\nVolume=9\n"s, nullptr},

    // Lines arrive in pieces of 127 characters, each taken as a line.
    {"LineOf127Characters", "[Main]\nVolume=" + std::string(119, '0') + "9\n", SETS(s.volume = 9)},
    {"LineOf127WithCrLf", "[Main]\r\nVolume=" + std::string(119, '0') + "9\r\nMode=4\r\n",
     SETS(s.volume = 9; s.mode = 4)},
    {"LongLineTailIsItsOwnLine", "[Main]\n" + k127 + "Volume=9\n", SETS(s.volume = 9)},
    {"LongLineBothPieces", "[Main]\nMode=3" + std::string(121, ' ') + "Volume=9\n", SETS(s.mode = 3; s.volume = 9)},
    {"LongLineCutInsideAKey", "[Main]\n" + std::string(126, 'x') + "Volume=9\n", nullptr},
    {"LongHeaderIsNotTheHeader", "[Main]" + std::string(200, ']') + "\nVolume=9\n", nullptr},
};

#undef SETS

class LoadTest : public SettingsFileTest, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(LoadTest, TakesWhatTheFileNames) {
  const LoadCase& c = GetParam();
  WriteFile(Ini(), c.file);
  g_commandSettings = kLoadBaseline;
  CommandSettings expected = kLoadBaseline;
  if (c.expect != nullptr) c.expect(expected);
  LoadSettingsFile(Program().c_str(), kBeside);
  EXPECT_TRUE(g_commandSettings == expected);
  EXPECT_EQ(out_.text, "");
}

INSTANTIATE_TEST_SUITE_P(Files, LoadTest, ::testing::ValuesIn(kLoadCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SettingsFileTest, MissingOrUnreadableFileChangesNothing) {
  LoadSettingsFile(Program().c_str(), kBeside);
  EXPECT_TRUE(g_commandSettings == kDefaultCommandSettings);
  ASSERT_EQ(mkdir(Ini().c_str(), 0755), 0);  // a directory where the file should be
  LoadSettingsFile(Program().c_str(), kBeside);
  EXPECT_TRUE(g_commandSettings == kDefaultCommandSettings);
}

TEST(SettingsPath, CutAtTheLastSeparatorOfEitherKind) {
  ScratchDir dir;
  EXPECT_EQ(SettingsFilePath((dir.path() + "/TESSCTL.EXE").c_str(), kBeside), dir.File("tessctl.ini"));
  // A DOS path: the directory ends at the last backslash.
  const std::string dosDir = dir.path() + "/TESS\\";
  ASSERT_EQ(mkdir(dosDir.c_str(), 0755), 0);
  EXPECT_EQ(SettingsFilePath((dosDir + "TESSCTL.EXE").c_str(), kBeside), dosDir + "tessctl.ini");
  // No separator at all: the current directory.
  if (access(".", W_OK | X_OK) == 0) {
    EXPECT_EQ(SettingsFilePath("TESSCTL.EXE", kBeside), "tessctl.ini");
  }
}

// DOS built the path in 128 characters; a cut path would name another file.
TEST_F(SettingsFileTest, LongDirectoryPathIsNotCut) {
  std::string deep = dir_.path();
  for (int i = 0; i < 6; ++i) {
    deep += "/" + std::string(40, static_cast<char>('a' + i));
    ASSERT_EQ(mkdir(deep.c_str(), 0755), 0);
  }
  const std::string program = deep + "/TESSCTL.EXE";
  ASSERT_GT(program.size(), 250u);
  SaveSettingsFile(program.c_str(), kBeside);
  EXPECT_EQ(ReadFile(deep + "/tessctl.ini"), kDefaultFile);
  g_commandSettings.volume = 1;
  LoadSettingsFile(program.c_str(), kBeside);
  EXPECT_EQ(g_commandSettings.volume, 5);
}

TEST_F(SettingsFileTest, ReplacingKeepsTheOldFilesMode) {
  WriteFile(Ini(), "[Main]\nVolume=9\n");
  ASSERT_EQ(chmod(Ini().c_str(), 0600), 0);
  SaveSettingsFile(Program().c_str(), kBeside);
  EXPECT_EQ(ReadFile(Ini()), kDefaultFile);
  EXPECT_EQ(ModeOf(Ini()), 0600u);
  EXPECT_EQ(Listing(dir_.path()), std::vector<std::string>{"tessctl.ini"});
}

// The file system refuses the write half-way: the old file must survive
// whole and the temporary file must go.
TEST_F(SettingsFileTest, FailedWriteKeepsTheOldFile) {
  const std::string old = "[Main]\r\nVolume=9\r\n" + std::string(200, ';') + "\r\n";
  WriteFile(Ini(), old);
  EXPECT_EXIT(
      {
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit;
        limit.rlim_cur = limit.rlim_max = 16;
        setrlimit(RLIMIT_FSIZE, &limit);
        SaveSettingsFile(Program().c_str(), kBeside);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(ReadFile(Ini()), old);
  EXPECT_EQ(Listing(dir_.path()), std::vector<std::string>{"tessctl.ini"});
}

TEST_F(SettingsFileTest, DirectoryAtTheNameIsLeftAloneWithOneLine) {
  ASSERT_EQ(mkdir(Ini().c_str(), 0755), 0);
  WriteFile(Ini() + "/keep", "x");
  SaveSettingsFile(Program().c_str(), kBeside);
  EXPECT_EQ(Listing(dir_.path()), std::vector<std::string>{"tessctl.ini"});
  EXPECT_EQ(ReadFile(Ini() + "/keep"), "x");
  EXPECT_EQ(err_.text, "tessctl: " + Ini() + " is a directory; the settings are not saved\n");
}

// A settings file kept as a link (to a dotfile, say) is read where the file
// it names is the user's own, but never written through: the link and its
// target stay as they are, and one line says why the settings were not
// saved. A link to a directory on the way is followed.
TEST_F(SettingsFileTest, LinkAtTheNameIsReadButNeverWrittenThrough) {
  const std::string elsewhere = dir_.File("dotfiles");
  ASSERT_EQ(mkdir(elsewhere.c_str(), 0755), 0);
  const std::string target = elsewhere + "/radio.ini";
  WriteFile(target, "[Main]\nVolume=9\n");
  ASSERT_EQ(symlink("dotfiles/radio.ini", Ini().c_str()), 0);

  LoadSettingsFile(Program().c_str(), kBeside);
  EXPECT_EQ(g_commandSettings.volume, 9);
  g_commandSettings.volume = 12;
  SaveSettingsFile(Program().c_str(), kBeside);

  struct stat st;
  ASSERT_EQ(lstat(Ini().c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(ReadFile(target), "[Main]\nVolume=9\n");
  EXPECT_EQ(Listing(elsewhere), std::vector<std::string>{"radio.ini"});
  EXPECT_EQ(err_.text, "tessctl: " + Ini() + " is a symbolic link; the settings are not saved\n");

  // Linking the directory instead keeps the file itself a plain file.
  const std::string linkedDir = dir_.File("bin");
  ASSERT_EQ(symlink("dotfiles", linkedDir.c_str()), 0);
  WriteFile(elsewhere + "/tessctl.ini", "[Main]\nVolume=9\n");
  SaveSettingsFile((linkedDir + "/TESSCTL.EXE").c_str(), kBeside);
  EXPECT_NE(ReadFile(elsewhere + "/tessctl.ini").find("\nVolume=12\n"), std::string::npos);
  EXPECT_EQ(Listing(elsewhere).size(), 2u);
}

TEST_F(SettingsFileTest, DanglingLinkAndLoopCreateNothing) {
  const std::string target = dir_.File("made.ini");
  for (const std::string& to : {target, std::string("tessctl.ini")}) {
    SCOPED_TRACE(to);
    ASSERT_EQ(symlink(to.c_str(), Ini().c_str()), 0);
    err_.text.clear();
    LoadSettingsFile(Program().c_str(), kBeside);
    EXPECT_TRUE(g_commandSettings == kDefaultCommandSettings);
    SaveSettingsFile(Program().c_str(), kBeside);
    EXPECT_FALSE(Exists(target));
    EXPECT_EQ(Listing(dir_.path()), std::vector<std::string>{"tessctl.ini"});
    EXPECT_NE(err_.text.find("is a symbolic link"), std::string::npos);
    ASSERT_EQ(unlink(Ini().c_str()), 0);
  }
}

// ---- Where the file lives ----------------------------------------------------

std::string Check(bool ok, const std::string& what) { return ok ? "" : what + "; "; }

// Each case lays out the program's directory and says where the settings
// must be found. "$CONFIG" stands for the configuration directory the case
// gives (XDG_CONFIG_HOME, or the home's .config).
struct LocationCase {
  const char* name;
  bool fileBeside;             // a tessctl.ini beside the program
  bool buildTree;              // CMakeCache.txt beside the program
  const char* xdg;             // XDG_CONFIG_HOME, relative to the scratch directory ("" unset, "rel" relative)
  bool hasHome;
  platform::SettingsPlace place;
  const char* expected;        // relative to the scratch directory, "" for no place
};

TEST_F(SettingsFileTest, LocationRules) {
  const platform::SettingsPlace real;
  const platform::SettingsPlace sim{"tessctl-sim.ini", false};
  const LocationCase cases[] = {
      {"NothingBesideTheProgram", false, false, "", true, real, "home/.config/tessctl/tessctl.ini"},
      {"PortableCopyBesideTheProgram", true, false, "", true, real, "bin/tessctl.ini"},
      {"BuildTree", false, true, "", true, real, "bin/tessctl.ini"},
      {"XdgConfigHome", false, false, "xdg", true, real, "xdg/tessctl/tessctl.ini"},
      {"RelativeXdgConfigHomeIsIgnored", false, false, "rel", true, real, "home/.config/tessctl/tessctl.ini"},
      {"NoHome", false, false, "", false, real, ""},
      {"NoHomeButXdgConfigHome", false, false, "xdg", false, real, "xdg/tessctl/tessctl.ini"},
      {"SimulatorKeepsItsOwnFile", false, false, "", true, sim, "home/.config/tessctl/tessctl-sim.ini"},
      {"SimulatorInTheBuildTree", true, true, "", true, sim, "bin/tessctl-sim.ini"},
      {"SimulatorWithAProgramPath", false, false, "", true, kBeside, "bin/tessctl.ini"},
  };
  for (const LocationCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bin = dir_.File("bin");
    std::filesystem::remove_all(bin);
    ASSERT_EQ(mkdir(bin.c_str(), 0755), 0);
    if (c.fileBeside) WriteFile(bin + "/tessctl.ini", "[Main]\nVolume=9\n");
    if (c.buildTree) WriteFile(bin + "/CMakeCache.txt", "");
    std::optional<std::string> xdg;
    if (std::string(c.xdg) == "rel") xdg = "relative/config";
    else if (c.xdg[0] != '\0') xdg = dir_.File(c.xdg);
    FakeUser user(c.hasHome ? dir_.File("home") : std::string(), xdg);
    const std::string want = c.expected[0] == '\0' ? std::string() : dir_.File(c.expected);
    EXPECT_EQ(SettingsFilePath((bin + "/tessctl").c_str(), c.place), want);
  }
}

// The real program run as root from a directory root can write (an
// installed program in /usr/bin) writes no settings file there; a user
// without a home loses the save with one line, and the run goes on.
TEST_F(SettingsFileTest, InstalledProgramWritesIntoTheConfigurationDirectory) {
  const std::string bin = dir_.File("bin");
  ASSERT_EQ(mkdir(bin.c_str(), 0755), 0);
  g_commandSettings.volume = 12;
  SaveSettingsFile((bin + "/tessctl").c_str());
  EXPECT_TRUE(Listing(bin).empty());
  EXPECT_NE(ReadFile(home_.File(".config/tessctl/tessctl.ini")).find("\nVolume=12\n"), std::string::npos);
  EXPECT_EQ(ModeOf(home_.File(".config")), 0700u);
  EXPECT_EQ(ModeOf(home_.File(".config/tessctl")), 0700u);
  EXPECT_EQ(err_.text, "");

  FakeUser homeless("");
  SaveSettingsFile((bin + "/tessctl").c_str());
  EXPECT_TRUE(Listing(bin).empty());
  EXPECT_EQ(err_.text, "tessctl: the settings are not saved: user " + std::to_string(getuid()) +
                                  " has no home directory\n");
  // A home that is not there on disk (nobody's /nonexistent) is said too.
  err_.text.clear();
  FakeUser gone(dir_.File("nonexistent"));
  SaveSettingsFile((bin + "/tessctl").c_str());
  EXPECT_NE(err_.text.find("the settings are not saved"), std::string::npos) << err_.text;
}

// A set-user-id start (real user nobody, effective user root) reads and
// writes the user's own configuration file with the user's rights: the file
// is the user's, and a configuration directory the user cannot write stays
// empty although root could write it.
TEST_F(SettingsFileTest, SetUserIdStartWritesWithTheUsersRights) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make a set-user-id process";
  const std::string bin = dir_.File("bin");
  const std::string userHome = dir_.File("user");
  ASSERT_EQ(mkdir(bin.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(userHome.c_str(), 0755), 0);
  ASSERT_EQ(chown(userHome.c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
  const std::string lockedHome = dir_.File("locked");
  ASSERT_EQ(mkdir(lockedHome.c_str(), 0755), 0);  // root's, not the user's
  EXPECT_EXIT(
      {
        if (setgroups(0, nullptr) != 0 || setresgid(kNobody, 0, 0) != 0 || setresuid(kNobody, 0, 0) != 0) {
          std::_Exit(2);
        }
        g_commandSettings.volume = 12;
        {
          FakeUser user(userHome);
          SaveSettingsFile((bin + "/tessctl").c_str());
        }
        {
          FakeUser user(lockedHome);
          SaveSettingsFile((bin + "/tessctl").c_str());
        }
        std::_Exit(geteuid() == 0 ? 0 : 3);
      },
      ::testing::ExitedWithCode(0), "");
  struct stat st {};
  ASSERT_EQ(stat((userHome + "/.config/tessctl/tessctl.ini").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kNobody);
  EXPECT_TRUE(Listing(lockedHome).empty());
  EXPECT_TRUE(Listing(bin).empty());
}

// ---- Read-only program directories (checked as an ordinary user) ----------

struct PermissionCase {
  const char* name;
  mode_t dirMode;   // the program's directory
  mode_t fileMode;  // the settings file shipped beside the program
  bool perUser;     // the settings are expected in ~/.config/tessctl
};

void PrintTo(const PermissionCase& c, std::ostream* os) { *os << c.name; }

class PermissionTest : public SettingsFileTest, public ::testing::WithParamInterface<PermissionCase> {};

// Where the settings go when the program's directory or its settings file
// cannot be written: a read-only directory with a writable file keeps the
// file and rewrites it in place; a read-only file in a writable directory is
// replaced as a whole and keeps its mode; an installed program (neither
// writable) keeps its settings in ~/.config/tessctl, for reading and writing
// alike, and leaves the shipped file alone. No case leaves a temporary file.
TEST_P(PermissionTest, SettingsGoWhereTheyCanBeKept) {
  const PermissionCase& c = GetParam();
  const std::string prog = dir_.File("bin");
  const std::string home = dir_.File("home");
  AsUnprivileged(dir_.path(), [&] {
    mkdir(prog.c_str(), 0755);
    mkdir(home.c_str(), 0755);
    const std::string shipped = prog + "/tessctl.ini";
    WriteFile(shipped, "[Main]\nVolume=9\n");
    chmod(shipped.c_str(), c.fileMode);
    chmod(prog.c_str(), c.dirMode);
    FakeUser user(home);
    const std::string program = prog + "/tessctl";
    const std::string expected = c.perUser ? home + "/.config/tessctl/tessctl.ini" : shipped;
    std::string failures;
    failures += Check(SettingsFilePath(program.c_str()) == expected, "settings path");
    LoadSettingsFile(program.c_str());
    // The per-user file does not exist yet; the shipped one is not its stand-in.
    failures += Check(g_commandSettings.volume == (c.perUser ? 5 : 9), "volume read");
    g_commandSettings.volume = 12;
    SaveSettingsFile(program.c_str());
    failures += Check(ReadFile(expected).find("\nVolume=12\n") != std::string::npos, "settings written");
    failures += Check(ModeOf(shipped) == c.fileMode, "mode of the file beside the program kept");
    failures += Check(Listing(prog) == std::vector<std::string>{"tessctl.ini"}, "no temporary file");
    if (c.perUser) {
      failures += Check(ModeOf(home + "/.config/tessctl") == 0700, "private directory");
      failures += Check(ReadFile(shipped) == "[Main]\nVolume=9\n", "shipped file untouched");
    } else {
      failures += Check(Listing(home).empty(), "nothing in the home directory");
    }
    ResetCommandSettings();
    LoadSettingsFile(program.c_str());
    failures += Check(g_commandSettings.volume == 12, "settings read back");
    return failures;
  });
}

INSTANTIATE_TEST_SUITE_P(
    ReadOnly, PermissionTest,
    ::testing::Values(PermissionCase{"DirectoryWithWritableFileIsRewrittenInPlace", 0555, 0644, false},
                      PermissionCase{"FileInWritableDirectoryIsReplaced", 0755, 0444, false},
                      PermissionCase{"InstalledProgramUsesThePerUserFile", 0555, 0444, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tess::test
