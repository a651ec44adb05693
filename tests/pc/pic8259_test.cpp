// The 8259A pair at register level: ports written and read the way a BIOS or
// driver does, requests raised on the bus lines, vectors taken through the
// acknowledge cycle the processor runs.
#include <gtest/gtest.h>

#include <vector>

#include "pc/machine.h"
#include "pc/pic8259.h"

namespace tess::pc {
namespace {

// The test plays the processor: it looks at INTR and runs the acknowledge
// cycle itself, so the machine is not given the controllers as its source
// (except where delivery through the machine is the point).
struct PicBoard {
  PicBoard() {
    machine.Attach(0x20, 2, &pics.master());
    machine.Attach(0xA0, 2, &pics.slave());
  }
  void Pulse(int irq) {
    pics.Line(irq)->SetLevel(true);
    pics.Line(irq)->SetLevel(false);
  }
  // OCW3 read select, then the command port.
  uint8_t Irr(uint16_t command) {
    machine.OutPort(command, 0x0A);
    return machine.InPort(command);
  }
  uint8_t Isr(uint16_t command) {
    machine.OutPort(command, 0x0B);
    return machine.InPort(command);
  }
  Machine machine;
  PicPair pics;
};

TEST(Pic8259, PowerOnStateIsWhatTheBiosLeaves) {
  PicBoard b;
  EXPECT_EQ(b.machine.InPort(0x21), 0xF8);
  EXPECT_EQ(b.machine.InPort(0xA1), 0xFF);
  EXPECT_EQ(b.pics.master().VectorBase(), 0x08);
  EXPECT_EQ(b.pics.slave().VectorBase(), 0x70);
  EXPECT_EQ(b.pics.master().State(), Pic8259::InitState::kReady);
  EXPECT_FALSE(b.pics.InterruptPending());
}

TEST(Pic8259, MaskedRequestIsLatchedAndDeliveredWhenUnmasked) {
  PicBoard b;
  b.Pulse(4);  // IRQ 4 is masked at power-on
  EXPECT_FALSE(b.pics.InterruptPending());
  EXPECT_EQ(b.Irr(0x20), 0x10);
  b.machine.OutPort(0x21, 0xE8);
  ASSERT_TRUE(b.pics.InterruptPending());
  EXPECT_EQ(b.pics.AcknowledgeInterrupt(), 0x0C);
  EXPECT_EQ(b.Irr(0x20), 0x00);
  EXPECT_EQ(b.Isr(0x20), 0x10);
}

TEST(Pic8259, PriorityNestingAndNonSpecificEoi) {
  PicBoard b;
  b.machine.OutPort(0x21, 0x00);
  b.Pulse(5);
  b.Pulse(3);
  // IRQ 3 outranks IRQ 5.
  EXPECT_EQ(b.pics.AcknowledgeInterrupt(), 0x0B);
  // IRQ 5 waits while 3 is in service ...
  EXPECT_FALSE(b.pics.InterruptPending());
  // ... but a higher one nests.
  b.Pulse(1);
  ASSERT_TRUE(b.pics.InterruptPending());
  EXPECT_EQ(b.pics.AcknowledgeInterrupt(), 0x09);
  EXPECT_EQ(b.Isr(0x20), 0x0A);
  // A non-specific EOI ends the highest one in service (1), then 3.
  b.machine.OutPort(0x20, 0x20);
  EXPECT_EQ(b.Isr(0x20), 0x08);
  EXPECT_FALSE(b.pics.InterruptPending());
  b.machine.OutPort(0x20, 0x20);
  ASSERT_TRUE(b.pics.InterruptPending());
  EXPECT_EQ(b.pics.AcknowledgeInterrupt(), 0x0D);
}

TEST(Pic8259, SpecificEoiAndSetPriority) {
  PicBoard b;
  b.machine.OutPort(0x21, 0x00);
  b.Pulse(3);
  b.Pulse(4);
  // Make IRQ 3 the lowest priority: 4 now comes first, then 5, 6, 7, 0 ... 3.
  b.machine.OutPort(0x20, 0xC3);
  EXPECT_EQ(b.pics.AcknowledgeInterrupt(), 0x0C);
  b.machine.OutPort(0x20, 0x64);  // specific EOI for line 4
  EXPECT_EQ(b.Isr(0x20), 0x00);
  EXPECT_EQ(b.pics.AcknowledgeInterrupt(), 0x0B);
  b.machine.OutPort(0x20, 0x65);  // specific EOI for a line not in service
  EXPECT_EQ(b.Isr(0x20), 0x08);
}

TEST(Pic8259, EdgeTriggeredRequestNeedsANewRisingEdge) {
  PicBoard b;
  b.machine.OutPort(0x21, 0x00);
  b.pics.Line(4)->SetLevel(true);
  EXPECT_EQ(b.pics.AcknowledgeInterrupt(), 0x0C);
  b.machine.OutPort(0x20, 0x20);
  // The line is still high: no new request.
  EXPECT_FALSE(b.pics.InterruptPending());
  b.pics.Line(4)->SetLevel(true);
  EXPECT_FALSE(b.pics.InterruptPending());
  b.pics.Line(4)->SetLevel(false);
  b.pics.Line(4)->SetLevel(true);
  EXPECT_TRUE(b.pics.InterruptPending());
}

TEST(Pic8259, CascadedRequestGivesTheSecondControllersVector) {
  PicBoard b;
  b.machine.OutPort(0xA1, 0xFD);  // unmask IRQ 9; IRQ 2 is open on the first
  b.Pulse(9);
  ASSERT_TRUE(b.pics.InterruptPending());
  EXPECT_EQ(b.pics.AcknowledgeInterrupt(), 0x71);
  EXPECT_EQ(b.Isr(0xA0), 0x02);
  EXPECT_EQ(b.Isr(0x20), 0x04);
  // A second request on the second controller waits for both EOIs.
  b.Pulse(9);
  EXPECT_FALSE(b.pics.InterruptPending());
  b.machine.OutPort(0xA0, 0x20);
  EXPECT_FALSE(b.pics.InterruptPending());
  b.machine.OutPort(0x20, 0x20);
  ASSERT_TRUE(b.pics.InterruptPending());
  EXPECT_EQ(b.pics.AcknowledgeInterrupt(), 0x71);
}

TEST(Pic8259, RequestWithdrawnBeforeAcknowledgeIsSpurious) {
  PicBoard b;
  b.machine.OutPort(0x21, 0x00);
  b.Pulse(3);
  ASSERT_TRUE(b.pics.InterruptPending());
  b.machine.OutPort(0x21, 0x08);  // masked again before the processor acknowledges
  EXPECT_EQ(b.pics.AcknowledgeInterrupt(), 0x0F);
  EXPECT_EQ(b.Isr(0x20), 0x00);
}

TEST(Pic8259, ReinitialisationWalksTheCommandWords) {
  PicBoard b;
  Pic8259& m = b.pics.master();
  b.Pulse(1);
  b.machine.OutPort(0x20, 0x11);
  EXPECT_EQ(m.State(), Pic8259::InitState::kIcw2);
  EXPECT_EQ(m.Imr(), 0x00);
  EXPECT_EQ(m.Irr(), 0x00);  // edge sense reset
  b.machine.OutPort(0x21, 0x50);
  EXPECT_EQ(m.State(), Pic8259::InitState::kIcw3);
  b.machine.OutPort(0x21, 0x04);
  EXPECT_EQ(m.State(), Pic8259::InitState::kIcw4);
  b.machine.OutPort(0x21, 0x03);  // automatic EOI
  EXPECT_EQ(m.State(), Pic8259::InitState::kReady);
  b.machine.OutPort(0x21, 0xFB);
  EXPECT_EQ(b.machine.InPort(0x21), 0xFB);
  // A single controller without ICW4 skips both.
  b.machine.OutPort(0xA0, 0x12);
  b.machine.OutPort(0xA1, 0x78);
  EXPECT_EQ(b.pics.slave().State(), Pic8259::InitState::kReady);

  b.machine.OutPort(0x21, 0x00);
  b.Pulse(6);
  EXPECT_EQ(b.pics.AcknowledgeInterrupt(), 0x56);
  EXPECT_EQ(b.Isr(0x20), 0x00);  // automatic EOI leaves nothing in service
}

TEST(Pic8259, PollCommandAcknowledgesOnRead) {
  PicBoard b;
  b.machine.OutPort(0x21, 0x00);
  b.machine.OutPort(0x20, 0x0C);
  EXPECT_EQ(b.machine.InPort(0x20), 0x00);  // nothing requested
  b.Pulse(5);
  b.machine.OutPort(0x20, 0x0C);
  EXPECT_EQ(b.machine.InPort(0x20), 0x85);
  EXPECT_EQ(b.Isr(0x20), 0x20);
}

// Through the machine: a raised, unmasked request reaches the handler in
// its vector between platform calls while interrupts are enabled, and the
// BIOS's default handler ends it so that the next edge comes through too.
// The default handler works on its own machine, with no platform current;
// the program's handler reaches the ports through the current platform.
int g_handled = 0;
void CountingIrq4() {
  ++g_handled;
  platform::OutPort(0x20, 0x20);
}

TEST(Pic8259, MachineDeliversToTheVectorAndDefaultHandlerSendsEoi) {
  PicBoard b;
  b.machine.SetInterruptSource(&b.pics);
  b.machine.OutPort(0x21, 0xE8);
  b.Pulse(4);
  (void)b.machine.BiosTickCount();  // the BIOS default handler runs here
  EXPECT_EQ(b.Isr(0x20), 0x00);
  EXPECT_FALSE(b.pics.InterruptPending());

  platform::ScopedCurrent current(b.machine);
  g_handled = 0;
  b.machine.SetVector(0x0C, CountingIrq4);
  b.machine.DisableInterrupts();
  b.Pulse(4);
  (void)b.machine.BiosTickCount();
  EXPECT_EQ(g_handled, 0);  // held while interrupts are disabled
  b.machine.EnableInterrupts();
  EXPECT_EQ(g_handled, 1);
  b.Pulse(4);
  (void)b.machine.BiosTickCount();
  EXPECT_EQ(g_handled, 2);
}

}  // namespace
}  // namespace tess::pc
