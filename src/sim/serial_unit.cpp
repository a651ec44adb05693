#include "sim/serial_unit.h"

#include "pc/machine.h"
#include "pc/uart8250.h"
#include "sim/byte_log.h"
#include "sim/controller.h"

namespace tess::sim {

namespace {
constexpr uint8_t kLine8N1 = 0x03;
}

SerialUnit::SerialUnit(pc::Machine& machine, ByteLog& log, Controller& controller, const Faults& faults)
    : machine_(machine), log_(log), controller_(controller), faults_(faults) {
  // The unit's line runs at the rate it was last set to for as long as it
  // has power: a program that was killed at 38400 baud leaves it there.
  if (controller_.state().lineDivisor != 0) divisor_ = controller_.state().lineDivisor;
  controller_.SetReplyListener([this] {
    queue_.push_back(Pending{Item::kReply, 0});
    Pump();
  });
  controller_.SetBaudListener([this](uint8_t divisor) {
    queue_.push_back(Pending{Item::kRate, divisor});
    Pump();
  });
}

SerialUnit::~SerialUnit() {
  controller_.SetReplyListener(nullptr);
  controller_.SetBaudListener(nullptr);
  if (sending_) machine_.Cancel(sendEvent_);
}

size_t SerialUnit::Backlog() const {
  size_t n = 0;
  for (const Pending& p : queue_) {
    if (p.item != Item::kRate) ++n;
  }
  return n;
}

void SerialUnit::Transmit(uint8_t byte, uint16_t divisor) {
  // The unit's receiver samples at its own rate: a byte sent at another
  // rate is not the byte that was sent.
  uint8_t received = byte;
  if (divisor != divisor_) received = pc::ResampleByte(byte, divisor, divisor_, nullptr);
  uint8_t echo = faults_.plainEcho ? received : static_cast<uint8_t>(received ^ 0xFF);
  queue_.push_back(Pending{Item::kEcho, echo});
  Pump();
  controller_.Receive(received);
}

void SerialUnit::StartSession() {
  if (sending_) machine_.Cancel(sendEvent_);
  sending_ = false;
  queue_.clear();
  controller_.DropLinkState();
}

void SerialUnit::SetModemControl(bool /*dtr*/, bool rts) {
  rts_ = rts;
  Pump();
}

void SerialUnit::ApplyRate(uint8_t divisor) {
  // The controller logs the speed change when it takes the command.
  if (divisor != 0) divisor_ = divisor;
  if (rateListener_) rateListener_();
}

void SerialUnit::Pump() {
  while (!sending_ && !queue_.empty()) {
    Pending next = queue_.front();
    if (next.item == Item::kRate) {
      queue_.pop_front();
      ApplyRate(next.value);
      continue;
    }
    // RTS is looked at between bytes; a byte already on the wire finishes.
    if (!rts_ && !faults_.ignoreRts) return;
    queue_.pop_front();
    uint8_t byte = next.value;
    if (next.item == Item::kReply) {
      if (!controller_.HasReply()) continue;  // the controller withdrew it
      byte = controller_.TakeReply();
    } else {
      log_.FromController(byte);
    }
    sending_ = true;
    onWire_ = byte;
    onWireDivisor_ = divisor_;
    sendEvent_ = machine_.ScheduleIn(pc::CharacterTimeNs(divisor_, kLine8N1), [this] { ByteSent(); });
  }
}

void SerialUnit::ByteSent() {
  sending_ = false;
  if (line_ != nullptr) line_->LineReceive(onWire_, onWireDivisor_);
  Pump();
}

}  // namespace tess::sim
