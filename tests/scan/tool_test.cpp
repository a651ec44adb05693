// tessctl-scan as a user runs it, on the virtual receiver listening to the
// sample band: the stations it lists against the scene file and against what
// the one-shot program reads at each station, refused steps in the tables, a
// repeated scan's rows, and a scan stopped with Ctrl-C.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "scan/units.h"
#include "sim/scene.h"
#include "support/daemon.h"
#include "support/sim_run.h"

namespace tess::test {
namespace {

const std::string kScene = std::string(TESS_SOURCE_DIR) + "/examples/band.scene";

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

std::vector<std::string> Split(const std::string& line, const std::string& sep) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t at = line.find(sep, start);
    out.push_back(line.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) break;
    start = at + sep.size();
  }
  return out;
}

// Starts tessctl-scan with `args`, standard output and error into files in
// `dir`, standard input from /dev/null. Returns the process id.
pid_t StartScan(const std::vector<std::string>& args, const TempDir& dir) {
  std::vector<std::string> all = {TESS_SCAN_BINARY};
  all.insert(all.end(), args.begin(), args.end());
  const std::string out = dir.File("stdout"), err = dir.File("stderr");
  pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (!freopen("/dev/null", "r", stdin) || !freopen(out.c_str(), "w", stdout) || !freopen(err.c_str(), "w", stderr)) _exit(127);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

struct ScanRun {
  int exitCode = -1;
  std::string out, err;
};

ScanRun Finish(pid_t pid, const TempDir& dir) {
  int status = 0;
  ScanRun r;
  if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) r.exitCode = WEXITSTATUS(status);
  r.out = ReadFile(dir.File("stdout"));
  r.err = ReadFile(dir.File("stderr"));
  return r;
}

ScanRun RunScan(const std::vector<std::string>& args, const TempDir& dir) { return Finish(StartScan(args, dir), dir); }

struct Found {
  uint64_t hz;
  int level;
  uint64_t width;
};

// The station lines: "frequency_hz level width_hz", after an optional "#" header.
std::vector<Found> StationsOf(const std::string& out) {
  std::vector<Found> found;
  for (const std::string& line : Lines(out)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream in(line);
    Found f{};
    in >> f.hz >> f.level >> f.width;
    EXPECT_FALSE(in.fail()) << line;
    std::string rest;
    EXPECT_FALSE(in >> rest) << "extra field in " << line;
    found.push_back(f);
  }
  return found;
}

struct Band {
  const char* what;
  std::vector<std::string> receiver;  // tessctl-sim receiver options beside --scene
  const char* start;
  const char* stop;
  const char* step;
  const char* mode;
};

void PrintTo(const Band& b, std::ostream* os) { *os << b.what; }

class SampleBand : public testing::TestWithParam<Band> {};

