// The signal meter for the pages: a reading every interval while any page
// is connected, each one in turn with the other receiver work, and whether
// the meter answers (a few readings in a row that fail: it does not).
#pragma once

#include <boost/asio/steady_timer.hpp>
#include <cstdint>
#include <functional>

#include "web/turns.h"

namespace tess::web {

class Meter {
 public:
  struct Hooks {
    std::function<bool()> wanted;            // any page to read for
    std::function<void(int16_t)> reading;    // a level read
    std::function<void()> answeringChanged;  // after every reading, failed or not
  };
  // Readings in a row that fail before the meter counts as silent.
  static constexpr int kFailuresBeforeLost = 3;

  Meter(boost::asio::io_context& io, Turns& turns, int intervalMs, Hooks hooks);

  // Starts reading (no-op while running); it stops by itself when no page
  // wants it.
  void Start();
  void Cancel() { timer_.cancel(); }
  bool Answering() const { return answering_; }

 private:
  void Arm();
  void Read(session::Status status, int16_t level);

  Turns& turns_;
  boost::asio::steady_timer timer_;
  int intervalMs_;
  Hooks hooks_;
  bool running_ = false;
  bool pending_ = false;
  int failures_ = 0;
  bool answering_ = true;
};

}  // namespace tess::web
