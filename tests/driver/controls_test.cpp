// The receiver controls: mode changes and their re-tune rules, volume and its
// preamble, attenuator, mute, power, AGC and IF gain. The tuner, BFO and
// (where not under test) AGC slots are fakes that print a marker, so the
// trace shows when the record's frequency is tuned again.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/fake_slots.h"
#include "driver/responder.h"

namespace tess {
namespace {

using test::CardRig;
using test::Responder;

bool StartsWith(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

struct ModeCase {
  const char* name;
  uint16_t model;
  int16_t modeCount;
  uint32_t features;
  bool secondSeries;
  int16_t from;
  int16_t to;
  std::vector<uint8_t> bytes;
  std::string tracePrefix;  // what the trace starts with
  bool retune;              // the record's frequency is set again
};

class ModeChange : public ::testing::TestWithParam<ModeCase> {};

TEST_P(ModeChange, SendsTheModeBytesAndRetunesOnlyWhenNeeded) {
  const ModeCase& c = GetParam();
  CardRig rig;
  int16_t h = rig.AddRecord(0x180, [&](Receiver& r) {
    test::PrepareFirstSeries(r, c.model, c.modeCount);
    r.info.features = c.features;
    r.mode = c.from;
    r.opMode = c.secondSeries ? SetMode2000 : SetMode1000;
    if (c.secondSeries) r.opAgc = SetAgc2000;
  });
  EXPECT_EQ(SetMode(h, c.to), 1);
  EXPECT_EQ(RecordOf(h)->mode, c.to);
  EXPECT_EQ(test::Hex(rig.card.sent), test::Hex(c.bytes));
  EXPECT_TRUE(StartsWith(rig.out.text, c.tracePrefix)) << rig.out.text;
  EXPECT_EQ(rig.out.text.find("SetFrequency(10000000): ") != std::string::npos, c.retune) << rig.out.text;
}

INSTANTIATE_TEST_SUITE_P(
    Controls, ModeChange,
    ::testing::Values(
        // First series.
        ModeCase{"AmToFmnNoRetune", 512, 6, FEAT_IF_SHIFT, false, 1, 2, {0x60, 0x6C}, "SetMode(2): ", false},
        ModeCase{"AmToFmwRetunes", 512, 6, FEAT_IF_SHIFT, false, 1, 3, {0x61, 0x6C},
                 "SetMode(3): SetFrequency(10000000): [tune 10000000] ", true},
        ModeCase{"UsbToAmResetsTheBfo", 512, 6, FEAT_IF_SHIFT, false, 5, 1, {0x5F, 0x6C},
                 "SetMode(1): [bfo 0] SetFrequency(10000000): ", true},
        ModeCase{"LsbToUsbRetunesWithoutBfoReset", 512, 6, FEAT_IF_SHIFT, false, 4, 5, {0x5E, 0x6B},
                 "SetMode(5): SetFrequency(10000000): ", true},
        ModeCase{"Model266AmToCwHasNoSwitchByte", 266, 4, 0, false, 1, 0, {0x5E},
                 "SetMode(0): SetFrequency(10000000): ", true},
        ModeCase{"Model266AmToFmn", 266, 4, 0, false, 1, 2, {0x60}, "SetMode(2): ", false},
        // Second series without a user AGC control: the AGC follows the mode.
        ModeCase{"Series2AmToFmnAgcOff", 311, 6, FEAT_IF_SHIFT | FEAT_CW_BY_IF_SHIFT, true, 1, 2,
                 {0x60, 0x58, 0x6C, 0x6D, 0xC3, 0x6B, 0x71}, "SetMode(2): SetAgc2000(0): ", false},
        ModeCase{"Series2AmToUsbAgcOn", 527, 6, FEAT_IF_SHIFT, true, 1, 5,
                 {0x5E, 0x58, 0x6C, 0x6D, 0xC0, 0x6B, 0x70}, "SetMode(5): SetFrequency(10000000): ", true},
        // With a user AGC control the mode leaves it alone.
        ModeCase{"Series2AmToFm6", 532, 8, 0x0304, true, 1, 7, {0x60, 0x59, 0x71}, "SetMode(7): ", false},
        ModeCase{"Series2AmToFmm", 532, 8, 0x0304, true, 1, 6, {0x61, 0x59, 0x71}, "SetMode(6): ", false},
        ModeCase{"Series2CwToAmResetsTheBfo", 532, 8, 0x0304, true, 0, 1, {0x5F, 0x58, 0x71},
                 "SetMode(1): [bfo 0] SetFrequency(10000000): ", true}),
    [](const auto& info) { return info.param.name; });

TEST(SetMode, RefusedModesSendAndPrintNothing) {
  CardRig rig;
  int16_t h = rig.AddRecord(0x180, [](Receiver& r) {
    test::PrepareFirstSeries(r, 266, 4);
    r.opMode = SetMode1000;
  });
  for (int16_t mode : {int16_t{4}, int16_t{-1}, int16_t{8}}) EXPECT_EQ(SetMode(h, mode), 0) << mode;
  EXPECT_TRUE(rig.card.sent.empty());
  EXPECT_EQ(rig.out.text, "");
  EXPECT_EQ(RecordOf(h)->mode, kModeAm);
}

TEST(SetMode, UnsendableModeByteLeavesTheModeAfterTheTrace) {
  for (bool second : {false, true}) {
    CardRig rig;
    int16_t h = rig.AddRecord(0x180, [&](Receiver& r) {
      test::PrepareFirstSeries(r, second ? 532 : 512, 8);
      r.opMode = second ? SetMode2000 : SetMode1000;
    });
    // The first series fails at the mode byte, the second at its suffix.
    if (second) {
      rig.card.onByte = [&](uint8_t) { rig.card.stuckBusy = true; };
    } else {
      rig.card.stuckBusy = true;
    }
    EXPECT_EQ(SetMode(h, 3), 0);
    EXPECT_EQ(RecordOf(h)->mode, kModeAm);
    EXPECT_EQ(rig.out.text, "SetMode(3): ");
  }
}

TEST(SetVolume, PreambleOnceAfterPowerUpThenOnlyTheValue) {
  CardRig rig;
  int16_t h = rig.AddRecord(0x180, [](Receiver& r) {
    test::PrepareFirstSeries(r);
    r.volumePending = 1;
  });
  EXPECT_EQ(SetVolume(h, 7), 1);
  EXPECT_EQ(test::Hex(rig.card.sent), "6A 1F 69 00 69 07");
  rig.card.sent.clear();
  EXPECT_EQ(SetVolume(h, 31), 1);
  EXPECT_EQ(test::Hex(rig.card.sent), "69 1F");
  EXPECT_EQ(RecordOf(h)->volume, 31);
  EXPECT_EQ(rig.out.text, "SetVolume(7): SetVolume(31): ");
  rig.card.sent.clear();
  EXPECT_EQ(SetVolume(h, 32), 0);
  EXPECT_EQ(SetVolume(h, -1), 0);
  EXPECT_TRUE(rig.card.sent.empty());
  EXPECT_EQ(RecordOf(h)->volume, 31);
}

TEST(SetAtten, StoresTheValueItselfAndSendsOnOrOff) {
  CardRig rig;
  int16_t h = rig.AddRecord();
  EXPECT_EQ(SetAtten(h, 5), 1);
  EXPECT_EQ(RecordOf(h)->atten, 5);
  EXPECT_EQ(SetAtten(h, 0), 1);
  EXPECT_EQ(test::Hex(rig.card.sent), "56 57");
  EXPECT_EQ(rig.out.text, "SetAtten(5): SetAtten(0): ");
}

TEST(SetMute, SendsOnlyWhenTheHardwareStateChanges) {
  CardRig rig;
  int16_t h = rig.AddRecord(0x180, [](Receiver& r) { r.power = 1; });
  EXPECT_EQ(SetMute(h, 1), 1);
  EXPECT_EQ(SetMute(h, 2), 1);  // still muted: nothing to send
  EXPECT_EQ(RecordOf(h)->mute, 2);
  EXPECT_EQ(SetMute(h, 0), 1);
  EXPECT_EQ(SetMute(h, 0), 1);
  EXPECT_EQ(test::Hex(rig.card.sent), "51 50");
  EXPECT_EQ(rig.out.text, "UpdateMute(1): UpdateMute(0): ");
}

TEST(SetPower, OffSendsThePowerOffByteAndWaits200Ms) {
  CardRig rig;
  int16_t h = rig.AddRecord(0x180, [](Receiver& r) { r.power = 1; });
  uint64_t before = rig.machine.ElapsedTicks();
  EXPECT_EQ(SetPower(h, 0), 1);
  EXPECT_EQ(rig.machine.ElapsedTicks() - before, 4u);
  EXPECT_EQ(rig.card.sent, (std::vector<uint8_t>{0x09}));
  EXPECT_EQ(RecordOf(h)->power, 0);
}

TEST(SetPower, AlreadyOnSendsOnlyTheQueryAndRecordsNothing) {
  CardRig rig;
  Responder resp(rig.card);
  resp.On(cmd::kPowerState, {1});
  int16_t h = rig.AddRecord(0x180, [](Receiver& r) { test::PrepareFirstSeries(r); });
  EXPECT_EQ(SetPower(h, 1), 1);
  EXPECT_EQ(rig.card.sent, (std::vector<uint8_t>{0x0A}));
  EXPECT_EQ(RecordOf(h)->power, 0);
}

struct PowerUpCase {
  const char* name;
  uint16_t model;
  int16_t mode;
  bool answers;        // the receiver reports off, then answers once powered up
  std::string trace;   // what the trace starts with
};

class PowerUp : public ::testing::TestWithParam<PowerUpCase> {};

TEST_P(PowerUp, RunsTheWholeSequenceAndSendsTheVolumeAgain) {
  const PowerUpCase& c = GetParam();
  CardRig rig;
  Responder resp(rig.card);
  int queries = 0;
  if (c.answers) {
    resp.OnFrame(cmd::kPowerState, [&](const Responder::Frame&) {
      return std::vector<uint8_t>{static_cast<uint8_t>(queries++ == 0 ? 0 : 1)};
    });
  }
  resp.On(cmd::kFiller, {0x99});  // a stray byte after power-up is thrown away
  int16_t h = rig.AddRecord(0x180, [&](Receiver& r) {
    test::PrepareFirstSeries(r, c.model, 6);
    r.mode = c.mode;
    r.volume = 12;
  });
  uint64_t before = rig.machine.ElapsedTicks();
  EXPECT_EQ(SetPower(h, 1), 1);
  uint64_t ticks = rig.machine.ElapsedTicks() - before;
  EXPECT_EQ(test::Hex(rig.card.sent), "0A 08 0A 00 6A 1F 69 00 69 0C");
  EXPECT_TRUE(StartsWith(rig.out.text, c.trace)) << rig.out.text;
  EXPECT_TRUE(rig.out.text.ends_with("SetVolume(12): ")) << rig.out.text;
  EXPECT_TRUE(rig.card.replies.empty());
  const Receiver& r = *RecordOf(h);
  EXPECT_EQ(r.power, 1);
  EXPECT_EQ(r.volumePending, 0);
  // A silent receiver is given about a second (18 ticks) to come up.
  if (c.answers) {
    EXPECT_LT(ticks, 6u);
  } else {
    EXPECT_GE(ticks, 19u);
    EXPECT_LE(ticks, 26u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Controls, PowerUp,
    ::testing::Values(
        PowerUpCase{"Model266NotRetuned", 266, kModeAm, true, "SetVolume(12): "},
        PowerUpCase{"Model306AmResetsBfoAndRetunes", 306, kModeAm, true,
                    "[bfo 0] SetFrequency(10000000): [tune 10000000] SetVolume(12): "},
        PowerUpCase{"Model522InCwKeepsTheBfo", 522, kModeCw, true, "SetFrequency(10000000): "},
        PowerUpCase{"Model512NotRetuned", 512, kModeAm, true, "SetVolume(12): "},
        // No reply to the power-state query counts as off.
        PowerUpCase{"SilentReceiver", 266, kModeAm, false, "SetVolume(12): "}),
    [](const auto& info) { return info.param.name; });

TEST(SetPower, SerialLinkPowerIsRealisedAsMute) {
  CardRig rig;
  int16_t h = rig.AddRecord(0x180, [](Receiver& r) {
    r.info.linkKind = 1;
    r.portArg = 1;
    r.power = 1;
  });
  SetPower(h, 0);
  EXPECT_EQ(RecordOf(h)->power, 0);
  EXPECT_EQ(RecordOf(h)->muted, 1);
  SetPower(h, 1);
  EXPECT_EQ(RecordOf(h)->muted, 0);
  // On a serial link every byte sent is traced: mute on, then off.
  EXPECT_EQ(rig.out.text, "UpdateMute(1): 51, UpdateMute(0): 50, ");
}

struct IfGainCase {
  int16_t gain;
  const char* bytes;
};

class IfGain2000 : public ::testing::TestWithParam<IfGainCase> {};

TEST_P(IfGain2000, ScalesTheGainToTheDacWord) {
  CardRig rig;
  int16_t h = rig.AddRecord();
  EXPECT_EQ(SetIfGain2000(h, GetParam().gain), 1);
  EXPECT_EQ(test::Hex(rig.card.sent), GetParam().bytes);
  EXPECT_EQ(RecordOf(h)->ifGain, GetParam().gain);
  EXPECT_EQ(rig.out.text, "SetIfGain2000(" + std::to_string(GetParam().gain) + "): ");
}

INSTANTIATE_TEST_SUITE_P(Controls, IfGain2000,
                         ::testing::Values(IfGainCase{100, "0B 7F FF"}, IfGainCase{50, "0B 3F FF"},
                                           IfGainCase{1, "0B 01 47"}, IfGainCase{0, "0B 00 00"}));

struct AgcCase {
  bool us;
  int16_t mode;
  int16_t on;
  const char* bytes;
};

class Agc2000 : public ::testing::TestWithParam<AgcCase> {};

TEST_P(Agc2000, ControlByteByModeAndState) {
  const AgcCase& c = GetParam();
  CardRig rig;
  int16_t h = rig.AddRecord(0x180, [&](Receiver& r) {
    r.mode = c.mode;
    r.info.features = c.us ? FEAT_US_VERSION : 0;
  });
  EXPECT_EQ(SetAgc2000(h, c.on), 1);
  EXPECT_EQ(test::Hex(rig.card.sent), c.bytes);
  EXPECT_EQ(RecordOf(h)->agc, c.on);
  EXPECT_EQ(rig.out.text, "SetAgc2000(" + std::to_string(c.on) + "): ");
}

INSTANTIATE_TEST_SUITE_P(Controls, Agc2000,
                         ::testing::Values(AgcCase{true, kModeUsb, 0, "78 C1"}, AgcCase{false, kModeUsb, 0, "6C 6D C1 6B"},
                                           AgcCase{false, kModeAm, 1, "6C 6D C2 6B"},
                                           AgcCase{true, kModeFmn, 0, "78 C3"},
                                           AgcCase{false, kModeCw, 1, "6C 6D C0 6B"}));

TEST(SetAgcAndIfGain, RefusedWithoutTheFeatureOrOutOfRange) {
  CardRig rig;
  int16_t without = rig.AddRecord(0x180, [](Receiver& r) {
    test::PrepareFirstSeries(r, 527, 6);
    r.opAgc = SetAgc2000;
    r.opIfGain = SetIfGain2000;
  });
  int16_t with = rig.AddRecord(0x188, [](Receiver& r) {
    test::PrepareFirstSeries(r, 532, 8);
    r.info.features = FEAT_AGC | FEAT_IF_GAIN;
    r.info.maxIfGain = 100;
  });
  EXPECT_EQ(SetAgc(without, 1), 0);
  EXPECT_EQ(SetIfGain(without, 50), 0);
  EXPECT_EQ(SetIfGain(with, 101), 0);
  EXPECT_EQ(SetIfGain(with, -1), 0);
  EXPECT_TRUE(rig.card.sent.empty());
  EXPECT_EQ(rig.out.text, "");
  EXPECT_EQ(SetIfGain(with, 100), 1);
  EXPECT_EQ(SetAgc(with, 0), 1);
  EXPECT_EQ(rig.out.text, "[ifgain 100] [agc 0] ");
}

}  // namespace
}  // namespace tess
