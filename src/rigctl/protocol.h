// The line-based rig-control text protocol over a session: bytes in, bytes
// out, no sockets. The server gives each client connection one Connection;
// the fuzz target and the tests drive it directly.
//
// Commands arrive one per line (several on one line are carried out in
// turn), in their one-letter form ("F 7050000") or their long form
// ("\set_freq 7050000"). A command prefixed with '+', ';', '|' or ',' gets the
// extended response: a header naming the command, "Key: value" records, and
// "RPRT n" at the end, the records separated by a line end ('+') or by the
// prefix character itself (the reply still ends with a line end). Without a
// prefix a get command answers its values one per line and a set command
// "RPRT 0"; any error is one line "RPRT n" with n negative.
//
// Mapping between this receiver and the protocol (tessctld(1) documents it):
//   modes     CW=CW AM=AM FMN=FM FMW=WFM LSB=LSB USB=USB FMM=FM (wide passband)
//             FM6=FMN
//   STRENGTH  the signal strength 0..120 less 60: dB relative to S9, with S9
//             at 60, one step per dB
//   RAWSTR    the signal strength 0..120 itself
//   AF        volume / maximum volume, 0.0 .. 1.0
//   ATT       0 (off) or 20 (on); any nonzero value switches it on
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "session/session.h"

namespace tess::rigctl {

// The error codes of "RPRT n" (as negative numbers on the wire).
enum ErrorCode : int {
  kOk = 0,
  kInvalidArgument = 1,  // EINVAL: a malformed or unknown argument
  kNotImplemented = 4,   // ENIMPL: no such command
  kTimeout = 5,          // ETIMEOUT: the receiver did not answer
  kIoError = 6,          // EIO: no receiver open
  kProtocolError = 8,    // EPROTO: garbage or an over-long line
  kRejected = 9,         // ERJCTED: the receiver refused the value
  kNotAvailable = 11,    // ENAVAIL: not on this receiver (transmit, PTT, split, ...)
};
int ErrorCodeOf(session::Status status);

// The protocol's name of one of our modes, with the passband we report for
// it; and back: a protocol mode name and passband (0 the default, -1 no
// change) to one of our modes. -1 for a name that is none of ours.
const char* ProtocolModeName(int16_t mode);
int32_t PassbandOf(int16_t mode);
int16_t ModeFromProtocol(std::string_view name, int64_t passband, int16_t current);

// STRENGTH from the 0..120 signal strength.
inline int StrengthFromLevel(int16_t level) { return level - 60; }

// Runs one receiver operation; the server wraps every command in one so that
// the web panel's operations and the rig-control clients' take turns and the
// virtual receiver can account for each (nullptr: run it directly).
using Runner = std::function<void(const std::function<void()>&)>;

// Carries out commands on a session; shared by every connection.
class Dispatcher {
 public:
  explicit Dispatcher(session::Session& session, Runner runner = nullptr)
      : session_(session), runner_(std::move(runner)) {}

  // Carries out every command of one line (no line end); appends the replies
  // to *out. Returns false when a command asked to end the connection.
  bool Line(std::string_view line, std::string* out);

  session::Session& session() { return session_; }

 private:
  session::Session& session_;
  Runner runner_;
};

// One client's byte stream: assembles lines and hands them to the
// dispatcher.
class Connection {
 public:
  // The longest command line taken (without its line end); a longer one is
  // answered "RPRT -8" and ends the connection.
  static constexpr size_t kMaxLine = 256;
  // Lines of garbage (control or non-ASCII bytes) in a row before the
  // connection is dropped; each is answered "RPRT -8".
  static constexpr int kMaxGarbageLines = 8;

  enum class State { kOpen, kQuit, kDrop };

  explicit Connection(Dispatcher& dispatcher) : dispatcher_(dispatcher) {}

  // Takes bytes from the client and carries out each complete line; appends
  // the replies to *out. After kQuit or kDrop the rest is ignored.
  State Feed(const char* data, size_t size, std::string* out);
  State state() const { return state_; }
  // Bytes of an incomplete line waiting for its end.
  size_t Pending() const { return partial_.size(); }

 private:
  void Complete(std::string* out);

  Dispatcher& dispatcher_;
  std::string partial_;
  int garbageLines_ = 0;
  State state_ = State::kOpen;
};

}  // namespace tess::rigctl
