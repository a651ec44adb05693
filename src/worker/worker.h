// The receiver's own thread: every operation on the receiver, whoever asks
// for it (rig-control clients, the panel's pages and its band scope, a
// scanner), runs here, one at a time in the order it was submitted. The
// network code never waits for the receiver: it submits a job and gets the
// job's completion back on its own thread through a poster it gives (for
// example one that posts to its io_context).
//
// After every job the worker takes a Snapshot of what the session knows
// (the known state and the model's facts, a plain copy) and, when it
// changed, hands it to every observer through the observer's own poster;
// posting never blocks the worker on an observer.
//
// The session and the platform it runs on (the emulated PC and the virtual
// receiver, or the host bridge) belong to this thread from Start() on: the
// session puts its platform in force around its own calls, and nothing else
// touches either until Stop() returned.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "session/session.h"

namespace tess::worker {

// What the session knows, as the worker last saw it after a job.
struct Snapshot {
  session::KnownState state;
  session::Facts facts;
  uint64_t jobs = 0;  // jobs carried out so far (not part of the comparison)
  bool SameAs(const Snapshot& o) const { return state == o.state && facts == o.facts; }
};

// Hands a function to the thread that should run it, e.g.
// [&io](auto f) { boost::asio::post(io, std::move(f)); }.
using Poster = std::function<void(std::function<void()>)>;
// Wraps each job (opener::Receiver::Run, which accounts for each operation
// on the virtual receiver); nullptr runs the job as it is.
using Runner = std::function<void(const std::function<void()>&)>;

class ReceiverWorker {
 public:
  using Job = std::function<void(session::Session&)>;

  ReceiverWorker(session::Session& session, Runner runner = nullptr);
  ~ReceiverWorker();  // Stop()
  ReceiverWorker(const ReceiverWorker&) = delete;
  ReceiverWorker& operator=(const ReceiverWorker&) = delete;

  // Starts the thread. Jobs submitted before it wait for it.
  void Start();

  // Queues `job`; after it ran on the worker thread, `done` is handed to
  // `poster` (both may be empty). False (nothing queued, `done` never
  // called) once Stop() began.
  bool Submit(Job job, Poster poster = nullptr, std::function<void()> done = nullptr);

  // Jobs queued and not yet begun.
  size_t Queued() const;
  // Blocks until every job submitted so far has run and its completion was
  // handed over (never on the worker thread; the worker must be started).
  void WaitIdle();

  // `observer` is told every changed snapshot through `poster`, and the
  // latest one at once (through `poster` too). Returns an id for Unobserve.
  // An observer's calls already posted may still arrive after Unobserve.
  int Observe(Poster poster, std::function<void(const Snapshot&)> observer);
  void Unobserve(int id);
  // The latest snapshot (a copy; any thread).
  Snapshot Latest() const;

  // Lets the job in progress finish, drops the jobs still queued (their
  // completions never called), runs `last` on the worker thread (closing
  // the receiver, for instance), and joins the thread. Idempotent; without
  // Start() `last` runs on the caller's thread.
  void Stop(Job last = nullptr);

 private:
  struct Item {
    Job job;
    Poster poster;
    std::function<void()> done;
  };
  struct Watcher {
    int id;
    Poster poster;
    std::function<void(const Snapshot&)> call;
  };
  void Loop();
  void Publish(bool always);

  session::Session& session_;
  Runner runner_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  uint64_t submitted_ = 0;
  uint64_t finished_ = 0;
  std::deque<Item> queue_;
  // queue_.size() and stopping_, for the look before sleeping (no lock).
  std::atomic<size_t> pending_{0};
  std::atomic<bool> stopFlag_{false};
  bool stopping_ = false;
  Job last_;
  std::thread thread_;
  bool started_ = false;
  bool stopped_ = false;
  Snapshot latest_;
  std::vector<Watcher> watchers_;
  int nextWatcher_ = 1;
};

}  // namespace tess::worker
