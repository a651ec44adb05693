// The sound to other programs: raw signed 16-bit little-endian mono PCM at
// 48 000 samples/s in UDP datagrams, one 10 ms block (960 bytes, under the
// 1472 bytes that fit an Ethernet frame unfragmented) per datagram, to each
// `--audio-udp HOST:PORT` target. Sending never waits: a socket that is
// full or refused loses that datagram (counted; the first failure of each
// kind is logged).
#pragma once

#include <sys/socket.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "sound/block.h"

namespace tess::sound {

inline constexpr size_t kMaxDatagram = 1472;

struct UdpTarget {
  std::string host;  // as given, without brackets
  uint16_t port = 0;
};

// "HOST:PORT", "[v6]:PORT" or "v6-without-port-is-an-error". False with
// *error ("--audio-udp wants HOST:PORT, not 'x'") when it is not one.
bool ParseUdpTarget(const std::string& text, UdpTarget* target, std::string* error);

class UdpOutput {
 public:
  explicit UdpOutput(LogSink log);
  ~UdpOutput();
  UdpOutput(const UdpOutput&) = delete;
  UdpOutput& operator=(const UdpOutput&) = delete;

  // Resolves and opens a socket for `target` (at start, not on the sound
  // thread). False with *error when the name does not resolve. *warning is
  // set when the address is not a loopback one (the sound leaves this
  // machine).
  bool Add(const UdpTarget& target, std::string* error, std::string* warning);
  size_t count() const { return sinks_.size(); }

  // On the sound thread: one datagram per target.
  void Push(const Block& block);

  uint64_t sent() const { return sent_.load(std::memory_order_relaxed); }
  uint64_t failed() const { return failed_.load(std::memory_order_relaxed); }

 private:
  struct Sink {
    int fd = -1;
    sockaddr_storage address{};
    socklen_t length = 0;
    std::string name;
    int lastErrno = 0;  // the failure last logged
    int okStreak = 0;   // sends since the last failure
  };
  LogSink log_;
  std::vector<Sink> sinks_;
  std::atomic<uint64_t> sent_{0};
  std::atomic<uint64_t> failed_{0};
};

}  // namespace tess::sound
