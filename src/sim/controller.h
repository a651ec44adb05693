// The virtual receiver's controller: it takes the command set one byte at a
// time, keeps the receiver's state, and queues its reply bytes. The card's
// ports (card.h) and the external unit's serial line (serial_unit.h) are two
// ways of carrying the same bytes to and from it.
//
// The controller knows nothing of how bytes travel. Bytes come in through
// Receive(); replies wait in a queue that the link side takes from, and a
// listener tells the link side when one is queued. Anything the controller
// does later by itself (coming up after power-on) is an event on the
// machine's queue.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/bus.h"
#include "sim/faults.h"
#include "sim/models.h"
#include "sim/state_file.h"

namespace tess::pc {
class Machine;
}

namespace tess::sim {

class ByteLog;

// What the controller is made from: the receiver it is and the faults it
// shows.
struct ControllerSetup {
  uint16_t model = 266;
  uint32_t xtalHz = 0;        // 0: the model's own crystal
  bool us = false;            // a US version ("FCC" in its version text)
  bool announce = false;      // the version text names the 25.6 MHz crystal
  std::optional<std::string> versionText;  // in place of the firmware's own
  std::optional<uint8_t> idByte;           // in place of the model's usual one
  std::map<uint8_t, uint8_t> meter;        // raw reply byte by meter command
  bool warm = false;          // already running with a valid stored block
  Faults faults;
};

// How long the receiver takes to come up after power-on (0x08).
inline constexpr uint64_t kPowerUpNs = 300000000;

class Controller {
 public:
  Controller(pc::Machine& machine, ByteLog& log, const ControllerSetup& setup);
  ~Controller();
  Controller(const Controller&) = delete;
  Controller& operator=(const Controller&) = delete;

  // ---- The link side ----
  // A byte from the PC has reached the controller (logged "T > XX").
  void Receive(uint8_t byte);
  bool HasReply() const { return !replies_.empty(); }
  // Takes the oldest reply byte (logged "T < XX").
  uint8_t TakeReply();
  // Called whenever a reply byte is queued.
  void SetReplyListener(std::function<void()> listener) { replyListener_ = std::move(listener); }
  // Called with the new divisor of 115200 when the PC asks for another line
  // speed (0xAE d); the serial unit switches its side of the line.
  void SetBaudListener(std::function<void(uint8_t divisor)> listener) { baudListener_ = std::move(listener); }
  // The card's reset line (control register bit 0): held in reset while on;
  // greets with 0x55 when released.
  void SetReset(bool held);
  // The card's status bit 0x04: the two-wire bus data-line sense on the
  // second series, the main synthesizer's out-of-lock signal on the first.
  // The card reads it on every status poll, so it is worked out again only
  // after something reached the controller that can change it.
  bool StatusBit2() const { return statusStale_ ? RefreshStatusBit2() : statusBit2_; }
  // What the link had in flight is lost (a new client on the external
  // unit's line): a command half received and replies not yet taken. The
  // receiver's own state (running, tuned, its stored block) stays.
  void DropLinkState();
  // False once a cut-after fault has struck: the controller takes no more
  // bytes (on the card the busy bit then stays set).
  bool Accepting() const { return !dead_; }

  // ---- What the receiver is doing (tests, the scene) ----
  const ModelRow& model() const { return model_; }
  uint32_t xtalHz() const { return xtalHz_; }
  bool us() const { return us_; }
  const ReceiverState& state() const { return state_; }
  // Replaces the whole lasting state (a loaded --state file); derived values
  // (tuned frequency, BFO) are recomputed without logging.
  void SetState(const ReceiverState& state);
  // The two-wire bus data-line sense (0x43 on the serial unit).
  bool DataLineSense() const;
  bool OutOfLockSignal() const;
  // The frequencies the last complete tuning message means (one, or two
  // where the words fit a station on either side of the LO); empty before
  // any tuning or when the band bits name no IF.
  std::vector<double> TunedHz() const;
  // The BFO frequency from the last BFO setting, Hz; nullopt before any.
  std::optional<double> BfoHz() const { return bfoHz_; }
  const std::string& versionText() const { return versionText_; }

  // The meter's raw byte for meter command 0x10, 0x11, 0x41 or 0x42. By
  // default the --meter values; a scene can answer instead.
  using MeterSource = std::function<std::optional<uint8_t>(uint8_t command)>;
  void SetMeterSource(MeterSource source) { meterSource_ = std::move(source); }

 private:
  // A complete command, handed to the handler of its unit.
  void Execute(uint8_t command, const uint8_t* args);
  void SessionCommand(uint8_t command, const uint8_t* args, bool armed);
  void PowerCommand(uint8_t command);
  void StoreCommand(uint8_t command, const uint8_t* args);
  void AudioCommand(uint8_t command, const uint8_t* args);
  void SynthCommand(uint8_t command, const uint8_t* args);
  void RegisterCommand(uint8_t command, const uint8_t* args);
  void Queue(uint8_t byte);
  void Deliver(uint8_t byte);
  void Die();
  void QueueText(const std::string& text);
  uint8_t MeterReply(uint8_t command) const;
  void PowerOn();
  void PoweredUp();
  void LoadWord(uint8_t command, const uint8_t* args, bool usBfoWord);
  void BandRegisterWritten(int reg);
  void ComputeTuned(bool log);
  void ComputeBfoFromWords(bool log);
  void ComputeBfoFromVoltage(bool log);
  void LogTuned();
  void ApplyWarmStart();
  SynthWords* WordTarget();
  bool ComputeStatusBit2() const;
  bool RefreshStatusBit2() const;

  pc::Machine& machine_;
  ByteLog& log_;
  ModelRow model_;
  uint32_t xtalHz_;
  bool us_;
  std::string versionText_;
  uint8_t idByte_;
  uint8_t meter_[4];  // 0x10, 0x11, 0x41, 0x42
  Faults faults_;
  std::unique_ptr<GarbageGenerator> garbage_;

  ReceiverState state_;
  std::deque<uint8_t> replies_;
  std::function<void()> replyListener_;
  std::function<void(uint8_t)> baudListener_;
  MeterSource meterSource_;

  // The command being received.
  bool inCommand_ = false;
  uint8_t command_ = 0;
  uint8_t args_[4] = {0, 0, 0, 0};
  uint8_t argCount_ = 0;
  uint8_t argsNeeded_ = 0;

  bool held_ = false;       // reset line on
  bool dead_ = false;       // cut-after struck
  uint64_t received_ = 0;   // bytes received, for cut-after
  bool closing_ = false;    // 0x06 seen, 0x03 closes the cold start
  bool poweringUp_ = false;
  uint64_t powerGeneration_ = 0;
  // Replies held back while the receiver comes up: a 0x0A asked meanwhile
  // (kPowerAnswer) is answered once it is up, and whatever was asked after
  // it waits behind it.
  static constexpr int kPowerAnswer = -1;
  std::deque<int> deferred_;
  // The tuning message being received: which words arrived since the last
  // band register write.
  bool msgControl_ = false, msgReference_ = false, msgDivider_ = false, msgUsMark_ = false;
  bool msgBand0_ = false;

  TwoWireBus bus_;
  std::unique_ptr<ConverterSynth> converter_;
  std::vector<double> tuned_;
  std::optional<double> bfoHz_;
  // StatusBit2() as last worked out; stale after any command, reset, reload
  // or power-up, everything that can move the latch, the bus or the main
  // synthesizer's words (a command's argument bytes change nothing until
  // the last of them).
  mutable bool statusStale_ = true;
  mutable bool statusBit2_ = false;
};

}  // namespace tess::sim
