// SetFrequency, SetBfo and SetIfShift against recording synthesizer slots:
// limits, the encoded argument, the tuning error, and the offsets of the IF
// chains for CW and the sidebands on either side of the crossover.
#include <gtest/gtest.h>

#include <vector>

#include "tuning/tuning_rig.h"

namespace tess::test {
namespace {

// What the record's slots were asked to do.
struct SlotLog {
  std::vector<double> tunes;
  std::vector<int16_t> bfos;
  double tuneErrorHz = 0;  // the fake synthesizer lands this far off
  int16_t tuneResult = 1;
  int16_t bfoResult = 1;
};
SlotLog g_slots;

int16_t FakeTune(int16_t handle, double frequencyHz, double* tuned) {
  g_slots.tunes.push_back(frequencyHz);
  if (g_slots.tuneResult == 0) return 0;
  double t = frequencyHz + g_slots.tuneErrorHz;
  RecordOf(handle)->tunedFrequencyHz = t;
  if (tuned != nullptr) *tuned = t;
  return g_slots.tuneResult;
}

int16_t FakeBfo(int16_t, int16_t value) {
  g_slots.bfos.push_back(value);
  return g_slots.bfoResult;
}

class FrequencyTest : public ::testing::Test {
 protected:
  void SetUp() override { g_slots = SlotLog{}; }

  int16_t Add(const RecordSpec& record, const std::function<void(Receiver&)>& more = nullptr) {
    return AddTuningRecord(rig, record, [&](Receiver& r) {
      r.opTune = FakeTune;
      r.opBfo = FakeBfo;
      r.info.bfoRange = 3000;
      r.info.ifShiftRange = 2000;
      r.crossoverHz = 30000000.0;
      if (more) more(r);
    });
  }

