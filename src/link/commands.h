// The receiver controller's command set: every command byte the driver
// sends, with the number of argument bytes that follow it and the number of
// reply bytes the controller sends back.
#pragma once

#include <cstdint>

namespace tess::cmd {

inline constexpr uint8_t kFiller = 0x00;          // filler; also ends the power-up
inline constexpr uint8_t kCloseColdStart2 = 0x03; // second closing byte of a cold start
inline constexpr uint8_t kCloseColdStart1 = 0x06; // first closing byte
inline constexpr uint8_t kStateQuery = 0x07;      // reply 1: still running
inline constexpr uint8_t kPowerOn = 0x08;
inline constexpr uint8_t kPowerOff = 0x09;
inline constexpr uint8_t kPowerState = 0x0A;      // reply: 0 off; answers again once powered up
inline constexpr uint8_t kDac = 0x0B;             // + high, low: BFO voltage / IF gain
inline constexpr uint8_t kSync = 0x0D;            // reply 0x55, 0xAA
inline constexpr uint8_t kVersionText = 0x0E;     // reply: text, 0-terminated
inline constexpr uint8_t kMeterFmw = 0x10;
inline constexpr uint8_t kMeterFm = 0x11;
inline constexpr uint8_t kReadBlock = 0x12;       // + 0xB0+i; reply 1 byte
inline constexpr uint8_t kWriteBlock = 0x13;      // + 0xB0+i, value
inline constexpr uint8_t kMeterFmn = 0x41;        // 'A'
inline constexpr uint8_t kMeter = 0x42;           // 'B'
inline constexpr uint8_t kDataLine = 0x43;        // 'C'; reply below 127 = high
inline constexpr uint8_t kIdentify = 0x47;        // 'G'; reply: identification byte
inline constexpr uint8_t kMuteOff = 0x50;         // 'P'
inline constexpr uint8_t kMuteOn = 0x51;          // 'Q'
inline constexpr uint8_t kPreselR = 0x52;         // 'R'
inline constexpr uint8_t kPreselS = 0x53;         // 'S'
inline constexpr uint8_t kPreselT = 0x54;         // 'T'
inline constexpr uint8_t kPreselU = 0x55;         // 'U'
inline constexpr uint8_t kAttenOn = 0x56;         // 'V'
inline constexpr uint8_t kAttenOff = 0x57;        // 'W'
inline constexpr uint8_t kSynthSelect = 0x58;     // 'X'; second series: mode suffix
inline constexpr uint8_t kSynthDeselect = 0x59;   // 'Y'
inline constexpr uint8_t kDemodCw = 0x5E;         // CW, LSB, USB
inline constexpr uint8_t kDemodAm = 0x5F;
inline constexpr uint8_t kDemodFmn = 0x60;        // FMN, FM6
inline constexpr uint8_t kDemodFmw = 0x61;        // FMW, FMM
inline constexpr uint8_t kUsMark = 0x68;          // 'h'
inline constexpr uint8_t kVolume = 0x69;          // 'i' + volume
inline constexpr uint8_t kVolumePreamble = 0x6A;  // 'j' + 0x1F, 0x69, 0x00
inline constexpr uint8_t kSwitchK = 0x6B;         // 'k'
inline constexpr uint8_t kSwitchL = 0x6C;         // 'l'
inline constexpr uint8_t kControlWord = 0x6D;     // 'm' + 1 byte
inline constexpr uint8_t kReferenceWord = 0x6E;   // 'n' + 2 bytes, low first
inline constexpr uint8_t kDividerWord = 0x6F;     // 'o' + 3 bytes, low first
inline constexpr uint8_t kSwitchP = 0x70;         // 'p'
inline constexpr uint8_t kSwitchQ = 0x71;         // 'q'
inline constexpr uint8_t kPreselV = 0x76;         // 'v'
inline constexpr uint8_t kPreselW = 0x77;         // 'w'
inline constexpr uint8_t kUsControlWord = 0x78;   // 'x' + 1 byte
inline constexpr uint8_t kUsReferenceWord = 0x79; // 'y' + 2 bytes
inline constexpr uint8_t kUsDividerWord = 0x7A;   // 'z' + 3 bytes
inline constexpr uint8_t kUsSetup1 = 0x7B;        // '{' + 1 byte
inline constexpr uint8_t kUsSetup2 = 0x7C;        // '|' + 1 byte
inline constexpr uint8_t kReadVolume = 0x89;      // reply: volume
inline constexpr uint8_t kUsConfirm = 0x93;       // reply 0: tuning accepted
inline constexpr uint8_t kSetBaud = 0xAE;         // + divisor of 115200
inline constexpr uint8_t kBandReg0 = 0xF0;        // + 1 byte
inline constexpr uint8_t kBandReg1 = 0xF1;        // + 1 byte
inline constexpr uint8_t kLatch = 0xF2;           // + 1 byte
inline constexpr uint8_t kReadBandReg0 = 0xF3;    // reply 1 byte
inline constexpr uint8_t kReadBandReg1 = 0xF4;    // reply 1 byte
inline constexpr uint8_t kReadLatch = 0xF5;       // reply 1 byte

// The sync command's answer, once the controller follows the link.
inline constexpr uint8_t kSyncAnswerFirst = 0x55;
inline constexpr uint8_t kSyncAnswerSecond = 0xAA;

// Stored settings block addressing: byte i is 0xB0 + i.
inline constexpr uint8_t kBlockAddress = 0xB0;

// Framing of one command: argument bytes after it, and reply bytes (-1: a
// 0-terminated text).
struct Framing {
  uint8_t command;
  uint8_t argumentBytes;
  int8_t replyBytes;
};

// The framing of `command`; a byte that is no command takes no arguments and
// gets no reply.
Framing FramingOf(uint8_t command);

}  // namespace tess::cmd
