// The virtual receiver's controller: command framing, the receiver's state,
// the synthesizers behind the command words, the output latch with the
// two-wire bus, and the replies.
#include "sim/controller.h"

#include <cstdio>

#include "pc/machine.h"
#include "sim/byte_log.h"
#include "sim/command_set.h"
#include "sim/synth.h"

namespace tess::sim {
namespace {

constexpr uint8_t kGreeting = 0x55;
// The answer to a sync: a pattern of alternating bits that shows the line
// carries every bit the right way round.
constexpr uint8_t kSyncAnswer[] = {0x55, 0xAA};
constexpr uint8_t kDefaultMeter = 100;
constexpr uint8_t kMeterCommands[4] = {op::kMeterWideFm, op::kMeterFm, op::kMeterNarrowFm, op::kMeterAm};
constexpr uint8_t kLatchBit20 = 0x20;
// The data-line sense as the serial unit reports it (0x43): below 127 is high.
constexpr uint8_t kSenseHigh = 20;
constexpr uint8_t kSenseLow = 200;

constexpr char kDefaultVersion[] = "Tessaro receiver controller Vers 1.8.3,";

std::string Format(const char* format, double a) {
  char buf[64];
  std::snprintf(buf, sizeof buf, format, a);
  return buf;
}

}  // namespace

Controller::Controller(pc::Machine& machine, ByteLog& log, const ControllerSetup& setup)
    : machine_(machine),
      log_(log),
      model_(ModelRowFor(setup.model)),
      xtalHz_(setup.xtalHz != 0 ? setup.xtalHz : model_.defaultXtalHz),
      us_(setup.us),
      idByte_(setup.idByte.value_or(model_.idDefault)),
      faults_(setup.faults),
      bus_([this](const std::string& text) { log_.Event(text); }) {
  if (setup.versionText) {
    versionText_ = *setup.versionText;
  } else {
    versionText_ = kDefaultVersion;
    if (setup.us) versionText_ += " FCC";
    if (setup.announce) versionText_ += " 25M-XTAL";
  }
  for (int i = 0; i < 4; ++i) {
    auto it = setup.meter.find(kMeterCommands[i]);
    meter_[i] = it != setup.meter.end() ? it->second : kDefaultMeter;
  }
  if (faults_.garbageSeed) garbage_ = std::make_unique<GarbageGenerator>(*faults_.garbageSeed);
  if (faults_.cutAfter && *faults_.cutAfter == 0) dead_ = true;

  state_.model = model_.code;
  if (model_.converterAddress != 0) {
    converter_ = std::make_unique<ConverterSynth>(model_.converterAddress);
    converter_->SetStateListener([this](uint8_t s) {
      state_.converterState = s;
      ComputeTuned(true);
    });
    bus_.AddDevice(converter_.get());
  }
  bus_.RestoreLatch(state_.latch);
  if (setup.warm) ApplyWarmStart();
}

Controller::~Controller() = default;

void Controller::ApplyWarmStart() {
  // What a receiver holds after an earlier run's cold start with the
  // defaults: running, powered, volume 5, and the stored block that run left.
  state_.running = true;
  state_.power = true;
  state_.volume = 5;
  state_.demodulator = op::kDetectorAm;
  const uint32_t frequency = 10000000;
  auto& b = state_.block;
  b = {};
  for (size_t i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(frequency >> (8 * i));
  b[4] = 1;  // AM
  b[5] = static_cast<uint8_t>((xtalHz_ == kXtal25M6 ? 0x40 : 0) | (us_ ? 0x80 : 0));
  b[8] = model_.setUpIfGain;
  b[13] = static_cast<uint8_t>(model_.code & 0xFF);
  b[14] = static_cast<uint8_t>(model_.code >> 8);
  uint8_t sum = 0;
  for (size_t i = 0; i < 15; ++i) sum = static_cast<uint8_t>(sum + b[i]);
  b[15] = sum;
}

void Controller::SetState(const ReceiverState& state) {
  statusStale_ = true;
  state_ = state;
  state_.model = model_.code;
  if (converter_) {
    converter_->set_state(state_.converterState);
  } else {
    state_.converterState = 0;
  }
  bus_.RestoreLatch(state_.latch);
  ComputeTuned(false);
  if (model_.bfo == BfoKind::kVoltageSet0 || model_.bfo == BfoKind::kVoltageSet1) {
    if (state_.dac != 0) ComputeBfoFromVoltage(false);
  } else {
    ComputeBfoFromWords(false);
  }
}

// ---- The link side ----------------------------------------------------------

void Controller::Receive(uint8_t byte) {
  log_.ToController(byte);
  if (dead_) return;
  ++received_;
  if (!held_) {
    if (!inCommand_) {
      CommandSpec command = CommandSpecOf(byte);
      if (command.unit != Unit::kNoCommand) {
        command_ = byte;
        argsNeeded_ = command.takes;
        argCount_ = 0;
        if (argsNeeded_ == 0) {
          Execute(command_, args_);
        } else {
          inCommand_ = true;
        }
      }
      // An unknown byte is ignored; the log shows it arrived.
    } else {
      args_[argCount_++] = byte;
      if (argCount_ == argsNeeded_) {
        inCommand_ = false;
        Execute(command_, args_);
      }
    }
  }
  if (faults_.cutAfter && received_ >= *faults_.cutAfter) Die();
}

void Controller::Die() {
  dead_ = true;
  replies_.clear();
  deferred_.clear();
  log_.Event("dead");
}

uint8_t Controller::TakeReply() {
  uint8_t b = replies_.front();
  replies_.pop_front();
  log_.FromController(b);
  return b;
}

void Controller::Queue(uint8_t byte) {
  if (!deferred_.empty()) {
    deferred_.push_back(byte);
    return;
  }
  Deliver(byte);
}

void Controller::Deliver(uint8_t byte) {
  if (faults_.silent || dead_) return;
  if (garbage_) byte = garbage_->Next();
  replies_.push_back(byte);
  if (replyListener_) replyListener_();
}

void Controller::QueueText(const std::string& text) {
  for (char c : text) Queue(static_cast<uint8_t>(c));
  Queue(0);
}

void Controller::SetReset(bool held) {
  if (held == held_) return;
  statusStale_ = true;
  held_ = held;
  if (held) {
    // The stored block, power, volume and the rest are kept; what the
    // controller was in the middle of is lost.
    log_.Event("reset");
    state_.running = false;
    inCommand_ = false;
    closing_ = false;
    replies_.clear();
    deferred_.clear();
    return;
  }
  Queue(kGreeting);
}

void Controller::DropLinkState() {
  statusStale_ = true;
  inCommand_ = false;
  argCount_ = 0;
  closing_ = false;
  replies_.clear();
  deferred_.clear();
}

bool Controller::DataLineSense() const {
  // A device acknowledging holds the sense through the whole acknowledge
  // period; a data line the master drives low reads low; released with the
  // clock low it reads high. With both lines high outside a transfer the
  // sense is wired differently on each model, through latch bit 0x20.
  if (bus_.InAcknowledge()) return bus_.Acknowledged();
  if (!bus_.Data()) return false;
  if (!bus_.Clock()) return true;
  return (state_.latch & kLatchBit20) != 0 ? model_.senseFF : model_.senseDF;
}

bool Controller::OutOfLockSignal() const {
  const SynthWords& w = state_.main;
  if (!w.hasReference || !w.hasDivider) return false;
  double lo = SynthOutputHz(xtalHz_, MainDivider(w.divider[0], w.divider[1], w.divider[2]),
                            ReferenceDivider(w.reference));
  if (lo == 0.0) return false;
  return OutOfLock(lo);
}

bool Controller::RefreshStatusBit2() const {
  statusBit2_ = ComputeStatusBit2();
  statusStale_ = false;
  return statusBit2_;
}

bool Controller::ComputeStatusBit2() const {
  switch (model_.series) {
    case Series::kFirst: return OutOfLockSignal();
    case Series::kSecond: return DataLineSense();
  }
  return false;
}

std::vector<double> Controller::TunedHz() const { return tuned_; }

uint8_t Controller::MeterReply(uint8_t command) const {
  if (meterSource_) {
    std::optional<uint8_t> r = meterSource_(command);
    if (r) return *r;
  }
  for (int i = 0; i < 4; ++i) {
    if (kMeterCommands[i] == command) return meter_[i];
  }
  return kDefaultMeter;
}

// ---- Commands -------------------------------------------------------------

void Controller::PowerOn() {
  if (state_.power || poweringUp_) return;
  poweringUp_ = true;
  log_.Event("power on");
  uint64_t generation = ++powerGeneration_;
  machine_.ScheduleIn(kPowerUpNs, [this, generation] {
    if (generation == powerGeneration_) PoweredUp();
  });
}

void Controller::PoweredUp() {
  statusStale_ = true;
  poweringUp_ = false;
  state_.power = true;
  log_.Event("power up");
  std::deque<int> held;
  held.swap(deferred_);
  for (int b : held) Deliver(b == kPowerAnswer ? 1 : static_cast<uint8_t>(b));
}

SynthWords* Controller::WordTarget() {
  switch (model_.series) {
    case Series::kFirst:
      if (!model_.dualSynth || us_) return &state_.main;
      if (state_.mainSelected) return &state_.main;
      if (state_.bfoSelected) return &state_.bfo;
      return nullptr;  // neither chip selected: the words go nowhere
    case Series::kSecond:
      return !us_ && state_.bfoSelected ? &state_.bfo : &state_.main;
  }
  return nullptr;
}

void Controller::LoadWord(uint8_t command, const uint8_t* args, bool usBfoWord) {
  SynthWords* w = usBfoWord ? &state_.bfo : WordTarget();
  if (w == nullptr) return;
  bool isMain = w == &state_.main;
  switch (command) {
    case op::kSynthControl:
    case op::kBfoSynthControl:
      w->hasControl = true;
      w->control = args[0];
      if (isMain) msgControl_ = true;
      break;
    case op::kSynthReference:
    case op::kBfoSynthReference:
      w->hasReference = true;
      w->reference = static_cast<uint16_t>(args[0] | (args[1] << 8));
      if (isMain) msgReference_ = true;
      break;
    case op::kSynthDivider:
    case op::kBfoSynthDivider:
      w->hasDivider = true;
      w->divider = {args[0], args[1], args[2]};
      if (isMain) msgDivider_ = true;
      break;
    default:
      return;
  }
  if (isMain) {
    state_.tuningAccepted = false;  // a new message is under way
  } else if (command == op::kSynthDivider || command == op::kBfoSynthDivider) {
    ComputeBfoFromWords(true);
  }
}

void Controller::BandRegisterWritten(int reg) {
  bool complete = false;
  switch (model_.series) {
    case Series::kFirst:
      complete = reg == 0;
      break;
    case Series::kSecond:
      if (reg == 0) msgBand0_ = true;
      complete = reg == 1 && msgBand0_;
      break;
  }
  if (!complete) return;
  bool words = msgControl_ && msgReference_ && msgDivider_;
  // The first series' US version wants its tuning messages marked.
  bool marked = model_.series == Series::kSecond || !us_ || msgUsMark_;
  ComputeTuned(true);
  state_.tuningAccepted = words && marked && !tuned_.empty();
  msgControl_ = msgReference_ = msgDivider_ = msgUsMark_ = msgBand0_ = false;
}

void Controller::ComputeTuned(bool log) {
  tuned_.clear();
  const SynthWords& w = state_.main;
  if (w.hasReference && w.hasDivider) {
    double lo = SynthOutputHz(xtalHz_, MainDivider(w.divider[0], w.divider[1], w.divider[2]),
                              ReferenceDivider(w.reference));
    if (lo != 0.0) {
      TunedSet set;
      switch (model_.series) {
        case Series::kFirst: set = DecodeSeries1Tuning(lo, state_.band0); break;
        case Series::kSecond:
          set = DecodeSeries2Tuning(lo, state_.band0, converter_ ? state_.converterState : 0);
          break;
      }
      for (int i = 0; i < set.count; ++i) tuned_.push_back(set.hz[i]);
    }
  }
  if (log) LogTuned();
}

void Controller::LogTuned() {
  if (!log_.Recording()) return;
  if (tuned_.empty()) {
    log_.Event("tuned ?");
  } else if (tuned_.size() == 1) {
    log_.Event(Format("tuned %.0f", tuned_[0]));
  } else {
    log_.Event(Format("tuned %.0f", tuned_[0]) + Format(" or %.0f", tuned_[1]));
  }
}

void Controller::ComputeBfoFromWords(bool log) {
  const SynthWords& w = state_.bfo;
  if (!w.hasReference || !w.hasDivider) return;
  double f = BfoFromSynth(model_.bfo, xtalHz_, MainDivider(w.divider[0], w.divider[1], w.divider[2]),
                          ReferenceDivider(w.reference));
  if (!(f > 0.0)) return;
  bfoHz_ = f;
  if (log && log_.Recording()) log_.Event(Format("bfo %.0f", f));
}

void Controller::ComputeBfoFromVoltage(bool log) {
  double f = BfoFromVoltage(state_.dac, model_.bfo == BfoKind::kVoltageSet1 ? 1 : 0);
  if (!(f > 0.0)) return;
  bfoHz_ = f;
  if (log && log_.Recording()) log_.Event(Format("bfo %.0f", f));
}

void Controller::Execute(uint8_t command, const uint8_t* args) {
  statusStale_ = true;
  // A run-flag arm counts only for the command right after it.
  const bool armed = closing_;
  closing_ = false;
  switch (CommandSpecOf(command).unit) {
    case Unit::kSession: SessionCommand(command, args, armed); break;
    case Unit::kPower: PowerCommand(command); break;
    case Unit::kStore: StoreCommand(command, args); break;
    case Unit::kMeter:
      if (!faults_.silentMeter) Queue(MeterReply(command));
      break;
    case Unit::kAudio: AudioCommand(command, args); break;
    case Unit::kSynth: SynthCommand(command, args); break;
    case Unit::kRegisters: RegisterCommand(command, args); break;
    case Unit::kInert:
    case Unit::kNoCommand:
      // Filler, the preselector lines: nothing the receiver reports back.
      break;
  }
}

void Controller::SessionCommand(uint8_t command, const uint8_t* args, bool armed) {
  switch (command) {
    case op::kRunFlagArm:
      closing_ = true;
      break;
    case op::kRunFlagSet:
      if (armed) state_.running = true;
      break;
    case op::kAskRunning:
      Queue(state_.running ? 1 : 0);
      break;
    case op::kSync:
      for (uint8_t b : kSyncAnswer) Queue(b);
      break;
    case op::kVersion:
      QueueText(versionText_);
      break;
    case op::kIdentify:
      Queue(idByte_);
      break;
    case op::kLineSpeed:
      if (args[0] == 0) {
        log_.Event("baud divisor 0 ignored");
        break;
      }
      state_.lineDivisor = args[0];
      log_.Event("baud " + std::to_string(115200u / args[0]));
      if (baudListener_) baudListener_(args[0]);
      break;
  }
}

void Controller::PowerCommand(uint8_t command) {
  switch (command) {
    case op::kPowerOn:
      PowerOn();
      break;
    case op::kPowerOff:
      if (poweringUp_ || state_.power) log_.Event("power off");
      ++powerGeneration_;
      poweringUp_ = false;
      state_.power = false;
      if (!deferred_.empty()) {
        // Whoever asked during the power-up hears that it is off.
        std::deque<int> held;
        held.swap(deferred_);
        for (int b : held) Deliver(b == kPowerAnswer ? 0 : static_cast<uint8_t>(b));
      }
      break;
    case op::kAskPower:
      if (poweringUp_) {
        deferred_.push_back(kPowerAnswer);
      } else {
        Queue(state_.power ? 1 : 0);
      }
      break;
  }
}

void Controller::StoreCommand(uint8_t command, const uint8_t* args) {
  unsigned i = static_cast<unsigned>(args[0] - kStoreBase) & 0xFFu;
  if (command == op::kStoreRead) {
    Queue(i < state_.block.size() ? state_.block[i] : 0xFF);
  } else if (i < state_.block.size()) {
    state_.block[i] = args[1];
  }
}

void Controller::AudioCommand(uint8_t command, const uint8_t* args) {
  switch (command) {
    case op::kAudioOn: state_.mute = false; break;
    case op::kAudioOff: state_.mute = true; break;
    case op::kAttenuatorIn: state_.atten = true; break;
    case op::kAttenuatorOut: state_.atten = false; break;
    case op::kDetectorProduct:
    case op::kDetectorAm:
    case op::kDetectorNarrowFm:
    case op::kDetectorWideFm:
      state_.demodulator = command;
      break;
    case op::kVolume:
      state_.volume = args[0];
      break;
    case op::kAudioStage:
      // 0x6A 0x1F and an embedded volume command.
      if (args[1] == op::kVolume) state_.volume = args[2];
      break;
    case op::kAskVolume:
      Queue(state_.volume);
      break;
  }
}

void Controller::SynthCommand(uint8_t command, const uint8_t* args) {
  switch (command) {
    case op::kDacWord:
      state_.dac = static_cast<uint16_t>((args[0] << 8) | args[1]);
      // On the first series the DAC tunes the BFO; on the second it is the
      // IF gain.
      if (model_.bfo == BfoKind::kVoltageSet0 || model_.bfo == BfoKind::kVoltageSet1) ComputeBfoFromVoltage(true);
      break;
    case op::kMainSynthSelect: state_.mainSelected = true; break;
    case op::kMainSynthRelease: state_.mainSelected = false; break;
    case op::kMarkTuning:
      msgUsMark_ = true;
      break;
    case op::kLineK:  // second series: BFO synthesizer deselect
    case op::kLineL:  // and select; mode-switch bytes elsewhere
      if (model_.series == Series::kSecond) state_.bfoSelected = command == op::kLineL;
      break;
    case op::kLineP:  // 306, 522: BFO synthesizer deselect
    case op::kLineQ:  // and select
      if (model_.series == Series::kFirst && model_.dualSynth) state_.bfoSelected = command == op::kLineQ;
      break;
    case op::kSynthControl:
    case op::kSynthReference:
    case op::kSynthDivider:
      LoadWord(command, args, false);
      break;
    case op::kBfoSynthControl:
    case op::kBfoSynthReference:
    case op::kBfoSynthDivider:
      LoadWord(command, args, true);
      break;
    case op::kUsRegister1: state_.usSetup1 = args[0]; break;
    case op::kUsRegister2: state_.usSetup2 = args[0]; break;
    case op::kAskTuningAccepted:
      Queue(state_.tuningAccepted ? 0 : 1);
      break;
  }
}

void Controller::RegisterCommand(uint8_t command, const uint8_t* args) {
  switch (command) {
    case op::kBandRegister0:
      state_.band0 = args[0];
      BandRegisterWritten(0);
      break;
    case op::kBandRegister1:
      state_.band1 = args[0];
      BandRegisterWritten(1);
      break;
    case op::kOutputLatch:
      state_.latch = args[0];
      bus_.SetLatch(args[0]);
      break;
    case op::kAskBandRegister0: Queue(state_.band0); break;
    case op::kAskBandRegister1: Queue(state_.band1); break;
    case op::kAskOutputLatch: Queue(state_.latch); break;
    case op::kSenseDataLine:
      Queue(DataLineSense() ? kSenseHigh : kSenseLow);
      break;
  }
}

}  // namespace tess::sim
