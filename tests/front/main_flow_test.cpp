// The program's one pass where no receiver answers: the order of the
// settings file and the switches, the right-to-left walk, the banner rules,
// the not-found message, and that a run ending in an error leaves the
// settings file exactly as it was. Where a virtual receiver answers: the
// banner and model line under /N and /Q, the order in which the settings are
// applied, and that a refused setting does not stop the run and is not
// remembered. Also the model names of the model line.
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "front/front.h"
#include "record/model_traits.h"
#include "front_fixtures.h"
#include "pc/machine.h"
#include "platform/platform.h"
#include "support/sim_run.h"

namespace tess::test {
namespace {

const char kBanner[] =
    "Tessaro (R) for DOS, Version 2.50\n"
    "Copyright (C) Tessaro Radio. All rights reserved.\n"
    "\n";
const char kUsageFirstLine[] = "Usage: TESSCTL [commands]\n\n";

// A PC with nothing on its buses: no card answers, and the BIOS lists no
// serial ports, so a search finds nothing.
class EmptyPcRun : public FrontTest {
 protected:
  EmptyPcRun() : machine_(Config(dir_)) {}

  static pc::MachineConfig Config(const ScratchDir& dir) {
    pc::MachineConfig config;
    config.comBases = {0, 0, 0, 0};
    config.programPath = dir.File("TESSCTL.EXE");
    return config;
  }
  void SetUp() override {
    FrontTest::SetUp();
    ResetReceiverTable();
  }
  void TearDown() override {
    ResetReceiverTable();
    FrontTest::TearDown();
  }

