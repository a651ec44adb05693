// The panel: the pages' requests become session operations (in turn with
// the rig-control clients), the session's changes go out to every page, a
// timer reads the meter, and the band scope sweeps in short turns.
//
// The band scope retunes the one receiver. So that nobody ever finds it
// anywhere but on its listening frequency, a scope turn is one piece of
// receiver work: it takes a few steps (as many as fit in a small time
// budget: dozens on the virtual receiver, one on a slow serial unit), tunes
// back to the listening frequency and ends; the next turn queues behind
// whatever arrived meanwhile. The session's observers are not passed on
// during a turn, since the turn leaves the receiver as it found it. The
// scope sweeps only while a page shows it.
#include "web/panel.h"

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <map>

#include "scan/stations.h"
#include "scan/sweep.h"
#include "scan/tuner.h"
#include "session/session.h"
#include "web/messages.h"
#include "worker/worker.h"

namespace tess::web {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;
using ClientId = HttpServer::ClientId;

namespace {

constexpr uint64_t kMaxScopeSteps = 1000;
constexpr int kMeterFailuresBeforeLost = 3;
// A page's commands queued for the receiver (beyond them: an error reply
// "too many requests in flight", never a silent drop).
constexpr int kMaxInFlight = 16;

// The scope's view of the session, as the sweep wants a receiver.
class SessionTuner : public scan::Tuner {
 public:
  explicit SessionTuner(session::Session& session) : session_(session) {}
  scan::Status Tune(uint64_t hz) override { return Map(session_.SetFrequency(hz)); }
  scan::Status SetMode(int16_t mode) override {
    // The scope sweeps in the listening mode: nothing to send.
    if (session_.IsOpen() && session_.Mode() == mode) return scan::Status::kOk;
    return Map(session_.SetMode(mode));
  }
  scan::Status Read(int16_t* level) override { return Map(session_.ReadSignal(level)); }
  scan::Coverage Range() override { return {session_.MinHz(), session_.MaxHz()}; }
  void Settle(uint32_t) override {}

 private:
  static scan::Status Map(session::Status status) {
    switch (status) {
      case session::Status::kOk:
        return scan::Status::kOk;
      case session::Status::kOutOfRange:
      case session::Status::kNotOnThisModel:
      case session::Status::kBadArgument:
        return scan::Status::kRefused;
      case session::Status::kNoReply:
        return scan::Status::kNoReply;
      case session::Status::kNotOpen:
        return scan::Status::kLost;
    }
    return scan::Status::kLost;
  }
  session::Session& session_;
};

std::string VersionText(uint16_t version) {
  char text[16];
  std::snprintf(text, sizeof text, "%u.%02u", version >> 8, version & 0xFFu);
  return text;
}

}  // namespace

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

struct Panel::Impl {
  Impl(asio::io_context& context, worker::ReceiverWorker& w, PanelOptions o)
      : io(context),
        worker(w),
        options(std::move(o)),
        server(context, Hooks(), options.limits),
        listen(context, server, options.listen, options.log),
        meterTimer(context),
        gapTimer(context),
        snapshot(w.Latest()) {}

  HttpServer::Hooks Hooks() {
    HttpServer::Hooks hooks;
    hooks.opened = [this](ClientId id) { OnOpened(id); };
    hooks.message = [this](ClientId id, std::string_view data, bool text) { OnMessage(id, data, text); };
    hooks.closed = [this](ClientId id) { OnClosed(id); };
    hooks.oversized = [this](ClientId id, std::size_t) { Send(id, ErrorMessage(nullptr, "message too large")); };
    hooks.log = options.log;
    return hooks;
  }

  // ---- Receiver work, in turn ----
  // `work` runs on the worker thread with the session and touches nothing of
  // the panel's but what the worker alone uses (the sweep); `done` runs back
  // on the io_context thread, after the worker's snapshot of that job's
  // result has arrived.
  void InTurn(std::function<void(session::Session&)> work, std::function<void()> done = nullptr) {
    // The job may outlive the panel in the worker's queue.
    std::weak_ptr<bool> token = alive;
    auto job = [token, work = std::move(work)](session::Session& s) {
      if (token.lock()) work(s);
    };
    std::function<void()> finish;
    if (done) {
      finish = [token, done = std::move(done)] {
        if (token.lock()) done();
      };
    }
    worker.Submit(std::move(job), Poster(), std::move(finish));
  }

