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

}  // namespace
}  // namespace tess::scan
