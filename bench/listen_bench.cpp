// The sound path's cost on the sound thread, per 10 ms block (real time
// allows 10 ms):
//
//   BM_SoundEncode/N       one Opus encode (10 ms frame, restricted low
//                          delay, complexity 5, 24 kbit/s constant) fanned
//                          out to N listeners; counters: cpu_per_block_us,
//                          core_percent (of one core in real time),
//                          kbit_per_s (Opus payload; the 10-byte framing
//                          adds 8 kbit/s); the listeners' side (taking
//                          each message off its queue) is counted too
//   BM_SoundEncodeMax      the same at the 32 kbit/s ceiling, complexity 10
//   BM_SoundPcmFanOut/N    the PCM stream (no encoder) to N listeners
//   BM_SoundResample44k    44 100 -> 48 000 for one block
//   BM_SoundUdp            one 960-byte datagram to a loopback reader
//   BM_SoundServerLatency  3 s of the renderer in real time, 8 Opus
//                          listeners, each woken and taking its message on
//                          a thread of its own: from a block's time stamp
//                          to the listener holding its packet (median_us,
//                          p95_us, max_us): the server's share of the
//                          latency before the network
//
// The signal is band-limited noise with a 1 kHz tone over it, about what a
// receiver's audio carries between stations; silence would flatter Opus.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <random>
#include <vector>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "sound/listeners.h"
#include "sound/render_source.h"
#include "sound/resampler.h"
#include "sound/udp_output.h"

namespace {

using namespace tess::sound;

std::vector<Block> Programme(size_t blocks) {
  std::mt19937 rng(7);
  std::normal_distribution<double> noise(0.0, 2000.0);
  std::vector<Block> out(blocks);
  double lp = 0;
  uint64_t n = 0;
  for (auto& b : out) {
    b.index = n;
    for (auto& s : b.samples) {
      lp = 0.7 * lp + 0.3 * noise(rng);
      s = static_cast<int16_t>(std::lrint(lp + 6000 * std::sin(2 * M_PI * 1000.0 * double(n) / 48000.0)));
      ++n;
    }
  }
  return out;
}

void RunEncode(benchmark::State& state, int32_t bitrate, int complexity) {
  const auto programme = Programme(500);
  EncoderOptions options;
  options.bitrate = bitrate;
  options.complexity = complexity;
  Listeners listeners(options);
  const int n = static_cast<int>(state.range(0));
  std::vector<std::shared_ptr<Listener>> pages;
  for (int i = 0; i < n; ++i) pages.push_back(listeners.Add(Format::kOpus));
  Message m;
  size_t k = 0;
  const auto begun = std::chrono::steady_clock::now();
  for (auto _ : state) {
    listeners.Push(programme[k++ % programme.size()]);
    // The network side takes what was queued (its thread in the program;
    // counted here too, a copy of one message per listener).
    for (auto& p : pages)
      while (p->Pop(&m)) benchmark::DoNotOptimize(m.size);
  }
  const double frames = double(listeners.framesEncoded());
  state.counters["kbit_per_s"] = frames ? double(listeners.bytesEncoded()) * 8.0 / (frames * 0.010) / 1000.0 : 0;
  const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - begun).count() /
                    double(std::max<benchmark::IterationCount>(state.iterations(), 1));
  state.counters["cpu_per_block_us"] = us;
  state.counters["core_percent"] = us / 10000.0 * 100.0;  // a block is 10 ms of real time
  state.SetItemsProcessed(state.iterations());
}

void BM_SoundEncode(benchmark::State& state) { RunEncode(state, 24000, 5); }
BENCHMARK(BM_SoundEncode)->Arg(0)->Arg(1)->Arg(8)->Arg(32)->UseRealTime();

void BM_SoundEncodeMax(benchmark::State& state) { RunEncode(state, 32000, 10); }
BENCHMARK(BM_SoundEncodeMax)->Arg(1)->Arg(8)->UseRealTime();