  worker::Poster Poster() {
    return [this](std::function<void()> f) { asio::post(io, std::move(f)); };
  }

  ReceiverState State() const {
    ReceiverState s;
    const session::KnownState& k = snapshot.state;
    s.open = k.open;
    if (!s.open) return s;
    s.hz = k.hz.value_or(0);
    s.mode = k.mode.value_or(int16_t{-1});
    s.volume = k.volume.value_or(int16_t{-1});
    s.mute = k.mute.value_or(false);
    s.atten = k.atten.value_or(false);
    s.power = k.power.value_or(false);
    s.bfo = k.bfo.value_or(int16_t{0});
    s.ifShift = k.ifShift.value_or(int16_t{0});
    return s;
  }

  ReceiverFacts Facts() const {
    ReceiverFacts f;
    f.server = options.serverName;
    const session::Facts& k = snapshot.facts;
    if (!k.open) return f;
    f.model = k.model;
    f.port = k.port;
    f.driverVersion = VersionText(k.driverVersion);
    f.serial = k.serial;
    f.us = k.us;
    f.minHz = k.minHz;
    f.maxHz = k.maxHz;
    for (int16_t m = 0; m < session::kModeCount; ++m) {
      if (k.HasMode(m)) f.modes.push_back(m);
    }
    f.maxVolume = k.maxVolume;
    f.hasBfo = k.hasBfo;
    f.bfoRange = k.bfoRange;
    f.hasIfShift = k.hasIfShift;
    f.ifShiftRange = k.ifShiftRange;
    return f;
  }

  ScopeSettings Scope() const {
    ScopeSettings s = scope;
    s.running = ScopeWanted();
    if (s.byMode && snapshot.state.open) ScopeDefaults(snapshot.state.mode.value_or(int16_t{-1}), &s.span, &s.step);
    return s;
  }

  // ---- Sending ----
  void Send(ClientId id, std::string text) { server.Send(id, std::make_shared<const std::string>(std::move(text))); }

  void Broadcast(std::string text, bool scopeOnly = false) {
    auto shared = std::make_shared<const std::string>(std::move(text));
    // Send may drop a slow client, and so change the map.
    std::vector<ClientId> ids;
    for (const auto& [id, client] : clients) {
      if (!scopeOnly || client.scope) ids.push_back(id);
    }
    for (ClientId id : ids) server.Send(id, shared);
  }

  // The worker's snapshot after a job (a page's, a rig-control client's or
  // anyone's): every page hears of a change once.
  void OnSnapshot(const worker::Snapshot& now) {
    snapshot = now;
    if (now.state.open) listen.OnTuned(now.state.hz.value_or(0), now.state.mode.value_or(int16_t{-1}));
    SendStateIfChanged();
    UpdateAnswering();
  }

  void SendStateIfChanged() {
    ReceiverState now = State();
    if (now == lastState) return;
    bool modeChanged = now.mode != lastState.mode;
    lastState = now;
    Broadcast(StateMessage(now));
    if (modeChanged && scope.byMode) Broadcast(ScopeSettingsMessage(Scope()));
    UpdateScope();
  }

  // ---- Pages ----
  void OnOpened(ClientId id) {
    clients[id] = Client{};
    lastState = State();
    Send(id, HelloMessage(Facts(), lastState, Scope(), answering));
    listen.OnOpened(id);
    StartMeter();
  }

  void OnClosed(ClientId id) {
    clients.erase(id);
    listen.OnClosed(id);
    UpdateScope();
  }

