// The scan's state machine: tune, dwell, read; hold while open plus the hang
// time; the priority channel looked at between channels.
#include "scanner/scanner.h"

#include <algorithm>

namespace tess::scanner {

bool ParseRange(std::string_view text, Range* range, std::string* error) {
  auto bad = [&](const std::string& why) {
    *error = std::string(text) + ": " + why + " (START..STOP/STEP[/MODE], e.g. 144..146/12.5k/FMN)";
    return false;
  };
  const size_t dots = text.find("..");
  if (dots == std::string_view::npos) return bad("no '..' between start and stop");
  const std::string_view start = text.substr(0, dots);
  std::string_view rest = text.substr(dots + 2);
  const size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return bad("no '/' before the step");
  const std::string_view stop = rest.substr(0, slash);
  rest = rest.substr(slash + 1);
  std::string_view step = rest, mode;
  const size_t slash2 = rest.find('/');
  if (slash2 != std::string_view::npos) {
    step = rest.substr(0, slash2);
    mode = rest.substr(slash2 + 1);
  }
  Range r;
  if (!memories::ParseFrequency(start, &r.startHz)) return bad("the start is not a frequency");
  if (!memories::ParseFrequency(stop, &r.stopHz)) return bad("the stop is not a frequency");
  if (!memories::ParseFrequency(step, &r.stepHz)) return bad("the step is not a frequency");
  if (r.stopHz < r.startHz) return bad("the stop is below the start");
  if (!mode.empty()) {
    r.mode = memories::ParseMode(mode);
    if (r.mode < 0) return bad("the mode is none of CW AM FMN FMW LSB USB FMM FM6");
  }
  *range = r;
  return true;
}

const char* KindName(Kind kind) {
  switch (kind) {
    case Kind::kNone: return "";
    case Kind::kMemories: return "memories";
    case Kind::kSearch: return "search";
  }
  return "";
}

int Scanner::SquelchFor(int channelSquelch) const {
  const int level = channelSquelch >= 0 ? channelSquelch : settings_.squelch;
  return std::clamp(level, 0, kMaxSquelch);
}

void Scanner::Begin(Kind kind) {
  status_ = Status{};
  status_.kind = kind;
  lockedHz_.clear();
  phase_ = Phase::kTune;
  next_ = 0;
  modeSet_ = -1;
  hzSet_ = 0;
  squelch_.Close();
  skip_ = false;
  inHit_ = false;
  closedSinceUs_ = 0;
  lastPriorityUs_ = 0;
}

bool Scanner::StartMemories(const std::string& group, std::string* why) {
  std::vector<memories::Channel> list;
  for (const memories::Channel& c : memories_) {
    if (!c.lockout && (group.empty() || c.group == group)) list.push_back(c);
  }
  if (list.empty()) {
    *why = group.empty() ? "no memory channel to scan (every one locked out, or none)"
                         : "no memory channel to scan in group " + group;
    return false;
  }
  Begin(Kind::kMemories);
  list_ = std::move(list);
  status_.group = group;
  return true;
}

bool Scanner::StartSearch(const Range& range, std::string* why) {
  if (!range.Valid()) {
    *why = "no search range programmed (tessctld --search START..STOP/STEP)";
    return false;
  }
  Begin(Kind::kSearch);
  range_ = range;
  return true;
}

void Scanner::EndHit(int64_t endUs) {
  if (!inHit_) return;
  inHit_ = false;
  hit_.endUs = std::max(endUs, hit_.startUs);
  closedSinceUs_ = 0;
  if (onHitEnd) onHitEnd(hit_);
}

void Scanner::Stop(int64_t nowUs) {
  EndHit(nowUs);
  status_.kind = Kind::kNone;
  status_.group.clear();
  status_.holding = false;
  status_.priorityLook = false;
  status_.lockouts = 0;
  lockedHz_.clear();
  list_.clear();
}

void Scanner::Skip() {
  if (status_.scanning()) skip_ = true;
}

void Scanner::LockOut() {
  if (!status_.scanning() || slot_.hz == 0) return;
  lockedHz_.insert(slot_.hz);
  status_.lockouts = lockedHz_.size();
  skip_ = true;
}

size_t Scanner::Count() const {
  switch (status_.kind) {
    case Kind::kNone: return 0;
    case Kind::kMemories: return list_.size();
    case Kind::kSearch: return static_cast<size_t>(std::min<uint64_t>(range_.Count(), SIZE_MAX));
  }
  return 0;
}

const memories::Channel* Scanner::ChannelAt(uint64_t hz) const {
  for (const memories::Channel& c : memories_) {
    if (c.hz == hz) return &c;
  }
  return nullptr;
}

Scanner::Slot Scanner::SlotAt(size_t index) const {
  Slot s;
  if (status_.kind == Kind::kMemories) {
    const memories::Channel& c = list_[index];
    s = {c.hz, c.mode, c.number, c.name, c.squelch};
    return s;
  }
  s.hz = range_.startHz + range_.stepHz * index;
  s.mode = range_.mode;
  // A search names the memory channel it passes, when it passes one.
  if (const memories::Channel* c = ChannelAt(s.hz)) {
    s.number = c->number;
    s.name = c->name;
    s.squelch = c->squelch;
  }
  return s;
}

const memories::Channel* Scanner::PriorityChannel() const {
  for (const memories::Channel& c : memories_) {
    if (c.priority && !c.lockout && !Locked(c.hz)) return &c;
  }
  return nullptr;
}

bool Scanner::PriorityDue(int64_t nowUs) const {
  const memories::Channel* p = PriorityChannel();
  return p != nullptr && settings_.priorityIntervalUs > 0 && slot_.hz != p->hz &&
         nowUs - lastPriorityUs_ >= settings_.priorityIntervalUs;
}

bool Scanner::TuneSlot(scan::Tuner& tuner, const Slot& slot) {
  // The mode goes out only when it changes: a scan of one band costs a
  // frequency and a meter reading per channel, nothing more.
  if (slot.mode != modeSet_) {
    const scan::Status st = tuner.SetMode(slot.mode);
    if (st == scan::Status::kLost) return false;
    if (st == scan::Status::kOk) modeSet_ = slot.mode;
  }
  const scan::Status st = tuner.Tune(slot.hz);
  if (st != scan::Status::kOk) return false;
  hzSet_ = slot.hz;
  slot_ = slot;
  squelch_.Close();
  status_.hz = slot.hz;
  status_.number = slot.number;
  status_.name = slot.name;
  status_.holding = false;
  status_.squelchOpen = false;
  return true;
}

bool Scanner::TuneNext(scan::Tuner& tuner, int64_t nowUs) {
  if (lastPriorityUs_ == 0) lastPriorityUs_ = nowUs;
  const memories::Channel* p = PriorityChannel();
  if (PriorityDue(nowUs)) {
    lastPriorityUs_ = nowUs;
    if (TuneSlot(tuner, Slot{p->hz, p->mode, p->number, p->name, p->squelch})) {
      status_.priorityLook = true;
      return true;
    }
  }
  const size_t n = Count();
  for (size_t tries = 0; tries < n; ++tries) {
    const size_t i = next_;
    next_ = (next_ + 1) % n;
    const Slot s = SlotAt(i);
    if (Locked(s.hz)) continue;
    // A channel the receiver refuses (out of its range) is passed by.
    if (TuneSlot(tuner, s)) {
      status_.priorityLook = false;
      if (p != nullptr && s.hz == p->hz) lastPriorityUs_ = nowUs;
      return true;
    }
  }
  return false;
}

int64_t Scanner::Step(scan::Tuner& tuner) {
  if (!status_.scanning()) return kNever;
  int64_t now = tuner.NowUs();
  if (skip_) {
    skip_ = false;
    EndHit(now);
    status_.holding = false;
    phase_ = Phase::kTune;
  }
  if (phase_ == Phase::kPeek) {
    // A look at the priority channel from a hold: stay there when it is
    // active, else back to the held channel (its squelch still open).
    int16_t level = 0;
    const scan::Status st = tuner.Read(&level);
    now = tuner.NowUs();
    if (st == scan::Status::kLost) {
      Stop(now);
      return kNever;
    }
    const bool open = st == scan::Status::kOk && squelch_.Feed(level, SquelchFor(slot_.squelch));
    if (open) {
      EndHit(now);
      status_.level = level;
      status_.squelchOpen = true;
      status_.holding = true;
      phase_ = Phase::kHold;
      inHit_ = true;
      hit_ = Hit{now, 0, slot_.hz, slot_.mode, slot_.number, slot_.name, level, {}};
      if (onHitStart) onHitStart(hit_);
      return now + settings_.holdPollUs;
    }
    if (!TuneSlot(tuner, held_)) {
      EndHit(now);
      phase_ = Phase::kTune;
    } else {
      squelch_.Set(true);
      status_.holding = true;
      status_.squelchOpen = true;
      status_.priorityLook = false;
      phase_ = Phase::kHold;
      return tuner.NowUs() + settings_.dwellUs;
    }
  }
  if (phase_ == Phase::kDwell || phase_ == Phase::kHold) {
    int16_t level = 0;
    const scan::Status st = tuner.Read(&level);
    now = tuner.NowUs();
    if (st == scan::Status::kLost) {
      Stop(now);
      return kNever;
    }
    // A reading that did not come finds the squelch closed.
    const bool open = st == scan::Status::kOk ? squelch_.Feed(level, SquelchFor(slot_.squelch)) : false;
    if (st != scan::Status::kOk) squelch_.Close();
    status_.level = st == scan::Status::kOk ? level : -1;
    status_.squelchOpen = open;
    if (phase_ == Phase::kDwell) {
      if (open) {
        phase_ = Phase::kHold;
        status_.holding = true;
        inHit_ = true;
        hit_ = Hit{now, 0, slot_.hz, slot_.mode, slot_.number, slot_.name, level, {}};
        closedSinceUs_ = 0;
        if (onHitStart) onHitStart(hit_);
        return now + settings_.holdPollUs;
      }
    } else {
      if (open) {
        hit_.peakLevel = std::max<int>(hit_.peakLevel, level);
        closedSinceUs_ = 0;
        if (PriorityDue(now)) {
          const memories::Channel* p = PriorityChannel();
          lastPriorityUs_ = now;
          held_ = slot_;
          if (TuneSlot(tuner, Slot{p->hz, p->mode, p->number, p->name, p->squelch})) {
            status_.priorityLook = true;
            phase_ = Phase::kPeek;
            return tuner.NowUs() + settings_.dwellUs;
          }
          // Refused: stay on the held channel.
          TuneSlot(tuner, held_);
          squelch_.Set(true);
          status_.holding = true;
        }
        return now + settings_.holdPollUs;
      }
      if (closedSinceUs_ == 0) closedSinceUs_ = now;
      if (now - closedSinceUs_ < settings_.hangUs) {
        return std::min(now + settings_.holdPollUs, closedSinceUs_ + settings_.hangUs);
      }
      EndHit(closedSinceUs_);
      status_.holding = false;
    }
    phase_ = Phase::kTune;
  }
  if (!TuneNext(tuner, now)) {
    Stop(tuner.NowUs());
    return kNever;
  }
  phase_ = Phase::kDwell;
  return tuner.NowUs() + settings_.dwellUs;
}

void Run(Scanner& scanner, scan::Tuner& tuner, int64_t untilUs, const std::atomic<bool>* stop) {
  for (;;) {
    if (stop != nullptr && *stop) break;
    const int64_t due = scanner.Step(tuner);
    if (due == kNever) return;
    const int64_t now = tuner.NowUs();
    if (now >= untilUs) break;
    const int64_t wake = std::min(due, untilUs);
    if (wake > now) {
      // Settle takes whole milliseconds; a wait is never cut short.
      tuner.Settle(static_cast<uint32_t>(std::min<int64_t>((wake - now + 999) / 1000, UINT32_MAX)));
    }
  }
  scanner.Stop(tuner.NowUs());
}

}  // namespace tess::scanner
