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

#include "sound/listeners.h"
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

}  // namespace
