// What a scan needs from a receiver: tune it, set its mode, read its meter,
// wait for it to settle, and know its tuning range and its clock. A held-open
// receiver in this process (a session), a control server across the network
// and the test doubles all look like this to the sweep.
//
// Single-threaded: a tuner is used from one thread, like the receiver behind it.
#pragma once

#include <cstdint>

namespace tess::scan {

// How a tuner call went.
//   kOk       done; a Read gave a level 0..120.
//   kRefused  the receiver would not take it (a frequency outside the model's
//             range, a mode the model lacks, a bad argument).
//   kNoReply  the receiver took the command but its meter did not answer.
//   kLost     the receiver or the connection to it is gone; a scan stops.
enum class Status { kOk, kRefused, kNoReply, kLost };
const char* StatusText(Status status);

// The receiver's whole tuning range in Hz; both 0 while it is not known.
struct Coverage {
  uint64_t minHz = 0;
  uint64_t maxHz = 0;
  bool Known() const { return maxHz != 0; }
};

class Tuner {
 public:
  virtual ~Tuner() = default;

  virtual Status Tune(uint64_t hz) = 0;
  virtual Status SetMode(int16_t mode) = 0;
  virtual Status Read(int16_t* level) = 0;
  virtual Coverage Range() = 0;

  // Waits `ms` milliseconds between tuning and reading the meter. A real
  // receiver sleeps on the wall clock (the default); a virtual one lets its
  // own clock run instead.
  virtual void Settle(uint32_t ms);
  // Microseconds since 1970-01-01 UTC on the receiver's clock: the wall clock
  // (the default), or for a virtual receiver the wall clock at start plus the
  // virtual time that has passed since, so time stamps space out as a real
  // receiver's would.
  virtual int64_t NowUs();

  // The wall clock, microseconds since 1970-01-01 UTC.
  static int64_t WallClockUs();
};

}  // namespace tess::scan
