// Fuzz harness: whole runs of the program against a receiver that does
// whatever the input says. On the card every busy bit, reply byte, reply
// delay, data-line level and greeting after a reset is drawn from the input;
// on the serial unit every echo (complement, plain, garbage or none), extra
// reply byte, delay, line speed, clear-to-send and whether it heeds RTS. The
// devices keep the emulated PC's contract: anything that happens later is an
// event on the machine's queue, so idle waits are skipped exactly and a run
// costs milliseconds of wall time even when it waits out every time-out.
//
// Input layout (missing bytes read as 0, which is a receiver that takes every
// byte and never answers):
//   byte 0  bits 0-1 where: card / COM2 / COM1 / card; bits 2-4 the card
//           base; bit 5: the command line names the port (else the program
//           searches every port); bit 6: an existing settings file; bit 7:
//           the BIOS tick count starts just before midnight
//   byte 1  the switches: bits 0-2 the mode, bits 3-5 a frequency from a
//           table, bit 6 a BFO offset, bit 7 an IF shift
//   then    the receiver's behaviour, drawn as the program talks to it
//
// What a run must keep: see whole_run.h. The bound on its virtual time is
// derived in kHostileRunBoundNs below.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "pc/device.h"
#include "pc/machine.h"
#include "pc/serial_backend.h"
#include "pc/uart8250.h"
#include "sim/rig.h"
#include "whole_run.h"

namespace tess::fuzz {

// ---- The bound on a run's virtual time ------------------------------------------
//
// Every wait of the driver is bounded by the millisecond clock, which moves
// one BIOS tick (65536 / 1193182 s, about 54.9 ms) at a time; a wait of T ms
// ends after floor(T / 55) + 1 tick changes, so from any phase of the tick:
//   card byte sent (busy bit) or received ............ 100 ms: <= 2 ticks
//   serial byte sent: clear-to-send 100 ms + echo 200 ms: <= 6 ticks
//   serial byte received ............................. 200 ms: <= 4 ticks
//   DelayMs(100 / 200 / 300) ......................... <= 2 / 4 / 6 ticks
// Loops bounded by the clock instead of a count:
//   cold-start synchronisation: 8 attempts of at most 4 ticks, each overrun
//     by the exchange in progress (one send, two receives)
//   power-up: about 19 ticks (18.2 rounded up, plus the tick in progress),
//     overrun by one receive
//   each two-wire bus byte: the 200 ms wait for the data line (4 ticks),
//     overrun by one sense (on the serial link a send and a receive)
// Everything else is straight-line code with counted loops. Counting the
// byte operations along the longest path (a search that fails on all eight
// card bases and COM1 before the receiver on COM2 passes the probe, a warm
// attempt with a bad block, the serial reset with its retry, the cold start
// with identification through the bus probes, both bus transfers, the
// reference test, every setting with its re-tunes and a second-series
// frequency with its converter transfer, the signal reading and the
// settings block on close) gives about 2000 byte operations outside those
// loops (the longest successful run, a model 582 on COM2 tuned above
// 1.6 GHz in CW, makes 863 sends and about 100 receives; the failed
// candidates, the warm attempt, the reset retry and a second power-up add
// the rest) and at most 60 bus bytes (two 5-byte probe transfers, and one
// 5-byte converter transfer for each of at most 10 tunings). With twice the
// operations for margin, and the slowest operation (a serial send, 6 ticks)
// for every one of them, a run ends within about 23 minutes of virtual time.
// The measured worst cases are far below (see the fault sweep), but this is
// the figure the protocol itself guarantees.
inline constexpr uint64_t kTickNs = 54925494;  // 65536 / 1193182 s, rounded up
inline constexpr uint64_t kMaxByteOps = 4000;
inline constexpr uint64_t kMaxBusBytes = 60;
inline constexpr uint64_t kSlowestOpTicks = 6;
inline constexpr uint64_t kHostileRunBoundNs =
    kTickNs * (kMaxByteOps * kSlowestOpTicks                            // every byte operation
               + 8 * (4 + kSlowestOpTicks + 2 * 4)                      // synchronisation attempts
               + (19 + 1 + 4)                                           // power-up
               + kMaxBusBytes * (4 + 1 + kSlowestOpTicks + 4)           // bus acknowledge waits
               + 64 * 6);                                               // every DelayMs, at most 300 ms each

// ---- The hostile card -------------------------------------------------------------

class HostileCard : public pc::IoDevice {
 public:
  HostileCard(pc::Machine& machine, FuzzInput& in) : machine_(machine), in_(in) {}

  uint8_t Read(uint16_t offset) override {
    if (offset == 0) {
      if (!full_) return data_;
      full_ = false;
      machine_.NoteActivity();
      DeliverSoon();
      return data_;
    }
    return static_cast<uint8_t>((full_ ? 0x01 : 0) | (busy_ ? 0x02 : 0) | (line_ ? 0x04 : 0) | noise_);
  }

