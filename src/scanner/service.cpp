// The scanner's steps as worker jobs, the squelch on every reading, and the
// rig-control commands over them.
#include "scanner/service.h"

#include <algorithm>

#include "scan/session_tuner.h"

namespace tess::scanner {

Service::Service(worker::ReceiverWorker& worker, ServiceOptions options)
    : worker_(worker),
      memoriesList_(std::move(options.memories)),
      group_(std::move(options.group)),
      search_(options.search),
      makeTuner_(std::move(options.makeTuner)),
      schedule_(std::move(options.schedule)),
      scanner_(options.settings),
      recordingNow_(std::move(options.recording)),
      alive_(std::make_shared<bool>(true)) {
  scanner_.SetMemories(memoriesList_);
  // Seeded here so that Latest and a first Observe report the configured level even before the
  // first Refresh.
  view_.squelch = view_.squelchLevel = scanner_.settings().squelch;
  // Hits go to their observers from the worker thread, through their posters.
  auto tell = [this](const Hit& scanned, bool end) {
    Hit hit = scanned;
    const std::string now = recordingNow_ ? recordingNow_() : std::string();
    // At the start, what records now; at the end, what records now or else
    // what recorded at the start.
    if (!end || !now.empty()) hitRecording_ = now;
    // If "a" was recording at the start and nothing is at the end, the end still names "a"; if "b"
    // took over meanwhile, it names "b".
    hit.recording = hitRecording_;
    if (end) hitRecording_.clear();
    std::vector<Watcher> watchers;
    {
      // The list is copied under the lock and the posters run outside it: a poster that calls
      // straight through may then use Latest or Unobserve, which take the same mutex.
      std::lock_guard<std::mutex> lock(mutex_);
      watchers = watchers_;
    }
    for (const Watcher& w : watchers) {
      if (w.hit && w.poster) w.poster([call = w.hit, hit, end] { call(hit, end); });
    }
  };
  scanner_.onHitStart = [tell](const Hit& hit) { tell(hit, false); };
  scanner_.onHitEnd = [tell](const Hit& hit) { tell(hit, true); };
}

Service::~Service() {
  *alive_ = false;
  if (watch_ != 0) worker_.Unobserve(watch_);
}

void Service::Start() {
  // Inline, on the worker thread: the squelch follows each reading in order.
  watch_ = worker_.Observe([](std::function<void()> f) { f(); },
                           [this](const worker::Snapshot& s) { OnSnapshot(s); });
}

void Service::Shutdown() {
  worker_.Submit([this](session::Session& s) {
    shut_ = true;
    // Makes a step that is already queued or on a timer stale; shut_ keeps Schedule from adding
    // another and makes later controls refuse.
    ++generation_;
    if (scanner_.status().scanning()) {
      auto tuner = TunerFor(s);
      scanner_.Stop(tuner->NowUs());
      Refresh();
    }
  });
}

std::unique_ptr<scan::Tuner> Service::TunerFor(session::Session& session) {
  if (makeTuner_) return makeTuner_(session);
  return std::make_unique<scan::SessionTuner>(session);
}

// Looks through the list in order, so the first of two channels with one number wins. The list is
// const, so the pointer holds for the Service's whole life. Number 0 means "none" elsewhere;
// callers holding selected_ test for it first.
const memories::Channel* Service::Find(uint32_t number) const {
  for (const memories::Channel& c : memoriesList_) {
    if (c.number == number) return &c;
  }
  return nullptr;
}

// ---- Stepping -------------------------------------------------------------

void Service::Control(std::function<void(session::Session&, scan::Tuner&)> change, Done done) {
  // Common path of the queued controls: clear the refusal, make the change, refresh the view, then
  // report. Because Refresh comes before `done`, a callback that asks Latest sees the change.
  worker_.Submit([this, change = std::move(change), done = std::move(done)](session::Session& s) {
    if (shut_) {
      if (done) done("the server is stopping");
      return;
    }
    // Cleared first because some changes, such as Stop and SetSquelch, never touch the refusal;
    // `done` would otherwise be given the reason left by an earlier control.
    Refused("");
    auto tuner = TunerFor(s);
    change(s, *tuner);
    Refresh();
    if (done) done(LastRefusal());
  });
}

// Raising the generation retires the step scheduled before; without it the old chain of steps
// would go on beside the new one. The new step is due now, so it is queued as a job at once, not
// run inside the control.
void Service::Kick(scan::Tuner& tuner) {
  ++generation_;
  if (scanner_.status().scanning()) Schedule(tuner.NowUs(), tuner);
}

void Service::Schedule(int64_t dueUs, scan::Tuner& tuner) {
  // kNever ends the chain: nothing steps again until a control calls Kick.
  if (dueUs == kNever || shut_) return;
  const uint64_t generation = generation_;
  std::weak_ptr<bool> alive = alive_;
  auto fire = [this, alive, generation, dueUs] {
    const auto a = alive.lock();
    // The scheduler may hold `fire` longer than the Service lives, so it looks at the flag before
    // it touches worker_.
    if (!a || !*a) return;
    worker_.Submit([this, generation, dueUs](session::Session& s) { RunStep(s, generation, dueUs); });
  };
  // Due at 5,000,000 us with the clock at 4,800,000 gives a wait of 200,000 us; a step already
  // overdue gives 0 and skips the scheduler.
  const int64_t delay = std::max<int64_t>(0, dueUs - tuner.NowUs());
  if (schedule_ && delay > 0) {
    schedule_(delay, std::move(fire));
  } else {
    fire();
  }
}

void Service::RunStep(session::Session& session, uint64_t generation, int64_t dueUs) {
  // A step scheduled in generation 3 finds 4 after a Skip and does nothing; the Skip has queued
  // its own.
  if (shut_ || generation != generation_) return;  // a control took over since
  auto tuner = TunerFor(session);
  const int64_t now = tuner->NowUs();
  if (dueUs > now) {
    if (schedule_) {
      // The timer ran ahead of the receiver's clock: wait for the rest.
      Schedule(dueUs, *tuner);
      return;
    }
    // Rounded up to whole milliseconds so that the step is not taken early: 1500 us left becomes 2
    // ms, 1 us becomes 1 ms. The cap keeps a very long wait within the 32-bit argument.
    tuner->Settle(static_cast<uint32_t>(std::min<int64_t>((dueUs - now + 999) / 1000, UINT32_MAX)));
  }
  const int64_t next = scanner_.Step(*tuner);
  // The selection follows the scan, so the last channel visited stays selected when the scan ends.
  // A step without a channel number leaves it alone.
  if (scanner_.status().scanning() && scanner_.status().number != 0) selected_ = scanner_.status().number;
  Refresh();
  Schedule(next, *tuner);
}

// ---- The view ---------------------------------------------------------------

void Service::OnSnapshot(const worker::Snapshot& snapshot) {
  // A scan keeps its own squelch (the channel's level); otherwise every
  // reading, whoever asked for it, moves this one.
  const bool scanning = scanner_.status().scanning();
  if (wasScanning_ && !scanning) {
    // The scan ended: the squelch goes on from the scan's last reading.
    squelch_.Set(scanner_.status().squelchOpen);
    // With level and frequency both taken from this snapshot, the tests below find no change and
    // the state just carried over stands. -1 means no level is known.
    lastLevel_ = snapshot.state.level.value_or(-1);
    lastHz_ = snapshot.state.hz.value_or(0);
  }
  wasScanning_ = scanning;
  if (!scanning) {
    // A snapshot comes when something changed. A new level is a new
    // reading; a new frequency with the old level is a retune the meter has
    // not been read on yet (or read to the same value, which the next
    // reading that differs corrects): closed until then.
    const uint64_t hz = snapshot.state.hz.value_or(0);
    // Level 40 followed by 55 is fed to the squelch, whatever the frequency did; 40 again on a new
    // frequency closes it; 40 on the same frequency changes nothing.
    if (snapshot.state.level.has_value() && *snapshot.state.level != lastLevel_) {
      lastLevel_ = *snapshot.state.level;
      const memories::Channel* c = selected_ != 0 ? Find(selected_) : nullptr;
      squelch_.Feed(lastLevel_, scanner_.SquelchFor(c != nullptr ? c->squelch : -1));
    } else if (hz != lastHz_) {
      squelch_.Close();
    }
    lastHz_ = hz;
    // Tuned away from the memory channel by hand: none is selected.
    if (selected_ != 0 && snapshot.state.hz.has_value()) {
      const memories::Channel* c = Find(selected_);
      // Only an exact match keeps the selection, and tuning back by hand does not restore it. A
      // snapshot without a frequency is not taken as tuning away.
      if (c == nullptr || c->hz != *snapshot.state.hz) selected_ = 0;
    }
  }
  Refresh();
}

// Builds the whole view afresh from the scanner and the squelch, so state is changed first and
// this called after. It reads worker-thread state without a lock and must run on that thread.
void Service::Refresh() {
  View v;
  v.scan = scanner_.status();
  v.squelch = scanner_.settings().squelch;
  if (v.scan.scanning()) {
    v.squelchOpen = v.scan.squelchOpen;
    v.selected = v.scan.number;
    v.channel = v.scan.name;
  } else {
    v.squelchOpen = squelch_.open();
    const memories::Channel* c = selected_ != 0 ? Find(selected_) : nullptr;
    if (c != nullptr) {
      v.selected = c->number;
      v.channel = c->name;
    }
  }
  const memories::Channel* c = v.selected != 0 ? Find(v.selected) : nullptr;
  v.squelchLevel = scanner_.SquelchFor(c != nullptr ? c->squelch : -1);
  std::vector<Watcher> watchers;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Equal views are not posted, so callers may refresh freely; SetSquelch, for one, does so
    // twice in one job.
    if (v == view_) return;
    view_ = v;
    watchers = watchers_;
  }
  for (const Watcher& w : watchers) {
    if (w.view && w.poster) w.poster([call = w.view, v] { call(v); });
  }
}

