// The internal card's two I/O ports in front of the receiver's controller.
//
//   base + 0  read: the data register (a reply byte); reading takes it
//             write: a byte for the controller
//   base + 1  read: status, 0x01 a byte waiting, 0x02 busy (the controller
//             has not taken the last byte yet), 0x04 the controller's
//             status line (bus data-line sense or out-of-lock)
//             write: control, bit 0 holds the controller in reset
//
// The controller takes a written byte a short while after the write, and a
// reply byte reaches the data register a short while after it is queued or
// after the previous one was read; both are events on the machine's queue.
#pragma once

#include <cstdint>

#include "pc/device.h"
#include "sim/faults.h"

namespace tess::pc {
class Machine;
}

namespace tess::sim {

class ByteLog;
class Controller;

// Busy time of one written byte, and how long a reply byte takes to reach
// the data register.
inline constexpr uint64_t kCardTakeNs = 20000;
inline constexpr uint64_t kCardReplyNs = 30000;

class Card : public pc::IoDevice, private pc::EventTarget {
 public:
  Card(pc::Machine& machine, Controller& controller, ByteLog& log, const Faults& faults);
  ~Card() override;

  uint8_t Read(uint16_t offset) override;
  void Write(uint16_t offset, uint8_t value) override;

  uint64_t RefusedWrites() const { return refused_; }

 private:
  void FetchSoon();
  uint8_t ReadData();
  // The card's two events: the controller takes the written byte, and the
  // next reply byte reaches the data register. The tag is the event's kind
  // and the generation it was scheduled in.
  enum EventKind : uint64_t { kTake = 0, kFetch = 1 };
  void OnEvent(uint64_t tag) override;
  void Take();
  void Fetch();
  pc::Machine& machine_;
  Controller& controller_;
  ByteLog& log_;
  bool stuckBusy_;
  bool busy_ = false;
  uint8_t pending_ = 0;   // the written byte not yet taken
  bool full_ = false;     // a reply byte is in the data register
  uint8_t data_ = 0xFF;
  bool fetchScheduled_ = false;
  bool reset_ = false;
  uint64_t generation_ = 0;  // events from before a reset are void
  uint64_t refused_ = 0;
};

}  // namespace tess::sim
