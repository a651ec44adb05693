// The scanner in a long-lived program (tessctld): the Scanner's steps run as
// jobs of the receiver's worker, one step a job, so the network side never
// waits for a dwell and other clients' commands come in between the steps;
// the squelch followed on every meter reading, whoever made it; the memory
// channels selected and scanned; and the rig-control commands for all of it
// (rigctl::Extras).
//
// Time is the receiver's: every step reads the clock of the tuner that
// makeTuner gives (for the virtual receiver its machine's clock, so a scan
// of a virtual band is decided by the band and not by the host's speed).
// Between two steps the Service waits through `schedule`: tessctld gives a
// timer on its io_context, so the worker is free during a dwell; without a
// scheduler the next step is queued at once and the step itself lets the
// tuner settle for what is left of the wait (virtual time: the tests).
//
// The squelch's state is View::squelchOpen: whatever plays the receiver's
// sound observes the views and mutes while it is closed.
//
// Threads: the Scanner and the squelch belong to the worker thread. The
// controls (ScanMemories, Stop, Skip, ...) may be called from any thread and
// only queue jobs; Latest and Memories are copies; observers are told
// through their own posters. The rigctl::Extras calls come on the worker
// thread, from a rig-control line being carried out.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "memories/memories.h"
#include "rigctl/protocol.h"
#include "scan/tuner.h"
#include "scanner/scanner.h"
#include "session/session.h"
#include "worker/worker.h"

namespace tess::scanner {

// Runs `fire` (on any thread) once `delayUs` of the receiver's time has passed.
using Scheduler = std::function<void(int64_t delayUs, std::function<void()> fire)>;
// A tuner over the worker's session, with the receiver's clock.
using TunerMaker = std::function<std::unique_ptr<scan::Tuner>(session::Session&)>;

struct ServiceOptions {
  Settings settings;
  std::vector<memories::Channel> memories;
  std::string group;        // what "g MEM 0" and the panel's Scan scan ("" all)
  Range search;             // what "g PROG 0" searches (not valid: none programmed)
  TunerMaker makeTuner;     // nullptr: a SessionTuner on the wall clock
  Scheduler schedule;       // nullptr: the next step queued at once
  // The file the receiver's sound is being recorded to now, "" for none
  // (nullptr: nothing records). Asked on the worker thread at each hit's
  // start and end: a hit names the recording in progress when it ended,
  // else the one that was in progress when it began (stopped, or failed,
  // while the hit went on: the file still holds its start).
  std::function<std::string()> recording;
};

// What the pages, the rig-control clients and the events see.
struct View {
  Status scan;              // the scanner's status
  int squelch = kDefaultSquelch;  // the global level
  int squelchLevel = kDefaultSquelch;  // the level in force (a channel's own, else the global)
  bool squelchOpen = false; // on the last reading
  uint32_t selected = 0;    // the memory channel selected (or being scanned), 0 none
  std::string channel;      // its name
  bool operator==(const View&) const = default;
};

class Service : public rigctl::Extras {
 public:
  Service(worker::ReceiverWorker& worker, ServiceOptions options);
  ~Service() override;
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // Follows the worker's snapshots (call before the worker starts).
  void Start();
  // No more steps are scheduled; a hit in progress ends (on the worker,
  // when it still runs jobs).
  void Shutdown();

  // ---- Controls (any thread) ----
  // Each queues a job; `done`, when given, is called on the worker thread
  // after it with why it was refused ("" when it was not).
  using Done = std::function<void(const std::string& refusal)>;
  void ScanMemories(const std::string& group, Done done = nullptr);
  void ScanMemories(Done done = nullptr) { ScanMemories(group_, std::move(done)); }
  void Search(const Range& range, Done done = nullptr);
  void SearchProgrammed(Done done = nullptr) { Search(search_, std::move(done)); }
  void Stop(Done done = nullptr);
  void Skip(Done done = nullptr);
  void LockOut(Done done = nullptr);
  void SetSquelch(int level, Done done = nullptr);
  void Select(uint32_t number, Done done = nullptr);

  View Latest() const;
  const std::vector<memories::Channel>& Memories() const { return memoriesList_; }
  const Range& Programmed() const { return search_; }
  const std::string& Group() const { return group_; }

  // Every changed view, and the latest one at once, through `poster`.
  int Observe(worker::Poster poster, std::function<void(const View&)> observer);
  // Every hit at its start (end false) and end, through `poster`.
  int ObserveHits(worker::Poster poster, std::function<void(const Hit&, bool end)> observer);
  void Unobserve(int id);
  // Why the last control was refused ("" when it was not).
  std::string LastRefusal() const;

  // ---- rigctl::Extras (the worker thread) ----
  int SquelchLevel() override;
  void SetSquelchLevel(int level) override;
  session::Status ReadSquelch(session::Session& session, bool* open) override;
  int Scan(std::string_view function, session::Session& session) override;
  int SelectMemory(int64_t number, session::Session& session) override;
  bool SelectedMemory(int64_t* number) override;

 private:
  // On the worker thread.
  void Control(std::function<void(session::Session&, scan::Tuner&)> change, Done done);
  void Kick(scan::Tuner& tuner);  // the next step at once
  void Schedule(int64_t dueUs, scan::Tuner& tuner);
  void RunStep(session::Session& session, uint64_t generation, int64_t dueUs);
  void OnSnapshot(const worker::Snapshot& snapshot);
  void Refresh();
  void Refused(const std::string& why);
  const memories::Channel* Find(uint32_t number) const;
  std::unique_ptr<scan::Tuner> TunerFor(session::Session& session);
  bool StartMemories(const std::string& group);
  bool StartSearch(const Range& range);
  int SelectOn(uint32_t number, session::Session& session);

  worker::ReceiverWorker& worker_;
  const std::vector<memories::Channel> memoriesList_;
  const std::string group_;
  const Range search_;
  TunerMaker makeTuner_;
  Scheduler schedule_;

  // The worker thread's.
  Scanner scanner_;
  Squelch squelch_;
  uint64_t generation_ = 0;  // a control since a step was scheduled makes it stale
  uint32_t selected_ = 0;
  int lastLevel_ = -1;       // the reading the squelch last followed
  uint64_t lastHz_ = 0;      // and the frequency it was made on
  bool wasScanning_ = false;
  bool shut_ = false;
  int watch_ = 0;

  // Shared.
  mutable std::mutex mutex_;
  View view_;
  std::string refusal_;
  struct Watcher {
    int id;
    worker::Poster poster;
    std::function<void(const View&)> view;
    std::function<void(const Hit&, bool)> hit;
  };
  std::vector<Watcher> watchers_;
  int nextWatcher_ = 1;
  std::function<std::string()> recordingNow_;
  std::string hitRecording_;  // the worker thread's: the hit in progress's
  std::shared_ptr<bool> alive_;
};

}  // namespace tess::scanner
