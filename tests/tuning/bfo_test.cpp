// The BFO setters: the tuning-voltage word, the two synthesizer searches and
// the messages that load the BFO synthesizer.
#include <gtest/gtest.h>

#include <cmath>

#include "tuning/tuning_rig.h"

namespace tess::test {
namespace {

TEST(BfoVoltageWord, KnownValuesForBothCircuits) {
  const struct {
    int16_t offset;
    bool model512;
    uint16_t word;
  } cases[] = {
      {-2000, false, 13249}, {0, false, 28719}, {2000, false, 49797},
      {0, true, 16775},      {2450, true, 29502}, {4450, true, 43461},
  };
  for (const auto& c : cases) EXPECT_EQ(BfoVoltageWord(c.offset, c.model512), c.word) << c.offset;
}

// The voltage rises with the offset; past full scale it stays at 65535
// instead of wrapping round to a voltage near 0 V. (Far below the centre,
// about -11860 Hz for the first circuit, the coil cannot be resonated at all
// and the formula has no meaning; no BFO value gets there.)
TEST(BfoVoltageWord, RisesWithTheOffsetAndHoldsAtFullScale) {
  for (bool model512 : {false, true}) {
    uint16_t previous = 0;
    for (int32_t offset = -11000; offset <= 32767; ++offset) {
      uint16_t w = BfoVoltageWord(static_cast<int16_t>(offset), model512);
      ASSERT_GE(w, previous) << offset << (model512 ? " model 512" : "");
      previous = w;
    }
    EXPECT_EQ(previous, 65535);
  }
  EXPECT_LT(BfoVoltageWord(3273, false), 65535);
  EXPECT_EQ(BfoVoltageWord(3274, false), 65535);
  EXPECT_LT(BfoVoltageWord(6937, true), 65535);
  EXPECT_EQ(BfoVoltageWord(6938, true), 65535);
}

TEST(SetBfoVoltage, SendsCommandHighLowAndStopsAtTheFirstFailure) {
  for (uint16_t model : {uint16_t{266}, uint16_t{512}}) {
    CardRig rig;
    int16_t h = AddTuningRecord(rig, {.model = model});
    EXPECT_EQ(SetBfoVoltage(h, 0), 1);
    EXPECT_EQ(Hex(rig.card.sent), model == 512 ? "0B 41 87" : "0B 70 2F");
    EXPECT_EQ(rig.out.text, "");
  }
  CardRig rig;
  int16_t h = AddTuningRecord(rig, {.model = 266});
  rig.card.onByte = [&](uint8_t) { rig.card.stuckBusy = true; };
  EXPECT_EQ(SetBfoVoltage(h, 0), 0);
  EXPECT_EQ(Hex(rig.card.sent), "0B");
}

struct SearchCase {
  bool series2;
  uint32_t referenceHz;
  int16_t offset;
  uint16_t r;
  uint32_t n;
};

TEST(BfoSearch, WorkedPairs) {
  const SearchCase cases[] = {
      {false, 12800000, 0, 2560, 2912},  // the first R hits exactly
      {false, 12800000, 1000, 2550, 2907},
      {false, 12800000, -1234, 2403, 2726},
      {false, 25600000, 0, 5120, 2912},
      {true, 25600000, 0, 5096, 8960},   // walks down from 5120
      // No exact pair, and a smaller R further down meets the same error
      // (R 1395 in the first case): the larger R, found first, stays.
      {false, 12800000, -11990, 2511, 2781},
      {true, 12800000, -11995, 1710, 1544},
      {false, 25600000, -11985, 4975, 2755},
      {true, 25600000, -11983, 4552, 8220},
  };
  for (const SearchCase& c : cases) {
    uint16_t r = 0;
    uint32_t n = 0;
    int16_t ok = c.series2 ? SearchBfo2000(c.referenceHz, c.offset, &r, &n)
                           : SearchBfo1000(c.referenceHz, c.offset, &r, &n);
    ASSERT_EQ(ok, 1);
    EXPECT_EQ(r, c.r) << c.offset;
    EXPECT_EQ(n, c.n) << c.offset;
  }
}

// Every BFO offset the driver can ask for, with both references: a divider
// the prescaler can make, R within the search's range, and the pair really
// close to the target (the largest misses are near 410 Hz at 32 x 455 kHz).
TEST(BfoSearch, UsableDividerForEveryOffsetWithBothReferences) {
  for (uint32_t ref : {12800000u, 25600000u}) {
    for (bool series2 : {false, true}) {
      const uint16_t rHigh = static_cast<uint16_t>(ref / 5000);
      const uint16_t rLow = static_cast<uint16_t>(ref / (series2 ? 20000 : 10000));
      for (int32_t offset = -12000; offset <= 12000; ++offset) {
        uint16_t r = 0;
        uint32_t n = 0;
        int16_t ok = series2 ? SearchBfo2000(ref, static_cast<int16_t>(offset), &r, &n)
                             : SearchBfo1000(ref, static_cast<int16_t>(offset), &r, &n);
        ASSERT_EQ(ok, 1) << offset;
        ASSERT_TRUE(r >= rLow && r <= rHigh) << offset << " R " << r;
        ASSERT_LT(n & 0x3Fu, n >> 6) << offset;
        const double fT = (offset + 455000.0) * 32.0;
        const double produced = series2 ? ref * static_cast<double>(r) / n : ref * static_cast<double>(n) / r;
        const double miss = series2 ? std::fabs(n * fT / r - ref) : std::fabs(produced - fT);
        ASSERT_LT(miss, 500.0) << offset << (series2 ? " series 2" : " series 1") << " ref " << ref;
      }
    }
  }
}

TEST(BfoSearch, ReferenceWithoutUsableDividerFindsNothing) {
  uint16_t r = 7;
  uint32_t n = 7;
  EXPECT_EQ(SearchBfo1000(4000, 0, &r, &n), 0);
  EXPECT_EQ(SearchBfo2000(100000, 0, &r, &n), 0);
  EXPECT_EQ(SearchBfo1000(0, 0, &r, &n), 0);
  EXPECT_EQ(SearchBfo2000(0, 0, &r, &n), 0);
  EXPECT_EQ(r, 7);
  EXPECT_EQ(n, 7u);
}

struct MessageCase {
  const char* what;
  bool series2;
  uint32_t features;
  int32_t referenceHz;
  int16_t mode, agc, offset;
  const char* trace;
  const char* bytes;
};

class BfoSynthMessages : public ::testing::TestWithParam<MessageCase> {};

TEST_P(BfoSynthMessages, TraceAndBytes) {
  const MessageCase& c = GetParam();
  CardRig rig;
  int16_t h = AddTuningRecord(rig, {.model = static_cast<uint16_t>(c.series2 ? 768 : 306), .features = c.features,
                                    .referenceHz = c.referenceHz, .mode = c.mode},
                              [&](Receiver& r) { r.agc = c.agc; });
  int16_t result = c.series2 ? SetBfo2000(h, c.offset) : SetBfo1000(h, c.offset);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(rig.out.text, c.trace);
  EXPECT_EQ(Hex(rig.card.sent), c.bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Bfo, BfoSynthMessages,
    ::testing::Values(
        MessageCase{"s1_cw", false, 0, 12800000, kModeCw, 0, 0, "SetBfo1000(0): N = 2912, R = 2560, ",
                    "71 6D 40 70 71 6E 00 4A 70 71 6F 20 2D 30 70"},
        MessageCase{"s1_usb", false, 0, 12800000, kModeUsb, 0, 0, "SetBfo1000(0): N = 2912, R = 2560, ",
                    "71 6D 40 70 71 6E 00 4A 70 71 6F 20 2D 30 70"},
        MessageCase{"s1_am_control", false, 0, 12800000, kModeAm, 1, 0, "SetBfo1000(0): N = 2912, R = 2560, ",
                    "71 6D 42 70 71 6E 00 4A 70 71 6F 20 2D 30 70"},
        MessageCase{"s1_negative_offset", false, 0, 12800000, kModeCw, 0, -1234,
                    "SetBfo1000(-1234): N = 2726, R = 2403, ", "71 6D 40 70 71 6E 63 49 70 71 6F 26 2A 30 70"},
        MessageCase{"s1_us", false, FEAT_US_VERSION, 12800000, kModeCw, 0, 0,
                    "SetBfo1000(0): N = 2912, R = 2560, ", "78 40 79 00 4A 7A 20 2D 30"},
        MessageCase{"s2_agc_am", true, 0, 25600000, kModeAm, 1, 0, "SetBfo2000(0): N = 8960, R = 5096, ",
                    "6C 6D C2 6B 6C 6E E8 53 6B 6C 6F 00 8C 30 6B"},
        MessageCase{"s2_agc_cw", true, 0, 25600000, kModeCw, 1, 0, "SetBfo2000(0): N = 8960, R = 5096, ",
                    "6C 6D C0 6B 6C 6E E8 53 6B 6C 6F 00 8C 30 6B"},
        MessageCase{"s2_noagc_lsb", true, 0, 25600000, kModeLsb, 0, 0, "SetBfo2000(0): N = 8960, R = 5096, ",
                    "6C 6D C1 6B 6C 6E E8 53 6B 6C 6F 00 8C 30 6B"},
        MessageCase{"s2_noagc_fmn", true, 0, 25600000, kModeFmn, 0, 0, "SetBfo2000(0): N = 8960, R = 5096, ",
                    "6C 6D C3 6B 6C 6E E8 53 6B 6C 6F 00 8C 30 6B"},
        MessageCase{"s2_us", true, FEAT_US_VERSION, 25600000, kModeFmn, 0, 0,
                    "SetBfo2000(0): N = 8960, R = 5096, ", "78 C3 79 E8 53 7A 00 8C 30"}),
    [](const ::testing::TestParamInfo<MessageCase>& info) { return std::string(info.param.what); });

TEST(BfoSynth, NoUsableDividerSendsAndPrintsNothing) {
  CardRig rig;
  int16_t h1 = AddTuningRecord(rig, {.model = 306, .referenceHz = 0, .mode = kModeCw});
  int16_t h2 = AddTuningRecord(rig, {.model = 768, .referenceHz = 100000, .mode = kModeCw});
  EXPECT_EQ(SetBfo1000(h1, 0), 0);
  EXPECT_EQ(SetBfo2000(h2, 0), 0);
  EXPECT_TRUE(rig.card.sent.empty());
  EXPECT_EQ(rig.out.text, "");
}

TEST(BfoSynth, LinkFailureIsTheResult) {
  CardRig rig;
  int16_t h = AddTuningRecord(rig, {.model = 306, .mode = kModeCw});
  rig.card.stuckBusy = true;
  EXPECT_EQ(SetBfo1000(h, 0), 0);
  EXPECT_TRUE(rig.card.sent.empty());
}

}  // namespace
}  // namespace tess::test