  void OnMessage(ClientId id, std::string_view data, bool text) {
    if (!text) {
      Send(id, ErrorMessage(nullptr, "binary messages are not taken"));
      return;
    }
    if (listen.OnMessage(id, data)) return;
    Request request;
    std::string error;
    if (!ParseRequest(data, &request, &error)) {
      Send(id, ErrorMessage(request.hasId ? &request : nullptr, error));
      return;
    }
    switch (request.op) {
      case Op::kPing:
        Send(id, ReplyMessage(request, true, "", State()));
        return;
      case Op::kScope:
        ScopeRequest(id, request);
        return;
      case Op::kTune:
      case Op::kMode:
      case Op::kVolume:
      case Op::kMute:
      case Op::kAtten:
      case Op::kPower:
      case Op::kBfo:
      case Op::kIfShift: {
        // A page gets a few commands in flight at once, not a queue without
        // end in front of everybody else's.
        auto it = clients.find(id);
        if (it == clients.end()) return;
        if (it->second.inFlight >= kMaxInFlight) {
          Send(id, ErrorMessage(&request, "too many requests in flight"));
          return;
        }
        // At the bound the page's socket is not read until one is done: a
        // burst waits in its own connection rather than being refused.
        if (++it->second.inFlight == kMaxInFlight) server.HoldReading(id, true);
        auto status = std::make_shared<session::Status>(session::Status::kOk);
        InTurn([request, status](session::Session& s) { *status = Apply(s, request); },
               [this, id, request, status] {
                 auto client = clients.find(id);
                 if (client == clients.end()) return;  // gone meanwhile: nothing to tell it
                 if (client->second.inFlight-- == kMaxInFlight) server.HoldReading(id, false);
                 bool ok = *status == session::Status::kOk;
                 Send(id, ReplyMessage(request, ok, ok ? "" : session::StatusText(*status), State()));
               });
        return;
      }
    }
  }

  static session::Status Apply(session::Session& session, const Request& r) {
    auto in16 = [](int64_t v) { return v >= INT16_MIN && v <= INT16_MAX; };
    switch (r.op) {
      case Op::kTune:
        return session.SetFrequency(r.hz);
      case Op::kMode:
        return session.SetMode(r.mode);
      case Op::kVolume:
        return in16(r.value) ? session.SetVolume(static_cast<int16_t>(r.value)) : session::Status::kBadArgument;
      case Op::kMute:
        return session.SetMute(r.on);
      case Op::kAtten:
        return session.SetAtten(r.on);
      case Op::kPower:
        return session.SetPower(r.on);
      case Op::kBfo:
        return in16(r.value) ? session.SetBfo(static_cast<int16_t>(r.value)) : session::Status::kBadArgument;
      case Op::kIfShift:
        return in16(r.value) ? session.SetIfShift(static_cast<int16_t>(r.value)) : session::Status::kBadArgument;
      case Op::kScope:
      case Op::kPing:
        break;
    }
    return session::Status::kBadArgument;
  }

  // ---- The meter ----
  void StartMeter() {
    if (meterRunning) return;
    meterRunning = true;
    ArmMeter();
  }

  void ArmMeter() {
    meterTimer.expires_after(std::chrono::milliseconds(options.meterIntervalMs));
    meterTimer.async_wait([this, token = std::weak_ptr<bool>(alive)](const boost::system::error_code& ec) {
      if (ec || !token.lock()) return;
      if (clients.empty()) {
        meterRunning = false;
        return;
      }
      if (!meterPending) {
        meterPending = true;
        auto result = std::make_shared<std::pair<session::Status, int16_t>>(session::Status::kOk, 0);
        InTurn([result](session::Session& s) { result->first = s.ReadSignal(&result->second); },
               [this, result] { MeterRead(result->first, result->second); });
      }
      ArmMeter();
    });
  }

  void MeterRead(session::Status status, int16_t level) {
    meterPending = false;
    if (status == session::Status::kOk) {
      meterFailures = 0;
      meterAnswering = true;
      Broadcast(MeterMessage(level));
    } else if (status == session::Status::kNotOpen || ++meterFailures >= kMeterFailuresBeforeLost) {
      meterAnswering = false;
    }
    UpdateAnswering();
  }

  // The pages' notice: the receiver answers while it is open, its meter
  // answers and the session has not found it silent.
  void UpdateAnswering() {
    const session::KnownState& k = snapshot.state;
    const bool now = k.open && k.answering && meterAnswering;
    if (now == answering) return;
    answering = now;
    Broadcast(StatusMessage(now, now ? "receiver answering again" : !k.open ? "receiver closed" : "receiver not answering"));
    if (now) {
      // What changed while it was away, the pages learn now.
      lastState = State();
      ReceiverFacts facts = Facts();
      for (const auto& [id, client] : clients) Send(id, HelloMessage(facts, lastState, Scope(), answering));
    }
  }

