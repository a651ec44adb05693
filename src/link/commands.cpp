#include "link/commands.h"

#include <array>
#include <cstddef>

namespace tess::cmd {
namespace {

struct Row {
  uint8_t command;
  uint8_t argumentBytes;
  int8_t replyBytes;
};

// One row per command byte of the controller.
constexpr Row kCommands[] = {
    {kFiller, 0, 0},         {kCloseColdStart2, 0, 0}, {kCloseColdStart1, 0, 0},
    {kStateQuery, 0, 1},     {kPowerOn, 0, 0},         {kPowerOff, 0, 0},
    {kPowerState, 0, 1},     {kDac, 2, 0},             {kSync, 0, 2},
    {kVersionText, 0, -1},   {kMeterFmw, 0, 1},        {kMeterFm, 0, 1},
    {kReadBlock, 1, 1},      {kWriteBlock, 2, 0},      {kMeterFmn, 0, 1},
    {kMeter, 0, 1},          {kDataLine, 0, 1},        {kIdentify, 0, 1},
    {kMuteOff, 0, 0},        {kMuteOn, 0, 0},          {kPreselR, 0, 0},
    {kPreselS, 0, 0},        {kPreselT, 0, 0},         {kPreselU, 0, 0},
    {kAttenOn, 0, 0},        {kAttenOff, 0, 0},        {kSynthSelect, 0, 0},
    {kSynthDeselect, 0, 0},  {kDemodCw, 0, 0},         {kDemodAm, 0, 0},
    {kDemodFmn, 0, 0},       {kDemodFmw, 0, 0},        {kUsMark, 0, 0},
    {kVolume, 1, 0},         {kVolumePreamble, 3, 0},  {kSwitchK, 0, 0},
    {kSwitchL, 0, 0},        {kControlWord, 1, 0},     {kReferenceWord, 2, 0},
    {kDividerWord, 3, 0},    {kSwitchP, 0, 0},         {kSwitchQ, 0, 0},
    {kPreselV, 0, 0},        {kPreselW, 0, 0},         {kUsControlWord, 1, 0},
    {kUsReferenceWord, 2, 0}, {kUsDividerWord, 3, 0},  {kUsSetup1, 1, 0},
    {kUsSetup2, 1, 0},       {kReadVolume, 0, 1},      {kUsConfirm, 0, 1},
    {kSetBaud, 1, 0},        {kBandReg0, 1, 0},        {kBandReg1, 1, 0},
    {kLatch, 1, 0},          {kReadBandReg0, 0, 1},    {kReadBandReg1, 0, 1},
    {kReadLatch, 0, 1},
};

constexpr std::array<Framing, 256> BuildTable() {
  std::array<Framing, 256> table{};
  for (std::size_t i = 0; i < table.size(); ++i) table[i] = Framing{static_cast<uint8_t>(i), 0, 0};
  for (const Row& r : kCommands) table[r.command] = Framing{r.command, r.argumentBytes, r.replyBytes};
  return table;
}

constexpr std::array<Framing, 256> kTable = BuildTable();

}  // namespace

Framing FramingOf(uint8_t command) { return kTable[command]; }

}  // namespace tess::cmd
