#include "worker/worker.h"

#include <chrono>
#include <utility>

namespace tess::worker {

namespace {

// How long the thread looks for a next job after one before it sleeps.
constexpr std::chrono::microseconds kLookBeforeSleeping{200};

Snapshot Take(const session::Session& s, uint64_t jobs) {
  Snapshot snap;
  snap.state = s.Known();
  snap.facts = s.ModelFacts();
  snap.jobs = jobs;
  return snap;
}

}  // namespace

ReceiverWorker::ReceiverWorker(session::Session& session, Runner runner)
    : session_(session), runner_(std::move(runner)) {
  // Taken on the constructing thread, before the worker owns the session.
  latest_ = Take(session_, 0);
}

ReceiverWorker::~ReceiverWorker() { Stop(); }

void ReceiverWorker::Start() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (started_ || stopping_) return;
  started_ = true;
  thread_ = std::thread([this] { Loop(); });
}

bool ReceiverWorker::Submit(Job job, Poster poster, std::function<void()> done) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return false;
    queue_.push_back({std::move(job), std::move(poster), std::move(done)});
    pending_.fetch_add(1, std::memory_order_release);
    ++submitted_;
  }
  wake_.notify_one();
  return true;
}

void ReceiverWorker::WaitIdle() {
  std::unique_lock<std::mutex> lock(mutex_);
  const uint64_t target = submitted_;
  idle_.wait(lock, [&] { return finished_ >= target || stopped_; });
}

size_t ReceiverWorker::Queued() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return queue_.size();
}

int ReceiverWorker::Observe(Poster poster, std::function<void(const Snapshot&)> observer) {
  std::lock_guard<std::mutex> lock(mutex_);
  const int id = nextWatcher_++;
  watchers_.push_back({id, poster, observer});
  if (poster && observer) {
    poster([observer, snap = latest_] { observer(snap); });
  }
  return id;
}

void ReceiverWorker::Unobserve(int id) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = watchers_.begin(); it != watchers_.end(); ++it) {
    if (it->id == id) {
      watchers_.erase(it);
      return;
    }
  }
}

Snapshot ReceiverWorker::Latest() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return latest_;
}

void ReceiverWorker::Publish(bool always) {
  // Read on the worker thread, which owns the session; only the copy is
  // shared.
  std::lock_guard<std::mutex> lock(mutex_);
  // Compared in place: a job that changed nothing (most) copies nothing.
  const bool changed = always || !(session_.Known() == latest_.state && session_.ModelFacts() == latest_.facts);
  if (!changed) {
    ++latest_.jobs;
    return;
  }
  const Snapshot now = Take(session_, latest_.jobs + 1);
  latest_ = now;
  for (const Watcher& w : watchers_) {
    if (w.poster && w.call) w.poster([call = w.call, now] { call(now); });
  }
}

void ReceiverWorker::Loop() {
  for (;;) {
    Item item;
    // A client that waits for each reply before it sends on has its next
    // request here within a loopback round trip: the thread looks for it a
    // short while before it sleeps, so that the request does not also pay
    // for waking it.
    const auto until = std::chrono::steady_clock::now() + kLookBeforeSleeping;
    while (pending_.load(std::memory_order_acquire) == 0 && !stopFlag_.load(std::memory_order_relaxed) &&
           std::chrono::steady_clock::now() < until) {
      std::this_thread::yield();
    }
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (stopping_) break;
      item = std::move(queue_.front());
      queue_.pop_front();
      pending_.fetch_sub(1, std::memory_order_relaxed);
    }
    if (item.job) {
      if (runner_) {
        runner_([&] { item.job(session_); });
      } else {
        item.job(session_);
      }
    }
    Publish(false);
    if (item.done) {
      if (item.poster) {
        item.poster(std::move(item.done));
      } else {
        item.done();
      }
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++finished_;
    }
    idle_.notify_all();
  }
  Job last;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    last = std::move(last_);
  }
  if (last) {
    last(session_);
    Publish(false);
  }
}

void ReceiverWorker::Stop(Job last) {
  bool join = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopped_) return;
    stopped_ = true;
    stopping_ = true;
    stopFlag_.store(true, std::memory_order_relaxed);
    queue_.clear();
    pending_.store(0, std::memory_order_relaxed);
    last_ = std::move(last);
    join = started_;
  }
  wake_.notify_one();
  idle_.notify_all();
  if (join) {
    thread_.join();
    return;
  }
  Job run;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    run = std::move(last_);
  }
  if (run) {
    run(session_);
    Publish(false);
  }
}

}  // namespace tess::worker
