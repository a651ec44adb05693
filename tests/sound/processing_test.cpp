// The sound path's processing stages on their own: the resampler, the
// paced renderer, and the encoder's fan-out to listeners.
#include <gtest/gtest.h>
#include <opus.h>

#include <atomic>
#include <mutex>

#include "sound/listeners.h"
#include "sound/render_source.h"
#include "sound/resampler.h"
#include "tones.h"

namespace tess::sound {
namespace {

using test::PeakFrequency;
using test::Tone;

struct RateCase {
  uint32_t in;
  double hz;
};

// A tone keeps its frequency and level through every common capture rate,
// and the output has 48 000 samples for each second of input.
TEST(Resampler, KeepsToneFrequencyAndLevelAtCommonRates) {
  for (RateCase c : {RateCase{44100, 1000}, RateCase{44100, 3000}, RateCase{96000, 1000}, RateCase{8000, 700},
                     RateCase{22050, 440}, RateCase{48000, 1234}}) {
    SCOPED_TRACE(c.in);
    Resampler r;
    ASSERT_TRUE(r.Configure(c.in, 48000));
    const auto in = Tone(c.hz, c.in, c.in * 2);
    std::vector<int16_t> out(r.MaxOutput(in.size()));
    // In uneven pieces, as periods arrive.
    size_t made = 0;
    for (size_t at = 0; at < in.size();) {
      const size_t n = std::min<size_t>(in.size() - at, 441 + at % 97);
      made += r.Process(&in[at], n, &out[made]);
      at += n;
    }
    out.resize(made);
    EXPECT_NEAR(double(made), 96000.0, 2.0);
    std::vector<int16_t> tail(out.begin() + 4800, out.end());  // past the filter's start
    EXPECT_NEAR(PeakFrequency(tail, c.hz - 20, c.hz + 20), c.hz, 0.5);
    EXPECT_NEAR(test::Rms(tail.data(), tail.size()), 8000 / std::sqrt(2.0), 8000 * 0.03);
  }
}

// Above the lower rate's band the filter keeps images and aliases out: a
// 30 kHz tone captured at 96 kHz is gone at 48 kHz.
TEST(Resampler, RemovesWhatDoesNotFitTheOutputRate) {
  Resampler r;
  ASSERT_TRUE(r.Configure(96000, 48000));
  const auto in = Tone(30000, 96000, 96000);
  std::vector<int16_t> out(r.MaxOutput(in.size()));
  out.resize(r.Process(in.data(), in.size(), out.data()));
  EXPECT_LT(test::Rms(out.data() + 4800, out.size() - 4800), 8000 * 0.01);
}

TEST(Resampler, RefusesRatiosWithTooManyPhases) {
  Resampler r;
  EXPECT_FALSE(r.Configure(47999, 48000));
  EXPECT_FALSE(r.Configure(0, 48000));
  EXPECT_TRUE(r.Configure(48000, 48000));
  EXPECT_TRUE(r.passthrough());
}

// A clock that jumps to each deadline: the renderer's pacing without real
// time.
class StepClock : public Clock {
 public:
  int64_t NowNs() override { return now.load(); }
  void SleepUntil(int64_t deadline) override {
    int64_t n = now.load();
    if (deadline > n) now.store(deadline + lateNs);
  }
  std::atomic<int64_t> now{1'000'000'000};
  int64_t lateNs = 0;
};

TEST(RenderSource, PacesBlocksOfTenMillisecondsAndStampsThem) {
  StepClock clock;
  clock.lateNs = 300'000;  // every wake-up 0.3 ms late, as on a busy machine
  int calls = 0;
  RenderSource source(
      [&](int16_t* out, size_t n) {
        EXPECT_EQ(n, kBlockSamples);
        ++calls;
        for (size_t i = 0; i < 100; ++i) out[i] = 1000;
        return size_t{100};  // a short render: the rest is silence
      },
      &clock);
  std::mutex m;
  std::vector<Block> got;
  ASSERT_TRUE(source.Start([&](const Block& b) {
    std::lock_guard lock(m);
    if (got.size() < 50) got.push_back(b);
  }));
  while (source.blocksMade() < 50) std::this_thread::yield();
  source.Stop();
  EXPECT_EQ(source.Status().text, "no sound source");
  ASSERT_EQ(got.size(), 50u);
  EXPECT_TRUE(got[0].discontinuity);
  for (size_t k = 0; k < got.size(); ++k) {
    EXPECT_EQ(got[k].timeNs, 1'000'000'000 + int64_t(k) * kBlockNs) << k;  // lateness does not accumulate
    EXPECT_EQ(got[k].index, k * kBlockSamples);
    EXPECT_EQ(got[k].samples[99], 1000);
    EXPECT_EQ(got[k].samples[100], 0);
    if (k != 0) {
      EXPECT_FALSE(got[k].discontinuity);
    }
  }
  EXPECT_EQ(source.restarts(), 0u);
}

TEST(RenderSource, StartsAgainFromNowAfterALongStall) {
  StepClock clock;
  std::atomic<int> blocks{0};
  std::vector<Block> got;
  std::mutex m;
  RenderSource source([](int16_t*, size_t) { return size_t{0}; }, &clock, 10);
  source.Start([&](const Block& b) {
    // The fifth block takes a second (the process was stopped).
    if (blocks.fetch_add(1) == 4) clock.now += 1'000'000'000;
    std::lock_guard lock(m);
    if (got.size() < 8) got.push_back(b);
  });
  while (blocks.load() < 8) std::this_thread::yield();
  source.Stop();
  EXPECT_EQ(source.restarts(), 1u);
  ASSERT_EQ(got.size(), 8u);
  EXPECT_TRUE(got[5].discontinuity);
  EXPECT_GE(got[5].timeNs - got[4].timeNs, 1'000'000'000);
  EXPECT_EQ(got[5].index, got[4].index + kBlockSamples);  // the stream index goes on
}

uint64_t IndexOf(const Message& m) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | m.bytes[size_t(2 + i)];
  return v;
}

Block ToneBlock(uint64_t k, double hz = 1000) {
  Block b;
  b.index = k * kBlockSamples;
  b.timeNs = int64_t(k) * kBlockNs;
  for (size_t i = 0; i < kBlockSamples; ++i)
    b.samples[i] = int16_t(std::lrint(8000 * std::sin(2 * M_PI * hz * double(b.index + i) / 48000.0)));
  return b;
}

TEST(Listeners, MessageHeaderLayout) {
  uint8_t h[kMessageHeader];
  ASSERT_EQ(WriteMessageHeader(h, kMessageOpus, kFlagDiscontinuity, 0x0102030405060708ull), 10u);
  const uint8_t want[10] = {1, 1, 8, 7, 6, 5, 4, 3, 2, 1};
  EXPECT_EQ(0, memcmp(h, want, 10));
}

// One encoder serves every listener: each gets the same packets, which
// decode back to the tone; a PCM listener gets the samples themselves.
TEST(Listeners, EveryListenerGetsTheSameStreamAndItDecodesToTheTone) {
  EncoderOptions options;
  options.queueDepth = 200;
  Listeners listeners(options);
  ASSERT_TRUE(listeners.ok());
  std::atomic<int> wakes{0};
  auto a = listeners.Add(Format::kOpus, [&] { ++wakes; });
  auto b = listeners.Add(Format::kOpus);
  auto p = listeners.Add(Format::kPcm);
  EXPECT_EQ(listeners.count(), 3u);
  for (uint64_t k = 0; k < 100; ++k) {
    Block blk = ToneBlock(k);
    blk.discontinuity = k == 0;
    listeners.Push(blk);
  }
  EXPECT_EQ(wakes.load(), 100);
  EXPECT_EQ(listeners.framesEncoded(), 100u);  // once, not once per listener
  int err = 0;
  OpusDecoder* dec = opus_decoder_create(48000, 1, &err);
  ASSERT_EQ(err, OPUS_OK);
  std::vector<int16_t> decoded, pcm;
  Message ma, mb, mp;
  for (uint64_t k = 0; k < 100; ++k) {
    ASSERT_TRUE(a->Pop(&ma));
    ASSERT_TRUE(b->Pop(&mb));
    ASSERT_TRUE(p->Pop(&mp));
    ASSERT_EQ(ma.size, mb.size);
    EXPECT_EQ(0, memcmp(ma.bytes.data(), mb.bytes.data(), ma.size));
    EXPECT_EQ(ma.bytes[0], kMessageOpus);
    EXPECT_EQ(mp.bytes[0], kMessagePcm);
    EXPECT_EQ(ma.bytes[1], k == 0 ? kFlagDiscontinuity : 0);
    EXPECT_EQ(IndexOf(ma), k * kBlockSamples);
    EXPECT_EQ(IndexOf(mp), k * kBlockSamples);
    ASSERT_EQ(mp.size, kMessageHeader + 960);
    for (size_t i = 0; i < kBlockSamples; ++i)
      pcm.push_back(int16_t(mp.bytes[10 + 2 * i] | (mp.bytes[11 + 2 * i] << 8)));
    int16_t out[kBlockSamples];
    ASSERT_EQ(opus_decode(dec, ma.bytes.data() + 10, ma.size - 10, out, kBlockSamples, 0), int(kBlockSamples));
    decoded.insert(decoded.end(), out, out + kBlockSamples);
  }
  opus_decoder_destroy(dec);
  EXPECT_FALSE(a->Pop(&ma));
  EXPECT_EQ(pcm[123], ToneBlock(0).samples[123]);
  std::vector<int16_t> tail(decoded.begin() + 4800, decoded.end());
  EXPECT_NEAR(PeakFrequency(tail, 980, 1020), 1000.0, 2.0);
  EXPECT_NEAR(test::Rms(tail.data(), tail.size()), 8000 / std::sqrt(2.0), 8000 * 0.15);
  // 10 ms frames at no more than 32 kbit/s: 40 bytes a frame.
  EXPECT_LE(listeners.bytesEncoded(), 100u * 40u);
}

// A page that does not read loses the oldest sound, never holds the
// encoder; a listener that is gone gets nothing more.
TEST(Listeners, FullQueueDropsOldestAndRemovedListenerGetsNothing) {
  EncoderOptions options;
  options.queueDepth = 4;
  Listeners listeners(options);
  auto slow = listeners.Add(Format::kPcm);
  auto gone = listeners.Add(Format::kPcm);
  listeners.Remove(gone);
  for (uint64_t k = 0; k < 10; ++k) listeners.Push(ToneBlock(k));
  EXPECT_EQ(slow->dropped(), 6u);
  Message m;
  for (uint64_t k = 6; k < 10; ++k) {
    ASSERT_TRUE(slow->Pop(&m));
    EXPECT_EQ(IndexOf(m), k * kBlockSamples);
  }
  EXPECT_FALSE(slow->Pop(&m));
  EXPECT_FALSE(gone->Pop(&m));
}

// After a retune nothing of the old frequency is left queued, and the next
// frame tells the page to drop what it holds.
TEST(Listeners, FlushEmptiesQueuesAndMarksTheNextFrame) {
  Listeners listeners;
  auto opus = listeners.Add(Format::kOpus);
  auto pcm = listeners.Add(Format::kPcm);
  for (uint64_t k = 0; k < 5; ++k) listeners.Push(ToneBlock(k, 700));
  listeners.Flush();
  Message m;
  EXPECT_FALSE(opus->Pop(&m));
  EXPECT_FALSE(pcm->Pop(&m));
  listeners.Push(ToneBlock(5, 1500));
  listeners.Push(ToneBlock(6, 1500));
  for (auto* l : {opus.get(), pcm.get()}) {
    ASSERT_TRUE(l->Pop(&m));
    EXPECT_EQ(m.bytes[1], kFlagDiscontinuity);
    EXPECT_EQ(IndexOf(m), 5 * kBlockSamples);
    ASSERT_TRUE(l->Pop(&m));
    EXPECT_EQ(m.bytes[1], 0);
  }
}

}  // namespace
}  // namespace tess::sound

namespace tess::sound {
namespace {

// The virtual receiver's sound in real time through the encoder, with a
// retune in the middle: the station at 700 Hz, then (flush) one at
// 1500 Hz. After the flush the page gets a discontinuity and, decoded,
// nothing of the old station.
TEST(SoundPath, RetuneFlushLeavesNothingOfTheOldFrequency) {
  std::atomic<double> hz{700};
  uint64_t n = 0;
  RenderSource source([&](int16_t* out, size_t count) {
    for (size_t i = 0; i < count; ++i, ++n)
      out[i] = int16_t(std::lrint(8000 * std::sin(2 * M_PI * hz.load() * double(n) / 48000.0)));
    return count;
  });
  EncoderOptions options;
  options.queueDepth = 100;
  Listeners listeners(options);
  auto page = listeners.Add(Format::kOpus);
  std::atomic<uint64_t> blocks{0};
  source.Start([&](const Block& b) {
    listeners.Push(b);
    blocks.fetch_add(1);
  });
  auto waitBlocks = [&](uint64_t count) {
    const uint64_t until = blocks.load() + count;
    for (int i = 0; i < 20000 && blocks.load() < until; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  waitBlocks(30);
  // The retune: the receiver is on the new frequency first, then the
  // sound path is told.
  hz = 1500;
  listeners.Flush();
  waitBlocks(30);
  source.Stop();

  int err = 0;
  OpusDecoder* dec = opus_decoder_create(48000, 1, &err);
  Message m;
  std::vector<int16_t> after;
  // A frame that was being encoded while the flush emptied the queues may
  // come before the marked one: the page drops it with its buffer when the
  // mark arrives.
  int beforeMark = 0;
  bool marked = false;
  while (page->Pop(&m)) {
    if (!marked) {
      if (!(m.bytes[1] & kFlagDiscontinuity)) {
        ++beforeMark;
        continue;
      }
      marked = true;
      opus_decoder_ctl(dec, OPUS_RESET_STATE);  // as the page does on the mark
    }
    int16_t out[kBlockSamples];
    ASSERT_EQ(opus_decode(dec, m.bytes.data() + kMessageHeader, m.size - int(kMessageHeader), out, kBlockSamples, 0),
              int(kBlockSamples));
    after.insert(after.end(), out, out + kBlockSamples);
  }
  opus_decoder_destroy(dec);
  EXPECT_LE(beforeMark, 1);
  ASSERT_GE(after.size(), 20 * kBlockSamples);
  // The first frame may still hold the block that was being made when the
  // flush came (10 ms); from the second frame on, only the new station.
  std::vector<int16_t> rest(after.begin() + 2 * kBlockSamples, after.end());
  EXPECT_LT(test::Goertzel(rest.data(), rest.size(), 700, 48000) * 1000,
            test::Goertzel(rest.data(), rest.size(), 1500, 48000));
  EXPECT_NEAR(PeakFrequency(rest, 1450, 1550), 1500.0, 2.0);
}

}  // namespace
}  // namespace tess::sound

namespace tess::sound {
namespace {

// Makes tests/web/fixtures/tone-1k.frames, the browser player test's Opus
// frames from this encoder: 1 s of a 1 kHz tone at a quarter of full
// scale, each message prefixed by its length (16-bit little-endian). Run
// by hand (--gtest_also_run_disabled_tests) when the encoder's settings
// change.
TEST(Fixtures, DISABLED_WritesThePlayersOpusFrames) {
  Listeners listeners;
  auto page = listeners.Add(Format::kOpus);
  std::string out;
  Message m;
  for (uint64_t k = 0; k < 100; ++k) {
    Block b;
    b.index = k * kBlockSamples;
    b.discontinuity = k == 0;
    for (size_t i = 0; i < kBlockSamples; ++i)
      b.samples[i] = int16_t(std::lrint(8192 * std::sin(2 * M_PI * 1000.0 * double(b.index + i) / 48000.0)));
    listeners.Push(b);
    ASSERT_TRUE(page->Pop(&m));
    out += char(m.size & 0xFF);
    out += char(m.size >> 8);
    out.append(reinterpret_cast<const char*>(m.bytes.data()), m.size);
  }
  FILE* f = fopen(TESS_SOURCE_DIR "/tests/web/fixtures/tone-1k.frames", "wb");
  ASSERT_NE(f, nullptr);
  fwrite(out.data(), 1, out.size(), f);
  fclose(f);
}

}  // namespace
}  // namespace tess::sound