// Every station of the scene inside the band and heard in the mode is listed
// once, within half a step of its frequency (a sweep cannot place it closer),
// at the level the one-shot program reads when tuned to it, with a width no
// wider than its band plus a step; nothing else is listed.
TEST_P(SampleBand, FindsEveryStationOfTheSceneAndNothingElse) {
  const Band& b = GetParam();
  sim::Scene scene;
  std::string error;
  ASSERT_TRUE(sim::LoadScene(kScene, &scene, &error)) << error;
  uint64_t start = 0, stop = 0, step = 0;
  ASSERT_TRUE(scan::ParseFrequency(b.start, &start) && scan::ParseFrequency(b.stop, &stop) &&
              scan::ParseFrequency(b.step, &step));
  const int16_t mode = scan::ParseMode(b.mode);

  TempDir dir;
  std::vector<std::string> args = {"--sim", "--scene", kScene};
  args.insert(args.end(), b.receiver.begin(), b.receiver.end());
  args.insert(args.end(), {"--start", b.start, "--stop", b.stop, "--step", b.step, "--mode", b.mode});
  ScanRun run = RunScan(args, dir);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.err, "") << "standard error is not a terminal: no progress, no summary";
  std::vector<Found> found = StationsOf(run.out);

  size_t expected = 0;
  for (const sim::Station& st : scene.stations) {
    if (st.frequencyHz < start || st.frequencyHz > stop || (st.modes & sim::ModeBit(mode)) == 0) continue;
    ++expected;
    // What the receiver's meter shows for this station: the one-shot program's exit code.
    std::vector<std::string> sim = {"--scene", kScene};
    sim.insert(sim.end(), b.receiver.begin(), b.receiver.end());
    TempDir oneShotDir;
    SimResult oneShot = RunSim(sim, {"/F:" + std::to_string(st.frequencyHz) + "Hz", "/M:" + std::string(b.mode), "/Q"}, oneShotDir);
    ASSERT_NE(oneShot.exitCode, 255) << oneShot.out;
    int matches = 0;
    for (const Found& f : found) {
      const uint64_t off = f.hz > st.frequencyHz ? f.hz - st.frequencyHz : st.frequencyHz - f.hz;
      if (off * 2 > step) continue;
      ++matches;
      EXPECT_EQ(f.level, oneShot.exitCode) << "station " << st.frequencyHz;
      EXPECT_GE(f.width, step);
      EXPECT_LE(f.width, st.bandwidthHz + step) << "station " << st.frequencyHz;
    }
    EXPECT_EQ(matches, 1) << "station " << st.frequencyHz << " (scene line " << st.line << ")\n" << run.out;
  }
  EXPECT_GT(expected, 0u);
  EXPECT_EQ(found.size(), expected) << run.out;
}

INSTANTIATE_TEST_SUITE_P(
    Bands, SampleBand,
    testing::Values(Band{"medium wave, AM, 9 kHz channels", {}, "522k", "1710k", "9k", "AM"},
                    Band{"shortwave broadcast, AM", {}, "5.9M", "12.1M", "5k", "AM"},
                    Band{"40 m telegraphy", {}, "7.0M", "7.2M", "500Hz", "CW"},
                    Band{"FM broadcast on a third-series model", {"--model", "532"}, "87.5M", "108M", "50k", "FMW"},
                    Band{"FM broadcast on the card", {}, "87.5M", "108M", "50k", "FMW"},
                    Band{"FM broadcast, the mode by its letter", {}, "87.5M", "108M", "50k", "W"},
                    Band{"FM broadcast on COM2", {"--at", "com2"}, "87.5M", "108M", "50k", "FMW"},
                    Band{"air band on COM2", {"--at", "com2"}, "118M", "137M", "25k", "AM"},
                    Band{"air band, AM", {}, "118M", "137M", "25k", "AM"},
                    Band{"2 m narrow FM", {}, "144M", "146M", "12.5k", "FMN"}),
    [](const testing::TestParamInfo<Band>& info) { return "Band" + std::to_string(info.index); });

// The step CSV's rows: time,sweep,frequency_hz,level,refused.
struct CsvRow {
  std::string time;
  int sweep;
  uint64_t hz;
  std::string level;
  int refused;
};
std::vector<CsvRow> ReadStepCsv(const std::string& path) {
  std::vector<std::string> lines = Lines(ReadFile(path));
  std::vector<CsvRow> rows;
  EXPECT_FALSE(lines.empty());
  if (lines.empty()) return rows;
  EXPECT_EQ(lines[0], "time,sweep,frequency_hz,level,refused");
  for (size_t i = 1; i < lines.size(); ++i) {
    std::vector<std::string> f = Split(lines[i], ",");
    EXPECT_EQ(f.size(), 5u) << lines[i];
    if (f.size() != 5) continue;
    rows.push_back({f[0], std::stoi(f[1]), std::stoull(f[2]), f[3], std::stoi(f[4])});
  }
  return rows;
}