void BM_SoundPcmFanOut(benchmark::State& state) {
  const auto programme = Programme(50);
  Listeners listeners;
  std::vector<std::shared_ptr<Listener>> pages;
  for (int i = 0; i < state.range(0); ++i) pages.push_back(listeners.Add(Format::kPcm));
  Message m;
  size_t k = 0;
  for (auto _ : state) {
    listeners.Push(programme[k++ % programme.size()]);
    for (auto& p : pages)
      while (p->Pop(&m)) benchmark::DoNotOptimize(m.size);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SoundPcmFanOut)->Arg(1)->Arg(8)->UseRealTime();

void BM_SoundResample44k(benchmark::State& state) {
  Resampler r;
  r.Configure(44100, 48000);
  std::vector<int16_t> in(441), out(r.MaxOutput(441));
  for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<int16_t>(i * 37);
  for (auto _ : state) benchmark::DoNotOptimize(r.Process(in.data(), in.size(), out.data()));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SoundResample44k);

void BM_SoundUdp(benchmark::State& state) {
  const int rx = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(rx, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(rx, reinterpret_cast<sockaddr*>(&a), &len);
  UdpOutput out(nullptr);
  std::string error, warning;
  out.Add({"127.0.0.1", ntohs(a.sin_port)}, &error, &warning);
  Block b;
  char sink[2048];
  for (auto _ : state) {
    out.Push(b);
    state.PauseTiming();
    while (recv(rx, sink, sizeof sink, 0) > 0) {
    }
    state.ResumeTiming();
  }
  close(rx);
  state.counters["failed"] = double(out.failed());
}
BENCHMARK(BM_SoundUdp)->UseRealTime();

void BM_SoundServerLatency(benchmark::State& state) {
  struct Page {
    std::mutex m;
    std::condition_variable cv;
    bool ready = false;
    std::shared_ptr<Listener> listener;
    std::vector<int64_t> delays;
    std::thread thread;
  };
  std::vector<double> us;
  for (auto _ : state) {
    uint64_t n = 0;
    RenderSource source([&](int16_t* out, size_t count) {
      for (size_t i = 0; i < count; ++i, ++n)
        out[i] = static_cast<int16_t>(std::lrint(6000 * std::sin(2 * M_PI * 1000.0 * double(n) / 48000.0)));
      return count;
    });
    Listeners listeners;
    // The stamp of each block, written before the block is pushed (the
    // listener's lock orders it before the reader).
    std::vector<int64_t> stamps(1000, 0);
    std::vector<std::unique_ptr<Page>> pages;
    std::atomic<bool> stop{false};
    for (int i = 0; i < 8; ++i) {
      auto p = std::make_unique<Page>();
      Page* raw = p.get();
      raw->listener = listeners.Add(Format::kOpus, [raw] {
        {
          std::lock_guard lock(raw->m);
          raw->ready = true;
        }
        raw->cv.notify_one();
      });
      raw->thread = std::thread([raw, &stop, &stamps] {
        Message m;
        while (!stop.load()) {
          std::unique_lock lock(raw->m);
          raw->cv.wait_for(lock, std::chrono::milliseconds(50), [raw] { return raw->ready; });
          raw->ready = false;
          lock.unlock();
          while (raw->listener->Pop(&m)) {
            uint64_t index = 0;
            for (int b = 7; b >= 0; --b) index = (index << 8) | m.bytes[size_t(2 + b)];
            const size_t k = index / kBlockSamples;
            if (k < stamps.size()) raw->delays.push_back(MonotonicNs() - stamps[k]);
          }
        }
      });
      pages.push_back(std::move(p));
    }
    source.Start([&](const Block& b) {
      const size_t k = b.index / kBlockSamples;
      if (k < stamps.size()) stamps[k] = b.timeNs;
      listeners.Push(b);
    });
    std::this_thread::sleep_for(std::chrono::seconds(3));
    source.Stop();
    stop = true;
    for (auto& p : pages) {
      p->cv.notify_one();
      p->thread.join();
      for (int64_t d : p->delays) us.push_back(double(d) / 1000.0);
    }
  }
  std::sort(us.begin(), us.end());
  if (!us.empty()) {
    state.counters["median_us"] = us[us.size() / 2];
    state.counters["p95_us"] = us[us.size() * 95 / 100];
    state.counters["max_us"] = us.back();
    state.counters["messages"] = double(us.size());
  }
}
BENCHMARK(BM_SoundServerLatency)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
