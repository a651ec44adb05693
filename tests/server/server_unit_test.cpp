// The server's pieces that need no process of their own: the --listen
// addresses, what counts as loopback, and the web panel's way in (work run
// in turn through the same runner as the clients' commands).
#include <utility>  // before Boost 1.74, which uses std::exchange without it

#include <boost/asio.hpp>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "rigctl/client.h"
#include "server/server.h"
#include "session/session.h"
#include "support/sim_run.h"
#include "worker/worker.h"

namespace tess::test {
namespace {

using server::Endpoint;

TEST(ServerEndpoint, ListenAddresses) {
  struct Case {
    const char* text;
    bool ok;
    const char* address;
    uint16_t port;
  } cases[] = {
      {"127.0.0.1:4532", true, "127.0.0.1", 4532},
      {"[::1]:4533", true, "::1", 4533},
      {"0.0.0.0:0", true, "0.0.0.0", 0},
      {"[::]:65535", true, "::", 65535},
      {"localhost:7000", true, "127.0.0.1", 7000},
      {"4600", true, "127.0.0.1", 4600},
      {"127.0.0.1:65536", false, "", 0},
      {"127.0.0.1:", false, "", 0},
      {"127.0.0.1:12a", false, "", 0},
      {"::1:4532", false, "", 0},
      {"[::1]4532", false, "", 0},
      {"[::1", false, "", 0},
      {"example.org:4532", false, "", 0},
      {"300.1.1.1:4532", false, "", 0},
  };
  for (const Case& c : cases) {
    Endpoint e;
    std::string error;
    EXPECT_EQ(server::ParseEndpoint(c.text, &e, &error), c.ok) << c.text << ": " << error;
    if (c.ok) {
      EXPECT_EQ(e.address, c.address) << c.text;
      EXPECT_EQ(e.port, c.port) << c.text;
    } else {
      // A refusal must also explain itself, so an empty message fails the row even when the return
      // value is right.
      EXPECT_FALSE(error.empty()) << c.text;
    }
  }
}

TEST(ServerEndpoint, WhatCountsAsLoopback) {
  for (const char* a : {"127.0.0.1", "127.255.0.9", "::1", "::ffff:127.0.0.1"}) EXPECT_TRUE(server::IsLoopback(a)) << a;
  for (const char* a : {"0.0.0.0", "::", "192.168.1.2", "10.0.0.1", "::ffff:10.0.0.1", "fe80::1", "junk"}) {
    EXPECT_FALSE(server::IsLoopback(a)) << a;
  }
}

// A receiver on the virtual receiver and a server over it on an io_context
// run by the test itself.
struct InProcess {
  InProcess() : rig(Options()) {
    platform::SetCurrent(&rig.machine());
    EXPECT_EQ(session.Open(), session::Status::kOk);
  }
  // The session closes while the machine is still the current platform, and the pointer is cleared
  // before rig, declared first and so destroyed last, goes away.
  ~InProcess() {
    session.Close();
    platform::SetCurrent(nullptr);
  }
  static SimOptions Options() {
    SimOptions o;
    o.model = 266;
    o.modelGiven = true;
    return o;
  }
  Rig rig;
  session::Session session;
  // Neither test calls run() on it, so what they check must work without any completion handler
  // being run.
  boost::asio::io_context io{1};
};

TEST(Server, WorkRunInTurnGoesThroughTheRunnerInOrder) {
  InProcess p;
  std::vector<std::string> order;
  int wrapped = 0;
  server::Config config;
  config.listen.push_back({"127.0.0.1", 0});
  // The runner has to call op itself; counting here shows that each piece of work passed through
  // it once.
  worker::ReceiverWorker receiverWorker(p.session, [&](const std::function<void()>& op) {
    ++wrapped;
    op();
  });
  server::Server s(p.io, receiverWorker, config);
  std::string error;
  ASSERT_TRUE(s.Start(&error)) << error;
  ASSERT_EQ(s.BoundPorts().size(), 1u);
  EXPECT_NE(s.BoundPorts()[0], 0);
  int changes = 0;
  p.session.AddObserver([&] { ++changes; });
  s.RunInTurn([&] {
    order.push_back("first");
    p.session.SetFrequency(7050000);
  });
  s.RunInTurn([&] { order.push_back("second"); });
  EXPECT_TRUE(order.empty());  // nothing runs before the worker does
  receiverWorker.Start();
  // The lambdas write to this test's locals, so the checks below must wait until both have
  // finished.
  receiverWorker.WaitIdle();
  EXPECT_EQ(order, (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(wrapped, 2);
  // Only the first piece of work touches the session, so one notification is expected from two
  // pieces.
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(p.session.Frequency(), 7050000u);
  s.Stop();
  receiverWorker.Stop();
  EXPECT_EQ(s.ClientCount(), 0u);
}

TEST(Server, AnAddressInUseIsRefused) {
  InProcess p;
  server::Config config;
  config.listen.push_back({"127.0.0.1", 0});
  worker::ReceiverWorker receiverWorker(p.session);
  server::Server first(p.io, receiverWorker, config);
  std::string error;
  ASSERT_TRUE(first.Start(&error)) << error;
  server::Config same;
  // The port the first server really got, not 0: with 0 the system would pick another free port
  // and the second start would succeed.
  same.listen.push_back({"127.0.0.1", first.BoundPorts()[0]});
  server::Server second(p.io, receiverWorker, same);
  EXPECT_FALSE(second.Start(&error));
  EXPECT_NE(error.find("cannot listen on 127.0.0.1:" + std::to_string(first.BoundPorts()[0])), std::string::npos)
      << error;
}

}  // namespace
}  // namespace tess::test