TEST(ScanTool, StepsOutsideTheModelsRangeAreMarkedRefusedWithNoLevel) {
  // Model 266 tunes 500 kHz to 1300 MHz.
  struct Case {
    const char* start;
    const char* stop;
    const char* step;
    uint64_t low, high;  // the steps it takes
  } cases[] = {{"400k", "700k", "50k", 500000, 1300000000}, {"1299.8M", "1300.2M", "100k", 500000, 1300000000}};
  for (const Case& c : cases) {
    TempDir dir;
    ScanRun run = RunScan({"--sim", "--scene", kScene, "--start", c.start, "--stop", c.stop, "--step", c.step,
                           "--mode", "AM", "--csv", dir.File("steps.csv"), "--heatmap-csv", dir.File("heat.csv")},
                          dir);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    int refused = 0;
    for (const CsvRow& r : ReadStepCsv(dir.File("steps.csv"))) {
      const bool outside = r.hz < c.low || r.hz > c.high;
      EXPECT_EQ(r.refused, outside ? 1 : 0) << r.hz;
      EXPECT_EQ(r.level.empty(), outside) << r.hz;
      refused += r.refused;
    }
    EXPECT_EQ(refused, 2) << c.start;
    // The heat-map rows cover the steps taken only.
    for (const std::string& line : Lines(ReadFile(dir.File("heat.csv")))) {
      std::vector<std::string> f = Split(line, ", ");
      ASSERT_GE(f.size(), 7u);
      EXPECT_GE(std::stoull(f[2]), c.low);
      EXPECT_LE(std::stoull(f[3]) - std::stoull(f[4]), c.high);
    }
  }
}

TEST(ScanTool, AModeTheModelLacksRefusesEveryStepAndFindsNothing) {
  TempDir dir;
  // Model 266 has CW, AM, FMN and FMW only.
  ScanRun run = RunScan({"--sim", "--scene", kScene, "--start", "14.2M", "--stop", "14.25M", "--step", "5k",
                         "--mode", "USB", "--csv", dir.File("steps.csv")},
                        dir);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.err.find("refused"), std::string::npos) << run.err;
  std::vector<CsvRow> rows = ReadStepCsv(dir.File("steps.csv"));
  EXPECT_EQ(rows.size(), 11u);
  for (const CsvRow& r : rows) EXPECT_TRUE(r.refused == 1 && r.level.empty()) << r.hz;
  EXPECT_TRUE(StationsOf(run.out).empty()) << run.out;
}

TEST(ScanTool, ARangeWhollyOutsideTheReceiverIsAnErrorBeforeAnythingIsTuned) {
  TempDir dir;
  ScanRun run = RunScan({"--sim", "--scene", kScene, "--log", dir.File("bytes.log"), "--start", "1400M", "--stop",
                         "1500M", "--step", "1M", "--mode", "AM", "--csv", dir.File("steps.csv")},
                        dir);
  EXPECT_EQ(run.exitCode, 255);
  EXPECT_NE(run.err.find("wholly outside"), std::string::npos) << run.err;
  EXPECT_TRUE(run.out.empty()) << run.out;
  EXPECT_TRUE(ReadStepCsv(dir.File("steps.csv")).empty());
  // Opening the receiver tunes it where it was; nothing of the scan's range.
  for (const std::string& line : Lines(ReadFile(dir.File("bytes.log")))) {
    EXPECT_EQ(line.find("# tuned 14"), std::string::npos) << line;
  }
}

// The heat-map rows of a file: each "date, time, low, high, step, samples,
// levels..." with one level per step of the segment.
std::vector<std::vector<std::string>> ReadHeatmap(const std::string& path) {
  std::vector<std::vector<std::string>> rows;
  for (const std::string& line : Lines(ReadFile(path))) {
    std::vector<std::string> f = Split(line, ", ");
    EXPECT_GE(f.size(), 7u) << line;
    if (f.size() < 7) continue;
    const uint64_t low = std::stoull(f[2]), high = std::stoull(f[3]), step = std::stoull(f[4]);
    EXPECT_EQ((high - low) / step, f.size() - 6) << line.substr(0, 80);
    EXPECT_EQ(f[5], "1");
    rows.push_back(f);
  }
  return rows;
}

