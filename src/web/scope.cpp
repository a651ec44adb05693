/*
 * Runs a band sweep as a chain of short jobs on the receiver's worker. Update queues a turn,
 * RunTurn measures steps on the worker thread, and TurnDone broadcasts them from the io_context
 * thread and asks for the next turn. The last turn leads to FinishSweep, which looks for stations,
 * broadcasts the whole sweep and starts the rest timer that calls Update again. Both threads use
 * the sweep's members without a lock: turnPending_ keeps them apart, since no second turn is
 * queued before TurnDone has run for the first.
 */
#include "web/scope.h"

#include <algorithm>

#include "record/receiver.h"
#include "scan/session_tuner.h"
#include "scan/stations.h"

namespace tess::web {

using Clock = std::chrono::steady_clock;

// The pairs divide evenly and stay under kMaxSteps: 100, 200, 80 and 80 steps. An unknown mode
// gets the last pair.
void ScopeDefaults(int16_t mode, uint64_t* span, uint64_t* step) {
  switch (mode) {
    case kModeCw:
    case kModeLsb:
    case kModeUsb:
      *span = 50'000;
      *step = 500;
      return;
    case kModeAm:
      *span = 200'000;
      *step = 1'000;
      return;
    case kModeFmn:
    case kModeFmm:
    case kModeFm6:
      *span = 1'000'000;
      *step = 12'500;
      return;
    case kModeFmw:
    default:
      *span = 8'000'000;
      *step = 100'000;
      return;
  }
}

// The scan tool's session tuner; the scope sweeps in the listening mode, so
// setting it sends nothing.
class BandScope::Tuner : public scan::SessionTuner {
 public:
  explicit Tuner(session::Session& session) : SessionTuner(session), session_(session) {}
  scan::Status SetMode(int16_t mode) override {
    if (session_.IsOpen() && session_.Mode() == mode) return scan::Status::kOk;
    return SessionTuner::SetMode(mode);
  }

