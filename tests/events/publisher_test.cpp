// Events over MQTT against a real broker: the test starts Debian's mosquitto
// on a free loopback port with a configuration of its own, subscribes with
// mosquitto_sub, and checks what arrives: the retained state (only on a
// change), the activity at a hit's start and end, a publisher started while
// the broker is down that connects when it comes up, and publishing that
// resumes after the broker is stopped and started again. The messages' text
// and the option words are checked without a broker.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "events/events.h"
#include "support/mqtt.h"
#include "support/sim_run.h"

namespace tess::events {
namespace {

using Clock = std::chrono::steady_clock;
using test::mqtt::Accepts;
using test::mqtt::Broker;
using test::mqtt::FreeLoopbackPort;
using test::mqtt::Have;
using test::mqtt::kPatience;
using test::mqtt::Subscriber;
using test::mqtt::WaitFor;

State MakeState(uint64_t hz, int level, const char* channel) {
  State s;
  s.frequencyHz = hz;
  s.mode = "FMN";
  s.level = level;
  s.squelchOpen = level >= 20;
  s.scanning = true;
  s.channel = channel;
  return s;
}

TEST(EventMessages, StateAndActivityAsJson) {
  EXPECT_EQ(StateJson(MakeState(145500000, 42, "Repeater")),
            "{\"channel\":\"Repeater\",\"frequency_hz\":145500000,\"level\":42,\"mode\":\"FMN\",\"scanning\":true,"
            "\"squelch_open\":true}");
  EXPECT_EQ(StateJson(MakeState(7050000, 3, "")),
            "{\"channel\":null,\"frequency_hz\":7050000,\"level\":3,\"mode\":\"FMN\",\"scanning\":true,\"squelch_open\":false}");
  Activity a;
  a.startUs = 1798138991000000 + 400000;  // 2026-12-24T19:03:11.4Z
  a.frequencyHz = 118100000;
  a.mode = "AM";
  a.name = "Tower \"north\"";
  a.peakLevel = 57;
  EXPECT_EQ(ActivityJson(a),
            "{\"event\":\"start\",\"frequency_hz\":118100000,\"mode\":\"AM\",\"name\":\"Tower \\\"north\\\"\","
            "\"peak_level\":57,\"start_utc\":\"2026-12-24T19:03:11Z\"}");
  a.end = true;
  a.endUs = a.startUs + 12345678;
  EXPECT_EQ(ActivityJson(a),
            "{\"duration_s\":12.345,\"end_utc\":\"2026-12-24T19:03:23Z\",\"event\":\"end\",\"frequency_hz\":118100000,"
            "\"mode\":\"AM\",\"name\":\"Tower \\\"north\\\"\",\"peak_level\":57,\"recording\":null,"
            "\"start_utc\":\"2026-12-24T19:03:11Z\"}");
  a.name = "bad \xff byte";
  EXPECT_NE(ActivityJson(a).find("bad \xEF\xBF\xBD byte"), std::string::npos) << "not UTF-8: replaced, still sent";
}

TEST(EventOptions, BrokerAndPrefixWords) {
  struct Case {
    const char* text;
    const char* host;  // nullptr: refused
    uint16_t port;
  };
  const Case cases[] = {{"broker.lan:1884", "broker.lan", 1884}, {"127.0.0.1", "127.0.0.1", 1883},
                        {"[::1]:1999", "::1", 1999},              {"[::1]", "::1", 1883},
                        {"::1", nullptr, 0},                      {"host:", nullptr, 0},
                        {":1883", nullptr, 0},                    {"host:0", nullptr, 0},
                        {"host:65536", nullptr, 0},               {"host:12a", nullptr, 0},
                        {"", nullptr, 0},                         {"[::1]x", nullptr, 0},
                        {"two words:1883", nullptr, 0}};
  for (const Case& c : cases) {
    Options o;
    std::string error;
    EXPECT_EQ(ParseBroker(c.text, &o, &error), c.host != nullptr) << c.text;
    if (c.host != nullptr) {
      EXPECT_EQ(o.host, c.host) << c.text;
      EXPECT_EQ(o.port, c.port) << c.text;
    } else {
      EXPECT_NE(error.find("--mqtt"), std::string::npos) << c.text;
    }
  }
  std::string error;
  for (const char* good : {"tessctl/shack/180", "home", "a/b c/d"}) EXPECT_TRUE(CheckPrefix(good, &error)) << good;
  for (const char* bad : {"", "/lead", "trail/", "dou//ble", "wild/+", "wild/#", "ctl\x01"}) {
    EXPECT_FALSE(CheckPrefix(bad, &error)) << bad;
  }
  Options o;
  EXPECT_TRUE(TakeOption("--mqtt", "broker:1884", &o, &error));
  EXPECT_TRUE(TakeOption("--mqtt-prefix", "radio/one", &o, &error));
  EXPECT_FALSE(TakeOption("--http", "x", &o, &error));
  EXPECT_EQ(o.host, "broker");
  EXPECT_EQ(o.prefix, "radio/one");
  EXPECT_EQ(ReceiverId("180", true), "sim-180");
  EXPECT_EQ(ReceiverId("COM2", false), "com2");
  EXPECT_EQ(DefaultPrefix("Shack PC.local", "sim-com2"), "tessctl/shack-pc.local/sim-com2");
}

class BrokerTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!Have("mosquitto") || !Have("mosquitto_sub")) GTEST_SKIP() << "no mosquitto broker (scripts/deps installs it)";
  }
  std::unique_ptr<Publisher> StartPublisher(uint16_t port) {
    Options o;
    o.host = "127.0.0.1";
    o.port = port;
    o.prefix = prefix_;
    o.maxBackoffSeconds = 1;
    std::string error;
    auto p = Publisher::Start(o, &error);
    EXPECT_NE(p, nullptr) << error;
    return p;
  }
  test::TempDir dir_;
  const std::string prefix_ = "tessctl/test/sim-180";
};