TEST(ScanTool, ARepeatedScanHasOneHeatmapRowPerSweep) {
  TempDir dir;
  ScanRun run = RunScan({"--sim", "--scene", kScene, "--start", "87.5M", "--stop", "108M", "--step", "50k", "--mode",
                         "FMW", "--repeat", "3", "--csv", dir.File("steps.csv"), "--heatmap-csv", dir.File("heat.csv"),
                         "--waterfall", dir.File("waterfall.png")},
                        dir);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  std::vector<std::vector<std::string>> heat = ReadHeatmap(dir.File("heat.csv"));
  ASSERT_EQ(heat.size(), 3u);
  for (const auto& row : heat) {
    EXPECT_EQ(row[2], "87500000");
    EXPECT_EQ(row[3], "108050000");
    EXPECT_EQ(row[4], "50000");
    EXPECT_EQ(row.size(), 6u + 411u);
  }
  std::vector<CsvRow> steps = ReadStepCsv(dir.File("steps.csv"));
  ASSERT_EQ(steps.size(), 3u * 411u);
  for (size_t i = 0; i < steps.size(); ++i) {
    EXPECT_EQ(steps[i].sweep, static_cast<int>(i / 411) + 1);
    EXPECT_EQ(steps[i].hz, 87500000u + (i % 411) * 50000u);
    // The heat-map row holds the same reading.
    EXPECT_EQ(heat[i / 411][6 + i % 411], steps[i].level);
  }
  EXPECT_EQ(StationsOf(run.out).size(), 4u);
}

// Ctrl-C during the second sweep of a scan repeated until interrupted: the
// program ends with every output complete for what it swept, and the
// receiver is closed properly, so the next one-shot run warm-starts.
TEST(ScanTool, CtrlCMidSweepLeavesCompleteOutputsAndAReceiverThatWarmStarts) {
  TempDir dir;
  const std::string state = dir.File("receiver.state");
  const std::string csv = dir.File("steps.csv"), heat = dir.File("heat.csv");
  pid_t pid = StartScan({"--sim", "--scene", kScene, "--state", state, "--start", "87.5M", "--stop", "108M", "--step",
                         "50k", "--mode", "FMW", "--repeat", "0", "--csv", csv, "--heatmap-csv", heat, "--spectrum",
                         dir.File("spectrum.svg"), "--waterfall", dir.File("waterfall.png")},
                        dir);
  ASSERT_GT(pid, 0);
  // Wait until the second sweep is under way.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (ReadFile(csv).find(",2,9") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  kill(pid, SIGINT);
  ScanRun run = Finish(pid, dir);
  ASSERT_EQ(run.exitCode, 0) << run.err;

  // The step CSV: whole rows only, ending with a line end.
  const std::string text = ReadFile(csv);
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  std::vector<CsvRow> steps = ReadStepCsv(csv);
  ASSERT_GT(steps.size(), 411u);
  const int lastSweep = steps.back().sweep;
  const bool lastComplete = steps.size() % 411 == 0;
  // The heat-map rows: the complete sweeps, each whole.
  std::vector<std::vector<std::string>> rows = ReadHeatmap(heat);
  EXPECT_EQ(static_cast<int>(rows.size()), lastComplete ? lastSweep : lastSweep - 1);
  for (const auto& row : rows) EXPECT_EQ(row.size(), 6u + 411u);
  // The stations of the last complete sweep, and both pictures.
  EXPECT_EQ(StationsOf(run.out).size(), 4u);
  EXPECT_FALSE(ReadFile(dir.File("spectrum.svg")).empty());
  EXPECT_FALSE(ReadFile(dir.File("waterfall.png")).empty());

  // The next run finds the receiver running: a warm start, no reset.
  SimResult next = RunSim({"--state", state, "--log", dir.File("next.log")}, {"/F:101.5", "/M:W", "/Q"}, dir);
  EXPECT_NE(next.exitCode, 255) << next.out;
  const std::string log = ReadFile(dir.File("next.log"));
  EXPECT_EQ(log.find("# reset"), std::string::npos) << log.substr(0, 400);
  EXPECT_EQ(log.find("# power"), std::string::npos);
}