  void Write(uint16_t offset, uint8_t value) override {
    if (offset != 0) {
      const bool reset = (value & 1u) != 0;
      if (reset_ && !reset) Greet();
      reset_ = reset;
      return;
    }
    last2_ = last_;
    last_ = value;
    const uint8_t plan = in_.Byte();
    // Busy: taken at once, after a drawn delay, never (until a reset), or
    // no busy bit at all.
    switch (plan & 3u) {
      case 0: SetBusyFor(20000); break;
      case 1: SetBusyFor(static_cast<uint64_t>(in_.U16()) * 10000); break;
      case 2: busy_ = true; break;
      default: break;
    }
    line_ = (plan & 0x10u) != 0;
    noise_ = static_cast<uint8_t>(plan & 0xF8u & ~0x10u) == 0xE8u ? 0xF8 : 0;
    unsigned count = (plan >> 2) & 3u;
    if (count == 3) count = in_.Byte() % 80u;  // up to a whole version text
    const bool slow = (plan & 0x20u) != 0;
    const bool helpChecksum = (plan & 0x40u) != 0;
    for (unsigned i = 0; i < count; ++i) {
      uint8_t b = in_.Byte();
      // Reading block byte 15: answer with the sum of the bytes given for
      // 0..14, so that a drawn block can pass the checksum.
      if (helpChecksum && last2_ == 0x12 && value == 0xBF) b = blockSum_;
      if (last2_ == 0x12 && value >= 0xB0 && value < 0xBF && i == 0) blockSum_ = static_cast<uint8_t>(blockSum_ + b);
      Queue(b, slow ? static_cast<uint64_t>(in_.U16()) * 10000 : 30000);
    }
  }

 private:
  void SetBusyFor(uint64_t ns) {
    busy_ = true;
    const uint64_t generation = ++busyGeneration_;
    machine_.ScheduleIn(ns, [this, generation] {
      if (generation == busyGeneration_) busy_ = false;
    });
  }
  void Greet() {
    busy_ = false;
    ++busyGeneration_;
    const uint8_t g = in_.Byte();
    // Mostly the greeting, sometimes another byte, sometimes nothing.
    if ((g & 3u) == 3u) return;
    Queue((g & 3u) == 2u ? in_.Byte() : 0x55, 30000 + (g >> 2) * 100000ull);
  }
  void Queue(uint8_t byte, uint64_t delayNs) {
    pending_.push_back({byte, delayNs});
    if (!full_ && !delivering_) DeliverSoon();
  }
  void DeliverSoon() {
    if (pending_.empty() || delivering_) return;
    delivering_ = true;
    const Pending p = pending_.front();
    pending_.pop_front();
    machine_.ScheduleIn(p.delayNs, [this, p] {
      delivering_ = false;
      data_ = p.byte;  // an unread byte is overwritten, as a one-byte register would be
      full_ = true;
      if (!pending_.empty()) DeliverSoon();
    });
  }

  struct Pending {
    uint8_t byte;
    uint64_t delayNs;
  };
  pc::Machine& machine_;
  FuzzInput& in_;
  std::deque<Pending> pending_;
  bool delivering_ = false;
  bool full_ = false;
  bool busy_ = false;
  bool line_ = false;
  bool reset_ = false;
  uint8_t noise_ = 0;
  uint8_t data_ = 0;
  uint8_t last_ = 0;
  uint8_t last2_ = 0;
  uint8_t blockSum_ = 0;
  uint64_t busyGeneration_ = 0;
};

// ---- The hostile serial unit -----------------------------------------------------

class HostileLine : public pc::SerialBackend {
 public:
  HostileLine(pc::Machine& machine, FuzzInput& in) : machine_(machine), in_(in) {}

  void Connect(pc::SerialLine* line) override {
    line_ = line;
    if (line_ != nullptr) line_->SetCts(cts_);
  }
  void Transmit(uint8_t byte, uint16_t divisor) override {
    const uint8_t plan = in_.Byte();
    const bool ignoreRts = (plan & 0x20u) != 0;
    const uint64_t gap = (plan & 0x80u) != 0 ? static_cast<uint64_t>(in_.U16()) * 10000 : 1041666;
    const uint16_t senderDivisor = (plan & 0x10u) != 0 ? static_cast<uint16_t>(in_.Byte() | 1u) : divisor;
    switch (plan & 3u) {
      case 0: Send(static_cast<uint8_t>(byte ^ 0xFFu), senderDivisor, gap, ignoreRts); break;
      case 1: Send(byte, senderDivisor, gap, ignoreRts); break;
      case 2: Send(in_.Byte(), senderDivisor, gap, ignoreRts); break;
      default: break;
    }
    unsigned extra = (plan >> 2) & 3u;
    if (extra == 3) extra = in_.Byte() % 48u;  // more than the ring holds
    for (unsigned i = 0; i < extra; ++i) Send(in_.Byte(), senderDivisor, gap, ignoreRts);
    if ((plan & 0x40u) != 0) {
      // Clear-to-send drops, and comes back after a drawn time or never.
      SetCts(false);
      const uint16_t back = in_.U16();
      if (back != 0xFFFF) machine_.ScheduleIn(static_cast<uint64_t>(back) * 10000, [this] { SetCts(true); });
    }
  }
  void SetLineParameters(uint16_t, uint8_t) override {}
  void SetModemControl(bool, bool rts) override {
    rts_ = rts;
    if (rts_) Pump();
  }
  bool HasModemLines() const override { return true; }
  bool Cts() const override { return cts_; }

