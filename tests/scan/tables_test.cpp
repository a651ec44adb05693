// The scan's tables (step CSV, heat-map CSV) and its command-line words.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "scan/csv.h"
#include "scan/units.h"

namespace tess::scan {
namespace {

// 2023-11-14T22:13:20Z
constexpr int64_t kT0 = 1'700'000'000'000'000;

class InUtc : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    saved_ = tz != nullptr ? tz : "";
    hadTz_ = tz != nullptr;
    setenv("TZ", "UTC", 1);
    tzset();
  }
  void TearDown() override {
    if (hadTz_) {
      setenv("TZ", saved_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::string saved_;
  bool hadTz_ = false;
};

std::vector<std::string> Split(const std::string& line, const std::string& sep) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t at = line.find(sep, start);
    out.push_back(line.substr(start, at - start));
    if (at == std::string::npos) break;
    start = at + sep.size();
  }
  return out;
}

TEST_F(InUtc, StepRowsCarryTimeSweepFrequencyLevelAndTheRefusedFlag) {
  EXPECT_EQ(StepCsvHeader(), "time,sweep,frequency_hz,level,refused\n");
  Step read{.timeUs = kT0 + 123456, .hz = 101500000, .level = 90, .status = Status::kOk};
  Step refused{.timeUs = kT0, .hz = 3000000000, .level = kNoLevel, .status = Status::kRefused};
  Step silent{.timeUs = kT0, .hz = 7000000, .level = kNoLevel, .status = Status::kNoReply};
  EXPECT_EQ(StepCsvRow(1, read), "2023-11-14T22:13:20.123Z,1,101500000,90,0\n");
  EXPECT_EQ(StepCsvRow(12, refused), "2023-11-14T22:13:20.000Z,12,3000000000,,1\n");
  EXPECT_EQ(StepCsvRow(2, silent), "2023-11-14T22:13:20.000Z,2,7000000,,1\n");
}

// Reads heat-map rows the way the layout is described: date, time, Hz low,
// Hz high, Hz step, samples, then one value per bin of Hz step from Hz low
// up to Hz high.
struct HeatmapRow {
  std::string date, time;
  uint64_t low, high, step;
  int samples;
  std::vector<int> values;
};
std::vector<HeatmapRow> ReadHeatmap(const std::string& text) {
  std::vector<HeatmapRow> rows;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> f = Split(line, ", ");
    EXPECT_GE(f.size(), 7u) << line;
    if (f.size() < 7) continue;
    HeatmapRow r{f[0], f[1], std::stoull(f[2]), std::stoull(f[3]), std::stoull(f[4]), std::stoi(f[5]), {}};
    for (size_t i = 6; i < f.size(); ++i) r.values.push_back(std::stoi(f[i]));
    rows.push_back(r);
  }
  return rows;
}

TEST_F(InUtc, HeatmapRowsFollowTheLayoutAndLeaveRefusedStepsOut) {
  Plan plan{.startHz = 1000000, .stopHz = 1090000, .stepHz = 10000, .mode = 1, .dwellMs = 0};
  SweepLevels sweep{.startUs = kT0, .endUs = kT0 + 5000000,
                    .levels = {5, 6, 70, kNoLevel, kNoLevel, 5, 5, 5, kNoLevel, 9}};
  const std::string text = HeatmapRows(plan, sweep);
  std::vector<HeatmapRow> rows = ReadHeatmap(text);
  ASSERT_EQ(rows.size(), 3u) << text;
  struct Expect {
    uint64_t low;
    std::vector<int> values;
  } expected[] = {{1000000, {5, 6, 70}}, {1050000, {5, 5, 5}}, {1090000, {9}}};
  for (size_t i = 0; i < rows.size(); ++i) {
    const HeatmapRow& r = rows[i];
    EXPECT_EQ(r.date, "2023-11-14");
    EXPECT_EQ(r.time, "22:13:20");  // the sweep's start, on every segment
    EXPECT_EQ(r.low, expected[i].low);
    EXPECT_EQ(r.step, 10000u);
    EXPECT_EQ(r.samples, 1);
    EXPECT_EQ(r.values, expected[i].values);
    // One value per bin between Hz low and Hz high.
    EXPECT_EQ((r.high - r.low) / r.step, r.values.size());
    EXPECT_EQ((r.high - r.low) % r.step, 0u);
  }
  SweepLevels allRefused{.startUs = kT0, .endUs = kT0, .levels = {kNoLevel, kNoLevel}};
  EXPECT_EQ(HeatmapRows(plan, allRefused), "");
}

TEST(Units, FrequenciesTakeHzKMOrG) {
  struct Case {
    const char* text;
    uint64_t hz;  // 0: refused
  } cases[] = {
      {"7050000", 7050000}, {"7050k", 7050000}, {"7.05M", 7050000}, {"7.05MHz", 7050000},
      {"7050khz", 7050000}, {"1.2G", 1200000000}, {"4g", 4000000000}, {"87.5M", 87500000},
      {"50k", 50000}, {"12.5kHz", 12500}, {"0.5", 1}, {"Hz", 0}, {"", 0}, {"-5M", 0},
      {"+5M", 0}, {"0", 0}, {"5X", 0}, {"5 M", 0}, {"1e6", 0}, {"200G", 0},
  };
  for (const Case& c : cases) {
    uint64_t hz = 0;
    EXPECT_EQ(ParseFrequency(c.text, &hz), c.hz != 0) << c.text;
    if (c.hz != 0) {
      EXPECT_EQ(hz, c.hz) << c.text;
    }
  }
  // On tessctl-scan's command line a bare number is MHz, as /F takes it;
  // a unit still says what it says.
  struct Mhz {
    const char* text;
    uint64_t hz;  // 0: refused
  } mhz[] = {
      {"88", 88'000'000}, {"0.1", 100'000}, {"101.55", 101'550'000}, {"0.0125", 12'500}, {"7050000", 0},
      {"50k", 50'000},    {"20Hz", 20},     {"7050000Hz", 7'050'000}, {"1.2G", 1'200'000'000}, {"0", 0},
  };
  for (const Mhz& c : mhz) {
    uint64_t hz = 0;
    EXPECT_EQ(ParseFrequency(c.text, &hz, kBareMHz), c.hz != 0) << c.text;
    if (c.hz != 0) {
      EXPECT_EQ(hz, c.hz) << c.text;
    }
  }
  EXPECT_EQ(FormatFrequency(101500000), "101.5 MHz");
  EXPECT_EQ(FormatFrequency(603000), "603 kHz");
  EXPECT_EQ(FormatFrequency(2000000000), "2 GHz");
  EXPECT_EQ(FormatFrequency(500), "500 Hz");
}

TEST(Units, ModesGoByTheOneShotProgramsNames) {
  const char* names[][2] = {{"cw", "c"}, {"am", "A"}, {"FMN", "n"}, {"fmw", "W"},
                            {"lsb", "l"}, {"Usb", "u"}, {"fmm", "m"}, {"fm6", "6"}};
  for (int16_t m = 0; m < 8; ++m) {
    EXPECT_EQ(ParseMode(names[m][0]), m);
    EXPECT_EQ(ParseMode(names[m][1]), m);
  }
  EXPECT_EQ(ParseMode("fm"), -1);
  EXPECT_EQ(ParseMode(""), -1);
  EXPECT_STREQ(ModeName(3), "FMW");
}

}  // namespace
}  // namespace tess::scan
