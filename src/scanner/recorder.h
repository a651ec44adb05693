// The activity log written off the receiver's thread: a hit is handed over
// at once and written (one transaction, synced) by a thread of the
// recorder's own, so a slow disk never stretches a dwell.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "activity/activity.h"
#include "scanner/scanner.h"

namespace tess::scanner {

// A scanner's hit as a row of the activity log.
activity::Hit ToActivity(const Hit& hit);

class Recorder {
 public:
  // `complain` is told (on the recorder's thread) when a hit could not be written.
  Recorder(activity::Log& log, std::function<void(const std::string&)> complain);
  // Writes what is still queued, then ends the thread.
  ~Recorder();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  // Queues one ended hit (any thread; never waits for the disk).
  void Add(activity::Hit hit);
  // Blocks until every hit added so far is written.
  void Flush();
  uint64_t Written() const;

 private:
  void Loop();

  activity::Log& log_;
  std::function<void(const std::string&)> complain_;
  mutable std::mutex mutex_;
  std::condition_variable wake_, done_;
  std::deque<activity::Hit> queue_;
  uint64_t added_ = 0, written_ = 0;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace tess::scanner
