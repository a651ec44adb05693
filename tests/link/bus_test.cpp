// The two-wire bus through the output latch: the latch sequence of a
// transfer, the kept bits, and how acknowledge senses end a transfer.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "driver/bus_device.h"
#include "support/serial_rig.h"

namespace tess {
namespace {

using test::BusDevice;
using test::CardRig;
using test::Responder;

// The latch sequence for the address byte 0xC2 alone with kept bits K = 0.
const std::vector<uint8_t> kAddressOnlyK0 = {
    0x90, 0x94, 0x14,                                      // idle, enable, start
    0x04,                                                  // clock and data low
    0x84, 0x94, 0x84, 0x84, 0x94, 0x84,                    // 1 1
    0x04, 0x14, 0x04, 0x04, 0x14, 0x04,                    // 0 0
    0x04, 0x14, 0x04, 0x04, 0x14, 0x04,                    // 0 0
    0x84, 0x94, 0x84, 0x04, 0x14, 0x04,                    // 1 0
    0x84, 0x94, 0x84,                                      // acknowledge clock
    0x14, 0x94, 0x90};                                     // stop

class LatchSequence : public ::testing::TestWithParam<uint8_t> {};

TEST_P(LatchSequence, AddressAloneKeepsTheOtherReceiverBits) {
  CardRig rig;
  int16_t h = rig.AddRecord();
  uint8_t readBack = GetParam();
  BusDevice dev(rig, readBack);
  EXPECT_EQ(BusWrite(h, 0xC2, 0, nullptr), 1);

  std::vector<uint8_t> expected;
  for (uint8_t v : kAddressOnlyK0) expected.push_back(static_cast<uint8_t>(v | (readBack & 0x4B)));
  expected.back() = static_cast<uint8_t>(0x90 | (readBack & 0x0B));
  EXPECT_EQ(test::Hex(dev.latches), test::Hex(expected));
  // The latch is read back first; everything else is latch writes.
  const auto& frames = dev.responder().frames;
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames[0], (std::vector<uint8_t>{0xF5}));
  EXPECT_EQ(frames.size(), 1 + expected.size());
  EXPECT_EQ(dev.transfers, (std::vector<std::vector<uint8_t>>{{0xC2}}));
}

INSTANTIATE_TEST_SUITE_P(Bus, LatchSequence, ::testing::Values(0x00, 0xFF, 0xB4, 0x40, 0x0B, 0x49));

struct TransferCase {
  const char* name;
  uint8_t address;
  int16_t count;
  int ackedBytes;
  bool releasesLine;
  int16_t result;
  std::vector<uint8_t> clockedOut;
};

// The read-back reply is not examined: one that never comes counts as a
// latch of 0, so the transfer keeps no other bits and still goes ahead.
TEST(Bus, MissingLatchReadBackKeepsNoBits) {
  CardRig rig;
  int16_t h = rig.AddRecord();
  BusDevice dev(rig, 0xFF);
  dev.responder().Silent(cmd::kReadLatch);
  EXPECT_EQ(BusWrite(h, 0xC2, 0, nullptr), 1);
  EXPECT_EQ(test::Hex(dev.latches), test::Hex(kAddressOnlyK0));
}

class Transfer : public ::testing::TestWithParam<TransferCase> {};

TEST_P(Transfer, EndsAtTheFirstUnacknowledgedByteAndAlwaysStops) {
  const TransferCase& c = GetParam();
  CardRig rig;
  int16_t h = rig.AddRecord();
  BusDevice dev(rig, 0x00);
  dev.ackedBytes = c.ackedBytes;
  dev.releasesLine = c.releasesLine;
  const uint8_t data[] = {0x04, 0xA3, 0x99, 0x81};
  EXPECT_EQ(BusWrite(h, c.address, c.count, data), c.result);
  ASSERT_EQ(dev.transfers.size(), 1u);
  EXPECT_EQ(test::Hex(dev.transfers[0]), test::Hex(c.clockedOut));
  ASSERT_GE(dev.latches.size(), 3u);
  std::vector<uint8_t> tail(dev.latches.end() - 3, dev.latches.end());
  EXPECT_EQ(tail, (std::vector<uint8_t>{0x14, 0x94, 0x90}));
}

INSTANTIATE_TEST_SUITE_P(
    Bus, Transfer,
    ::testing::Values(
        TransferCase{"AllAcknowledged", 0xC2, 4, 1000, true, 1, {0xC2, 0x04, 0xA3, 0x99, 0x81}},
        TransferCase{"NoDeviceAtAddress", 0xC0, 4, 1000, true, 0, {0xC0}},
        TransferCase{"StopsAcknowledgingAtSecondDataByte", 0xC2, 4, 2, true, 0, {0xC2, 0x04, 0xA3}},
        TransferCase{"CountZeroSendsAddressAlone", 0xC2, 0, 1000, true, 1, {0xC2}},
        TransferCase{"NegativeCountSendsAddressAlone", 0xC2, -3, 1000, true, 1, {0xC2}},
        TransferCase{"LineNeverReleasedEndsTheTransfer", 0xC2, 4, 1000, false, 0, {0xC2}}),
    [](const auto& info) { return info.param.name; });

TEST(Bus, HeldDataLineTimesOutAfter200Ms) {
  CardRig rig;
  int16_t h = rig.AddRecord();
  BusDevice dev(rig, 0x00);
  dev.releasesLine = false;
  uint64_t before = rig.machine.ElapsedTicks();
  EXPECT_EQ(BusWrite(h, 0xC2, 0, nullptr), 0);
  // 200 ms on the millisecond clock: four tick changes.
  EXPECT_EQ(rig.machine.ElapsedTicks() - before, 4u);
}

TEST(Bus, LatchWriteSendsTheValueOnlyAfterTheCommandWentOut) {
  CardRig rig;
  int16_t h = rig.AddRecord();
  EXPECT_EQ(LatchWrite(h, 0xBD), 1);
  EXPECT_EQ(rig.card.sent, (std::vector<uint8_t>{0xF2, 0xBD}));
  rig.card.sent.clear();
  rig.card.stuckBusy = true;
  EXPECT_EQ(LatchWrite(h, 0xBD), 0);
  EXPECT_TRUE(rig.card.sent.empty());
}

TEST(Bus, CardDataLineSenseIsStatusBit0x04) {
  CardRig rig;
  int16_t h = rig.AddRecord();
  rig.card.dataLine = true;
  EXPECT_EQ(ReadDataLine(h), 1);
  rig.card.dataLine = false;
  EXPECT_EQ(ReadDataLine(h), 0);
  EXPECT_TRUE(rig.card.sent.empty());
}

// Serial units of these models cannot sense the line: every sense is 1 and
// nothing is exchanged.
class SerialSenseShortCut : public ::testing::TestWithParam<uint16_t> {};

TEST_P(SerialSenseShortCut, ReadsOneWithoutAnyExchange) {
  CardRig rig;
  int16_t h = rig.AddRecord(0x180, [](Receiver& r) {
    r.info.linkKind = 1;
    r.portArg = 1;
    r.ioBase = 0x3F8;
    SetModelCode(r, GetParam());
  });
  std::vector<pc::Machine::PortAccess> trace;
  rig.machine.SetPortTrace(&trace);
  EXPECT_EQ(ReadDataLine(h), 1);
  EXPECT_TRUE(trace.empty());
  EXPECT_TRUE(rig.out.text.empty());  // no byte traced either
}

INSTANTIATE_TEST_SUITE_P(Bus, SerialSenseShortCut, ::testing::Values(0, 256, 266, 306, 512, 522));

// ---- The bus on the serial link ---------------------------------------------------

// What the unit sends back for 0x43 decides the sense: a reply below 127 is
// high. Neither the send nor the receive is examined: a reply that never
// comes reads as 0 (high), and after a wrong echo the reply still counts.
struct SenseCase {
  const char* name;
  std::vector<uint8_t> answer;  // the unit's bytes after 0x43, echo first
  int16_t sense;
};

class SerialDataLineSense : public ::testing::TestWithParam<SenseCase> {};

TEST_P(SerialDataLineSense, ReplyBelow127IsHigh) {
  const SenseCase& c = GetParam();
  test::SerialRig rig;
  int16_t h = rig.OpenRecord(2, 0);
  ASSERT_NE(h, 0);
  SetModelCode(*RecordOf(h), 311);
  rig.line.answer = [&](uint8_t) { return c.answer; };
  rig.out.text.clear();
  EXPECT_EQ(ReadDataLine(h), c.sense);
  EXPECT_EQ(rig.line.received, (std::vector<uint8_t>{cmd::kDataLine}));
  EXPECT_EQ(rig.out.text, "43, ");
}

INSTANTIATE_TEST_SUITE_P(
    Bus, SerialDataLineSense,
    ::testing::Values(SenseCase{"Zero", {0xBC, 0x00}, 1}, SenseCase{"Reply126", {0xBC, 126}, 1},
                      SenseCase{"Reply127", {0xBC, 127}, 0}, SenseCase{"ReplyFF", {0xBC, 0xFF}, 0},
                      SenseCase{"NoReplyReadsHigh", {0xBC}, 1},
                      SenseCase{"WrongEchoNotExamined", {0x43, 0x05}, 1}),
    [](const auto& info) { return info.param.name; });

// The unit on COM2 answers every byte with its complement; 0xF5 is also
// answered with the latch value 0 and 0x43 with `sense`.
struct SerialBusCase {
  const char* name;
  uint16_t model;
  uint8_t sense;  // reply to the data-line command: below 127 reads as high
  int16_t result;
  bool sensed;    // 0x43 went on the line
};

class SerialBus : public ::testing::TestWithParam<SerialBusCase> {};

TEST_P(SerialBus, ShortCutModelsCountEveryByteAsAcknowledged) {
  const SerialBusCase& c = GetParam();
  test::SerialRig rig;
  int16_t h = rig.OpenRecord(2, 0);
  ASSERT_NE(h, 0);
  SetModelCode(*RecordOf(h), c.model);
  rig.line.answer = [&](uint8_t b) {
    std::vector<uint8_t> v{static_cast<uint8_t>(b ^ 0xFF)};
    if (b == cmd::kReadLatch) v.push_back(0x00);
    if (b == cmd::kDataLine) v.push_back(c.sense);
    return v;
  };
  const uint8_t data[] = {0x04, 0xA3};
  EXPECT_EQ(BusWrite(h, 0xC2, 2, data), c.result);
  const std::vector<uint8_t>& wire = rig.line.received;
  ASSERT_FALSE(wire.empty());
  EXPECT_EQ(wire[0], cmd::kReadLatch);
  bool sensed = false;
  for (uint8_t b : wire) sensed = sensed || b == cmd::kDataLine;
  EXPECT_EQ(sensed, c.sensed);
  if (!c.sensed) {
    // Nothing but the read-back and latch writes, address and both data
    // bytes: 3 + 3 x 28 + 3 writes of two bytes each.
    EXPECT_EQ(wire.size(), 1u + 2u * (3 + 3 * 28 + 3));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Bus, SerialBus,
    ::testing::Values(SerialBusCase{"Model266LineLow", 266, 0xFF, 1, false},
                      SerialBusCase{"Model306LineLow", 306, 127, 1, false},
                      SerialBusCase{"Model512LineLow", 512, 127, 1, false},
                      SerialBusCase{"Model522LineLow", 522, 127, 1, false},
                      SerialBusCase{"Model311Sensed", 311, 126, 1, true},
                      SerialBusCase{"Model523NoAcknowledge", 523, 127, 0, true}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace tess
