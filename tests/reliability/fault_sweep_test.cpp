// Whole runs against a virtual receiver that fails in each of the ways
// tessctl-sim --fault can make it fail, and above all one that goes dead
// after its Nth byte, for every N of a whole run: whatever the moment, the
// run ends within the protocol's bound, with an error or a signal strength as
// its exit code, and the settings file as it was or completely rewritten.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../fuzz/hostile_receiver_harness.h"
#include "../../fuzz/whole_run.h"
#include "sim/rig.h"
#include "support/virtual_card.h"

namespace tess::test {
namespace {

using fuzz::kHostileRunBoundNs;

const std::string kOldSettings = "[Main]\r\nVolume=9\r\nMode=4\r\n";

struct Scenario {
  const char* name;
  int comPort;  // 0: the card at 0x180
  bool warm;
  uint16_t model = 266;
};

const Scenario kScenarios[] = {
    {"CardCold", 0, false},
    {"CardWarm", 0, true},
    {"Com2Cold", 2, false},
    {"Com2Warm", 2, true},
};

// Every other model's cold start on the card: the longest runs after a cut
// (nearly 27 s virtual) are of models whose set-up differs from 266's.
const Scenario kModelScenarios[] = {
    {"Model306", 0, false, 306}, {"Model311", 0, false, 311}, {"Model512", 0, false, 512},
    {"Model522", 0, false, 522}, {"Model527", 0, false, 527}, {"Model532", 0, false, 532},
    {"Model562", 0, false, 562}, {"Model582", 0, false, 582}, {"Model768", 0, false, 768},
};

struct FaultRun {
  std::string failure;
  fuzz::RunOutcome outcome;
  uint64_t bytesToController = 0;
};

// One default run (no switches) of `scenario` with `faults`, from the old
// settings file.
FaultRun RunWithFaults(const Scenario& scenario, const std::vector<std::string>& faults) {
  fuzz::ScratchDir dir;
  dir.PrepareSettings(kOldSettings);
  sim::SimOptions options;
  options.comPort = scenario.comPort;
  options.warm = scenario.warm;
  options.model = scenario.model;
  options.modelGiven = true;
  options.faults = test::FaultsOf(faults);
  options.programPath = dir.ProgramPath();
  FaultRun run;
  {
    sim::Rig rig(options);
    rig.log().KeepInMemory(false);
    run.outcome = fuzz::RunMain(rig.machine(), {dir.ProgramPath()}, kHostileRunBoundNs);
    run.bytesToController = rig.log().BytesToController();
  }
  run.failure = fuzz::CheckOutcome(run.outcome, kHostileRunBoundNs, kOldSettings, dir.SettingsPath());
  return run;
}

class FaultSweep : public ::testing::TestWithParam<Scenario> {};

TEST_P(FaultSweep, DeadAfterEveryByteOfTheRun) {
  const FaultRun clean = RunWithFaults(GetParam(), {});
  ASSERT_EQ(clean.failure, "");
  ASSERT_GE(ExitCodeOf(clean.outcome.status), 0);
  ASSERT_LE(ExitCodeOf(clean.outcome.status), 120) << "the clean run must find the receiver";
  ASSERT_GT(clean.bytesToController, 20u);

  for (uint64_t n = 0; n <= clean.bytesToController + 1; ++n) {
    const FaultRun cut = RunWithFaults(GetParam(), {"cut-after=" + std::to_string(n)});
    EXPECT_EQ(cut.failure, "") << "cut-after=" << n;
  }
  // Past the last byte the fault never strikes: the run is the clean one.
  const FaultRun late = RunWithFaults(GetParam(), {"cut-after=" + std::to_string(clean.bytesToController + 1)});
  EXPECT_EQ(late.outcome.status, clean.outcome.status);
  EXPECT_EQ(late.outcome.durationNs, clean.outcome.durationNs);
}

TEST_P(FaultSweep, EveryOtherFaultKind) {
  // The serial faults mean nothing on the card and the card's busy bit
  // nothing on the serial unit; they are harmless there and run anyway.
  const std::vector<std::vector<std::string>> kinds = {
      {"silent"},        {"stuck-busy"},     {"garbage=1"},   {"garbage=2"},   {"garbage=0xDEADBEEF"},
      {"plain-echo"},    {"ignore-rts"},     {"ignore-rts", "garbage=7"},    {"silent", "cut-after=3"},
  };
  for (const auto& kind : kinds) {
    const FaultRun run = RunWithFaults(GetParam(), kind);
    EXPECT_EQ(run.failure, "") << kind.front();
  }
}

INSTANTIATE_TEST_SUITE_P(Runs, FaultSweep, ::testing::ValuesIn(kScenarios),
                         [](const ::testing::TestParamInfo<Scenario>& info) { return std::string(info.param.name); });

class EveryModelFaultSweep : public ::testing::TestWithParam<Scenario> {};

TEST_P(EveryModelFaultSweep, DeadAfterEveryByteOfAColdRun) {
  const FaultRun clean = RunWithFaults(GetParam(), {});
  ASSERT_EQ(clean.failure, "");
  ASSERT_LE(ExitCodeOf(clean.outcome.status), 120) << "the clean run must find the receiver";
  for (uint64_t n = 0; n <= clean.bytesToController + 1; ++n) {
    const FaultRun cut = RunWithFaults(GetParam(), {"cut-after=" + std::to_string(n)});
    EXPECT_EQ(cut.failure, "") << "cut-after=" << n;
  }
}

INSTANTIATE_TEST_SUITE_P(Models, EveryModelFaultSweep, ::testing::ValuesIn(kModelScenarios),
                         [](const ::testing::TestParamInfo<Scenario>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tess::test
