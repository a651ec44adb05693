// Whole runs of the program in process on the emulated PC, the way
// tessctl-sim runs it: a fresh machine and virtual receiver, main's one pass
// with output discarded. Wall time per run is the benchmark's own figure;
// the counters say what the run represents on the virtual clock and on the
// link (the same figures the byte log's "# stats" line gives).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "../fuzz/whole_run.h"
#include "sim/rig.h"

namespace {

struct RunScenario {
  const char* name;
  uint16_t model;
  int comPort;  // 0: the card at 0x180
  bool warm;
};

// First series (266) and second series (582), cold and warm, card and COM2.
const RunScenario kRunScenarios[] = {
    {"card/266/cold", 266, 0, false}, {"card/266/warm", 266, 0, true},
    {"card/582/cold", 582, 0, false}, {"card/582/warm", 582, 0, true},
    {"com2/266/cold", 266, 2, false}, {"com2/266/warm", 266, 2, true},
    {"com2/582/cold", 582, 2, false}, {"com2/582/warm", 582, 2, true},
};

// range(0): the scenario; range(1): 0 with the settings file on disk (/tmp),
// 1 in memory (/dev/shm). The settings file is written with fsync, which on
// a disk costs more wall time than the whole rest of a warm run.
void BM_WholeRun(benchmark::State& state) {
  const RunScenario& s = kRunScenarios[state.range(0)];
  const bool inMemory = state.range(1) != 0;
  tess::fuzz::ScratchDir dir(inMemory ? "/dev/shm" : "/tmp");
  tess::sim::SimOptions options;
  options.model = s.model;
  options.modelGiven = true;
  options.comPort = s.comPort;
  options.warm = s.warm;
  options.programPath = dir.ProgramPath();
  // The COM2 runs name their port, so that they do not spend their time on
  // the search's time-outs at COM1.
  std::vector<std::string> args = {dir.ProgramPath()};
  if (s.comPort != 0) args.push_back("/P:2");

  uint64_t virtualNs = 0;
  uint64_t toController = 0;
  uint64_t fromController = 0;
  uint64_t calls = 0;
  int16_t status = 0;
  for (auto _ : state) {
    tess::sim::Rig rig(options);
    rig.log().KeepInMemory(false);
    const tess::fuzz::RunOutcome outcome = tess::fuzz::RunMain(rig.machine(), args, UINT64_MAX / 2);
    virtualNs = outcome.durationNs;
    status = outcome.status;
    toController = rig.log().BytesToController();
    fromController = rig.log().BytesFromController();
    calls = rig.machine().PlatformCalls();
  }
  if (status < 0) state.SkipWithError("the run did not find its receiver");
  state.counters["virtual_ms"] = static_cast<double>(virtualNs) / 1e6;
  state.counters["bytes_to"] = static_cast<double>(toController);
  state.counters["bytes_from"] = static_cast<double>(fromController);
  state.counters["platform_calls"] = static_cast<double>(calls);
  state.SetLabel(std::string(s.name) + (inMemory ? " ini:memory" : " ini:disk"));
}
BENCHMARK(BM_WholeRun)->ArgsProduct({benchmark::CreateDenseRange(0, 7, 1), {0, 1}})->Unit(benchmark::kMicrosecond);

}  // namespace