 private:
  session::Session& session_;
};

// One turn's round trip: settings and generation are filled in before it is queued, the rest by
// RunTurn for TurnDone to read. The steps taken are levels_[from, to), with to excluded.
struct BandScope::Turn {
  ScopeSettings settings;
  uint64_t generation = 0;
  uint64_t from = 0, to = 0;
  bool lost = false;
  bool began = false;
};

BandScope::BandScope(boost::asio::io_context& io, Turns& turns, Clients& clients, int turnBudgetUs, int sweepGapMs,
                     Hooks hooks)
    : turns_(turns),
      clients_(clients),
      gapTimer_(io),
      turnBudgetUs_(turnBudgetUs),
      sweepGapMs_(sweepGapMs),
      hooks_(std::move(hooks)) {}

BandScope::~BandScope() = default;

bool BandScope::Wanted() const { return hooks_.ready() && clients_.AnyShowsScope(); }

ScopeSettings BandScope::Settings() const {
  ScopeSettings s = scope_;
  s.running = Wanted();
  const ReceiverState state = hooks_.state();
  // Works on the copy, so scope_ keeps its own span and step; these are also what is shown while
  // the receiver is closed.
  if (s.byMode && state.open) ScopeDefaults(state.mode, &s.span, &s.step);
  return s;
}

void BandScope::Request(Clients::Id id, const web::Request& r) {
  if (!clients_.Has(id)) return;
  if (r.span != 0 || r.step != 0) {
    // Exactly one of the two being zero gives the choice back to the mode. With both zero the
    // request leaves span and step alone.
    if (r.span == 0 || r.step == 0) {
      scope_.byMode = true;
    } else if (r.step > r.span || r.span / r.step > kMaxSteps) {
      // Returns before ShowScope, so a refused request does not show or hide the scope either.
      clients_.Send(id, ReplyMessage(r, false, "span / step must be 1 to 1000 steps", hooks_.state()));
      return;
    } else {
      scope_.byMode = false;
      scope_.span = r.span;
      scope_.step = r.step;
    }
    // A turn already queued carries the old generation and still adds to the old sweep; the next
    // one differs from sweepGeneration_ and begins anew.
    ++generation_;
    clients_.Broadcast(ScopeSettingsMessage(Settings()));
  }
  if (r.hasRaster && r.raster != scope_.raster) {  // from the next sweep's stations on
    scope_.raster = r.raster;
    clients_.Broadcast(ScopeSettingsMessage(Settings()));
  }
  // Comes before Update, whose Wanted() asks whether a client shows the scope.
  clients_.ShowScope(id, r.on);
  clients_.Send(id, ReplyMessage(r, true, "", hooks_.state()));
  Update();
}

void BandScope::Update() {
  if (!Wanted()) {  // nobody watching: the sweep ends
    // With a turn pending the worker may be using sweepActive_, so it is left alone; TurnDone
    // clears it or comes back here.
    if (!turnPending_) sweepActive_ = false;
    return;
  }
  if (turnPending_ || inGap_) return;
  turnPending_ = true;
  // The turn's settings are taken here, on the io_context thread; the turn
  // itself runs on the worker and touches only the sweep's own state.
  auto turn = std::make_shared<Turn>();
  turn->settings = Settings();
  turn->generation = generation_;
  // Both functions hold the shared pointer, so the Turn lives until its completion has run.
  turns_.InTurn([this, turn](session::Session& s) { RunTurn(s, *turn); }, [this, turn] { TurnDone(*turn); });
}

void BandScope::BeginSweep(session::Session& session, const Turn& turn, uint64_t center, int16_t mode) {
  const ScopeSettings& s = turn.settings;
  uint64_t halfSteps = (s.span / s.step) / 2;
  // Limits the steps below the centre so that the unsigned start cannot wrap. With a span of 8 MHz
  // and a step of 100 kHz, half is 40 steps; at 2 MHz only 20 fit, and the sweep runs from 0 to 8
  // MHz, at full length but off centre.
  uint64_t below = std::min(halfSteps, center / s.step);
  plan_ = scan::Plan{};
  plan_.startHz = center - below * s.step;
  plan_.stopHz = plan_.startHz + (s.span / s.step) * s.step;
  plan_.stepHz = s.step;
  plan_.mode = mode;
  tuner_ = std::make_unique<Tuner>(session);
  sweeper_ = std::make_unique<scan::Sweeper>(*tuner_, plan_);
  sweeper_->Begin();
  // Sized in full at once, so that RunTurn can write by index and the first part sent already
  // tells the total.
  levels_.assign(sweeper_->Count(), scan::kNoLevel);
  sweepCenter_ = center;
  sweepMode_ = mode;
  sweepGeneration_ = turn.generation;
  sweepStarted_ = Clock::now();
  sweepActive_ = true;
}

void BandScope::RunTurn(session::Session& session, Turn& turn) {
  if (!session.IsOpen()) {
    turn.lost = true;
    return;
  }
  uint64_t listening = session.Frequency();
  int16_t mode = session.Mode();
  // A sweep goes on over several turns only while frequency, mode and generation stay the same; a
  // client that tuned between two turns makes it start over.
  if (!sweepActive_ || listening != sweepCenter_ || mode != sweepMode_ || sweepGeneration_ != turn.generation) {
    BeginSweep(session, turn, listening, mode);
  }
  turn.from = sweeper_->Index();
  Clock::time_point begin = Clock::now();
  bool retuned = false;
  while (!sweeper_->Done()) {
    uint64_t index = sweeper_->Index();
    scan::Step step = sweeper_->Next();
    levels_[index] = step.level;
    if (step.status != scan::Status::kRefused) retuned = true;
    if (step.status == scan::Status::kLost) {
      turn.lost = true;
      break;
    }
    // Checked after the step, so a turn with steps left takes at least one, however small the
    // budget.
    if (Clock::now() - begin >= std::chrono::microseconds(turnBudgetUs_)) break;
  }
  if (retuned) session.SetFrequency(listening);
  turn.to = sweeper_->Index();
  turn.began = true;
}

void BandScope::TurnDone(const Turn& turn) {
  turnPending_ = false;
  if (!turn.began) {
    sweepActive_ = false;
    return;
  }
  std::vector<int16_t> part(levels_.begin() + static_cast<std::ptrdiff_t>(turn.from),
                            levels_.begin() + static_cast<std::ptrdiff_t>(turn.to));
  clients_.Broadcast(ScopeStepsMessage(sweepNumber_, plan_.startHz, plan_.stepHz, levels_.size(), turn.from, part),
                     true);
  // The steps measured before the loss have been sent above. No new turn is queued here; the next
  // call of Update starts a fresh sweep.
  if (turn.lost) {
    sweepActive_ = false;
    return;
  }
  if (!sweeper_->Done()) {
    Update();
    return;
  }
  FinishSweep();
}

void BandScope::FinishSweep() {
  sweepActive_ = false;
  scan::Stations found = scan::FindStationsOnRaster(plan_.startHz, plan_.stepHz, levels_, scan::kDefaultMargin,
                                                    plan_.mode, scan::RasterOfHz(scope_.raster));
  std::vector<FoundStation> stations;
  for (const scan::Station& s : found.found) {
    stations.push_back({s.hz, s.level, s.widthHz, hooks_.stationName ? hooks_.stationName(s.hz, plan_.mode) : ""});
  }
  // Counted from BeginSweep, so the waits between turns are included.
  double ms = std::chrono::duration<double, std::milli>(Clock::now() - sweepStarted_).count();
  clients_.Broadcast(SweepMessage(sweepNumber_, plan_.startHz, plan_.stepHz, levels_, stations, found.noiseFloor, ms),
                     true);
  // Raised only after a finished sweep: its parts and its summary share one number, and a sweep
  // that was broken off leaves its number to the next.
  ++sweepNumber_;
  // A short rest between sweeps: the pages draw at their own pace, and the
  // receiver's time goes to the meter and to the other clients.
  inGap_ = true;
  gapTimer_.expires_after(std::chrono::milliseconds(sweepGapMs_));
  gapTimer_.async_wait([this, token = turns_.Token()](const boost::system::error_code& ec) {
    if (!token.lock()) return;
    // Cleared on a cancelled wait too, or later calls of Update would return early for good.
    inGap_ = false;
    if (!ec) Update();
  });
}

}  // namespace tess::web
