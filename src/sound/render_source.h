// A source over a render function: the virtual receiver's sound, pulled in
// 10 ms blocks and paced by a clock to real time, so that its blocks arrive
// as a capture device's would. A block is made when its time comes and
// stamped with that time: it waits no period here (capture waits one).
// A thread that falls more than `maxLagBlocks` behind (a stopped process, a
// suspended machine) starts again from now instead of making a burst, and
// marks the next block as a discontinuity.
#pragma once

#include <atomic>
#include <memory>
#include <thread>

#include "sound/source.h"

namespace tess::sound {

// Fills `out` with up to `samples` samples at 48 kHz mono; returns how many
// it wrote (the rest of the block is silence).
using RenderFunction = std::function<size_t(int16_t* out, size_t samples)>;

class RenderSource final : public Source {
 public:
  // `clock` must outlive the source; nullptr uses the system clock.
  explicit RenderSource(RenderFunction render, Clock* clock = nullptr, int maxLagBlocks = 10);
  ~RenderSource() override;

  bool Start(BlockSink sink) override;
  void Stop() override;
  SourceStatus Status() const override { return status_.Get(); }

  uint64_t blocksMade() const { return blocks_.load(std::memory_order_relaxed); }
  uint64_t restarts() const { return restarts_.load(std::memory_order_relaxed); }

 private:
  void Run();

  RenderFunction render_;
  SystemClock systemClock_;
  Clock* clock_;
  int maxLagBlocks_;
  BlockSink sink_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> blocks_{0};
  std::atomic<uint64_t> restarts_{0};
  StatusCell status_;
};

}  // namespace tess::sound
