// Model identification: the version text markers, the identification byte
// ranges, the out-of-range path, and the bus probes that tell the
// bus-synthesizer models apart.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/bus_device.h"
#include "driver/fake_slots.h"

namespace tess {
namespace {

using test::BusDevice;
using test::CardRig;
using test::Responder;

std::vector<uint8_t> Text(const std::string& s, bool terminated = true) {
  std::vector<uint8_t> v(s.begin(), s.end());
  if (terminated) v.push_back(0);
  return v;
}

// An identification as SetUpModel starts it: model 266, no features, the
// first series' mode setter, the tuner and BFO replaced by fakes.
int16_t AddIdentifyRecord(CardRig& rig, uint16_t entryModel = 266) {
  return rig.AddRecord(0x180, [entryModel](Receiver& r) {
    test::PrepareFirstSeries(r, entryModel);
    r.opMode = SetMode1000;
  });
}

struct VersionCase {
  const char* name;
  std::string text;
  bool terminated;
  int32_t referenceHz;
  bool us;
};

class VersionText : public ::testing::TestWithParam<VersionCase> {};

TEST_P(VersionText, MarkersSetReferenceAndUsVersion) {
  CardRig rig;
  Responder resp(rig.card);
  resp.On(cmd::kVersionText, Text(GetParam().text, GetParam().terminated));
  int16_t h = AddIdentifyRecord(rig);
  ReadVersionString(h);
  const Receiver& r = *RecordOf(h);
  EXPECT_EQ(r.referenceHz, GetParam().referenceHz);
  EXPECT_EQ((r.info.features & FEAT_US_VERSION) != 0, GetParam().us);
  EXPECT_EQ(rig.card.sent, (std::vector<uint8_t>{0x0E}));
  EXPECT_EQ(rig.out.text, "");  // the text is not printed
}

const std::string k73(73, 'x');

INSTANTIATE_TEST_SUITE_P(
    Identify, VersionText,
    ::testing::Values(VersionCase{"PlainText", "TESS V1.3", true, 12800000, false},
                      VersionCase{"Vers201WithComma", "Vers 2.0.1, 03/97", true, 25600000, false},
                      VersionCase{"Vers201FollowedByDigit", "Vers 2.0.12 03/97", true, 12800000, false},
                      VersionCase{"CrystalMarkerInside", "ab25M-XTALcd", true, 25600000, false},
                      VersionCase{"Fcc", "V2 FCC", true, 12800000, true},
                      VersionCase{"FccIsCaseSensitive", "V2 fcc", true, 12800000, false},
                      VersionCase{"BothMarkers", "FCC 25M-XTAL", true, 25600000, true},
                      VersionCase{"MarkerEndsAtCharacter76", k73 + "FCC", true, 12800000, true},
                      VersionCase{"MarkerPastCharacter76", k73 + "xFCC", true, 12800000, false},
                      // A character that never comes ends the text.
                      VersionCase{"Unterminated", "FCC", false, 12800000, true}),
    [](const auto& info) { return info.param.name; });

TEST(VersionText, ReadsExactly76CharactersOfALongerText) {
  CardRig rig;
  Responder resp(rig.card);
  resp.On(cmd::kVersionText, Text(std::string(80, 'v')));
  int16_t h = AddIdentifyRecord(rig);
  ReadVersionString(h);
  EXPECT_EQ(rig.card.replies.size(), 5u);  // 4 characters and the 0 left unread
}

TEST(VersionText, BadHandleDoesNothing) {
  CardRig rig;
  ReadVersionString(3);
  EXPECT_TRUE(rig.card.sent.empty());
}

struct RangeCase {
  uint8_t id;
  uint16_t model;
};

class IdentificationByte : public ::testing::TestWithParam<RangeCase> {};

TEST_P(IdentificationByte, SelectsTheModelByRange) {
  CardRig rig;
  Responder resp(rig.card);
  resp.On(cmd::kVersionText, Text("V"));
  resp.On(cmd::kIdentify, {GetParam().id});
  int16_t h = AddIdentifyRecord(rig);
  IdentifyModel(h);
  EXPECT_EQ(RecordOf(h)->info.model, GetParam().model);
  EXPECT_EQ(resp.Text(), "0E | 47");
  EXPECT_EQ(rig.out.text, "");
}

INSTANTIATE_TEST_SUITE_P(Identify, IdentificationByte,
                         ::testing::Values(RangeCase{53, 522}, RangeCase{99, 522}, RangeCase{100, 512},
                                           RangeCase{121, 512}, RangeCase{122, 306}, RangeCase{190, 306},
                                           RangeCase{191, 266}, RangeCase{237, 266}));

// Out of range: the initialisation, a meter reading, and the record's mode,
// frequency and attenuator sent again.
struct OutOfRangeCase {
  const char* name;
  bool answersId;
  uint8_t id;
  int meter;  // -1: no reply
  uint16_t entryModel;
  uint16_t model;
};

class OutOfRange : public ::testing::TestWithParam<OutOfRangeCase> {};

TEST_P(OutOfRange, InitialisesAndResendsTheSettings) {
  const OutOfRangeCase& c = GetParam();
  CardRig rig;
  Responder resp(rig.card);
  resp.On(cmd::kVersionText, Text("V"));
  if (c.answersId) resp.On(cmd::kIdentify, {c.id});
  // When the initialisation's last byte and the meter query went out.
  uint64_t initEnd = 0;
  uint64_t meterQuery = 0;
  resp.OnFrame(0x67, [&](const Responder::Frame&) {
    initEnd = rig.machine.ElapsedTicks();
    return std::vector<uint8_t>{};
  });
  resp.OnFrame(cmd::kMeter, [&](const Responder::Frame&) {
    meterQuery = rig.machine.ElapsedTicks();
    return c.meter < 0 ? std::vector<uint8_t>{} : std::vector<uint8_t>{static_cast<uint8_t>(c.meter)};
  });
  int16_t h = AddIdentifyRecord(rig, c.entryModel);
  IdentifyModel(h);
  EXPECT_EQ(meterQuery - initEnd, 2u);  // 100 ms for the controller to take it
  EXPECT_EQ(RecordOf(h)->info.model, c.model);
  const std::vector<uint8_t> init = {0x56, 0x60, 0x6D, 0x2C, 0x6E, 0x00, 0x24, 0x6F, 0x1A, 0x77, 0x72, 0x5B, 0x67};
  std::vector<uint8_t> expected = {0x0E, 0x47};
  expected.insert(expected.end(), init.begin(), init.end());
  expected.insert(expected.end(), {0x42, 0x5F, 0x57});  // meter, AM, attenuator off
  EXPECT_EQ(test::Hex(rig.card.sent), test::Hex(expected));
  EXPECT_EQ(rig.out.text, "SetMode(1): SetFrequency(10000000): [tune 10000000] SetAtten(0): ");
}

INSTANTIATE_TEST_SUITE_P(
    Identify, OutOfRange,
    ::testing::Values(OutOfRangeCase{"Byte9Meter181", true, 9, 181, 266, 266},
                      OutOfRangeCase{"Byte238Meter182", true, 238, 182, 266, 266},
                      OutOfRangeCase{"Meter181SetsTheModel", true, 0, 181, 300, 266},
                      OutOfRangeCase{"Meter182KeepsTheModel", true, 255, 182, 300, 300},
                      // A silent identification query reads as 0.
                      OutOfRangeCase{"NoIdentificationReply", false, 0, 10, 266, 266},
                      // A silent meter query reads as 0: below 182.
                      OutOfRangeCase{"NoMeterReply", true, 0, -1, 300, 266}),
    [](const auto& info) { return info.param.name; });

// Identification bytes 10 to 52: two data-line senses, then bus probes.
struct ProbeCase {
  const char* name;
  uint8_t id;
  bool a;  // sense with latch 0xFF
  bool b;  // sense with latch 0xDF
  std::set<uint8_t> devices;
  uint16_t model;
  std::vector<std::vector<uint8_t>> transfers;
};

class BusProbe : public ::testing::TestWithParam<ProbeCase> {};

TEST_P(BusProbe, SensesAndTransfersDecideTheModel) {
  const ProbeCase& c = GetParam();
  CardRig rig;
  BusDevice dev(rig, 0xBD);
  dev.addresses = c.devices;
  std::vector<uint64_t> latchTicks;  // when each latch value was written
  dev.onLatch = [&](uint8_t v) {
    latchTicks.push_back(rig.machine.ElapsedTicks());
    if (v == 0xFF) rig.card.dataLine = c.a;
    if (v == 0xDF) rig.card.dataLine = c.b;
  };
  Responder& resp = dev.responder();
  resp.On(cmd::kVersionText, Text("V"));
  resp.On(cmd::kIdentify, {c.id});
  int16_t h = AddIdentifyRecord(rig);
  IdentifyModel(h);
  EXPECT_EQ(RecordOf(h)->info.model, c.model);
  ASSERT_GE(dev.latches.size(), 3u);
  EXPECT_EQ(dev.latches[0], 0xFF);
  EXPECT_EQ(dev.latches[1], 0xDF);
  EXPECT_EQ(dev.latches.back(), 0xBD);
  EXPECT_EQ(dev.transfers, c.transfers);
  // Each sense waits 100 ms (two tick changes) for the line to settle.
  EXPECT_EQ(latchTicks[1] - latchTicks[0], 2u);
  EXPECT_GE(latchTicks.back() - latchTicks[1], 2u);
}

const std::vector<uint8_t> kToC2 = {0xC2, 0x04, 0xA3, 0x99, 0x81};
const std::vector<uint8_t> kToC0 = {0xC0, 0x04, 0xA3, 0x99, 0x81};

INSTANTIATE_TEST_SUITE_P(
    Identify, BusProbe,
    ::testing::Values(ProbeCase{"HighHigh", 10, true, true, {}, 532, {}},
                      ProbeCase{"HighLow", 52, true, false, {}, 527, {}},
                      ProbeCase{"LowHigh", 30, false, true, {}, 768, {}},
                      ProbeCase{"DeviceAtC2", 30, false, false, {0xC2}, 562, {kToC2}},
                      ProbeCase{"DevicesAtBothTakeC2Only", 30, false, false, {0xC2, 0xC0}, 562, {kToC2}},
                      ProbeCase{"DeviceAtC0", 30, false, false, {0xC0}, 582, {{0xC2}, kToC0}},
                      ProbeCase{"NoDevice", 30, false, false, {}, 311, {{0xC2}, {0xC0}}}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace tess
