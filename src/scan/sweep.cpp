// The sweep: plan checks, one step at a time, and repeated whole sweeps.
#include "scan/sweep.h"

#include <algorithm>

#include "scan/units.h"

namespace tess::scan {

std::string CheckPlan(const Plan& plan) {
  if (plan.stepHz == 0) return "the step must be more than 0 Hz";
  if (plan.startHz == 0) return "the start frequency must be more than 0 Hz";
  if (plan.stopHz < plan.startHz) return "the stop frequency lies below the start frequency";
  if (plan.mode < 0 || plan.mode > 7) return "no such mode";
  if ((plan.stopHz - plan.startHz) / plan.stepHz >= kMaxSteps) {
    return "more than " + std::to_string(kMaxSteps) + " steps in one sweep";
  }
  return "";
}

uint64_t StepCount(const Plan& plan) {
  if (plan.stepHz == 0 || plan.stopHz < plan.startHz) return 0;
  return (plan.stopHz - plan.startHz) / plan.stepHz + 1;
}

std::string CheckCoverage(const Plan& plan, const Coverage& coverage) {
  if (!coverage.Known()) return "";
  const uint64_t last = StepHz(plan, StepCount(plan) - 1);
  if (last >= coverage.minHz && plan.startHz <= coverage.maxHz) return "";
  return "the scan " + FormatFrequency(plan.startHz) + " to " + FormatFrequency(last) +
         " lies wholly outside the receiver's range " + FormatFrequency(coverage.minHz) + " to " +
         FormatFrequency(coverage.maxHz);
}

Sweeper::Sweeper(Tuner& tuner, const Plan& plan) : tuner_(tuner), plan_(plan), count_(StepCount(plan)) {}

Status Sweeper::Begin() {
  index_ = 0;
  const Status status = tuner_.SetMode(plan_.mode);
  modeTaken_ = status == Status::kOk;
  return status;
}

Step Sweeper::Next() {
  Step step;
  step.hz = StepHz(plan_, index_);
  ++index_;
  if (!modeTaken_) {
    step.status = Status::kRefused;
  } else {
    step.status = tuner_.Tune(step.hz);
    if (step.status == Status::kOk) {
      tuner_.Settle(plan_.dwellMs);
      int16_t level = kNoLevel;
      step.status = tuner_.Read(&level);
      // A reading outside the meter's scale is no reading.
      if (step.status == Status::kOk && (level < 0 || level > kMaxLevel)) step.status = Status::kNoReply;
      if (step.status == Status::kOk) step.level = level;
    }
  }
  step.timeUs = tuner_.NowUs();
  return step;
}

std::vector<SweepLevels> ScanResult::Shown() const {
  if (!sweeps.empty() || partial.levels.empty()) return sweeps;
  return {partial};
}

ScanResult RunScan(Tuner& tuner, const Plan& plan, const RunOptions& options) {
  ScanResult result;
  result.error = CheckPlan(plan);
  if (result.error.empty()) result.error = CheckCoverage(plan, tuner.Range());
  if (!result.error.empty()) return result;

  auto stopped = [&] { return options.stop != nullptr && options.stop->load(); };
  Sweeper sweeper(tuner, plan);
  for (uint64_t n = 0; options.repeat == 0 || n < options.repeat; ++n) {
    if (stopped()) {
      result.stopped = true;
      break;
    }
    SweepLevels levels;
    levels.startUs = tuner.NowUs();
    levels.levels.reserve(sweeper.Count());
    result.mode = sweeper.Begin();
    if (result.mode == Status::kLost) {
      result.end = Status::kLost;
      break;
    }
    while (!sweeper.Done()) {
      if (stopped()) {
        result.stopped = true;
        break;
      }
      const Step step = sweeper.Next();
      if (step.status == Status::kLost) {
        result.end = Status::kLost;
        break;
      }
      levels.levels.push_back(step.level);
      levels.endUs = step.timeUs;
      if (options.onStep) {
        Progress p{.sweep = n, .sweeps = options.repeat, .index = sweeper.Index() - 1,
                   .count = sweeper.Count(), .step = &step};
        options.onStep(p);
      }
    }
    if (!sweeper.Done() || result.end == Status::kLost) {
      result.partial = std::move(levels);
      break;
    }
    if (options.onSweep) options.onSweep(levels);
    ++result.completed;
    if (result.peak.size() < levels.levels.size()) result.peak.resize(levels.levels.size(), kNoLevel);
    for (size_t i = 0; i < levels.levels.size(); ++i) result.peak[i] = std::max(result.peak[i], levels.levels[i]);
    if (options.keepSweeps != 0 && result.sweeps.size() >= options.keepSweeps) {
      result.sweeps.erase(result.sweeps.begin());
    }
    result.sweeps.push_back(std::move(levels));
  }
  return result;
}

std::vector<int16_t> PeakHold(const std::vector<SweepLevels>& sweeps) {
  std::vector<int16_t> peak;
  for (const SweepLevels& s : sweeps) {
    if (peak.size() < s.levels.size()) peak.resize(s.levels.size(), kNoLevel);
    for (size_t i = 0; i < s.levels.size(); ++i) peak[i] = std::max(peak[i], s.levels[i]);
  }
  return peak;
}

}  // namespace tess::scan
