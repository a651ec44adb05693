/*
 * Reads and sleeps on one shared time base, CLOCK_MONOTONIC, and guards a status whose state and
 * text change together under a lock.
 */
#include "sound/block.h"

#include <time.h>

#include <cerrno>

#include "sound/source.h"

namespace tess::sound {

int64_t MonotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

int64_t SystemClock::NowNs() { return MonotonicNs(); }

void SystemClock::SleepUntil(int64_t deadlineNs) {
  timespec ts{};
  ts.tv_sec = deadlineNs / 1'000'000'000;
  ts.tv_nsec = deadlineNs % 1'000'000'000;
  // The deadline is absolute, so a sleep cut short by a signal resumes with the same ts and adds
  // no drift.
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
  }
}

SourceStatus StatusCell::Get() const {
  std::lock_guard lock(mutex_);
  return status_;
}

bool StatusCell::Set(SourceState state, const std::string& text) {
  std::lock_guard lock(mutex_);
  if (status_.state == state && status_.text == text) return false;
  status_.state = state;
  status_.text = text;
  return true;
}

}  // namespace tess::sound
