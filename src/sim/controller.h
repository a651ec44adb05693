// The virtual receiver's controller: it takes the command set one byte at a
// time, keeps the receiver's state, and queues its reply bytes. The card's
// ports (card.h) and the external unit's serial line (serial_unit.h) are two
// ways of carrying the same bytes to and from it.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>

namespace tess::pc {
class Machine;
}

namespace tess::sim {

class ByteLog;
struct SimOptions;

class Controller {
 public:
  Controller(pc::Machine& machine, ByteLog& log, const SimOptions& options);
  ~Controller();

  // ---- The link side ----
  // A byte from the PC has reached the controller (logged "T > XX").
  void Receive(uint8_t byte);
  bool HasReply() const { return !replies_.empty(); }
  uint8_t PeekReply() const { return replies_.front(); }
  // Takes the oldest reply byte (logged "T < XX").
  uint8_t TakeReply();
  // Called whenever a reply byte is queued.
  void SetReplyListener(std::function<void()> listener) { replyListener_ = std::move(listener); }
  // The card's reset line (control register bit 0): held in reset while on;
  // greets with 0x55 when released.
  void SetReset(bool held);
  // The card's status bit 0x04: the two-wire bus data-line sense on the
  // second series, the main synthesizer's out-of-lock signal on the first.
  bool StatusBit2() const;

 private:
  void Queue(uint8_t byte);
  pc::Machine& machine_;
  ByteLog& log_;
  std::deque<uint8_t> replies_;
  std::function<void()> replyListener_;
};

}  // namespace tess::sim
