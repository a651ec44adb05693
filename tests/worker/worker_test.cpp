// The receiver's worker on its own, and the rig-control server over it in
// process: jobs in order with their completions on the caller's thread,
// snapshots to observers, a stop that lets the job under way finish; a
// client's static line answered while another client's receiver line is
// provably still at the worker (held there by a job of the test's own), the
// per-connection order, and the bound's error replies.
#include <utility>  // before Boost 1.74, which uses std::exchange without it

#include <boost/asio.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "rigctl/client.h"
#include "server/server.h"
#include "session/session.h"
#include "sim/controller.h"
#include "support/sim_run.h"
#include "worker/worker.h"

namespace tess::test {
namespace {

using worker::ReceiverWorker;
using worker::Snapshot;

struct Rx {
  explicit Rx(std::vector<std::string> args = {"--model", "266"}) : rig(SimOptionsOf(args)) {
    platform::SetCurrent(&rig.machine());
    EXPECT_EQ(session.Open(), session::Status::kOk);
  }
  ~Rx() {
    if (session.IsOpen()) session.Close();
    platform::SetCurrent(nullptr);
  }
  Rig rig;
  session::Session session;
};

// A job that stays at the worker until the test lets it go.
struct Gate {
  std::promise<void> entered, release;
  std::shared_future<void> go = release.get_future().share();
  ReceiverWorker::Job Job() {
    return [this](session::Session&) {
      entered.set_value();
      go.wait();
    };
  }
};

TEST(Worker, JobsInOrderCompletionsThroughThePosterSnapshotsToObservers) {
  Rx rx;
  boost::asio::io_context io(1);
  auto post = [&io](std::function<void()> f) { boost::asio::post(io, std::move(f)); };
  ReceiverWorker w(rx.session);
  std::vector<Snapshot> seen;
  w.Observe(post, [&](const Snapshot& s) { seen.push_back(s); });
  std::vector<std::string> order;  // touched on the io thread only
  std::thread::id workerThread;
  const std::thread::id mine = std::this_thread::get_id();
  w.Submit(
      [&](session::Session& s) {
        workerThread = std::this_thread::get_id();
        EXPECT_EQ(s.SetFrequency(7050000), session::Status::kOk);
      },
      post, [&] { order.push_back("tuned"); });
  w.Submit([](session::Session& s) { EXPECT_EQ(s.SetMute(true), session::Status::kOk); }, post,
           [&] { order.push_back("muted"); });
  w.Submit([](session::Session&) {}, post, [&] { order.push_back("idle"); });
  w.Start();
  w.WaitIdle();
  io.poll();
  EXPECT_NE(workerThread, mine);
  EXPECT_EQ(order, (std::vector<std::string>{"tuned", "muted", "idle"}));
  // The latest at once, then one per change; the empty job changed nothing.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].state.hz, 10000000u);
  EXPECT_EQ(seen[1].state.hz, 7050000u);
  EXPECT_EQ(seen[1].state.mute, false);
  EXPECT_EQ(seen[2].state.mute, true);
  EXPECT_EQ(seen[2].facts.model, "TQ-1000i");
  EXPECT_EQ(w.Latest().state.hz, 7050000u);
  w.Stop();
  EXPECT_FALSE(w.Submit([](session::Session&) {}));
}

TEST(Worker, StopLetsTheJobUnderWayFinishDropsTheQueueAndRunsTheLastOnItsThread) {
  Rx rx;
  ReceiverWorker w(rx.session);
  Gate gate;
  std::atomic<bool> finished{false}, dropped{false};
  w.Submit([&](session::Session& s) {
    gate.Job()(s);
    s.SetFrequency(7100000);
    finished = true;
  });
  w.Submit([&](session::Session&) { dropped = true; });
  w.Start();
  gate.entered.get_future().wait();
  std::thread release([&] {
    // The job under way ends only once Stop has taken the queue (the job
    // behind it gone), so that it cannot end first and let that one start.
    while (w.Queued() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    gate.release.set_value();
  });
  std::thread::id closedOn;
  w.Stop([&](session::Session& s) {
    closedOn = std::this_thread::get_id();
    s.Close();
  });
  release.join();
  EXPECT_TRUE(finished);
  EXPECT_FALSE(dropped);
  EXPECT_NE(closedOn, std::this_thread::get_id());
  EXPECT_FALSE(rx.session.IsOpen());
  // The block holds the frequency the job under way set.
  const auto& block = rx.rig.controller()->state().block;
  const uint32_t arg = static_cast<uint32_t>(block[0]) | (static_cast<uint32_t>(block[1]) << 8) |
                       (static_cast<uint32_t>(block[2]) << 16) | (static_cast<uint32_t>(block[3]) << 24);
  EXPECT_EQ(arg, 7100000u);
}

// A server over a started worker, its io_context on a thread of its own.
struct Served {
  explicit Served(std::vector<std::string> args = {"--model", "266"}) : rx(std::move(args)), w(rx.session) {
    server::Config config;
    config.listen.push_back({"127.0.0.1", 0});
    server = std::make_unique<server::Server>(io, w, config);
    std::string error;
    EXPECT_TRUE(server->Start(&error)) << error;
    w.Start();
    loop = std::thread([this] { io.run(); });
  }
  ~Served() {
    boost::asio::post(io, [this] {
      server->Stop();
      io.stop();
    });
    loop.join();
    w.Stop();
    server.reset();
  }
  bool Connect(rigctl::Client* c) {
    std::string error;
    c->SetTimeoutMs(20000);
    return c->Connect("127.0.0.1", server->BoundPorts()[0], &error);
  }
  Rx rx;
  ReceiverWorker w;
  boost::asio::io_context io{1};
  std::unique_ptr<server::Server> server;
  std::thread loop;
};

TEST(WorkerServer, StaticLinesAreAnsweredWhileTheReceiverIsBusyButNeverAheadOfTheirOwnConnection) {
  Served s;
  rigctl::Client a, b;
  ASSERT_TRUE(s.Connect(&a));
  ASSERT_TRUE(s.Connect(&b));
  Gate gate;
  s.w.Submit(gate.Job());
  gate.entered.get_future().wait();
  // The receiver is busy (the gate's job holds it) for as long as the test
  // wants: a's receiver line waits, and its "v" behind it; b's "v" does not.
  ASSERT_TRUE(a.SendRaw("F 7050000\nv\n\\dump_caps\n"));
  std::string line;
  ASSERT_TRUE(b.SendRaw("v\n\\get_info\n+\n"));
  ASSERT_TRUE(b.ReadLine(&line));
  EXPECT_EQ(line, "VFOA");
  ASSERT_TRUE(b.ReadLine(&line));
  EXPECT_EQ(line, "TQ-1000i at port 180");
  ASSERT_TRUE(b.ReadLine(&line));  // a prefix alone gets a reply too
  EXPECT_EQ(line, "RPRT -1");
  gate.release.set_value();
  ASSERT_TRUE(a.ReadLine(&line));
  EXPECT_EQ(line, "RPRT 0");
  ASSERT_TRUE(a.ReadLine(&line));
  EXPECT_EQ(line, "VFOA");
  ASSERT_TRUE(a.ReadLine(&line));
  EXPECT_EQ(line, "Caps dump for model: 2");
}

TEST(WorkerServer, ReceiverLinesBeyondTheBoundAreRefusedInTheirPlace) {
  Served s;
  rigctl::Client a;
  ASSERT_TRUE(s.Connect(&a));
  Gate gate;
  s.w.Submit(gate.Job());
  gate.entered.get_future().wait();
  // One at the worker and 32 waiting are taken; the rest are refused, each
  // in its place among the replies, a static line among them answered.
  const size_t taken = 1 + server::Config().maxQueuedLines;
  std::string burst;
  for (size_t i = 0; i < taken + 3; ++i) burst += "f\n";
  burst += "v\n+f\n";
  ASSERT_TRUE(a.SendRaw(burst));
  // Nothing comes back before the receiver is free: the first reply is a
  // receiver line's.
  gate.release.set_value();
  std::string line;
  for (size_t i = 0; i < taken; ++i) {
    ASSERT_TRUE(a.ReadLine(&line));
    EXPECT_EQ(line, "10000000") << i;
  }
  for (size_t i = 0; i < 3; ++i) {
    ASSERT_TRUE(a.ReadLine(&line));
    EXPECT_EQ(line, "RPRT -9") << i;
  }
  ASSERT_TRUE(a.ReadLine(&line));
  EXPECT_EQ(line, "VFOA");
  ASSERT_TRUE(a.ReadLine(&line));
  EXPECT_EQ(line, "get_freq:");
  ASSERT_TRUE(a.ReadLine(&line));
  EXPECT_EQ(line, "RPRT -9");
  // Once the queue drained, lines are taken again.
  rigctl::Reply r;
  ASSERT_TRUE(a.Ask("f", &r));
  EXPECT_EQ(r.code, 0);
}

}  // namespace
}  // namespace tess::test