  int16_t Run(std::vector<std::string> switches) {
    out_.text.clear();
    // As DOS hands it over; the machine supplies the real program path.
    std::vector<std::string> args = {"C:\\TESS\\TESSCTL.EXE"};
    args.insert(args.end(), switches.begin(), switches.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    return TessctlMain(static_cast<int>(args.size()), argv.data());
  }
  std::string Ini() const { return dir_.File("tessctl.ini"); }

  ScratchDir dir_;
  pc::Machine machine_;
  platform::ScopedCurrent current_{machine_};
};

TEST_F(EmptyPcRun, SearchThatFindsNothingReportsPortZero) {
  const int16_t status = Run({});
  EXPECT_EQ(status, -1);
  EXPECT_EQ(ExitCodeOf(status), 255);
  EXPECT_EQ(out_.text, std::string(kBanner) + "Could not find a Tessaro receiver at port 0\n");
  EXPECT_FALSE(Exists(Ini()));
}

struct DisplayCase {
  std::vector<std::string> switches;
  bool banner;
  const char* port;
};

// /N and /Q anywhere suppress the banner; the not-found message is printed
// whatever /Q says, with the port as given, in lower-case hex.
TEST_F(EmptyPcRun, BannerAndNotFoundMessage) {
  const DisplayCase cases[] = {
      {{"/N"}, false, "0"},
      {{"/Q"}, false, "0"},
      {{"/Q", "/N"}, false, "0"},
      {{"/N", "/Q"}, false, "0"},
      {{"/P:180", "/Q"}, false, "180"},
      {{"/P:1B8"}, true, "1b8"},
      {{"/P:2,5"}, true, "2"},
      {{"/V:3", "/P:3"}, true, "3"},
  };
  for (const DisplayCase& c : cases) {
    ResetCommandSettings();
    const int16_t status = Run(c.switches);
    EXPECT_EQ(status, -1);
    EXPECT_EQ(out_.text, std::string(c.banner ? kBanner : "") + "Could not find a Tessaro receiver at port " +
                             c.port + "\n")
        << c.switches.front();
  }
}

struct EarlyEndCase {
  std::vector<std::string> switches;
  const char* printedFirst;  // the output starts with this, then the usage text
};

// Help and every refused argument end the run before the banner.
TEST_F(EmptyPcRun, HelpAndBadArgumentsEndBeforeTheBanner) {
  const EarlyEndCase cases[] = {
      {{"/?"}, ""},
      {{"/help", "/V:3"}, ""},
      {{"X"}, "Unrecogized parameter on the command line: \"X\"\n\n"},
      {{""}, "Unrecogized parameter on the command line: \"\"\n\n"},
      {{"/V:3", "/Zap"}, "Unrecogized parameter on the command line: \"/Zap\"\n\n"},
      {{"/Zap", "/?"}, ""},  // the rightmost is taken first
  };
  for (const EarlyEndCase& c : cases) {
    ResetCommandSettings();
    EXPECT_EQ(Run(c.switches), -1);
    EXPECT_EQ(out_.text.rfind(std::string(c.printedFirst) + kUsageFirstLine, 0), 0u) << out_.text;
    EXPECT_EQ(out_.text.find("Tessaro (R)"), std::string::npos);
    EXPECT_EQ(out_.text.find("Could not find"), std::string::npos);
  }
}

// Right to left: the leftmost of repeated switches is stored last, and a
// refused argument stops the walk after storing everything to its right.
TEST_F(EmptyPcRun, SwitchesAreWalkedFromTheRight) {
  Run({"/V:3", "/V:9"});
  EXPECT_EQ(g_commandSettings.volume, 3);

  ResetCommandSettings();
  Run({"bad", "/V:3"});
  EXPECT_EQ(g_commandSettings.volume, 3);
  EXPECT_EQ(out_.text.rfind("Unrecogized parameter on the command line: \"bad\"\n\n", 0), 0u);

  ResetCommandSettings();
  Run({"/V:1", "/M:lsb", "/X:1", "/M:usb", "/V:9"});
  EXPECT_EQ(g_commandSettings.volume, 9);
  EXPECT_EQ(g_commandSettings.mode, 5);
}

// The file is read first; switches override only what they name.
TEST_F(EmptyPcRun, SwitchesOverrideTheSettingsFile) {
  WriteFile(Ini(), "[Main]\r\nVolume=9\r\nMode=4\r\nPort=180\r\n");
  Run({"/V:3"});
  EXPECT_EQ(g_commandSettings.volume, 3);
  EXPECT_EQ(g_commandSettings.mode, 4);
  EXPECT_EQ(g_commandSettings.port, 0);
  EXPECT_EQ(out_.text, std::string(kBanner) + "Could not find a Tessaro receiver at port 0\n");
}

// A run that ends in an error does not rewrite the settings file, not even
// with the same content.
TEST_F(EmptyPcRun, ErrorRunsLeaveTheSettingsFileAlone) {
  const std::string text = "; edited by hand\r\n[main]\r\nvolume=9\r\n\x1A";
  WriteFile(Ini(), text);
  struct stat before;
  ASSERT_EQ(stat(Ini().c_str(), &before), 0);
  const std::vector<std::vector<std::string>> runs = {{}, {"/V:12"}, {"/V:12", "/Zap"}, {"/?"}, {"/P:180", "/Q"}};
  for (const auto& switches : runs) {
    ResetCommandSettings();
    EXPECT_EQ(Run(switches), -1);
    struct stat after;
    ASSERT_EQ(stat(Ini().c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(ReadFile(Ini()), text);
  }
}

// ---- A receiver answers ------------------------------------------------------

const char kModelLine562[] = "A TQ-3500i was found at port 180\n";

struct FoundDisplayCase {
  std::vector<std::string> switches;
  bool banner;
  bool modelLine;
};

// The banner follows the whole walk; /Q also hides the model line, /N only
// the banner. The driver's trace is printed whatever they say.
TEST(FoundRun, BannerAndModelLine) {
  const FoundDisplayCase cases[] = {
      {{}, true, true},
      {{"/N"}, false, true},
      {{"/Q"}, false, false},
      {{"/V:9", "/N", "/Q"}, false, false},
  };
  for (const FoundDisplayCase& c : cases) {
    TempDir dir;
    const SimResult r = RunSim({"--warm", "--model", "562"}, c.switches, dir);
    EXPECT_EQ(r.out.find(kBanner) == 0, c.banner) << r.out;
    EXPECT_EQ(Contains(r.out, "Tessaro (R)"), c.banner) << r.out;
    EXPECT_EQ(Contains(r.out, kModelLine562), c.modelLine) << r.out;
    EXPECT_TRUE(Contains(r.out, "SetVolume(")) << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - std::strlen("DumpSettings: ")), "DumpSettings: ") << r.out;
  }
}

// The settings go out in one fixed order after the model line; a setting the
// model refuses (volume 40 above its 31) is skipped without ending the run,
// reported on standard error and not remembered.
TEST(FoundRun, SettingsAreAppliedInOrderAndARefusedOneIsNotRemembered) {
  TempDir dir;
  const SimResult r =
      RunSim({"--warm", "--model", "311"}, {"/L", "/MU:ON", "/V:40", "/I:100", "/F:7.05", "/M:USB"}, dir);
  const std::string ordered[] = {"A TQ-1550i was found at port 180\n", "SetMode(5): ", "SetFrequency(7050000): ",
                                 "SetIfShift(100): ", "UpdateMute(1): ", "SetAtten(1): ", "DumpSettings: "};
  size_t at = 0;
  for (const std::string& fragment : ordered) {
    const size_t found = r.out.find(fragment, at);
    ASSERT_NE(found, std::string::npos) << "\"" << fragment << "\" not after offset " << at << " in\n" << r.out;
    at = found + fragment.size();
  }
  EXPECT_FALSE(Contains(r.out, "SetVolume(40)")) << r.out;
  EXPECT_GE(r.status, 0);
  EXPECT_LE(r.status, 120);
  EXPECT_EQ(r.err, "tessctl: volume 40 refused: outside this receiver's range 0 - 31\n");
  EXPECT_EQ(ReadFile(dir.File("tessctl.ini")),
            "[Main]\nFrequency=7050000\nMode=5\nVolume=5\nAtten=1\nMute=1\nPower=1\nBFO=0\nIFShift=100\n"
            "AGC=1\nIFGain=100\n");
}

// On a model whose AGC and IF gain can be set, the run still never sets
// them: they are only remembered, from the file and from /G.
TEST(FoundRun, AgcAndIfGainAreRememberedButNeverSent) {
  TempDir dir;
  WriteFile(dir.File("tessctl.ini"), "[Main]\nAgc=0\nIfGain=20\n");
  const SimResult r = RunSim({"--warm", "--model", "562"}, {"/G:50"}, dir);
  const size_t modelLine = r.out.find(kModelLine562);
  ASSERT_NE(modelLine, std::string::npos) << r.out;
  EXPECT_FALSE(Contains(r.out.substr(modelLine), "SetAgc2000(")) << r.out;
  EXPECT_FALSE(Contains(r.out.substr(modelLine), "SetIfGain2000(")) << r.out;
  const std::string file = ReadFile(dir.File("tessctl.ini"));
  EXPECT_TRUE(Contains(file, "\nAGC=0\nIFGain=50\n")) << file;
}

struct NameCase {
  uint16_t model;
  const char* name;
};

// The high byte is the series, shown swapped (0x2xx as 3xxx, 0x3xx as 2xxx),
// the low byte as two digits at least.
TEST(ModelDisplayName, FormedFromTheCode) {
  const NameCase cases[] = {
      {0, "TQ-1000"},      {256, "TQ-1000"},    {266, "TQ-1000"},   {267, "TQ-1110"},  {306, "TQ-1500"},
      {311, "TQ-1550"},    {512, "TQ-3000"},    {517, "TQ-3050"},   {522, "TQ-3100"},  {528, "TQ-3160"},
      {562, "TQ-3500"},    {582, "TQ-3700"},    {767, "TQ-32550"},  {768, "TQ-2000"},  {784, "TQ-2160"},
      {1023, "TQ-22550"},  {1024, "TQ-4000"},   {65535, "TQ-2552550"},
  };
  for (const NameCase& c : cases) EXPECT_EQ(ModelDisplayName(c.model), c.name) << c.model;
}

}  // namespace
}  // namespace tess::test
