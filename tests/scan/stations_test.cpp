// The station finder and the noise floor it measures.
#include "scan/stations.h"

#include <gtest/gtest.h>

#include <ostream>

#include "scan/sweep.h"

namespace tess::scan {
namespace {

constexpr int16_t R = kNoLevel;

}  // namespace

void PrintTo(const Station& s, std::ostream* os) { *os << s.hz << " Hz level " << s.level << " width " << s.widthHz; }

namespace {

TEST(NoiseFloor, IsTheMedianOfTheLevelsRead) {
  struct Case {
    std::vector<int16_t> levels;
    int floor;
  } cases[] = {
      {{5, 5, 90, 5, 6}, 5},
      {{5, 9, 7, 8}, 7},         // even count: the lower middle
      {{R, 30, R, 10, 20}, 20},  // refused steps do not count
      {{R, R}, -1},
      {{}, -1},
  };
  for (const Case& c : cases) EXPECT_EQ(NoiseFloor(c.levels), c.floor);
}

TEST(FindStations, ARunAboveTheMarginIsOneStationAtTheMiddleOfItsPeak) {
  struct Case {
    const char* what;
    std::vector<int16_t> levels;
    int margin;
    std::vector<Station> expected;
  } cases[] = {
      {"flat noise invents nothing", {5, 5, 6, 5, 4, 5, 5, 6}, 10, {}},
      {"a plateau: its middle step, width all of its steps",
       {5, 5, 85, 85, 85, 85, 85, 5, 5, 5}, 10, {{1040, 85, 50}}},
      {"an even plateau: between its middle steps", {5, 40, 60, 60, 30, 5, 5, 5}, 10, {{1025, 60, 40}}},
      {"two stations apart", {5, 70, 5, 5, 5, 5, 5, 40, 40, 5}, 10, {{1010, 70, 10}, {1075, 40, 20}}},
      {"below the margin is noise", {5, 14, 5, 5, 15, 5}, 10, {{1040, 15, 10}}},
      {"a refused step splits a run", {5, 50, R, 60, 5, 5, 5}, 10, {{1010, 50, 10}, {1030, 60, 10}}},
      {"a station at the first and last step", {50, 5, 5, 5, 5, 66}, 10, {{1000, 50, 10}, {1050, 66, 10}}},
      {"a margin below 1 counts as 1", {5, 6, 5, 5}, 0, {{1010, 6, 10}}},
  };
  for (const Case& c : cases) {
    Stations s = FindStations(1000, 10, c.levels, c.margin);
    EXPECT_EQ(s.found, c.expected) << c.what;
  }
}

TEST(FindStations, AllRefusedHasNoFloorAndNoStations) {
  Stations s = FindStations(1000, 10, std::vector<int16_t>{R, R, R}, 10);
  EXPECT_EQ(s.noiseFloor, -1);
  EXPECT_TRUE(s.found.empty());
}

TEST(FindStations, FrequenciesAboveTwoGigahertzStayExact) {
  std::vector<int16_t> levels(11, 5);
  levels[7] = 80;
  Stations s = FindStations(3999000000, 100000, levels, 10);
  ASSERT_EQ(s.found.size(), 1u);
  EXPECT_EQ(s.found[0].hz, 3999700000u);
}

// A station on a channel is reported on that channel, whatever the steps:
// the FM broadcast run as the card reads it (it tunes a few kHz below the
// frequency asked, so the run reaches one step further above the station
// than below), medium wave in steps that miss the 9 kHz channels, the air
// band's 8.33 kHz channels, and a raster the caller gives.
TEST(FindStationsOnRaster, AStationOnAChannelIsReportedOnIt) {
  struct Case {
    const char* what;
    uint64_t start, step;
    std::vector<int16_t> levels;
    int16_t mode;
    Raster raster;
    std::vector<uint64_t> hz;
  } cases[] = {
      {"FM in 100 kHz steps, the even run of 88.1 and 88.2", 88'000'000, 100'000, {5, 86, 86, 5, 5, 5, 5}, 3, {},
       {88'100'000}},
      {"FM in 50 kHz steps, 88.05 to 88.2", 87'900'000, 50'000, {5, 5, 5, 86, 86, 86, 86, 5, 5, 5}, 3, {},
       {88'100'000}},
      {"FM in 100 kHz steps off the channels", 87'950'000, 100'000, {5, 70, 70, 5, 5, 5, 5, 5}, 3, {}, {88'100'000}},
      {"medium wave in 2 kHz steps", 600'000, 2'000, {5, 5, 62, 62, 62, 62, 5, 5, 5, 5, 5}, 1, {}, {603'000}},
      {"air band, 8.33 kHz", 118'000'000, 1'000, {5, 5, 5, 5, 5, 5, 5, 5, 66, 66, 5, 5, 5, 5}, 1, RasterOfHz(8'330),
       {118'008'333}},
      {"a raster given: 10 kHz", 1'000'000, 5'000, {5, 5, 50, 50, 5, 5, 5}, 1, Raster{10'000, 1}, {1'010'000}},
      {"FM, the meter wandering by a level", 87'900'000, 100'000, {5, 5, 66, 67, 5, 6, 5}, 3, {}, {88'100'000}},
      {"FM, a level three below the peak is not among the strongest", 87'900'000, 100'000, {5, 5, 64, 67, 5, 6, 5},
       3, {}, {88'200'000}},
      {"telegraphy has no channels: the middle of the peak", 7'000'000, 500, {5, 5, 5, 60, 60, 5, 5, 5}, 0, {},
       {7'001'750}},
      {"a channel beyond the peak's reach: the middle of the peak", 88'000'000, 10'000,
       {5, 5, 5, 5, 80, 5, 5, 5, 5, 5}, 3, {}, {88'040'000}},
  };
  for (const Case& c : cases) {
    Stations s = FindStationsOnRaster(c.start, c.step, c.levels, 10, c.mode, c.raster);
    std::vector<uint64_t> hz;
    for (const Station& st : s.found) hz.push_back(st.hz);
    EXPECT_EQ(hz, c.hz) << c.what;
  }
}

TEST(Raster, SnapsToTheNearestChannelTiesToTheLower) {
  struct Case {
    uint64_t hz;
    Raster raster;
    uint64_t channel;
  } cases[] = {
      {88'149'999, {100'000, 1}, 88'100'000}, {88'150'000, {100'000, 1}, 88'100'000},
      {88'150'001, {100'000, 1}, 88'200'000}, {145'506'250, {12'500, 1}, 145'500'000},
      {118'012'000, RasterOfHz(8'333), 118'008'333}, {118'013'000, RasterOfHz(8'333), 118'016'667},
      {1'000, {9'000, 1}, 0}, {123'456, {}, 123'456},
  };
  for (const Case& c : cases) EXPECT_EQ(SnapToRaster(c.hz, c.raster), c.channel) << c.hz;
  EXPECT_EQ(RasterOfHz(8'330), (Raster{25'000, 3}));
  EXPECT_EQ(RasterOfHz(8'333).SpacingHz(), 8'333u);
  EXPECT_EQ(RasterOfHz(12'500), (Raster{12'500, 1}));
}

TEST(Raster, TheBandTableGoesByFrequencyAndMode) {
  struct Case {
    uint64_t hz;
    int16_t mode;
    uint64_t spacing;  // 0: none
  } cases[] = {
      {909'000, 1, 9'000},       {909'000, 0, 0},          {6'070'000, 1, 5'000},   {7'030'000, 0, 0},
      {101'500'000, 3, 100'000}, {101'500'000, 2, 0},      {124'350'000, 1, 25'000}, {145'500'000, 2, 12'500},
      {145'500'000, 6, 12'500},  {156'800'000, 2, 25'000}, {446'006'250, 2, 6'250}, {433'500'000, 7, 12'500},
      {14'230'000, 5, 0},        {1'200'000'000, 2, 0},    {909'000, -1, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BandRaster(c.hz, c.mode).num, c.spacing) << c.hz << " mode " << c.mode;
  }
}

}  // namespace
}  // namespace tess::scan
