// The PC/AT's two 8259A programmable interrupt controllers: the first at
// ports 0x20/0x21 takes IRQ 0-7, the second at 0xA0/0xA1 takes IRQ 8-15 and
// drives the first's input 2 (the cascade). Together they are the machine's
// interrupt source: the processor asks whether INTR is raised and runs an
// acknowledge cycle to get the vector number.
//
// Modelled: the ICW1-ICW4 initialisation sequence, the mask register (OCW1),
// non-specific and specific end-of-interrupt with the rotation variants and
// set-priority (OCW2), IRR/ISR read select and the poll command (OCW3),
// edge-triggered requests (level-triggered when ICW1 asks for it),
// automatic EOI, and the cascade. Not modelled: special mask mode and the
// special fully nested mode (accepted and ignored), buffered mode.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "pc/device.h"

namespace tess::pc {

class Pic8259 : public IoDevice {
 public:
  // Which initialisation command word the controller expects next.
  enum class InitState { kReady, kIcw2, kIcw3, kIcw4 };

  // Offset 0 is the command port (ICW1, OCW2, OCW3; IRR/ISR/poll read),
  // offset 1 the data port (ICW2-4 during initialisation, else the mask).
  uint8_t Read(uint16_t offset) override;
  void Write(uint16_t offset, uint8_t value) override;

  // An interrupt request input IR0-IR7.
  void SetInput(int line, bool level);
  // The INT output: an unmasked request above everything in service.
  bool Output() const { return output_; }
  const bool* OutputFlag() const { return &output_; }
  // Called whenever the INT output changes (the board wires it on).
  void SetOutputListener(std::function<void(bool)> listener) { outputListener_ = std::move(listener); }

  // The acknowledge cycle, in two halves because the cascade sits between
  // them: the line that wins (-1 if none any more: a spurious request), then
  // the vector for a line, taking it into service.
  int HighestRequest() const;
  uint8_t Acknowledge(int line);

  // The state a PC BIOS leaves behind: initialised for 8086 mode with
  // `vectorBase`, cascade setting `icw3`, and `mask`.
  void PowerOnInitialise(uint8_t vectorBase, uint8_t icw3, uint8_t mask);

  // Register views for tests.
  uint8_t Irr() const { return irr_; }
  uint8_t Isr() const { return isr_; }
  uint8_t Imr() const { return imr_; }
  uint8_t VectorBase() const { return vectorBase_; }
  InitState State() const { return initState_; }

 private:
  // Priority rank of the lowest-numbered (highest-priority) bit in `bits`,
  // counted from the current top priority; 8 when no bit is set.
  int PriorityOf(uint8_t bits) const;
  int HighestInService() const;  // -1 when nothing is in service
  void WriteCommand(uint8_t value);
  void WriteData(uint8_t value);
  void EndOfInterrupt(int line, bool rotate);
  void UpdateOutput();

  InitState initState_ = InitState::kReady;
  bool needIcw4_ = false;
  bool single_ = false;
  bool levelTriggered_ = false;
  bool autoEoi_ = false;
  bool rotateOnAutoEoi_ = false;
  bool readIsr_ = false;   // OCW3 read select: ISR instead of IRR
  bool pollNext_ = false;  // OCW3 poll command: the next command-port read polls
  uint8_t vectorBase_ = 0;
  uint8_t icw3_ = 0;
  uint8_t irr_ = 0;
  uint8_t isr_ = 0;
  uint8_t imr_ = 0xFF;
  uint8_t inputs_ = 0;     // present level of each input, for edge detection
  uint8_t lowestPriority_ = 7;  // line with the lowest priority (rotation)
  bool output_ = false;
  std::function<void(bool)> outputListener_;
};

// The two controllers as wired on the AT board.
class PicPair : public InterruptSource {
 public:
  PicPair();
  PicPair(const PicPair&) = delete;
  PicPair& operator=(const PicPair&) = delete;

  Pic8259& master() { return master_; }
  Pic8259& slave() { return slave_; }

  // The request line of IRQ n (0-15) on the bus, for devices to drive. IRQ 2
  // is taken by the cascade; a device on the bus's IRQ 2 pin reaches IRQ 9 on
  // the AT, as the bus routes it.
  IrqLine* Line(int irq);

  // InterruptSource.
  bool InterruptPending() override { return master_.Output(); }
  const bool* PendingFlag() const override { return master_.OutputFlag(); }
  uint8_t AcknowledgeInterrupt() override;

 private:
  class Input : public IrqLine {
   public:
    void SetLevel(bool level) override { pic->SetInput(line, level); }
    Pic8259* pic = nullptr;
    int line = 0;
  };

  Pic8259 master_;
  Pic8259 slave_;
  std::array<Input, 16> lines_{};
};

}  // namespace tess::pc
