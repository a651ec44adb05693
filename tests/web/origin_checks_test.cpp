// The address and origin rules of the panel's server, as tables: what
// --http takes, which Host headers name this server, which Origins are its
// own.
#include <gtest/gtest.h>

#include "web/http_server.h"

namespace tess::web {
namespace {

TEST(PanelAddress, ParsesAddressAndPort) {
  struct Case {
    const char* text;
    bool ok;
    const char* address;
    uint16_t port;
  };
  const Case cases[] = {
      {"8080", true, "127.0.0.1", 8080},
      {"0", true, "127.0.0.1", 0},
      {"127.0.0.1:80", true, "127.0.0.1", 80},
      {"localhost:8080", true, "127.0.0.1", 8080},
      {"0.0.0.0:8080", true, "0.0.0.0", 8080},
      {"[::1]:8080", true, "::1", 8080},
      {"[::]:8080", true, "::", 8080},
      {"::1:8080", false, "", 0},          // a v6 address needs its brackets
      {"[127.0.0.1]:8080", false, "", 0},  // brackets are for v6 only
      {"example.org:8080", false, "", 0},  // no names: nothing is resolved
      {"65536", false, "", 0},
      {"-1", false, "", 0},
      {"", false, "", 0},
      {"127.0.0.1:", false, "", 0},
      {":8080", false, "", 0},
      {"8080x", false, "", 0},
  };
  for (const Case& c : cases) {
    Endpoint e;
    std::string error;
    EXPECT_EQ(ParseEndpoint(c.text, &e, &error), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(e.address, c.address) << c.text;
      EXPECT_EQ(e.port, c.port) << c.text;
    } else {
      EXPECT_FALSE(error.empty()) << c.text;
    }
  }
}

TEST(PanelAddress, LoopbackAddresses) {
  for (const char* a : {"127.0.0.1", "127.8.9.10", "::1", "::ffff:127.0.0.1"}) EXPECT_TRUE(IsLoopbackAddress(a)) << a;
  for (const char* a : {"0.0.0.0", "::", "192.168.1.2", "10.0.0.1", "::ffff:10.0.0.1", "localhost", ""}) {
    EXPECT_FALSE(IsLoopbackAddress(a)) << a;
  }
}

TEST(PanelAddress, HostHeaderMustNameThisServer) {
  const Endpoint loopback{"127.0.0.1", 8080};
  const Endpoint lan{"192.168.1.2", 8080};
  const Endpoint any{"0.0.0.0", 8080};
  struct Case {
    const char* host;
    bool loopback, lan, any;
  };
  const Case cases[] = {
      {"127.0.0.1:8080", true, true, true},
      {"localhost:8080", true, true, true},
      {"LOCALHOST:8080", true, true, true},
      {"[::1]:8080", true, true, true},
      {"127.0.0.2:8080", true, true, true},
      {"192.168.1.2:8080", false, true, true},
      {"10.1.1.1:8080", false, false, true},
      {"127.0.0.1:8081", false, false, false},   // another port is another origin
      {"127.0.0.1", false, false, false},        // port 80 implied
      {"evil.example:8080", false, false, false},  // a rebound name
      {"localhost.evil.example:8080", false, false, false},
      {"127.1:8080", false, false, false},       // shorthand a resolver would take
      {"0x7f000001:8080", false, false, false},
      {"::1:8080", false, false, false},
      {"[::1:8080", false, false, false},
      {"", false, false, false},
      {":8080", false, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HostAllowed(c.host, loopback), c.loopback) << c.host;
    EXPECT_EQ(HostAllowed(c.host, lan), c.lan) << c.host;
    EXPECT_EQ(HostAllowed(c.host, any), c.any) << c.host;
  }
  EXPECT_TRUE(HostAllowed("localhost", Endpoint{"127.0.0.1", 80}));
}

TEST(PanelAddress, OriginMustBeThisServer) {
  struct Case {
    const char* origin;
    const char* host;
    bool ok;
  };
  const Case cases[] = {
      {"", "127.0.0.1:8080", true},  // no Origin: not a browser
      {"http://127.0.0.1:8080", "127.0.0.1:8080", true},
      {"HTTP://LOCALHOST:8080", "localhost:8080", true},
      {"http://localhost:8080", "127.0.0.1:8080", false},  // same machine, other origin
      {"https://127.0.0.1:8080", "127.0.0.1:8080", false},
      {"http://127.0.0.1:8081", "127.0.0.1:8080", false},
      {"http://127.0.0.1:8080/", "127.0.0.1:8080", false},
      {"null", "127.0.0.1:8080", false},
      {"http://evil.example", "127.0.0.1:8080", false},
  };
  for (const Case& c : cases) EXPECT_EQ(OriginAllowed(c.origin, c.host), c.ok) << c.origin << " " << c.host;
}

}  // namespace
}  // namespace tess::web