  CardRig rig;
};

struct LimitCase {
  uint32_t features;
  int32_t arg;
  bool accepted;
};

TEST_F(FrequencyTest, LimitsAndUsLockoutBands) {
  const LimitCase cases[] = {
      {0, 100000, true},      {0, 99999, false},       // minimum inclusive
      {0, 1300000000, true},  {0, 1300000001, false},  // maximum (kHz) inclusive
      {FEAT_US_VERSION, 825000000, true},  {FEAT_US_VERSION, 825000010, false},
      {FEAT_US_VERSION, 848999990, false}, {FEAT_US_VERSION, 849000000, true},
      {FEAT_US_VERSION, 870000000, true},  {FEAT_US_VERSION, 870000010, false},
      {FEAT_US_VERSION, 893999990, false}, {FEAT_US_VERSION, 894000000, true},
      {0, 825000010, true},   {0, 893999990, true},    // only US versions lock out
      // 10 Hz units: 82500001 x 10 Hz lies in the first band.
      {FEAT_US_VERSION, static_cast<int32_t>(0x80000000u | 82500001u), false},
      {0, static_cast<int32_t>(0x80000000u | 9999u), false},  // 99990 Hz
  };
  for (const LimitCase& c : cases) {
    SetUp();
    ResetReceiverTable();
    rig.out.text.clear();
    int16_t h = Add({.features = c.features}, [](Receiver& r) {
      r.frequencyArg = 7;
      r.frequencyHz = 7.0;
    });
    int16_t result = SetFrequency(h, c.arg);
    const Receiver& r = *RecordOf(h);
    if (c.accepted) {
      EXPECT_EQ(result, 1) << c.arg;
      EXPECT_EQ(r.frequencyArg, c.arg);
      EXPECT_EQ(g_slots.tunes.size(), 1u) << c.arg;
      EXPECT_EQ(rig.out.text, "SetFrequency(" + std::to_string(c.arg) + "): ");
    } else {
      EXPECT_EQ(result, 0) << c.arg;
      EXPECT_EQ(r.frequencyArg, 7) << c.arg;
      EXPECT_EQ(r.frequencyHz, 7.0) << c.arg;
      EXPECT_TRUE(g_slots.tunes.empty()) << c.arg;
      EXPECT_EQ(rig.out.text, "") << c.arg;
    }
  }
}

TEST_F(FrequencyTest, TenHertzUnitsTuneAndTraceAsNegative) {
  int16_t h = Add({});
  const int32_t arg = static_cast<int32_t>(0x80000000u | 10000000u);
  EXPECT_EQ(SetFrequency(h, arg), 1);
  EXPECT_EQ(rig.out.text, "SetFrequency(-2137483648): ");
  ASSERT_EQ(g_slots.tunes.size(), 1u);
  EXPECT_EQ(g_slots.tunes[0], 100000000.0);
  EXPECT_EQ(RecordOf(h)->frequencyHz, 100000000.0);
  EXPECT_EQ(RecordOf(h)->frequencyArg, arg);
  EXPECT_EQ(GetFrequency(h), arg);
}

TEST_F(FrequencyTest, TuningErrorIsRoundedAndKept) {
  const struct {
    double errorHz;
    int16_t kept;
  } cases[] = {{-6.43, -5}, {6.43, 6}, {0.0, 0}, {-0.5, 0}, {0.5, 1}, {-1000.0, -999}, {4999.6, 5000}};
  for (const auto& c : cases) {
    SetUp();
    ResetReceiverTable();
    int16_t h = Add({.mode = kModeAm});
    g_slots.tuneErrorHz = c.errorHz;
    EXPECT_EQ(SetFrequency(h, 100000000), 1);
    EXPECT_EQ(RecordOf(h)->frequencyError, c.kept) << c.errorHz;
    EXPECT_TRUE(g_slots.bfos.empty());  // AM has no BFO
  }
}

TEST_F(FrequencyTest, CwTunesThenSetsTheBfoWithTheStoredOffset) {
  int16_t h = Add({.model = 266, .mode = kModeCw}, [](Receiver& r) { r.bfo = 800; });
  g_slots.tuneErrorHz = 6.43;
  EXPECT_EQ(SetFrequency(h, 100000000), 1);
  ASSERT_EQ(g_slots.bfos.size(), 1u);
  EXPECT_EQ(g_slots.bfos[0], 806);  // above the crossover: bfo + error
  // The BFO's result is the result.
  g_slots.bfoResult = 0;
  EXPECT_EQ(SetFrequency(h, 100000000), 0);
}

TEST_F(FrequencyTest, FailedTuningKeepsTheRequestAndClearsTheError) {
  int16_t h = Add({.mode = kModeCw}, [](Receiver& r) { r.frequencyError = 33; });
  g_slots.tuneResult = 0;
  EXPECT_EQ(SetFrequency(h, 7050000), 0);
  EXPECT_EQ(RecordOf(h)->frequencyArg, 7050000);
  EXPECT_EQ(RecordOf(h)->frequencyHz, 7050000.0);
  EXPECT_EQ(RecordOf(h)->frequencyError, 0);
  EXPECT_TRUE(g_slots.bfos.empty());
}

TEST_F(FrequencyTest, SidebandWithoutIfShiftFeatureStoresButTunesNothing) {
  int16_t h = Add({.mode = kModeLsb});
  EXPECT_EQ(SetFrequency(h, 7050000), 0);
  EXPECT_EQ(rig.out.text, "SetFrequency(7050000): ");
  EXPECT_EQ(RecordOf(h)->frequencyArg, 7050000);
  EXPECT_EQ(RecordOf(h)->frequencyHz, 7050000.0);
  EXPECT_TRUE(g_slots.tunes.empty());
}

TEST_F(FrequencyTest, SidebandsAndCwByIfShiftGoThroughTheShift) {
  const struct {
    int16_t mode;
    uint32_t features;
    double tunedAt;
  } cases[] = {
      {kModeLsb, FEAT_IF_SHIFT, 100000000.0 - 12400 - 150},
      {kModeUsb, FEAT_IF_SHIFT, 100000000.0 - 8700 + 150},
      {kModeCw, FEAT_IF_SHIFT | FEAT_CW_BY_IF_SHIFT, 100000000.0 - 10550 + 150},
  };
  for (const auto& c : cases) {
    SetUp();
    ResetReceiverTable();
    rig.out.text.clear();
    int16_t h = Add({.model = 266, .features = c.features, .mode = c.mode},
                    [](Receiver& r) { r.ifShift = 150; });
    EXPECT_EQ(SetFrequency(h, 100000000), 1);
    ASSERT_EQ(g_slots.tunes.size(), 1u);
    EXPECT_EQ(g_slots.tunes[0], c.tunedAt) << c.mode;
    EXPECT_EQ(rig.out.text.rfind("SetFrequency(100000000): SetIfShift(150): A = ", 0), 0u) << rig.out.text;
  }
}

// Through the real first-series synthesizer: 100.000050 MHz lands on
// 22715/443 x 2 of the reference, 6.43 Hz high.
TEST_F(FrequencyTest, ErrorOfTheFirstSeriesSynthesizerIsKept) {
  FramedReplies replies(rig.card);
  replies.AlwaysAnswer(cmd::kReadBandReg0, 0x00);
  int16_t h = Add({.model = 266, .mode = kModeAm}, [](Receiver& r) { r.opTune = TuneSeries1; });
  EXPECT_EQ(SetFrequency(h, 100000050), 1);
  EXPECT_EQ(RecordOf(h)->frequencyError, 6);
  EXPECT_NEAR(RecordOf(h)->tunedFrequencyHz, 100000056.43, 0.01);
  LoadedWords w = WordsIn(rig.card.sent);
  EXPECT_EQ(w.r, 886);
  EXPECT_EQ(w.n, 45430u);
}

// ---- SetBfo ------------------------------------------------------------------

TEST_F(FrequencyTest, BfoRangeAndFeatureRefusals) {
  int16_t h = Add({.model = 266, .mode = kModeCw}, [](Receiver& r) { r.bfo = 5; });
  for (int16_t v : {int16_t{-3001}, int16_t{3001}, int16_t{-32768}, int16_t{32767}}) {
    EXPECT_EQ(SetBfo(h, v), 0) << v;
  }
  EXPECT_EQ(RecordOf(h)->bfo, 5);
  EXPECT_TRUE(g_slots.bfos.empty());
  EXPECT_EQ(SetBfo(h, -3000), 1);
  EXPECT_EQ(SetBfo(h, 3000), 1);
  RecordOf(h)->info.features |= FEAT_CW_BY_IF_SHIFT;
  EXPECT_EQ(SetBfo(h, 0), 0);
  EXPECT_EQ(RecordOf(h)->bfo, 3000);
  EXPECT_EQ(SetBfo(9, 0), 0);
}

TEST_F(FrequencyTest, BfoValueByModelModeAndCrossover) {
  const struct {
    const char* what;
    uint16_t model;
    int16_t mode;
    double frequencyHz, tunedHz;
    int16_t bfo, error;
    bool sent;
    int16_t value;
  } cases[] = {
      // Varactor BFO: every mode, sign by the requested frequency.
      {"v_above", 266, kModeCw, 100e6, 100e6, 700, -5, true, 695},
      {"v_below", 266, kModeCw, 10e6, 10e6, 700, -5, true, -695},
      {"v_at_crossover", 266, kModeCw, 30e6, 29e6, 700, 6, true, 706},
      {"v_am_still_sent", 305, kModeAm, 100e6, 100e6, -100, 0, true, -100},
      // BFO synthesizers: CW only, centre moved by 2450 Hz, sign by the
      // tuned frequency.
      {"s_above", 306, kModeCw, 100e6, 100e6, 700, -5, true, 3145},
      {"s_tuned_below", 306, kModeCw, 30e6, 29999990.0, 700, -5, true, 3155},
      {"s_below", 768, kModeCw, 10e6, 10e6, -700, 3, true, 1747},
      {"s_am_not_sent", 306, kModeAm, 100e6, 100e6, 700, 0, false, 0},
      {"s_usb_not_sent", 522, kModeUsb, 100e6, 100e6, 700, 0, false, 0},
  };
  for (const auto& c : cases) {
    SetUp();
    ResetReceiverTable();
    int16_t h = Add({.model = c.model, .mode = c.mode}, [&](Receiver& r) {
      r.frequencyHz = c.frequencyHz;
      r.tunedFrequencyHz = c.tunedHz;
      r.frequencyError = c.error;
    });
    EXPECT_EQ(SetBfo(h, c.bfo), 1) << c.what;
    EXPECT_EQ(RecordOf(h)->bfo, c.bfo) << c.what;
    if (c.sent) {
      ASSERT_EQ(g_slots.bfos.size(), 1u) << c.what;
      EXPECT_EQ(g_slots.bfos[0], c.value) << c.what;
    } else {
      EXPECT_TRUE(g_slots.bfos.empty()) << c.what;
    }
  }
}

// ---- SetIfShift --------------------------------------------------------------

struct ShiftCase {
  uint16_t model;
  bool below;
  int16_t mode;
  int32_t a, b;
};

// The offsets of the three IF chains for shift 0 and no tuning error.
TEST_F(FrequencyTest, IfShiftOffsetsForEveryChainModeAndSide) {
  const ShiftCase cases[] = {
      {266, false, kModeCw, -10550, 2450}, {266, false, kModeLsb, -12400, 600}, {266, false, kModeUsb, -8700, 4300},
      {266, true, kModeCw, 10550, 2450},   {266, true, kModeLsb, 8700, 4300},   {266, true, kModeUsb, 12400, 600},
      {768, false, kModeCw, -13000, 0},    {768, false, kModeLsb, -17000, -4000}, {768, false, kModeUsb, -9000, 4000},
      {768, true, kModeCw, 13000, 0},      {768, true, kModeLsb, 9000, 4000},   {768, true, kModeUsb, 17000, -4000},
      {311, false, kModeCw, -13000, 0},    {311, false, kModeLsb, -14700, -1700}, {311, false, kModeUsb, -11300, 1700},
      {311, true, kModeCw, 13000, 0},      {311, true, kModeLsb, 11300, 1700},  {311, true, kModeUsb, 14700, -1700},
      // Row boundaries by model code.
      {306, false, kModeLsb, -12400, 600}, {512, false, kModeLsb, -12400, 600}, {522, false, kModeLsb, -12400, 600},
      {307, false, kModeLsb, -14700, -1700}, {511, false, kModeLsb, -14700, -1700},
      {523, false, kModeLsb, -14700, -1700}, {526, false, kModeLsb, -14700, -1700},
      {527, false, kModeLsb, -17000, -4000},
  };
  for (const ShiftCase& c : cases) {
    SetUp();
    ResetReceiverTable();
    rig.out.text.clear();
    const double f = c.below ? 7000000.0 : 100000000.0;
    int16_t h = Add({.model = c.model, .features = FEAT_IF_SHIFT, .mode = c.mode},
                    [&](Receiver& r) { r.frequencyHz = f; });
    EXPECT_EQ(SetIfShift(h, 0), 1);
    ASSERT_EQ(g_slots.tunes.size(), 1u);
    EXPECT_EQ(g_slots.tunes[0], f + c.a) << c.model << " mode " << c.mode << " below " << c.below;
    ASSERT_EQ(g_slots.bfos.size(), 1u);
    EXPECT_EQ(g_slots.bfos[0], c.b) << c.model << " mode " << c.mode << " below " << c.below;
    EXPECT_EQ(rig.out.text, "SetIfShift(0): A = " + std::to_string(c.a) + ", B = " + std::to_string(c.b) + ", ");
  }
}

// A shift moves A (+s in CW and USB, -s in LSB); in CW it also moves B with
// the side's sign, in the sidebands it reaches B through A. The tuning error
// enters B with the side's sign.
TEST_F(FrequencyTest, IfShiftAndTuningErrorMoveTheOffsets) {
  const struct {
    bool below;
    int16_t mode;
    int16_t shift;
    double errorHz;
    int32_t a, b;
    int16_t keptError;
  } cases[] = {
      {false, kModeCw, 300, 0, -10250, 2750, 0},  {true, kModeCw, 300, 0, 10850, 2150, 0},
      {false, kModeLsb, 300, 0, -12700, 300, 0},  {true, kModeLsb, 300, 0, 8400, 4600, 0},
      {false, kModeUsb, 300, 0, -8400, 4600, 0},  {true, kModeUsb, 300, 0, 12700, 300, 0},
      {false, kModeCw, 0, -6.43, -10550, 2445, -5}, {true, kModeCw, 0, -6.43, 10550, 2455, -5},
      {false, kModeUsb, -200, 6.43, -8900, 4106, 6}, {true, kModeLsb, -200, 6.43, 8900, 4094, 6},
  };
  for (const auto& c : cases) {
    SetUp();
    ResetReceiverTable();
    const double f = c.below ? 7000000.0 : 100000000.0;
    int16_t h = Add({.model = 266, .features = FEAT_IF_SHIFT, .mode = c.mode},
                    [&](Receiver& r) { r.frequencyHz = f; });
    g_slots.tuneErrorHz = c.errorHz;
    EXPECT_EQ(SetIfShift(h, c.shift), 1);
    ASSERT_EQ(g_slots.tunes.size(), 1u);
    EXPECT_EQ(g_slots.tunes[0], f + c.a) << c.mode << " " << c.shift;
    ASSERT_EQ(g_slots.bfos.size(), 1u);
    EXPECT_EQ(g_slots.bfos[0], c.b) << c.mode << " " << c.shift << " " << c.errorHz;
    EXPECT_EQ(RecordOf(h)->frequencyError, c.keptError);
    EXPECT_EQ(RecordOf(h)->ifShift, c.shift);
  }
}

// A station exactly at the crossover is on the upper side: the offsets are
// used as stated.
TEST_F(FrequencyTest, IfShiftAtTheCrossoverUsesTheUpperSide) {
  const ShiftCase cases[] = {
      {266, false, kModeCw, -10550, 2450}, {266, false, kModeLsb, -12400, 600}, {266, false, kModeUsb, -8700, 4300}};
  for (const ShiftCase& c : cases) {
    SetUp();
    ResetReceiverTable();
    int16_t h = Add({.model = c.model, .features = FEAT_IF_SHIFT, .mode = c.mode},
                    [](Receiver& r) { r.frequencyHz = r.crossoverHz; });
    EXPECT_EQ(SetIfShift(h, 0), 1);
    ASSERT_EQ(g_slots.tunes.size(), 1u);
    EXPECT_EQ(g_slots.tunes[0], 30000000.0 + c.a) << c.mode;
    ASSERT_EQ(g_slots.bfos.size(), 1u);
    EXPECT_EQ(g_slots.bfos[0], c.b) << c.mode;
  }
}

TEST_F(FrequencyTest, IfShiftRefusalsAndModesWithoutBfo) {
  // Without the feature: refused silently.
  int16_t h = Add({.mode = kModeUsb}, [](Receiver& r) { r.ifShift = 9; });
  EXPECT_EQ(SetIfShift(h, 0), 0);
  EXPECT_EQ(RecordOf(h)->ifShift, 9);
  EXPECT_EQ(rig.out.text, "");

  RecordOf(h)->info.features = FEAT_IF_SHIFT;
  EXPECT_EQ(SetIfShift(h, 2001), 0);
  EXPECT_EQ(SetIfShift(h, -2001), 0);
  EXPECT_EQ(rig.out.text, "");
  EXPECT_TRUE(g_slots.tunes.empty());

  // A zero range takes only 0.
  RecordOf(h)->info.ifShiftRange = 0;
  EXPECT_EQ(SetIfShift(h, 1), 0);
  EXPECT_EQ(SetIfShift(h, -1), 0);
  EXPECT_EQ(SetIfShift(h, 0), 1);

  // FMN: stored and printed, nothing tuned.
  rig.out.text.clear();
  g_slots = SlotLog{};
  RecordOf(h)->info.ifShiftRange = 2000;
  RecordOf(h)->mode = kModeFmn;
  EXPECT_EQ(SetIfShift(h, -700), 1);
  EXPECT_EQ(RecordOf(h)->ifShift, -700);
  EXPECT_EQ(rig.out.text, "SetIfShift(-700): ");
  EXPECT_TRUE(g_slots.tunes.empty());
  EXPECT_TRUE(g_slots.bfos.empty());
}

TEST_F(FrequencyTest, IfShiftFailedTuningSendsNoBfo) {
  int16_t h = Add({.features = FEAT_IF_SHIFT, .mode = kModeLsb},
                  [](Receiver& r) { r.frequencyError = 4; r.frequencyHz = 7e6; });
  g_slots.tuneResult = 0;
  EXPECT_EQ(SetIfShift(h, 100), 0);
  EXPECT_EQ(RecordOf(h)->ifShift, 100);
  EXPECT_EQ(RecordOf(h)->frequencyError, 4);
  EXPECT_TRUE(g_slots.bfos.empty());
  EXPECT_EQ(rig.out.text, "SetIfShift(100): ");
  // The BFO's result is the result.
  g_slots.tuneResult = 1;
  g_slots.bfoResult = 0;
  EXPECT_EQ(SetIfShift(h, 100), 0);
  EXPECT_EQ(g_slots.bfos.size(), 1u);
}

}  // namespace
}  // namespace tess::test
