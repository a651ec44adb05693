/*
 * Runs a thread that calls the render function once per period and hands the block to the sink.
 * The next due time drives everything: it stamps the block and sets the sleep. Stop joins the
 * thread, after which Start may be called again.
 */
#include "sound/render_source.h"

namespace tess::sound {

RenderSource::RenderSource(RenderFunction render, Clock* clock, int maxLagBlocks)
    : render_(std::move(render)), clock_(clock ? clock : &systemClock_), maxLagBlocks_(maxLagBlocks) {}

RenderSource::~RenderSource() { Stop(); }

bool RenderSource::Start(BlockSink sink) {
  if (thread_.joinable()) return false;
  sink_ = std::move(sink);
  stop_ = false;
  thread_ = std::thread([this] { Run(); });
  return true;
}

void RenderSource::Stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  status_.Set(SourceState::kNone, "no sound source");
}

void RenderSource::Run() {
  status_.Set(SourceState::kCapturing, "capturing");
  Block block;
  block.discontinuity = true;
  int64_t due = clock_->NowNs();
  while (!stop_.load(std::memory_order_relaxed)) {
    const int64_t now = clock_->NowNs();
    // With the default of 10 blocks, a lag up to 100 ms is made up by blocks without sleeps
    // between them; beyond that the skipped time is dropped, while index runs on without a gap.
    if (now - due > maxLagBlocks_ * kBlockNs) {
      due = now;
      block.discontinuity = true;
      restarts_.fetch_add(1, std::memory_order_relaxed);
    }
    size_t made = render_ ? render_(block.samples.data(), kBlockSamples) : 0;
    if (made > kBlockSamples) made = kBlockSamples;
    std::fill(block.samples.begin() + static_cast<std::ptrdiff_t>(made), block.samples.end(), int16_t{0});
    block.timeNs = due;
    sink_(block);
    blocks_.fetch_add(1, std::memory_order_relaxed);
    block.index += kBlockSamples;
    block.discontinuity = false;
    // Counted from the last due time, not from now, so late wake-ups do not add up.
    due += kBlockNs;
    clock_->SleepUntil(due);
  }
}

}  // namespace tess::sound
