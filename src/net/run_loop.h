// The program's event loop, as io_context::run() but looking for the next
// handler a short while after each one before it sleeps in the kernel.
//
// A client that waits for each reply before it sends its next request gets
// the reply from the receiver's thread within microseconds of handing the
// request over; a loop asleep in epoll then pays for being woken on top of
// every request. Looking for `look` after each handler (yielding the CPU to
// whoever wants it meanwhile) takes that off the round trip, at the price of
// that much CPU time after each burst of work; an idle program sleeps as
// before.
#pragma once

// Boost 1.74 uses std::exchange without including <utility>.
#include <utility>

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <thread>

namespace tess::net {

inline void RunLookingBeforeSleeping(boost::asio::io_context& io, std::chrono::microseconds look) {
  using Clock = std::chrono::steady_clock;
  for (;;) {
    if (io.run_one() == 0) return;  // stopped, or out of work
    auto until = Clock::now() + look;
    while (Clock::now() < until) {
      const size_t ran = io.poll();
      if (io.stopped()) return;
      if (ran > 0) {
        until = Clock::now() + look;
      } else {
        std::this_thread::yield();
      }
    }
  }
}

// What the programs look for after each handler.
inline constexpr std::chrono::microseconds kLookBeforeSleeping{200};

}  // namespace tess::net
