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

namespace tess::web {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;
using ClientId = HttpServer::ClientId;

namespace {

constexpr uint64_t kMaxScopeSteps = 1000;
constexpr int kMeterFailuresBeforeLost = 3;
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
  Impl(asio::io_context& context, session::Session& s, PanelOptions o)
      : io(context),
        session(s),
        options(std::move(o)),
        server(context, Hooks(), options.limits),
        meterTimer(context),
        gapTimer(context),
        tuner(s) {}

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
  void InTurn(std::function<void()> work) {
    // The job may outlive the panel in the server's queue.
    std::weak_ptr<bool> token = alive;
    auto job = [token, work = std::move(work)] {
      if (token.lock()) work();
    };
    if (options.inTurn) {
      options.inTurn(std::move(job));
    } else {
      asio::post(io, std::move(job));
    }
  }

  ReceiverState State() const {
    ReceiverState s;
    s.open = session.IsOpen();
    if (!s.open) return s;
    s.hz = session.Frequency();
    s.mode = session.Mode();
    s.volume = session.Volume();
    s.mute = session.Mute();
    s.atten = session.Atten();
    s.power = session.Power();
    s.bfo = session.Bfo();
    s.ifShift = session.IfShift();
    return s;
  }

  ReceiverFacts Facts() const {
    ReceiverFacts f;
    f.server = options.serverName;
    if (!session.IsOpen()) return f;
    f.model = session.ModelName();
    f.port = session.PortName();
    f.driverVersion = VersionText(session.Info().driverVersion);
    f.serial = session.IsSerial();
    f.us = session.IsUsVersion();
    f.minHz = session.MinHz();
    f.maxHz = session.MaxHz();
    for (int16_t m = 0; m < session::kModeCount; ++m) {
      if (session.HasMode(m)) f.modes.push_back(m);
    }
    f.maxVolume = session.MaxVolume();
    f.hasBfo = session.HasBfo();
    f.bfoRange = session.BfoRange();
    f.hasIfShift = session.HasIfShift();
    f.ifShiftRange = session.IfShiftRange();
    return f;
  }

  ScopeSettings Scope() const {
    ScopeSettings s = scope;
    s.running = ScopeWanted();
    if (s.byMode && session.IsOpen()) ScopeDefaults(session.Mode(), &s.span, &s.step);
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

  // A session change (from a page, a rig-control client or anyone): every
  // page hears of it once, after the change's own work is done.
  void OnSessionChanged() {
    if (inScopeTurn || statePosted) return;
    statePosted = true;
    std::weak_ptr<bool> token = alive;
    asio::post(io, [this, token] {
      if (!token.lock()) return;
      statePosted = false;
      SendStateIfChanged();
    });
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
    StartMeter();
  }

  void OnClosed(ClientId id) {
    clients.erase(id);
    UpdateScope();
  }

  void OnMessage(ClientId id, std::string_view data, bool text) {
    if (!text) {
      Send(id, ErrorMessage(nullptr, "binary messages are not taken"));
      return;
    }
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
        InTurn([this, id, request] {
          auto client = clients.find(id);
          if (client == clients.end()) return;  // gone meanwhile: nothing to do for it
          if (client->second.inFlight-- == kMaxInFlight) server.HoldReading(id, false);
          session::Status status = Apply(request);
          bool ok = status == session::Status::kOk;
          Send(id, ReplyMessage(request, ok, ok ? "" : session::StatusText(status), State()));
        });
        return;
      }
    }
  }

