#include "rigctl/client.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <netinet/in.h>
#include <netinet/tcp.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace tess::rigctl {

std::string Reply::Value(const std::string& key) const {
  const std::string lead = key + ": ";
  for (const std::string& r : records) {
    if (r.compare(0, lead.size(), lead) == 0) return r.substr(lead.size());
  }
  return "";
}

Client::~Client() { Close(); }

bool Client::Connect(const std::string& host, uint16_t port, std::string* error) {
  Close();
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  const int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  if (rc != 0) {
    *error = host + ": " + gai_strerror(rc);
    return false;
  }
  int lastErrno = 0;
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
    const int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      lastErrno = errno;
      continue;
    }
    if (connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
      const int one = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      fd_ = fd;
      break;
    }
    lastErrno = errno;
    close(fd);
  }
  freeaddrinfo(found);
  if (fd_ < 0) {
    *error = host + " port " + service + ": " + std::strerror(lastErrno);
    return false;
  }
  return true;
}

void Client::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  buffer_.clear();
}

bool Client::SendRaw(const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool Client::ReadLine(std::string* line) {
  for (;;) {
    const size_t end = buffer_.find('\n');
    if (end != std::string::npos) {
      *line = buffer_.substr(0, end);
      buffer_.erase(0, end + 1);
      return true;
    }
    if (fd_ < 0 || Receive() != Arrival::kBytes) return false;
  }
}

Client::Arrival Client::Receive() {
  for (;;) {
    pollfd p{fd_, POLLIN, 0};
    const int ready = poll(&p, 1, timeoutMs_);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return Arrival::kNothing;
    char chunk[4096];
    const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Arrival::kClosed;
    buffer_.append(chunk, static_cast<size_t>(n));
    return Arrival::kBytes;
  }
}

bool Client::ClosedByServer() {
  if (fd_ < 0) return true;
  for (;;) {
    const Arrival arrival = Receive();
    if (arrival != Arrival::kBytes) return arrival == Arrival::kClosed;
  }
}

bool Client::Ask(const std::string& command, Reply* reply) {
  *reply = Reply();
  if (fd_ < 0 || !SendRaw("+" + command + "\n")) return false;
  std::string line;
  bool first = true;
  while (ReadLine(&line)) {
    if (line.compare(0, 5, "RPRT ") == 0) {
      reply->code = std::atoi(line.c_str() + 5);
      return true;
    }
    // The first line is the header naming the command; an unknown command
    // has none, only its RPRT line.
    if (first) {
      reply->header = line;
    } else {
      reply->records.push_back(line);
    }
    first = false;
  }
  return false;
}

}  // namespace tess::rigctl
