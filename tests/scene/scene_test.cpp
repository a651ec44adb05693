// The virtual band: scene file parsing, what the receiver hears where, and
// the meter byte that the model's own reader turns back into the level.
#include "sim/scene.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "signal/signal.h"

namespace tess::sim {
namespace {

Scene Parse(const std::string& text) {
  Scene scene;
  std::string error;
  EXPECT_TRUE(ParseScene(text, "t.scene", &scene, &error)) << error;
  return scene;
}

TEST(SceneParse, ReadsStationsNoiseCommentsAndLineEnds) {
  Scene scene = Parse(
      "# a band\n"
      "\n"
      "noise 12   # floor\r\n"
      "7050000 3000 80 LSB,usb,Cw\n"
      "\t100000000\t200000\t90\n"
      "   145500000 12500 0 fmn   # silent carrier\n"
      "4294967295 1 120 fm6");  // last line without a line end
  EXPECT_EQ(scene.noise, 12);
  ASSERT_EQ(scene.stations.size(), 4u);
  const Station& ssb = scene.stations[0];
  EXPECT_EQ(ssb.frequencyHz, 7050000u);
  EXPECT_EQ(ssb.bandwidthHz, 3000u);
  EXPECT_EQ(ssb.level, 80);
  EXPECT_EQ(ssb.modes, ModeBit(kLsb) | ModeBit(kUsb) | ModeBit(kCw));
  EXPECT_EQ(ssb.line, 4);
  EXPECT_EQ(scene.stations[1].modes, kAllModes);
  EXPECT_EQ(scene.stations[2].level, 0);
  EXPECT_EQ(scene.stations[3].frequencyHz, 4294967295u);
  EXPECT_EQ(scene.stations[3].modes, ModeBit(kFm6));
}

TEST(SceneParse, EmptySceneHasDefaultNoise) {
  Scene scene = Parse("# nothing here\n\n");
  EXPECT_EQ(scene.noise, kDefaultNoiseLevel);
  EXPECT_TRUE(scene.stations.empty());
}

struct BadScene {
  const char* text;
  int line;
  const char* says;
};

class SceneParseError : public testing::TestWithParam<BadScene> {};

TEST_P(SceneParseError, NamesFileLineAndFault) {
  const BadScene& c = GetParam();
  Scene scene;
  scene.noise = 77;
  std::string error;
  EXPECT_FALSE(ParseScene(c.text, "band.scene", &scene, &error));
  std::string where = "band.scene:" + std::to_string(c.line) + ": ";
  EXPECT_EQ(error.rfind(where, 0), 0u) << error;
  EXPECT_NE(error.find(c.says), std::string::npos) << error;
  EXPECT_EQ(scene.noise, 77) << "a failed parse leaves the scene alone";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SceneParseError,
    testing::Values(
        BadScene{"7050000 3000\n", 1, "expected"},
        BadScene{"# ok\n7050000 3000 80 am extra\n", 2, "expected"},
        BadScene{"7050000 3000 121\n", 1, "level \"121\""},
        BadScene{"7050000 3000 -1\n", 1, "level \"-1\""},
        BadScene{"7050000 3000 8.5\n", 1, "level \"8.5\""},
        BadScene{"0 3000 80\n", 1, "frequency \"0\""},
        BadScene{"4294967296 3000 80\n", 1, "frequency \"4294967296\""},
        BadScene{"99999999999999999999999 3000 80\n", 1, "frequency"},
        BadScene{"7.05M 3000 80\n", 1, "frequency \"7.05M\""},
        BadScene{"+7050000 3000 80\n", 1, "frequency"},
        BadScene{"7050000 0 80\n", 1, "bandwidth \"0\""},
        BadScene{"7050000 3k 80\n", 1, "bandwidth \"3k\""},
        BadScene{"7050000 3000 80 ssb\n", 1, "unknown mode \"ssb\""},
        BadScene{"7050000 3000 80 lsb,,usb\n", 1, "empty mode"},
        BadScene{"7050000 3000 80 lsb,\n", 1, "empty mode"},
        BadScene{"noise\n", 1, "noise LEVEL"},
        BadScene{"noise 5 6\n", 1, "noise LEVEL"},
        BadScene{"noise 200\n", 1, "noise level \"200\""},
        BadScene{"noise 5\n\nnoise 6\n", 3, "twice"}));

TEST(SceneParse, NulByteInLineIsRejectedNotTruncated) {
  // A NUL must not end the line early and let the rest through.
  std::string text("100 1 1\n200\0 1 1\n", 17);
  Scene scene;
  std::string error;
  EXPECT_FALSE(ParseScene(text, "n", &scene, &error));
  EXPECT_EQ(error.rfind("n:2: ", 0), 0u) << error;
}

TEST(SceneLoad, MissingFileIsAnErrorNamingIt) {
  Scene scene;
  std::string error;
  EXPECT_FALSE(LoadScene("/nonexistent/dir/band.scene", &scene, &error));
  EXPECT_NE(error.find("/nonexistent/dir/band.scene"), std::string::npos) << error;
}

TEST(SceneLoad, SampleBandParses) {
  Scene scene;
  std::string error;
  ASSERT_TRUE(LoadScene(std::string(TESS_SOURCE_DIR) + "/examples/band.scene", &scene, &error)) << error;
  EXPECT_GE(scene.stations.size(), 10u);
  // Every station lies where the default receiver can tune it.
  for (const Station& s : scene.stations) {
    EXPECT_GE(s.frequencyHz, 500000u) << "line " << s.line;
    EXPECT_LE(s.frequencyHz, 1300000000u) << "line " << s.line;
  }
}

TEST(SceneLevel, BandEdgesModesOverlapAndNoise) {
  Scene scene = Parse(
      "noise 10\n"
      "1000000 2000 50 am\n"        // 999000..1001000
      "1000500 1001 70 cw,lsb\n"    // 1000000..1001001 (odd bandwidth: half-hertz edges)
      "2000000 1000 4\n");          // below the noise floor, every mode
  struct Case {
    double hz;
    uint8_t modes;
    int level;
  } cases[] = {
      {999000.0, ModeBit(kAm), 50},        // lower edge inclusive
      {998999.9, ModeBit(kAm), 10},
      {1001000.0, ModeBit(kAm), 50},       // upper edge inclusive
      {1001000.1, ModeBit(kAm), 10},
      {1000000.0, ModeBit(kAm), 50},       // the CW station is not heard in AM
      {1000000.0, ModeBit(kCw), 70},
      {999999.4, ModeBit(kCw), 10},        // 1000500 - 500.5
      {1001000.5, ModeBit(kLsb), 70},
      {1000700.0, ModeBit(kAm) | ModeBit(kCw), 70},  // overlap: the strongest
      {1000700.0, ModeBit(kFmw), 10},
      {2000000.0, kAllModes, 10},          // a station weaker than the floor
      {5e9, kAllModes, 10},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SceneLevel(scene, c.hz, c.modes), c.level) << c.hz << " modes " << int(c.modes);
  }
}

TEST(SceneMeter, ReaderFollowsModelCode) {
  struct Case {
    uint16_t model;
    MeterReader reader;
  } cases[] = {
      {256, MeterReader::kFirstSeries}, {266, MeterReader::kByTable},  {306, MeterReader::kByTable},
      {0, MeterReader::kByTable},       {307, MeterReader::kSeries2},  {311, MeterReader::kSeries2},
      {511, MeterReader::kSeries2},     {512, MeterReader::kThirdSeries}, {522, MeterReader::kThirdSeries},
      {523, MeterReader::kSeries2},     {768, MeterReader::kSeries2},  {65535, MeterReader::kSeries2},
  };
  for (const Case& c : cases) EXPECT_EQ(MeterReaderFor(c.model), c.reader) << c.model;
}

// The value the model's own reader gives for a reply byte.
int ReadBack(uint16_t model, int16_t mode, double hz, uint8_t reply) {
  switch (MeterReaderFor(model)) {
    case MeterReader::kFirstSeries: return SignalFirstSeriesValue(mode, reply);
    case MeterReader::kSeries2: return SignalSeries2Value(mode, hz, reply);
    case MeterReader::kByTable: return SignalByTableValue(mode, hz, reply);
    case MeterReader::kThirdSeries: return SignalThirdSeriesValue(mode, hz, reply);
  }
  return -1;
}

uint8_t CommandFor(uint16_t model, int16_t mode) {
  switch (MeterReaderFor(model)) {
    case MeterReader::kFirstSeries: return SignalFirstSeriesCommand(mode);
    case MeterReader::kSeries2: return SignalSeries2Command(mode);
    case MeterReader::kByTable: return SignalByTableCommand(mode);
    case MeterReader::kThirdSeries: return SignalThirdSeriesCommand(mode);
  }
  return 0;
}

uint8_t DemodulatorFor(int16_t mode) {
  constexpr uint8_t kDemod[8] = {0x5E, 0x5F, 0x60, 0x61, 0x5E, 0x5E, 0x61, 0x60};
  return kDemod[mode];
}

// For every reader family, in the modes and bands that family tells apart,
// the byte the scene answers reads back as the station's level (within the
// calibration's resolution near that level), and as the floor off the
// station.
TEST(SceneMeter, ReplyReadsBackAsTheLevel) {
  // tolerance: half the reader's step between neighbouring bytes near these
  // levels (the narrow-FM law inside 400..1114 MHz on the second series is
  // an exponential that moves by 9 per byte near the top).
  struct Case {
    uint16_t model;
    int16_t mode;
    double hz;
    int tolerance;
  } cases[] = {
      {256, kAm, 10e6, 3},    {256, kFmn, 145e6, 3},  {256, kFmw, 100e6, 3},  {256, kCw, 7e6, 3},
      {266, kAm, 1e6, 3},     {266, kAm, 125e6, 3},   {266, kFmw, 100e6, 3},  {266, kFmn, 400e6, 3},
      {306, kUsb, 14e6, 3},   {306, kAm, 1.2e9, 3},
      {512, kAm, 1e9, 3},     {512, kFmw, 1e9, 3},    {522, kFmn, 145e6, 3},  {522, kLsb, 7e6, 3},
      {311, kAm, 100e6, 3},   {532, kFmw, 100e6, 3},  {562, kFmn, 145e6, 3},  {582, kUsb, 500e6, 3},
      {768, kFm6, 450e6, 5},  {532, kFmm, 900e6, 3},  {527, kCw, 14e6, 3},
  };
  for (const Case& c : cases) {
    for (int level : {0, 10, 35, 60, 85, 100}) {
      Scene scene;
      scene.noise = 3;
      Station station;
      station.frequencyHz = static_cast<uint32_t>(c.hz);
      station.bandwidthHz = 10000;
      station.level = level;
      station.line = 1;
      scene.stations.push_back(station);
      uint8_t command = CommandFor(c.model, c.mode);
      std::optional<uint8_t> reply =
          SceneMeterReply(scene, c.model, command, ModesOfDemodulator(DemodulatorFor(c.mode)), c.hz);
      ASSERT_TRUE(reply.has_value()) << c.model;
      int got = ReadBack(c.model, c.mode, c.hz, *reply);
      EXPECT_NEAR(got, level, c.tolerance) << "model " << c.model << " mode " << c.mode << " at " << c.hz
                                           << " level " << level << " reply " << int(*reply);
    }
  }
}

TEST(SceneMeter, OffStationReadsTheFloor) {
  Scene scene = Parse("noise 20\n100000000 200000 90\n");
  for (uint16_t model : {256, 266, 512, 532}) {
    uint8_t command = CommandFor(model, kAm);
    auto on = SceneMeterReply(scene, model, command, ModesOfDemodulator(0x5F), 100e6);
    auto off = SceneMeterReply(scene, model, command, ModesOfDemodulator(0x5F), 101e6);
    ASSERT_TRUE(on && off);
    EXPECT_NEAR(ReadBack(model, kAm, 100e6, *on), 90, 3) << model;
    EXPECT_NEAR(ReadBack(model, kAm, 101e6, *off), 20, 3) << model;
  }
}

// The demodulator alone does not tell FMN from FM6 or FMW from FMM; the
// meter command the program sends does, where the reader treats them
// differently. A station heard only in one of the pair must then be heard
// in that one only.
TEST(SceneMeter, MeterCommandTellsTheModeOfSharedDetectors) {
  Scene scene = Parse("noise 0\n100000000 200000 100 fmw\n145500000 12500 100 fmn\n");
  // First-series formula reader: 0x10 is FMW, 0x11 the other FM modes.
  auto fmw = SceneMeterReply(scene, 256, 0x10, ModesOfDemodulator(0x61), 100e6);
  auto fmm = SceneMeterReply(scene, 256, 0x11, ModesOfDemodulator(0x61), 100e6);
  ASSERT_TRUE(fmw && fmm);
  EXPECT_NEAR(SignalFirstSeriesValue(kFmw, *fmw), 100, 3);
  EXPECT_NEAR(SignalFirstSeriesValue(kFmm, *fmm), 0, 3);
  // Table reader: FMN is measured with 0x41, FM6 with 0x42.
  auto fmn = SceneMeterReply(scene, 266, 0x41, ModesOfDemodulator(0x60), 145.5e6);
  auto fm6 = SceneMeterReply(scene, 266, 0x42, ModesOfDemodulator(0x60), 145.5e6);
  ASSERT_TRUE(fmn && fm6);
  EXPECT_NEAR(SignalByTableValue(kFmn, 145.5e6, *fmn), 100, 3);
  EXPECT_NEAR(SignalByTableValue(kFm6, 145.5e6, *fm6), 0, 3);
}

TEST(SceneMeter, CommandTheReaderNeverSendsIsNotAnswered) {
  Scene scene = Parse("100000000 200000 100\n");
  // The second-series reader measures with 0x41 and 0x42 only.
  EXPECT_FALSE(SceneMeterReply(scene, 532, 0x10, kAllModes, 100e6).has_value());
  EXPECT_FALSE(SceneMeterReply(scene, 532, 0x11, kAllModes, 100e6).has_value());
  // Before any demodulator command the mode is taken from the meter command.
  auto reply = SceneMeterReply(scene, 532, 0x41, ModesOfDemodulator(0x00), 100e6);
  ASSERT_TRUE(reply.has_value());
  EXPECT_NEAR(SignalSeries2Value(kFmn, 100e6, *reply), 100, 3);
}

}  // namespace
}  // namespace tess::sim
