// The surface every emulated device shows to the I/O space: byte reads and
// writes at an offset inside its own port range. The I/O space masks the
// offset before calling, so a device never knows its base address.
#pragma once

#include <cstdint>

namespace tess::pc {

class IoDevice {
 public:
  virtual ~IoDevice() = default;
  virtual uint8_t Read(uint16_t offset) = 0;
  virtual void Write(uint16_t offset, uint8_t value) = 0;
};

// A device whose own events on the machine's queue are calls of OnEvent
// with a number it chose when it scheduled them, rather than a
// std::function each: a card schedules one for every byte that crosses it.
class EventTarget {
 public:
  virtual void OnEvent(uint64_t tag) = 0;

 protected:
  ~EventTarget() = default;
};

// A device that raises hardware interrupts hands them to an interrupt
// controller through this. `level` is the state of the line (edge-triggered
// controllers act on the rising edge).
class IrqLine {
 public:
  virtual ~IrqLine() = default;
  virtual void SetLevel(bool level) = 0;
};

// What the machine asks of its interrupt controllers: whether an unmasked
// request is pending at the processor's INTR input, and the vector number of
// the highest-priority one (acknowledging it, as the INTA cycle does).
class InterruptSource {
 public:
  virtual ~InterruptSource() = default;
  virtual bool InterruptPending() = 0;
  virtual uint8_t AcknowledgeInterrupt() = 0;
  // Where a source keeps InterruptPending()'s answer as a flag, that flag,
  // which the machine then reads on each platform call instead of asking;
  // nullptr to be asked every time.
  virtual const bool* PendingFlag() const { return nullptr; }
};

}  // namespace tess::pc