void Service::Refused(const std::string& why) {
  std::lock_guard<std::mutex> lock(mutex_);
  refusal_ = why;
}

std::string Service::LastRefusal() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return refusal_;
}

View Service::Latest() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return view_;
}

int Service::Observe(worker::Poster poster, std::function<void(const View&)> observer) {
  View now;
  int id = 0;
  {
    // Registering and copying the view under one lock leaves no gap: an earlier change is in
    // `now`, a later one reaches the new watcher through Refresh.
    std::lock_guard<std::mutex> lock(mutex_);
    id = nextWatcher_++;
    watchers_.push_back({id, poster, observer, nullptr});
    now = view_;
  }
  if (poster) poster([observer, now] { observer(now); });
  return id;
}

int Service::ObserveHits(worker::Poster poster, std::function<void(const Hit&, bool)> observer) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Both kinds of watcher draw on one counter, so an id is unique among them and Unobserve serves
  // both.
  const int id = nextWatcher_++;
  watchers_.push_back({id, std::move(poster), nullptr, std::move(observer)});
  return id;
}

// Calls already handed to a poster still arrive after this returns, so what the observer uses must
// outlive them. An unknown id removes nothing.
void Service::Unobserve(int id) {
  std::lock_guard<std::mutex> lock(mutex_);
  watchers_.erase(std::remove_if(watchers_.begin(), watchers_.end(), [id](const Watcher& w) { return w.id == id; }),
                  watchers_.end());
}

