#include "driver/program_state.h"

#include <mutex>

#include "link/link.h"
#include "platform/console.h"
#include "platform/platform.h"

namespace tess {

namespace {
// One program state in force at a time in the process.
std::recursive_mutex g_inForce;
}  // namespace

// A handle table and a serial state: this state's own while it is aside,
// the outer ones while it is in force.
struct ProgramState::Held {
  HandleTable table;
  SerialState serial{};
};

void ResetDriverState() {
  ResetReceiverTable();
  ResetSerialState();
}

ProgramState::ProgramState() : held_(new Held()) {}

ProgramState::~ProgramState() {
  if (inForce_ == 0) {
    for (Receiver*& entry : held_->table.entries) {
      delete entry;
      entry = nullptr;
    }
  }
  delete held_;
}

Receiver* ProgramState::Record(int16_t handle) const {
  if (handle < 1 || handle > kMaxHandles) return nullptr;
  return inForce_ != 0 ? RecordOf(handle) : held_->table.entries[handle];
}

ScopedProgram::ScopedProgram(ProgramState& state, platform::Platform& platform, console::Sink* trace)
    : state_(state), outer_(state.inForce_ == 0) {
  g_inForce.lock();
  ++state_.inForce_;
  previousPlatform_ = platform::CurrentOrNull();
  previousTrace_ = console::CurrentSink();
  static console::NullSink discard;
  platform::SetCurrent(&platform);
  console::SetSink(trace != nullptr ? trace : &discard);
  if (outer_) {
    SwapReceiverTable(state_.held_->table);
    SwapSerialState(state_.held_->serial);
  }
}

ScopedProgram::~ScopedProgram() {
  if (outer_) {
    SwapSerialState(state_.held_->serial);
    SwapReceiverTable(state_.held_->table);
  }
  console::SetSink(previousTrace_);
  platform::SetCurrent(previousPlatform_);
  --state_.inForce_;
  g_inForce.unlock();
}

}  // namespace tess