 private:
  struct Pending {
    uint8_t byte;
    uint16_t divisor;
    uint64_t gapNs;
    bool ignoreRts;
  };
  void SetCts(bool on) {
    cts_ = on;
    if (line_ != nullptr) line_->SetCts(on);
  }
  void Send(uint8_t byte, uint16_t divisor, uint64_t gapNs, bool ignoreRts) {
    queue_.push_back({byte, divisor, gapNs, ignoreRts});
    Pump();
  }
  // One byte on the wire at a time; a byte that heeds RTS waits while the PC
  // holds RTS off.
  void Pump() {
    if (sending_ || queue_.empty()) return;
    if (!rts_ && !queue_.front().ignoreRts) return;
    sending_ = true;
    const Pending p = queue_.front();
    queue_.pop_front();
    machine_.ScheduleIn(p.gapNs, [this, p] {
      sending_ = false;
      if (line_ != nullptr) line_->LineReceive(p.byte, p.divisor);
      Pump();
    });
  }

  pc::Machine& machine_;
  FuzzInput& in_;
  pc::SerialLine* line_ = nullptr;
  std::deque<Pending> queue_;
  bool sending_ = false;
  bool rts_ = false;
  bool cts_ = true;
};

// ---- One run ------------------------------------------------------------------------

struct HostileSetup {
  int comPort = 0;         // 0: on the card
  uint16_t cardBase = 0x180;
  bool namePort = false;
  bool settingsFile = false;
  bool nearMidnight = false;
  std::vector<std::string> switches;
};

inline HostileSetup DrawHostileSetup(FuzzInput& in) {
  HostileSetup s;
  const uint8_t where = in.Byte();
  const uint8_t what = in.Byte();
  switch (where & 3u) {
    case 1: s.comPort = 2; break;
    case 2: s.comPort = 1; break;
    default: break;
  }
  s.cardBase = static_cast<uint16_t>(0x180 + 8 * ((where >> 2) & 7u));
  s.namePort = (where & 0x20u) != 0;
  s.settingsFile = (where & 0x40u) != 0;
  s.nearMidnight = (where & 0x80u) != 0;
  static const char* const kModes[8] = {"/M:CW", "/M:AM", "/M:N", "/M:W", "/M:LSB", "/M:USB", "/M:M", "/M:6"};
  static const char* const kFrequencies[8] = {"/F:0.5", "/F:7.05", "/F:145.5", "/F:433.92",
                                              "/F:1000", "/F:1500", "/F:2000", "/F:2099"};
  char port[16];
  if (s.namePort) {
    std::snprintf(port, sizeof port, "/P:%x", s.comPort != 0 ? s.comPort : s.cardBase);
    s.switches.push_back(port);
  }
  s.switches.push_back(kModes[what & 7u]);
  s.switches.push_back(kFrequencies[(what >> 3) & 7u]);
  if ((what & 0x40u) != 0) s.switches.push_back("/B:-1200");
  if ((what & 0x80u) != 0) s.switches.push_back("/I:700");
  return s;
}

struct HostileResult {
  std::string failure;
  RunOutcome outcome;
};

inline HostileResult RunHostile(const uint8_t* data, size_t size) {
  static ScratchDir dir;
  FuzzInput in(data, size);
  const HostileSetup setup = DrawHostileSetup(in);
  std::optional<std::string> settings;
  if (setup.settingsFile) settings = "[Main]\r\nVolume=9\r\nMute=1\r\n";
  dir.PrepareSettings(settings);

  sim::SimOptions options;
  options.none = true;  // the rig wires the PC; the receiver is ours
  options.programPath = dir.ProgramPath();
  options.comPorts = {1, 2};
  // Two seconds before the tick count restarts at midnight: every wait of
  // the run then spans the restart.
  if (setup.nearMidnight) options.ticks = 0x1800B0 - 36;
  HostileResult result;
  {
    sim::Rig rig(options);
    rig.log().KeepInMemory(false);
    std::unique_ptr<HostileCard> card;
    if (setup.comPort == 0) {
      card = std::make_unique<HostileCard>(rig.machine(), in);
      rig.machine().Attach(setup.cardBase, 2, card.get());
    } else {
      rig.AttachSerialBackend(setup.comPort, std::make_shared<HostileLine>(rig.machine(), in));
    }
    std::vector<std::string> args = {dir.ProgramPath()};
    args.insert(args.end(), setup.switches.begin(), setup.switches.end());
    result.outcome = RunMain(rig.machine(), args, kHostileRunBoundNs);
    if (card) rig.machine().Detach(card.get());
  }
  result.failure = CheckOutcome(result.outcome, kHostileRunBoundNs, settings, dir.SettingsPath());
  return result;
}

inline std::string CheckHostileReceiver(const uint8_t* data, size_t size) { return RunHostile(data, size).failure; }

}  // namespace tess::fuzz
