// Who was heard from when: the bookkeeping behind a server that, with every
// slot taken, makes room for a newcomer by closing the connection that has
// been silent longest, but only one silent for longer than a threshold, so
// that a client that polls every few seconds is never the one closed.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>

namespace tess::net {

class IdleClock {
 public:
  using Clock = std::chrono::steady_clock;

  // A connection opened or heard from at `now`.
  void Heard(uint64_t id, Clock::time_point now) { last_[id] = now; }
  void Forget(uint64_t id) { last_.erase(id); }

  // The connection silent longest, if it has been silent at least `threshold`
  // at `now`; 0 when none has (ids start at 1).
  uint64_t SilentLongest(Clock::time_point now, Clock::duration threshold) const {
    uint64_t found = 0;
    Clock::time_point oldest = now - threshold;
    for (const auto& [id, when] : last_) {
      if (when <= oldest) {
        oldest = when;
        found = id;
      }
    }
    return found;
  }

  Clock::time_point LastHeard(uint64_t id) const {
    auto it = last_.find(id);
    return it == last_.end() ? Clock::time_point{} : it->second;
  }

 private:
  std::map<uint64_t, Clock::time_point> last_;
};

}  // namespace tess::net