  session::Status Apply(const Request& r) {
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
        InTurn([this] { ReadMeter(); });
      }
      ArmMeter();
    });
  }

  void ReadMeter() {
    meterPending = false;
    if (!session.IsOpen()) {
      SetAnswering(false, "receiver closed");
      return;
    }
    int16_t level = 0;
    session::Status status = session.ReadSignal(&level);
    if (status == session::Status::kOk) {
      meterFailures = 0;
      SetAnswering(true, "");
      Broadcast(MeterMessage(level));
    } else if (++meterFailures >= kMeterFailuresBeforeLost) {
      SetAnswering(false, "receiver not answering");
    }
  }

  void SetAnswering(bool now, const char* text) {
    if (now == answering) return;
    answering = now;
    Broadcast(StatusMessage(now, now ? "receiver answering again" : text));
    if (now) {
      // What changed while it was away, the pages learn now.
      lastState = State();
      ReceiverFacts facts = Facts();
      for (const auto& [id, client] : clients) Send(id, HelloMessage(facts, lastState, Scope(), answering));
    }
  }

  // ---- The band scope ----
  bool ScopeWanted() const {
    if (!session.IsOpen() || !answering) return false;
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
    it->second.scope = r.on;
    Send(id, ReplyMessage(r, true, "", State()));
    UpdateScope();
  }

  void UpdateScope() {
    if (!ScopeWanted()) return;  // a turn that finds nobody watching ends the sweep
    if (scopeTurnPending || inGap) return;
    scopeTurnPending = true;
    InTurn([this] { ScopeTurn(); });
  }

  void BeginSweep(uint64_t center, int16_t mode) {
    ScopeSettings s = Scope();
    uint64_t halfSteps = (s.span / s.step) / 2;
    uint64_t below = std::min(halfSteps, center / s.step);
    plan = scan::Plan{};
    plan.startHz = center - below * s.step;
    plan.stopHz = plan.startHz + (s.span / s.step) * s.step;
    plan.stepHz = s.step;
    plan.mode = mode;
    sweeper = std::make_unique<scan::Sweeper>(tuner, plan);
    sweeper->Begin();
    levels.assign(sweeper->Count(), scan::kNoLevel);
    sweepCenter = center;
    sweepMode = mode;
    sweepGeneration = scopeGeneration;
    sweepStarted = Clock::now();
    sweepActive = true;
  }

  void ScopeTurn() {
    scopeTurnPending = false;
    if (!ScopeWanted()) {
      sweepActive = false;
      return;
    }
    uint64_t listening = session.Frequency();
    int16_t mode = session.Mode();
    inScopeTurn = true;
    if (!sweepActive || listening != sweepCenter || mode != sweepMode || sweepGeneration != scopeGeneration) {
      BeginSweep(listening, mode);
    }
    uint64_t from = sweeper->Index();
    Clock::time_point begin = Clock::now();
    bool retuned = false;
    bool lost = false;
    while (!sweeper->Done()) {
      uint64_t index = sweeper->Index();
      scan::Step step = sweeper->Next();
      levels[index] = step.level;
      if (step.status != scan::Status::kRefused) retuned = true;
      if (step.status == scan::Status::kLost) {
        lost = true;
        break;
      }
      if (Clock::now() - begin >= std::chrono::microseconds(options.scopeTurnBudgetUs)) break;
    }
    if (retuned) session.SetFrequency(listening);
    inScopeTurn = false;

    uint64_t to = sweeper->Index();
    std::vector<int16_t> part(levels.begin() + static_cast<std::ptrdiff_t>(from),
                              levels.begin() + static_cast<std::ptrdiff_t>(to));
    Broadcast(ScopeStepsMessage(sweepNumber, plan.startHz, plan.stepHz, levels.size(), from, part), true);
    if (lost) {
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
    scan::Stations found = scan::FindStations(plan.startHz, plan.stepHz, levels, scan::kDefaultMargin);
    std::vector<FoundStation> stations;
    for (const scan::Station& s : found.found) stations.push_back({s.hz, s.level, s.widthHz});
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
  session::Session& session;
  PanelOptions options;
  HttpServer server;
  asio::steady_timer meterTimer;
  asio::steady_timer gapTimer;
  SessionTuner tuner;
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);
  int observer = 0;

  struct Client {
    bool scope = false;
    int inFlight = 0;  // commands queued for the receiver, not yet carried out
  };
  std::map<ClientId, Client> clients;
  ReceiverState lastState;
  bool statePosted = false;

  bool meterRunning = false;
  bool meterPending = false;
  int meterFailures = 0;
  bool answering = true;

  ScopeSettings scope;
  uint64_t scopeGeneration = 0;
  bool scopeTurnPending = false;
  bool inScopeTurn = false;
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

Panel::Panel(asio::io_context& io, session::Session& session, PanelOptions options)
    : impl_(std::make_unique<Impl>(io, session, std::move(options))) {}

Panel::~Panel() {
  Stop();
  impl_->meterTimer.cancel();
  impl_->gapTimer.cancel();
}

bool Panel::Start(std::string* error) {
  if (!impl_->server.Listen(impl_->options.endpoint, error)) return false;
  if (impl_->observer == 0) impl_->observer = impl_->session.AddObserver([this] { impl_->OnSessionChanged(); });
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
    impl_->session.RemoveObserver(impl_->observer);
    impl_->observer = 0;
  }
  impl_->server.Stop();
  impl_->clients.clear();
}

}  // namespace tess::web
