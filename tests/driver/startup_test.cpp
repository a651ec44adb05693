// Start-up of a receiver: the warm path from the stored settings block, the
// fall back to a cold start, the cold start's order, and writing the block
// back on close.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "driver/responder.h"
#include "tuning/tuning.h"

namespace tess {
namespace {

using test::AnswerWarm;
using test::BlockWithChecksum;
using test::CardRig;
using test::kBlock266;
using test::Responder;


// The commands of the warm path up to the end of the block read.
std::vector<uint8_t> WarmReadCommands() {
  std::vector<uint8_t> c = {0x07, 0x0A, 0x89};
  for (int i = 0; i < 16; ++i) c.push_back(0x12);
  return c;
}

TEST(WarmStart, ReadsStateVolumeAndBlockAndRebuildsTheRecord) {
  CardRig rig;
  Responder resp(rig.card);
  AnswerWarm(resp, kBlock266, /*power=*/3, /*volume=*/9);
  int16_t h = rig.AddRecord();
  ASSERT_EQ(ProbeReceiver(h), 1);

  std::vector<Responder::Frame> expected = {{0x07}, {0x0A}, {0x89}};
  for (uint8_t i = 0; i < 16; ++i) expected.push_back({0x12, static_cast<uint8_t>(0xB0 + i)});
  EXPECT_EQ(resp.frames, expected) << resp.Text();
  EXPECT_TRUE(rig.card.controlWrites.empty());  // no reset
  EXPECT_EQ(rig.out.text, "");

  Receiver* r = RecordOf(h);
  EXPECT_EQ(r->power, 3);
  EXPECT_EQ(r->volume, 9);
  EXPECT_EQ(r->frequencyArg, 10000000);
  EXPECT_EQ(r->frequencyHz, 10000000.0);
  EXPECT_EQ(r->tunedFrequencyHz, 10000000.0);
  EXPECT_EQ(r->mode, 1);
  EXPECT_EQ(r->info.model, 266);
  EXPECT_EQ(r->info.infoSize, 120u);
  EXPECT_EQ(r->referenceHz, 12800000);
  EXPECT_EQ(r->volumePending, 0);
  EXPECT_EQ(r->opTune, TuneSeries1);
}

// One block field decoded, per case: the first 15 bytes and what the record
// must hold afterwards.
struct BlockCase {
  const char* name;
  std::vector<uint8_t> first15;
  std::function<void(const Receiver&)> check;
};

std::vector<uint8_t> Block(uint16_t model, uint8_t mode, uint8_t flags, int16_t word, uint8_t ifGain = 0,
                           std::vector<uint8_t> freq = {0x80, 0x96, 0x98, 0x00},
                           std::vector<uint8_t> spare = {0, 0, 0, 0}) {
  auto w = static_cast<uint16_t>(word);
  return {freq[0],  freq[1],  freq[2], freq[3], mode, flags, static_cast<uint8_t>(w & 0xFF),
          static_cast<uint8_t>(w >> 8), ifGain, spare[0], spare[1], spare[2], spare[3],
          static_cast<uint8_t>(model & 0xFF), static_cast<uint8_t>(model >> 8)};
}

class WarmBlock : public ::testing::TestWithParam<BlockCase> {};

TEST_P(WarmBlock, DecodesIntoTheRecord) {
  CardRig rig;
  Responder resp(rig.card);
  AnswerWarm(resp, BlockWithChecksum(GetParam().first15));
  int16_t h = rig.AddRecord();
  ASSERT_EQ(ProbeReceiver(h), 1);
  ASSERT_TRUE(rig.card.controlWrites.empty()) << "took the cold path";
  GetParam().check(*RecordOf(h));
}

INSTANTIATE_TEST_SUITE_P(
    Startup, WarmBlock,
    ::testing::Values(
        BlockCase{"TenHzUnits", Block(266, 1, 0, 0, 0, {0x40, 0x42, 0x0F, 0x80}),
                  [](const Receiver& r) {
                    EXPECT_EQ(static_cast<uint32_t>(r.frequencyArg), 0x800F4240u);
                    EXPECT_EQ(r.frequencyHz, 10000000.0);
                    EXPECT_EQ(r.tunedFrequencyHz, 10000000.0);
                  }},
        BlockCase{"FlagsEachToZeroOrOne", Block(266, 1, 0x0F, 0),
                  [](const Receiver& r) {
                    EXPECT_EQ(r.atten, 1);
                    EXPECT_EQ(r.mute, 1);
                    EXPECT_EQ(r.muted, 1);
                    EXPECT_EQ(r.agc, 1);
                    EXPECT_EQ(r.referenceHz, 12800000);
                    EXPECT_EQ(r.info.features, 0u);
                  }},
        BlockCase{"Reference25M6Flag", Block(266, 1, 0x40, 0),
                  [](const Receiver& r) { EXPECT_EQ(r.referenceHz, 25600000); }},
        BlockCase{"UsFlagSetAfterTheSetUp", Block(512, 1, 0x80, 0),
                  [](const Receiver& r) { EXPECT_EQ(r.info.features, FEAT_US_VERSION | FEAT_IF_SHIFT); }},
        BlockCase{"Model266WordIsBfoInCw", Block(266, 0, 0, -1500),
                  [](const Receiver& r) {
                    EXPECT_EQ(r.bfo, -1500);
                    EXPECT_EQ(r.ifShift, 0);
                  }},
        BlockCase{"Model266WordIsBfoInAm", Block(266, 1, 0, 1200),
                  [](const Receiver& r) {
                    EXPECT_EQ(r.bfo, 1200);
                    EXPECT_EQ(r.ifShift, 0);
                  }},
        BlockCase{"Model512WordIsBfoInCw", Block(512, 0, 0, 700),
                  [](const Receiver& r) {
                    EXPECT_EQ(r.bfo, 700);
                    EXPECT_EQ(r.ifShift, 0);
                  }},
        BlockCase{"Model512WordIsIfShiftInUsb", Block(512, 5, 0, -900),
                  [](const Receiver& r) {
                    EXPECT_EQ(r.ifShift, -900);
                    EXPECT_EQ(r.bfo, 0);
                  }},
        BlockCase{"Model522WordIsIfShiftEvenInCw", Block(522, 0, 0, 2500),
                  [](const Receiver& r) {
                    EXPECT_EQ(r.ifShift, 2500);
                    EXPECT_EQ(r.bfo, 0);
                  }},
        BlockCase{"SpareBytesIgnoredButChecksummed", Block(266, 2, 0, 0, 0, {0x80, 0x96, 0x98, 0x00}, {9, 8, 7, 6}),
                  [](const Receiver& r) {
                    EXPECT_EQ(r.mode, 2);
                    EXPECT_EQ(r.info.model, 266);
                  }},
        BlockCase{"IfGainByteOverridesTheSetUpsGain", Block(311, 1, 0, 0, 37),
                  [](const Receiver& r) {
                    EXPECT_EQ(r.ifGain, 37);
                    EXPECT_EQ(r.agc, 1);  // from the set-up's AGC call
                    EXPECT_EQ(r.referenceHz, 25600000);
                  }}),
    [](const auto& info) { return info.param.name; });

TEST(WarmStart, StoredMutedStateMakesAnUnmuteSendTheByte) {
  CardRig rig;
  Responder resp(rig.card);
  AnswerWarm(resp, BlockWithChecksum(Block(266, 1, 0x04, 0)));
  int16_t h = rig.AddRecord();
  ASSERT_EQ(ProbeReceiver(h), 1);
  resp.Clear();
  EXPECT_EQ(SetMute(h, 0), 1);
  EXPECT_EQ(rig.card.sent, (std::vector<uint8_t>{0x50}));
}

TEST(WarmStart, UsSecondSeriesGetsNoUsOnlySetUpBytes) {
  CardRig rig;
  Responder resp(rig.card);
  AnswerWarm(resp, BlockWithChecksum(Block(311, 1, 0x80, 0, 100)));
  int16_t h = rig.AddRecord();
  ASSERT_EQ(ProbeReceiver(h), 1);
  std::vector<uint8_t> expected = WarmReadCommands();
  // 0x6B, IF gain 100, AGC on in AM through the non-US bytes: the US bit is
  // only set after the set-up.
  std::vector<uint8_t> setup = {0x6B, 0x0B, 0x7F, 0xFF, 0x6C, 0x6D, 0xC2, 0x6B};
  std::vector<uint8_t> tail(rig.card.sent.end() - static_cast<long>(setup.size()), rig.card.sent.end());
  EXPECT_EQ(test::Hex(tail), test::Hex(setup));
  EXPECT_EQ(resp.Commands().size(), expected.size() + 5) << resp.Text();
  EXPECT_EQ(RecordOf(h)->info.features & FEAT_US_VERSION, FEAT_US_VERSION);
  EXPECT_EQ(rig.out.text, "Setting up series II receiver: SetIfGain2000(100): SetAgc2000(1): ");
}

// Commands that belong to this start-up sequence, in order; the bytes of
// tuning and BFO (done elsewhere) are left out.
std::vector<uint8_t> Landmarks(const Responder& resp) {
  static const std::set<uint8_t> kMine = {0x07, 0x0A, 0x89, 0x12, 0x0D, 0x08, 0x00, 0x6A, 0x69, 0x51,
                                          0x50, 0x0E, 0x47, 0x56, 0x57, 0x5F, 0x06, 0x03};
  std::vector<uint8_t> out;
  for (uint8_t c : resp.Commands()) {
    if (kMine.count(c)) out.push_back(c);
  }
  return out;
}

// A receiver that needs a cold start: it answers the link reset, the
// synchronisation (if `syncs`), reports itself off at first and answers the
// power-state query once powered, and identifies as a model 266.
void AnswerCold(Responder& resp, bool syncs) {
  if (syncs) resp.On(cmd::kSync, {0x55, 0xAA});
  auto powered = std::make_shared<bool>(false);
  resp.OnFrame(cmd::kPowerOn, [powered](const Responder::Frame&) {
    *powered = true;
    return std::vector<uint8_t>{};
  });
  resp.OnFrame(cmd::kPowerState, [powered](const Responder::Frame&) { return std::vector<uint8_t>{*powered ? uint8_t{1} : uint8_t{0}}; });
  resp.On(cmd::kVersionText, std::vector<uint8_t>{'V', '1', 0});
  resp.On(cmd::kIdentify, {200});
}

struct ColdCase {
  const char* name;
  std::function<void(Responder&)> warmAnswers;  // what the warm attempt sees
  bool syncs;
  int syncCommands;
};

class ColdPath : public ::testing::TestWithParam<ColdCase> {};

TEST_P(ColdPath, ResetsAndRunsTheColdStartInItsFixedOrder) {
  CardRig rig;
  Responder resp(rig.card);
  GetParam().warmAnswers(resp);
  AnswerCold(resp, GetParam().syncs);
  // When the power-up ends (0x00) and when the mute goes on (0x51).
  uint64_t powerUpEnd = 0;
  uint64_t muteOn = 0;
  resp.OnFrame(cmd::kFiller, [&](const Responder::Frame&) {
    powerUpEnd = rig.machine.ElapsedTicks();
    return std::vector<uint8_t>{};
  });
  resp.OnFrame(cmd::kMuteOn, [&](const Responder::Frame&) {
    if (muteOn == 0) muteOn = rig.machine.ElapsedTicks();
    return std::vector<uint8_t>{};
  });
  int16_t h = rig.AddRecord();
  ASSERT_EQ(ProbeReceiver(h), 1);
  // The power-up's own 100 ms and the 300 ms after it: 2 + 6 tick changes.
  EXPECT_EQ(muteOn - powerUpEnd, 8u);
  EXPECT_EQ(rig.card.controlWrites, (std::vector<uint8_t>{1, 0}));

  std::vector<uint8_t> landmarks = Landmarks(resp);
  auto cold = std::find(landmarks.begin(), landmarks.end(), 0x0D);
  ASSERT_NE(cold, landmarks.end()) << resp.Text();
  std::vector<uint8_t> expected(static_cast<size_t>(GetParam().syncCommands), 0x0D);
  std::vector<uint8_t> rest = {
      // Power-up. Its volume setting is refused: the limits are not set up
      // yet (maximum volume 0), so the preamble stays pending for the first
      // volume setting after the start.
      0x0A, 0x08, 0x0A, 0x00,
      0x51,                    // mute on through identification and set-up
      0x0E, 0x47,              // version text, identification byte
      0x57,                    // attenuator off
      0x50,                    // the requested mute (off)
      0x5F,                    // mode AM
      0x06, 0x03};
  expected.insert(expected.end(), rest.begin(), rest.end());
  EXPECT_EQ(test::Hex(std::vector<uint8_t>(cold, landmarks.end())), test::Hex(expected)) << resp.Text();
  // The settings go out after the set-up, the frequency last.
  const std::string& out = rig.out.text;
  size_t atten = out.find("SetAtten(0): ");
  size_t unmute = out.find("UpdateMute(0): ");
  size_t mode = out.find("SetMode(1): ");
  size_t frequency = out.rfind("SetFrequency(10000000): ");
  ASSERT_NE(frequency, std::string::npos) << out;
  EXPECT_TRUE(out.starts_with("UpdateMute(1): ") && atten < unmute && unmute < mode && mode < frequency) << out;

  Receiver* r = RecordOf(h);
  EXPECT_EQ(r->info.model, 266);
  EXPECT_EQ(r->mode, 1);
  EXPECT_EQ(r->volume, 5);
  EXPECT_EQ(r->power, 1);
  EXPECT_EQ(r->frequencyArg, 10000000);
  EXPECT_EQ(r->mute, 0);
  EXPECT_EQ(r->muted, 0);
  EXPECT_EQ(r->volumePending, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Startup, ColdPath,
    ::testing::Values(
        ColdCase{"NotRunning", [](Responder& r) { r.On(cmd::kStateQuery, {0}); }, true, 8},
        ColdCase{"SilentToStateQuery", [](Responder&) {}, true, 8},
        ColdCase{"ChecksumMismatch",
                 [](Responder& r) {
                   auto bad = kBlock266;
                   bad[15] ^= 1;
                   AnswerWarm(r, bad);
                 },
                 true, 8},
        // A block whose last byte never arrives reads as zeros with a
        // matching checksum; it must not pass for a stored block.
        ColdCase{"LastBlockByteMissing",
                 [](Responder& r) {
                   AnswerWarm(r, std::vector<uint8_t>(16, 0));
                   r.OnFrame(cmd::kReadBlock, [](const Responder::Frame& f) {
                     return f[1] == 0xBF ? std::vector<uint8_t>{} : std::vector<uint8_t>{0};
                   });
                 },
                 true, 8},
        ColdCase{"WholeBlockMissing",
                 [](Responder& r) {
                   r.On(cmd::kStateQuery, {1});
                   r.On(cmd::kReadVolume, {0});
                 },
                 true, 8},
        // Eight attempts of four ticks; each unanswered 0x0D costs two.
        ColdCase{"SyncNeverAnswered", [](Responder& r) { r.On(cmd::kStateQuery, {0}); }, false, 16}),
    [](const auto& info) { return info.param.name; });

TEST(ColdPath, NoGreetingAfterTheResetMeansNoReceiver) {
  CardRig rig;
  rig.card.greetOnReset = false;
  int16_t h = rig.AddRecord();
  EXPECT_EQ(ProbeReceiver(h), 0);
  EXPECT_EQ(rig.card.sent, (std::vector<uint8_t>{0x07}));
}

TEST(ReadPowerState, SerialLinkExchangesNothing) {
  CardRig rig;
  int16_t h = rig.AddRecord(0x180, [](Receiver& r) {
    r.info.linkKind = 1;
    r.portArg = 1;
  });
  std::vector<pc::Machine::PortAccess> trace;
  rig.machine.SetPortTrace(&trace);
  EXPECT_EQ(ReadPowerState(h), 1);
  EXPECT_TRUE(trace.empty());
}

// The warm path's two queries: the reply byte zero-extended, a reply that
// does not come read as 0.
struct QueryCase {
  const char* name;
  uint8_t command;
  int16_t (*query)(int16_t);
  bool answers;
  int16_t expected;
};

class WarmQuery : public ::testing::TestWithParam<QueryCase> {};

TEST_P(WarmQuery, ReturnsTheReplyByte) {
  const QueryCase& c = GetParam();
  CardRig rig;
  Responder resp(rig.card);
  if (c.answers) resp.On(c.command, {0xC8});
  int16_t h = rig.AddRecord();
  EXPECT_EQ(c.query(h), c.expected);
  EXPECT_EQ(rig.card.sent, (std::vector<uint8_t>{c.command}));
}

INSTANTIATE_TEST_SUITE_P(Startup, WarmQuery,
                         ::testing::Values(QueryCase{"PowerState", cmd::kPowerState, ReadPowerState, true, 200},
                                           QueryCase{"PowerStateMissing", cmd::kPowerState, ReadPowerState, false, 0},
                                           QueryCase{"Volume", cmd::kReadVolume, ReadVolume, true, 200},
                                           QueryCase{"VolumeMissing", cmd::kReadVolume, ReadVolume, false, 0}),
                         [](const auto& info) { return info.param.name; });

TEST(DumpSettings, WorkedExampleModel266Defaults) {
  CardRig rig;
  int16_t h = rig.AddRecord(0x180, [](Receiver& r) {
    SetModelCode(r, 266);
    r.frequencyArg = 10000000;
    r.mode = 1;
    r.referenceHz = 12800000;
  });
  DumpSettings(h);
  const uint8_t block[16] = {0x80, 0x96, 0x98, 0x00, 0x01, 0x00, 0x00, 0x00,
                             0x00, 0x00, 0x00, 0x00, 0x00, 0x0A, 0x01, 0xBA};
  std::vector<uint8_t> expected;
  for (int i = 0; i < 16; ++i) {
    expected.push_back(0x13);
    expected.push_back(static_cast<uint8_t>(0xB0 + i));
    expected.push_back(block[i]);
  }
  EXPECT_EQ(test::Hex(rig.card.sent), test::Hex(expected));
  EXPECT_EQ(rig.out.text, "DumpSettings: ");
}

// Whatever DumpSettings writes, a warm start reads back into the same
// settings.
struct RoundTripCase {
  const char* name;
  std::function<void(Receiver&)> prepare;
};

class DumpRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(DumpRoundTrip, WarmStartRestoresWhatWasDumped) {
  CardRig rig;
  int16_t h = rig.AddRecord(0x180, GetParam().prepare);
  DumpSettings(h);
  std::vector<uint8_t> block;
  for (size_t i = 2; i < rig.card.sent.size(); i += 3) block.push_back(rig.card.sent[i]);
  ASSERT_EQ(block.size(), 16u);
  Receiver before = *RecordOf(h);

  CardRig rig2;
  Responder resp(rig2.card);
  AnswerWarm(resp, block);
  int16_t h2 = rig2.AddRecord();
  ASSERT_EQ(ProbeReceiver(h2), 1);
  ASSERT_TRUE(rig2.card.controlWrites.empty()) << "took the cold path";
  const Receiver& after = *RecordOf(h2);
  EXPECT_EQ(after.frequencyArg, before.frequencyArg);
  EXPECT_EQ(after.mode, before.mode);
  EXPECT_EQ(after.atten, before.atten != 0);
  EXPECT_EQ(after.mute, before.mute != 0);
  EXPECT_EQ(after.muted, before.muted != 0);
  EXPECT_EQ(after.agc, before.agc != 0);
  EXPECT_EQ(after.bfo, before.bfo);
  EXPECT_EQ(after.ifShift, before.ifShift);
  EXPECT_EQ(after.ifGain, before.ifGain);
  EXPECT_EQ(after.info.model, before.info.model);
  EXPECT_EQ(after.info.features & FEAT_US_VERSION, before.info.features & FEAT_US_VERSION);
  EXPECT_EQ(after.referenceHz == 25600000, before.referenceHz == 25600000);
}

INSTANTIATE_TEST_SUITE_P(
    Startup, DumpRoundTrip,
    ::testing::Values(
        RoundTripCase{"Model266Cw",
                      [](Receiver& r) {
                        SetModelCode(r, 266);
                        r.frequencyArg = 7050000;
                        r.mode = 0;
                        r.bfo = -2500;
                        r.atten = 5;
                        r.referenceHz = 12800000;
                      }},
        RoundTripCase{"Model522CwCarriesIfShift",
                      [](Receiver& r) {
                        SetModelCode(r, 522);
                        r.info.features = FEAT_IF_SHIFT | FEAT_CW_BY_IF_SHIFT | FEAT_US_VERSION;
                        r.frequencyArg = static_cast<int32_t>(0x80000000u | 14500000u);
                        r.mode = 0;
                        r.ifShift = -3000;
                        r.mute = 2;
                        r.muted = 1;
                        r.referenceHz = 25600000;
                      }},
        RoundTripCase{"Model582WithGainAndAgc",
                      [](Receiver& r) {
                        SetModelCode(r, 582);
                        r.frequencyArg = 1296000000;
                        r.mode = 7;
                        r.ifShift = 0;
                        r.ifGain = 63;
                        r.agc = 1;
                        r.referenceHz = 25600000;
                      }}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace tess
