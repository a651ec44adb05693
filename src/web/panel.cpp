// The panel: the pages' requests become session operations (in turn with
// the rig-control clients), the session's changes go out to every page, a
// timer reads the meter, and the band scope sweeps in short turns while a
// page shows it. Each of those is a unit of its own (commands.h, meter.h,
// scope.h, on the pages of clients.h and the receiver work of turns.h); the
// panel holds the worker's latest snapshot, tells the pages what changed and
// whether the receiver answers. The scanner's share of the pages is a unit
// of its own too (scanning.h); the scope waits while a scan moves.
#include "web/panel.h"

#include <boost/asio/io_context.hpp>

#include "session/session.h"
#include "web/clients.h"
#include "web/commands.h"
#include "web/messages.h"
#include "web/meter.h"
#include "web/receiver_view.h"
#include "web/scanning.h"
#include "web/scope.h"
#include "web/turns.h"
#include "worker/worker.h"

namespace tess::web {

namespace asio = boost::asio;
using ClientId = HttpServer::ClientId;

struct Panel::Impl {
  Impl(asio::io_context& context, worker::ReceiverWorker& w, PanelOptions o)
      : options(std::move(o)),
        server(context, Hooks(), options.limits),
        listen(context, server, options.listen, options.log),
        turns(context, w),
        clients(server),
        commands(clients, turns, [this] { return State(); }),
        meter(context, turns, options.meterIntervalMs,
              Meter::Hooks{[this] { return !clients.Empty(); },
                           [this](int16_t level) { clients.Broadcast(MeterMessage(level)); },
                           [this] { UpdateAnswering(); }}),
        scope(context, turns, clients, options.scopeTurnBudgetUs, options.sweepGapMs,
              BandScope::Hooks{[this] { return snapshot.state.open && answering && !scanning.Moving(); },
                               [this] { return State(); }, options.stationName}),
        snapshot(w.Latest()),
        scanning(context, options.scanner, std::move(options.recentHits),
                 [this](ClientId id, std::string text) { clients.Send(id, std::move(text)); },
                 [this](std::string text) { clients.Broadcast(std::move(text)); }, [this] { scope.Update(); }) {}

  HttpServer::Hooks Hooks() {
    HttpServer::Hooks hooks;
    hooks.opened = [this](ClientId id) { OnOpened(id); };
    hooks.message = [this](ClientId id, std::string_view data, bool text) { OnMessage(id, data, text); };
    hooks.closed = [this](ClientId id) { OnClosed(id); };
    hooks.oversized = [this](ClientId id, std::size_t) { clients.Send(id, ErrorMessage(nullptr, "message too large")); };
    hooks.log = options.log;
    return hooks;
  }

  ReceiverState State() const { return StateOf(snapshot.state); }
  ReceiverFacts Facts() const { return FactsOf(snapshot.facts, options.serverName); }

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
    clients.Broadcast(StateMessage(now));
    if (modeChanged && scope.ByMode()) clients.Broadcast(ScopeSettingsMessage(scope.Settings()));
    scope.Update();
  }

  // ---- Pages ----
  void OnOpened(ClientId id) {
    clients.Add(id);
    lastState = State();
    clients.Send(id, HelloMessage(Facts(), lastState, scope.Settings(), answering));
    listen.OnOpened(id);
    scanning.Greet(id);
    meter.Start();
  }

  void OnClosed(ClientId id) {
    clients.Remove(id);
    listen.OnClosed(id);
    scope.Update();
  }

  void OnMessage(ClientId id, std::string_view data, bool text) {
    if (!text) {
      clients.Send(id, ErrorMessage(nullptr, "binary messages are not taken"));
      return;
    }
    if (listen.OnMessage(id, data)) return;
    if (scanning.Take(id, data)) return;
    Request request;
    std::string error;
    if (!ParseRequest(data, &request, &error)) {
      clients.Send(id, ErrorMessage(request.hasId ? &request : nullptr, error));
      return;
    }
    switch (request.op) {
      case Op::kPing:
        clients.Send(id, ReplyMessage(request, true, "", State()));
        return;
      case Op::kScope:
        scope.Request(id, request);
        return;
      case Op::kTune:
      case Op::kMode:
      case Op::kVolume:
      case Op::kMute:
      case Op::kAtten:
      case Op::kPower:
      case Op::kBfo:
      case Op::kIfShift:
        commands.Carry(id, request);
        return;
    }
  }

  // The pages' notice: the receiver answers while it is open, its meter
  // answers and the session has not found it silent.
  void UpdateAnswering() {
    const session::KnownState& k = snapshot.state;
    const bool now = k.open && k.answering && meter.Answering();
    if (now == answering) return;
    answering = now;
    clients.Broadcast(
        StatusMessage(now, now ? "receiver answering again" : !k.open ? "receiver closed" : "receiver not answering"));
    if (now) {
      // What changed while it was away, the pages learn now.
      lastState = State();
      clients.Broadcast(HelloMessage(Facts(), lastState, scope.Settings(), answering));
    }
  }

  PanelOptions options;
  HttpServer server;
  Listen listen;
  Turns turns;
  Clients clients;
  Commands commands;
  Meter meter;
  BandScope scope;
  // The latest snapshot of the receiver's known state, on this thread.
  worker::Snapshot snapshot;
  ReceiverState lastState;
  bool answering = true;
  int observer = 0;
  // The scanner's share of the pages (made last, gone first).
  Scanning scanning;
};

Panel::Panel(asio::io_context& io, worker::ReceiverWorker& worker, PanelOptions options)
    : impl_(std::make_unique<Impl>(io, worker, std::move(options))) {}

Panel::~Panel() {
  Stop();
  impl_->meter.Cancel();
  impl_->scope.Cancel();
}

bool Panel::Start(std::string* error) {
  if (!impl_->server.Listen(impl_->options.endpoint, error)) return false;
  if (impl_->observer == 0) {
    impl_->observer = impl_->turns.worker().Observe(
        impl_->turns.Poster(), [impl = impl_.get(), token = impl_->turns.Token()](const worker::Snapshot& snap) {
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
    impl_->turns.worker().Unobserve(impl_->observer);
    impl_->observer = 0;
  }
  impl_->listen.Stop();
  impl_->server.Stop();
  impl_->clients.Clear();
}

}  // namespace tess::web
