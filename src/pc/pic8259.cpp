#include "pc/pic8259.h"

namespace tess::pc {

namespace {
constexpr uint8_t Bit(int line) { return static_cast<uint8_t>(1u << (static_cast<unsigned>(line) & 7u)); }

// ICW1 bits.
constexpr uint8_t kIcw1Ic4 = 0x01;   // ICW4 follows
constexpr uint8_t kIcw1Sngl = 0x02;  // single controller: no ICW3
constexpr uint8_t kIcw1Ltim = 0x08;  // level-triggered inputs
// ICW4 bits.
constexpr uint8_t kIcw4Aeoi = 0x02;
// OCW3 bits.
constexpr uint8_t kOcw3Poll = 0x04;
constexpr uint8_t kOcw3ReadRegister = 0x02;  // RR: RIS selects the register
constexpr uint8_t kOcw3ReadIsr = 0x01;       // RIS
}  // namespace

int Pic8259::PriorityOf(uint8_t bits) const {
  if (bits == 0) return 8;
  // The line after the lowest-priority one has the top priority.
  for (int p = 0; p < 8; ++p) {
    if ((bits & Bit(p + lowestPriority_ + 1)) != 0) return p;
  }
  return 8;
}

int Pic8259::HighestRequest() const {
  int request = PriorityOf(static_cast<uint8_t>(irr_ & ~imr_));
  if (request == 8) return -1;
  // A request is passed on only when it outranks everything in service.
  if (request >= PriorityOf(isr_)) return -1;
  return (request + lowestPriority_ + 1) & 7;
}

int Pic8259::HighestInService() const {
  int p = PriorityOf(isr_);
  return p == 8 ? -1 : (p + lowestPriority_ + 1) & 7;
}

void Pic8259::UpdateOutput() {
  bool out = HighestRequest() >= 0;
  if (out == output_) return;
  output_ = out;
  if (outputListener_) outputListener_(out);
}

void Pic8259::SetInput(int line, bool level) {
  uint8_t bit = Bit(line);
  if (levelTriggered_) {
    irr_ = level ? static_cast<uint8_t>(irr_ | bit) : static_cast<uint8_t>(irr_ & ~bit);
  } else if (level && (inputs_ & bit) == 0) {
    // Edge-triggered: only the rising edge latches a request. A line that
    // falls again before the acknowledge leaves the request latched.
    irr_ |= bit;
  }
  inputs_ = level ? static_cast<uint8_t>(inputs_ | bit) : static_cast<uint8_t>(inputs_ & ~bit);
  UpdateOutput();
}

uint8_t Pic8259::Acknowledge(int line) {
  if (line < 0) {
    // The request went away before the acknowledge: the controller answers
    // with its IR7 vector and sets no in-service bit (a spurious interrupt).
    return static_cast<uint8_t>(vectorBase_ | 7);
  }
  uint8_t bit = Bit(line);
  if (!levelTriggered_) irr_ &= static_cast<uint8_t>(~bit);
  if (autoEoi_) {
    if (rotateOnAutoEoi_) lowestPriority_ = static_cast<uint8_t>(line & 7);
  } else {
    isr_ |= bit;
  }
  UpdateOutput();
  return static_cast<uint8_t>(vectorBase_ + (line & 7));
}

void Pic8259::EndOfInterrupt(int line, bool rotate) {
  if (line < 0) return;
  isr_ &= static_cast<uint8_t>(~Bit(line));
  if (rotate) lowestPriority_ = static_cast<uint8_t>(line & 7);
}

uint8_t Pic8259::Read(uint16_t offset) {
  if ((offset & 1) != 0) return imr_;
  if (pollNext_) {
    // Poll: the read itself acknowledges the highest request.
    pollNext_ = false;
    int line = HighestRequest();
    if (line < 0) return 0x00;
    Acknowledge(line);
    return static_cast<uint8_t>(0x80 | line);
  }
  return readIsr_ ? isr_ : irr_;
}

void Pic8259::Write(uint16_t offset, uint8_t value) {
  if ((offset & 1) != 0) {
    WriteData(value);
  } else {
    WriteCommand(value);
  }
  UpdateOutput();
}

void Pic8259::WriteCommand(uint8_t value) {
  if ((value & 0x10) != 0) {
    // ICW1 starts the initialisation over. It clears the mask and the
    // in-service register and resets the edge sense: an input that is high
    // now must go low and high again to request.
    needIcw4_ = (value & kIcw1Ic4) != 0;
    single_ = (value & kIcw1Sngl) != 0;
    levelTriggered_ = (value & kIcw1Ltim) != 0;
    autoEoi_ = false;
    rotateOnAutoEoi_ = false;
    readIsr_ = false;
    pollNext_ = false;
    imr_ = 0;
    isr_ = 0;
    irr_ = levelTriggered_ ? inputs_ : 0;
    lowestPriority_ = 7;
    initState_ = InitState::kIcw2;
    return;
  }
  if ((value & 0x98) == 0x08) {
    // OCW3. The special-mask bits (0x60) are accepted and not modelled.
    if ((value & kOcw3Poll) != 0) pollNext_ = true;
    if ((value & kOcw3ReadRegister) != 0) readIsr_ = (value & kOcw3ReadIsr) != 0;
    return;
  }
  // OCW2: the command in the top three bits, a line in the low three.
  int line = value & 7;
  switch (value >> 5) {
    case 0:  // clear rotate in automatic-EOI mode
      rotateOnAutoEoi_ = false;
      break;
    case 1:  // non-specific EOI: the highest-priority line in service
      EndOfInterrupt(HighestInService(), false);
      break;
    case 2:  // no operation
      break;
    case 3:  // specific EOI
      EndOfInterrupt(line, false);
      break;
    case 4:  // set rotate in automatic-EOI mode
      rotateOnAutoEoi_ = true;
      break;
    case 5:  // rotate on non-specific EOI
      EndOfInterrupt(HighestInService(), true);
      break;
    case 6:  // set priority: `line` becomes the lowest
      lowestPriority_ = static_cast<uint8_t>(line);
      break;
    case 7:  // rotate on specific EOI
      EndOfInterrupt(line, true);
      break;
  }
}

void Pic8259::WriteData(uint8_t value) {
  switch (initState_) {
    case InitState::kReady:  // OCW1: the mask
      imr_ = value;
      break;
    case InitState::kIcw2:
      vectorBase_ = static_cast<uint8_t>(value & 0xF8);
      if (!single_) {
        initState_ = InitState::kIcw3;
      } else {
        initState_ = needIcw4_ ? InitState::kIcw4 : InitState::kReady;
      }
      break;
    case InitState::kIcw3:
      icw3_ = value;
      initState_ = needIcw4_ ? InitState::kIcw4 : InitState::kReady;
      break;
    case InitState::kIcw4:
      // Bit 0 (8086 mode) is what a PC always sets; the 8080 call sequence
      // is not modelled. Bit 4 (special fully nested) is accepted and ignored.
      autoEoi_ = (value & kIcw4Aeoi) != 0;
      initState_ = InitState::kReady;
      break;
  }
}

void Pic8259::PowerOnInitialise(uint8_t vectorBase, uint8_t icw3, uint8_t mask) {
  Write(0, 0x11);  // ICW1: edge-triggered, cascaded, ICW4 follows
  Write(1, vectorBase);
  Write(1, icw3);
  Write(1, 0x01);  // ICW4: 8086 mode, normal EOI
  Write(1, mask);
}

PicPair::PicPair() {
  // The second controller's INT output drives the first's IR2.
  slave_.SetOutputListener([this](bool level) { master_.SetInput(2, level); });
  // As the BIOS leaves them: vectors 0x08 and 0x70, the timer, keyboard and
  // cascade unmasked, everything on the second controller masked.
  master_.PowerOnInitialise(0x08, 0x04, 0xF8);
  slave_.PowerOnInitialise(0x70, 0x02, 0xFF);
  for (int irq = 0; irq < 16; ++irq) {
    Input& in = lines_[static_cast<size_t>(irq)];
    if (irq == 2) {
      in.pic = &slave_;  // the bus's IRQ 2 pin is routed to IRQ 9
      in.line = 1;
    } else if (irq < 8) {
      in.pic = &master_;
      in.line = irq;
    } else {
      in.pic = &slave_;
      in.line = irq - 8;
    }
  }
}

IrqLine* PicPair::Line(int irq) {
  if (irq < 0 || irq > 15) return nullptr;
  return &lines_[static_cast<size_t>(irq)];
}

uint8_t PicPair::AcknowledgeInterrupt() {
  int line = master_.HighestRequest();
  if (line == 2) {
    // Cascade: the first controller takes IR2 into service and the second
    // puts its own vector on the bus.
    master_.Acknowledge(2);
    return slave_.Acknowledge(slave_.HighestRequest());
  }
  return master_.Acknowledge(line);
}

}  // namespace tess::pc
