// The virtual external unit served on a pty master: one turn of the server
// at a time (Step), so that a caller runs it in a loop of its own or steps it
// alongside a client in the same thread.
//
// A session begins when a client opens the slave (or its first byte comes)
// and ends when the master reports the last client gone; the unit's line then
// starts afresh for the next one, and the rig saves its state.
#pragma once

#include <cstdint>
#include <memory>

#include "sim/rig_host.h"

namespace tess::sim {

class SerialUnit;

class PtyServer {
 public:
  // Serves `unit` of `rig` (whose machine runs on the wall clock) on the pty
  // master `master`; the caller keeps the descriptor open while the server
  // lives. Bounds and reports as `config` says, counts into `report`.
  PtyServer(Rig& rig, SerialUnit& unit, int master, const ServeConfig& config, ServeReport& report);
  ~PtyServer();
  PtyServer(const PtyServer&) = delete;
  PtyServer& operator=(const PtyServer&) = delete;

  // One turn (the first one starts the bounds' clock): the machine catches up with the wall clock, what the unit sent
  // goes out, the bounds are checked, and the server waits (at most
  // kQuietWaitNs) for the client or the unit's next event and takes what the
  // client sent. False once a bound is reached or the master fails.
  bool Step();

  // Bytes that went out to a client.
  uint64_t BytesOut() const;

  // A turn with nothing under way waits this long for the client.
  static constexpr uint64_t kQuietWaitNs = 100000000;  // 100 ms
  // Bytes the pty had no room for are tried again this soon.
  static constexpr uint64_t kRetryWriteNs = 1000000;  // 1 ms
  // Without a client the master reports a hang-up at once, so the server
  // looks without waiting and naps this long between looks.
  static constexpr uint64_t kNoClientNapNs = 20000000;  // 20 ms

 private:
  class Line;
  uint64_t Elapsed() const;
  void BeginSession();
  void EndSession();
  void Say(const std::string& text) const;

  Rig& rig_;
  SerialUnit& unit_;
  int master_;
  const ServeConfig& config_;
  ServeReport& report_;
  std::unique_ptr<Line> line_;
  bool started_ = false;  // the bounds count from the first turn
  uint64_t start_ = 0;
  bool inSession_ = false;
  bool hungUp_ = false;  // the master reports the last client gone
  uint64_t lastEnd_ = 0;
};

}  // namespace tess::sim
