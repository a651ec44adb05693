// Scanning on one held-open receiver against the one-shot scan that warm-
// starts the receiver for every step, on the emulated PC with the virtual
// receiver listening to the sample band.
//
// BM_ScanStep sweeps the FM band (87.5 to 108 MHz in 50 kHz steps, 411
// steps) on a receiver opened once; its counters are per step, in virtual
// time: the whole step; the part of it when a device had something under
// way (the bytes' own transfer time); the waits with nothing under way; the
// floor, the driver's SetFrequency and meter read alone for the same
// frequencies; and the step's excess over the floor in percent. BM_OneShotStep runs the one-shot program for
// a step as the old scan did (a warm start each time) for comparison; the
// ratio of the two is the speed-up.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "../fuzz/whole_run.h"
#include "byte_time.h"
#include "driver/driver.h"
#include "platform/console.h"
#include "scan/session_tuner.h"
#include "scan/sweep.h"
#include "session/session.h"
#include "sim/rig.h"
#include "sim/run_stats.h"

namespace {

struct Place {
  const char* name;
  uint16_t model;
  int comPort;  // 0: the card at 0x180
};
const Place kPlaces[] = {
    {"card/266", 266, 0}, {"card/582", 582, 0}, {"com2/266", 266, 2}, {"com2/582", 582, 2}};

const std::string kScene = std::string(TESS_SOURCE_DIR) + "/examples/band.scene";

tess::sim::SimOptions OptionsFor(const Place& p, const std::string& programPath) {
  tess::sim::SimOptions o;
  o.model = p.model;
  o.modelGiven = true;
  o.comPort = p.comPort;
  o.warm = true;
  o.scene = kScene;
  o.programPath = programPath;
  return o;
}

const tess::scan::Plan kFmBand{.startHz = 87500000, .stopHz = 108000000, .stepHz = 50000, .mode = tess::kModeFmw,
                               .dwellMs = 0};

void BM_ScanStep(benchmark::State& state) {
  const Place& p = kPlaces[state.range(0)];
  tess::fuzz::ScratchDir dir("/dev/shm");
  tess::sim::Rig rig(OptionsFor(p, dir.ProgramPath()));
  rig.log().KeepInMemory(false);
  tess::pc::Machine& machine = rig.machine();
  tess::platform::SetCurrent(&machine);
  tess::session::Session session;
  if (session.Open(p.comPort != 0 ? static_cast<uint16_t>(p.comPort) : 0x180) != tess::session::Status::kOk) {
    state.SkipWithError("no receiver");
    return;
  }
  tess::scan::SessionTuner tuner(
      session, {.settle = [&machine](uint32_t ms) { machine.Step(uint64_t{ms} * 1000000); }, .nowUs = nullptr});

  tess::sim::RunStats total;
  uint64_t steps = 0;
  for (auto _ : state) {
    const uint64_t startNs = machine.NowNs();
    const tess::pc::Machine::IdleTally idle = machine.Idle();
    const uint64_t calls = machine.PlatformCalls();
    // The byte counters run on; take their difference over the sweep.
    const uint64_t to0 = rig.log().BytesToController(), from0 = rig.log().BytesFromController();
    tess::scan::ScanResult r = tess::scan::RunScan(tuner, kFmBand, {});
    benchmark::DoNotOptimize(r);
    tess::sim::RunStats s = tess::sim::MeasureRun(machine, rig.log(), startNs, idle, calls, machine.NowNs());
    total.durationNs += s.durationNs;
    total.idle.deviceNs += s.idle.deviceNs;
    total.idle.clockWaitNs += s.idle.clockWaitNs;
    total.idle.portWaitNs += s.idle.portWaitNs;
    total.bytesToController += rig.log().BytesToController() - to0;
    total.bytesFromController += rig.log().BytesFromController() - from0;
    steps += tess::scan::StepCount(kFmBand);
  }
  // The floor: the driver's own two calls per step and nothing else, for
  // the same frequencies on the same receiver (the 10 Hz encoding is never
  // needed below 2^31 Hz).
  tess::console::NullSink quiet;  // the driver's own trace
  tess::console::SetSink(&quiet);
  const uint64_t floorStart = machine.NowNs();
  const uint64_t count = tess::scan::StepCount(kFmBand);
  // (with the session's own driver state in force, as its calls have it)
  session.InForce([&] {
    for (uint64_t i = 0; i < count; ++i) {
      tess::SetFrequency(session.Handle(), static_cast<int32_t>(tess::scan::StepHz(kFmBand, i)));
      benchmark::DoNotOptimize(tess::GetSignalStrength(session.Handle()));
    }
  });
  const double floorMs = static_cast<double>(machine.NowNs() - floorStart) / 1e6 / static_cast<double>(count);
  tess::console::SetSink(nullptr);
  const uint32_t baud = session.LinkBaud();
  session.Close();
  tess::platform::SetCurrent(nullptr);
  const double n = static_cast<double>(steps);
  const double bytesNs = tess::bench::ByteFloorNs(baud, static_cast<double>(total.bytesToController) / n,
                                                  static_cast<double>(total.bytesFromController) / n);
  state.counters["link_baud"] = baud;
  state.counters["bytes_floor_ms"] = bytesNs / 1e6;
  state.counters["over_bytes_percent"] =
      bytesNs > 0 ? 100.0 * (static_cast<double>(total.durationNs) / n - bytesNs) / bytesNs : 0;
  const double stepMs = static_cast<double>(total.durationNs) / 1e6 / n;
  state.counters["floor_ms"] = floorMs;
  state.counters["excess_percent"] = 100.0 * (stepMs - floorMs) / floorMs;
  state.counters["step_virtual_ms"] = static_cast<double>(total.durationNs) / 1e6 / n;
  state.counters["step_device_ms"] = static_cast<double>(total.idle.deviceNs) / 1e6 / n;
  state.counters["step_waits_ms"] = static_cast<double>(total.idle.clockWaitNs + total.idle.portWaitNs) / 1e6 / n;
  state.counters["bytes_to"] = static_cast<double>(total.bytesToController) / n;
  state.counters["bytes_from"] = static_cast<double>(total.bytesFromController) / n;
  state.counters["steps"] = benchmark::Counter(n, benchmark::Counter::kIsRate);
  state.SetLabel(p.name);
}
BENCHMARK(BM_ScanStep)->DenseRange(0, 3, 1)->Unit(benchmark::kMillisecond);

// One step of the one-shot scan: the program's whole pass on a receiver
// that is already running (a warm start), tuned to the next frequency.
void BM_OneShotStep(benchmark::State& state) {
  const Place& p = kPlaces[state.range(0)];
  tess::fuzz::ScratchDir dir("/dev/shm");
  tess::sim::Rig rig(OptionsFor(p, dir.ProgramPath()));
  rig.log().KeepInMemory(false);
  uint64_t virtualNs = 0, runs = 0;
  uint64_t hz = kFmBand.startHz;
  for (auto _ : state) {
    std::vector<std::string> args = {dir.ProgramPath(), "/F:" + std::to_string(hz) + "Hz", "/M:W", "/Q"};
    if (p.comPort != 0) args.push_back("/P:2");
    const tess::fuzz::RunOutcome outcome = tess::fuzz::RunMain(rig.machine(), args, UINT64_MAX / 2);
    virtualNs += outcome.durationNs;
    ++runs;
    hz = hz >= kFmBand.stopHz ? kFmBand.startHz : hz + kFmBand.stepHz;
  }
  state.counters["step_virtual_ms"] = static_cast<double>(virtualNs) / 1e6 / static_cast<double>(runs);
  state.SetLabel(p.name);
}
BENCHMARK(BM_OneShotStep)->DenseRange(0, 3, 1)->Unit(benchmark::kMillisecond);

}  // namespace