// Ctrl-C during the first sweep of a long scan: no sweep is complete, so
// the heat-map rows, the pictures and the station list show the steps the
// sweep took so far, exactly those of the step CSV.
TEST(ScanTool, CtrlCInTheFirstSweepKeepsTheStepsItTook) {
  TempDir dir;
  const std::string csv = dir.File("steps.csv"), heat = dir.File("heat.csv");
  // Half a million steps: far more than the test waits for.
  pid_t pid = StartScan({"--sim", "--scene", kScene, "--start", "87.5M", "--stop", "97.5M", "--step", "20Hz", "--mode",
                         "FMW", "--csv", csv, "--heatmap-csv", heat, "--spectrum", dir.File("spectrum.png"),
                         "--waterfall", dir.File("waterfall.png")},
                        dir);
  ASSERT_GT(pid, 0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (Lines(ReadFile(csv)).size() < 2000 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  kill(pid, SIGINT);
  ScanRun run = Finish(pid, dir);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  std::vector<CsvRow> steps = ReadStepCsv(csv);
  ASSERT_GE(steps.size(), 1999u);
  ASSERT_LT(steps.size(), 500001u);
  std::vector<std::vector<std::string>> rows = ReadHeatmap(heat);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][2], "87500000");
  ASSERT_EQ(rows[0].size() - 6, steps.size());
  for (size_t i = 0; i < steps.size(); ++i) {
    EXPECT_EQ(steps[i].sweep, 1);
    EXPECT_EQ(rows[0][6 + i], steps[i].level);
  }
  EXPECT_EQ(Lines(run.out).size(), 1u) << run.out;  // the header: no station in the first few kHz
  EXPECT_FALSE(ReadFile(dir.File("spectrum.png")).empty());
  EXPECT_FALSE(ReadFile(dir.File("waterfall.png")).empty());
}

// Through a running tessctld on the virtual receiver: the same readings
// as a scan that opens the virtual receiver itself, refused steps marked
// from the server's refusals, the range checked against the server's
// receive ranges, and another client served between the scan's commands.
TEST(ScanTool, ThroughAServerReadsWhatTheReceiverItselfReads) {
  TempDir dir;
  Daemon daemon({"--sim", "--scene", kScene}, dir.File("daemon.err"));
  ASSERT_TRUE(daemon.ready) << daemon.Stderr();
  const std::string server = "127.0.0.1:" + std::to_string(daemon.port());

  // Another client holds a connection open for the whole scan.
  rigctl::Client other;
  ASSERT_TRUE(daemon.Connect(&other));

  const std::vector<std::string> band = {"--start", "87.5M", "--stop", "108M", "--step", "50k", "--mode", "FMW"};
  std::vector<std::string> viaServer = {"--server", server, "--csv", dir.File("server.csv")};
  viaServer.insert(viaServer.end(), band.begin(), band.end());
  ScanRun a = RunScan(viaServer, dir);
  ASSERT_EQ(a.exitCode, 0) << a.err;
  std::vector<std::string> local = {"--sim", "--scene", kScene, "--csv", dir.File("local.csv")};
  local.insert(local.end(), band.begin(), band.end());
  TempDir localDir;
  ScanRun b = RunScan(local, localDir);
  ASSERT_EQ(b.exitCode, 0) << b.err;
  EXPECT_EQ(a.out, b.out);
  EXPECT_EQ(StationsOf(a.out).size(), 4u);
  std::vector<CsvRow> ra = ReadStepCsv(dir.File("server.csv")), rb = ReadStepCsv(dir.File("local.csv"));
  ASSERT_EQ(ra.size(), rb.size());
  for (size_t i = 0; i < ra.size(); ++i) {
    EXPECT_EQ(ra[i].hz, rb[i].hz);
    EXPECT_EQ(ra[i].level, rb[i].level) << ra[i].hz;
  }

  // The other client is still served, and the receiver is where the scan left it.
  rigctl::Reply reply;
  ASSERT_TRUE(other.Ask("f", &reply));
  EXPECT_EQ(reply.Value("Frequency"), "108000000");

  // Off the top of model 266's range the server refuses the steps.
  ScanRun top = RunScan({"--server", server, "--start", "1299.8M", "--stop", "1300.2M", "--step", "100k", "--mode",
                         "AM", "--csv", dir.File("top.csv")},
                        dir);
  ASSERT_EQ(top.exitCode, 0) << top.err;
  int refused = 0;
  for (const CsvRow& r : ReadStepCsv(dir.File("top.csv"))) {
    EXPECT_EQ(r.refused == 1, r.hz > 1300000000u) << r.hz;
    refused += r.refused;
  }
  EXPECT_EQ(refused, 2);

  ScanRun outside =
      RunScan({"--server", server, "--start", "1400M", "--stop", "1500M", "--step", "1M", "--mode", "AM"}, dir);
  EXPECT_EQ(outside.exitCode, 255);
  EXPECT_NE(outside.err.find("wholly outside"), std::string::npos) << outside.err;
  EXPECT_EQ(daemon.Stop(), 0) << daemon.Stderr();
}

