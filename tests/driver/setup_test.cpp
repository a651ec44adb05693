// Model set-up: every model's limits, features, synthesizer constants, slots
// and set-up bytes as one table, the US-only bytes, and the reference test of
// the first series.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/fake_slots.h"
#include "driver/responder.h"
#include "signal/signal.h"
#include "tuning/tuning.h"

namespace tess {
namespace {

using test::CardRig;
using test::Responder;

struct ModelRow {
  uint16_t code;
  int32_t minHz;
  int32_t maxHz;
  int32_t maxKHz;
  int16_t infoValueA;
  int16_t modeCount;
  int16_t bfoRange;
  int16_t ifShiftRange;
  uint32_t features;
  int16_t maxIfGain;
  int32_t referenceHz;  // starting from 12800000
  double crossoverHz;
  SignalOp signal;
  TuneOp tune;
  ModeOp mode;
  BfoOp bfo;
  AgcOp agc;
  IfGainOp ifGain;
  std::vector<uint8_t> bytes;  // sent by a warm set-up in AM
  const char* trace;
};

void PrintTo(const ModelRow& row, std::ostream* os) { *os << "model " << row.code; }

constexpr const char* kSeries2 = "Setting up series II receiver: ";
constexpr const char* kSeries2WithCalls = "Setting up series II receiver: SetIfGain2000(100): SetAgc2000(1): ";
const std::vector<uint8_t> kSeries2Bytes = {0x6B};
// 0x6B, IF gain 100, AGC on in AM.
const std::vector<uint8_t> kSeries2CallBytes = {0x6B, 0x0B, 0x7F, 0xFF, 0x6C, 0x6D, 0xC2, 0x6B};

ModelRow First(uint16_t code, int32_t minHz, int32_t maxHz, int32_t maxKHz, int16_t a, int16_t modes, int16_t bfoRange,
               int16_t ifShiftRange, uint32_t features, SignalOp signal, BfoOp bfo, std::vector<uint8_t> bytes) {
  return ModelRow{code,     minHz,         maxHz,          maxKHz,  a,     modes,  bfoRange,
                  ifShiftRange, features,  0,              12800000, 513000000.0, signal, TuneSeries1,
                  SetMode1000, bfo,        AgcNotSupported, IfGainNotSupported, std::move(bytes), ""};
}

ModelRow Second(uint16_t code, int32_t maxHz, int32_t maxKHz, int16_t modes, int16_t bfoRange, int16_t ifShiftRange,
                uint32_t features, int16_t maxIfGain, bool calls) {
  return ModelRow{code,          150000,       maxHz,        maxKHz,        1,
                  modes,         bfoRange,     ifShiftRange, features,      maxIfGain,
                  25600000,      808000000.0,  SignalSeries2, SetFreq2000,  SetMode2000,
                  SetBfo2000,    SetAgc2000,   SetIfGain2000, calls ? kSeries2CallBytes : kSeries2Bytes,
                  calls ? kSeries2WithCalls : kSeries2};
}

class ModelTable : public ::testing::TestWithParam<ModelRow> {};

TEST_P(ModelTable, WarmSetUpBuildsTheRowAndSendsItsBytes) {
  const ModelRow& row = GetParam();
  CardRig rig;
  int16_t h = rig.AddRecord(0x180, [&](Receiver& r) {
    SetModelCode(r, row.code);
    r.info.features = 0xFFFF;  // rebuilt from scratch
    r.referenceHz = 12800000;
    r.mode = kModeAm;
  });
  SetUpModel(h, 0);
  const Receiver& r = *RecordOf(h);
  const ReceiverInfo& i = r.info;
  EXPECT_EQ(i.model, row.code);
  EXPECT_EQ(i.minFrequencyHz, row.minHz);
  EXPECT_EQ(i.maxFrequencyHz, row.maxHz);
  EXPECT_EQ(int32_t{i.maxFrequencyKHz}, row.maxKHz);  // a copy: the field is unaligned
  EXPECT_EQ(i.infoValueA, row.infoValueA);
  EXPECT_EQ(i.modeCount, row.modeCount);
  EXPECT_EQ(i.bfoRange, row.bfoRange);
  EXPECT_EQ(i.ifShiftRange, row.ifShiftRange);
  EXPECT_EQ(i.features, row.features);
  EXPECT_EQ(i.maxIfGain, row.maxIfGain);
  EXPECT_EQ(r.referenceHz, row.referenceHz);
  EXPECT_EQ(r.crossoverHz, row.crossoverHz);
  EXPECT_EQ(r.opSignal, row.signal);
  EXPECT_EQ(r.opTune, row.tune);
  EXPECT_EQ(r.opMode, row.mode);
  EXPECT_EQ(r.opBfo, row.bfo);
  EXPECT_EQ(r.opAgc, row.agc);
  EXPECT_EQ(r.opIfGain, row.ifGain);
  EXPECT_EQ(test::Hex(rig.card.sent), test::Hex(row.bytes));
  EXPECT_EQ(rig.out.text, row.trace);

  // Every model.
  EXPECT_EQ(i.infoSize, 120u);
  EXPECT_EQ(i.driverVersion, 0x0232);
  EXPECT_EQ(i.maxVolume, 31);
  EXPECT_EQ(i.infoValueB, 50);
  EXPECT_EQ(i.infoValueC, 10);
  EXPECT_EQ(i.infoValueD, 1);
  EXPECT_EQ(i.infoValueE, 0);
  EXPECT_EQ(i.infoValueF, 0);
  EXPECT_EQ(i.infoValueG, 0);
  EXPECT_EQ(i.handle, h);
  EXPECT_EQ(uint32_t{i.modeList}, kModeListFarPtr);
  const int16_t* modes = FarToModeList(i.modeList);
  ASSERT_NE(modes, nullptr);
  for (int m = 0; m < kModeListLength; ++m) EXPECT_EQ(modes[m], m);
}

INSTANTIATE_TEST_SUITE_P(
    SetUp, ModelTable,
    ::testing::Values(
        First(256, 500000, 1300000000, 1300000, 100, 4, 3000, 0, 0x0000, SignalFirstSeries, SetBfoVoltage, {}),
        First(266, 500000, 1300000000, 1300000, 100, 4, 3000, 0, 0x0000, SignalByTable, SetBfoVoltage, {}),
        First(306, 150000, 1500000000, 1500000, 1, 6, 0, 3000, 0x000C, SignalByTable, SetBfo1000, {0x70, 0x59}),
        First(512, 150000, 1500000000, 1500000, 1, 6, 2000, 2000, 0x0004, SignalThirdSeries, SetBfoVoltage, {}),
        First(522, 150000, 1500000000, 1500000, 1, 6, 0, 3000, 0x000C, SignalThirdSeries, SetBfo1000, {0x70, 0x59}),
        Second(311, 1500000000, 1500000, 6, 0, 3000, 0x000C, 0, true),
        Second(527, 1600000000, 1600000, 6, 3000, 0, 0x0004, 0, true),
        Second(532, 1600000000, 1600000, 8, 3000, 0, 0x0304, 100, false),
        Second(562, 2100000000, 2600000, 8, 3000, 0, 0x0304, 100, false),
        Second(582, 2100000000, 4000000, 8, 3000, 0, 0x0304, 100, false),
        Second(768, 1500000000, 1500000, 8, 0, 3000, 0x030C, 100, false),
        // Codes between and beyond the known ones fall into the ranges.
        First(300, 500000, 1300000000, 1300000, 100, 4, 3000, 0, 0x0000, SignalByTable, SetBfoVoltage, {}),
        Second(307, 1500000000, 1500000, 6, 0, 3000, 0x000C, 0, true),
        Second(511, 1500000000, 1500000, 6, 0, 3000, 0x000C, 0, true),
        Second(523, 1600000000, 1600000, 6, 3000, 0, 0x0004, 0, true),
        Second(528, 1600000000, 1600000, 8, 3000, 0, 0x0304, 100, false),
        Second(767, 1600000000, 1600000, 8, 3000, 0, 0x0304, 100, false),
        Second(769, 1500000000, 1500000, 8, 0, 3000, 0x030C, 100, false)));

TEST(SetUp, SecondSeriesUpTo527SetsGainAndAgcInTheRecord) {
  CardRig rig;
  int16_t h = rig.AddRecord(0x180, [](Receiver& r) { SetModelCode(r, 527); });
  SetUpModel(h, 0);
  EXPECT_EQ(RecordOf(h)->ifGain, 100);
  EXPECT_EQ(RecordOf(h)->agc, 1);
}

TEST(SetUp, WarmSetUpKeepsAHigherReferenceAndClearsTheUsBit) {
  CardRig rig;
  int16_t h = rig.AddRecord(0x180, [](Receiver& r) {
    SetModelCode(r, 266);
    r.referenceHz = 25600000;
    r.info.features = FEAT_US_VERSION;
  });
  SetUpModel(h, 0);
  EXPECT_EQ(RecordOf(h)->referenceHz, 25600000);
  EXPECT_EQ(RecordOf(h)->info.features, 0u);
  EXPECT_TRUE(rig.card.sent.empty());
  EXPECT_EQ(rig.out.text, "");  // no reference test on a warm start
}

TEST(SetUp, WarmUsSecondSeriesSendsNoUsOnlyBytes) {
  CardRig rig;
  int16_t h = rig.AddRecord(0x180, [](Receiver& r) {
    SetModelCode(r, 562);
    r.info.features = FEAT_US_VERSION;
  });
  SetUpModel(h, 0);
  EXPECT_EQ(rig.card.sent, (std::vector<uint8_t>{0x6B}));
}

// Cold set-ups with identification. The receiver answers the version text
// and the identification byte; for 10 to 52 the data-line sense follows the
// latch value written before it.
struct ColdSetUpCase {
  const char* name;
  std::string version;
  uint8_t id;
  bool senseFF;
  bool senseDF;
  uint16_t model;
  std::vector<uint8_t> afterIdentification;  // set-up bytes sent after the probes
  const char* trace;
};

class ColdSetUp : public ::testing::TestWithParam<ColdSetUpCase> {};

TEST_P(ColdSetUp, SendsTheUsBytesOnlyToAUsVersion) {
  const ColdSetUpCase& c = GetParam();
  CardRig rig;
  Responder resp(rig.card);
  std::vector<uint8_t> text(c.version.begin(), c.version.end());
  text.push_back(0);
  resp.On(cmd::kVersionText, text);
  resp.On(cmd::kIdentify, {c.id});
  resp.OnFrame(cmd::kLatch, [&](const Responder::Frame& f) {
    if (f[1] == 0xFF) rig.card.dataLine = c.senseFF;
    if (f[1] == 0xDF) rig.card.dataLine = c.senseDF;
    return std::vector<uint8_t>{};
  });
  int16_t h = rig.AddRecord(0x180, [](Receiver& r) {
    r.referenceHz = 12800000;
    r.mode = kModeAm;
    r.frequencyArg = 10000000;
  });
  SetUpModel(h, 1);
  EXPECT_EQ(RecordOf(h)->info.model, c.model);
  std::vector<uint8_t> expected = {0x0E, 0x47};
  if (c.id <= 52) expected.insert(expected.end(), {0xF2, 0xFF, 0xF2, 0xDF, 0xF2, 0xBD});
  expected.insert(expected.end(), c.afterIdentification.begin(), c.afterIdentification.end());
  EXPECT_EQ(test::Hex(rig.card.sent), test::Hex(expected));
  EXPECT_EQ(rig.out.text, c.trace);
}

INSTANTIATE_TEST_SUITE_P(
    SetUp, ColdSetUp,
    ::testing::Values(
        ColdSetUpCase{"Us532", "V FCC", 30, true, true, 532, {0x6B, 0x7C, 0x12, 0x7B, 0x32}, kSeries2},
        ColdSetUpCase{"NonUs532", "V", 30, true, true, 532, {0x6B}, kSeries2},
        ColdSetUpCase{"Us527", "FCC", 30, true, false, 527,
                      {0x6B, 0x7C, 0x12, 0x7B, 0x32, 0x0B, 0x7F, 0xFF, 0x78, 0xC2}, kSeries2WithCalls},
        ColdSetUpCase{"NonUs768", "V", 30, false, true, 768, {0x6B}, kSeries2},
        // The version text already names the 25.6 MHz reference: no test.
        ColdSetUpCase{"Us306WithKnownReference", "Vers 2.0.1, FCC", 150, false, false, 306,
                      {0x70, 0x59, 0x7B, 0x00}, ""},
        ColdSetUpCase{"NonUs522WithKnownReference", "25M-XTAL", 60, false, false, 522, {0x70, 0x59}, ""}),
    [](const auto& info) { return info.param.name; });

// The reference test needs the real first-series tuner: it programs the
// synthesizer for 1.1 GHz assuming 12.8 MHz, and the lock detector on status
// bit 0x04 tells whether the receiver really has 25.6 MHz.
class ReferenceTest : public ::testing::TestWithParam<bool> {};

TEST_P(ReferenceTest, OutOfLockAt1100MHzMeans25M6ThenRetunes) {
  bool outOfLock = GetParam();
  CardRig rig;
  Responder resp(rig.card);
  resp.On(cmd::kVersionText, {'V', 0});
  resp.On(cmd::kIdentify, {200});  // model 266
  rig.card.dataLine = outOfLock;
  int16_t h = rig.AddRecord(0x180, [](Receiver& r) {
    r.referenceHz = 12800000;
    r.mode = kModeAm;
    r.frequencyArg = 10000000;
  });
  SetUpModel(h, 1);
  EXPECT_EQ(RecordOf(h)->referenceHz, outOfLock ? 25600000 : 12800000);
  // The record's frequency is tuned again after the test.
  const std::string& out = rig.out.text;
  EXPECT_NE(out.find("SetFrequency(10000000): "), std::string::npos) << out;
  EXPECT_GT(rig.card.sent.size(), 2u);  // the test tune went out
}

INSTANTIATE_TEST_SUITE_P(SetUp, ReferenceTest, ::testing::Bool());

TEST(SetUp, NotSupportedSlotsRefuseAndDoNothing) {
  CardRig rig;
  int16_t h = rig.AddRecord();
  Receiver before = *RecordOf(h);
  EXPECT_EQ(AgcNotSupported(h, 1), 0);
  EXPECT_EQ(IfGainNotSupported(h, 50), 0);
  EXPECT_EQ(RecordOf(h)->agc, before.agc);
  EXPECT_EQ(RecordOf(h)->ifGain, before.ifGain);
  EXPECT_TRUE(rig.card.sent.empty());
}

}  // namespace
}  // namespace tess
