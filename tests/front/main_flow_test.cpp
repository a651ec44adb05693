// The program's one pass where no receiver answers: the order of the
// settings file and the switches, the right-to-left walk, the banner rules,
// the not-found message, and that a run ending in an error leaves the
// settings file exactly as it was. Also the model names of the model line.
#include <sys/stat.h>

#include <string>
#include <vector>

#include "driver/driver.h"
#include "front/front.h"
#include "front_fixtures.h"
#include "pc/machine.h"
#include "platform/platform.h"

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
    platform::SetCurrent(&machine_);
    ResetReceiverTable();
  }
  void TearDown() override {
    ResetReceiverTable();
    platform::SetCurrent(nullptr);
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
