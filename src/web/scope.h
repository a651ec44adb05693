// The band scope: sweeps around the listening frequency while a page shows
// it, in short turns on the scan tool's session tuner.
//
// The band scope retunes the one receiver. So that nobody ever finds it
// anywhere but on its listening frequency, a scope turn is one piece of
// receiver work: it takes a few steps (as many as fit in a small time
// budget: dozens on the virtual receiver, one on a slow serial unit), tunes
// back to the listening frequency and ends; the next turn queues behind
// whatever arrived meanwhile. The session's observers are not passed on
// during a turn, since the turn leaves the receiver as it found it.
#pragma once

#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "scan/sweep.h"
#include "web/clients.h"
#include "web/messages.h"
#include "web/turns.h"

namespace tess::web {

// The span and step the scope takes for a mode when the page leaves them to
// it: narrow for telegraphy and sideband, a broadcast channel's worth of
// neighbours for AM, channel steps for narrow FM, a band's slice for wide FM.
void ScopeDefaults(int16_t mode, uint64_t* span, uint64_t* step);

class BandScope {
 public:
  static constexpr uint64_t kMaxSteps = 1000;

  struct Hooks {
    std::function<bool()> ready;              // the receiver is open and answering
    std::function<ReceiverState()> state;     // its mode sets span and step; the replies carry it
    // Names for the stations found, by frequency and mode ("" or absent: none).
    std::function<std::string(uint64_t hz, int16_t mode)> stationName;
  };
  BandScope(boost::asio::io_context& io, Turns& turns, Clients& clients, int turnBudgetUs, int sweepGapMs,
            Hooks hooks);
  ~BandScope();

  // The settings the pages are shown: span and step by mode unless a page
  // set them.
  ScopeSettings Settings() const;
  bool ByMode() const { return scope_.byMode; }
  // A page's "scope" request: shows or hides the scope for it, and may set
  // span and step for everybody.
  void Request(Clients::Id id, const Request& request);
  // Something changed (a page came or went, the receiver's state, its
  // answering): the sweep goes on, starts or ends.
  void Update();
  void Cancel() { gapTimer_.cancel(); }

 private:
  struct Turn;
  class Tuner;
  bool Wanted() const;
  void BeginSweep(session::Session& session, const Turn& turn, uint64_t center, int16_t mode);
  void RunTurn(session::Session& session, Turn& turn);  // on the worker thread
  void TurnDone(const Turn& turn);
  void FinishSweep();

  Turns& turns_;
  Clients& clients_;
  boost::asio::steady_timer gapTimer_;
  int turnBudgetUs_;
  int sweepGapMs_;
  Hooks hooks_;

  ScopeSettings scope_;
  uint64_t generation_ = 0;
  bool turnPending_ = false;
  bool inGap_ = false;

  // The sweep: made and used on the worker thread during a turn, read back
  // here once the turn is done.
  std::unique_ptr<Tuner> tuner_;
  bool sweepActive_ = false;
  scan::Plan plan_;
  std::unique_ptr<scan::Sweeper> sweeper_;
  std::vector<int16_t> levels_;
  uint64_t sweepCenter_ = 0;
  int16_t sweepMode_ = -1;
  uint64_t sweepGeneration_ = 0;
  uint64_t sweepNumber_ = 0;
  std::chrono::steady_clock::time_point sweepStarted_;
};

}  // namespace tess::web
