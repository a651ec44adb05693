// The retained state for the broker, paced: every change goes out at once,
// except that a change of the meter level alone goes out at most kLevelHz
// times a second, the latest level winning. A scan reads the meter many
// times a second; subscribers want the frequency and the squelch at once
// and a level that moves, not a flood of them.
//
// Time and the timer come from the caller (tessctld: the network loop's
// clock and a steady_timer on it), so the pacing can be checked without
// waiting for it. Single-threaded: Update and the timer's call come on the
// same thread.
#pragma once

#include <chrono>
#include <functional>

#include "events/events.h"

namespace tess::events {

class StateFeed {
 public:
  static constexpr int kLevelHz = 5;
  using TimePoint = std::chrono::steady_clock::time_point;
  struct Clock {
    std::function<TimePoint()> now;
    // Calls `fire` once, at `when` (on the caller's thread).
    std::function<void(TimePoint when, std::function<void()> fire)> at;
  };
  // `send` is given every state that goes out (tessctld: Publisher::PublishState).
  StateFeed(Clock clock, std::function<void(const State&)> send);

  void Update(const State& state);

 private:
  void Send(TimePoint now);

  Clock clock_;
  std::function<void(const State&)> send_;
  State pending_, sent_;
  TimePoint sentAt_{};
  bool everSent_ = false, armed_ = false;
};

}  // namespace tess::events
