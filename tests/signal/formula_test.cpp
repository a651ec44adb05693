// The formula readers (model 256 and the second series) and the shared
// finish: listed readings, segment edges, the points where a formula has no
// finite value, and the meter exchange on the link.
#include <gtest/gtest.h>

#include <cmath>

#include "signal/signal.h"
#include "signal/meter_rig.h"

namespace tess {
namespace {

TEST(FinishSignal, ClampsThenRoundsHalfUp) {
  const struct {
    double x;
    int16_t reading;
  } cases[] = {{-1e9, 0}, {-0.6, 0}, {-0.4, 0}, {0.0, 0},   {0.49, 0},    {0.5, 1},
               {10.68, 11}, {119.5, 120}, {120.4, 120}, {1e12, 120}, {INFINITY, 120}, {-INFINITY, 0},
               {NAN, 0}};
  for (const auto& c : cases) EXPECT_EQ(FinishSignal(c.x), c.reading) << c.x;
}

struct ReplyCase {
  int16_t mode;
  uint8_t reply;
  int16_t reading;
};

TEST(SignalFirstSeries, ReadingsAndSegmentEdges) {
  const ReplyCase cases[] = {
      // FM modes: b = reply - 60, wrapping below 60.
      {kModeFmn, 60, 0},   {kModeFmn, 70, 11},  {kModeFmn, 170, 60},  {kModeFmn, 59, 120},
      {kModeFmn, 68, 10},  {kModeFmn, 69, 10},  {kModeFmn, 125, 40},  {kModeFmn, 126, 42},
      {kModeFmn, 171, 61}, {kModeFmn, 0, 120},  {kModeFmw, 70, 11},   {kModeFmm, 170, 60},
      {kModeFm6, 59, 120},
      // The others: b = 256 - reply; reply 0 is b = 0.
      {kModeAm, 0, 0},    {kModeAm, 1, 120},  {kModeAm, 236, 16}, {kModeAm, 200, 25},
      {kModeAm, 235, 16}, {kModeAm, 126, 43}, {kModeAm, 125, 42}, {kModeAm, 86, 62},
      {kModeAm, 85, 63},  {kModeAm, 66, 84},  {kModeAm, 65, 89},  {kModeCw, 200, 25},
      {kModeLsb, 236, 16}, {kModeUsb, 1, 120},
  };
  for (const ReplyCase& c : cases) {
    EXPECT_EQ(SignalFirstSeriesValue(c.mode, c.reply), c.reading) << "mode " << c.mode << " reply " << int(c.reply);
  }
}

struct Series2Case {
  int16_t mode;
  double frequencyHz;
  uint8_t reply;
  int16_t reading;
};

TEST(SignalSeries2, ReadingsBandEdgesAndPointsWithoutFiniteValue) {
  const Series2Case cases[] = {
      {kModeAm, 100e6, 130, 35},  {kModeUsb, 100e6, 130, 69}, {kModeCw, 100e6, 130, 69},
      {kModeLsb, 100e6, 130, 69}, {kModeAm, 100e6, 255, 0},   {kModeFmw, 100e6, 30, 105},
      {kModeFmm, 100e6, 30, 105}, {kModeFmn, 100e6, 60, 0},   {kModeFm6, 100e6, 60, 0},
      // 400 MHz belongs to the upper formulas, 1114 MHz no longer.
      {kModeFmn, 400e6, 90, 0},   {kModeAm, 400e6, 45, 120},  {kModeAm, 399999999.0, 130, 35},
      {kModeAm, 400e6, 130, 0},   {kModeAm, 1113999999.0, 130, 0}, {kModeAm, 1114e6, 130, 35},
      // Reply 0 in the negative powers: the limit the formula runs to.
      {kModeAm, 100e6, 0, 120},   {kModeCw, 500e6, 0, 120},   {kModeFmw, 500e6, 0, 120},
      {kModeFmm, 500e6, 0, 120},
      // Below 30 the square root reads as at 30.
      {kModeFmw, 100e6, 29, 105}, {kModeFmw, 100e6, 0, 105},  {kModeFmm, 2e9, 5, 105},
      {kModeFmw, 100e6, 31, 97},
  };
  for (const Series2Case& c : cases) {
    EXPECT_EQ(SignalSeries2Value(c.mode, c.frequencyHz, c.reply), c.reading)
        << "mode " << c.mode << " f " << c.frequencyHz << " reply " << int(c.reply);
  }
}

TEST(FormulaReaders, MeterCommandByMode) {
  const uint8_t first[8] = {0x42, 0x42, 0x11, 0x10, 0x42, 0x42, 0x11, 0x11};
  const uint8_t second[8] = {0x42, 0x42, 0x41, 0x42, 0x42, 0x42, 0x42, 0x41};
  for (int16_t mode = 0; mode < 8; ++mode) {
    EXPECT_EQ(SignalFirstSeriesCommand(mode), first[mode]) << mode;
    EXPECT_EQ(SignalSeries2Command(mode), second[mode]) << mode;
  }
}

// Every reply in every mode, over frequencies across and beyond the bands:
// always a reading in 0..120.
TEST(FormulaReaders, EveryReplyModeAndFrequencyReadsWithinScale) {
  const double frequencies[] = {0.0, 150000.0, 399999999.0, 400e6, 800e6, 1113999999.0, 1114e6, 4e9};
  for (int16_t mode = 0; mode < 8; ++mode) {
    for (int reply = 0; reply < 256; ++reply) {
      int16_t v = SignalFirstSeriesValue(mode, static_cast<uint8_t>(reply));
      ASSERT_TRUE(v >= 0 && v <= 120) << mode << " " << reply;
      for (double f : frequencies) {
        v = SignalSeries2Value(mode, f, static_cast<uint8_t>(reply));
        ASSERT_TRUE(v >= 0 && v <= 120) << mode << " " << reply << " " << f;
      }
    }
  }
}

// On the link: the command goes out, the reply is read; a reply that never
// comes reads as 0.
TEST(FormulaReaders, ExchangeOnTheCard) {
  const struct {
    bool series2;
    int16_t mode;
    int reply;  // -1: none
    const char* sent;
    int16_t reading;
  } cases[] = {
      {false, kModeFmn, 170, "11", 60}, {false, kModeFmw, 70, "10", 11}, {false, kModeAm, 200, "42", 25},
      {false, kModeAm, -1, "42", 0},    {false, kModeFmn, -1, "11", 120},
      {true, kModeUsb, 130, "42", 69},  {true, kModeFm6, 60, "41", 0},    {true, kModeAm, -1, "42", 120},
  };
  for (const auto& c : cases) {
    const test::MeterReading m = c.series2 ? test::ReadMeterOnCard(SignalSeries2, 768, c.mode, c.reply)
                                           : test::ReadMeterOnCard(SignalFirstSeries, 256, c.mode, c.reply);
    EXPECT_EQ(m.value, c.reading) << c.mode << " " << c.reply;
    EXPECT_EQ(m.sent, c.sent);
    EXPECT_EQ(m.printed, "");
  }
}

}  // namespace
}  // namespace tess
