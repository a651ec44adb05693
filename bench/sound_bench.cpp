// The virtual receiver's sound: how much faster than real time one stream
// renders (the counter "x_realtime": seconds of sound per second of wall
// time), for an AM voice with hiss and for a dozen CW carriers at once.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "sim/band_view.h"
#include "sim/rig.h"
#include "sim/scene.h"
#include "sim/sound.h"
#include "../fuzz/whole_run.h"

namespace {

void BM_SoundStream(benchmark::State& state) {
  tess::fuzz::ScratchDir dir("/tmp");
  tess::sim::SimOptions options;
  options.programPath = dir.path() + "/T.EXE";
  tess::sim::Rig rig(options);
  const bool cw = state.range(0) != 0;
  rig.RunProgram({options.programPath, "/F:7.0", cw ? "/M:CW" : "/M:AM", "/V:20", "/Q"});
  tess::sim::Scene scene;
  scene.noise = 10;
  // A hundred stations round the tuned one: broadcasters 10 kHz apart
  // (one heard in AM), or carriers 500 Hz apart (a dozen beat notes in CW).
  for (int i = 0; i < 100; ++i) {
    const int spacing = cw ? 500 : 10000;
    tess::sim::Station station;
    station.frequencyHz = static_cast<uint32_t>(7000000 + (i - 50) * spacing);
    station.bandwidthHz = static_cast<uint32_t>(cw ? 100 : 9000);
    station.level = 30 + i % 40;
    station.modes = static_cast<uint8_t>(cw ? 1 : 0xFF);
    station.line = i + 1;
    scene.stations.push_back(station);
  }
  std::unique_ptr<tess::sim::BandView> band = tess::sim::MakeBandView(scene);
  tess::sim::Sound sound(*rig.controller(), *band);
  std::vector<int16_t> block(4800);
  for (auto _ : state) {
    sound.Render(block.data(), block.size());
    benchmark::DoNotOptimize(block.data());
  }
  const double seconds = static_cast<double>(state.iterations()) * 0.1;
  state.counters["x_realtime"] = benchmark::Counter(seconds, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SoundStream)->Arg(0)->Arg(1)->ArgName("cw");

}  // namespace
