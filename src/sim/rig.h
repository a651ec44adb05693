// A whole emulated PC with a virtual receiver, configured the way
// tessctl-sim's options describe it. tessctl-sim, the tests, the benchmarks
// and the fuzz targets all build their machine through this.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "pc/machine.h"
#include "sim/byte_log.h"
#include "sim/faults.h"

namespace tess::pc {
class PicPair;
class SerialBackend;
class Uart8250;
}  // namespace tess::pc

namespace tess::sim {

class Controller;
class SerialUnit;
struct ControllerSetup;
struct Scene;

struct SimOptions {
  uint16_t model = 266;
  bool modelGiven = false;
  // Where the receiver sits: a card base, or COM1..COM4 (comPort 1..4).
  uint16_t cardBase = 0x180;
  int comPort = 0;            // 0: on the card
  bool none = false;          // no receiver at all
  bool us = false;            // US version ("FCC" in its version text)
  int xtalKHz = 0;            // 12800 or 25600; 0: the series' default
  bool announce = false;      // version text names the 25.6 MHz crystal
  bool warm = false;          // already running with a valid stored block
  std::string stateFile;      // --state
  std::map<uint8_t, uint8_t> meter;  // --meter CMD=VALUE
  std::string logFile;        // --log
  std::string programPath;    // --program
  uint32_t ticks = 0;         // --ticks
  std::string versionText;    // --version-text
  bool versionTextGiven = false;
  int idByte = -1;            // --id
  std::vector<int> comPorts = {1, 2};  // --com-ports
  int irq = 0;                // --irq: the line the external unit's UART is wired to (0: port default)
  Faults faults;              // --fault KIND (repeatable)
  std::map<int, std::string> ttys;     // --tty comN=PATH
  bool realtime = false;      // --realtime
  std::string servePty;       // --serve-pty LINK
  std::string scene;          // --scene FILE
  double sceneAt = 0;         // --scene-at SECONDS: scene time at power-on
  std::string audioOut;       // --audio-out FILE.wav
  double audioSeconds = 2;    // --audio-seconds
  // Not an option: a test that reads the byte log back (ByteLog::Lines)
  // asks for it to be kept in memory from the first line on.
  bool keepLog = false;
};

// Parses tessctl-sim's own options from argv[1..]. On success returns the
// index of the first argument that belongs to the program (argc if none); on
// failure returns -1 and sets *error to a one-line message. `--help` returns
// -2 with the help text in *error.
int ParseSimOptions(int argc, char** argv, SimOptions* options, std::string* error);
std::string SimHelpText();

// The part of the options that makes the receiver's controller.
ControllerSetup ControllerSetupOf(const SimOptions& options);

class Rig {
 public:
  explicit Rig(const SimOptions& options);
  ~Rig();
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;

  pc::Machine& machine() { return *machine_; }
  ByteLog& log() { return *log_; }
  Controller* controller() { return controller_.get(); }  // nullptr with --none
  const SimOptions& options() const { return options_; }

  // Makes this machine the current platform, returns the program's globals
  // to their start-up state, runs the program's one pass with `args` (args[0]
  // is the program path as DOS would give it), saves --state and closes the
  // log. Returns main's 16-bit status.
  int16_t RunProgram(const std::vector<std::string>& args);

  // Saves the receiver's state to --state (RunProgram does this itself).
  bool SaveState();

  // ---- Scene time ----
  // The scene's clock: --scene-at plus the machine's time since power-on,
  // in seconds. The meter reads the scene at this moment; so may the sound.
  double SceneSeconds() const;
  // From now on, keep the machine's clock from falling behind the wall clock
  // (a long-lived server on the virtual clock): CatchUpWithWallClock moves
  // it up to the wall time elapsed since this call, running what falls due.
  // The virtual clock may still run ahead while an operation fast-forwards
  // through the program's waits; it never runs back. (On --realtime the
  // machine follows the wall clock by itself.)
  void FollowWallClock();
  void CatchUpWithWallClock();
  // The scene loaded with --scene (the meter's, which keeps its own copy);
  // nullptr without one.
  const Scene* scene() const { return scene_.get(); }

  // Empty while all is well; otherwise what went wrong building the rig (a
  // --state file that cannot be read, a --log file that cannot be created)
  // or saving the state and writing the log at the end), one line each.
  const std::string& error() const { return error_; }

  // ---- The serial side (rig_serial.cpp) ----
  // The interrupt controllers, COMn's UART (nullptr when the port is not
  // fitted) and the external unit (nullptr unless --at comN).
  pc::PicPair* pics() { return pics_; }
  pc::Uart8250* uart(int comPort);
  SerialUnit* serialUnit() { return serialUnit_; }
  // Hangs `backend` on COMn's line in place of whatever was there (the seam
  // for a host tty bridge, --tty comN=PATH). The rig keeps it alive. Returns
  // false when COMn is not fitted.
  bool AttachSerialBackend(int comPort, std::shared_ptr<pc::SerialBackend> backend);

 private:
  void WireCard();
  void WireSerial();  // rig_serial.cpp: PICs, UARTs, the external unit or a tty bridge

  SimOptions options_;
  std::string error_;
  std::unique_ptr<pc::Machine> machine_;
  std::unique_ptr<ByteLog> log_;
  std::unique_ptr<Controller> controller_;
  // Devices owned by the rig (card ports, PICs, UARTs, the external unit).
  std::vector<std::shared_ptr<void>> owned_;
  pc::PicPair* pics_ = nullptr;
  pc::Uart8250* uarts_[4] = {nullptr, nullptr, nullptr, nullptr};
  SerialUnit* serialUnit_ = nullptr;
  std::shared_ptr<const Scene> scene_;
  bool followWall_ = false;
  int64_t wallStartNs_ = 0;     // steady clock when following began
  uint64_t machineStartNs_ = 0;  // the machine's clock then
};

}  // namespace tess::sim
