// The internal card's port protocol and the millisecond clock, driven through
// the emulated PC with a scripted card and the machine's virtual clock.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "support/scripted_card.h"

namespace tess {
namespace {

using test::CardRig;

// Tick changes seen on the machine while `fn` runs.
template <typename Fn>
uint64_t TicksDuring(CardRig& rig, Fn fn) {
  uint64_t before = rig.machine.ElapsedTicks();
  fn();
  return rig.machine.ElapsedTicks() - before;
}

TEST(CardLink, StaleReplyIsDiscardedBeforeTheNextByte) {
  CardRig rig;
  int16_t h = rig.AddRecord();
  rig.card.Reply({0x99});  // left over from an earlier exchange
  rig.card.onByte = [&](uint8_t b) {
    if (b == 0x47) rig.card.Reply({0x12});
  };
  ASSERT_EQ(SendByte(h, 0x47), 1);
  uint8_t got = 0;
  ASSERT_EQ(ReceiveByte(h, &got), 1);
  EXPECT_EQ(got, 0x12);
  EXPECT_EQ(rig.card.sent, (std::vector<uint8_t>{0x47}));
}

TEST(CardLink, StuckBusyTimesOutAfterTwoTickChangesAndWritesNothing) {
  CardRig rig;
  int16_t h = rig.AddRecord();
  rig.card.stuckBusy = true;
  int16_t result = -1;
  EXPECT_EQ(TicksDuring(rig, [&] { result = SendByte(h, 0x42); }), 2u);
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(rig.card.sent.empty());
}

TEST(CardLink, BusyClearingInTimeLetsTheByteOut) {
  CardRig rig;
  int16_t h = rig.AddRecord();
  rig.card.stuckBusy = true;
  // Clears within the first tick period: well inside 100 ms.
  rig.machine.ScheduleIn(30000000, [&] { rig.card.stuckBusy = false; });
  EXPECT_EQ(SendByte(h, 0x42), 1);
  EXPECT_EQ(rig.card.sent, (std::vector<uint8_t>{0x42}));
}

TEST(CardLink, ReceiveTimeoutLeavesOutUnchanged) {
  CardRig rig;
  int16_t h = rig.AddRecord();
  uint8_t out = 0xA5;
  int16_t result = -1;
  EXPECT_EQ(TicksDuring(rig, [&] { result = ReceiveByte(h, &out); }), 2u);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(out, 0xA5);
}

// The driver's callers can tell a reply of 0 from none: the last wait for a
// reply is remembered per handle, whichever way it went.
TEST(CardLink, LastReplyMissingFollowsTheLastWaitForAReply) {
  CardRig rig;
  int16_t h = rig.AddRecord();
  uint8_t out = 0;
  EXPECT_EQ(LastReplyMissing(h), 0);  // nothing asked yet
  EXPECT_EQ(ReceiveByte(h, &out), 0);
  EXPECT_EQ(LastReplyMissing(h), 1);
  rig.card.Reply({0x00});
  EXPECT_EQ(ReceiveByte(h, &out), 1);
  EXPECT_EQ(LastReplyMissing(h), 0);
  // Sending alone waits for no reply and changes nothing.
  EXPECT_EQ(ReceiveByte(h, &out), 0);
  EXPECT_EQ(SendByte(h, 0x42), 1);
  EXPECT_EQ(LastReplyMissing(h), 1);
  EXPECT_EQ(LastReplyMissing(0), -1);
  EXPECT_EQ(LastReplyMissing(h + 1), -1);
}

TEST(CardLink, TransactSendsThenReceives) {
  CardRig rig;
  int16_t h = rig.AddRecord();
  rig.card.onByte = [&](uint8_t b) {
    if (b == 0x12) rig.card.Reply({0x34, 0x56});
  };
  const uint8_t send[] = {0x13, 0x12};
  uint8_t replies[2] = {};
  EXPECT_EQ(Transact(h, 2, send, 2, replies), 1);
  EXPECT_EQ(rig.card.sent, (std::vector<uint8_t>{0x13, 0x12}));
  EXPECT_EQ(replies[0], 0x34);
  EXPECT_EQ(replies[1], 0x56);

  rig.card.sent.clear();
  EXPECT_EQ(TicksDuring(rig, [&] { EXPECT_EQ(Transact(h, 0, nullptr, 0, nullptr), 1); }), 0u);
  EXPECT_TRUE(rig.card.sent.empty());
}

TEST(CardLink, TransactStopsAtTheFirstFailedByteAndNeverReceives) {
  CardRig rig;
  int16_t h = rig.AddRecord();
  // The controller takes the first byte and then hangs busy.
  rig.card.onByte = [&](uint8_t) { rig.card.stuckBusy = true; };
  const uint8_t send[] = {0x6D, 0x01, 0x02};
  uint8_t replies[1] = {0x77};
  int16_t result = -1;
  // Two ticks for the failed send; a receive would have cost two more.
  EXPECT_EQ(TicksDuring(rig, [&] { result = Transact(h, 3, send, 1, replies); }), 2u);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(rig.card.sent, (std::vector<uint8_t>{0x6D}));
  EXPECT_EQ(replies[0], 0x77);
}

TEST(CardLink, ReadLinkStatusByKindOfLink) {
  CardRig rig;
  int16_t card = rig.AddRecord();
  int16_t serial = rig.AddRecord(0x180, [](Receiver& r) {
    r.info.linkKind = 1;
    r.portArg = 1;
    r.ioBase = 0x3F8;
  });
  rig.card.dataLine = true;
  rig.card.Reply({0x00});
  EXPECT_EQ(ReadLinkStatus(card), 0x05);
  EXPECT_EQ(ReadLinkStatus(serial), 0x20);
}

// ResetLink pulses the reset line once and gives the greeting two reads.
// Timeline from the start of the call (tick numbers): reset held until tick
// 2, released, greeting read 1 ends at tick 6, read 2 at tick 8.
struct ResetCase {
  const char* name;
  std::vector<std::pair<uint64_t, uint8_t>> arrivals;  // (tick, byte)
  int16_t expected;
};

class ResetLinkTest : public ::testing::TestWithParam<ResetCase> {};

TEST_P(ResetLinkTest, GreetingDecidesTheResult) {
  CardRig rig;
  int16_t h = rig.AddRecord();
  rig.card.greetOnReset = false;
  rig.card.Reply({0x11, 0x22});  // junk the two opening reads throw away
  for (auto [tick, byte] : GetParam().arrivals) {
    uint8_t b = byte;
    rig.machine.ScheduleAt(pc::TickTimeNs(tick) + 1000, [&rig, b] { rig.card.replies.push_back(b); });
  }
  EXPECT_EQ(ResetLink(h), GetParam().expected);
  EXPECT_EQ(rig.card.controlWrites, (std::vector<uint8_t>{1, 0}));
  EXPECT_TRUE(rig.card.sent.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Card, ResetLinkTest,
    ::testing::Values(ResetCase{"GreetingAtOnce", {{4, 0x55}}, 1},
                      ResetCase{"FirstReadTimesOutSecondBringsGreeting", {{7, 0x55}}, 1},
                      ResetCase{"WrongByteThenTimeout", {{5, 0xAA}}, 0},
                      ResetCase{"WrongByteUsesUpTheFirstChance", {{5, 0xAA}, {5, 0x55}}, 1},
                      ResetCase{"NoAnswer", {}, 0},
                      ResetCase{"GreetingTooLate", {{9, 0x55}}, 0}),
    [](const auto& info) { return info.param.name; });

TEST(CardLink, ResetLinkWithTheScriptedGreeting) {
  CardRig rig;
  int16_t h = rig.AddRecord();
  EXPECT_EQ(ResetLink(h), 1);
}

// DelayMs and every time-out end at the first clock reading strictly past
// start + T: floor(T / 55) + 1 tick changes. That must hold wherever the
// count starts, including just before the midnight restart, just before the
// tick count wraps at 2^32 and where ticks x 55 wraps at 2^32.
TEST(MsClock, DelaysCountTickChangesAcrossMidnightAndWraps) {
  const uint32_t starts[] = {0,
                             1000,
                             kTicksPerDay - 1,
                             kTicksPerDay - 2,
                             kTicksPerDay - 3,
                             0xFFFFFFFFu / 55 - 1,
                             0xFFFFFFFFu / 55,
                             0xFFFFFFFFu / 55 + 1,
                             0xFFFFFFFEu,
                             0xFFFFFFFFu};
  const std::pair<int16_t, uint64_t> delays[] = {{100, 2}, {200, 4}, {0, 1}, {-5, 0}, {54, 1},
                                                 {55, 2},  {110, 3}, {300, 6}, {1000, 19}};
  for (uint32_t start : starts) {
    for (const auto& [delay, ticks] : delays) {
      const int16_t ms = delay;  // a lambda may capture a variable, not a binding
      pc::MachineConfig config;
      config.startTicks = start;
      CardRig rig(0x180, config);
      // Begin a little into a tick period, as a real call would.
      rig.machine.Step(1000000);
      EXPECT_EQ(TicksDuring(rig, [&] { DelayMs(ms); }), ticks) << "start " << start << " delay " << ms;
    }
  }
}

TEST(MsClock, IsTheTickCountTimes55Modulo2To32) {
  pc::MachineConfig config;
  config.startTicks = 0xFFFFFFFFu / 55 + 1;
  CardRig rig(0x180, config);
  EXPECT_EQ(MsClock(), static_cast<uint32_t>((0xFFFFFFFFu / 55 + 1) * 55u));
}

TEST(MsClock, ReceiveTimeoutHoldsAcrossMidnight) {
  pc::MachineConfig config;
  config.startTicks = kTicksPerDay - 1;
  CardRig rig(0x180, config);
  int16_t h = rig.AddRecord();
  uint8_t out = 0;
  EXPECT_EQ(TicksDuring(rig, [&] { EXPECT_EQ(ReceiveByte(h, &out), 0); }), 2u);
}

}  // namespace
}  // namespace tess
