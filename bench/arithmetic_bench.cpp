// Speed of the receiver's pure arithmetic: the main synthesizers' divider
// search, the BFO divider searches and tuning word, and the signal-strength
// readers. Each benchmark walks a sweep of inputs so that no single easy case
// decides the figure; items_per_second is calls per second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "signal/signal.h"
#include "tuning/tuning.h"

namespace {

constexpr uint32_t kReferences[2] = {12800000u, 25600000u};

// First-oscillator targets across the receivers' whole range: the tuned
// frequency plus the first IF, from 0.5 to 2.1 GHz, at an odd step so that
// the sweep hits exact multiples, short and long expansions alike.
std::vector<uint32_t> DividerTargets() {
  std::vector<uint32_t> targets;
  for (uint64_t t = 500000000u; t < 2100000000u; t += 1234567u) targets.push_back(static_cast<uint32_t>(t));
  return targets;
}

void BM_FindDividers(benchmark::State& state) {
  const uint32_t reference = kReferences[state.range(0)];
  const uint16_t minR = static_cast<uint16_t>(reference / 20000u);
  const uint16_t maxR = static_cast<uint16_t>(reference / 5000u);
  const std::vector<uint32_t> targets = DividerTargets();
  size_t i = 0;
  for (auto _ : state) {
    uint16_t r = 0;
    uint32_t n = 0;
    benchmark::DoNotOptimize(tess::FindDividers(targets[i], reference, minR, maxR, &r, &n));
    benchmark::DoNotOptimize(r);
    benchmark::DoNotOptimize(n);
    if (++i == targets.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(reference == 12800000u ? "12.8 MHz" : "25.6 MHz");
}
BENCHMARK(BM_FindDividers)->Arg(0)->Arg(1);

template <int16_t (*Search)(uint32_t, int16_t, uint16_t*, uint32_t*)>
void BM_SearchBfo(benchmark::State& state) {
  const uint32_t reference = kReferences[state.range(0)];
  int16_t offset = -3000;
  for (auto _ : state) {
    uint16_t r = 0;
    uint32_t n = 0;
    benchmark::DoNotOptimize(Search(reference, offset, &r, &n));
    benchmark::DoNotOptimize(r);
    offset = static_cast<int16_t>(offset >= 3000 ? -3000 : offset + 7);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(reference == 12800000u ? "12.8 MHz, offsets -3000..3000" : "25.6 MHz, offsets -3000..3000");
}
BENCHMARK_TEMPLATE(BM_SearchBfo, tess::SearchBfo1000)->Name("BM_SearchBfo1000")->Arg(0)->Arg(1);
BENCHMARK_TEMPLATE(BM_SearchBfo, tess::SearchBfo2000)->Name("BM_SearchBfo2000")->Arg(0)->Arg(1);

void BM_BfoVoltageWord(benchmark::State& state) {
  int16_t offset = -3000;
  for (auto _ : state) {
    benchmark::DoNotOptimize(tess::BfoVoltageWord(offset, (offset & 1) != 0));
    offset = static_cast<int16_t>(offset >= 3000 ? -3000 : offset + 7);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BfoVoltageWord);

// Every mode, every reply, and frequencies across the calibration tables.
struct SignalCase {
  int16_t mode;
  uint8_t reply;
  double frequencyHz;
};

std::vector<SignalCase> SignalCases() {
  std::vector<SignalCase> cases;
  const double frequencies[] = {500e3, 7.05e6, 100e6, 125e6, 400e6, 513e6, 900e6, 1.2e9, 1.35e9};
  for (double f : frequencies) {
    for (int16_t mode = 0; mode < 8; ++mode) {
      for (int reply = 0; reply < 256; reply += 5) cases.push_back({mode, static_cast<uint8_t>(reply), f});
    }
  }
  return cases;
}

enum Reader { kFirstSeries, kSeries2, kByTable, kThirdSeries };

void BM_Signal(benchmark::State& state) {
  const auto reader = static_cast<Reader>(state.range(0));
  const std::vector<SignalCase> cases = SignalCases();
  size_t i = 0;
  for (auto _ : state) {
    const SignalCase& c = cases[i];
    int16_t v = 0;
    switch (reader) {
      case kFirstSeries: v = tess::SignalFirstSeriesValue(c.mode, c.reply); break;
      case kSeries2: v = tess::SignalSeries2Value(c.mode, c.frequencyHz, c.reply); break;
      case kByTable: v = tess::SignalByTableValue(c.mode, c.frequencyHz, c.reply); break;
      case kThirdSeries: v = tess::SignalThirdSeriesValue(c.mode, c.frequencyHz, c.reply); break;
    }
    benchmark::DoNotOptimize(v);
    if (++i == cases.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
  static const char* const kNames[] = {"SignalFirstSeriesValue", "SignalSeries2Value", "SignalByTableValue",
                                       "SignalThirdSeriesValue"};
  state.SetLabel(kNames[reader]);
}
BENCHMARK(BM_Signal)->DenseRange(0, 3);

}  // namespace
