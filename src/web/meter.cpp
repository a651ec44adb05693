/*
 * Polls the signal level with a timer that arms itself again after each tick: a tick queues one
 * read as a turn, and its result passes through Read to the hooks.
 */
#include "web/meter.h"

#include <chrono>
#include <memory>
#include <utility>

namespace tess::web {

Meter::Meter(boost::asio::io_context& io, Turns& turns, int intervalMs, Hooks hooks)
    : turns_(turns), timer_(io), intervalMs_(intervalMs), hooks_(std::move(hooks)) {}

void Meter::Start() {
  if (running_) return;
  running_ = true;
  Arm();
}

void Meter::Arm() {
  timer_.expires_after(std::chrono::milliseconds(intervalMs_));
  timer_.async_wait([this, token = turns_.Token()](const boost::system::error_code& ec) {
    if (ec || !token.lock()) return;
    // With nobody to read for, the chain of ticks ends here, and only another Start sets it going
    // again.
    if (!hooks_.wanted()) {
      running_ = false;
      return;
    }
    // A read still waiting its turn makes this tick queue nothing, so slow receiver work cannot
    // pile up reads.
    if (!pending_) {
      pending_ = true;
      auto result = std::make_shared<std::pair<session::Status, int16_t>>(session::Status::kOk, 0);
      turns_.InTurn([result](session::Session& s) { result->first = s.ReadSignal(&result->second); },
                    [this, result] { Read(result->first, result->second); });
    }
    Arm();
  });
}

void Meter::Read(session::Status status, int16_t level) {
  pending_ = false;
  // Not open counts as silent at once, other failures from the third in a row; one good reading
  // clears the count.
  if (status == session::Status::kOk) {
    failures_ = 0;
    answering_ = true;
    hooks_.reading(level);
  } else if (status == session::Status::kNotOpen || ++failures_ >= kFailuresBeforeLost) {
    answering_ = false;
  }
  hooks_.answeringChanged();
}

}  // namespace tess::web
