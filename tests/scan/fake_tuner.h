// A receiver for the scan tests: a band given as a function of frequency,
// a tuning range, modes it lacks, a meter that can fall silent, and a
// receiver that can go away after some number of calls. It records what it
// was asked to do.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <vector>

#include "scan/tuner.h"

namespace tess::scan::testing {

class FakeTuner : public Tuner {
 public:
  std::function<int16_t(uint64_t hz)> band = [](uint64_t) -> int16_t { return 5; };
  Coverage coverage{100000, 2000000000};
  std::set<int16_t> lackedModes;
  std::set<uint64_t> silentAt;   // the meter does not answer there
  int64_t lostAfterTunes = -1;   // -1: never
  uint32_t stepUs = 2000;        // time each tune costs on the fake clock

  std::vector<uint64_t> tuned;
  std::vector<int16_t> modes;
  std::vector<uint32_t> settled;
  int64_t nowUs = 1'700'000'000'000'000;

  Status Tune(uint64_t hz) override {
    if (lostAfterTunes >= 0 && static_cast<int64_t>(tuned.size()) >= lostAfterTunes) return Status::kLost;
    tuned.push_back(hz);
    nowUs += stepUs;
    if (hz < coverage.minHz || hz > coverage.maxHz) return Status::kRefused;
    current_ = hz;
    return Status::kOk;
  }
  Status SetMode(int16_t mode) override {
    modes.push_back(mode);
    return lackedModes.count(mode) != 0 ? Status::kRefused : Status::kOk;
  }
  Status Read(int16_t* level) override {
    if (silentAt.count(current_) != 0) return Status::kNoReply;
    *level = band(current_);
    return Status::kOk;
  }
  Coverage Range() override { return coverage; }
  void Settle(uint32_t ms) override {
    settled.push_back(ms);
    nowUs += int64_t{ms} * 1000;
  }
  int64_t NowUs() override { return nowUs; }

 private:
  uint64_t current_ = 0;
};

}  // namespace tess::scan::testing
