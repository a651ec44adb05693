// Addresses and numbers as the programs' command lines give them: where a
// server listens ("127.0.0.1:4532", "[::1]:4532", "localhost:8080", a port
// alone), where a client connects (a host name is allowed there), what counts
// as a loopback address, and plain decimal numbers in a range. Pure text
// work: nothing is resolved, nothing is opened.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tess::net {

// A numeric IP address (v4 or v6, without brackets) and a port; port 0 asks
// the system for a free one.
struct Endpoint {
  std::string address = "127.0.0.1";
  uint16_t port = 0;
};

// "[ADDR:]PORT" for a listener: an IPv4 address, an IPv6 address in
// brackets, or "localhost" (any case: 127.0.0.1), then a port 0..65535; a
// port alone listens on 127.0.0.1. No names are resolved: a server binds
// exactly the address it was given. On failure false with a one-line reason
// that names neither the option nor the text (the caller adds those).
bool ParseEndpoint(std::string_view text, Endpoint* out, std::string* error);

// "HOST:PORT" for a client: a host name or IPv4 address, or an IPv6 address
// in brackets, then a port 1..65535. False when the text is not of that form.
bool ParseHostPort(std::string_view text, std::string* host, uint16_t* port);

// True for 127.0.0.0/8, ::1 and ::ffff:127.x.y.z; false for anything that is
// not a numeric address (names included).
bool IsLoopback(std::string_view address);

// "127.0.0.1:4532", "[::1]:4532".
std::string Shown(const Endpoint& endpoint);

// The warning for a listener that other machines may reach, or "" on a
// loopback address. `what` says what they would reach ("the rig-control
// port", "the web panel").
std::string ExposureWarning(const Endpoint& endpoint, std::string_view what);

// A decimal number of at most 19 digits within [lowest, highest]; no sign,
// no spaces, no suffix.
bool ParseNumber(std::string_view text, uint64_t lowest, uint64_t highest, uint64_t* out);

}  // namespace tess::net
