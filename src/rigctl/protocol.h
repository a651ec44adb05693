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
//   SQL       the squelch level 0..120 as 0.0 .. 1.0 (level / 120), with a
//             program that has a squelch (Extras)
//   DCD       \get_dcd: 1 while the squelch is open, 0 while closed
//   g         scan: "g MEM 0" scans the memory channels, "g PROG 0" searches
//             the programmed range, "g STOP 0" stops (the channel argument
//             is taken and not used)
//   E, e      set_mem / get_mem: select a memory channel (tuning to it) and
//             read which is selected
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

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

// What a program adds above the session: a squelch, a scanner, memory
// channels (tessctld has them). Called on the receiver's thread while a
// line is carried out. Without one, SQL, \get_dcd, g, E and e answer "not
// available".
class Extras {
 public:
  virtual ~Extras() = default;
  // The global squelch level, 0..120.
  virtual int SquelchLevel() = 0;
  virtual void SetSquelchLevel(int level) = 0;
  // Reads the meter on `session` and says whether the squelch is open.
  virtual session::Status ReadSquelch(session::Session& session, bool* open) = 0;
  // "MEM", "PROG" or "STOP"; returns an ErrorCode.
  virtual int Scan(std::string_view function, session::Session& session) = 0;
  // Selects memory channel `number` and tunes to it; an ErrorCode.
  virtual int SelectMemory(int64_t number, session::Session& session) = 0;
  // The memory channel selected; false when none is.
  virtual bool SelectedMemory(int64_t* number) = 0;
};

// Runs one receiver operation; the one-phase Dispatcher::Line wraps every
// line that needs the receiver in one (nullptr: run it directly).
using Runner = std::function<void(const std::function<void()>&)>;

// One line's commands, parsed and not yet carried out. A line needs the
// receiver when one of its commands does (sets and gets of the receiver's
// state, the signal strength); the rest ("v", "\\chk_vfo", "\\dump_state",
// "\\dump_caps", "\\get_info", the "?" lists, errors found while parsing) is
// answered from the model's facts alone, without waiting for the receiver.
class Plan {
 public:
  Plan();
  ~Plan();
  Plan(const Plan&);
  Plan(Plan&&) noexcept;
  Plan& operator=(const Plan&);
  Plan& operator=(Plan&&) noexcept;

  bool NeedsReceiver() const;
  // A quit command ended the line: the connection ends after its replies.
  bool Quits() const { return quits_; }

  struct Step;

 private:
  friend class Dispatcher;
  std::vector<Step> steps_;
  bool quits_ = false;
};

// Carries out commands: in two phases (Prepare anywhere, Carry where the
// receiver is), or in one (Line, on the session it was made with).
class Dispatcher {
 public:
  explicit Dispatcher(session::Session& session, Runner runner = nullptr, Extras* extras = nullptr)
      : session_(session), runner_(std::move(runner)), extras_(extras) {}

  // Parses every command of one line (no line end). Touches no session.
  static Plan Prepare(std::string_view line);
  // The same into *into, whose room is reused (no allocation for a line
  // like the last ones).
  static void Prepare(std::string_view line, Plan* into);
  // Carries the plan out and appends the replies to *out (the error codes,
  // in reply order, to *codes when given). `session` is the receiver's, on
  // the receiver's thread; nullptr for a plan that does not need the
  // receiver (a receiver command then answers "no receiver open").
  // `facts` answers the commands that need only the model's facts.
  // `extras`, when given, answers the squelch, scan and memory commands.
  static void Carry(const Plan& plan, session::Session* session, const session::Facts& facts, std::string* out,
                    std::vector<int>* codes = nullptr, Extras* extras = nullptr);
  // Answers every command of the plan with error `code` without carrying
  // any out (an error found while parsing keeps its own code).
  static void Refuse(const Plan& plan, int code, std::string* out, std::vector<int>* codes = nullptr);

  // Prepare and Carry on this dispatcher's session, through its runner.
  // Returns false when a command asked to end the connection.
  bool Line(std::string_view line, std::string* out, std::vector<int>* codes = nullptr);

  session::Session& session() { return session_; }

 private:
  session::Session& session_;
  Runner runner_;
  Extras* extras_;
  Plan scratch_;  // Line's plan, reused line after line
};

// One client's byte stream: assembles lines, answers garbage and over-long
// lines itself, and hands the rest to the dispatcher (Feed) or to the caller
// (Take).
class Connection {
 public:
  // The longest command line taken (without its line end); a longer one is
  // answered "RPRT -8" and ends the connection.
  static constexpr size_t kMaxLine = 256;
  // Lines of garbage (control or non-ASCII bytes) in a row before the
  // connection is dropped; each is answered "RPRT -8".
  static constexpr int kMaxGarbageLines = 8;

  enum class State { kOpen, kQuit, kDrop };

  // A complete line for the caller to carry out, or a reply of the
  // connection's own, in stream order.
  struct Taken {
    bool line;         // true: `text` is a line (no line end); false: a reply
    std::string text;
  };

  explicit Connection(Dispatcher& dispatcher) : dispatcher_(&dispatcher) {}
  // For Take alone.
  Connection() = default;

  // Takes bytes from the client and carries out each complete line; appends
  // the replies to *out (their error codes to *codes). After kQuit or kDrop
  // the rest is ignored.
  State Feed(const char* data, size_t size, std::string* out, std::vector<int>* codes = nullptr);
  // The same, but complete lines and the connection's own replies go to
  // *taken in order, for the caller to carry out; the caller notices a quit
  // from the line's Plan. Takes at most `maxLines` complete lines (a caller
  // serving clients in turns) and returns the bytes it used: the rest is for
  // a later call. A line not yet complete is taken in and waits here.
  size_t Take(const char* data, size_t size, std::vector<Taken>* taken, size_t maxLines);
  State state() const { return state_; }
  // Bytes of an incomplete line waiting for its end.
  size_t Pending() const { return partial_.size(); }

 private:
  size_t Scan(const char* data, size_t size, std::string* out, std::vector<int>* codes, std::vector<Taken>* taken,
              size_t maxLines);
  void Answer(std::string reply, int code, std::string* out, std::vector<int>* codes, std::vector<Taken>* taken);
  void Complete(std::string* out, std::vector<int>* codes, std::vector<Taken>* taken);

  Dispatcher* dispatcher_ = nullptr;
  std::string partial_;
  int garbageLines_ = 0;
  State state_ = State::kOpen;
};

}  // namespace tess::rigctl
