// Model set-up: the limits, feature bits, synthesizer constants and the six
// model-specific operations of a receiver, decided from its model code.
//
// Every code gets a complete set, by range rather than by exact code, so that
// an unknown code still ends with usable limits and operations: the first
// series (below 307 and 512 to 522) tunes its synthesizer through the
// controller's divider words; the second series (307 to 511 and above 522)
// programs synthesizer chips on the two-wire bus and has its own mode, BFO,
// AGC, IF-gain and meter operations.
#include <cstdint>

#include "driver/driver.h"
#include "driver/internal.h"
#include "link/commands.h"
#include "link/link.h"
#include "platform/console.h"
#include "signal/signal.h"
#include "tuning/tuning.h"

namespace tess {

namespace {

constexpr uint16_t kAssumedModel = 266;

constexpr double kReferenceTestHz = 1100000000.0;
constexpr int16_t kReferenceTestSettleMs = 100;

// The first-series synthesizer's lock detector shows on the card's status
// bit 0x04: a 25.6 MHz receiver programmed as if it had 12.8 MHz cannot lock
// at 1.1 GHz.
constexpr uint8_t kOutOfLock = 0x04;

bool IsUsVersion(const Receiver& r) { return (r.info.features & FEAT_US_VERSION) != 0; }

// Models 306 and 522 switch their BFO synthesizer path once after start-up.
void SendBfoPathSetup(int16_t handle, const Receiver& r) {
  SendByte(handle, cmd::kSwitchP);
  SendByte(handle, cmd::kSynthDeselect);
  if (IsUsVersion(r)) {
    SendByte(handle, cmd::kUsSetup1);
    SendByte(handle, 0x00);
  }
}

// The five model-specific operations of each series; the meter reader goes
// by the model's meter kind.
struct SlotSet {
  TuneOp tune;
  ModeOp mode;
  BfoOp bfo;
  AgcOp agc;
  IfGainOp ifGain;
};
constexpr SlotSet kFirstSeriesSlots = {TuneSeries1, SetMode1000, SetBfoVoltage, AgcNotSupported,
                                       IfGainNotSupported};
constexpr SlotSet kSecondSeriesSlots = {SetFreq2000, SetMode2000, SetBfo2000, SetAgc2000, SetIfGain2000};

void InstallSlots(Receiver& r, const SlotSet& slots) {
  r.opTune = slots.tune;
  r.opMode = slots.mode;
  r.opBfo = slots.bfo;
  r.opAgc = slots.agc;
  r.opIfGain = slots.ifGain;
}

SignalOp MeterReaderOf(MeterKind kind) {
  switch (kind) {
    case MeterKind::kFirstSeries: return SignalFirstSeries;
    case MeterKind::kThirdSeries: return SignalThirdSeries;
    case MeterKind::kSecondSeries: return SignalSeries2;
    case MeterKind::kByTable: break;
  }
  return SignalByTable;
}

// The limits every model from 306 up shares, whatever else differs.
void SetWideRange(ReceiverInfo& i) {
  i.minFrequencyHz = 150000;
  i.maxFrequencyHz = 1500000000;
  i.maxFrequencyKHz = 1500000;
  i.infoValueA = 1;
  i.modeCount = 6;
}

void BaseSetUp(int16_t handle, Receiver& r, bool identify) {
  InstallSlots(r, kFirstSeriesSlots);
  r.crossoverHz = 513000000.0;

  // Until identification says otherwise, a receiver is the plain first-
  // series model.
  SetModelCode(r, identify ? kAssumedModel : r.info.model);
  ReceiverInfo& i = r.info;
  i.infoSize = kInfoSize;
  i.features = 0;
  i.driverVersion = kDriverVersion;
  i.minFrequencyHz = 500000;
  i.maxFrequencyHz = 1300000000;
  i.infoValueA = 100;
  i.modeCount = 4;
  i.maxVolume = 31;
  i.bfoRange = 3000;
  i.infoValueB = 50;
  i.infoValueC = 10;
  i.infoValueD = 1;
  i.handle = handle;
  i.ifShiftRange = 0;
  i.infoValueE = 0;
  i.infoValueF = 0;
  i.infoValueG = 0;
  i.maxFrequencyKHz = 1300000;
  i.modeList = kModeListFarPtr;
}

void LimitsByCode(int16_t handle, Receiver& r) {
  ReceiverInfo& i = r.info;
  const ModelTraits& t = r.traits;
  if (!t.wideRange) return;
  SetWideRange(i);
  if (t.thirdLine) {
    i.features |= FEAT_IF_SHIFT;
    if (t.bfo == BfoKind::kVaractor512) {
      i.bfoRange = 2000;
      i.ifShiftRange = 2000;
    } else if (t.bfo == BfoKind::kSynthOnMainLines) {
      i.features |= FEAT_CW_BY_IF_SHIFT;
      SendBfoPathSetup(handle, r);
      i.bfoRange = 0;
      i.ifShiftRange = 3000;
      r.opBfo = SetBfo1000;
    } else if (t.converter == Converter::kTo2600MHz) {
      i.maxFrequencyHz = 2100000000;
      i.maxFrequencyKHz = 2600000;
    } else if (t.converter == Converter::kTo4000MHz) {
      i.maxFrequencyHz = 2100000000;
      i.maxFrequencyKHz = 4000000;
    } else {
      i.maxFrequencyHz = 1600000000;
      i.maxFrequencyKHz = 1600000;
    }
  } else {
    i.bfoRange = 0;
    i.ifShiftRange = 3000;
    i.features |= FEAT_IF_SHIFT | FEAT_CW_BY_IF_SHIFT;
    if (t.bfo == BfoKind::kSynthOnMainLines) {
      SendBfoPathSetup(handle, r);
      r.opBfo = SetBfo1000;
    }
  }
}

void SecondSeriesSetUp(int16_t handle, Receiver& r) {
  InstallSlots(r, kSecondSeriesSlots);
  r.referenceHz = kReference25M6;
  r.crossoverHz = 808000000.0;

  console::Printf("Setting up series II receiver: ");
  SendByte(handle, cmd::kSwitchK);
  if (IsUsVersion(r)) {
    SendByte(handle, cmd::kUsSetup2);
    SendByte(handle, 0x12);
    SendByte(handle, cmd::kUsSetup1);
    SendByte(handle, 0x32);
  }
  if (r.traits.userGainControls) {
    r.info.features |= FEAT_AGC | FEAT_IF_GAIN;
    r.info.maxIfGain = 100;
    r.info.modeCount = 8;
  } else {
    // No user control of gain and AGC on these: set them once.
    SetIfGain2000(handle, 100);
    SetAgc2000(handle, 1);
  }
}

// Receivers whose version text does not say which reference crystal they
// carry: tune to 1.1 GHz assuming 12.8 MHz and see whether the loop locks.
void TestReference(int16_t handle, Receiver& r) {
  r.opTune(handle, kReferenceTestHz, nullptr);
  DelayMs(kReferenceTestSettleMs);
  if (ReadLinkStatus(handle) & kOutOfLock) r.referenceHz = kReference25M6;
  SetFrequency(handle, r.frequencyArg);
}

}  // namespace

int16_t AgcNotSupported(int16_t, int16_t) { return 0; }
int16_t IfGainNotSupported(int16_t, int16_t) { return 0; }

void SetUpModel(int16_t handle, int16_t identify) {
  Receiver* r = RecordOf(handle);
  if (r == nullptr) return;
  BaseSetUp(handle, *r, identify != 0);
  if (identify != 0) IdentifyModel(handle);
  LimitsByCode(handle, *r);
  if (r->traits.series == Series::kSecond) SecondSeriesSetUp(handle, *r);
  r->opSignal = MeterReaderOf(r->traits.meter);
  if (identify != 0 && r->referenceHz == kReference12M8 && r->traits.referenceLockTest) TestReference(handle, *r);
}

}  // namespace tess
