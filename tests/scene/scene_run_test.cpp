// Whole runs of the program against a virtual receiver listening to a scene:
// the exit code is the level of the station the receiver is tuned to, for
// every kind of meter reader, and the scene yields to --meter and to power.
#include <gtest/gtest.h>

#include <fstream>

#include "sim/rig.h"
#include "sim/scene.h"
#include "support/sim_run.h"

namespace tess::test {
namespace {

const char kScene[] =
    "noise 7\n"
    "909000      9000   78  am\n"
    "7030000     1000   65  cw\n"
    "101500000   200000 90  fmw\n"
    "145500000   12500  60  fmn\n"
    "124350000   8000   40\n"
    "600000000   3000   50  lsb,usb,cw\n"
    "900000000   3000   55  usb\n";

std::string WriteScene(const TempDir& dir, const std::string& text = kScene) {
  std::string path = dir.File("band.scene");
  std::ofstream(path) << text;
  return path;
}

struct RunCase {
  std::vector<std::string> sim;
  std::vector<std::string> switches;
  int level;
};

void PrintTo(const RunCase& c, std::ostream* os) {
  for (const auto& a : c.sim) *os << a << " ";
  for (const auto& a : c.switches) *os << a << " ";
  *os << "-> " << c.level;
}

class SceneRun : public testing::TestWithParam<RunCase> {};

TEST_P(SceneRun, ExitCodeIsTheLevelHeard) {
  const RunCase& c = GetParam();
  TempDir dir;
  std::vector<std::string> sim = {"--scene", WriteScene(dir)};
  sim.insert(sim.end(), c.sim.begin(), c.sim.end());
  std::vector<std::string> switches = c.switches;
  switches.push_back("/Q");
  SimResult r = RunSim(sim, switches, dir);
  ASSERT_NE(r.exitCode, 255) << r.out;
  EXPECT_NEAR(r.exitCode, c.level, 3) << r.out;
}

INSTANTIATE_TEST_SUITE_P(
    Readers, SceneRun,
    testing::Values(
        // The table reader (266), on and off the station, in and out of its mode.
        RunCase{{}, {"/F:909k", "/M:AM"}, 78},
        RunCase{{}, {"/F:913k", "/M:AM"}, 78},
        RunCase{{}, {"/F:930k", "/M:AM"}, 7},
        RunCase{{}, {"/F:909k", "/M:W"}, 7},
        RunCase{{}, {"/F:7.03", "/M:CW"}, 65},
        RunCase{{}, {"/F:101.5", "/M:W"}, 90},
        RunCase{{}, {"/F:124.35", "/M:N"}, 40},  // a station of every mode
        // The formula reader of model 256 (only ever met warm).
        RunCase{{"--model", "256", "--warm"}, {"/F:909k", "/M:AM"}, 78},
        RunCase{{"--model", "256", "--warm"}, {"/F:145.5", "/M:N"}, 60},
        RunCase{{"--model", "256", "--warm"}, {"/F:101.5", "/M:W"}, 90},
        // The third-series reader and the second series.
        RunCase{{"--model", "512"}, {"/F:145.5", "/M:N"}, 60},
        RunCase{{"--model", "522"}, {"/F:909k", "/M:AM"}, 78},
        RunCase{{"--model", "532"}, {"/F:101.5", "/M:W"}, 90},
        RunCase{{"--model", "311"}, {"/F:145.5", "/M:N"}, 60},
        RunCase{{"--model", "562"}, {"/F:124.35", "/M:AM"}, 40},
        // The product detector: CW straight on the synthesizer, or (the
        // sidebands, and CW on some models) through the IF shift, on both
        // sides of each series' crossover.
        RunCase{{"--model", "306"}, {"/F:7.03", "/M:CW"}, 65},
        RunCase{{"--model", "306"}, {"/F:600", "/M:LSB"}, 50},
        RunCase{{"--model", "522"}, {"/F:600", "/M:USB"}, 50},
        RunCase{{"--model", "512"}, {"/F:7.03", "/M:CW"}, 65},
        RunCase{{"--model", "512"}, {"/F:600", "/M:LSB"}, 50},
        RunCase{{"--model", "311"}, {"/F:900", "/M:USB"}, 55},
        RunCase{{"--model", "768"}, {"/F:600", "/M:CW"}, 50},
        RunCase{{"--model", "532"}, {"/F:7.03", "/M:CW"}, 65},
        RunCase{{"--model", "532"}, {"/F:900", "/M:USB"}, 55},
        RunCase{{"--model", "582"}, {"/F:600", "/M:LSB"}, 50},
        RunCase{{"--model", "532"}, {"/F:7.05", "/M:CW"}, 7},
        // Switched off, the receiver hears nothing at all.
        RunCase{{}, {"/F:909k", "/M:AM", "/POW:OFF"}, 0},
        // A fixed meter value wins for its command, and only for it.
        RunCase{{"--meter", "42=100"}, {"/F:100", "/M:AM"}, 48},
        RunCase{{"--meter", "41=100"}, {"/F:909k", "/M:AM"}, 78}));

// With --state every run after the first starts warm; the scene follows the
// receiver's tuning across the runs.
TEST(SceneRunWarm, FollowsTheReceiverAcrossRuns) {
  TempDir dir;
  std::vector<std::string> sim = {"--scene", WriteScene(dir), "--state", dir.File("rx.state")};
  struct Step {
    const char* frequency;
    const char* mode;
    int level;
  } steps[] = {{"/F:909k", "/M:AM", 78}, {"/F:101.5", "/M:W", 90}, {"/F:101.9", "/M:W", 7},
               {"/F:909k", "/M:AM", 78}};
  for (const Step& s : steps) {
    SimResult r = RunSim(sim, {s.frequency, s.mode, "/Q"}, dir);
    EXPECT_NEAR(r.exitCode, s.level, 3) << s.frequency << " " << r.out;
  }
}

// Every station of the sample scene, tuned in the first of its modes that
// model 266 has, on the card and on an external unit on COM2: the unit has no
// power switch, so it hears the band as the card does. Between two stations
// the meter shows the noise.
TEST(SceneRunSample, EveryStationOnTheCardAndOnCom2) {
  sim::Scene scene;
  std::string error;
  ASSERT_TRUE(sim::LoadScene(TESS_SOURCE_DIR "/examples/band.scene", &scene, &error)) << error;
  ASSERT_FALSE(scene.stations.empty());
  const char* const kSwitch[] = {"CW", "AM", "N", "W"};  // the modes model 266 has
  for (const std::vector<std::string>& place : {std::vector<std::string>{}, {"--at", "com2"}}) {
    const std::string port = place.empty() ? "/P:180" : "/P:2";
    for (const sim::Station& st : scene.stations) {
      int mode = 0;
      while (mode < 4 && (st.modes & sim::ModeBit(mode)) == 0) ++mode;
      ASSERT_LT(mode, 4) << "line " << st.line;
      TempDir dir;
      std::vector<std::string> sim = {"--scene", TESS_SOURCE_DIR "/examples/band.scene"};
      sim.insert(sim.end(), place.begin(), place.end());
      const std::string f = "/F:" + std::to_string(st.frequencyHz) + "Hz";
      const SimResult r = RunSim(sim, {port, f, std::string("/M:") + kSwitch[mode], "/Q"}, dir);
      EXPECT_NEAR(r.exitCode, st.level, 3) << port << " " << f << " (line " << st.line << ")";
    }
    TempDir dir;
    std::vector<std::string> sim = {"--scene", TESS_SOURCE_DIR "/examples/band.scene"};
    sim.insert(sim.end(), place.begin(), place.end());
    EXPECT_NEAR(RunSim(sim, {port, "/F:7.09", "/M:CW", "/Q"}, dir).exitCode, scene.noise, 3) << port;
  }
}

TEST(SceneRunErrors, BadOrMissingSceneStopsTheRig) {
  TempDir dir;
  struct Case {
    std::string path;
    std::string says;
  } cases[] = {
      {WriteScene(dir, "noise 5\n909000 9000 loud\n"), "band.scene:2: level \"loud\""},
      {dir.File("missing.scene"), "missing.scene"},
  };
  for (const Case& c : cases) {
    SimOptions options;
    options.scene = c.path;
    options.programPath = dir.File("TESSCTL.EXE");
    Rig rig(options);
    EXPECT_NE(rig.error().find(c.says), std::string::npos) << rig.error();
  }
}

}  // namespace
}  // namespace tess::test
