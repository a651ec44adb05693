/*
 * Turns each block into at most one Opus and one PCM message and copies it into the ring of every
 * listener of that format. The sound thread runs Push, which works from its own copy of the
 * listener list, so the registry lock is taken there only after a change. Other threads add,
 * remove and flush; they reach the sound thread through the generation counter and the pending
 * flag, and leave the encoder to it. Each ring has its own lock, shared by the thread that fills
 * it and the one that pops.
 */
#include "sound/listeners.h"

#include <opus.h>

#include <algorithm>
#include <cstring>

namespace tess::sound {

size_t WriteMessageHeader(uint8_t* out, uint8_t type, uint8_t flags, uint64_t index) {
  out[0] = type;
  out[1] = flags;
  // Shifting makes the byte order independent of the machine: index 480 (0x1E0) gives out[2] =
  // 0xE0, out[3] = 0x01 and zeros after.
  for (int i = 0; i < 8; ++i) out[2 + i] = static_cast<uint8_t>(index >> (8 * i));
  return kMessageHeader;
}

// The ring has at least one slot even for depth 0, because the index arithmetic takes a remainder
// by its size.
Listener::Listener(Format format, size_t depth, std::function<void()> wake)
    : format_(format), wake_(std::move(wake)), ring_(std::max<size_t>(depth, 1)) {}

bool Listener::Pop(Message* out) {
  std::lock_guard lock(mutex_);
  if (count_ == 0) return false;
  const Message& m = ring_[head_];
  out->size = m.size;
  // Only the used bytes are copied; what lies past size in the caller's message is left from
  // earlier use.
  std::memcpy(out->bytes.data(), m.bytes.data(), m.size);
  head_ = (head_ + 1) % ring_.size();
  --count_;
  return true;
}

void Listener::Push(const uint8_t* bytes, size_t size) {
  {
    std::lock_guard lock(mutex_);
    // A full ring gives up its oldest slot first, so the write below always finds room: with 16
    // slots, head_ 3 and count_ 16, head_ becomes 4 and the new message lands in slot (4 + 15) %
    // 16 = 3.
    if (count_ == ring_.size()) {
      head_ = (head_ + 1) % ring_.size();
      --count_;
      dropped_.fetch_add(1, std::memory_order_relaxed);
    }
    Message& m = ring_[(head_ + count_) % ring_.size()];
    m.size = static_cast<uint16_t>(size);
    std::memcpy(m.bytes.data(), bytes, size);
    ++count_;
  }
  // Called after the lock is released, so a callback that pops at once does not deadlock on
  // mutex_.
  if (wake_) wake_();
}

void Listener::Clear() {
  std::lock_guard lock(mutex_);
  head_ = 0;
  count_ = 0;
}

Listeners::Listeners(EncoderOptions options) : options_(options) {
  options_.bitrate = std::clamp<int32_t>(options_.bitrate, 6000, 32000);
  options_.complexity = std::clamp(options_.complexity, 0, 10);
  int err = 0;
  encoder_ = opus_encoder_create(kSampleRate, 1, OPUS_APPLICATION_RESTRICTED_LOWDELAY, &err);
  if (err != OPUS_OK) {
    encoder_ = nullptr;
    return;
  }
  opus_encoder_ctl(encoder_, OPUS_SET_BITRATE(options_.bitrate));
  // Constant bit rate: every 10 ms frame is bitrate / 800 bytes, so the
  // ceiling holds frame by frame (constrained VBR overshoots by a few %).
  opus_encoder_ctl(encoder_, OPUS_SET_VBR(0));
  opus_encoder_ctl(encoder_, OPUS_SET_COMPLEXITY(options_.complexity));
  opus_encoder_ctl(encoder_, OPUS_SET_SIGNAL(OPUS_SIGNAL_VOICE));
}

Listeners::~Listeners() {
  if (encoder_) opus_encoder_destroy(encoder_);
}

std::shared_ptr<Listener> Listeners::Add(Format format, std::function<void()> wake) {
  auto listener = std::make_shared<Listener>(format, options_.queueDepth, std::move(wake));
  std::lock_guard lock(registryMutex_);
  listeners_.push_back(listener);
  generation_.fetch_add(1, std::memory_order_release);
  return listener;
}

void Listeners::Remove(const std::shared_ptr<Listener>& listener) {
  std::lock_guard lock(registryMutex_);
  listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), listener), listeners_.end());
  // The sound thread keeps its old copy until its next Push sees the new number. Until then the
  // shared pointer keeps the listener alive, and its wake can still be called after Remove has
  // returned.
  generation_.fetch_add(1, std::memory_order_release);
}

