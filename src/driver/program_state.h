// The state the driver keeps program-wide, as the DOS program it is: the
// handle table, the serial link's state (shared with the port's interrupt
// handler), the platform the calls reach and the console the running trace
// goes to. The one-shot program has one of each and uses them as they are.
//
// A caller that keeps receivers open for a long time (one session per
// receiver) keeps a ProgramState of its own per receiver and puts it in
// force around every driver call with a ScopedProgram, so that two
// receivers in one process never see each other's records, serial ring or
// platform. One ScopedProgram is in force at a time in the process: a second
// one, from another thread, waits for the first to end.
#pragma once

#include <cstdint>

#include "record/receiver.h"

namespace tess {

namespace platform {
class Platform;
}
namespace console {
class Sink;
}

// Returns the driver's program-wide state to what a fresh start of the
// program finds: an empty handle table (records still in it are freed;
// nothing is sent to a receiver) and the serial link's start-up state.
void ResetDriverState();

class ProgramState {
 public:
  ProgramState();   // the start-up state
  ~ProgramState();  // frees the records left in its table
  ProgramState(const ProgramState&) = delete;
  ProgramState& operator=(const ProgramState&) = delete;

  // The record of an open handle in this state's table (in force or not);
  // nullptr for none.
  Receiver* Record(int16_t handle) const;
  bool InForce() const { return inForce_ != 0; }

 private:
  friend class ScopedProgram;
  struct Held;
  Held* held_;  // while in force: what was in force before
  int inForce_ = 0;
};

// Puts `state`, `platform` and `trace` (nullptr: the trace is dropped) in
// force for the object's lifetime, then whatever was before. Nested use of
// the same state on one thread keeps it in force.
class ScopedProgram {
 public:
  ScopedProgram(ProgramState& state, platform::Platform& platform, console::Sink* trace);
  ~ScopedProgram();
  ScopedProgram(const ScopedProgram&) = delete;
  ScopedProgram& operator=(const ScopedProgram&) = delete;

 private:
  ProgramState& state_;
  bool outer_;
  platform::Platform* previousPlatform_ = nullptr;
  console::Sink* previousTrace_ = nullptr;
};

}  // namespace tess
