// What a run reports when it did not get what it asked for: a frequency or
// mode the receiver refuses fails the run, any other refused setting is only
// reported, a refused value from the command line is not remembered, and a
// receiver that stops answering does not pass its silence off as a reading.
// Each of these is one line on standard error; standard output is the same.
#include <string>
#include <vector>

#include "front_fixtures.h"
#include "support/sim_run.h"

namespace tess::test {
namespace {

const char kOldSettings[] = "[Main]\nFrequency=7050000\nMode=1\nVolume=9\nBFO=0\nIFShift=0\n";

// The settings file's line for `key`, "" when there is none.
std::string SettingLine(const std::string& file, const std::string& key) {
  const size_t at = file.find("\n" + key + "=");
  if (at == std::string::npos) return "";
  return file.substr(at + 1, file.find('\n', at + 1) - at - 1);
}

struct RefusalCase {
  std::vector<std::string> sim;
  std::vector<std::string> switches;
  std::string err;  // the one line on standard error
  std::string key;  // the setting the file keeps at its old value
  bool failsRun;    // exit 255 instead of the reading
};

// Each refused switch: its line, the old value kept in the file, and the
// exit code: 255 for a frequency or mode, else the reading the same run gives
// without that switch (the switch changes nothing the receiver does).
TEST(Refusal, RefusedSwitchesAreReportedAndNotRemembered) {
  const RefusalCase cases[] = {
      {{"--model", "266"}, {"/F:1500", "/M:AM"},
       "frequency 1500 MHz refused: outside this receiver's range 0.5 - 1300 MHz", "Frequency", true},
      {{"--model", "311"}, {"/F:100k"},
       "frequency 0.1 MHz refused: outside this receiver's range 0.15 - 1500 MHz", "Frequency", true},
      {{"--model", "562", "--us"}, {"/F:830"},
       "frequency 830 MHz refused: a US version does not tune 825 - 849 MHz", "Frequency", true},
      {{"--model", "266"}, {"/M:LSB"}, "mode LSB refused: this receiver has only CW, AM, FMN, FMW", "Mode", true},
      {{"--model", "527"}, {"/M:FM6"}, "mode FM6 refused: this receiver has only CW, AM, FMN, FMW, LSB, USB",
       "Mode", true},
      {{"--model", "266"}, {"/V:40"}, "volume 40 refused: outside this receiver's range 0 - 31", "Volume", false},
      {{"--model", "266"}, {"/B:3500"}, "BFO offset 3500 Hz refused: outside this receiver's range of -3000 to 3000 Hz",
       "BFO", false},
      {{"--model", "311"}, {"/B:-200"}, "BFO offset -200 Hz refused: this receiver has no BFO offset (use the IF shift)",
       "BFO", false},
      {{"--model", "266"}, {"/I:100"}, "IF shift 100 Hz refused: this receiver has no IF shift", "IFShift", false},
      {{"--model", "512"}, {"/I:2500"}, "IF shift 2500 Hz refused: outside this receiver's range of -2000 to 2000 Hz",
       "IFShift", false},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.err);
    std::vector<std::string> sim = c.sim;
    sim.push_back("--warm");
    TempDir plainDir;
    WriteFile(plainDir.File("tessctl.ini"), kOldSettings);
    const SimResult plain = RunSim(sim, {}, plainDir);
    ASSERT_LE(plain.exitCode, 120);
    EXPECT_EQ(plain.err, "");

    TempDir dir;
    WriteFile(dir.File("tessctl.ini"), kOldSettings);
    const SimResult r = RunSim(sim, c.switches, dir);
    EXPECT_EQ(r.err, "tessctl: " + c.err + "\n");
    EXPECT_EQ(r.exitCode, c.failsRun ? 255 : plain.exitCode);
    // The receiver was closed as always: its settings block written last.
    EXPECT_EQ(r.out.substr(r.out.size() - 14), "DumpSettings: ") << r.out;
    const std::string file = ReadFile(dir.File("tessctl.ini"));
    EXPECT_EQ(SettingLine(file, c.key), SettingLine("\n" + std::string(kOldSettings), c.key)) << file;
    EXPECT_NE(SettingLine(file, "AGC"), "") << "the file was rewritten";
  }
}

// The receiver's own block keeps the frequency it had, so the next warm
// start does not come up on the refused one either.
TEST(Refusal, RefusedFrequencyStaysOutOfTheReceiversBlock) {
  TempDir dir;
  const std::vector<std::string> sim = {"--model", "266", "--state", dir.File("rx.state")};
  ASSERT_LE(RunSim(sim, {"/F:7.05", "/Q"}, dir).exitCode, 120);
  const SimResult refused = RunSim(sim, {"/F:1400", "/Q"}, dir);
  EXPECT_EQ(refused.exitCode, 255);
  const SimResult next = RunSim(sim, {"/Q", "/V:6"}, dir);
  EXPECT_EQ(next.err, "");
  EXPECT_TRUE(Contains(next.out, "SetFrequency(7050000): ")) << next.out;
  EXPECT_EQ(SettingLine(ReadFile(dir.File("tessctl.ini")), "Frequency"), "Frequency=7050000");
}

// A value the settings file holds and the receiver refuses (a file written
// for another model, or by hand) is reported and changes nothing else: the
// exit code is the reading, and the file keeps the value.
TEST(Refusal, RefusedValueFromTheSettingsFileIsOnlyReported) {
  struct FileCase {
    std::string file;
    std::string err;
  };
  const FileCase cases[] = {
      {"[Main]\nFrequency=1400000000\n",
       "tessctl: frequency 1400 MHz (from the settings file) refused: outside this receiver's range 0.5 - 1300 MHz\n"},
      {"[Main]\nMode=5\n", "tessctl: mode USB (from the settings file) refused: this receiver has only CW, AM, FMN, FMW\n"},
      {"[Main]\nIFShift=-50\n", "tessctl: IF shift -50 Hz (from the settings file) refused: this receiver has no IF shift\n"},
  };
  for (const FileCase& c : cases) {
    TempDir dir;
    WriteFile(dir.File("tessctl.ini"), c.file);
    const SimResult r = RunSim({"--model", "266", "--warm"}, {"/Q"}, dir);
    EXPECT_EQ(r.err, c.err);
    EXPECT_LE(r.exitCode, 120);
    const std::string key = c.file.substr(7, c.file.find('=') - 7);
    EXPECT_EQ(SettingLine(ReadFile(dir.File("tessctl.ini")), key), c.file.substr(7, c.file.size() - 8));
  }
}

}  // namespace
}  // namespace tess::test
