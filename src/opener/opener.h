// Opening a receiver for a long-lived program (tessctld, tessctl-scan): on the
// emulated PC with the virtual receiver (--sim and tessctl-sim's machine and
// receiver options, virtual time: each operation runs on the emulated PC until
// the driver call returns) or on the host PC (real hardware, the real clock),
// with a session open on it (the session's own platform: nothing is made
// current for the process).
//
//   [--sim [tessctl-sim option...]] [--port P]
//
// P is what the /P switch takes: 1..4 for COM1..COM4 (optionally ",irq"), a
// card base 180..1b8; absent or 0 searches every port.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "session/session.h"
#include "sim/rig.h"

namespace tess::opener {

struct Options {
  // The program's name, for the locks that keep a second user off the
  // hardware (the base name of argv[0]).
  std::string program = "tessctld";
  bool sim = false;
  sim::SimOptions simOptions;
  uint16_t port = 0;  // 0: search
  uint16_t irq = 0;
  // The virtual receiver's clock kept up with the wall clock from the
  // moment the receiver is open (a server: a scene's stations come and go in
  // real seconds). Otherwise it moves only while operations run.
  bool followWallClock = false;
};

// An option of the calling program, parsed alongside ours.
struct CallerOption {
  std::string name;  // with its "--"
  bool takesValue;
};

enum class ParseResult { kOk, kError, kHelp };

// Parses argv[1..]: --port P, --sim followed by tessctl-sim options (up to the
// next option of ours or of the caller's), and the caller's own options,
// which come back in *caller in command-line order as (name, value). kError
// sets *error to one line; kHelp (--sim --help) puts tessctl-sim's option text
// in *error.
ParseResult ParseOptions(int argc, char** argv, const std::vector<CallerOption>& callerOptions,
                         Options* options, std::vector<std::pair<std::string, std::string>>* caller,
                         std::string* error);

// The options' share of a usage text.
std::string HelpText();

class Receiver {
 public:
  // Builds the machine and opens the receiver's session on it. nullptr
  // with *error when the machine cannot be built or no receiver answers.
  // `log` takes diagnostics (never standard output).
  static std::unique_ptr<Receiver> Open(const Options& options,
                                        const std::function<void(const std::string&)>& log,
                                        std::string* error);
  ~Receiver();  // Close()
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;

  session::Session& session() { return *session_; }
  bool IsVirtual() const { return rig_ != nullptr; }
  sim::Rig* rig() { return rig_.get(); }

  // Runs one receiver operation (on the virtual receiver following the wall
  // clock, first brought up to it). On the virtual receiver with a byte log
  // (--log), a "# stats" line follows it with that operation's figures alone.
  void Run(const std::function<void()>& operation);

  // On the virtual receiver with a scene that names its stations, and no
  // --state to say where the receiver was left: tunes to the first named
  // station, in the first of its modes (where it can be heard at once, and
  // where a panel opens). Returns whether it did.
  bool TuneToFirstNamedStation();

  // The names of the virtual receiver's scene: for a frequency and a mode,
  // the name of the named station whose band holds it and that is heard in
  // the mode ("" for none). An empty function on real hardware or without
  // a scene: a real band's stations are named by nothing here. The function
  // holds its own copy of the names and may outlive the receiver.
  using StationNames = std::function<std::string(uint64_t hz, int16_t mode)>;
  StationNames SceneStationNames() const;

  // Closes the session (settings block written, a serial line handed back);
  // on the virtual receiver lets it settle, saves --state and closes the log
  // with the whole run's figures; then releases the host PC. Idempotent.
  void Close();

 private:
  Receiver();
  struct Host;

  std::unique_ptr<sim::Rig> rig_;
  std::unique_ptr<Host> host_;
  void RunOnRig(const std::function<void()>& operation);

  std::unique_ptr<session::Session> session_;
  bool closed_ = false;
  uint64_t startNs_ = 0;
  uint64_t startCalls_ = 0;
};

}  // namespace tess::opener
