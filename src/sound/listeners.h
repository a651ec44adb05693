// The sound for the panel's listeners: one Opus encoder whose packets (and,
// for a page without an Opus decoder, plain PCM) fan out to every listener.
//
// Frames are 10 ms, one block each, in Opus's restricted low-delay mode
// (2.5 ms look-ahead), at most 32 kbit/s: the encoder holds no block, a
// packet leaves in the period its block arrived. Each listener has a
// bounded queue of messages, made when the listener is added; when it is
// full the oldest message goes (counted), so a slow page loses old sound
// and never holds up the encoder or the other pages.
//
// A message is what one WebSocket binary message carries:
//   byte 0      type: 1 = Opus packet, 2 = PCM (480 samples s16le)
//   byte 1      flags: bit 0 = discontinuity (drop what is buffered and
//               reset the decoder: a start, a capture restart or a retune)
//   bytes 2-9   the stream index of the frame's first sample at 48 kHz,
//               unsigned 64-bit little-endian
//   bytes 10-   payload
//
// Flush (on a retune) empties every queue and resets the encoder, so that
// none of the old frequency's sound is played after it; the next frame is
// marked as a discontinuity.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sound/block.h"

struct OpusEncoder;

namespace tess::sound {

inline constexpr uint8_t kMessageOpus = 1;
inline constexpr uint8_t kMessagePcm = 2;
inline constexpr uint8_t kFlagDiscontinuity = 1;
inline constexpr size_t kMessageHeader = 10;
inline constexpr size_t kMaxOpusPacket = 400;  // 10 ms at 32 kbit/s is 40 bytes
inline constexpr size_t kMaxMessage = kMessageHeader + kBlockSamples * 2;

// Writes the 10-byte header; returns kMessageHeader.
size_t WriteMessageHeader(uint8_t* out, uint8_t type, uint8_t flags, uint64_t index);

struct Message {
  uint16_t size = 0;
  std::array<uint8_t, kMaxMessage> bytes{};
};

enum class Format { kOpus, kPcm };

class Listener {
 public:
  Listener(Format format, size_t depth, std::function<void()> wake);
  Format format() const { return format_; }
  // Takes the oldest message; false when none is waiting.
  bool Pop(Message* out);
  // Messages dropped because the queue was full.
  uint64_t dropped() const { return dropped_.load(std::memory_order_relaxed); }

 private:
  friend class Listeners;
  // The lock guards one copy of a message, never I/O.
  void Push(const uint8_t* bytes, size_t size);
  void Clear();

  Format format_;
  std::function<void()> wake_;
  std::mutex mutex_;
  std::vector<Message> ring_;
  size_t head_ = 0, count_ = 0;
  std::atomic<uint64_t> dropped_{0};
};

struct EncoderOptions {
  // Clamped to 6000..32000, constant: 24 kbit/s is 30 bytes a frame, 32 with
  // the 10-byte framing (plus the WebSocket's 2 bytes a message).
  int32_t bitrate = 24000;
  int complexity = 5;        // 0..10
  size_t queueDepth = 16;    // messages per listener (160 ms)
};

class Listeners {
 public:
  explicit Listeners(EncoderOptions options = EncoderOptions());
  ~Listeners();
  Listeners(const Listeners&) = delete;
  Listeners& operator=(const Listeners&) = delete;

  // False when libopus refused the settings (then only PCM is served).
  bool ok() const { return encoder_ != nullptr; }

  // From any thread. `wake` is called (on the sound thread) after a message
  // was queued for this listener: post to the network loop from it, nothing
  // more.
  std::shared_ptr<Listener> Add(Format format, std::function<void()> wake = nullptr);
  void Remove(const std::shared_ptr<Listener>& listener);
  size_t count() const;

  // On the sound thread, once per block. Encodes only while an Opus
  // listener exists.
  void Push(const Block& block);

  // From any thread: a retune. Queues are emptied now; the encoder is reset
  // before its next frame.
  void Flush();

  uint64_t framesEncoded() const { return frames_.load(std::memory_order_relaxed); }
  uint64_t bytesEncoded() const { return bytes_.load(std::memory_order_relaxed); }

 private:
  EncoderOptions options_;
  OpusEncoder* encoder_ = nullptr;
  mutable std::mutex registryMutex_;  // taken for the list, briefly
  std::vector<std::shared_ptr<Listener>> listeners_;
  std::vector<std::shared_ptr<Listener>> snapshot_;  // the sound thread's copy
  std::atomic<uint64_t> generation_{0};
  uint64_t seenGeneration_ = ~uint64_t{0};
  std::atomic<bool> flushPending_{false};
  std::atomic<uint64_t> frames_{0};
  std::atomic<uint64_t> bytes_{0};
  Message scratch_;
};

}  // namespace tess::sound
