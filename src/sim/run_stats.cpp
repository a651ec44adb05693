#include "sim/run_stats.h"

#include <cinttypes>
#include <cstdio>

#include "sim/byte_log.h"

namespace tess::sim {

RunStats MeasureRun(const pc::Machine& machine, const ByteLog& log, uint64_t startNs,
                    const pc::Machine::IdleTally& startIdle, uint64_t startCalls, uint64_t endNs) {
  RunStats s;
  s.durationNs = endNs - startNs;
  s.bytesToController = log.BytesToController();
  s.bytesFromController = log.BytesFromController();
  const pc::Machine::IdleTally& now = machine.Idle();
  s.idle.deviceNs = now.deviceNs - startIdle.deviceNs;
  s.idle.clockWaitNs = now.clockWaitNs - startIdle.clockWaitNs;
  s.idle.portWaitNs = now.portWaitNs - startIdle.portWaitNs;
  s.platformCalls = machine.PlatformCalls() - startCalls;
  return s;
}

namespace {
// Milliseconds with three decimals, as the byte log stamps its lines.
std::string Ms(uint64_t ns) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%" PRIu64 ".%03" PRIu64 "ms", ns / 1000000u, (ns / 1000u) % 1000u);
  return buf;
}
}  // namespace

std::string FormatRunStats(const RunStats& s) {
  char counts[96];
  std::snprintf(counts, sizeof counts, " to=%" PRIu64 " from=%" PRIu64, s.bytesToController, s.bytesFromController);
  char calls[40];
  std::snprintf(calls, sizeof calls, " calls=%" PRIu64, s.platformCalls);
  return "stats duration=" + Ms(s.durationNs) + counts + " device=" + Ms(s.idle.deviceNs) +
         " clock-waits=" + Ms(s.idle.clockWaitNs) + " port-waits=" + Ms(s.idle.portWaitNs) +
         " overhead=" + Ms(s.OverheadNs()) + calls;
}

}  // namespace tess::sim
