/*
 * Turns command-line text into addresses and ports, and turns endpoints back into text. Both the
 * listener and the client parser first cut the text with SplitHostPort, then check the port with
 * ParseNumber; the listener side also reduces its host to canonical numeric form, while the client
 * side hands the host on as written. The pieces are views into the caller's text, so they are
 * copied into strings before they leave. Results are written only once everything has passed, so a
 * failed parse leaves the caller's values alone. No state is kept between calls.
 */
#include "net/address.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cctype>
#include <cstring>

namespace tess::net {

namespace {

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // The casts matter: tolower is undefined for a negative char other than EOF, which a byte
    // above 127 can be where char is signed.
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// A numeric address in its canonical text ("::0001" becomes "::1"), or "".
// inet_pton takes exactly the dotted quad for v4 (no "127.1" shorthand).
std::string Canonical(std::string_view text, bool v6) {
  // inet_pton needs a terminated string, which a string_view does not promise.
  const std::string copy(text);
  char shown[INET6_ADDRSTRLEN] = {};
  if (v6) {
    in6_addr a{};
    if (inet_pton(AF_INET6, copy.c_str(), &a) != 1) return "";
    if (inet_ntop(AF_INET6, &a, shown, sizeof shown) == nullptr) return "";
  } else {
    in_addr a{};
    if (inet_pton(AF_INET, copy.c_str(), &a) != 1) return "";
    if (inet_ntop(AF_INET, &a, shown, sizeof shown) == nullptr) return "";
  }
  return shown;
}

// Splits "[v6]:port", "v4-or-name:port" or "port". A bare IPv6 address (more
// than one colon) is refused: its last group could be taken for the port.
enum class Split { kOk, kBracket, kBareV6 };
Split SplitHostPort(std::string_view text, std::string_view* host, std::string_view* port, bool* bracketed) {
  *bracketed = false;
  *host = {};
  *port = text;
  if (!text.empty() && text.front() == '[') {
    // The bracket and colon are sought together, so "[::1]" without a port is refused. In
    // "[::1]:4532" the match is at 4: the host is the 3 characters from 1, the port starts at 6.
    const size_t close = text.find("]:");
    if (close == std::string_view::npos) return Split::kBracket;
    *host = text.substr(1, close - 1);
    *port = text.substr(close + 2);
    *bracketed = true;
    return Split::kOk;
  }
  const size_t colon = text.find(':');
  // With no colon the whole text stays in port and host stays empty.
  if (colon == std::string_view::npos) return Split::kOk;
  if (text.find(':', colon + 1) != std::string_view::npos) return Split::kBareV6;
  *host = text.substr(0, colon);
  *port = text.substr(colon + 1);
  return Split::kOk;
}

}  // namespace

bool ParseNumber(std::string_view text, uint64_t lowest, uint64_t highest, uint64_t* out) {
  // Nineteen digits reach at most 9999999999999999999, below 2^64, so the sum cannot wrap. Leading
  // zeros count towards the limit.
  if (text.empty() || text.size() > 19) return false;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  if (value < lowest || value > highest) return false;
  *out = value;
  return true;
}

bool ParseEndpoint(std::string_view text, Endpoint* out, std::string* error) {
  std::string_view host;
  std::string_view portText;
  bool bracketed = false;
  switch (SplitHostPort(text, &host, &portText, &bracketed)) {
    case Split::kOk:
      break;
    case Split::kBracket:
    case Split::kBareV6:
      *error = "an IPv6 address is written [ADDR]:PORT";
      return false;
  }
  // The port is shorter than the text exactly when something was split off. This tells ":80", an
  // error, from "80", which keeps the default address.
  const bool hostGiven = bracketed || portText.size() != text.size();
  if (hostGiven && host.empty()) {
    *error = "no address before the port";
    return false;
  }
  uint64_t port = 0;
  if (!ParseNumber(portText, 0, 65535, &port)) {
    *error = "the port is a number 0..65535";
    return false;
  }
  Endpoint result;
  if (hostGiven) {
    if (!bracketed && EqualsNoCase(host, "localhost")) {
      result.address = "127.0.0.1";
    } else {
      result.address = Canonical(host, bracketed);
      if (result.address.empty()) {
        if (!bracketed && !Canonical(host, true).empty()) {
          *error = "an IPv6 address is written [ADDR]:PORT";
        } else if (bracketed && !Canonical(host, false).empty()) {
          *error = "brackets are for an IPv6 address, " + std::string(host) + " is IPv4";
        } else {
          *error = std::string(host) + " is not a numeric IPv4 or IPv6 address";
        }
        return false;
      }
    }
  }
  // Lossless, as ParseNumber has capped the value at 65535.
  result.port = static_cast<uint16_t>(port);
  *out = result;
  return true;
}

bool ParseHostPort(std::string_view text, std::string* host, uint16_t* port) {
  std::string_view name;
  std::string_view portText;
  bool bracketed = false;
  if (SplitHostPort(text, &name, &portText, &bracketed) != Split::kOk) return false;
  if (name.empty()) return false;  // also a port alone: a client names its server
  // Only a bracketed host is checked here; any other is taken as a name, unresolved.
  if (bracketed && Canonical(name, true).empty()) return false;
  uint64_t n = 0;
  if (!ParseNumber(portText, 1, 65535, &n)) return false;
  *host = std::string(name);
  *port = static_cast<uint16_t>(n);
  return true;
}

bool IsLoopback(std::string_view address) {
  const std::string copy(address);
  in_addr v4{};
  if (inet_pton(AF_INET, copy.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, copy.c_str(), &v6) != 1) return false;
  if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
  // A mapped address keeps its IPv4 octets in bytes 12 to 15.
  return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
}

std::string Shown(const Endpoint& endpoint) {
  // Only IPv6 text contains a colon, and it needs brackets to keep the port apart.
  const bool v6 = endpoint.address.find(':') != std::string::npos;
  return (v6 ? "[" + endpoint.address + "]" : endpoint.address) + ":" + std::to_string(endpoint.port);
}

std::string ExposureWarning(const Endpoint& endpoint, std::string_view what) {
  if (IsLoopback(endpoint.address)) return "";
  return "warning: " + std::string(what) + " on " + endpoint.address +
         " is not on a loopback address: anyone who can reach it controls the receiver "
         "(there is no authentication)";
}

}  // namespace tess::net
