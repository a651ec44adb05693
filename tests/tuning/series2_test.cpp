// The second-series main synthesizer: its message and trace, the two band
// registers and the first IF by range, and the frequency converter above
// 1.6 GHz with its bus transfers.
#include <gtest/gtest.h>

#include <cmath>

#include "tuning/tuning_rig.h"

namespace tess::test {
namespace {

class Series2Test : public ::testing::Test {
 protected:
  Series2Test() : replies(rig.card) {
    replies.AlwaysAnswer(cmd::kReadBandReg0, 0x00);
    replies.AlwaysAnswer(cmd::kReadBandReg1, 0x00);
    replies.AlwaysAnswer(cmd::kReadLatch, 0x00);
    replies.AlwaysAnswer(cmd::kUsConfirm, 0x00);
    rig.card.dataLine = true;  // every bus byte acknowledged at once
  }

  int16_t Add(uint32_t maxKHz, int16_t mode = kModeAm, uint32_t features = 0) {
    return AddTuningRecord(rig, {.model = 768, .features = features, .referenceHz = 25600000, .mode = mode,
                                 .maxFrequencyKHz = maxKHz});
  }

  // Tunes the station frequency itself, as SetFrequency does outside the
  // sidebands.
  int16_t Tune(int16_t h, double f, double* tuned = nullptr) {
    RecordOf(h)->frequencyHz = f;
    return SetFreq2000(h, f, tuned);
  }

  void Clear() {
    rig.card.sent.clear();
    rig.out.text.clear();
  }

