// A held-open receiver in this process as a scan's tuner: each step is one
// SetFrequency and one meter read on the session, nothing else.
#pragma once

#include <functional>

#include "scan/tuner.h"
#include "session/session.h"

namespace tess::scan {

// How a session's answer reads to a scan: out of range, not on this model or
// a bad argument is a refusal; a receiver that is not open is gone.
Status FromSession(session::Status status);

class SessionTuner : public Tuner {
 public:
  // The receiver's own clock, for a virtual receiver whose time is not the
  // wall clock; either hook may be empty (the wall clock).
  struct Clock {
    std::function<void(uint32_t ms)> settle;
    std::function<int64_t()> nowUs;
  };
  explicit SessionTuner(session::Session& session, Clock clock = {});

  Status Tune(uint64_t hz) override;
  Status SetMode(int16_t mode) override;
  Status Read(int16_t* level) override;
  Coverage Range() override;
  void Settle(uint32_t ms) override;
  int64_t NowUs() override;

 private:
  session::Session& session_;
  Clock clock_;
};

}  // namespace tess::scan
