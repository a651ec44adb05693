// Whole runs of the program against the virtual receiver through
// Rig::RunProgram: what the receiver ends up tuned to, the state it keeps
// between runs, and runs against a failing receiver, which must end.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <regex>

#include "sim/state_file.h"
#include "support/sim_run.h"

namespace tess::test {
namespace {

// The frequencies named by the last "# tuned" event of a log.
std::vector<double> LastTuned(const std::vector<std::string>& log) {
  std::vector<double> hz;
  for (const auto& line : log) {
    if (line.rfind("# tuned ", 0) != 0) continue;
    hz.clear();
    std::string rest = line.substr(8);
    size_t at = 0;
    while (at < rest.size()) {
      size_t end = rest.find(" or ", at);
      hz.push_back(std::atof(rest.substr(at, end - at).c_str()));
      if (end == std::string::npos) break;
      at = end + 4;
    }
  }
  return hz;
}

struct TuneCase {
  std::vector<std::string> sim;
  const char* frequency;
  double hz;
};

TEST(RigRun, TheReceiverEndsUpTunedToTheRequest) {
  const TuneCase cases[] = {
      {{"--model", "266"}, "/F:100", 100e6},
      {{"--model", "266", "--xtal", "25.6"}, "/F:100", 100e6},  // found by the reference test
      {{"--model", "306"}, "/F:1234.5", 1234.5e6},
      {{"--model", "512", "--us"}, "/F:7.05", 7.05e6},
      {{"--model", "522"}, "/F:433.92", 433.92e6},
      {{"--model", "311"}, "/F:145.5", 145.5e6},
      {{"--model", "532", "--us"}, "/F:600", 600e6},
      {{"--model", "562"}, "/F:2000", 2000e6},
      {{"--model", "582"}, "/F:2050.5", 2050.5e6},
      {{"--model", "768"}, "/F:1200", 1200e6},
      {{"--model", "266", "--warm"}, "/F:27.125", 27.125e6},
  };
  for (const TuneCase& c : cases) {
    TempDir dir;
    SimResult r = RunSim(c.sim, {c.frequency, "/M:AM"}, dir);
    SCOPED_TRACE(c.sim[1] + " " + c.frequency + "\n" + r.out);
    std::vector<double> tuned = LastTuned(r.log);
    ASSERT_FALSE(tuned.empty());
    double nearest = tuned[0];
    for (double t : tuned) {
      if (std::fabs(t - c.hz) < std::fabs(nearest - c.hz)) nearest = t;
    }
    EXPECT_NEAR(nearest, c.hz, 100.0);
  }
}

TEST(RigRun, ConsecutiveRunsMeetAReceiverThatKeptRunning) {
  TempDir dir;
  std::string state = dir.File("rx.state");
  SimResult first = RunSim({"--model", "311", "--state", state}, {"/F:7.05", "/V:9"}, dir);
  ASSERT_TRUE(Contains(first.out, "A TQ-1550i was found at port 180\n")) << first.out;
  sim::ReceiverState s;
  bool exists = false;
  std::string error;
  ASSERT_TRUE(sim::LoadStateFile(state, &s, &exists, &error)) << error;
  ASSERT_TRUE(exists);
  EXPECT_TRUE(s.running);
  EXPECT_TRUE(s.power);
  EXPECT_EQ(s.volume, 9);
  EXPECT_EQ(s.block[0] | s.block[1] << 8 | s.block[2] << 16 | s.block[3] << 24, 7050000);
  EXPECT_EQ(s.block[13] | s.block[14] << 8, 311);

  SimResult second = RunSim({"--model", "311", "--state", state}, {"/Q"}, dir);
  EXPECT_EQ(second.out.find("Setting up series II receiver: "), 0u) << second.out;
  for (const auto& line : second.log) EXPECT_EQ(line.find("# power on"), std::string::npos);
  // The second run brought its own settings file's frequency along.
  EXPECT_NEAR(LastTuned(second.log).at(0), 7.05e6, 100.0);
}

TEST(RigRun, StateFileOfAnotherModelOrDamagedIsRefused) {
  TempDir dir;
  std::string state = dir.File("rx.state");
  RunSim({"--model", "266", "--state", state}, {}, dir);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--model", "562", "--state", state},
        std::vector<std::string>{"--state", dir.path}}) {
    sim::SimOptions o;
    std::vector<std::string> all = {"tessctl-sim"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    std::string error;
    ASSERT_GT(sim::ParseSimOptions(static_cast<int>(argv.size()), argv.data(), &o, &error), 0) << error;
    sim::Rig rig(o);
    EXPECT_FALSE(rig.error().empty()) << args[1];
  }
}

TEST(RigRun, CardAtAnotherBase) {
  TempDir dir;
  SimResult r = RunSim({"--at", "1a8"}, {"/P:1a8"}, dir);
  EXPECT_TRUE(Contains(r.out, "A TQ-1000i was found at port 1a8\n")) << r.out;
  SimResult elsewhere = RunSim({"--at", "1a8"}, {"/P:180", "/Q"}, dir);
  EXPECT_EQ(elsewhere.out, "Could not find a Tessaro receiver at port 180\n");
}

TEST(RigRun, AFailingReceiverStillLetsTheRunEnd) {
  struct Case {
    const char* fault;
    bool found;
  };
  const Case cases[] = {
      {"silent", false}, {"garbage=1", false}, {"cut-after=0", false},
      // The controller behind a stuck card still greets after a reset, and
      // dies in the middle of the cold start: found, but nothing gets through.
      {"stuck-busy", true}, {"cut-after=40", true},
  };
  for (const Case& c : cases) {
    TempDir dir;
    SimResult r = RunSim({"--fault", c.fault}, {"/P:180", "/Q"}, dir);
    SCOPED_TRACE(c.fault);
    if (c.found) {
      EXPECT_EQ(r.out.find("Could not find"), std::string::npos) << r.out;
    } else {
      EXPECT_EQ(r.out, "Could not find a Tessaro receiver at port 180\n");
      EXPECT_EQ(r.exitCode, 255);
    }
  }
}

TEST(RigRun, LogFileHasOneLinePerByteAndEvents) {
  TempDir dir;
  std::string path = dir.File("run.log");
  SimResult r = RunSim({"--log", path}, {"/Q"}, dir);
  std::ifstream f(path);
  std::string line;
  std::vector<std::string> lines;
  while (std::getline(f, line)) lines.push_back(line);
  EXPECT_EQ(lines, r.log);
  const std::regex byteLine("[0-9]+\\.[0-9]{3} [<>] [0-9a-f]{2}");
  size_t bytes = 0;
  for (const auto& l : lines) {
    if (l[0] == '#') continue;
    EXPECT_TRUE(std::regex_match(l, byteLine)) << l;
    ++bytes;
  }
  EXPECT_GT(bytes, 100u);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "# reset"), lines.end());
}

TEST(RigRun, NoReceiverAtAll) {
  TempDir dir;
  SimOptions o;
  o.none = true;
  Rig rig(o);
  EXPECT_EQ(rig.controller(), nullptr);
  SimResult r = RunSim({"--none", "--state", dir.File("rx.state")}, {"/P:180", "/Q"}, dir);
  EXPECT_EQ(r.exitCode, 255);
  EXPECT_FALSE(std::filesystem::exists(dir.File("rx.state")));
}

}  // namespace
}  // namespace tess::test