size_t Listeners::count() const {
  std::lock_guard lock(registryMutex_);
  return listeners_.size();
}

void Listeners::Flush() {
  // Emptied first, then marked: the mark can never be emptied away. A frame
  // being encoded right now may land after the emptying and before the
  // marked frame (one frame at most); the page drops it with its buffer
  // when the mark arrives.
  {
    std::lock_guard lock(registryMutex_);
    for (auto& l : listeners_) l->Clear();
  }
  flushPending_.store(true, std::memory_order_release);
}

void Listeners::Push(const Block& block) {
  // The list is copied only when a listener came or went.
  const uint64_t gen = generation_.load(std::memory_order_acquire);
  // The number is read before the list is copied. A listener added in between is already in the
  // copy, and the next Push merely copies once more; the other order could miss it. The initial
  // all-ones value makes the first Push copy.
  if (gen != seenGeneration_) {
    std::lock_guard lock(registryMutex_);
    snapshot_ = listeners_;
    seenGeneration_ = gen;
  }
  // Leaving before the exchange below keeps a pending flush for the first block that has a
  // listener.
  if (snapshot_.empty()) return;
  uint8_t flags = block.discontinuity ? kFlagDiscontinuity : 0;
  // The exchange takes the mark and clears it in one step, so a Flush arriving at the same moment
  // is either used here or left for the next block. The reset happens here because only the sound
  // thread uses the encoder once it is set up.
  if (flushPending_.exchange(false, std::memory_order_acq_rel)) {
    flags |= kFlagDiscontinuity;
    if (encoder_) opus_encoder_ctl(encoder_, OPUS_RESET_STATE);
  }
  bool wantOpus = false, wantPcm = false;
  for (auto& l : snapshot_) (l->format() == Format::kOpus ? wantOpus : wantPcm) = true;
  if (wantOpus && encoder_) {
    uint8_t* out = scratch_.bytes.data();
    const size_t header = WriteMessageHeader(out, kMessageOpus, flags, block.index);
    const opus_int32 n = opus_encode(encoder_, block.samples.data(), static_cast<int>(kBlockSamples),
                                     out + header, static_cast<opus_int32>(kMaxOpusPacket));
    // A negative result is an encoder error: Opus listeners get nothing for this block and the
    // counters stay as they were.
    if (n > 0) {
      frames_.fetch_add(1, std::memory_order_relaxed);
      bytes_.fetch_add(static_cast<uint64_t>(n), std::memory_order_relaxed);
      for (auto& l : snapshot_)
        if (l->format() == Format::kOpus) l->Push(out, header + static_cast<size_t>(n));
    }
  }
  if (wantPcm) {
    // The same scratch buffer serves both formats. That works because each Listener::Push has
    // copied the Opus message before PCM overwrites it.
    uint8_t* out = scratch_.bytes.data();
    const size_t header = WriteMessageHeader(out, kMessagePcm, flags, block.index);
    for (size_t i = 0; i < kBlockSamples; ++i) {
      // Going through uint16_t keeps the two's complement bits, so -2 becomes 0xFFFE and is sent
      // as FE FF on any machine.
      const auto v = static_cast<uint16_t>(block.samples[i]);
      out[header + 2 * i] = static_cast<uint8_t>(v & 0xFFu);
      out[header + 2 * i + 1] = static_cast<uint8_t>(v >> 8);
    }
    for (auto& l : snapshot_)
      if (l->format() == Format::kPcm) l->Push(out, header + kBlockSamples * 2);
  }
}

}  // namespace tess::sound
