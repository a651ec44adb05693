// Where the receiver's sound comes from: a line input captured through ALSA
// (alsa_source.h) or the virtual receiver's renderer (render_source.h). A
// source runs on a thread of its own and pushes 10 ms blocks to one sink;
// Start and Stop return at once (Stop after joining that thread), Status
// can be read from any thread, and nothing a source does ever waits for
// its caller or makes its caller wait.
#pragma once

#include <mutex>
#include <string>

#include "sound/block.h"

namespace tess::sound {

enum class SourceState {
  kNone,       // no source is set (or it was stopped)
  kError,      // it failed; capture is being retried
  kCapturing,  // blocks are flowing
};

struct SourceStatus {
  SourceState state = SourceState::kNone;
  // What the panel shows: "no sound source", "capture error: ...",
  // "capturing".
  std::string text = "no sound source";
};

class Source {
 public:
  virtual ~Source() = default;
  // Starts the source's thread; blocks go to `sink` until Stop. False when
  // it runs already.
  virtual bool Start(BlockSink sink) = 0;
  virtual void Stop() = 0;
  virtual SourceStatus Status() const = 0;
};

// The status as a source thread keeps it: set on a change of state, read by
// the panel's thread. The lock is taken only on a change, never per block.
class StatusCell {
 public:
  SourceStatus Get() const;
  // True when the status changed (so that the caller logs only changes).
  bool Set(SourceState state, const std::string& text);

 private:
  mutable std::mutex mutex_;
  SourceStatus status_;
};

}  // namespace tess::sound
