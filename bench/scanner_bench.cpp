// A memory scan on the virtual receiver with no station on the air: 100
// channels, each tuned, a 50 ms dwell, one meter reading, in virtual time.
// The counters: the scan's time per channel; the floor, the driver's own
// SetFrequency and meter read for the same channels plus the dwell; the
// scan's excess over it in percent (the goal: at most 5); and channels per
// second, on the card and on COM2.
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>
#include <vector>

#include "../fuzz/whole_run.h"
#include "driver/driver.h"
#include "platform/console.h"
#include "scan/session_tuner.h"
#include "scanner/scanner.h"
#include "session/session.h"
#include "sim/rig.h"

namespace {

constexpr size_t kChannels = 100;
constexpr uint32_t kDwellMs = 50;

struct Place {
  const char* name;
  int comPort;  // 0: the card at 0x180
};
const Place kPlaces[] = {{"card/266", 0}, {"com2/266", 2}};

// Counts the channels tuned.
class CountingTuner : public tess::scan::Tuner {
 public:
  explicit CountingTuner(tess::scan::Tuner& inner) : inner_(inner) {}
  tess::scan::Status Tune(uint64_t hz) override {
    ++tunes;
    return inner_.Tune(hz);
  }
  tess::scan::Status SetMode(int16_t mode) override { return inner_.SetMode(mode); }
  tess::scan::Status Read(int16_t* level) override { return inner_.Read(level); }
  tess::scan::Coverage Range() override { return inner_.Range(); }
  void Settle(uint32_t ms) override { inner_.Settle(ms); }
  int64_t NowUs() override { return inner_.NowUs(); }
  size_t tunes = 0;

 private:
  tess::scan::Tuner& inner_;
};

void BM_MemoryScan(benchmark::State& state) {
  const Place& p = kPlaces[state.range(0)];
  tess::fuzz::ScratchDir dir("/dev/shm");
  const std::string scene = dir.ProgramPath() + ".scene";
  std::ofstream(scene) << "noise 5\n";
  tess::sim::SimOptions o;
  o.model = 266;
  o.modelGiven = true;
  o.comPort = p.comPort;
  o.warm = true;
  o.scene = scene;
  o.programPath = dir.ProgramPath();
  tess::sim::Rig rig(o);
  rig.log().KeepInMemory(false);
  tess::pc::Machine& machine = rig.machine();
  tess::platform::SetCurrent(&machine);
  tess::session::Session session;
  if (session.Open(p.comPort != 0 ? static_cast<uint16_t>(p.comPort) : 0x180) != tess::session::Status::kOk) {
    state.SkipWithError("no receiver");
    return;
  }
  tess::scan::SessionTuner inner(session, {.settle = [&machine](uint32_t ms) { machine.Step(uint64_t{ms} * 1000000); },
                                           .nowUs = [&machine] { return static_cast<int64_t>(machine.NowNs() / 1000); }});
  std::vector<tess::memories::Channel> channels;
  for (size_t i = 0; i < kChannels; ++i) {
    tess::memories::Channel c;
    c.number = static_cast<uint32_t>(i + 1);
    c.name = "Ch " + std::to_string(i + 1);
    c.hz = 150000000 + 25000 * i;
    c.mode = 2;
    channels.push_back(c);
  }
  tess::scanner::Settings settings;
  settings.dwellUs = int64_t{kDwellMs} * 1000;
  uint64_t scanNs = 0, passes = 0;
  for (auto _ : state) {
    tess::scanner::Scanner s(settings);
    s.SetMemories(channels);
    std::string why;
    s.StartMemories("", &why);
    CountingTuner tuner(inner);
    // From the start to the 101st channel's tuning: 100 whole channels
    // (the first one's tuning is in it, the 101st's is not quite).
    const uint64_t start = machine.NowNs();
    int64_t due = s.Step(tuner);
    while (tuner.tunes <= kChannels) {
      const int64_t now = tuner.NowUs();
      if (due > now) tuner.Settle(static_cast<uint32_t>((due - now + 999) / 1000));
      due = s.Step(tuner);
    }
    scanNs += machine.NowNs() - start;
    ++passes;
  }
  // The floor: the driver's two calls per channel and the dwell between them.
  tess::console::NullSink quiet;
  tess::console::SetSink(&quiet);
  const uint64_t floorStart = machine.NowNs();
  // (with the session's own driver state in force, as its calls have it)
  session.InForce([&] {
    for (size_t i = 0; i < kChannels; ++i) {
      tess::SetFrequency(session.Handle(), static_cast<int32_t>(channels[i].hz));
      benchmark::DoNotOptimize(tess::GetSignalStrength(session.Handle()));
    }
  });
  const double linkMs = static_cast<double>(machine.NowNs() - floorStart) / 1e6 / kChannels;
  tess::console::SetSink(nullptr);
  session.Close();
  tess::platform::SetCurrent(nullptr);
  const double channelMs = static_cast<double>(scanNs) / 1e6 / static_cast<double>(passes * kChannels);
  const double floorMs = linkMs + kDwellMs;
  state.counters["channel_virtual_ms"] = channelMs;
  state.counters["link_floor_ms"] = linkMs;
  state.counters["floor_ms"] = floorMs;
  state.counters["excess_percent"] = 100.0 * (channelMs - floorMs) / floorMs;
  state.counters["channels_per_s"] = 1000.0 / channelMs;
  if (channelMs > floorMs * 1.05) state.SkipWithError("the scan takes more than 5 % over its floor");
  state.SetLabel(p.name);
}
BENCHMARK(BM_MemoryScan)->DenseRange(0, 1, 1)->Unit(benchmark::kMillisecond);

}  // namespace
