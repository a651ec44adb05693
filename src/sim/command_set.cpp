#include "sim/command_set.h"

#include <array>
#include <cstddef>

namespace tess::sim {
namespace {

using enum Answer;
using enum Unit;

constexpr CommandSpec kCommandSet[] = {
    {op::kNop, 0, kNothing, kInert},
    {op::kRunFlagSet, 0, kNothing, kSession},
    {op::kRunFlagArm, 0, kNothing, kSession},
    {op::kAskRunning, 0, kOneByte, kSession},
    {op::kPowerOn, 0, kNothing, kPower},
    {op::kPowerOff, 0, kNothing, kPower},
    {op::kAskPower, 0, kOneByte, kPower},
    {op::kDacWord, 2, kNothing, kSynth},
    {op::kSync, 0, kTwoBytes, kSession},
    {op::kVersion, 0, kText, kSession},
    {op::kMeterWideFm, 0, kOneByte, kMeter},
    {op::kMeterFm, 0, kOneByte, kMeter},
    {op::kStoreRead, 1, kOneByte, kStore},
    {op::kStoreWrite, 2, kNothing, kStore},
    {op::kMeterNarrowFm, 0, kOneByte, kMeter},
    {op::kMeterAm, 0, kOneByte, kMeter},
    {op::kSenseDataLine, 0, kOneByte, kRegisters},
    {op::kIdentify, 0, kOneByte, kSession},
    {op::kAudioOn, 0, kNothing, kAudio},
    {op::kAudioOff, 0, kNothing, kAudio},
    {op::kPreselectorR, 0, kNothing, kInert},
    {op::kPreselectorS, 0, kNothing, kInert},
    {op::kPreselectorT, 0, kNothing, kInert},
    {op::kPreselectorU, 0, kNothing, kInert},
    {op::kAttenuatorIn, 0, kNothing, kAudio},
    {op::kAttenuatorOut, 0, kNothing, kAudio},
    {op::kMainSynthSelect, 0, kNothing, kSynth},
    {op::kMainSynthRelease, 0, kNothing, kSynth},
    {op::kDetectorProduct, 0, kNothing, kAudio},
    {op::kDetectorAm, 0, kNothing, kAudio},
    {op::kDetectorNarrowFm, 0, kNothing, kAudio},
    {op::kDetectorWideFm, 0, kNothing, kAudio},
    {op::kMarkTuning, 0, kNothing, kSynth},
    {op::kVolume, 1, kNothing, kAudio},
    {op::kAudioStage, 3, kNothing, kAudio},
    {op::kLineK, 0, kNothing, kSynth},
    {op::kLineL, 0, kNothing, kSynth},
    {op::kSynthControl, 1, kNothing, kSynth},
    {op::kSynthReference, 2, kNothing, kSynth},
    {op::kSynthDivider, 3, kNothing, kSynth},
    {op::kLineP, 0, kNothing, kSynth},
    {op::kLineQ, 0, kNothing, kSynth},
    {op::kPreselectorV, 0, kNothing, kInert},
    {op::kPreselectorW, 0, kNothing, kInert},
    {op::kBfoSynthControl, 1, kNothing, kSynth},
    {op::kBfoSynthReference, 2, kNothing, kSynth},
    {op::kBfoSynthDivider, 3, kNothing, kSynth},
    {op::kUsRegister1, 1, kNothing, kSynth},
    {op::kUsRegister2, 1, kNothing, kSynth},
    {op::kAskVolume, 0, kOneByte, kAudio},
    {op::kAskTuningAccepted, 0, kOneByte, kSynth},
    {op::kLineSpeed, 1, kNothing, kSession},
    {op::kBandRegister0, 1, kNothing, kRegisters},
    {op::kBandRegister1, 1, kNothing, kRegisters},
    {op::kOutputLatch, 1, kNothing, kRegisters},
    {op::kAskBandRegister0, 0, kOneByte, kRegisters},
    {op::kAskBandRegister1, 0, kOneByte, kRegisters},
    {op::kAskOutputLatch, 0, kOneByte, kRegisters},
};

constexpr std::array<CommandSpec, 256> BuildIndex() {
  std::array<CommandSpec, 256> index{};
  for (int i = 0; i < 256; ++i) index[static_cast<size_t>(i)] = {static_cast<uint8_t>(i), 0, kNothing, kNoCommand};
  for (const CommandSpec& c : kCommandSet) index[c.code] = c;
  return index;
}

constexpr std::array<CommandSpec, 256> kIndex = BuildIndex();

}  // namespace

CommandSpec CommandSpecOf(uint8_t code) { return kIndex[code]; }

int AnswerLength(Answer answer) {
  switch (answer) {
    case kNothing: return 0;
    case kOneByte: return 1;
    case kTwoBytes: return 2;
    case kText: return -1;
  }
  return 0;
}

}  // namespace tess::sim
