// The tuner's defaults: the wall clock for waiting and for time stamps.
#include "scan/tuner.h"

#include <chrono>
#include <thread>

namespace tess::scan {

const char* StatusText(Status status) {
  switch (status) {
    case Status::kOk:
      return "done";
    case Status::kRefused:
      return "refused by the receiver";
    case Status::kNoReply:
      return "the meter did not answer";
    case Status::kLost:
      return "the receiver is gone";
  }
  return "?";
}

void Tuner::Settle(uint32_t ms) {
  if (ms != 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

int64_t Tuner::NowUs() { return WallClockUs(); }

int64_t Tuner::WallClockUs() {
  using namespace std::chrono;
  return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace tess::scan
