// The emulated PC's clock, I/O space and BIOS data area.
#include <gtest/gtest.h>

#include "pc/machine.h"

namespace tess::pc {
namespace {

class Latch : public IoDevice {
 public:
  uint8_t value = 0;
  uint16_t lastOffset = 0;
  uint8_t Read(uint16_t offset) override {
    lastOffset = offset;
    return value;
  }
  void Write(uint16_t offset, uint8_t v) override {
    lastOffset = offset;
    value = v;
  }
};

TEST(Machine, UnclaimedPortsReadAllOnesAndDevicesSeeOffsets) {
  Machine m;
  Latch l;
  m.Attach(0x188, 8, &l);
  EXPECT_EQ(m.InPort(0x180), 0xFF);
  m.OutPort(0x18B, 0x5A);
  EXPECT_EQ(l.lastOffset, 3);
  EXPECT_EQ(m.InPort(0x18F), 0x5A);
  EXPECT_EQ(l.lastOffset, 7);
}

TEST(Machine, TicksFollowThePitRate) {
  EXPECT_EQ(TicksAtNs(0), 0u);
  EXPECT_EQ(TicksAtNs(TickTimeNs(1) - 1), 0u);
  EXPECT_EQ(TicksAtNs(TickTimeNs(1)), 1u);
  // 18.2 ticks per second: a day is about 0x1800B0 ticks (the BIOS's round
  // figure; the PIT gives two more).
  EXPECT_EQ(TicksAtNs(86400ull * 1000000000ull), 0x1800B0u + 2);
}

TEST(Machine, TickCountRestartsAtMidnightAndWrapsAt32Bits) {
  MachineConfig c;
  c.startTicks = kTicksPerDay - 1;
  Machine m(c);
  EXPECT_EQ(m.BiosTicksAt(0), kTicksPerDay - 1);
  EXPECT_EQ(m.BiosTicksAt(TickTimeNs(1)), 0u);
  EXPECT_EQ(m.BiosTicksAt(TickTimeNs(3)), 2u);
  c.startTicks = 0xFFFFFFFFu;
  Machine w(c);
  EXPECT_EQ(w.BiosTicksAt(TickTimeNs(1)), 0u);
  EXPECT_EQ(w.BiosTicksAt(TickTimeNs(2)), 1u);
}

TEST(Machine, EventsRunInDueThenInsertionOrder) {
  Machine m;
  std::string order;
  m.ScheduleAt(2000, [&] { order += 'c'; });
  m.ScheduleAt(1000, [&] { order += 'a'; });
  m.ScheduleAt(1000, [&] { order += 'b'; });
  uint64_t id = m.ScheduleAt(1500, [&] { order += 'x'; });
  m.Cancel(id);
  m.Step(5000);
  EXPECT_EQ(order, "abc");
}

TEST(Machine, IdlePollingJumpsToTheNextTickWithoutMissingEvents) {
  Machine m;
  bool fired = false;
  m.ScheduleAt(30000000, [&] { fired = true; });  // 30 ms
  // Poll the clock until two tick changes have been seen.
  uint32_t start = m.BiosTickCount();
  uint64_t polls = 0;
  while (m.BiosTickCount() - start < 2) ++polls;
  EXPECT_TRUE(fired);
  EXPECT_GE(m.NowNs(), TickTimeNs(2));
  EXPECT_LT(m.NowNs(), TickTimeNs(2) + 100000);
  EXPECT_LT(polls, 1000u);  // skipped, not crawled
}

}  // namespace
}  // namespace tess::pc
