// The calibration-table readers: listed readings, the band index and its
// interpolation, the ends of the tables, and the meter exchange.
#include <gtest/gtest.h>

#include <algorithm>

#include "signal/signal.h"
#include "signal/meter_rig.h"

namespace tess {
namespace {

struct TableCase {
  const char* what;
  int16_t mode;
  double frequencyHz;
  uint8_t reply;
  int16_t reading;
};

TEST(SignalByTable, ListedReadings) {
  const TableCase cases[] = {
      {"am_row5", kModeAm, 100e6, 100, 48},
      {"am_row5_min_reply", kModeAm, 100e6, 19, 120},
      {"am_row5_below_min", kModeAm, 100e6, 3, 120},
      {"am_row5_top_reply", kModeAm, 100e6, 255, 0},
      {"fmw_row5", kModeFmw, 100e6, 100, 31},
      {"am_between_rows", kModeAm, 125e6, 100, 49},
      {"am_below_first_row", kModeAm, 500000.0, 100, 46},
      {"fmn_zero_reply", kModeFmn, 100e6, 85, 0},
      {"fmn_below_zero", kModeFmn, 100e6, 80, 0},
      {"fmn_second_segment", kModeFmn, 100e6, 145, 76},
      {"fmn_row12", kModeFmn, 400e6, 120, 47},
  };
  for (const TableCase& c : cases) EXPECT_EQ(SignalByTableValue(c.mode, c.frequencyHz, c.reply), c.reading) << c.what;
}

// Above 1300 MHz the last row holds, as the first does below 1 MHz.
TEST(SignalByTable, TableEndsHoldTheirRows) {
  for (int16_t mode = 0; mode < 8; ++mode) {
    for (int reply = 0; reply < 256; ++reply) {
      const uint8_t r = static_cast<uint8_t>(reply);
      EXPECT_EQ(SignalByTableValue(mode, 1.5e9, r), SignalByTableValue(mode, 1.3e9, r));
      EXPECT_EQ(SignalByTableValue(mode, 4e9, r), SignalByTableValue(mode, 1.3e9, r));
      EXPECT_EQ(SignalByTableValue(mode, 1000.0, r), SignalByTableValue(mode, 1e6, r));
    }
  }
}

// The one-hertz row pairs make steps: at 300 MHz (S -565 below, -605 from
// the edge on) a reply reads higher on the upper side, at 798 MHz (-570,
// then -500) lower.
TEST(SignalByTable, CalibrationStepsAtTheRowPairs) {
  EXPECT_LT(SignalByTableValue(kModeAm, 299999999.0, 100), SignalByTableValue(kModeAm, 300000000.0, 100));
  EXPECT_GT(SignalByTableValue(kModeAm, 797999999.0, 100), SignalByTableValue(kModeAm, 798000000.0, 100));
}

TEST(SignalThirdSeries, ListedReadings) {
  const TableCase cases[] = {
      {"am_band12", kModeAm, 1e9, 100, 35},
      {"am_band12_raised_reply", kModeAm, 1e9, 10, 120},
      {"fmw_band12", kModeFmw, 1e9, 100, 22},
  };
  for (const TableCase& c : cases) {
    EXPECT_EQ(SignalThirdSeriesValue(c.mode, c.frequencyHz, c.reply), c.reading) << c.what;
  }
}

// FMN is the table reading less 20, floored at 0 (55 reads 35; 20 or less 0).
TEST(SignalThirdSeries, FmnIsTheTableReadingLessTwenty) {
  bool saw55 = false, sawLow = false;
  for (double f : {1e6, 50e6, 100e6, 400e6, 900e6, 1.2e9}) {
    for (int reply = 0; reply < 256; ++reply) {
      const uint8_t r = static_cast<uint8_t>(reply);
      const int16_t table = SignalByTableValue(kModeFmn, f, r);
      EXPECT_EQ(SignalThirdSeriesValue(kModeFmn, f, r), std::max(0, table - 20)) << f << " " << reply;
      saw55 = saw55 || table == 55;
      sawLow = sawLow || (table > 0 && table <= 20);
    }
  }
  EXPECT_TRUE(saw55);
  EXPECT_TRUE(sawLow);
}

TEST(BandIndex, EveryEdge) {
  const struct {
    uint32_t kHz;
    uint16_t index;
  } cases[] = {
      {0, 1},        {1999, 1},     {2000, 2},     {29999, 2},    {30000, 3},    {129999, 3},
      {130000, 4},   {299999, 4},   {300000, 6},   {401999, 6},   {402000, 7},   {512999, 7},
      {513000, 9},   {600999, 9},   {601000, 10},  {797999, 10},  {798000, 12},  {1020299, 12},
      {1020300, 13}, {1105999, 13}, {1106000, 15}, {1199999, 15}, {1200000, 16}, {1299999, 16},
      {1300000, 17}, {1349999, 17}, {1350000, 18}, {2000000, 18}, {4294967295u, 18},
  };
  for (const auto& c : cases) EXPECT_EQ(BandIndex(c.kHz), c.index) << c.kHz;
}

TEST(LinearInterpolate, BetweenBeyondAndDegenerate) {
  EXPECT_NEAR(LinearInterpolate(825300, -420, 1020300, -410, 1000000), -411.0410, 1e-4);
  EXPECT_DOUBLE_EQ(LinearInterpolate(1000, -160, 2000, -320, 1500), -240.0);
  EXPECT_DOUBLE_EQ(LinearInterpolate(1000, -160, 2000, -320, 3000), -480.0);  // beyond the upper point
  EXPECT_DOUBLE_EQ(LinearInterpolate(1000, -160, 2000, -320, 0), 0.0);        // below the lower point
  EXPECT_DOUBLE_EQ(LinearInterpolate(1000, -160, 1000, -320, 5000), 0.0);     // no span
  // Differences that do not fit 32 bits still come out right.
  EXPECT_DOUBLE_EQ(LinearInterpolate(-2000000000, 0, 2000000000, 100, 2000000000), 100.0);
}

TEST(TableReaders, EveryReplyModeAndFrequencyReadsWithinScale) {
  for (int16_t mode = 0; mode < 8; ++mode) {
    for (double f = 0.0; f <= 2.1e9; f += 9999991.0) {
      for (int reply = 0; reply < 256; ++reply) {
        const uint8_t r = static_cast<uint8_t>(reply);
        int16_t a = SignalByTableValue(mode, f, r);
        int16_t b = SignalThirdSeriesValue(mode, f, r);
        ASSERT_TRUE(a >= 0 && a <= 120) << mode << " " << f << " " << reply;
        ASSERT_TRUE(b >= 0 && b <= 120) << mode << " " << f << " " << reply;
      }
    }
  }
}

TEST(TableReaders, MeterCommandByMode) {
  for (int16_t mode = 0; mode < 8; ++mode) {
    EXPECT_EQ(SignalByTableCommand(mode), mode == kModeFmn ? 0x41 : 0x42) << mode;
    EXPECT_EQ(SignalThirdSeriesCommand(mode), mode == kModeFmn ? 0x41 : 0x42) << mode;
  }
}

TEST(TableReaders, ExchangeOnTheCard) {
  const struct {
    bool third;
    int16_t mode;
    int reply;  // -1: none
    const char* sent;
    int16_t reading;
  } cases[] = {
      {false, kModeAm, 100, "42", 48}, {false, kModeFmn, 145, "41", 76}, {false, kModeAm, -1, "42", 120},
      {true, kModeFmn, 145, "41", 56}, {true, kModeAm, 100, "42", 27},   {true, kModeFmn, -1, "41", 0},
  };
  for (const auto& c : cases) {
    const test::MeterReading m = c.third ? test::ReadMeterOnCard(SignalThirdSeries, 512, c.mode, c.reply)
                                         : test::ReadMeterOnCard(SignalByTable, 266, c.mode, c.reply);
    EXPECT_EQ(m.value, c.reading) << c.mode << " " << c.reply;
    EXPECT_EQ(m.sent, c.sent);
  }
}

}  // namespace
}  // namespace tess
