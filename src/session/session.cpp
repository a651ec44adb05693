// The session: the driver's calls with typed arguments and reasons.
//
// Every refusal the driver would make silently is looked for here first, so
// that a caller learns why; whatever the driver still refuses after that is a
// byte that did not go out or an answer that did not come back.
#include "session/session.h"

#include <cstdio>

#include "front/front.h"
#include "platform/console.h"
#include "session/held_open.h"

namespace tess::session {

namespace {

// Bit 31 of SetFrequency's argument: the low 31 bits count 10 Hz units.
constexpr uint32_t kTenHzUnits = 0x80000000u;
constexpr uint64_t kMaxPlainHz = 0x7FFFFFFFu;

// The two cellular telephone bands a US version may not tune (the edges
// themselves are allowed).
bool InUsLockout(uint64_t hz) {
  return (825000000u < hz && hz < 849000000u) || (870000000u < hz && hz < 894000000u);
}

// Where the driver's trace goes during one call: the session's sink, then
// back to whatever the process had.
class TraceTo {
 public:
  explicit TraceTo(console::Sink* sink) : saved_(console::CurrentSink()) {
    static console::NullSink discard;
    console::SetSink(sink != nullptr ? sink : &discard);
  }
  ~TraceTo() { console::SetSink(saved_); }
  TraceTo(const TraceTo&) = delete;
  TraceTo& operator=(const TraceTo&) = delete;

