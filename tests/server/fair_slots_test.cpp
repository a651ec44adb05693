// Fair rig-control slots, on a server in this process (its io_context on a
// thread of the test's) through real loopback sockets, with a silence
// threshold of two seconds instead of a minute: with every slot taken by
// silent clients a newcomer is served, the one silent longest making room;
// a client that polls keeps its slot however old its connection is; when no
// client has been silent long enough the newcomer is closed.
#include <utility>  // before Boost 1.74, which uses std::exchange without it

#include <boost/asio.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "rigctl/client.h"
#include "server/server.h"
#include "session/session.h"
#include "worker/worker.h"
#include "support/sim_run.h"

namespace tess::test {
namespace {

constexpr int kSilenceMs = 2000;

struct Served {
  Served() : rig(Options()) {
    platform::SetCurrent(&rig.machine());
    EXPECT_EQ(session.Open(), session::Status::kOk);
    server::Config config;
    config.listen.push_back({"127.0.0.1", 0});
    config.idleEvictMs = kSilenceMs;
    config.log = [this](const std::string& line) {
      std::lock_guard<std::mutex> hold(mutex);
      log.push_back(line);
    };
    receiverWorker = std::make_unique<worker::ReceiverWorker>(session);
    receiverWorker->Start();
    server = std::make_unique<server::Server>(io, *receiverWorker, config);
    std::string error;
    EXPECT_TRUE(server->Start(&error)) << error;
    port = server->BoundPorts().at(0);
    thread = std::thread([this] { io.run(); });
  }
  ~Served() {
    boost::asio::post(io, [this] {
      server->Stop();
      guard.reset();
    });
    thread.join();
    server.reset();
    receiverWorker->Stop();
    session.Close();
    platform::SetCurrent(nullptr);
  }
  static SimOptions Options() {
    SimOptions o;
    o.model = 266;
    o.modelGiven = true;
    return o;
  }
  // A client connected and served once (a frequency read).
  std::unique_ptr<rigctl::Client> Served1() {
    auto c = std::make_unique<rigctl::Client>();
    std::string error;
    if (!c->Connect("127.0.0.1", port, &error) || !Answers(*c)) return nullptr;
    return c;
  }
  static bool Answers(rigctl::Client& c) {
    std::string line;
    return c.SendRaw("f\n") && c.ReadLine(&line) && !line.empty() && line.find("RPRT") == std::string::npos;
  }
  size_t Logged(const std::string& what) {
    std::lock_guard<std::mutex> hold(mutex);
    size_t n = 0;
    for (const auto& l : log) n += l.find(what) != std::string::npos ? 1 : 0;
    return n;
  }

  Rig rig;
  session::Session session;
  boost::asio::io_context io{1};
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard = boost::asio::make_work_guard(io);
  std::unique_ptr<worker::ReceiverWorker> receiverWorker;
  std::unique_ptr<server::Server> server;
  uint16_t port = 0;
  std::thread thread;
  std::mutex mutex;
  std::vector<std::string> log;
};

TEST(FairSlots, SilentClientsMakeRoomAndAPollingOneKeepsItsSlot) {
  Served s;
  // The poller is the oldest connection: slots go by silence, not by age.
  auto poller = s.Served1();
  ASSERT_NE(poller, nullptr);
  std::atomic<bool> polling{true};
  std::atomic<int> polls{0};
  std::atomic<bool> pollFailed{false};
  std::thread pollThread([&] {
    while (polling) {
      if (!Served::Answers(*poller)) pollFailed = true;
      ++polls;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  std::vector<std::unique_ptr<rigctl::Client>> silent;
  for (int i = 0; i < 15; ++i) {
    silent.push_back(s.Served1());
    ASSERT_NE(silent.back(), nullptr) << i;
  }
  // All 16 slots taken; the 15 fall silent past the threshold.
  std::this_thread::sleep_for(std::chrono::milliseconds(kSilenceMs + 500));
  std::vector<std::unique_ptr<rigctl::Client>> newcomers;
  for (int i = 0; i < 15; ++i) {
    newcomers.push_back(s.Served1());
    EXPECT_NE(newcomers.back(), nullptr) << "newcomer " << i << " shut out";
  }
  EXPECT_EQ(s.Logged("s with every slot taken; its slot goes to a new client"), 15u);
  for (auto& c : silent) EXPECT_TRUE(c->ClosedByServer()) << "a silent client kept its slot";
  // Now nobody has been silent two seconds: the next newcomer is closed, the
  // poller still served.
  rigctl::Client late;
  std::string error;
  ASSERT_TRUE(late.Connect("127.0.0.1", s.port, &error)) << error;
  EXPECT_TRUE(late.ClosedByServer());
  EXPECT_EQ(s.Logged("client limit (16) reached; a new connection is closed"), 1u);
  polling = false;
  pollThread.join();
  EXPECT_FALSE(pollFailed);
  EXPECT_GT(polls.load(), 10);
  EXPECT_TRUE(Served::Answers(*poller));
}

}  // namespace
}  // namespace tess::test
