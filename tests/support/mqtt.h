// A mosquitto broker of the test's own and a mosquitto_sub subscriber, for
// the tests of what the programs publish over MQTT (Debian's mosquitto and
// mosquitto-clients; tests skip without them).
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "support/sim_run.h"

namespace tess::test::mqtt {

using Clock = std::chrono::steady_clock;
inline constexpr auto kPatience = std::chrono::seconds(30);

inline bool Have(const char* program) {
  return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

inline uint16_t FreeLoopbackPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

inline bool Accepts(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

template <typename Condition>
bool WaitFor(Condition condition, std::chrono::seconds patience = kPatience) {
  const auto until = Clock::now() + patience;
  while (!condition()) {
    if (Clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Loopback only, anonymous, nothing kept on disk (a restart forgets the
// retained messages).
class Broker {
 public:
  Broker(const TempDir& dir, uint16_t port) : dir_(dir), port_(port) {
    std::ofstream conf(dir.File("mosquitto.conf"));
    conf << "listener " << port << " 127.0.0.1\n"
         << "allow_anonymous true\n"
         << "persistence false\n"
         << "log_dest stderr\n";
    if (geteuid() == 0) conf << "user root\n";
  }
  ~Broker() { Stop(); }
  bool Start() {
    pid_ = fork();
    if (pid_ == 0) {
      const std::string log = dir_.File("mosquitto.log");
      const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      dup2(fd, 1);
      dup2(fd, 2);
      const std::string conf = dir_.File("mosquitto.conf");
      execlp("mosquitto", "mosquitto", "-c", conf.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    return WaitFor([this] { return Accepts(port_); });
  }
  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  uint16_t port() const { return port_; }

 private:
  const TempDir& dir_;
  uint16_t port_;
  pid_t pid_ = -1;
};

// mosquitto_sub on a topic filter, printing "topic payload" lines.
class Subscriber {
 public:
  Subscriber(uint16_t port, const std::string& filter) {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(fds[1], 1);
      close(fds[0]);
      const std::string p = std::to_string(port);
      execlp("mosquitto_sub", "mosquitto_sub", "-h", "127.0.0.1", "-p", p.c_str(), "-t", filter.c_str(), "-v",
             static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    fd_ = fds[0];
  }
  ~Subscriber() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (fd_ >= 0) close(fd_);
  }
  // The next line, "" when none came in time.
  std::string Next(std::chrono::seconds patience = kPatience) {
    const auto until = Clock::now() + patience;
    while (true) {
      const size_t end = buffer_.find('\n');
      if (end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
      if (left <= 0) return {};
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left)) <= 0) return {};
      char chunk[4096];
      const ssize_t n = read(fd_, chunk, sizeof chunk);
      if (n <= 0) return {};
      buffer_.append(chunk, static_cast<size_t>(n));
    }
  }
  // Lines until one contains `text`; that line, or "" when none came in time.
  std::string Until(const std::string& text, std::chrono::seconds patience = kPatience) {
    const auto until = Clock::now() + patience;
    while (Clock::now() < until) {
      const std::string line = Next(std::chrono::duration_cast<std::chrono::seconds>(until - Clock::now()) +
                                    std::chrono::seconds(1));
      if (line.empty()) return {};
      if (line.find(text) != std::string::npos) return line;
    }
    return {};
  }

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
  std::string buffer_;
};

}  // namespace tess::test::mqtt
