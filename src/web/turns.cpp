/*
 * Hands jobs to the receiver's worker and has their completions posted to the io_context, each
 * wrapped in a check of a weak token that expires with the Turns object.
 */
#include "web/turns.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

namespace tess::web {

Turns::Turns(boost::asio::io_context& io, worker::ReceiverWorker& worker) : io_(io), worker_(worker) {}

Turns::~Turns() = default;

void Turns::InTurn(std::function<void(session::Session&)> work, std::function<void()> done) {
  std::weak_ptr<bool> token = alive_;
  auto job = [token, work = std::move(work)](session::Session& s) {
    if (token.lock()) work(s);
  };
  std::function<void()> finish;
  // Without a done, finish stays empty and the worker posts nothing for the job.
  if (done) {
    finish = [token, done = std::move(done)] {
      if (token.lock()) done();
    };
  }
  worker_.Submit(std::move(job), Poster(), std::move(finish));
}

worker::Poster Turns::Poster() {
  return [this](std::function<void()> f) { boost::asio::post(io_, std::move(f)); };
}

}  // namespace tess::web