// Retained state on a change only, activity at a hit's start and end; then
// the broker is stopped and started again, and publishing resumes.
TEST_F(BrokerTest, PublishesAndResumesAfterTheBrokerRestarts) {
  Broker broker(dir_, FreeLoopbackPort());
  ASSERT_TRUE(broker.Start()) << "see " << dir_.File("mosquitto.log");
  std::unique_ptr<Publisher> publisher = StartPublisher(broker.port());
  ASSERT_NE(publisher, nullptr);
  ASSERT_TRUE(WaitFor([&] { return publisher->Connected(); }));
  const State first = MakeState(145500000, 42, "Repeater");
  publisher->PublishState(first);
  {
    Subscriber sub(broker.port(), prefix_ + "/#");
    // Retained messages come first, in any order: they also say the
    // subscription is in place.
    std::vector<std::string> retained = {sub.Next(), sub.Next()};
    std::sort(retained.begin(), retained.end());
    EXPECT_EQ(retained[0], prefix_ + "/state " + StateJson(first));
    EXPECT_EQ(retained[1], prefix_ + "/status online");

    publisher->PublishState(first);  // no change: nothing goes out
    Activity a;
    a.startUs = 1798138991000000;
    a.frequencyHz = 145500000;
    a.mode = "FMN";
    a.name = "Repeater";
    a.peakLevel = 42;
    publisher->PublishActivity(a);
    const Activity started = a;
    a.end = true;
    a.endUs = a.startUs + 3000000;
    a.peakLevel = 60;
    publisher->PublishActivity(a);
    const State second = MakeState(145500000, 12, "Repeater");
    publisher->PublishState(second);
    EXPECT_EQ(sub.Next(), prefix_ + "/activity " + ActivityJson(started));
    EXPECT_EQ(sub.Next(), prefix_ + "/activity " + ActivityJson(a));
    EXPECT_EQ(sub.Next(), prefix_ + "/state " + StateJson(second)) << "the unchanged state was not sent again";
  }

  broker.Stop();
  ASSERT_TRUE(WaitFor([&] { return !publisher->Connected(); }));
  // While the broker is down the caller goes on; the latest state waits.
  const State third = MakeState(118100000, 70, "Tower");
  for (int level = 0; level < 200; ++level) publisher->PublishState(MakeState(118100000, level, "Tower"));
  publisher->PublishState(third);
  ASSERT_TRUE(broker.Start());
  ASSERT_TRUE(WaitFor([&] { return publisher->Connected() && publisher->Connections() >= 2; }));
  Subscriber sub(broker.port(), prefix_ + "/#");
  // The restarted broker kept nothing; the publisher gave it the state again.
  std::vector<std::string> retained = {sub.Next(), sub.Next()};
  std::sort(retained.begin(), retained.end());
  EXPECT_EQ(retained[0], prefix_ + "/state " + StateJson(third));
  EXPECT_EQ(retained[1], prefix_ + "/status online");
  Activity after;
  after.startUs = 1798138999000000;
  after.frequencyHz = 118100000;
  after.mode = "AM";
  after.peakLevel = 70;
  publisher->PublishActivity(after);
  EXPECT_EQ(sub.Next(), prefix_ + "/activity " + ActivityJson(after));
  EXPECT_EQ(publisher->Dropped(), 0u);
}

// Started while no broker listens: nothing waits, and when the broker comes
// up the publisher connects and leaves the latest state there.
TEST_F(BrokerTest, StartsWithTheBrokerDownAndConnectsWhenItComesUp) {
  const uint16_t port = FreeLoopbackPort();
  std::unique_ptr<Publisher> publisher = StartPublisher(port);
  ASSERT_NE(publisher, nullptr);
  publisher->PublishState(MakeState(101500000, 80, "Radio"));
  publisher->PublishState(MakeState(101500000, 81, "Radio"));
  EXPECT_FALSE(publisher->Connected());
  EXPECT_EQ(publisher->Connections(), 0u);
  Broker broker(dir_, port);
  ASSERT_TRUE(broker.Start());
  ASSERT_TRUE(WaitFor([&] { return publisher->Connected(); }));
  Subscriber sub(port, prefix_ + "/state");
  EXPECT_EQ(sub.Next(), prefix_ + "/state " + StateJson(MakeState(101500000, 81, "Radio")));
  // Leaving on purpose says so, retained.
  publisher.reset();
  Subscriber status(port, prefix_ + "/status");
  EXPECT_EQ(status.Next(), prefix_ + "/status offline");
}

}  // namespace
}  // namespace tess::events
