// The card's ports in front of the virtual controller: busy and data-waiting
// timing, the reset greeting, and the faults that show on the card.
#include <gtest/gtest.h>

#include "support/virtual_card.h"

namespace tess::test {
namespace {

TEST(Card, BusyWhileTheControllerTakesTheByteThenTheReplyArrives) {
  VirtualCard rx;
  EXPECT_EQ(rx.Status() & 0x03, 0);
  rx.machine.OutPort(kData, 0x0D);  // sync: answers 0x55 0xAA
  EXPECT_TRUE(rx.Busy());
  rx.machine.Step(sim::kCardTakeNs / 2);
  EXPECT_TRUE(rx.Busy());
  EXPECT_FALSE(rx.Waiting());
  rx.machine.Step(sim::kCardTakeNs);
  EXPECT_FALSE(rx.Busy());
  EXPECT_FALSE(rx.Waiting());  // the reply is still on its way
  rx.machine.Step(sim::kCardReplyNs);
  ASSERT_TRUE(rx.Waiting());
  EXPECT_EQ(rx.machine.InPort(kData), 0x55);
  // Reading took it; the next byte follows after a short delay.
  EXPECT_FALSE(rx.Waiting());
  rx.machine.Step(sim::kCardReplyNs + kUs);
  ASSERT_TRUE(rx.Waiting());
  EXPECT_EQ(rx.machine.InPort(kData), 0xAA);
  rx.machine.Step(kMs);
  EXPECT_FALSE(rx.Waiting());
}

TEST(Card, AByteWrittenWhileBusyIsRefusedNotOverwritten) {
  VirtualCard rx;
  rx.machine.OutPort(kData, 0x07);  // state query
  rx.machine.OutPort(kData, 0x47);  // too early: the controller has not taken 0x07
  rx.machine.Step(kMs);
  EXPECT_EQ(rx.card.RefusedWrites(), 1u);
  EXPECT_EQ(rx.Receive(), std::optional<uint8_t>(0));  // the answer to 0x07, not the id byte
  EXPECT_EQ(rx.Receive(), std::nullopt);
  EXPECT_TRUE(rx.HasEvent("# card refused 47 while busy"));
}

TEST(Card, ResetGreetsAndForgetsWhatWasUnderWay) {
  sim::SimOptions o;
  o.warm = true;
  VirtualCard rx(o);
  ASSERT_EQ(rx.Exchange({0x07}), std::vector<uint8_t>{1});
  // Leave a reply waiting and a command half received, then reset.
  rx.Send({0x0D, 0x13, 0xB0});
  rx.machine.Step(kMs);
  ASSERT_TRUE(rx.Waiting());
  rx.machine.OutPort(kStatus, 1);
  EXPECT_FALSE(rx.Waiting());
  rx.machine.Step(100 * kMs);
  EXPECT_FALSE(rx.Waiting());  // no greeting while held
  rx.machine.OutPort(kStatus, 0);
  EXPECT_EQ(rx.Receive(), std::optional<uint8_t>(0x55));
  EXPECT_EQ(rx.Receive(), std::nullopt);
  // Running is cleared; the half-received write did not eat the next byte.
  EXPECT_EQ(rx.Exchange({0x07}), std::vector<uint8_t>{0});
  EXPECT_TRUE(rx.HasEvent("# reset"));
}

TEST(CardFaults, SilentControllerNeverAnswersNorGreets) {
  VirtualCard rx(ModelOptions(266, {"silent"}));
  rx.Reset();
  EXPECT_EQ(rx.Receive(), std::nullopt);
  EXPECT_TRUE(rx.Exchange({0x0D, 0x07, 0x47}).empty());
}

TEST(CardFaults, StuckBusyTakesNothing) {
  VirtualCard rx(ModelOptions(266, {"stuck-busy"}));
  EXPECT_TRUE(rx.Busy());
  EXPECT_FALSE(rx.Send(0x0D));
  rx.machine.OutPort(kData, 0x0D);
  rx.machine.Step(10 * kMs);
  EXPECT_TRUE(rx.Busy());
  EXPECT_FALSE(rx.Waiting());
  EXPECT_EQ(rx.log.BytesToController(), 0u);
}

TEST(CardFaults, CutAfterGoesDeadAfterTheNthByte) {
  VirtualCard rx(ModelOptions(266, {"cut-after=3"}));
  EXPECT_EQ(rx.Exchange({0x0D}), (std::vector<uint8_t>{0x55, 0xAA}));
  EXPECT_EQ(rx.Exchange({0x0D}), (std::vector<uint8_t>{0x55, 0xAA}));
  // The third byte is the last one taken; it gets no answer.
  EXPECT_TRUE(rx.Exchange({0x0D}).empty());
  rx.machine.OutPort(kData, 0x0D);
  rx.machine.Step(10 * kMs);
  EXPECT_TRUE(rx.Busy());
  EXPECT_EQ(rx.log.BytesToController(), 3u);
  rx.Reset();
  EXPECT_EQ(rx.Receive(), std::nullopt);
}

TEST(CardFaults, GarbageRepliesAreReplacedDeterministically) {
  auto replies = [](const char* fault) {
    VirtualCard rx(ModelOptions(266, {fault}));
    std::vector<uint8_t> all;
    for (int i = 0; i < 8; ++i) {
      auto r = rx.Exchange({0x0D});
      all.insert(all.end(), r.begin(), r.end());
    }
    return all;
  };
  std::vector<uint8_t> a = replies("garbage=7");
  ASSERT_EQ(a.size(), 16u);  // every reply byte is still sent
  EXPECT_EQ(a, replies("garbage=7"));
  EXPECT_NE(a, replies("garbage=8"));
  std::vector<uint8_t> plain;
  for (int i = 0; i < 8; ++i) plain.insert(plain.end(), {0x55, 0xAA});
  EXPECT_NE(a, plain);
}

}  // namespace
}  // namespace tess::test