  // ---- The band scope ----
  bool ScopeWanted() const {
    if (!snapshot.state.open || !answering) return false;
    for (const auto& [id, client] : clients) {
      if (client.scope) return true;
    }
    return false;
  }

  void ScopeRequest(ClientId id, const Request& r) {
    auto it = clients.find(id);
    if (it == clients.end()) return;
    if (r.span != 0 || r.step != 0) {
      if (r.span == 0 || r.step == 0) {
        scope.byMode = true;
      } else if (r.step > r.span || r.span / r.step > kMaxScopeSteps) {
        Send(id, ReplyMessage(r, false, "span / step must be 1 to 1000 steps", State()));
        return;
      } else {
        scope.byMode = false;
        scope.span = r.span;
        scope.step = r.step;
      }
      ++scopeGeneration;
      Broadcast(ScopeSettingsMessage(Scope()));
    }
    if (r.hasRaster && r.raster != scope.raster) {  // from the next sweep's stations on
      scope.raster = r.raster;
      Broadcast(ScopeSettingsMessage(Scope()));
    }
    it->second.scope = r.on;
    Send(id, ReplyMessage(r, true, "", State()));
    UpdateScope();
  }

  void UpdateScope() {
    if (!ScopeWanted()) {  // nobody watching: the sweep ends
      if (!scopeTurnPending) sweepActive = false;
      return;
    }
    if (scopeTurnPending || inGap) return;
    scopeTurnPending = true;
    // The turn's settings are taken here, on the io_context thread; the turn
    // itself runs on the worker and touches only the sweep's own state.
    auto turn = std::make_shared<Turn>();
    turn->settings = Scope();
    turn->generation = scopeGeneration;
    InTurn([this, turn](session::Session& s) { ScopeTurn(s, *turn); }, [this, turn] { ScopeTurnDone(*turn); });
  }

  struct Turn {
    ScopeSettings settings;
    uint64_t generation = 0;
    uint64_t from = 0, to = 0;
    bool lost = false;
    bool began = false;
  };

  void BeginSweep(session::Session& session, const Turn& turn, uint64_t center, int16_t mode) {
    const ScopeSettings& s = turn.settings;
    uint64_t halfSteps = (s.span / s.step) / 2;
    uint64_t below = std::min(halfSteps, center / s.step);
    plan = scan::Plan{};
    plan.startHz = center - below * s.step;
    plan.stopHz = plan.startHz + (s.span / s.step) * s.step;
    plan.stepHz = s.step;
    plan.mode = mode;
    tuner = std::make_unique<SessionTuner>(session);
    sweeper = std::make_unique<scan::Sweeper>(*tuner, plan);
    sweeper->Begin();
    levels.assign(sweeper->Count(), scan::kNoLevel);
    sweepCenter = center;
    sweepMode = mode;
    sweepGeneration = turn.generation;
    sweepStarted = Clock::now();
    sweepActive = true;
  }

  // On the worker thread.
  void ScopeTurn(session::Session& session, Turn& turn) {
    if (!session.IsOpen()) {
      turn.lost = true;
      return;
    }
    uint64_t listening = session.Frequency();
    int16_t mode = session.Mode();
    if (!sweepActive || listening != sweepCenter || mode != sweepMode || sweepGeneration != turn.generation) {
      BeginSweep(session, turn, listening, mode);
    }
    turn.from = sweeper->Index();
    Clock::time_point begin = Clock::now();
    bool retuned = false;
    while (!sweeper->Done()) {
      uint64_t index = sweeper->Index();
      scan::Step step = sweeper->Next();
      levels[index] = step.level;
      if (step.status != scan::Status::kRefused) retuned = true;
      if (step.status == scan::Status::kLost) {
        turn.lost = true;
        break;
      }
      if (Clock::now() - begin >= std::chrono::microseconds(options.scopeTurnBudgetUs)) break;
    }
    if (retuned) session.SetFrequency(listening);
    turn.to = sweeper->Index();
    turn.began = true;
  }

  // Back on the io_context thread.
  void ScopeTurnDone(const Turn& turn) {
    scopeTurnPending = false;
    if (!turn.began) {
      sweepActive = false;
      return;
    }
    std::vector<int16_t> part(levels.begin() + static_cast<std::ptrdiff_t>(turn.from),
                              levels.begin() + static_cast<std::ptrdiff_t>(turn.to));
    Broadcast(ScopeStepsMessage(sweepNumber, plan.startHz, plan.stepHz, levels.size(), turn.from, part), true);
    if (turn.lost) {
      sweepActive = false;
      return;
    }
    if (!sweeper->Done()) {
      UpdateScope();
      return;
    }
    FinishSweep();
  }

