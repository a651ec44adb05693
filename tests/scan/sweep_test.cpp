// The sweep: which frequencies it tunes, what a refused step becomes, the
// range check before anything is tuned, repeats, a stop request and a
// receiver that goes away.
#include "scan/sweep.h"

#include <gtest/gtest.h>

#include "scan/fake_tuner.h"

namespace tess::scan {
namespace {

using testing::FakeTuner;

Plan MakePlan(uint64_t start, uint64_t stop, uint64_t step, int16_t mode = 3) {
  return Plan{.startHz = start, .stopHz = stop, .stepHz = step, .mode = mode, .dwellMs = 0};
}

TEST(Sweep, StepsFromStartToTheLastFrequencyNotPastStop) {
  struct Case {
    uint64_t start, stop, step;
    std::vector<uint64_t> expected;
  } cases[] = {
      {1000000, 1000000, 5000, {1000000}},
      {1000000, 1020000, 10000, {1000000, 1010000, 1020000}},
      {1000000, 1025000, 10000, {1000000, 1010000, 1020000}},  // stop not on the grid
      {3000000000, 3000000002, 1, {3000000000, 3000000001, 3000000002}},  // above 2^31
  };
  for (const Case& c : cases) {
    FakeTuner tuner;
    tuner.coverage = {1, 4000000000};
    ScanResult r = RunScan(tuner, MakePlan(c.start, c.stop, c.step), {});
    ASSERT_TRUE(r.error.empty()) << r.error;
    EXPECT_EQ(tuner.tuned, c.expected) << c.start << ".." << c.stop << " step " << c.step;
    ASSERT_EQ(r.sweeps.size(), 1u);
    EXPECT_EQ(r.sweeps[0].levels.size(), c.expected.size());
  }
}

TEST(Sweep, EachStepReadsTheLevelWhereItTunedAfterTheDwell) {
  FakeTuner tuner;
  tuner.band = [](uint64_t hz) { return static_cast<int16_t>((hz / 1000) % 100); };
  Plan plan = MakePlan(1001000, 1005000, 1000);
  plan.dwellMs = 30;
  std::vector<Step> steps;
  RunOptions options;
  options.onStep = [&](const Progress& p) { steps.push_back(*p.step); };
  ScanResult r = RunScan(tuner, plan, options);
  ASSERT_EQ(r.sweeps.size(), 1u);
  EXPECT_EQ(r.sweeps[0].levels, (std::vector<int16_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(tuner.settled, std::vector<uint32_t>(5, 30));
  ASSERT_EQ(steps.size(), 5u);
  for (size_t i = 0; i < steps.size(); ++i) {
    EXPECT_EQ(steps[i].hz, 1001000 + i * 1000);
    EXPECT_FALSE(steps[i].refused());
    if (i > 0) {
      EXPECT_GT(steps[i].timeUs, steps[i - 1].timeUs);  // read after its own tune and dwell
    }
  }
}

TEST(Sweep, ALongScanKeepsOnlyTheLatestSweepsAndTheRunningPeak) {
  // The level at each frequency changes from sweep to sweep, so that the
  // peak comes from different sweeps at different steps.
  auto run = [](uint64_t keep) {
    FakeTuner tuner;
    int calls = 0;
    tuner.band = [&calls](uint64_t hz) { return static_cast<int16_t>((hz / 1000 * 7 + calls++ * 13) % 97); };
    RunOptions options;
    options.repeat = 6;
    options.keepSweeps = keep;
    return RunScan(tuner, MakePlan(1001000, 1005000, 1000), options);
  };
  const ScanResult all = run(0);
  ASSERT_EQ(all.sweeps.size(), 6u);
  EXPECT_EQ(all.completed, 6u);
  EXPECT_EQ(all.peak, PeakHold(all.sweeps));
  for (uint64_t keep : {1u, 4u}) {
    const ScanResult some = run(keep);
    EXPECT_EQ(some.completed, 6u);
    ASSERT_EQ(some.sweeps.size(), keep);
    EXPECT_EQ(some.sweeps.back().levels, all.sweeps.back().levels);
    EXPECT_EQ(some.sweeps.front().levels, all.sweeps[6 - keep].levels);
    EXPECT_EQ(some.peak, all.peak) << "keep " << keep;
  }
}

TEST(Sweep, StepsTheReceiverRefusesHaveNoLevel) {
  // The scan runs off the top of the receiver's range, and the meter is
  // silent at one frequency inside it.
  FakeTuner tuner;
  tuner.coverage = {100000, 1020000};
  tuner.band = [](uint64_t) -> int16_t { return 40; };
  tuner.silentAt = {1010000};
  std::vector<Step> steps;
  RunOptions options;
  options.onStep = [&](const Progress& p) { steps.push_back(*p.step); };
  ScanResult r = RunScan(tuner, MakePlan(1000000, 1040000, 10000), options);
  ASSERT_EQ(r.sweeps.size(), 1u);
  EXPECT_EQ(r.sweeps[0].levels, (std::vector<int16_t>{40, kNoLevel, 40, kNoLevel, kNoLevel}));
  ASSERT_EQ(steps.size(), 5u);
  EXPECT_EQ(steps[1].status, Status::kNoReply);
  EXPECT_EQ(steps[3].status, Status::kRefused);
  EXPECT_EQ(steps[3].level, kNoLevel);
}

TEST(Sweep, AModeTheReceiverLacksRefusesEveryStepWithoutTuning) {
  FakeTuner tuner;
  tuner.lackedModes = {7};
  ScanResult r = RunScan(tuner, MakePlan(1000000, 1030000, 10000, 7), {});
  ASSERT_EQ(r.sweeps.size(), 1u);
  EXPECT_EQ(r.sweeps[0].levels, std::vector<int16_t>(4, kNoLevel));
  EXPECT_TRUE(tuner.tuned.empty());
  EXPECT_EQ(tuner.modes, std::vector<int16_t>{7});
  EXPECT_EQ(r.mode, Status::kRefused);
}

TEST(Sweep, ARangeWhollyOutsideTheReceiverIsAnErrorBeforeAnythingIsTuned) {
  struct Case {
    uint64_t start, stop;
    bool error;
  } cases[] = {
      {50000, 99999, true},         // wholly below
      {2000000001, 2100000000, true},  // wholly above
      {50000, 100000, false},       // the last step touches the bottom
      {2000000000, 2100000000, false},  // the first step touches the top
  };
  for (const Case& c : cases) {
    FakeTuner tuner;
    ScanResult r = RunScan(tuner, MakePlan(c.start, c.stop, 1000), {});
    if (c.error) {
      EXPECT_NE(r.error.find("wholly outside"), std::string::npos) << r.error;
      EXPECT_TRUE(tuner.tuned.empty());
      EXPECT_TRUE(tuner.modes.empty());
      EXPECT_TRUE(r.sweeps.empty());
    } else {
      EXPECT_TRUE(r.error.empty()) << c.start << ": " << r.error;
    }
  }
}

TEST(Sweep, PlansThatCannotBeSweptAreRefusedUntouched) {
  const Plan bad[] = {MakePlan(1000000, 2000000, 0), MakePlan(2000000, 1000000, 1000),
                      MakePlan(0, 1000, 10), MakePlan(1000000, 1000000 + kMaxSteps, 1),
                      MakePlan(1000000, 2000000, 1000, 8)};
  for (const Plan& plan : bad) {
    FakeTuner tuner;
    ScanResult r = RunScan(tuner, plan, {});
    EXPECT_FALSE(r.error.empty());
    EXPECT_TRUE(tuner.tuned.empty() && tuner.modes.empty());
  }
}

TEST(Sweep, RepeatsNTimesEachSweepSettingTheModeFirst) {
  FakeTuner tuner;
  int sweeps = 0;
  RunOptions options;
  options.repeat = 3;
  options.onSweep = [&](const SweepLevels& s) {
    ++sweeps;
    EXPECT_EQ(s.levels.size(), 3u);
    EXPECT_LT(s.startUs, s.endUs);
  };
  ScanResult r = RunScan(tuner, MakePlan(1000000, 1002000, 1000), options);
  EXPECT_EQ(sweeps, 3);
  EXPECT_EQ(r.sweeps.size(), 3u);
  EXPECT_EQ(tuner.tuned.size(), 9u);
  EXPECT_EQ(tuner.modes, (std::vector<int16_t>{3, 3, 3}));
  EXPECT_FALSE(r.stopped);
}

TEST(Sweep, AStopRequestEndsBeforeTheNextStepAndKeepsWhatWasSwept) {
  // Stopped during the third sweep (repeat until stopped): two complete
  // sweeps are shown; stopped during the first, the steps done so far.
  for (size_t stopAfter : {size_t{2 * 5 + 2}, size_t{3}}) {
    FakeTuner tuner;
    std::atomic<bool> stop{false};
    RunOptions options;
    options.repeat = 0;
    options.stop = &stop;
    size_t steps = 0;
    options.onStep = [&](const Progress&) {
      if (++steps == stopAfter) stop = true;
    };
    ScanResult r = RunScan(tuner, MakePlan(1000000, 1004000, 1000), options);
    EXPECT_TRUE(r.stopped);
    EXPECT_EQ(tuner.tuned.size(), stopAfter);
    EXPECT_EQ(r.sweeps.size(), stopAfter / 5);
    EXPECT_EQ(r.partial.levels.size(), stopAfter % 5);
    const std::vector<SweepLevels> shown = r.Shown();
    if (r.sweeps.empty()) {
      ASSERT_EQ(shown.size(), 1u);
      EXPECT_EQ(shown[0].levels.size(), stopAfter);
    } else {
      EXPECT_EQ(shown.size(), r.sweeps.size());
    }
  }
}

TEST(Sweep, AReceiverThatGoesAwayEndsTheScan) {
  FakeTuner tuner;
  tuner.lostAfterTunes = 7;
  RunOptions options;
  options.repeat = 0;
  ScanResult r = RunScan(tuner, MakePlan(1000000, 1004000, 1000), options);
  EXPECT_EQ(r.end, Status::kLost);
  EXPECT_EQ(r.sweeps.size(), 1u);
  EXPECT_EQ(r.partial.levels.size(), 2u);
}

TEST(Sweep, PeakHoldKeepsEachStepsHighestReading) {
  std::vector<SweepLevels> sweeps(3);
  sweeps[0].levels = {5, 50, kNoLevel, kNoLevel};
  sweeps[1].levels = {7, 20, 30, kNoLevel};
  sweeps[2].levels = {6, kNoLevel, 10, kNoLevel};
  EXPECT_EQ(PeakHold(sweeps), (std::vector<int16_t>{7, 50, 30, kNoLevel}));
}

}  // namespace
}  // namespace tess::scan
