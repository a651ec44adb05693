// Receiver work for the panel, in turn with everybody else's: a job on the
// receiver's worker and, back on the panel's io_context thread, what to do
// with its result. Jobs that outlive the panel (still in the worker's
// queue) do nothing.
#pragma once

#include <functional>
#include <memory>

#include "session/session.h"
#include "worker/worker.h"

namespace boost::asio {
class io_context;
}

namespace tess::web {

class Turns {
 public:
  Turns(boost::asio::io_context& io, worker::ReceiverWorker& worker);
  ~Turns();  // jobs still queued find the panel gone
  Turns(const Turns&) = delete;
  Turns& operator=(const Turns&) = delete;

  // `work` runs on the worker thread with the session and touches nothing
  // of the panel's but what the worker alone uses; `done` runs back on the
  // io_context thread after the worker's snapshot of that job's result has
  // arrived.
  void InTurn(std::function<void(session::Session&)> work, std::function<void()> done = nullptr);
  // Posts to the io_context thread.
  worker::Poster Poster();
  // Alive while the panel is: for the panel's own timers and observers.
  std::weak_ptr<bool> Token() const { return alive_; }
  worker::ReceiverWorker& worker() { return worker_; }

 private:
  boost::asio::io_context& io_;
  worker::ReceiverWorker& worker_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tess::web
