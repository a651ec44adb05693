// The accounting of one run on the emulated PC: how long it took on the
// virtual clock, what crossed the link, and where the time went. tessctl-sim
// writes it as the last line of the byte log:
//
//   # stats duration=1155.862ms to=132 from=67 device=12.345ms
//     clock-waits=1034.567ms port-waits=109.851ms overhead=1.790ms calls=3596
//
// (one line). device: the clock skipped time while a device had something
// under way (a byte being taken or on its way, a receiver coming up);
// clock-waits and port-waits: nothing was under way, and the program polled
// only the clock (its fixed delays, and on a serial link its waits for a
// byte in the receive ring, time-outs included) or a device register (on the
// card, waits that end by their time-out); overhead: the rest, the virtual
// time of the program's own platform calls.
#pragma once

#include <cstdint>
#include <string>

#include "pc/machine.h"

namespace tess::sim {

class ByteLog;

struct RunStats {
  uint64_t durationNs = 0;
  uint64_t bytesToController = 0;
  uint64_t bytesFromController = 0;
  pc::Machine::IdleTally idle;
  uint64_t platformCalls = 0;

  uint64_t OverheadNs() const {
    const uint64_t waits = idle.deviceNs + idle.clockWaitNs + idle.portWaitNs;
    return durationNs > waits ? durationNs - waits : 0;
  }
};

// The figures of a run that began at `start` (the machine's clock and
// tallies then) and ended at `endNs`, with the byte counts of `log`.
RunStats MeasureRun(const pc::Machine& machine, const ByteLog& log, uint64_t startNs,
                    const pc::Machine::IdleTally& startIdle, uint64_t startCalls, uint64_t endNs);

// "stats duration=... calls=N", for ByteLog::Event.
std::string FormatRunStats(const RunStats& stats);

}  // namespace tess::sim