// ---- Controls -------------------------------------------------------------------

bool Service::StartMemories(const std::string& group) {
  std::string why;
  // The reason goes two ways: as text through refusal_ to a control's `done`, and as false to
  // Scan, which answers kRejected.
  if (!scanner_.StartMemories(group, &why)) {
    Refused(why);
    return false;
  }
  Refused("");
  return true;
}

bool Service::StartSearch(const Range& range) {
  std::string why;
  if (!scanner_.StartSearch(range, &why)) {
    Refused(why);
    return false;
  }
  Refused("");
  return true;
}

void Service::ScanMemories(const std::string& group, Done done) {
  Control(
      [this, group](session::Session&, scan::Tuner& t) {
        // A running scan is stopped before the new one is tried, so it is over even when the new
        // start is refused.
        if (scanner_.status().scanning()) scanner_.Stop(t.NowUs());
        StartMemories(group);
        Kick(t);
      },
      std::move(done));
}

void Service::Search(const Range& range, Done done) {
  Control(
      [this, range](session::Session&, scan::Tuner& t) {
        if (scanner_.status().scanning()) scanner_.Stop(t.NowUs());
        StartSearch(range);
        Kick(t);
      },
      std::move(done));
}

void Service::Stop(Done done) {
  Control(
      [this](session::Session&, scan::Tuner& t) {
        scanner_.Stop(t.NowUs());
        // Without this the step still pending would run on the stopped scanner.
        ++generation_;
      },
      std::move(done));
}

void Service::Skip(Done done) {
  Control(
      [this](session::Session&, scan::Tuner& t) {
        // Only records the reason; Control passes it to `done` after the change.
        if (!scanner_.status().scanning()) Refused("not scanning");
        scanner_.Skip();
        Kick(t);
      },
      std::move(done));
}

void Service::LockOut(Done done) {
  Control(
      [this](session::Session&, scan::Tuner& t) {
        if (!scanner_.status().scanning()) Refused("not scanning");
        scanner_.LockOut();
        Kick(t);
      },
      std::move(done));
}

