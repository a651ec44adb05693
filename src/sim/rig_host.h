// tessctl-sim on real lines: COM ports bridged to host ttys (--tty), and the
// virtual external unit served on a pty of its own (--serve-pty), so that the
// whole serial path through the host's terminal layer can be exercised on any
// machine:
//
//   tessctl-sim --serve-pty /tmp/unit &
//   tessctl-sim --realtime --tty com1=/tmp/unit -- /P:1
//
// Nothing here prints or exits; diagnostics go to the callbacks given.
#pragma once

#include <csignal>
#include <cstdint>
#include <functional>
#include <string>

#include "sim/rig.h"

namespace tess::sim {

// What --tty needs of the rest of the machine: the real clock (a host device
// does not follow the virtual one) and every port it names fitted in the
// BIOS table.
void PrepareHostTtys(SimOptions* options);

// Hangs a tty bridge on each COM port --tty names, in place of the virtual
// unit. Returns false (and *error) when a named port is not fitted. Each
// device is locked for `program` (the name a refused process is told) when
// the program looks its port up.
bool ConnectHostTtys(Rig& rig, const std::function<void(const std::string&)>& log, std::string* error,
                     const std::string& program = "tessctl-sim");

struct ServeConfig {
  // Called once the pty is ready and LINK points at it, with the slave path.
  std::function<void(const std::string&)> ready;
  // Session events and trouble (one line each).
  std::function<void(const std::string&)> log;
  // Set (by a signal handler) to end serving.
  const volatile std::sig_atomic_t* stop = nullptr;
  // Bounds: how long to wait for the first client, how long to stay without
  // a client after a session has ended, and the longest life in all.
  uint64_t firstClientNs = 600ull * 1000000000ull;
  uint64_t idleNs = 15ull * 1000000000ull;
  uint64_t lifetimeNs = 3600ull * 1000000000ull;
};

struct ServeReport {
  int sessions = 0;
  uint64_t bytesIn = 0;
  uint64_t bytesOut = 0;
};

// Runs the virtual external unit (model, state, meter, faults and log as
// `options` say) on a new pty whose slave path is symlinked at
// options.servePty, until a bound in `config` is reached or *config.stop is
// set. The unit's state lives on across client sessions (a second client
// finds it running) and is saved to --state after each session. LINK is
// removed on return. False (and *error) when it could not start.
bool ServePty(const SimOptions& options, const ServeConfig& config, std::string* error,
              ServeReport* report = nullptr);

}  // namespace tess::sim
