// Every committed fuzz input, replayed through the same harness code the
// fuzz targets run: the seeds and, above all, the regression inputs (each one
// a fault a fuzzer once found). Under the sanitizer build this is how CI sees
// a finding come back.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "../../fuzz/arithmetic_harness.h"
#include "../../fuzz/cmdline_settings_harness.h"
#include "../../fuzz/hostile_receiver_harness.h"
#include "../../fuzz/rigctl_protocol_harness.h"
#include "../../fuzz/web_messages_harness.h"

namespace tess::test {
namespace {

using Check = std::function<std::string(const uint8_t*, size_t)>;

struct Target {
  const char* name;
  Check check;
};

const Target kTargets[] = {
    {"arithmetic", fuzz::CheckArithmetic},
    {"cmdline_settings", fuzz::CheckCmdlineSettings},
    {"hostile_receiver", fuzz::CheckHostileReceiver},
    {"rigctl_protocol", fuzz::CheckRigctlProtocol},
    {"web_messages", fuzz::CheckWebMessages},
};

std::string ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The files of fuzz/<folder>/<target>, in name order.
std::vector<std::filesystem::path> InputsOf(const std::string& folder, const std::string& target) {
  std::vector<std::filesystem::path> files;
  const std::filesystem::path dir = std::filesystem::path(TESS_SOURCE_DIR) / "fuzz" / folder / target;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    if (e.is_regular_file()) files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::string Replay(const Check& check, const std::filesystem::path& file) {
  const std::string bytes = ReadBytes(file);
  return check(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

class FuzzReplay : public ::testing::TestWithParam<Target> {};

// Each target's regressions live in fuzz/regressions/<target>/; a target
// may have none yet, but the folder itself is part of the tree, so a moved
// or lost folder fails here instead of replaying nothing.
TEST_P(FuzzReplay, RegressionInputs) {
  const std::filesystem::path root = std::filesystem::path(TESS_SOURCE_DIR) / "fuzz" / "regressions";
  ASSERT_TRUE(std::filesystem::is_directory(root)) << root << " is missing";
  for (const auto& file : InputsOf("regressions", GetParam().name)) {
    EXPECT_EQ(Replay(GetParam().check, file), "") << file;
  }
}

TEST_P(FuzzReplay, SeedCorpus) {
  const auto files = InputsOf("corpus", GetParam().name);
  EXPECT_FALSE(files.empty()) << "no seeds for " << GetParam().name;
  for (const auto& file : files) EXPECT_EQ(Replay(GetParam().check, file), "") << file;
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzReplay, ::testing::ValuesIn(kTargets),
                         [](const ::testing::TestParamInfo<Target>& info) { return std::string(info.param.name); });

// The harnesses must notice what they exist to catch: a run that overruns
// its bound, and a settings file left half written.
TEST(FuzzHarness, CatchesAnOverrunAndABrokenSettingsFile) {
  fuzz::ScratchDir dir;
  fuzz::RunOutcome overran;
  overran.overran = true;
  EXPECT_NE(fuzz::CheckOutcome(overran, 1000, std::nullopt, dir.SettingsPath()), "");

  dir.PrepareSettings(std::string("[Main]\nFrequency=10000000\nMode=1\n"));
  fuzz::RunOutcome ok;
  ok.status = 40;
  EXPECT_NE(fuzz::CheckOutcome(ok, 1000, std::nullopt, dir.SettingsPath()), "");
  ok.status = -1;
  EXPECT_EQ(fuzz::CheckOutcome(ok, 1000, std::string("[Main]\nFrequency=10000000\nMode=1\n"), dir.SettingsPath()),
            "");
  // A failed run may have rewritten the file only if it said why.
  dir.PrepareSettings(std::string(
      "[Main]\nFrequency=10000000\nMode=1\nVolume=5\nAtten=0\nMute=0\nPower=1\nBFO=0\nIFShift=0\nAGC=1\nIFGain=100\n"));
  const std::string before = "[Main]\nVolume=9\n";
  EXPECT_NE(fuzz::CheckOutcome(ok, 1000, before, dir.SettingsPath()), "");
  ok.errors = "tessctl: the receiver at port 180 did not answer the signal-strength query\n";
  EXPECT_EQ(fuzz::CheckOutcome(ok, 1000, before, dir.SettingsPath()), "");
}

TEST(FuzzHarness, WatchdogCutsARunOffAtItsBound) {
  // An empty bus costs the program a 100 ms time-out at once; a bound of
  // 1 ms ends the run inside that wait.
  fuzz::ScratchDir dir;
  sim::SimOptions options;
  options.none = true;
  options.programPath = dir.ProgramPath();
  sim::Rig rig(options);
  const fuzz::RunOutcome outcome = fuzz::RunMain(rig.machine(), {dir.ProgramPath(), "/P:180"}, 1000000);
  EXPECT_TRUE(outcome.overran);
  EXPECT_LE(outcome.durationNs, 1000000u + 1000u);
}

}  // namespace
}  // namespace tess::test

namespace tess::test {
namespace {

// An argument echoed in an extended reply's header ("set_mode: FMRPRT
// 50000;RPRT -1") is no reply code of the server's.
TEST(FuzzRegression, RigctlEchoedArgumentIsNoReplyCode) {
  static const char kInput[] = "\x00\x3f;M FMRPRT  50000\n";
  const std::string input(kInput, sizeof kInput - 1);
  EXPECT_EQ(fuzz::CheckRigctlProtocol(reinterpret_cast<const uint8_t*>(input.data()), input.size()), "");
}

}  // namespace
}  // namespace tess::test
