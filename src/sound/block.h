// The unit of the sound path: 10 ms of the receiver's audio, 480 samples of
// signed 16-bit mono at 48 000 samples/s, stamped with the monotonic time of
// its first sample and its index in the stream. Every stage (capture, the
// virtual receiver's renderer, the encoder, the UDP output, the recorder)
// passes whole blocks, so latency is counted in blocks: a stage that holds
// one block adds 10 ms.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace tess::sound {

inline constexpr uint32_t kSampleRate = 48000;
inline constexpr size_t kBlockSamples = 480;  // 10 ms
inline constexpr int64_t kBlockNs = 10'000'000;

struct Block {
  int64_t timeNs = 0;   // CLOCK_MONOTONIC time of samples[0]
  uint64_t index = 0;   // samples[0]'s number in the stream, at 48 kHz
  // The first block after a start, a restart of capture or a flush: what
  // came before it is not continuous with it (a decoder resets, a player
  // drops its buffer).
  bool discontinuity = false;
  std::array<int16_t, kBlockSamples> samples{};
};

// Called on the source's own thread, once per block, in order. It must not
// wait: a consumer that needs time (a socket, a file) copies the block into
// a queue of its own and returns.
using BlockSink = std::function<void(const Block&)>;

// One line for the program's log (no line end), from any of the sound
// path's threads.
using LogSink = std::function<void(const std::string&)>;

// Monotonic time and waiting, so that tests can run the pacing of a source
// without real time.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual int64_t NowNs() = 0;
  // Returns at `deadlineNs` or later.
  virtual void SleepUntil(int64_t deadlineNs) = 0;
};

// CLOCK_MONOTONIC and clock_nanosleep.
class SystemClock final : public Clock {
 public:
  int64_t NowNs() override;
  void SleepUntil(int64_t deadlineNs) override;
};

int64_t MonotonicNs();

}  // namespace tess::sound
