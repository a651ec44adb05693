// tessctld started as a separate process for tests through real sockets: on
// the virtual receiver, listening on a loopback port the system picks, with
// its standard error kept in a file.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "rigctl/client.h"

namespace tess::test {

class Daemon {
 public:
  // Starts `tessctld args...` and waits for the lines saying where it
  // listens; with no --listen among the args, 127.0.0.1:0 is added. Another
  // binary (tessctl-sim --serve-pty) is waited for up to its first line.
  Daemon(std::vector<std::string> args, const std::string& stderrPath,
         const std::string& binaryPath = TESS_DAEMON_BINARY)
      : stderrPath_(stderrPath) {
    const bool daemon = binaryPath == TESS_DAEMON_BINARY;
    bool listen = false;
    for (const auto& a : args) listen |= a == "--listen";
    if (daemon && !listen) {
      args.push_back("--listen");
      args.push_back("127.0.0.1:0");
    }
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      const int err = open(stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (err >= 0) dup2(err, 2);
      std::vector<char*> argv;
      std::string binary = binaryPath;
      argv.push_back(binary.data());
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(binary.c_str(), argv.data());
      _exit(127);
    }
    close(out[1]);
    out_ = out[0];
    // "listening on ADDR:PORT" for each listener, then the receiver's line.
    std::string line;
    while (ReadLine(&line)) {
      lines.push_back(line);
      if (line.rfind("listening on ", 0) == 0) {
        ports.push_back(static_cast<uint16_t>(std::stoi(line.substr(line.rfind(':') + 1))));
      } else {
        ready = true;
        break;
      }
    }
  }
  ~Daemon() {
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      int st = 0;
      waitpid(pid_, &st, 0);
    }
    if (out_ >= 0) close(out_);
  }
  Daemon(const Daemon&) = delete;
  Daemon& operator=(const Daemon&) = delete;

  uint16_t port() const { return ports.empty() ? 0 : ports[0]; }
  pid_t pid() const { return pid_; }

  // A client connected to the first listener.
  bool Connect(rigctl::Client* client) const {
    std::string error;
    return client->Connect("127.0.0.1", port(), &error);
  }

  // Sends `sig` and waits (at most 10 s) for the exit; the exit status, or
  // -1 when it did not end, 128+N when a signal ended it.
  int Stop(int sig = SIGTERM) {
    if (pid_ <= 0) return -1;
    kill(pid_, sig);
    return Wait(10000);
  }
  int Wait(int ms) {
    for (int waited = 0; waited <= ms; waited += 10) {
      int st = 0;
      const pid_t r = waitpid(pid_, &st, WNOHANG);
      if (r == pid_) {
        reaped_ = true;
        return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      }
      usleep(10000);
    }
    return -1;
  }
  std::string Stderr() const {
    std::ifstream in(stderrPath_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  bool ready = false;
  std::vector<uint16_t> ports;
  std::vector<std::string> lines;

 private:
  bool ReadLine(std::string* line) {
    line->clear();
    for (;;) {
      pollfd p{out_, POLLIN, 0};
      if (poll(&p, 1, 10000) <= 0) return false;
      char c;
      if (read(out_, &c, 1) != 1) return false;
      if (c == '\n') return true;
      *line += c;
    }
  }

  std::string stderrPath_;
  pid_t pid_ = -1;
  int out_ = -1;
  bool reaped_ = false;
};

}  // namespace tess::test
