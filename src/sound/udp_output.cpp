#include "sound/udp_output.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tess::sound {
namespace {

bool IsLoopback(const sockaddr_storage& a) {
  if (a.ss_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(&a);
    return (ntohl(v4->sin_addr.s_addr) >> 24) == 127;
  }
  if (a.ss_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&a);
    if (IN6_IS_ADDR_LOOPBACK(&v6->sin6_addr)) return true;
    if (IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr)) return v6->sin6_addr.s6_addr[12] == 127;
  }
  return false;
}

}  // namespace

bool ParseUdpTarget(const std::string& text, UdpTarget* target, std::string* error) {
  auto bad = [&] {
    *error = "--audio-udp wants HOST:PORT, not '" + text + "'";
    return false;
  };
  std::string host, port;
  if (!text.empty() && text[0] == '[') {
    const size_t close = text.find(']');
    if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') return bad();
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
  } else {
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos || text.find(':') != colon) return bad();
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
  if (host.empty() || port.empty() || port.size() > 5) return bad();
  uint32_t value = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return bad();
    value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  if (value == 0 || value > 65535) return bad();
  target->host = host;
  target->port = static_cast<uint16_t>(value);
  return true;
}

UdpOutput::UdpOutput(LogSink log) : log_(std::move(log)) {}

UdpOutput::~UdpOutput() {
  for (auto& s : sinks_)
    if (s.fd >= 0) ::close(s.fd);
}

bool UdpOutput::Add(const UdpTarget& target, std::string* error, std::string* warning) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string port = std::to_string(target.port);
  const int rc = getaddrinfo(target.host.c_str(), port.c_str(), &hints, &found);
  const std::string name = (target.host.find(':') != std::string::npos ? "[" + target.host + "]" : target.host) +
                           ":" + port;
  if (rc != 0 || !found) {
    *error = "--audio-udp " + name + ": " + gai_strerror(rc);
    return false;
  }
  Sink sink;
  sink.fd = ::socket(found->ai_family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (sink.fd < 0) {
    *error = "--audio-udp " + name + ": " + std::strerror(errno);
    freeaddrinfo(found);
    return false;
  }
  // Connected, so that a reader that is not there (ICMP port unreachable)
  // shows as ECONNREFUSED on a later send instead of going unseen.
  if (::connect(sink.fd, found->ai_addr, found->ai_addrlen) != 0) {
    *error = "--audio-udp " + name + ": " + std::strerror(errno);
    ::close(sink.fd);
    freeaddrinfo(found);
    return false;
  }
  std::memcpy(&sink.address, found->ai_addr, found->ai_addrlen);
  sink.length = found->ai_addrlen;
  freeaddrinfo(found);
  sink.name = name;
  if (!IsLoopback(sink.address))
    *warning = "warning: --audio-udp " + name + " is not a loopback address: the receiver's sound leaves this machine";
  sinks_.push_back(sink);
  return true;
}

void UdpOutput::Push(const Block& block) {
  uint8_t datagram[kBlockSamples * 2];
  static_assert(sizeof(datagram) <= kMaxDatagram);
  for (size_t i = 0; i < kBlockSamples; ++i) {
    const auto v = static_cast<uint16_t>(block.samples[i]);
    datagram[2 * i] = static_cast<uint8_t>(v & 0xFFu);
    datagram[2 * i + 1] = static_cast<uint8_t>(v >> 8);
  }
  for (auto& s : sinks_) {
    const ssize_t n = ::send(s.fd, datagram, sizeof datagram, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n == static_cast<ssize_t>(sizeof datagram)) {
      sent_.fetch_add(1, std::memory_order_relaxed);
      // A connected socket reports a refusal on every other send while
      // nobody reads: only 5 s without a failure end the episode.
      if (s.lastErrno && ++s.okStreak >= 500) s.lastErrno = 0;
      continue;
    }
    const int e = n < 0 ? errno : EMSGSIZE;
    failed_.fetch_add(1, std::memory_order_relaxed);
    // A reader that is not running yet refuses every datagram: say so once
    // per change, not a hundred times a second.
    if (e != s.lastErrno && log_) log_("sound: --audio-udp " + s.name + ": " + std::strerror(e));
    s.lastErrno = e;
    s.okStreak = 0;
  }
}

}  // namespace tess::sound