  CardRig rig;
  FramedReplies replies;
};

TEST_F(Series2Test, WorkedExampleTwoGigahertzThroughTheConverter) {
  int16_t h = Add(2600000);
  double tuned = 0;
  ASSERT_EQ(Tune(h, 2000000000.0, &tuned), 1);
  EXPECT_EQ(rig.out.text, "SetFreq2000(700000000): Ntot = 75930, R = 2048, ");
  std::string hex = Hex(rig.card.sent);
  EXPECT_EQ(hex.rfind("F3 F4 6D 2C 6E 00 48 6F 1A A2 34 F0 80 F1 A0 F5 ", 0), 0u) << hex;
  auto transfers = BusTransfers(rig.card.sent);
  ASSERT_EQ(transfers.size(), 1u);
  EXPECT_EQ(Hex(transfers[0].bytes), "C2 02 A3 99 86");
  EXPECT_EQ(RecordOf(h)->bandState, 1);
  EXPECT_EQ(tuned, 2000000000.0);
  EXPECT_EQ(RecordOf(h)->tunedFrequencyHz, 2000000000.0);
}

TEST_F(Series2Test, FoldEdgesAndConverterStates) {
  const struct {
    double f;
    const char* trace;
    int16_t state;
  } cases[] = {
      {1600000000.0, "SetFreq2000(1600000000): ", 0},
      {1600000010.0, "SetFreq2000(1099999990): ", 1},
      {2600000000.0, "SetFreq2000(100000000): ", 1},
      {2600000010.0, "SetFreq2000(100000010): ", 2},
      {3900000000.0, "SetFreq2000(1400000000): ", 2},
  };
  for (const auto& c : cases) {
    ResetReceiverTable();
    Clear();
    int16_t h = Add(4000000);
    double tuned = 0;
    ASSERT_EQ(Tune(h, c.f, &tuned), 1);
    EXPECT_EQ(rig.out.text.rfind(c.trace, 0), 0u) << rig.out.text;
    EXPECT_EQ(RecordOf(h)->bandState, c.state) << c.f;
    EXPECT_NEAR(tuned, c.f, 5000.0) << c.f;
    // The fold is undone in the reported frequency: the loaded words make x.
    LoadedWords w = WordsIn(rig.card.sent);
    double x = c.state == 0 ? c.f : c.state == 1 ? 2700000000.0 - c.f : c.f - 2500000000.0;
    double firstIf = x < 400e6 ? 556325000.0 : x < 808e6 ? 249125000.0 : x < 1114e6 ? -249125000.0 : -556325000.0;
    EXPECT_NEAR(25600000.0 * w.n / w.r, x + firstIf, 5000.0) << c.f;
  }
}

TEST_F(Series2Test, ConverterIsProgrammedOnlyWhenItsStateChanges) {
  int16_t h = Add(4000000);  // a 4 GHz receiver: converter at 0xC0
  const struct {
    double f;
    const char* transfer;  // nullptr: nothing on the bus
  } steps[] = {
      {1000000000.0, nullptr},           // a new record starts in state 0
      {2000000000.0, "C0 02 A3 99 86"},
      {2100000000.0, nullptr},
      {3000000000.0, "C0 02 71 99 86"},
      {3500000000.0, nullptr},
      {1000000000.0, "C0 04 A3 99 01"},
      {1500000000.0, nullptr},
  };
  for (const auto& s : steps) {
    Clear();
    ASSERT_EQ(Tune(h, s.f), 1);
    auto transfers = BusTransfers(rig.card.sent);
    if (s.transfer == nullptr) {
      EXPECT_TRUE(transfers.empty()) << s.f;
      EXPECT_EQ(Hex(ArgumentsOf(rig.card.sent, cmd::kReadLatch)), "") << s.f;
    } else {
      ASSERT_EQ(transfers.size(), 1u) << s.f;
      EXPECT_EQ(Hex(transfers[0].bytes), s.transfer) << s.f;
    }
  }
}

TEST_F(Series2Test, ReceiversUpToTwoGigahertzNeverFold) {
  int16_t h = Add(2000000);
  ASSERT_EQ(Tune(h, 1900000000.0), 1);
  EXPECT_EQ(rig.out.text.rfind("SetFreq2000(1900000000): ", 0), 0u);
  EXPECT_TRUE(BusTransfers(rig.card.sent).empty());
  EXPECT_EQ(RecordOf(h)->bandState, 0);
}

// The bus transfer's outcome does not matter: the state is recorded first.
TEST_F(Series2Test, UnacknowledgedConverterStillRecordsTheState) {
  rig.card.dataLine = false;
  int16_t h = Add(2600000);
  double tuned = 0;
  EXPECT_EQ(Tune(h, 2000000000.0, &tuned), 1);
  EXPECT_EQ(RecordOf(h)->bandState, 1);
  EXPECT_EQ(tuned, 2000000000.0);
}

TEST_F(Series2Test, BandRegistersAndFirstIfByRange) {
  const struct {
    double s;
    uint8_t f0, f1;
    double firstIf;
  } cases[] = {
      {949999.0, 0x4C, 0x00, 556325000.0},      {950000.0, 0x4C, 0x80, 556325000.0},
      {1799999.0, 0x4C, 0x80, 556325000.0},     {1800000.0, 0x4C, 0x40, 556325000.0},
      {30000000.0, 0x4C, 0xC0, 556325000.0},    {117999999.0, 0x4C, 0xC0, 556325000.0},
      {118000000.0, 0x4C, 0x20, 556325000.0},   {399999999.0, 0x4C, 0x20, 556325000.0},
      {400000000.0, 0x80, 0xA0, 249125000.0},   {807999999.0, 0x80, 0xA0, 249125000.0},
      {808000000.0, 0x80, 0xA0, -249125000.0},  {1113999999.0, 0x80, 0xA0, -249125000.0},
      {1114000000.0, 0x40, 0xA0, -556325000.0}, {1500000000.0, 0x40, 0xA0, -556325000.0},
  };
  for (const auto& c : cases) {
    ResetReceiverTable();
    Clear();
    int16_t h = Add(1500000);
    double tuned = 0;
    ASSERT_EQ(Tune(h, c.s, &tuned), 1);
    EXPECT_EQ(Hex(ArgumentsOf(rig.card.sent, cmd::kBandReg0)), Hex({c.f0})) << c.s;
    EXPECT_EQ(Hex(ArgumentsOf(rig.card.sent, cmd::kBandReg1)), Hex({c.f1})) << c.s;
    LoadedWords w = WordsIn(rig.card.sent);
    EXPECT_NEAR(25600000.0 * w.n / w.r, c.s + c.firstIf, 5000.0) << c.s;
    EXPECT_NEAR(tuned, c.s, 5000.0);
  }
}

// With an IF shift the argument is off the station: band and IF follow the
// station (frequencyHz), the synthesizer follows the argument.
TEST_F(Series2Test, BandAndIfFollowTheStationNotTheShiftedArgument) {
  int16_t h = Add(1500000);
  RecordOf(h)->frequencyHz = 399995000.0;
  double tuned = 0;
  ASSERT_EQ(SetFreq2000(h, 400008000.0, &tuned), 1);
  EXPECT_EQ(Hex(ArgumentsOf(rig.card.sent, cmd::kBandReg0)), "4C");
  EXPECT_EQ(Hex(ArgumentsOf(rig.card.sent, cmd::kBandReg1)), "20");
  LoadedWords w = WordsIn(rig.card.sent);
  EXPECT_NEAR(25600000.0 * w.n / w.r, 400008000.0 + 556325000.0, 5000.0);
  EXPECT_NEAR(tuned, 400008000.0, 5000.0);
}

TEST_F(Series2Test, KeptBitsOfBothBandRegisters) {
  FramedReplies custom(rig.card);
  custom.Answer(cmd::kReadBandReg0, {0xFF});
  custom.Answer(cmd::kReadBandReg1, {0xFF});
  int16_t h = Add(1500000);
  ASSERT_EQ(Tune(h, 100000000.0), 1);
  EXPECT_EQ(Hex(ArgumentsOf(rig.card.sent, cmd::kBandReg0)), "6F");  // 0x23 | 0x4C
  EXPECT_EQ(Hex(ArgumentsOf(rig.card.sent, cmd::kBandReg1)), "DF");  // 0x1F | 0xC0
}

TEST_F(Series2Test, WideFmUsesTheTwentyKilohertzGrid) {
  int16_t h = Add(1500000, kModeFmw);
  double tuned = 0;
  ASSERT_EQ(Tune(h, 100000000.0, &tuned), 1);
  EXPECT_EQ(rig.out.text, "SetFreq2000(100000000): Ntot = 32816, R = 1280, ");
  EXPECT_EQ(tuned, 99995000.0);
}

TEST_F(Series2Test, UsVersionConfirmsAfterTheMessage) {
  int16_t h = Add(2600000, kModeAm, FEAT_US_VERSION);
  ASSERT_EQ(Tune(h, 100000000.0), 1);
  EXPECT_EQ(rig.card.sent.back(), cmd::kUsConfirm);
}

TEST_F(Series2Test, FailuresLeaveStateAndTunedFrequency) {
  const struct {
    const char* what;
    bool answerReg0, answerReg1;
    int confirm;  // -1: no US version
    const char* sent;
  } cases[] = {
      {"no_register0", false, true, -1, "F3"},
      {"no_register1", true, false, -1, "F3 F4"},
      {"us_refused", true, true, 5, "F3 F4 6D 2C 6E 00 48 6F 1A A2 34 F0 80 F1 A0 93"},
  };
  for (const auto& c : cases) {
    CardRig local;
    FramedReplies script(local.card);
    if (c.answerReg0) script.Answer(cmd::kReadBandReg0, {0});
    if (c.answerReg1) script.Answer(cmd::kReadBandReg1, {0});
    if (c.confirm >= 0) script.Answer(cmd::kUsConfirm, {static_cast<uint8_t>(c.confirm)});
    int16_t h = AddTuningRecord(local,
                                {.model = 768, .features = c.confirm >= 0 ? FEAT_US_VERSION : 0u,
                                 .referenceHz = 25600000, .maxFrequencyKHz = 2600000},
                                [](Receiver& r) {
                                  r.tunedFrequencyHz = 42.0;
                                  r.frequencyHz = 2000000000.0;
                                });
    double tuned = 0;
    EXPECT_EQ(SetFreq2000(h, 2000000000.0, &tuned), 0) << c.what;
    EXPECT_EQ(Hex(local.card.sent), c.sent) << c.what;
    EXPECT_EQ(RecordOf(h)->bandState, 0) << c.what;
    EXPECT_EQ(RecordOf(h)->tunedFrequencyHz, 42.0) << c.what;
    EXPECT_EQ(tuned, 2000000000.0) << c.what;
  }
}

}  // namespace
}  // namespace tess::test
