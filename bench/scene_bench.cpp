// A meter reading of the virtual receiver tuned into a living band of 10 and
// of 1000 stations (schedules, Morse, fades, jitter): the scene finds the
// stations near the tuned frequency through its index by frequency, so the
// larger band may cost a reading only a little more (the aim: under 5 us
// more than the small one). Both read the same station at 7.03 MHz.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "platform/console.h"
#include "sim/controller.h"
#include "sim/rig.h"
#include "sim/scene.h"

namespace {

std::string BandOf(int stations) {
  std::string text = "noise 5\njitter 2\nseed 3\n7030000 1000 65 cw cw=\"qz1abc\" wpm=20 fade=10/9\n";
  uint32_t x = 12345;
  for (int i = 1; i < stations; ++i) {
    x = x * 1103515245u + 12345u;
    const uint32_t hz = 100000 + (x >> 8) % 30000000;
    text += std::to_string(hz) + " " + std::to_string(1000 + (x % 9000)) + " " + std::to_string(x % 100);
    if (i % 3 == 0) text += " on=4/30@" + std::to_string(i % 20);
    if (i % 5 == 0) text += " fade=15/11";
    if (i % 7 == 0) text += " cw=\"cq test\"";
    text += "\n";
  }
  return text;
}

void BM_SceneMeterReading(benchmark::State& state) {
  const int stations = static_cast<int>(state.range(0));
  char dir[] = "/tmp/tess-scene-bench-XXXXXX";
  if (mkdtemp(dir) == nullptr) {
    state.SkipWithError("no scratch directory");
    return;
  }
  const std::string scenePath = std::string(dir) + "/band.scene";
  std::ofstream(scenePath) << BandOf(stations);
  tess::sim::SimOptions options;
  options.model = 266;
  options.programPath = std::string(dir) + "/TESSCTL.EXE";
  tess::sim::Scene scene;
  std::string error;
  if (!tess::sim::LoadScene(scenePath, &scene, &error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  tess::console::StringSink sink;
  tess::console::SetSink(&sink);
  auto rig = std::make_unique<tess::sim::Rig>(options);
  rig->RunProgram({options.programPath, "/F:7.03", "/M:CW", "/Q"});
  tess::console::SetSink(nullptr);
  double seconds = 0;
  auto meter = tess::sim::SceneMeterSource(*rig->controller(), scene, {}, true, [&seconds] { return seconds; });
  for (auto _ : state) {
    seconds += 0.001;
    benchmark::DoNotOptimize(meter(0x42));
  }
  state.counters["stations"] = stations;
  std::remove(scenePath.c_str());
  std::remove((std::string(dir) + "/tessctl.ini").c_str());
  rmdir(dir);
}
BENCHMARK(BM_SceneMeterReading)->Arg(10)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace
