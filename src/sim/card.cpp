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
  machine_.ScheduleIn(kCardReplyNs, this, generation_ << 1 | kFetch);
}

void Card::OnEvent(uint64_t tag) {
  // Events from before a reset are void.
  if (tag >> 1 != generation_) return;
  if ((tag & 1) == kFetch) {
    Fetch();
  } else {
    Take();
  }
}

void Card::Fetch() {
  fetchScheduled_ = false;
  if (full_ || !controller_.HasReply()) return;
  data_ = controller_.TakeReply();
  full_ = true;
  machine_.NoteActivity();
}

void Card::Take() {
  if (!controller_.Accepting()) return;  // never taken: busy stays set
  busy_ = false;
  controller_.Receive(pending_);
  machine_.NoteActivity();
}

uint8_t Card::Read(uint16_t offset) {
  if (offset == 0) return ReadData();
  // The status register, which the program polls byte after byte.
  const uint8_t line = controller_.StatusBit2() ? kStatusLine : 0;
  return static_cast<uint8_t>(line | (full_ ? kStatusByteWaiting : 0) | (busy_ || stuckBusy_ ? kStatusBusy : 0));
}

uint8_t Card::ReadData() {
  // Reading the data register takes the byte; an empty register still
  // shows the last one.
  if (full_) {
    full_ = false;
    FetchSoon();
  }
  return data_;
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
    machine_.ScheduleIn(kCardTakeNs, this, generation_ << 1 | kTake);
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
