// The virtual controller's command set, driven through the card: framing,
// power-up, the running flag, the stored block, the version text and the
// identification byte, the US confirmation.
#include <gtest/gtest.h>

#include "link/commands.h"
#include "sim/command_set.h"
#include "sim/models.h"
#include "support/command_probe.h"
#include "support/virtual_card.h"

namespace tess::test {
namespace {

using Bytes = std::vector<uint8_t>;

sim::SimOptions Warm(uint16_t model = 266) {
  sim::SimOptions o;
  o.model = model;
  o.warm = true;
  return o;
}

// The controller's own description of its command set agrees with what its
// handlers do: every command byte takes exactly its arguments and sends
// exactly its replies, and after it a sync still answers 0x55 0xAA.
TEST(ControllerFraming, EveryCommandTakesItsArgumentsAndAnswersItsReplies) {
  for (int c = 0; c < 256; ++c) {
    const sim::CommandSpec row = sim::CommandSpecOf(static_cast<uint8_t>(c));
    SCOPED_TRACE(c);
    EXPECT_EQ(row.code, c);
    const ObservedCommand seen = ObserveCommand(static_cast<uint8_t>(c));
    EXPECT_EQ(seen.takes, row.takes);
    const int length = sim::AnswerLength(row.answers);
    if (length < 0) {
      EXPECT_TRUE(IsText(seen.answer));
    } else {
      EXPECT_EQ(seen.answer.size(), static_cast<size_t>(length));
    }
    // Arguments that are valid wherever a value matters (a block address,
    // a line-speed divisor).
    VirtualCard rx(Warm());
    Bytes message(1 + row.takes, 0xB1);
    message[0] = static_cast<uint8_t>(c);
    rx.Exchange(message);
    EXPECT_EQ(rx.Exchange({cmd::kSync}), (Bytes{0x55, 0xAA}));
  }
}

TEST(ControllerPower, FreshReceiverIsOffAndComesUpAfterItsDelay) {
  VirtualCard rx(ModelOptions(266));
  EXPECT_EQ(rx.Exchange({cmd::kStateQuery}), Bytes{0});
  EXPECT_EQ(rx.Exchange({cmd::kPowerState}), Bytes{0});
  uint64_t on = rx.machine.NowNs();
  rx.Send({cmd::kPowerOn, cmd::kPowerState, cmd::kSync});
  // The power query is answered only once the receiver is up; what was
  // asked after it waits behind it.
  rx.machine.Step(sim::kPowerUpNs - (rx.machine.NowNs() - on) - 10 * kUs);
  EXPECT_FALSE(rx.Waiting());
  EXPECT_EQ(rx.Receive(), std::optional<uint8_t>(1));
  EXPECT_GE(rx.machine.NowNs() - on, sim::kPowerUpNs);
  EXPECT_EQ(rx.Receive(), std::optional<uint8_t>(0x55));
  EXPECT_EQ(rx.Receive(), std::optional<uint8_t>(0xAA));
  EXPECT_EQ(rx.Exchange({cmd::kPowerState}), Bytes{1});
  EXPECT_TRUE(rx.HasEvent("# power on"));
  EXPECT_TRUE(rx.HasEvent("# power up"));

  rx.Send(cmd::kPowerOff);
  EXPECT_EQ(rx.Exchange({cmd::kPowerState}), Bytes{0});
}

TEST(ControllerPower, SwitchedOffWhileComingUpAnswersOff) {
  VirtualCard rx(ModelOptions(266));
  rx.Send({cmd::kPowerOn, cmd::kPowerState});
  rx.machine.Step(10 * kMs);
  rx.Send(cmd::kPowerOff);
  EXPECT_EQ(rx.Receive(), std::optional<uint8_t>(0));
  rx.machine.Step(sim::kPowerUpNs);
  EXPECT_EQ(rx.Exchange({cmd::kPowerState}), Bytes{0});
}

TEST(ControllerRunning, ColdStartClosesWithSixThenThreeUntilReset) {
  VirtualCard rx(ModelOptions(266));
  EXPECT_EQ(rx.Exchange({0x03, 0x06, 0x00, 0x03, cmd::kStateQuery}), Bytes{0});  // not in order
  EXPECT_EQ(rx.Exchange({0x06, 0x03, cmd::kStateQuery}), Bytes{1});
  rx.Reset();
  EXPECT_EQ(rx.Receive(), std::optional<uint8_t>(0x55));
  EXPECT_EQ(rx.Exchange({cmd::kStateQuery}), Bytes{0});
}

TEST(ControllerBlock, WrittenBlockSurvivesAResetWithPowerAndVolume) {
  VirtualCard rx(Warm());
  Bytes written;
  for (int i = 0; i < 16; ++i) {
    uint8_t v = static_cast<uint8_t>(0x11 * i + 3);
    written.push_back(v);
    rx.Send({cmd::kWriteBlock, static_cast<uint8_t>(0xB0 + i), v});
  }
  rx.Send({cmd::kVolume, 17});
  rx.machine.Step(kMs);
  rx.Reset();
  rx.Receive();
  Bytes read;
  for (int i = 0; i < 16; ++i) {
    Bytes r = rx.Exchange({cmd::kReadBlock, static_cast<uint8_t>(0xB0 + i)});
    ASSERT_EQ(r.size(), 1u);
    read.push_back(r[0]);
  }
  EXPECT_EQ(read, written);
  EXPECT_EQ(rx.Exchange({cmd::kReadVolume}), Bytes{17});
  EXPECT_EQ(rx.Exchange({cmd::kPowerState}), Bytes{1});
}

TEST(ControllerBlock, FreshBlockDoesNotPassItsChecksum) {
  VirtualCard rx(ModelOptions(266));
  const auto& b = rx.controller.state().block;
  uint8_t sum = 0;
  for (int i = 0; i < 15; ++i) sum = static_cast<uint8_t>(sum + b[i]);
  EXPECT_NE(sum, b[15]);
}

// The warm receiver's block holds what a default cold start leaves.
TEST(ControllerWarm, BlockHoldsTheColdStartDefaultsForTheModel) {
  struct Case {
    uint16_t model;
    bool us;
    Bytes block;
  };
  const Case cases[] = {
      {266, false, {0x80, 0x96, 0x98, 0, 1, 0x00, 0, 0, 0, 0, 0, 0, 0, 0x0A, 0x01, 0xBA}},
      {311, false, {0x80, 0x96, 0x98, 0, 1, 0x40, 0, 0, 100, 0, 0, 0, 0, 0x37, 0x01, 0x8B}},
      {562, true, {0x80, 0x96, 0x98, 0, 1, 0xC0, 0, 0, 0, 0, 0, 0, 0, 0x32, 0x02, 0xA3}},
      {4321, false, {0x80, 0x96, 0x98, 0, 1, 0x40, 0, 0, 0, 0, 0, 0, 0, 0xE1, 0x10, 0xE0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    sim::SimOptions o = Warm(c.model);
    o.us = c.us;
    VirtualCard rx(o);
    Bytes block;
    for (int i = 0; i < 16; ++i) block.push_back(rx.Exchange({cmd::kReadBlock, static_cast<uint8_t>(0xB0 + i)})[0]);
    EXPECT_EQ(block, c.block);
    EXPECT_EQ(rx.Exchange({cmd::kStateQuery, cmd::kPowerState, cmd::kReadVolume}), (Bytes{1, 1, 5}));
  }
}

std::string VersionText(const sim::SimOptions& o) {
  VirtualCard rx(o);
  Bytes r = rx.Exchange({cmd::kVersionText});
  EXPECT_FALSE(r.empty());
  EXPECT_EQ(r.back(), 0);
  return std::string(r.begin(), r.end() - 1);
}

TEST(ControllerIdentity, VersionTextMarkers) {
  sim::SimOptions plain;
  std::string text = VersionText(plain);
  EXPECT_EQ(text.find("Vers 2.0.1,"), std::string::npos);
  EXPECT_EQ(text.find("25M-XTAL"), std::string::npos);
  EXPECT_EQ(text.find("FCC"), std::string::npos);
  EXPECT_LE(text.size(), 76u);

  sim::SimOptions us;
  us.us = true;
  us.announce = true;
  std::string marked = VersionText(us);
  EXPECT_NE(marked.find("FCC"), std::string::npos);
  EXPECT_NE(marked.find("25M-XTAL"), std::string::npos);
  EXPECT_LE(marked.size(), 76u);

  sim::SimOptions whole;
  whole.us = true;
  whole.versionText = "Vers 2.0.12";
  whole.versionTextGiven = true;
  EXPECT_EQ(VersionText(whole), "Vers 2.0.12");
}

TEST(ControllerIdentity, IdentificationByteLiesInTheModelsRange) {
  for (const sim::ModelRow& row : sim::kModelRows) {
    SCOPED_TRACE(row.code);
    VirtualCard rx(ModelOptions(row.code));
    Bytes id = rx.Exchange({cmd::kIdentify});
    ASSERT_EQ(id.size(), 1u);
    EXPECT_GE(id[0], row.idLow);
    EXPECT_LE(id[0], row.idHigh);
  }
  sim::SimOptions o;
  o.idByte = 238;
  VirtualCard rx(o);
  EXPECT_EQ(rx.Exchange({cmd::kIdentify}), Bytes{238});
}

// The identification ranges of the models do not overlap across series, and
// every identifiable model has its row.
TEST(ModelTable, RowsAreCompleteAndConsistent) {
  for (uint16_t code : sim::kIdentifiableModels) {
    sim::ModelRow row = sim::ModelRowFor(code);
    EXPECT_EQ(row.code, code);
    EXPECT_EQ(row.series, sim::SeriesOfCode(code)) << code;
    EXPECT_LE(row.idLow, row.idDefault) << code;
    EXPECT_LE(row.idDefault, row.idHigh) << code;
    EXPECT_EQ(row.defaultXtalHz, row.series == sim::Series::kFirst ? sim::kXtal12M8 : sim::kXtal25M6) << code;
  }
  for (const sim::ModelRow& a : sim::kModelRows) {
    for (const sim::ModelRow& b : sim::kModelRows) {
      if (a.code == b.code || a.series != b.series || a.series == sim::Series::kSecond || a.code == 256 ||
          b.code == 256) {
        continue;
      }
      EXPECT_TRUE(a.idHigh < b.idLow || b.idHigh < a.idLow) << a.code << " " << b.code;
    }
  }
}

struct ConfirmCase {
  const char* name;
  uint16_t model;
  Bytes message;
  bool accepted;
};

void PrintTo(const ConfirmCase& c, std::ostream* os) { *os << c.name; }

class UsConfirmation : public ::testing::TestWithParam<ConfirmCase> {};

TEST_P(UsConfirmation, AnswersZeroOnlyForACompleteValidMessage) {
  const ConfirmCase& c = GetParam();
  sim::SimOptions o = ModelOptions(c.model);
  o.us = true;
  VirtualCard rx(o);
  rx.Send(c.message);
  Bytes r = rx.Exchange({cmd::kUsConfirm});
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0] == 0, c.accepted);
}

INSTANTIATE_TEST_SUITE_P(
    Messages, UsConfirmation,
    ::testing::Values(
        ConfirmCase{"Series1Marked", 266, {0x6D, 0x2C, 0x6E, 0x00, 0x44, 0x6F, 0x1A, 0x34, 0x33, 0x68, 0xF0, 0x58}, true},
        ConfirmCase{"Series1Unmarked", 266, {0x6D, 0x2C, 0x6E, 0x00, 0x44, 0x6F, 0x1A, 0x34, 0x33, 0xF0, 0x58}, false},
        ConfirmCase{"Series1MissingDivider", 522, {0x6D, 0x2C, 0x6E, 0x00, 0x44, 0x68, 0xF0, 0x54}, false},
        ConfirmCase{"Series1BandBitsNameNoIf", 266, {0x6D, 0x2C, 0x6E, 0x00, 0x44, 0x6F, 0x1A, 0x34, 0x33, 0x68, 0xF0, 0x00}, false},
        ConfirmCase{"Series2", 532,
                    {0x6D, 0x2C, 0x6E, 0x00, 0x48, 0x6F, 0x1A, 0xA2, 0x34, 0xF0, 0x80, 0xF1, 0xA0}, true},
        ConfirmCase{"Series2WithoutSecondBandRegister", 532,
                    {0x6D, 0x2C, 0x6E, 0x00, 0x48, 0x6F, 0x1A, 0xA2, 0x34, 0xF0, 0x80}, false},
        ConfirmCase{"NothingTunedYet", 311, {}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ControllerLink, LineSpeedCommandReachesTheListener) {
  VirtualCard rx(ModelOptions(266));
  std::vector<uint8_t> divisors;
  rx.controller.SetBaudListener([&](uint8_t d) { divisors.push_back(d); });
  rx.Send({cmd::kSetBaud, 3, cmd::kSetBaud, 0, cmd::kSetBaud, 12});
  rx.machine.Step(kMs);
  EXPECT_EQ(divisors, (Bytes{3, 12}));  // divisor 0 names no speed
  EXPECT_EQ(rx.controller.state().lineDivisor, 12);
  EXPECT_TRUE(rx.HasEvent("# baud 38400"));
}

TEST(ControllerMeter, AnswersTheConfiguredRawBytes) {
  sim::SimOptions o;
  o.meter[0x42] = 236;
  o.meter[0x10] = 7;
  VirtualCard rx(o);
  EXPECT_EQ(rx.Exchange({0x42, 0x10, 0x11, 0x41}), (Bytes{236, 7, 100, 100}));
  rx.controller.SetMeterSource([](uint8_t command) -> std::optional<uint8_t> {
    if (command == 0x41) return 9;
    return std::nullopt;
  });
  EXPECT_EQ(rx.Exchange({0x41, 0x42}), (Bytes{9, 236}));
}

}  // namespace
}  // namespace tess::test
