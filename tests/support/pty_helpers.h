// Ptys opened in process for tests of the host serial bridge, and bounded
// waits on file descriptors (a pty hands bytes across asynchronously, so a
// test waits for readiness, never for a fixed time).
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host/tty.h"

namespace tess::test {

// The master end of a new pty (raw, non-blocking), closed at the end.
struct PtyMaster {
  PtyMaster() { error = host::OpenPtyMaster(&fd, &slave); }
  ~PtyMaster() { CloseNow(); }
  PtyMaster(const PtyMaster&) = delete;
  PtyMaster& operator=(const PtyMaster&) = delete;
  void CloseNow() {
    if (fd >= 0) close(fd);
    fd = -1;
  }
  bool Write(const std::vector<uint8_t>& bytes) const {
    return write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  }
  int fd = -1;
  int error = 0;
  std::string slave;
};

// Waits (at most `ms`) until `fd` is readable or reports hang-up.
inline bool WaitReadable(int fd, int ms = 2000) {
  pollfd p{fd, POLLIN, 0};
  int r;
  do {
    r = poll(&p, 1, ms);
  } while (r < 0 && errno == EINTR);
  return r > 0;
}

// Reads exactly `count` bytes from `fd`, waiting for each at most `ms`.
inline std::vector<uint8_t> ReadBytes(int fd, size_t count, int ms = 2000) {
  std::vector<uint8_t> got;
  while (got.size() < count && WaitReadable(fd, ms)) {
    uint8_t buf[256];
    ssize_t n = read(fd, buf, std::min(sizeof buf, count - got.size()));
    if (n <= 0) break;
    got.insert(got.end(), buf, buf + n);
  }
  return got;
}

}  // namespace tess::test
