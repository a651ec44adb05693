// The session as a tuner.
#include "scan/session_tuner.h"

namespace tess::scan {

Status FromSession(session::Status status) {
  switch (status) {
    case session::Status::kOk:
      return Status::kOk;
    case session::Status::kOutOfRange:
    case session::Status::kNotOnThisModel:
    case session::Status::kBadArgument:
      return Status::kRefused;
    case session::Status::kNoReply:
      return Status::kNoReply;
    case session::Status::kNotOpen:
      return Status::kLost;
  }
  return Status::kLost;
}

SessionTuner::SessionTuner(session::Session& session, Clock clock) : session_(session), clock_(std::move(clock)) {}

Status SessionTuner::Tune(uint64_t hz) { return FromSession(session_.SetFrequency(hz)); }

Status SessionTuner::SetMode(int16_t mode) { return FromSession(session_.SetMode(mode)); }

Status SessionTuner::Read(int16_t* level) { return FromSession(session_.ReadSignal(level)); }

Coverage SessionTuner::Range() {
  if (!session_.IsOpen()) return {};
  return {session_.MinHz(), session_.MaxHz()};
}

void SessionTuner::Settle(uint32_t ms) {
  if (clock_.settle) {
    clock_.settle(ms);
  } else {
    Tuner::Settle(ms);
  }
}

int64_t SessionTuner::NowUs() { return clock_.nowUs ? clock_.nowUs() : Tuner::NowUs(); }

}  // namespace tess::scan
