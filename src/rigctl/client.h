// A small blocking client of the rig-control protocol over TCP, for the
// tests and for tools that drive a running server (tessctl-scan --server).
//
// Ask() sends a command in the extended response style and reads its reply
// up to the closing "RPRT n" line, so the end of every reply is known.
// SendRaw()/ReadLine() give byte-level access for everything else.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tess::rigctl {

struct Reply {
  int code = 0;                       // n of "RPRT n": 0 or negative
  std::string header;                 // "get_freq:"
  std::vector<std::string> records;   // the lines between header and RPRT
  // The value of a "Key: value" record; empty when absent.
  std::string Value(const std::string& key) const;
};

class Client {
 public:
  Client() = default;
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // host: a numeric IPv4 or IPv6 address or a name; false with *error.
  bool Connect(const std::string& host, uint16_t port, std::string* error);
  void Close();
  bool IsConnected() const { return fd_ >= 0; }
  // How long a read waits for the server before giving up (default 5 s).
  void SetTimeoutMs(int ms) { timeoutMs_ = ms; }

  // Sends "+<command>\n" and reads the reply. False when the connection
  // failed or the reply did not come in time.
  bool Ask(const std::string& command, Reply* reply);

  // Sends the bytes as they are.
  bool SendRaw(const std::string& bytes);
  // One line without its '\n'. False on end of stream or time-out.
  bool ReadLine(std::string* line);
  // True when the server has closed the connection (waits up to the time-out).
  bool ClosedByServer();

 private:
  // Waits up to the time-out for bytes from the server and appends them to
  // the buffer.
  enum class Arrival { kBytes, kNothing, kClosed };
  Arrival Receive();

  int fd_ = -1;
  int timeoutMs_ = 5000;
  std::string buffer_;
};

}  // namespace tess::rigctl