 private:
  console::Sink* saved_;
};

const ReceiverInfo kClosedInfo{};

}  // namespace

const char* StatusText(Status status) {
  switch (status) {
    case Status::kOk: return "ok";
    case Status::kNotOpen: return "no receiver open";
    case Status::kOutOfRange: return "out of range";
    case Status::kNotOnThisModel: return "not on this model";
    case Status::kNoReply: return "the receiver did not answer";
    case Status::kBadArgument: return "bad argument";
  }
  return "unknown";
}

const char* ModeName(int16_t mode) {
  static const char* const kNames[kModeCount] = {"CW", "AM", "FMN", "FMW", "LSB", "USB", "FMM", "FM6"};
  return mode >= 0 && mode < kModeCount ? kNames[mode] : "?";
}

Session::Session(console::Sink* trace) : trace_(trace) {}

Session::~Session() { Close(); }

Status Session::Open(uint16_t port, uint16_t irq) {
  if (handle_ != 0) return Status::kBadArgument;
  ResetProgram();
  TraceTo trace(trace_);
  handle_ = OpenReceiver((static_cast<uint32_t>(irq) << 16) | port);
  if (handle_ == 0) return Status::kNoReply;
  known_ = KnownState{};
  known_.open = true;
  OnOpened(handle_, &certain_);
  facts_ = BuildFacts();
  Learn();
  Notify();
  return Status::kOk;
}

void Session::Close() {
  if (handle_ == 0) return;
  {
    TraceTo trace(trace_);
    CloseReceiver(handle_);
  }
  handle_ = 0;
  known_ = KnownState{};
  facts_ = Facts{};
  Notify();
}

Facts Session::BuildFacts() const {
  Facts f;
  if (!IsOpen()) return f;
  f.open = true;
  f.model = ModelName();
  f.port = PortName();
  f.driverVersion = Info().driverVersion;
  f.serial = IsSerial();
  f.us = IsUsVersion();
  f.minHz = MinHz();
  f.maxHz = MaxHz();
  for (int16_t m = 0; m < kModeCount; ++m) {
    if (HasMode(m)) f.modes = static_cast<uint8_t>(f.modes | (1u << m));
  }
  f.maxVolume = MaxVolume();
  f.hasBfo = HasBfo();
  f.bfoRange = BfoRange();
  f.hasIfShift = HasIfShift();
  f.ifShiftRange = IfShiftRange();
  return f;
}

// The driver's record after an operation the receiver took is what the
// receiver has: a mode change may have retuned, a power-up restored the rest.
void Session::Learn() {
  const uint32_t arg = static_cast<uint32_t>(GetFrequency(handle_));
  known_.hz = (arg & kTenHzUnits) != 0 ? static_cast<uint64_t>(arg & ~kTenHzUnits) * 10u : arg;
  known_.mode = GetMode(handle_);
  known_.volume = GetVolume(handle_);
  known_.mute = GetMute(handle_) != 0;
  known_.atten = GetAtten(handle_) != 0;
  known_.power = GetPower(handle_) != 0;
  known_.bfo = GetBfo(handle_);
  known_.ifShift = GetIfShift(handle_);
}

bool Session::Reachable() {
  if (known_.answering) return true;
  TraceTo trace(trace_);
  const int16_t value = GetSignalStrength(handle_);
  if (LastReplyMissing(handle_) == 1) return false;
  known_.answering = true;
  known_.level = value;
  return true;
}

const ReceiverInfo& Session::Info() const {
  Receiver* record = nullptr;
  if (handle_ == 0 || LookupHandle(handle_, &record) == 0) return kClosedInfo;
  return record->info;
}

std::string Session::ModelName() const {
  if (!IsOpen()) return "";
  std::string name = ModelDisplayName(Info().model);
  name += IsSerial() ? "e" : "i";
  if (IsUsVersion()) name += " (US version)";
  return name;
}

std::string Session::PortName() const {
  Receiver* record = nullptr;
  if (handle_ == 0 || LookupHandle(handle_, &record) == 0) return "";
  if (record->info.linkKind == 1) return "COM" + std::to_string(record->portArg);
  char text[8];
  std::snprintf(text, sizeof text, "%x", static_cast<unsigned>(record->ioBase));
  return text;
}

uint16_t Session::Port() const {
  Receiver* record = nullptr;
  if (handle_ == 0 || LookupHandle(handle_, &record) == 0) return 0;
  return record->info.linkKind == 1 ? record->portArg : record->ioBase;
}

bool Session::IsSerial() const { return Info().linkKind == 1; }
bool Session::IsUsVersion() const { return (Info().features & FEAT_US_VERSION) != 0; }
uint64_t Session::MinHz() const { return static_cast<uint32_t>(Info().minFrequencyHz); }
uint64_t Session::MaxHz() const { return static_cast<uint64_t>(static_cast<uint32_t>(Info().maxFrequencyKHz)) * 1000u; }

bool Session::HasMode(int16_t mode) const { return IsOpen() && mode >= 0 && mode < Info().modeCount && mode < kModeCount; }
bool Session::HasBfo() const {
  return IsOpen() && Info().bfoRange > 0 && (Info().features & FEAT_CW_BY_IF_SHIFT) == 0;
}
bool Session::HasIfShift() const { return IsOpen() && (Info().features & FEAT_IF_SHIFT) != 0; }
int16_t Session::MaxVolume() const { return Info().maxVolume; }
int16_t Session::BfoRange() const { return HasBfo() ? Info().bfoRange : 0; }
int16_t Session::IfShiftRange() const { return HasIfShift() ? Info().ifShiftRange : 0; }

Status Session::Done(int16_t result, Setting setting) {
  const bool clean = AfterOperation(handle_, result != 0, &certain_);
  if (result != 0 && clean) certain_.Confirm(setting);
  if (result == 0) {
    const bool was = known_.answering;
    known_.answering = false;
    if (was) Notify();
    return Status::kNoReply;
  }
  Learn();
  Notify();
  return Status::kOk;
}

Status Session::SetFrequency(uint64_t hz) {
  if (!IsOpen()) return Status::kNotOpen;
  if (hz < MinHz() || hz > MaxHz()) return Status::kOutOfRange;
  if (IsUsVersion() && InUsLockout(hz)) return Status::kOutOfRange;
  uint32_t arg = static_cast<uint32_t>(hz);
  if (hz > kMaxPlainHz) arg = kTenHzUnits | static_cast<uint32_t>((hz + 5) / 10);
  const uint64_t stored = hz > kMaxPlainHz ? static_cast<uint64_t>(arg & ~kTenHzUnits) * 10u : hz;
  if (Redundant(Setting::kFrequency, known_.hz == stored)) return Status::kOk;
  if (!Reachable()) return Status::kNoReply;
  TraceTo trace(trace_);
  return Done(tess::SetFrequency(handle_, static_cast<int32_t>(arg)), Setting::kFrequency);
}

Status Session::SetMode(int16_t mode) {
  if (!IsOpen()) return Status::kNotOpen;
  if (mode < 0 || mode >= kModeCount) return Status::kBadArgument;
  if (!HasMode(mode)) return Status::kNotOnThisModel;
  if (Redundant(Setting::kMode, known_.mode == mode)) return Status::kOk;
  if (!Reachable()) return Status::kNoReply;
  TraceTo trace(trace_);
  return Done(tess::SetMode(handle_, mode), Setting::kMode);
}

Status Session::SetVolume(int16_t volume) {
  if (!IsOpen()) return Status::kNotOpen;
  if (volume < 0 || volume > MaxVolume()) return Status::kOutOfRange;
  if (Redundant(Setting::kVolume, known_.volume == volume)) return Status::kOk;
  if (!Reachable()) return Status::kNoReply;
  TraceTo trace(trace_);
  return Done(tess::SetVolume(handle_, volume), Setting::kVolume);
}

Status Session::SetMute(bool on) {
  if (!IsOpen()) return Status::kNotOpen;
  if (Redundant(Setting::kMute, known_.mute == on)) return Status::kOk;
  if (!Reachable()) return Status::kNoReply;
  TraceTo trace(trace_);
  return Done(tess::SetMute(handle_, on ? 1 : 0), Setting::kMute);
}

Status Session::SetAtten(bool on) {
  if (!IsOpen()) return Status::kNotOpen;
  if (Redundant(Setting::kAtten, known_.atten == on)) return Status::kOk;
  if (!Reachable()) return Status::kNoReply;
  TraceTo trace(trace_);
  return Done(tess::SetAtten(handle_, on ? 1 : 0), Setting::kAtten);
}

Status Session::SetPower(bool on) {
  if (!IsOpen()) return Status::kNotOpen;
  if (!Reachable()) return Status::kNoReply;
  TraceTo trace(trace_);
  // Whatever the power does, nothing is taken for granted afterwards.
  BeforePowerChange(handle_, &certain_);
  const Status status = Done(tess::SetPower(handle_, on ? 1 : 0), Setting::kMode);
  certain_.ForgetAll();
  return status;
}

Status Session::SetBfo(int16_t hz) {
  if (!IsOpen()) return Status::kNotOpen;
  if (!HasBfo()) return Status::kNotOnThisModel;
  if (hz < -BfoRange() || hz > BfoRange()) return Status::kOutOfRange;
  if (Redundant(Setting::kBfo, known_.bfo == hz)) return Status::kOk;
  if (!Reachable()) return Status::kNoReply;
  TraceTo trace(trace_);
  return Done(tess::SetBfo(handle_, hz), Setting::kBfo);
}

Status Session::SetIfShift(int16_t hz) {
  if (!IsOpen()) return Status::kNotOpen;
  if (!HasIfShift()) return Status::kNotOnThisModel;
  if (hz < -IfShiftRange() || hz > IfShiftRange()) return Status::kOutOfRange;
  if (Redundant(Setting::kIfShift, known_.ifShift == hz)) return Status::kOk;
  if (!Reachable()) return Status::kNoReply;
  TraceTo trace(trace_);
  return Done(tess::SetIfShift(handle_, hz), Setting::kIfShift);
}

Status Session::ReadSignal(int16_t* level) {
  if (!IsOpen()) return Status::kNotOpen;
  TraceTo trace(trace_);
  const int16_t value = GetSignalStrength(handle_);
  (void)AfterOperation(handle_, true, &certain_);
  // A meter that did not answer reads as a value like any other; the link
  // knows the reply never came.
  if (LastReplyMissing(handle_) == 1) {
    known_.level.reset();
    return Status::kNoReply;
  }
  known_.level = value;
  if (!known_.answering) {
    known_.answering = true;
    Notify();
  }
  if (level != nullptr) *level = value;
  return Status::kOk;
}

void Session::AssumeNothing() { AssumeNothingOf(handle_, &certain_); }

uint32_t Session::LinkBaud() const { return handle_ != 0 ? tess::LinkBaud(handle_) : 0; }

bool Session::Redundant(Setting setting, bool same) const {
  return same && known_.answering && certain_.Holds(setting);
}

uint64_t Session::Frequency() const { return known_.hz.value_or(0); }
int16_t Session::Mode() const { return known_.mode.value_or(int16_t{-1}); }
int16_t Session::Volume() const { return known_.volume.value_or(int16_t{-1}); }
bool Session::Mute() const { return known_.mute.value_or(false); }
bool Session::Atten() const { return known_.atten.value_or(false); }
bool Session::Power() const { return known_.power.value_or(false); }
int16_t Session::Bfo() const { return known_.bfo.value_or(int16_t{0}); }
int16_t Session::IfShift() const { return known_.ifShift.value_or(int16_t{0}); }

int Session::AddObserver(std::function<void()> observer) {
  const int id = nextObserver_++;
  observers_.push_back({id, std::move(observer)});
  return id;
}

void Session::RemoveObserver(int id) {
  for (auto it = observers_.begin(); it != observers_.end(); ++it) {
    if (it->id == id) {
      observers_.erase(it);
      return;
    }
  }
}

void Session::Notify() {
  if (observers_.empty()) return;
  // By id: an observer may add or remove observers (itself too) while it runs.
  std::vector<int> ids;
  ids.reserve(observers_.size());
  for (const Observer& o : observers_) ids.push_back(o.id);
  for (int id : ids) {
    for (const Observer& o : observers_) {
      if (o.id != id) continue;
      std::function<void()> call = o.call;
      if (call) call();
      break;
    }
  }
}

}  // namespace tess::session
