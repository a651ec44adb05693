// The controller's command set as its firmware knows it: for each command
// byte, how many argument bytes follow it, what it answers, and which part
// of the receiver it works on. The controller frames what arrives by this
// table alone; a byte without a row is read, ignored and answered with
// nothing.
#pragma once

#include <cstdint>

namespace tess::sim {

namespace op {
inline constexpr uint8_t kNop = 0x00;              // also the last byte of a power-up
inline constexpr uint8_t kRunFlagSet = 0x03;       // after kRunFlagArm: the receiver is running
inline constexpr uint8_t kRunFlagArm = 0x06;
inline constexpr uint8_t kAskRunning = 0x07;
inline constexpr uint8_t kPowerOn = 0x08;
inline constexpr uint8_t kPowerOff = 0x09;
inline constexpr uint8_t kAskPower = 0x0A;
inline constexpr uint8_t kDacWord = 0x0B;          // high byte, low byte
inline constexpr uint8_t kSync = 0x0D;
inline constexpr uint8_t kVersion = 0x0E;
inline constexpr uint8_t kMeterWideFm = 0x10;
inline constexpr uint8_t kMeterFm = 0x11;
inline constexpr uint8_t kStoreRead = 0x12;        // address
inline constexpr uint8_t kStoreWrite = 0x13;       // address, value
inline constexpr uint8_t kMeterNarrowFm = 0x41;
inline constexpr uint8_t kMeterAm = 0x42;
inline constexpr uint8_t kSenseDataLine = 0x43;
inline constexpr uint8_t kIdentify = 0x47;
inline constexpr uint8_t kAudioOn = 0x50;
inline constexpr uint8_t kAudioOff = 0x51;
inline constexpr uint8_t kPreselectorR = 0x52;
inline constexpr uint8_t kPreselectorS = 0x53;
inline constexpr uint8_t kPreselectorT = 0x54;
inline constexpr uint8_t kPreselectorU = 0x55;
inline constexpr uint8_t kAttenuatorIn = 0x56;
inline constexpr uint8_t kAttenuatorOut = 0x57;
inline constexpr uint8_t kMainSynthSelect = 0x58;
inline constexpr uint8_t kMainSynthRelease = 0x59;
inline constexpr uint8_t kDetectorProduct = 0x5E;
inline constexpr uint8_t kDetectorAm = 0x5F;
inline constexpr uint8_t kDetectorNarrowFm = 0x60;
inline constexpr uint8_t kDetectorWideFm = 0x61;
inline constexpr uint8_t kMarkTuning = 0x68;
inline constexpr uint8_t kVolume = 0x69;           // volume
inline constexpr uint8_t kAudioStage = 0x6A;       // three bytes, the last two a volume command
inline constexpr uint8_t kLineK = 0x6B;
inline constexpr uint8_t kLineL = 0x6C;
inline constexpr uint8_t kSynthControl = 0x6D;     // control word
inline constexpr uint8_t kSynthReference = 0x6E;   // reference word, low byte first
inline constexpr uint8_t kSynthDivider = 0x6F;     // divider word, low byte first
inline constexpr uint8_t kLineP = 0x70;
inline constexpr uint8_t kLineQ = 0x71;
inline constexpr uint8_t kPreselectorV = 0x76;
inline constexpr uint8_t kPreselectorW = 0x77;
inline constexpr uint8_t kBfoSynthControl = 0x78;  // the US versions' BFO synthesizer words
inline constexpr uint8_t kBfoSynthReference = 0x79;
inline constexpr uint8_t kBfoSynthDivider = 0x7A;
inline constexpr uint8_t kUsRegister1 = 0x7B;
inline constexpr uint8_t kUsRegister2 = 0x7C;
inline constexpr uint8_t kAskVolume = 0x89;
inline constexpr uint8_t kAskTuningAccepted = 0x93;
inline constexpr uint8_t kLineSpeed = 0xAE;        // divisor of 115200
inline constexpr uint8_t kBandRegister0 = 0xF0;
inline constexpr uint8_t kBandRegister1 = 0xF1;
inline constexpr uint8_t kOutputLatch = 0xF2;
inline constexpr uint8_t kAskBandRegister0 = 0xF3;
inline constexpr uint8_t kAskBandRegister1 = 0xF4;
inline constexpr uint8_t kAskOutputLatch = 0xF5;
}  // namespace op

// The stored block's 16 bytes are addressed from this value up.
inline constexpr uint8_t kStoreBase = 0xB0;

// What a command sends back.
enum class Answer : uint8_t { kNothing, kOneByte, kTwoBytes, kText /* 0-terminated */ };

// The part of the receiver a command works on; the controller hands each
// group to one handler.
enum class Unit : uint8_t {
  kNoCommand,  // a byte without a row: read and ignored, it ends no pending step
  kInert,      // the filler and the preselector lines: nothing the controller keeps
  kSession,    // the running flag, sync, version text, identification, line speed
  kPower,
  kStore,      // the stored settings block
  kMeter,
  kAudio,      // mute, attenuator, volume, detector
  kSynth,      // synthesizer words, their select lines, DAC, US registers
  kRegisters,  // band registers, output latch, data-line sense
};

struct CommandSpec {
  uint8_t code;
  uint8_t takes;  // argument bytes after the command byte
  Answer answers;
  Unit unit;
};

// The row of `code`; a byte without one takes nothing, answers nothing and
// is no command (Unit::kNoCommand).
CommandSpec CommandSpecOf(uint8_t code);

// The number of reply bytes, or -1 for a 0-terminated text.
int AnswerLength(Answer answer);

}  // namespace tess::sim