// Stations on channels are listed on exactly those channels, whatever the
// steps: the FM band in 100 kHz steps (the card's run of a station reaches a
// step further above it than below), the medium wave in steps that miss the
// 9 kHz channels, the air band and 2 m in steps finer than their channels,
// and telegraphy, which has no channels, on a raster given with --raster.
// The frequencies here are bare numbers: MHz.
TEST(ScanTool, StationsOnChannelsAreListedOnTheirChannels) {
  struct Case {
    std::vector<std::string> args;
    std::vector<uint64_t> hz;
  } cases[] = {
      {{"--start", "88", "--stop", "108", "--step", "0.1", "--mode", "W"},
       {88'100'000, 94'600'000, 101'500'000, 104'900'000}},
      {{"--at", "com2", "--start", "88", "--stop", "108", "--step", "0.1", "--mode", "W"},
       {88'100'000, 94'600'000, 101'500'000, 104'900'000}},
      {{"--start", "87.5", "--stop", "108", "--step", "0.05", "--mode", "FMW"},
       {88'100'000, 94'600'000, 101'500'000, 104'900'000}},
      {{"--start", "0.531", "--stop", "1.602", "--step", "5k", "--mode", "AM"}, {603'000, 909'000, 1'215'000}},
      {{"--start", "118", "--stop", "125", "--step", "2.5k", "--mode", "AM"}, {118'100'000, 121'500'000, 124'350'000}},
      {{"--start", "144", "--stop", "146", "--step", "5k", "--mode", "N"}, {145'500'000, 145'725'000}},
      {{"--start", "7", "--stop", "7.2", "--step", "300Hz", "--mode", "CW", "--raster", "1k"},
       {7'020'000, 7'030'000, 7'150'000}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    std::vector<std::string> args = {"--sim", "--scene", kScene};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ScanRun run = RunScan(args, dir);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::vector<uint64_t> hz;
    for (const Found& f : StationsOf(run.out)) hz.push_back(f.hz);
    EXPECT_EQ(hz, c.hz) << run.out;
  }
}

// An option of the virtual receiver after the scan's own is named as one,
// with where it goes; the scan's own and unknown options are told apart.
TEST(ScanTool, AReceiverOptionAfterTheScansOwnSaysWhereItGoes) {
  struct Case {
    std::vector<std::string> tail;
    std::string message;
  } cases[] = {
      {{"--scene", "x"}, "--scene is an option of the virtual receiver: put it right after --sim"},
      {{"--model=532"}, "--model is an option of the virtual receiver: put it right after --sim"},
      {{"--us"}, "--us is an option of the virtual receiver: put it right after --sim"},
      {{"--bogus"}, "unknown option --bogus"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    std::vector<std::string> args = {"--sim", "--start", "88", "--stop", "108", "--step", "0.1", "--mode", "W"};
    args.insert(args.end(), c.tail.begin(), c.tail.end());
    ScanRun run = RunScan(args, dir);
    EXPECT_EQ(run.exitCode, 255);
    EXPECT_NE(run.err.find("tessctl-scan: " + c.message), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("is an option of") != std::string::npos, c.message.find("is an option of") != std::string::npos)
        << run.err;
    EXPECT_TRUE(run.out.empty());
  }
  // A bare number that only makes sense in Hz is refused as MHz, with the way to write it.
  TempDir dir;
  ScanRun hz = RunScan({"--sim", "--start", "7050000", "--stop", "7.2", "--step", "1k", "--mode", "CW"}, dir);
  EXPECT_EQ(hz.exitCode, 255);
  EXPECT_NE(hz.err.find("7050000Hz"), std::string::npos) << hz.err;
}

TEST(ScanTool, BadCommandLinesAreRefusedBeforeTheReceiverIsOpened) {
  const std::vector<std::vector<std::string>> bad = {
      {"--sim", "--start", "88M", "--stop", "108M", "--step", "50k"},                     // no mode
      {"--sim", "--start", "88M", "--stop", "87M", "--step", "50k", "--mode", "W"},       // stop below start
      {"--sim", "--start", "88M", "--stop", "108M", "--step", "0", "--mode", "W"},
      {"--sim", "--start", "eighty", "--stop", "108M", "--step", "50k", "--mode", "W"},
      {"--sim", "--start", "88M", "--stop", "108M", "--step", "50k", "--mode", "FM"},
      {"--sim", "--start", "88M", "--stop", "108M", "--step", "50k", "--mode", "W", "--spectrum", "x.gif"},
      {"--sim", "--model", "999", "--start", "88M", "--stop", "108M", "--step", "50k", "--mode", "W"},
      {"--start", "88M", "--stop", "108M", "--step", "50k", "--mode", "W", "--model", "266"},  // receiver option without --sim
      {"--server", "127.0.0.1:4532", "--sim", "--start", "88M", "--stop", "108M", "--step", "50k", "--mode", "W"},
      {"--server", "127.0.0.1", "--start", "88M", "--stop", "108M", "--step", "50k", "--mode", "W"},  // no port
      {"--sim", "--start", "88M", "--stop", "108M", "--step", "50k", "--mode", "W", "--scene", "x"},  // after a scan option
      {"--sim", "--start", "88", "--stop", "108", "--step", "0.1", "--mode", "W", "--raster", "0"},
      {"--sim", "--start", "88", "--stop", "108", "--step", "0.1", "--mode", "W", "--raster", "200M"},
  };
  for (const auto& args : bad) {
    TempDir dir;
    ScanRun run = RunScan(args, dir);
    std::string joined;
    for (const auto& a : args) joined += a + " ";
    EXPECT_EQ(run.exitCode, 255) << joined;
    EXPECT_FALSE(run.err.empty()) << joined;
    EXPECT_TRUE(run.out.empty()) << joined;
  }
}

// A living scene in virtual time: the air-band tower keys up on some sweeps
// and not on others, and the same scene with the same seed sweeps the same
// levels, run after run (the step times are the wall clock's, so they differ).
TEST(ScanTool, LivingSceneSweepsTheSameInVirtualTime) {
  TempDir dir;
  const std::string scene = dir.File("live.scene");
  std::ofstream(scene) << "noise 5\njitter 3\nseed 5\n119275000 8000 72 am on=4/30@6\n"
                          "119300000 8000 50 am fade=20/5\n";
  std::vector<std::vector<std::string>> runs;
  for (int i = 0; i < 2; ++i) {
    const std::string csv = dir.File("steps" + std::to_string(i) + ".csv");
    ScanRun run = RunScan({"--sim", "--scene", scene, "--program", dir.File("TESSCTL.EXE"), "--start", "119.2M",
                           "--stop", "119.4M", "--step", "25k", "--mode", "AM", "--repeat", "20", "--dwell", "500",
                           "--csv", csv},
                          dir);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::vector<std::string> rows;
    for (const std::string& line : Lines(ReadFile(csv))) rows.push_back(line.substr(line.find(',') + 1));
    runs.push_back(rows);
  }
  EXPECT_EQ(runs[0], runs[1]);
  int on = 0, off = 0;
  for (const std::string& row : runs[0]) {
    const std::vector<std::string> f = Split(row, ",");
    if (f.size() < 3 || f[1] != "119275000") continue;
    const int level = std::stoi(f[2]);
    (level > 50 ? on : off) += 1;
  }
  EXPECT_GT(on, 0) << "the tower keys up on some sweeps";
  EXPECT_GT(off, on) << "and is off air on most";
}

}  // namespace
}  // namespace tess::test