void Service::SetSquelch(int level, Done done) {
  Control([this, level](session::Session&, scan::Tuner&) { SetSquelchLevel(level); }, std::move(done));
}

void Service::Select(uint32_t number, Done done) {
  Control([this, number](session::Session& s, scan::Tuner&) { SelectOn(number, s); }, std::move(done));
}

int Service::SelectOn(uint32_t number, session::Session& session) {
  const memories::Channel* c = Find(number);
  // Checked before the scan is stopped, so an unknown number leaves a running scan untouched.
  if (c == nullptr) {
    Refused("no memory channel " + std::to_string(number));
    return rigctl::kInvalidArgument;
  }
  if (scanner_.status().scanning()) {
    auto tuner = TunerFor(session);
    scanner_.Stop(tuner->NowUs());
    ++generation_;
  }
  Refused("");
  session::Status st = session.SetMode(c->mode);
  // Tried only once the mode was accepted; after either failure selected_ keeps its old value.
  if (st == session::Status::kOk) st = session.SetFrequency(c->hz);
  if (st == session::Status::kOk) {
    selected_ = c->number;
    // The last reading was of another frequency: closed until the next.
    squelch_.Close();
    // Snapshots that repeat the level known before the retune then do not count as a new reading:
    // with 60 known, another 60 leaves the squelch closed.
    lastLevel_ = session.Known().level.value_or(-1);
    lastHz_ = c->hz;
    // Otherwise the next snapshot would take the scan as just ended and put its last squelch state
    // over the Close above.
    wasScanning_ = false;
  } else {
    Refused(std::string("channel ") + std::to_string(number) + ": " + session::StatusText(st));
  }
  return rigctl::ErrorCodeOf(st);
}

// ---- rigctl::Extras ---------------------------------------------------------------

int Service::SquelchLevel() { return scanner_.settings().squelch; }

void Service::SetSquelchLevel(int level) {
  scanner_.settings().squelch = std::clamp(level, 0, kMaxSquelch);
  // The next reading decides again against the new level.
  squelch_.Close();
  // Makes the next level count as new even if it is unchanged; on a steady signal of 50 the
  // squelch would otherwise stay closed.
  lastLevel_ = -1;
  Refresh();
}

session::Status Service::ReadSquelch(session::Session& session, bool* open) {
  if (scanner_.status().scanning()) {
    // The scan's own reading of the channel it is on.
    *open = scanner_.status().squelchOpen;
    return session::Status::kOk;
  }
  int16_t level = 0;
  const session::Status st = session.ReadSignal(&level);
  // On a failed reading *open is left unset and the squelch keeps its state.
  if (st != session::Status::kOk) return st;
  const memories::Channel* c = selected_ != 0 ? Find(selected_) : nullptr;
  // Remembered so that a snapshot carrying this same reading does not feed the squelch a second
  // time.
  lastLevel_ = level;
  lastHz_ = session.Frequency();
  *open = squelch_.Feed(level, scanner_.SquelchFor(c != nullptr ? c->squelch : -1));
  return st;
}

int Service::Scan(std::string_view function, session::Session& session) {
  auto tuner = TunerFor(session);
  // Comes before the function is looked at, so MEM and PROG restart from a stopped scanner, and
  // any other word simply stops.
  if (scanner_.status().scanning()) scanner_.Stop(tuner->NowUs());
  ++generation_;
  bool started = true;
  if (function == "MEM") {
    started = StartMemories(group_);
  } else if (function == "PROG") {
    started = StartSearch(search_);
  } else {
    Refresh();
    return rigctl::kOk;  // STOP
  }
  Kick(*tuner);
  Refresh();
  return started ? rigctl::kOk : rigctl::kRejected;
}

int Service::SelectMemory(int64_t number, session::Session& session) {
  // The range is tested on the 64-bit value; narrowed first, 4294967297 would pass as channel 1.
  if (number <= 0 || number > memories::kMaxNumber) return rigctl::kInvalidArgument;
  const int code = SelectOn(static_cast<uint32_t>(number), session);
  // SelectOn leaves the view to its caller: Control refreshes for Select, but this call does not
  // go through Control.
  Refresh();
  return code;
}

bool Service::SelectedMemory(int64_t* number) {
  // During a search the scan has no channel number, so this answers false and leaves *number
  // untouched, even if a channel was selected before.
  const uint32_t n = scanner_.status().scanning() ? scanner_.status().number : selected_;
  if (n == 0) return false;
  *number = n;
  return true;
}

}  // namespace tess::scanner
