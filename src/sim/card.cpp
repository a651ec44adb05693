#include "sim/card.h"

#include <cstdio>

#include "pc/machine.h"
#include "sim/byte_log.h"
#include "sim/controller.h"

namespace tess::sim {
namespace {
constexpr uint8_t kStatusByteWaiting = 0x01;
constexpr uint8_t kStatusBusy = 0x02;
constexpr uint8_t kStatusLine = 0x04;
constexpr uint8_t kControlReset = 0x01;
}  // namespace

Card::Card(pc::Machine& machine, Controller& controller, ByteLog& log, const Faults& faults)
    : machine_(machine), controller_(controller), log_(log), stuckBusy_(faults.stuckBusy) {
  controller_.SetReplyListener([this] { FetchSoon(); });
}

Card::~Card() { controller_.SetReplyListener(nullptr); }

void Card::FetchSoon() {
  if (full_ || fetchScheduled_ || !controller_.HasReply()) return;
  fetchScheduled_ = true;
  uint64_t generation = generation_;
  machine_.ScheduleIn(kCardReplyNs, [this, generation] {
    if (generation != generation_) return;
    fetchScheduled_ = false;
    if (full_ || !controller_.HasReply()) return;
    data_ = controller_.TakeReply();
    full_ = true;
    machine_.NoteActivity();
  });
}

uint8_t Card::Read(uint16_t offset) {
  if (offset == 0) {
    // Reading the data register takes the byte; an empty register still
    // shows the last one.
    if (full_) {
      full_ = false;
      FetchSoon();
    }
    return data_;
  }
  uint8_t status = 0;
  if (full_) status |= kStatusByteWaiting;
  if (busy_ || stuckBusy_) status |= kStatusBusy;
  if (controller_.StatusBit2()) status |= kStatusLine;
  return status;
}

void Card::Write(uint16_t offset, uint8_t value) {
  if (offset == 0) {
    if (busy_ || stuckBusy_) {
      // The controller has not taken the last byte: the new one is refused
      // rather than overwriting it.
      ++refused_;
      char buf[48];
      std::snprintf(buf, sizeof buf, "card refused %02x while busy", value);
      log_.Event(buf);
      return;
    }
    busy_ = true;
    pending_ = value;
    uint64_t generation = generation_;
    machine_.ScheduleIn(kCardTakeNs, [this, generation] {
      if (generation != generation_) return;
      if (!controller_.Accepting()) return;  // never taken: busy stays set
      busy_ = false;
      controller_.Receive(pending_);
      machine_.NoteActivity();
    });
    return;
  }
  bool held = (value & kControlReset) != 0;
  if (held && !reset_) {
    // The card's own registers are reset with the controller.
    ++generation_;
    busy_ = false;
    full_ = false;
    fetchScheduled_ = false;
  }
  reset_ = held;
  controller_.SetReset(held);
}

}  // namespace tess::sim
