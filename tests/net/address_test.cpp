// The network layer's text rules, as tables: what a listener takes (and the
// reason it gives for what it refuses), what a client's HOST:PORT is, the
// decimal numbers of the programs' options, and what counts as loopback.
#include <gtest/gtest.h>

#include "net/address.h"
#include "net/idle.h"

namespace tess::net {
namespace {

TEST(NetAddress, ListenerAddressesAndTheirReasons) {
  struct Case {
    const char* text;
    const char* address;  // nullptr: refused with `reason`
    uint16_t port;
    const char* reason;
  } cases[] = {
      {"4532", "127.0.0.1", 4532, ""},
      {"0", "127.0.0.1", 0, ""},
      {"127.0.0.1:4532", "127.0.0.1", 4532, ""},
      {"LocalHost:8080", "127.0.0.1", 8080, ""},
      {"0.0.0.0:0", "0.0.0.0", 0, ""},
      {"[::1]:4533", "::1", 4533, ""},
      {"[::0001]:1", "::1", 1, ""},  // written canonically
      {"[::]:65535", "::", 65535, ""},
      {"127.0.0.1:65536", nullptr, 0, "the port is a number 0..65535"},
      {"127.0.0.1:", nullptr, 0, "the port is a number 0..65535"},
      {"127.0.0.1:12a", nullptr, 0, "the port is a number 0..65535"},
      {"-1", nullptr, 0, "the port is a number 0..65535"},
      {"", nullptr, 0, "the port is a number 0..65535"},
      {"::1:4532", nullptr, 0, "an IPv6 address is written [ADDR]:PORT"},
      {"[::1]4532", nullptr, 0, "an IPv6 address is written [ADDR]:PORT"},
      {"[::1", nullptr, 0, "an IPv6 address is written [ADDR]:PORT"},
      {":8080", nullptr, 0, "no address before the port"},
      {"[127.0.0.1]:80", nullptr, 0, "brackets are for an IPv6 address, 127.0.0.1 is IPv4"},
      {"example.org:4532", nullptr, 0, "example.org is not a numeric IPv4 or IPv6 address"},
      {"300.1.1.1:4532", nullptr, 0, "300.1.1.1 is not a numeric IPv4 or IPv6 address"},
      {"127.1:4532", nullptr, 0, "127.1 is not a numeric IPv4 or IPv6 address"},  // no shorthand
  };
  for (const Case& c : cases) {
    Endpoint e;
    std::string error;
    const bool ok = ParseEndpoint(c.text, &e, &error);
    EXPECT_EQ(ok, c.address != nullptr) << c.text << ": " << error;
    if (c.address != nullptr) {
      EXPECT_EQ(e.address, c.address) << c.text;
      EXPECT_EQ(e.port, c.port) << c.text;
    } else {
      EXPECT_EQ(error, c.reason) << c.text;
    }
  }
  EXPECT_EQ(Shown({"::1", 4532}), "[::1]:4532");
  EXPECT_EQ(Shown({"127.0.0.1", 80}), "127.0.0.1:80");
}

TEST(NetAddress, ClientHostAndPort) {
  struct Case {
    const char* text;
    const char* host;  // nullptr: refused
    uint16_t port;
  } cases[] = {
      {"127.0.0.1:4532", "127.0.0.1", 4532}, {"localhost:1", "localhost", 1},
      {"rig.example:65535", "rig.example", 65535}, {"[::1]:4532", "::1", 4532},
      {"127.0.0.1", nullptr, 0},       {"4532", nullptr, 0},
      {"127.0.0.1:0", nullptr, 0},     {"127.0.0.1:65536", nullptr, 0},
      {":4532", nullptr, 0},           {"::1:4532", nullptr, 0},
      {"[rig]:4532", nullptr, 0},      {"[::1]", nullptr, 0},
  };
  for (const Case& c : cases) {
    std::string host;
    uint16_t port = 0;
    EXPECT_EQ(ParseHostPort(c.text, &host, &port), c.host != nullptr) << c.text;
    if (c.host != nullptr) {
      EXPECT_EQ(host, c.host) << c.text;
      EXPECT_EQ(port, c.port) << c.text;
    }
  }
}

TEST(NetAddress, NumbersInARange) {
  uint64_t n = 7;
  EXPECT_TRUE(ParseNumber("1", 1, 9999, &n));
  EXPECT_EQ(n, 1u);
  EXPECT_TRUE(ParseNumber("9999", 1, 9999, &n));
  EXPECT_TRUE(ParseNumber("18446744073709551", 0, UINT64_MAX, &n));
  EXPECT_EQ(n, 18446744073709551u);
  for (const char* bad : {"0", "10000", "", "+5", "-5", " 5", "5 ", "5k", "0x10", "99999999999999999999"}) {
    n = 7;
    EXPECT_FALSE(ParseNumber(bad, 1, 9999, &n)) << bad;
    EXPECT_EQ(n, 7u) << bad;
  }
}

TEST(NetAddress, LoopbackAndItsWarning) {
  for (const char* a : {"127.0.0.1", "127.255.0.9", "::1", "::ffff:127.0.0.1"}) EXPECT_TRUE(IsLoopback(a)) << a;
  for (const char* a : {"0.0.0.0", "::", "192.168.1.2", "128.0.0.1", "::ffff:10.0.0.1", "fe80::1", "localhost", ""}) {
    EXPECT_FALSE(IsLoopback(a)) << a;
  }
  EXPECT_EQ(ExposureWarning({"127.0.0.1", 4532}, "the rig-control port"), "");
  EXPECT_EQ(ExposureWarning({"0.0.0.0", 4532}, "the rig-control port"),
            "warning: the rig-control port on 0.0.0.0 is not on a loopback address: anyone who can reach it "
            "controls the receiver (there is no authentication)");
}

TEST(NetIdle, TheSilentLongestBeyondTheThresholdOnly) {
  using namespace std::chrono_literals;
  IdleClock idle;
  const IdleClock::Clock::time_point t0{};
  idle.Heard(1, t0 + 10s);
  idle.Heard(2, t0 + 5s);
  idle.Heard(3, t0 + 50s);
  EXPECT_EQ(idle.SilentLongest(t0 + 60s, 60s), 0u);  // nobody silent a minute yet
  EXPECT_EQ(idle.SilentLongest(t0 + 66s, 60s), 2u);
  idle.Heard(2, t0 + 66s);                             // it polled
  EXPECT_EQ(idle.SilentLongest(t0 + 70s, 60s), 1u);
  idle.Forget(1);
  EXPECT_EQ(idle.SilentLongest(t0 + 70s, 60s), 0u);
}

}  // namespace
}  // namespace tess::net
