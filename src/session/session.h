// A receiver kept open for a long-lived program (the control server, the
// scan tool, the web panel): one receiver opened on the session's platform with
// the driver's OpenReceiver, and typed operations over the driver's own
// calls, each saying whether the receiver took it and, if not, why.
//
// The session is a caller of the driver as the one-shot front end is; it adds
// no behaviour of its own to the receiver. Closing goes through
// CloseReceiver, so the settings block is written and the next one-shot run
// warm-starts.
//
// A set that the receiver did not take (or that cannot reach it) answers
// kNoReply and leaves the known state as it was; the getters report that
// known state, never the driver's record of what it was last asked.
//
// Every call on one thread at a time. The session keeps the driver's
// program-wide state (its handle table and serial link) of its own and puts
// it in force, with its platform and its trace sink, around each driver call
// (driver/program_state.h): several sessions, each on its own receiver and
// platform, live side by side in one process.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "driver/program_state.h"
#include "session/certainty.h"
#include "record/receiver_facts.h"

namespace tess::console {
class Sink;
}
namespace tess::platform {
class Platform;
}

namespace tess::session {

enum class Status {
  kOk,
  kNotOpen,         // no receiver open
  kOutOfRange,      // outside the model's limits (or a band the US version may not tune)
  kNotOnThisModel,  // the model has no such mode or control
  kNoReply,         // the receiver did not take the bytes or did not answer
  kBadArgument,     // not a value of this kind at all (a mode number outside 0..7)
};

// A short English reason for error lines ("out of range", ...).
const char* StatusText(Status status);

// The receiver's mode name (facts::ModeName): "CW", "FMN", ...; "?" outside 0..7.
const char* ModeName(int16_t mode);
inline constexpr int kModeCount = facts::kModeCount;

// What the receiver is known to have, setting by setting: the value of the
// last set it took (or that the warm start found), never a value it was
// only asked for. A set whose reply did not come changes nothing here. A
// setting with no value is one the receiver was never known to have; gets
// of it are answered "not answering" rather than with a guess.
struct KnownState {
  bool open = false;
  // False once the receiver failed to take an operation, true again when
  // one of its replies comes.
  bool answering = true;
  std::optional<uint64_t> hz;
  std::optional<int16_t> mode;
  std::optional<int16_t> volume;
  std::optional<bool> mute;
  std::optional<bool> atten;
  std::optional<bool> power;
  std::optional<int16_t> bfo;
  std::optional<int16_t> ifShift;
  // The last signal strength read (by anybody), 0..120.
  std::optional<int16_t> level;
  bool operator==(const KnownState&) const = default;
};

// The model's facts, fixed while the receiver is open (all empty while closed).
struct Facts {
  bool open = false;
  std::string model;  // ModelName()
  std::string port;   // PortName()
  uint16_t driverVersion = 0;
  bool serial = false;
  bool us = false;
  uint64_t minHz = 0;
  uint64_t maxHz = 0;
  uint8_t modes = 0;  // bit m: HasMode(m)
  int16_t maxVolume = 0;
  bool hasBfo = false;
  int16_t bfoRange = 0;
  bool hasIfShift = false;
  int16_t ifShiftRange = 0;
  bool HasMode(int16_t m) const { return m >= 0 && m < facts::kModeCount && (modes >> m & 1u) != 0; }
  bool operator==(const Facts&) const = default;
};

// What a session works through: the machine its receiver is on and where
// the driver's running trace goes. The caller keeps both alive.
struct Context {
  // nullptr: the platform current when Open is called (kept from then on).
  platform::Platform* platform = nullptr;
  // The driver's running trace (the text the one-shot program prints);
  // nullptr discards it.
  console::Sink* trace = nullptr;
};

class Session {
 public:
  explicit Session(Context context = {});
  explicit Session(console::Sink* trace) : Session(Context{nullptr, trace}) {}
  ~Session();  // closes the receiver if still open
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Starts from the driver's start-up state (the session's own) and opens
  // the receiver at `port` (a card base 0x180..0x1B8 or 1..4 for COM1..COM4;
  // 0 searches every port, as /P does). kNoReply when none answers,
  // kBadArgument when already open.
  Status Open(uint16_t port = 0, uint16_t irq = 0);
  // CloseReceiver: the block written, a serial line handed back. Idempotent.
  void Close();
  bool IsOpen() const { return handle_ != 0; }
  int16_t Handle() const { return handle_; }

