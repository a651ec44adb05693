// The first-series main synthesizer: the messages it sends for each kind of
// receiver, its band, first-IF and preselector tables, and its failures.
#include <gtest/gtest.h>

#include <cmath>

#include "tuning/tuning_rig.h"

namespace tess::test {
namespace {

struct MessageCase {
  const char* what;
  uint16_t model;
  uint32_t features;
  int16_t mode;
  double frequencyHz;
  uint8_t bandRegister;   // read back with 0xF3
  const char* expected;   // every byte written, 0xF3 and 0x93 included
  double tunedHz;
};

class TuneSeries1Messages : public ::testing::TestWithParam<MessageCase> {};

TEST_P(TuneSeries1Messages, SendsTheMessageAndReportsTheTunedFrequency) {
  const MessageCase& c = GetParam();
  CardRig rig;
  FramedReplies replies(rig.card);
  replies.Answer(cmd::kReadBandReg0, {c.bandRegister});
  replies.Answer(cmd::kUsConfirm, {0});
  int16_t h = AddTuningRecord(rig, {.model = c.model, .features = c.features, .mode = c.mode});
  double tuned = 0;
  ASSERT_EQ(TuneSeries1(h, c.frequencyHz, &tuned), 1);
  EXPECT_EQ(Hex(rig.card.sent), c.expected);
  EXPECT_EQ(tuned, c.tunedHz);
  EXPECT_EQ(RecordOf(h)->tunedFrequencyHz, c.tunedHz);
  EXPECT_EQ(rig.out.text, "");  // this synthesizer prints no trace
}

INSTANTIATE_TEST_SUITE_P(
    Models, TuneSeries1Messages,
    ::testing::Values(
        // R 1024, N 52506 for LO 656.325 MHz; band bits 0x58 over the kept
        // bits 0x23 of the read-back value.
        MessageCase{"model266_am_100MHz", 266, 0, kModeAm, 100000000.0, 0x00,
                    "F3 6D 2C 6E 00 44 6F 1A 34 33 F0 58", 100000000.0},
        MessageCase{"model266_keeps_bits_0x23", 266, 0, kModeAm, 100000000.0, 0xFF,
                    "F3 6D 2C 6E 00 44 6F 1A 34 33 F0 7B", 100000000.0},
        // Dual receiver: every word framed by X/Y; class 1 band bits 0x54;
        // the preselector lines T R w for 30..118 MHz.
        MessageCase{"model522_am_100MHz", 522, 0, kModeAm, 100000000.0, 0x00,
                    "F3 58 6D 2C 59 58 6E 00 44 59 58 6F 1A 34 33 59 F0 54 54 52 77", 100000000.0},
        MessageCase{"model306_dual", 306, 0, kModeAm, 100000000.0, 0x02,
                    "F3 58 6D 2C 59 58 6E 00 44 59 58 6F 1A 34 33 59 F0 5A", 100000000.0},
        // US versions use the 'h' mark instead of the framing, then confirm.
        MessageCase{"model306_us", 306, FEAT_US_VERSION, kModeAm, 100000000.0, 0x00,
                    "F3 6D 2C 6E 00 44 6F 1A 34 33 68 F0 58 93", 100000000.0},
        MessageCase{"model522_us", 522, FEAT_US_VERSION, kModeAm, 100000000.0, 0x00,
                    "F3 6D 2C 6E 00 44 6F 1A 34 33 68 F0 54 93 54 52 77", 100000000.0},
        // Wide FM on the 20 kHz grid: R 640, N 32816, 5 kHz off the station.
        MessageCase{"model266_fmw_grid", 266, 0, kModeFmw, 100000000.0, 0x00,
                    "F3 6D 2C 6E 80 42 6F 30 00 32 F0 58", 99995000.0}),
    [](const ::testing::TestParamInfo<MessageCase>& info) { return std::string(info.param.what); });

struct BandCase {
  double frequencyHz;
  uint8_t bitsClass0;  // models below 512
  uint8_t bitsClass1;  // models 512 to 522
  double firstIfHz;
};

// Each band edge belongs to the band above it. The first IF is checked from
// the loaded words: reference x N / R lands within one 5 kHz step of the
// frequency plus the IF.
TEST(TuneSeries1, BandEdgesChooseBandBitsAndFirstIf) {
  const BandCase cases[] = {
      {1799999.0, 0x54, 0x54, 556325000.0},    {1800000.0, 0x54, 0x54, 556325000.0},
      {49999999.0, 0x54, 0x54, 556325000.0},   {50000000.0, 0x58, 0x54, 556325000.0},
      {117999999.0, 0x58, 0x54, 556325000.0},  {118000000.0, 0x58, 0x58, 556325000.0},
      {299999999.0, 0x58, 0x58, 556325000.0},  {300000000.0, 0x98, 0x98, 249125000.0},
      {512999999.0, 0x98, 0x98, 249125000.0},  {513000000.0, 0xC0, 0xD0, 58075000.0},
      {600000000.0, 0xC0, 0xD0, 58075000.0},   {797999999.0, 0xC0, 0xD0, 58075000.0},
      {798000000.0, 0x80, 0x80, -249125000.0}, {1105999999.0, 0x80, 0x80, -249125000.0},
      {1106000000.0, 0x40, 0x40, -556325000.0}, {1300000000.0, 0x40, 0x40, -556325000.0},
  };
  for (const BandCase& c : cases) {
    for (uint16_t model : {uint16_t{266}, uint16_t{512}}) {
      CardRig rig;
      FramedReplies replies(rig.card);
      replies.AlwaysAnswer(cmd::kReadBandReg0, 0x00);
      int16_t h = AddTuningRecord(rig, {.model = model});
      double tuned = 0;
      ASSERT_EQ(TuneSeries1(h, c.frequencyHz, &tuned), 1) << c.frequencyHz;
      const auto& sent = rig.card.sent;
      std::vector<uint8_t> band = ArgumentsOf(sent, cmd::kBandReg0);
      ASSERT_EQ(band.size(), 1u);
      EXPECT_EQ(band[0], model == 266 ? c.bitsClass0 : c.bitsClass1) << c.frequencyHz << " model " << model;
      LoadedWords w = WordsIn(sent);
      ASSERT_TRUE(w.found);
      double lo = 12800000.0 * w.n / w.r;
      EXPECT_LT(std::fabs(lo - (c.frequencyHz + c.firstIfHz)), 5000.0) << c.frequencyHz;
      EXPECT_NEAR(tuned, c.frequencyHz, 5000.0);
    }
  }
}

TEST(TuneSeries1, PreselectorLinesFollowTheFrequency) {
  const struct {
    double frequencyHz;
    const char* lines;
  } cases[] = {
      {100000.0, "55 53 76"},      {499999.0, "55 53 76"},     {500000.0, "54 53 76"},
      {949999.0, "54 53 76"},      {950000.0, "55 52 76"},     {1800000.0, "54 52 76"},
      {3500000.0, "55 53 77"},     {7000000.0, "54 53 77"},    {14000000.0, "55 52 77"},
      {30000000.0, "54 52 77"},    {117999999.0, "54 52 77"},  {118000000.0, "77 52 54"},
      {797999999.0, "77 52 54"},   {798000000.0, "77 52 55"},  {1105999999.0, "77 52 55"},
      {1106000000.0, "77 53 54"},
  };
  for (const auto& c : cases) {
    for (uint16_t model : {uint16_t{512}, uint16_t{522}}) {
      CardRig rig;
      FramedReplies replies(rig.card);
      replies.AlwaysAnswer(cmd::kReadBandReg0, 0x00);
      int16_t h = AddTuningRecord(rig, {.model = model});
      ASSERT_EQ(TuneSeries1(h, c.frequencyHz, nullptr), 1);
      std::string hex = Hex(rig.card.sent);
      EXPECT_EQ(hex.substr(hex.size() - 8), c.lines) << c.frequencyHz << " model " << model;
    }
  }
  // Models outside 512..522 have no preselector: the message ends with the
  // band register.
  CardRig rig;
  FramedReplies replies(rig.card);
  replies.AlwaysAnswer(cmd::kReadBandReg0, 0x00);
  int16_t h = AddTuningRecord(rig, {.model = 306});
  ASSERT_EQ(TuneSeries1(h, 7000000.0, nullptr), 1);
  EXPECT_EQ(rig.card.sent[rig.card.sent.size() - 2], 0xF0);
}

TEST(TuneSeries1, TwentyFiveMegahertzReferenceKeepsTheSameGrid) {
  CardRig rig;
  FramedReplies replies(rig.card);
  replies.AlwaysAnswer(cmd::kReadBandReg0, 0x00);
  int16_t h = AddTuningRecord(rig, {.model = 266, .referenceHz = 25600000, .mode = kModeFmw});
  double tuned = 0;
  ASSERT_EQ(TuneSeries1(h, 100000000.0, &tuned), 1);
  LoadedWords w = WordsIn(rig.card.sent);
  EXPECT_EQ(w.r, 1280);   // still a 20 kHz step
  EXPECT_EQ(w.n, 32816u);
  EXPECT_EQ(tuned, 99995000.0);
}

// Failures: tunedFrequencyHz keeps its value, *tuned holds the request.
TEST(TuneSeries1, FailuresLeaveTheTunedFrequencyAndReturnZero) {
  struct FailCase {
    const char* what;
    uint32_t features;
    bool answerBandRegister;
    int confirm;  // -1: no answer
    const char* sent;
  } cases[] = {
      {"no_band_register_reply", 0, false, 0, "F3"},
      {"us_confirmation_nonzero", FEAT_US_VERSION, true, 1, "F3 6D 2C 6E 00 44 6F 1A 34 33 68 F0 58 93"},
      {"us_confirmation_missing", FEAT_US_VERSION, true, -1, "F3 6D 2C 6E 00 44 6F 1A 34 33 68 F0 58 93"},
  };
  for (const auto& c : cases) {
    CardRig rig;
    FramedReplies replies(rig.card);
    if (c.answerBandRegister) replies.Answer(cmd::kReadBandReg0, {0});
    if (c.confirm >= 0) replies.Answer(cmd::kUsConfirm, {static_cast<uint8_t>(c.confirm)});
    int16_t h = AddTuningRecord(rig, {.model = 266, .features = c.features},
                                [](Receiver& r) { r.tunedFrequencyHz = 12345.0; });
    double tuned = 0;
    EXPECT_EQ(TuneSeries1(h, 100000000.0, &tuned), 0) << c.what;
    EXPECT_EQ(tuned, 100000000.0) << c.what;
    EXPECT_EQ(RecordOf(h)->tunedFrequencyHz, 12345.0) << c.what;
    EXPECT_EQ(Hex(rig.card.sent), c.sent) << c.what;
  }
}

TEST(TuneSeries1, StuckCardFailsAfterTheMessage) {
  CardRig rig;
  FramedReplies replies(rig.card);
  replies.AlwaysAnswer(cmd::kReadBandReg0, 0x00);
  int16_t h = AddTuningRecord(rig, {.model = 512});
  // The busy bit sticks after the fourth message byte.
  size_t count = 0;
  auto inner = rig.card.onByte;
  rig.card.onByte = [&](uint8_t b) {
    inner(b);
    if (++count == 5) rig.card.stuckBusy = true;
  };
  double tuned = 0;
  EXPECT_EQ(TuneSeries1(h, 100000000.0, &tuned), 0);
  EXPECT_EQ(Hex(rig.card.sent), "F3 6D 2C 6E 00");
  EXPECT_EQ(tuned, 100000000.0);
}

TEST(TuneSeries1, InvalidHandleSendsNothing) {
  CardRig rig;
  double tuned = -1;
  EXPECT_EQ(TuneSeries1(3, 100000000.0, &tuned), 0);
  EXPECT_EQ(tuned, -1);
  EXPECT_TRUE(rig.card.sent.empty());
}

}  // namespace
}  // namespace tess::test
