// The session: the driver's calls with typed arguments and reasons.
//
// Every refusal the driver would make silently is looked for here first, so
// that a caller learns why; whatever the driver still refuses after that is a
// byte that did not go out or an answer that did not come back.
#include "session/session.h"

#include <cstdio>

#include "platform/platform.h"
#include "session/held_open.h"
#include "record/model_traits.h"

namespace tess::session {

namespace {

// Info hands this out by reference when the handle has no record, so it needs static lifetime; its
// zeroed fields make a closed session read as a non-serial unit without features.
const ReceiverInfo kClosedInfo{};

}  // namespace

// The return after the switch catches a value cast from outside the enum, so the result is never
// null.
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

const char* ModeName(int16_t mode) { return facts::ModeName(mode); }

Session::Session(Context context) : context_(context) {}

// Close notifies, so observers still registered here run during destruction; whatever they capture
// must still be alive, or they must be removed first.
Session::~Session() { Close(); }

Status Session::Open(uint16_t port, uint16_t irq) {
  if (handle_ != 0) return Status::kBadArgument;
  // Driver dereferences the platform pointer, so one has to be settled before the first driver
  // call below.
  if (context_.platform == nullptr) context_.platform = platform::CurrentOrNull();
  if (context_.platform == nullptr) return Status::kNoReply;
  handle_ = Driver([&] {
    ResetDriverState();
    // The interrupt goes in the upper 16 bits and the port in the lower: irq 5 with port 0x180
    // gives 0x00050180.
    const int16_t h = OpenReceiver((static_cast<uint32_t>(irq) << 16) | port);
    // This runs in the same scope as the opening, while the session's driver state is still in
    // force, and only for a handle that is not 0.
    if (h != 0) OnOpened(h, &certain_);
    return h;
  });
  if (handle_ == 0) return Status::kNoReply;
  known_ = KnownState{};
  known_.open = true;
  // BuildFacts returns an empty record unless handle_ is already set, so it has to follow the
  // opening. Observers run last and find both the facts and the known values filled in.
  facts_ = BuildFacts();
  Learn();
  Notify();
  return Status::kOk;
}

void Session::Close() {
  if (handle_ == 0) return;
  Driver([&] { CloseReceiver(handle_); });
  // The handle is cleared only after CloseReceiver has used it, and before Notify, so observers
  // see a closed session. The bits in certain_ may stay behind: sets are refused while closed, and
  // OnOpened clears them at the next opening.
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
    // One bit per mode number: a model with modes 0, 1 and 5 gets 1 + 2 + 32 = 0x23.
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
  // All the reads share one scope, so the driver state is swapped in once. The level and the
  // answering flag are not touched here; the readings and Done look after those.
  Driver([&] {
    known_.hz = facts::DecodeFrequency(static_cast<uint32_t>(GetFrequency(handle_)));
    known_.mode = GetMode(handle_);
    known_.volume = GetVolume(handle_);
    known_.mute = GetMute(handle_) != 0;
    known_.atten = GetAtten(handle_) != 0;
    known_.power = GetPower(handle_) != 0;
    known_.bfo = GetBfo(handle_);
    known_.ifShift = GetIfShift(handle_);
  });
}

// Uses a meter reading as the probe, since its missing reply can be detected. Success raises the
// answering flag without notifying, because the set that follows ends in Done, which then notifies
// whether that set succeeds or fails.
bool Session::Reachable() {
  if (known_.answering) return true;
  int16_t value = 0;
  const bool missing = Driver([&] {
    value = GetSignalStrength(handle_);
    return LastReplyMissing(handle_) == 1;
  });
  if (missing) return false;
  known_.answering = true;
  known_.level = value;
  return true;
}

const ReceiverInfo& Session::Info() const {
  const Receiver* record = program_.Record(handle_);
  return record != nullptr ? record->info : kClosedInfo;
}

std::string Session::ModelName() const {
  if (!IsOpen()) return "";
  std::string name = ModelDisplayName(Info().model);
  name += IsSerial() ? "e" : "i";
  if (IsUsVersion()) name += " (US version)";
  return name;
}

std::string Session::PortName() const {
  const Receiver* record = program_.Record(handle_);
  if (record == nullptr) return "";
  if (record->info.linkKind == 1) return "COM" + std::to_string(record->portArg);
  char text[8];
  // The base is printed in hex without a prefix, so 0x180 becomes "180".
  std::snprintf(text, sizeof text, "%x", static_cast<unsigned>(record->ioBase));
  return text;
}

uint16_t Session::Port() const {
  const Receiver* record = program_.Record(handle_);
  if (record == nullptr) return 0;
  return record->info.linkKind == 1 ? record->portArg : record->ioBase;
}

bool Session::IsSerial() const { return Info().linkKind == 1; }
facts::Limits Session::Limits() const { return facts::LimitsOf(Info()); }
bool Session::IsUsVersion() const { return Limits().us; }
uint64_t Session::MinHz() const { return Limits().minHz; }
uint64_t Session::MaxHz() const { return Limits().maxHz; }

// The IsOpen tests here and below make a closed session answer no, or a range of 0, whatever
// limits come out of the zeroed block.
bool Session::HasMode(int16_t mode) const { return IsOpen() && Limits().HasMode(mode); }
bool Session::HasBfo() const { return IsOpen() && Limits().bfoRange > 0; }
bool Session::HasIfShift() const { return IsOpen() && (Info().features & FEAT_IF_SHIFT) != 0; }
int16_t Session::MaxVolume() const { return Limits().maxVolume; }
int16_t Session::BfoRange() const { return IsOpen() ? Limits().bfoRange : int16_t{0}; }
int16_t Session::IfShiftRange() const { return HasIfShift() ? Limits().ifShiftRange : int16_t{0}; }

// Common end of the sets: `result` is the driver's return value, 0 meaning not taken. A set can be
// taken and still have lost a byte on the link; it then answers kOk and is learned, but stays
// uncertain, so a repeat goes out again.
Status Session::Done(int16_t result, Setting setting) {
  const bool clean = Driver([&] { return AfterOperation(handle_, result != 0, &certain_); });
  // Confirm must come after AfterOperation, which clears every certainty when the operation was
  // not clean.
  if (result != 0 && clean) certain_.Confirm(setting);
  if (result == 0) {
    // Only the change from answering to not answering is announced; further failures in a row
    // leave observers alone.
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
  if (!Limits().Tunable(hz)) return Status::kOutOfRange;
  const uint32_t arg = facts::EncodeFrequency(hz);
  // Compares with the encoded and decoded value, not with `hz` itself, because rounding may change
  // it: 2200000004 Hz is sent as 2200000000, so a repeat of the same request still matches the
  // known value.
  if (Redundant(Setting::kFrequency, known_.hz == facts::DecodeFrequency(arg))) return Status::kOk;
  if (!Reachable()) return Status::kNoReply;
  return Done(Driver([&] { return tess::SetFrequency(handle_, static_cast<int32_t>(arg)); }), Setting::kFrequency);
}

Status Session::SetMode(int16_t mode) {
  if (!IsOpen()) return Status::kNotOpen;
  // Tested before HasMode, which is false for such numbers too and would turn a bad argument into
  // kNotOnThisModel.
  if (mode < 0 || mode >= kModeCount) return Status::kBadArgument;
  if (!HasMode(mode)) return Status::kNotOnThisModel;
  if (Redundant(Setting::kMode, known_.mode == mode)) return Status::kOk;
  if (!Reachable()) return Status::kNoReply;
  return Done(Driver([&] { return tess::SetMode(handle_, mode); }), Setting::kMode);
}

Status Session::SetVolume(int16_t volume) {
  if (!IsOpen()) return Status::kNotOpen;
  if (volume < 0 || volume > MaxVolume()) return Status::kOutOfRange;
  if (Redundant(Setting::kVolume, known_.volume == volume)) return Status::kOk;
  if (!Reachable()) return Status::kNoReply;
  return Done(Driver([&] { return tess::SetVolume(handle_, volume); }), Setting::kVolume);
}

Status Session::SetMute(bool on) {
  if (!IsOpen()) return Status::kNotOpen;
  if (Redundant(Setting::kMute, known_.mute == on)) return Status::kOk;
  if (!Reachable()) return Status::kNoReply;
  return Done(Driver([&] { return tess::SetMute(handle_, on ? 1 : 0); }), Setting::kMute);
}

Status Session::SetAtten(bool on) {
  if (!IsOpen()) return Status::kNotOpen;
  if (Redundant(Setting::kAtten, known_.atten == on)) return Status::kOk;
  if (!Reachable()) return Status::kNoReply;
  return Done(Driver([&] { return tess::SetAtten(handle_, on ? 1 : 0); }), Setting::kAtten);
}

Status Session::SetPower(bool on) {
  if (!IsOpen()) return Status::kNotOpen;
  if (!Reachable()) return Status::kNoReply;
  // Whatever the power does, nothing is taken for granted afterwards.
  const Status status = Done(Driver([&] {
                               // The forgetting comes before the power call, so that registers the
                               // driver writes during that call are not skipped as already held.
                               // There is no Redundant test: a power set goes out even when the
                               // known state matches.
                               BeforePowerChange(handle_, &certain_);
                               return tess::SetPower(handle_, on ? 1 : 0);
                             }),
                             Setting::kMode);
  // Done needs a setting and gets kMode, which it marks certain on success; this clears that mark
  // again.
  certain_.ForgetAll();
  return status;
}

Status Session::SetBfo(int16_t hz) {
  if (!IsOpen()) return Status::kNotOpen;
  // Without this test a model lacking the control would accept 0, since its range is 0 and 0 lies
  // within it.
  if (!HasBfo()) return Status::kNotOnThisModel;
  if (hz < -BfoRange() || hz > BfoRange()) return Status::kOutOfRange;
  if (Redundant(Setting::kBfo, known_.bfo == hz)) return Status::kOk;
  if (!Reachable()) return Status::kNoReply;
  return Done(Driver([&] { return tess::SetBfo(handle_, hz); }), Setting::kBfo);
}

Status Session::SetIfShift(int16_t hz) {
  if (!IsOpen()) return Status::kNotOpen;
  // HasIfShift goes by the feature flag, and IfShiftRange reports 0 without it, so 0 would
  // otherwise pass the range test.
  if (!HasIfShift()) return Status::kNotOnThisModel;
  if (hz < -IfShiftRange() || hz > IfShiftRange()) return Status::kOutOfRange;
  if (Redundant(Setting::kIfShift, known_.ifShift == hz)) return Status::kOk;
  if (!Reachable()) return Status::kNoReply;
  return Done(Driver([&] { return tess::SetIfShift(handle_, hz); }), Setting::kIfShift);
}

// Works as a set does for link faults: a lost byte during a reading also ends the certainty of all
// settings.
Status Session::ReadSignal(int16_t* level) {
  if (!IsOpen()) return Status::kNotOpen;
  int16_t value = 0;
  // A meter that did not answer reads as a value like any other; the link
  // knows the reply never came.
  const bool missing = Driver([&] {
    value = GetSignalStrength(handle_);
    (void)AfterOperation(handle_, true, &certain_);
    return LastReplyMissing(handle_) == 1;
  });
  if (missing) {
    // The old level is dropped rather than shown as current. The answering flag stays as it was,
    // since only a failed set clears it.
    known_.level.reset();
    return Status::kNoReply;
  }
  known_.level = value;
  // Observers run only when the receiver comes back, not for each new level.
  if (!known_.answering) {
    known_.answering = true;
    Notify();
  }
  if (level != nullptr) *level = value;
  return Status::kOk;
}

void Session::AssumeNothing() {
  // Before the first opening there may be no platform, and Driver would dereference a null
  // pointer.
  if (handle_ == 0) {
    certain_.ForgetAll();
    return;
  }
  Driver([&] { AssumeNothingOf(handle_, &certain_); });
}

uint32_t Session::LinkBaud() const {
  const Receiver* record = program_.Record(handle_);
  return record != nullptr && record->info.linkKind == 1 ? record->lineBaud : 0;
}

bool Session::Redundant(Setting setting, bool same) const {
  // Being equal is not enough. After a frequency set and then a mode set, Confirm has dropped the
  // frequency's certainty, so repeating that frequency goes out; a volume confirmed earlier is
  // still held and its repeat sends nothing.
  return same && known_.answering && certain_.Holds(setting);
}

// In these getters false or 0 can also mean that nothing is known; Known() tells the two apart.
uint64_t Session::Frequency() const { return known_.hz.value_or(0); }
int16_t Session::Mode() const { return known_.mode.value_or(int16_t{-1}); }
int16_t Session::Volume() const { return known_.volume.value_or(int16_t{-1}); }
bool Session::Mute() const { return known_.mute.value_or(false); }
bool Session::Atten() const { return known_.atten.value_or(false); }
bool Session::Power() const { return known_.power.value_or(false); }
int16_t Session::Bfo() const { return known_.bfo.value_or(int16_t{0}); }
int16_t Session::IfShift() const { return known_.ifShift.value_or(int16_t{0}); }

int Session::AddObserver(std::function<void()> observer) {
  // Ids count up from 1 and are not reused after a removal, so removing an old id twice cannot hit
  // a newer observer.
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

void Session::InForce(const std::function<void()>& work) {
  if (context_.platform == nullptr) {
    work();
    return;
  }
  Driver(work);
}

void Session::Notify() {
  if (observers_.empty()) return;
  // By id: an observer may add or remove observers (itself too) while it runs.
  std::vector<int> ids;
  // With observers 1, 2 and 3, if 1 removes 2 and adds 4, this round calls 1 and 3; 4 waits for
  // the next.
  ids.reserve(observers_.size());
  for (const Observer& o : observers_) ids.push_back(o.id);
  for (int id : ids) {
    for (const Observer& o : observers_) {
      if (o.id != id) continue;
      // Called through a copy, because an observer that removes itself, or adds one and makes the
      // vector reallocate, would destroy the function while it runs.
      std::function<void()> call = o.call;
      if (call) call();
      // The call may have invalidated this loop's iterators, so the loop has to end here without
      // another step.
      break;
    }
  }
}

}  // namespace tess::session
