// The activity log's writer thread.
#include "scanner/recorder.h"

#include "memories/memories.h"

namespace tess::scanner {

activity::Hit ToActivity(const Hit& hit) {
  activity::Hit a;
  a.startUs = hit.startUs;
  a.endUs = hit.endUs;
  a.frequencyHz = hit.hz;
  a.mode = memories::ModeName(hit.mode);
  a.name = hit.name;
  a.peakLevel = hit.peakLevel;
  a.recording = hit.recording;
  return a;
}

Recorder::Recorder(activity::Log& log, std::function<void(const std::string&)> complain)
    : log_(log), complain_(std::move(complain)), thread_([this] { Loop(); }) {}

Recorder::~Recorder() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void Recorder::Add(activity::Hit hit) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(std::move(hit));
    ++added_;
  }
  wake_.notify_one();
}

void Recorder::Flush() {
  std::unique_lock<std::mutex> lock(mutex_);
  const uint64_t target = added_;
  done_.wait(lock, [&] { return written_ >= target; });
}

uint64_t Recorder::Written() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return written_;
}

void Recorder::Loop() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    if (queue_.empty()) break;  // stopping, and everything written
    activity::Hit hit = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    std::string error;
    if (!log_.Record(hit, &error) && complain_) complain_(log_.path() + ": " + error);
    lock.lock();
    ++written_;
    done_.notify_all();
  }
}

}  // namespace tess::scanner