  void FinishSweep() {
    sweepActive = false;
    scan::Stations found = scan::FindStationsOnRaster(plan.startHz, plan.stepHz, levels, scan::kDefaultMargin,
                                                      plan.mode, scan::RasterOfHz(scope.raster));
    std::vector<FoundStation> stations;
    for (const scan::Station& s : found.found) {
      stations.push_back({s.hz, s.level, s.widthHz, options.stationName ? options.stationName(s.hz, plan.mode) : ""});
    }
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - sweepStarted).count();
    Broadcast(SweepMessage(sweepNumber, plan.startHz, plan.stepHz, levels, stations, found.noiseFloor, ms), true);
    ++sweepNumber;
    // A short rest between sweeps: the pages draw at their own pace, and the
    // receiver's time goes to the meter and to the other clients.
    inGap = true;
    gapTimer.expires_after(std::chrono::milliseconds(options.sweepGapMs));
    gapTimer.async_wait([this, token = std::weak_ptr<bool>(alive)](const boost::system::error_code& ec) {
      if (!token.lock()) return;
      inGap = false;
      if (!ec) UpdateScope();
    });
  }

  asio::io_context& io;
  worker::ReceiverWorker& worker;
  PanelOptions options;
  HttpServer server;
  Listen listen;
  asio::steady_timer meterTimer;
  asio::steady_timer gapTimer;
  // The latest snapshot of the receiver's known state, on this thread.
  worker::Snapshot snapshot;
  // The sweep's tuner, made and used on the worker thread.
  std::unique_ptr<SessionTuner> tuner;
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);
  int observer = 0;

  struct Client {
    bool scope = false;
    int inFlight = 0;  // commands queued for the receiver, not yet carried out
  };
  std::map<ClientId, Client> clients;
  ReceiverState lastState;

  bool meterRunning = false;
  bool meterPending = false;
  int meterFailures = 0;
  bool meterAnswering = true;
  bool answering = true;

  ScopeSettings scope;
  uint64_t scopeGeneration = 0;
  bool scopeTurnPending = false;
  bool inGap = false;
  bool sweepActive = false;
  scan::Plan plan;
  std::unique_ptr<scan::Sweeper> sweeper;
  std::vector<int16_t> levels;
  uint64_t sweepCenter = 0;
  int16_t sweepMode = -1;
  uint64_t sweepGeneration = 0;
  uint64_t sweepNumber = 0;
  Clock::time_point sweepStarted;
};

Panel::Panel(asio::io_context& io, worker::ReceiverWorker& worker, PanelOptions options)
    : impl_(std::make_unique<Impl>(io, worker, std::move(options))) {}

Panel::~Panel() {
  Stop();
  impl_->meterTimer.cancel();
  impl_->gapTimer.cancel();
}

bool Panel::Start(std::string* error) {
  if (!impl_->server.Listen(impl_->options.endpoint, error)) return false;
  if (impl_->observer == 0) {
    impl_->observer = impl_->worker.Observe(impl_->Poster(), [impl = impl_.get(), token = std::weak_ptr<bool>(impl_->alive)](
                                                                   const worker::Snapshot& snap) {
      if (token.lock()) impl->OnSnapshot(snap);
    });
  }
  impl_->lastState = impl_->State();
  return true;
}

std::string Panel::Url() const {
  const Endpoint& bound = impl_->server.Bound();
  bool v6 = bound.address.find(':') != std::string::npos;
  std::string host = bound.address;
  if (host == "0.0.0.0") host = "127.0.0.1";
  if (host == "::") host = "::1";
  return "http://" + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(bound.port) + "/";
}

uint16_t Panel::Port() const { return impl_->server.Port(); }

void Panel::Stop() {
  if (impl_->observer != 0) {
    impl_->worker.Unobserve(impl_->observer);
    impl_->observer = 0;
  }
  impl_->listen.Stop();
  impl_->server.Stop();
  impl_->clients.clear();
}

}  // namespace tess::web