  // The model's information block (all zero while closed).
  const ReceiverInfo& Info() const;
  // As the one-shot program's model line names it: "TQ-3160i", "TQ-1000e (US version)".
  std::string ModelName() const;
  // The hardware address in use: "180" for a card base, "COM2" for a serial unit.
  std::string PortName() const;
  // The same as /P names it: the card base (0x180..0x1B8) or 1..4 for
  // COM1..COM4; 0 while closed.
  uint16_t Port() const;
  bool IsSerial() const;
  bool IsUsVersion() const;

  // The model's whole range in Hz; above 2^31 for the converter models.
  uint64_t MinHz() const;
  uint64_t MaxHz() const;
  bool HasMode(int16_t mode) const;
  bool HasBfo() const;       // a BFO offset control (CW on a BFO of its own)
  bool HasIfShift() const;
  int16_t MaxVolume() const;
  int16_t BfoRange() const;
  int16_t IfShiftRange() const;
  // The model's limits as its information block gives them.
  facts::Limits Limits() const;

  // ---- Operations (the receiver's state after each one is in the getters) ----
  // Above 2^31 - 1 Hz the frequency goes to the driver in 10 Hz units and is
  // rounded to the nearest 10 Hz.
  Status SetFrequency(uint64_t hz);
  Status SetMode(int16_t mode);  // 0 CW 1 AM 2 FMN 3 FMW 4 LSB 5 USB 6 FMM 7 FM6
  Status SetVolume(int16_t volume);
  Status SetMute(bool on);
  Status SetAtten(bool on);
  Status SetPower(bool on);
  Status SetBfo(int16_t hz);
  Status SetIfShift(int16_t hz);
  // The signal strength, 0..120.
  Status ReadSignal(int16_t* level);

  // A set to a value the receiver is certain to hold (see certainty.h)
  // sends nothing and answers kOk. After this call every set goes out again
  // until it has gone through once (for a receiver power-cycled behind the
  // session's back); a power change, a reopening and a lost byte do the same.
  void AssumeNothing();
  // The serial link's rate in bit/s (0 on the card or while closed).
  uint32_t LinkBaud() const;

  // What the receiver is known to have (see KnownState) and the model's facts.
  const KnownState& Known() const { return known_; }
  // Built once at opening (the model's facts do not change while it is
  // open), so that asking costs nothing per request.
  const Facts& ModelFacts() const { return facts_; }

  // The known values (the getters below) with a stand-in where none is
  // known: 0, -1 for the mode, false.
  uint64_t Frequency() const;  // Hz, as last set (or as the warm start found it)
  int16_t Mode() const;
  int16_t Volume() const;
  bool Mute() const;
  bool Atten() const;
  bool Power() const;
  int16_t Bfo() const;
  int16_t IfShift() const;

  // Observers run after every successful change of the receiver's state,
  // whoever made it, so that every client shows the same receiver. An
  // observer may add or remove observers.
  int AddObserver(std::function<void()> observer);
  void RemoveObserver(int id);

  // Runs `work` with the session's driver state, platform and trace in
  // force: for a caller that runs the receiver's machine between operations
  // (its interrupts reach this session's serial link). Session calls inside
  // it are fine.
  void InForce(const std::function<void()>& work);

 private:
  Status Done(int16_t result, Setting setting);
  // True when a set of `setting` to a value equal to the known one
  // (`same`) carries nothing: it is answered without a byte.
  bool Redundant(Setting setting, bool same) const;
  Facts BuildFacts() const;
  // While the receiver is not answering, a set goes out only after a reading
  // proved it back: the driver would take some sets (those that need no
  // reply, or that it thinks are already in place) as done.
  bool Reachable();
  void Learn();
  void Notify();

  // `call` with the session's program in force.
  template <typename Call>
  auto Driver(Call call) {
    ScopedProgram program(program_, *context_.platform, context_.trace);
    return call();
  }

  Context context_;
  ProgramState program_;
  int16_t handle_ = 0;
  KnownState known_;
  Facts facts_;
  Certainty certain_;
  struct Observer {
    int id;
    std::function<void()> call;
  };
  std::vector<Observer> observers_;
  int nextObserver_ = 1;
};

}  // namespace tess::session
