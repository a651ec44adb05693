// The handle table: which opens are refused before anything is probed, how
// handles are handed out and reused, the information block copy, and what
// every operation gives for a bad handle.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "driver/responder.h"

namespace tess {
namespace {

using test::AnswerWarm;
using test::BlockWithChecksum;
using test::CardRig;
using test::kBlock266;
using test::Responder;


// The open handle is a card link at `base`.
void ExpectCardAt(int16_t handle, uint16_t base) {
  Receiver* r = nullptr;
  ASSERT_EQ(LookupHandle(handle, &r), 1);
  EXPECT_EQ(r->portArg, base);
  EXPECT_EQ(r->ioBase, base);
  EXPECT_EQ(r->info.linkKind, 0);
}

class RefusedPort : public ::testing::TestWithParam<uint16_t> {};

TEST_P(RefusedPort, IsRefusedWithoutTouchingAnyPort) {
  CardRig rig;
  std::vector<pc::Machine::PortAccess> trace;
  rig.machine.SetPortTrace(&trace);
  EXPECT_EQ(OpenReceiver(GetParam()), 0);
  EXPECT_TRUE(trace.empty());
  EXPECT_EQ(LookupHandle(1, nullptr), 0);
}

INSTANTIATE_TEST_SUITE_P(Open, RefusedPort, ::testing::Values(5, 0x178, 0x181, 0x1C0, 0x1BF, 0xFFFF));

TEST(OpenReceiver, AcceptsTheHighestCardBase) {
  CardRig rig(0x1B8);
  Responder resp(rig.card);
  AnswerWarm(resp, kBlock266);
  int16_t h = OpenReceiver(0x1B8);
  ASSERT_EQ(h, 1);
  ExpectCardAt(h, 0x1B8);
}

TEST(OpenReceiver, RefusesASecondSerialLinkAndAnOpenPortWithoutProbing) {
  CardRig rig;
  std::vector<pc::Machine::PortAccess> trace;
  rig.AddRecord(0x180, [](Receiver& r) {
    r.info.linkKind = 1;
    r.portArg = 1;
    r.ioBase = 0x3F8;
  });
  int16_t card = rig.AddRecord(0x180);
  rig.machine.SetPortTrace(&trace);
  EXPECT_EQ(OpenReceiver(2), 0);      // COM2 while COM1 is open
  EXPECT_EQ(OpenReceiver(0x180), 0);  // already open
  EXPECT_TRUE(trace.empty());
  EXPECT_TRUE(rig.card.sent.empty());
  EXPECT_EQ(LookupHandle(3, nullptr), 0);
  EXPECT_EQ(card, 2);
}

TEST(OpenReceiver, SecondCardBesideAnOpenOneIsAllowed) {
  CardRig rig(0x188);
  Responder resp(rig.card);
  AnswerWarm(resp, kBlock266);
  rig.AddRecord(0x180);
  EXPECT_EQ(OpenReceiver(0x188), 2);
}

TEST(OpenReceiver, NinthOpenIsRefusedWithoutProbing) {
  CardRig rig;
  for (int i = 0; i < kMaxHandles; ++i) {
    ASSERT_EQ(rig.AddRecord(0x180, [i](Receiver& r) { r.portArg = static_cast<uint16_t>(0x1000 + i); }), i + 1);
  }
  std::vector<pc::Machine::PortAccess> trace;
  rig.machine.SetPortTrace(&trace);
  EXPECT_EQ(OpenReceiver(0x180), 0);
  EXPECT_EQ(OpenReceiver(0), 0);
  EXPECT_TRUE(trace.empty());
}

TEST(OpenReceiver, TakesTheLowestFreeHandleAndReusesClosedOnes) {
  CardRig rig;
  Responder resp(rig.card);
  AnswerWarm(resp, kBlock266);
  rig.AddRecord(0x180, [](Receiver& r) { r.portArg = 0x1000; });
  int16_t second = OpenReceiver(0x180);
  ASSERT_EQ(second, 2);
  EXPECT_EQ(CloseReceiver(1), 1);
  EXPECT_EQ(CloseReceiver(second), 1);
  EXPECT_EQ(CloseReceiver(second), 0);  // twice: the handle is free now
  EXPECT_EQ(OpenReceiver(0x180), 1);
}

TEST(OpenReceiver, NoAnswerLeavesTheHandleFree) {
  CardRig rig;
  rig.card.greetOnReset = false;
  EXPECT_EQ(OpenReceiver(0x180), 0);
  EXPECT_EQ(LookupHandle(1, nullptr), 0);
  // The probe asked for the state, found no warm receiver and reset the link.
  EXPECT_EQ(rig.card.sent, (std::vector<uint8_t>{0x07}));
  EXPECT_EQ(rig.card.controlWrites, (std::vector<uint8_t>{1, 0}));
}

// First status-port access of each card base, in order.
std::vector<uint16_t> BasesProbed(const std::vector<pc::Machine::PortAccess>& trace) {
  std::vector<uint16_t> bases;
  for (const auto& a : trace) {
    if (a.port >= 0x180 && a.port <= 0x1BF) {
      uint16_t base = static_cast<uint16_t>(a.port & ~7u);
      if (bases.empty() || bases.back() != base) bases.push_back(base);
    }
  }
  return bases;
}

TEST(SearchAllPorts, TriesEveryCardBaseInRisingOrderAndStopsAtTheFirstAnswer) {
  CardRig rig(0x198);
  Responder resp(rig.card);
  AnswerWarm(resp, kBlock266);
  std::vector<pc::Machine::PortAccess> trace;
  rig.machine.SetPortTrace(&trace);
  int16_t h = OpenReceiver(0);
  ASSERT_EQ(h, 1);
  EXPECT_EQ(BasesProbed(trace), (std::vector<uint16_t>{0x180, 0x188, 0x190, 0x198}));
  ExpectCardAt(h, 0x198);
}

TEST(SearchAllPorts, NothingAnywhereProbesAllBasesAndLeavesTheHandleFree) {
  CardRig rig(0x300);  // the scripted card is out of the way
  std::vector<pc::Machine::PortAccess> trace;
  rig.machine.SetPortTrace(&trace);
  EXPECT_EQ(OpenReceiver(0), 0);
  EXPECT_EQ(BasesProbed(trace),
            (std::vector<uint16_t>{0x180, 0x188, 0x190, 0x198, 0x1A0, 0x1A8, 0x1B0, 0x1B8}));
  EXPECT_EQ(LookupHandle(1, nullptr), 0);
}

TEST(SearchAllPorts, SkipsOpenBasesAndTheSerialPortsWhileASerialLinkIsOpen) {
  CardRig rig;
  Responder resp(rig.card);
  AnswerWarm(resp, kBlock266);
  rig.AddRecord(0x180);  // the card that would answer is already open
  rig.AddRecord(0x180, [](Receiver& r) {
    r.info.linkKind = 1;
    r.portArg = 1;
    r.ioBase = 0x3F8;
  });
  std::vector<pc::Machine::PortAccess> trace;
  rig.machine.SetPortTrace(&trace);
  EXPECT_EQ(OpenReceiver(0), 0);
  EXPECT_TRUE(rig.card.sent.empty());
  for (const auto& a : trace) {
    EXPECT_FALSE(a.port >= 0x2E8 && a.port <= 0x3FF) << "touched port " << a.port;
  }
  EXPECT_EQ(LookupHandle(3, nullptr), 0);
}

// GetReceiverInfo copies infoSize - 4 bytes after the size field, with the
// size clipped to 120; the caller's own size field is kept.
struct InfoCase {
  uint32_t callerSize;
  uint32_t sizeAfter;
  size_t bytesCopied;  // after the size field
};

class InfoCopy : public ::testing::TestWithParam<InfoCase> {};

TEST_P(InfoCopy, CopiesTheCallersShareOfTheBlock) {
  CardRig rig;
  rig.card.dataLine = true;
  int16_t h = rig.AddRecord(0x180, [](Receiver& r) {
    auto* bytes = reinterpret_cast<uint8_t*>(&r.info);
    for (size_t i = 0; i < sizeof r.info; ++i) bytes[i] = static_cast<uint8_t>(i + 1);
  });
  ReceiverInfo caller;
  std::memset(&caller, 0xEE, sizeof caller);
  caller.infoSize = GetParam().callerSize;
  EXPECT_EQ(GetReceiverInfo(h, &caller), 0x04);  // the card's status byte
  EXPECT_EQ(caller.infoSize, GetParam().sizeAfter);
  Receiver* r = nullptr;
  ASSERT_EQ(LookupHandle(h, &r), 1);
  const auto* got = reinterpret_cast<const uint8_t*>(&caller);
  const auto* record = reinterpret_cast<const uint8_t*>(&r->info);
  for (size_t i = 4; i < sizeof caller; ++i) {
    uint8_t expected = i < 4 + GetParam().bytesCopied ? record[i] : 0xEE;
    ASSERT_EQ(got[i], expected) << "byte " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Info, InfoCopy,
                         ::testing::Values(InfoCase{200, 120, 116}, InfoCase{120, 120, 116},
                                           InfoCase{10, 10, 6}, InfoCase{4, 4, 0}, InfoCase{3, 3, 0},
                                           InfoCase{0, 0, 0}));

TEST(GetReceiverInfo, SerialLinkStatusIs0x20) {
  CardRig rig;
  int16_t h = rig.AddRecord(0x180, [](Receiver& r) {
    r.info.linkKind = 1;
    r.portArg = 1;
  });
  ReceiverInfo caller{};
  caller.infoSize = 120;
  EXPECT_EQ(GetReceiverInfo(h, &caller), 0x20);
}

int16_t Signal77(int16_t) { return 77; }

TEST(Getters, ReturnTheStoredFieldsWithoutTalkingToTheReceiver) {
  CardRig rig;
  int16_t h = rig.AddRecord(0x180, [](Receiver& r) {
    r.frequencyArg = static_cast<int32_t>(0x800F4240u);
    r.mode = 5;
    r.volume = 12;
    r.atten = 3;
    r.mute = 2;
    r.power = 1;
    r.bfo = -1200;
    r.ifShift = 800;
    r.agc = 1;
    r.ifGain = 40;
    r.opSignal = Signal77;
  });
  std::vector<pc::Machine::PortAccess> trace;
  rig.machine.SetPortTrace(&trace);
  EXPECT_EQ(GetFrequency(h), static_cast<int32_t>(0x800F4240u));
  EXPECT_EQ(GetMode(h), 5);
  EXPECT_EQ(GetVolume(h), 12);
  EXPECT_EQ(GetAtten(h), 3);
  EXPECT_EQ(GetMute(h), 2);
  EXPECT_EQ(GetPower(h), 1);
  EXPECT_EQ(GetBfo(h), -1200);
  EXPECT_EQ(GetIfShift(h), 800);
  EXPECT_EQ(GetAgc(h), 1);
  EXPECT_EQ(GetIfGain(h), 40);
  EXPECT_EQ(GetSignalStrength(h), 77);
  EXPECT_TRUE(trace.empty());
}

class BadHandle : public ::testing::TestWithParam<int16_t> {};

TEST_P(BadHandle, EveryOperationGivesItsBadHandleResult) {
  CardRig rig;
  rig.AddRecord();  // handle 1 open
  ASSERT_EQ(rig.AddRecord(), 2);
  ASSERT_EQ(CloseReceiver(2), 1);
  rig.card.sent.clear();
  rig.out.text.clear();
  int16_t h = GetParam();
  Receiver* untouched = reinterpret_cast<Receiver*>(0x1);
  if (h < 1 || h > kMaxHandles) {
    EXPECT_EQ(LookupHandle(h, &untouched), 0);
    EXPECT_EQ(untouched, reinterpret_cast<Receiver*>(0x1));
  } else {
    EXPECT_EQ(LookupHandle(h, &untouched), 0);
    EXPECT_EQ(untouched, nullptr);
  }
  ReceiverInfo info{};
  info.infoSize = 120;
  EXPECT_EQ(GetReceiverInfo(h, &info), -1);
  EXPECT_EQ(GetSignalStrength(h), 0);
  EXPECT_EQ(CloseReceiver(h), 0);
  EXPECT_EQ(GetFrequency(h), -1);
  EXPECT_EQ(GetMode(h), -1);
  EXPECT_EQ(GetVolume(h), -1);
  EXPECT_EQ(GetAtten(h), 0);
  EXPECT_EQ(GetMute(h), 0);
  EXPECT_EQ(GetPower(h), 0);
  EXPECT_EQ(GetBfo(h), 0);
  EXPECT_EQ(GetIfShift(h), 0);
  EXPECT_EQ(GetAgc(h), 0);
  EXPECT_EQ(GetIfGain(h), -1);
  EXPECT_EQ(SetMode(h, 1), 0);
  EXPECT_EQ(SetVolume(h, 1), 0);
  EXPECT_EQ(SetAtten(h, 1), 0);
  EXPECT_EQ(SetMute(h, 1), 0);
  EXPECT_EQ(SetPower(h, 1), 0);
  EXPECT_EQ(SetAgc(h, 1), 0);
  EXPECT_EQ(SetIfGain(h, 1), 0);
  EXPECT_TRUE(rig.card.sent.empty());
  EXPECT_TRUE(rig.out.text.empty());
}

INSTANTIATE_TEST_SUITE_P(Handles, BadHandle, ::testing::Values(0, 9, -1, 2));

TEST(CloseReceiver, WritesTheSettingsBlockAndFreesTheHandleEvenIfTheReceiverIsGone) {
  CardRig rig;
  int16_t h = rig.AddRecord();
  rig.card.stuckBusy = true;  // nothing goes out any more
  EXPECT_EQ(CloseReceiver(h), 1);
  EXPECT_EQ(LookupHandle(h, nullptr), 0);
  EXPECT_EQ(rig.out.text, "DumpSettings: ");
}

}  // namespace
}  // namespace tess
