// One sweep across a band: START, START + STEP, ... up to STOP, in one mode,
// with a settle time between tuning and the meter read. Each step is either
// a level read at exactly that frequency, or refused: a frequency or mode
// the receiver would not take never shows up as a level read elsewhere.
//
// Sweeper takes one step per call, so that an event loop (the web panel's
// band scope) can interleave steps with other work; RunScan drives whole
// sweeps, repeated, for the command-line tool.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "scan/tuner.h"

namespace tess::scan {

// The level stored for a refused step (no reading).
inline constexpr int16_t kNoLevel = -1;
inline constexpr int16_t kMaxLevel = 120;
// A sweep holds at most this many steps (1 Hz steps over a 10 MHz span, or
// the whole 4 GHz range in 4 kHz steps).
inline constexpr uint64_t kMaxSteps = 1000000;

struct Plan {
  uint64_t startHz = 0;
  uint64_t stopHz = 0;
  uint64_t stepHz = 0;
  int16_t mode = 1;
  uint32_t dwellMs = 0;  // the meter is read as soon as the tuning command has gone out
};

// Empty when the plan can be swept; otherwise why not, in one line.
std::string CheckPlan(const Plan& plan);
// Number of steps: the frequencies START + i * STEP that do not pass STOP.
uint64_t StepCount(const Plan& plan);
inline uint64_t StepHz(const Plan& plan, uint64_t index) { return plan.startHz + index * plan.stepHz; }

// Empty when some of the plan lies inside the receiver's range (or the range
// is not known, when the receiver will judge each step); otherwise an error
// line naming both ranges. Checked before anything is tuned.
std::string CheckCoverage(const Plan& plan, const Coverage& coverage);

struct Step {
  int64_t timeUs = 0;      // when the meter was read (or the step refused), Tuner::NowUs
  uint64_t hz = 0;
  int16_t level = kNoLevel;  // 0..120, kNoLevel when refused
  Status status = Status::kOk;
  bool refused() const { return status != Status::kOk; }
};

// The levels of one sweep, in step order; kNoLevel for a refused step.
struct SweepLevels {
  int64_t startUs = 0;
  int64_t endUs = 0;
  std::vector<int16_t> levels;
};

// Steps a tuner through a plan, one step per Next(). Begin() sets the mode
// first: a mode the receiver refuses marks every step of the sweep refused
// without tuning anything.
class Sweeper {
 public:
  Sweeper(Tuner& tuner, const Plan& plan);

  // Sets the mode and rewinds to the first step. Returns the mode's status
  // (kLost: the receiver is gone, nothing more will work).
  Status Begin();
  bool Done() const { return index_ >= count_; }
  uint64_t Index() const { return index_; }
  uint64_t Count() const { return count_; }
  // Takes the next step; must not be called when Done().
  Step Next();

 private:
  Tuner& tuner_;
  Plan plan_;
  uint64_t count_;
  uint64_t index_ = 0;
  bool modeTaken_ = false;
};

// What RunScan reports after each step.
struct Progress {
  uint64_t sweep = 0;      // 0-based
  uint64_t sweeps = 0;     // 0: until stopped
  uint64_t index = 0;      // of the step just taken
  uint64_t count = 0;      // steps per sweep
  const Step* step = nullptr;
};

struct RunOptions {
  uint64_t repeat = 1;                          // sweeps to run; 0: until *stop
  const std::atomic<bool>* stop = nullptr;      // checked before every step
  std::function<void(const Progress&)> onStep;  // after every step
  std::function<void(const SweepLevels&)> onSweep;  // after every complete sweep
  // At most this many complete sweeps are kept in ScanResult::sweeps, the
  // latest (0: every one). A long or endless scan whose outputs need only
  // the last sweep and the peak hold keeps its memory flat with 1.
  uint64_t keepSweeps = 0;
};

struct ScanResult {
  std::vector<SweepLevels> sweeps;  // the complete ones (the latest RunOptions::keepSweeps)
  uint64_t completed = 0;           // complete sweeps, kept or not
  std::vector<int16_t> peak;        // PeakHold over every complete sweep, kept or not
  SweepLevels partial;              // the steps of a sweep cut short by *stop or a lost receiver
  bool stopped = false;             // *stop ended it
  Status end = Status::kOk;         // kLost when the receiver went away
  Status mode = Status::kOk;        // how the receiver took the mode (kRefused: every step refused)
  std::string error;                // the plan or its coverage, when nothing was swept
  // The sweeps the outputs show: the complete ones, or the cut-short first
  // sweep when none completed.
  std::vector<SweepLevels> Shown() const;
};

// Checks the plan and the receiver's coverage (error: nothing tuned), then
// sweeps it `repeat` times or until *stop.
ScanResult RunScan(Tuner& tuner, const Plan& plan, const RunOptions& options);

// Per step, the highest level any of the sweeps read there (kNoLevel where
// all refused it).
std::vector<int16_t> PeakHold(const std::vector<SweepLevels>& sweeps);

}  // namespace tess::scan
