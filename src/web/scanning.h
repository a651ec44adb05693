// The scanner on the panel's pages: what every page is told (the memory
// channels, what the scanner is doing, the squelch, the last hits) and the
// pages' scanner requests (scan, search, stop, skip, lock out, the squelch
// level, selecting a memory channel), carried out by the scanner service
// in turn with everybody else's receiver work.
//
// Messages to the pages (JSON, "type" naming them):
//   {"type":"memories","channels":[{"number":1,"name":"Tower","hz":119275000,
//     "mode":"AM","group":"air","lockout":false,"priority":false,"squelch":-1}],
//     "search":{"startHz":..,"stopHz":..,"stepHz":..,"mode":"FMN"} or null}
//   {"type":"scanner","scanner":{"scanning":true,"kind":"memories","group":"",
//     "hz":..,"number":2,"channel":"Repeater","holding":true,"squelch":30,
//     "squelchLevel":30,"squelchOpen":true,"level":80,"lockouts":0}}
//   {"type":"hits","hits":[HIT...]}   the last hits, the newest first (on opening)
//   {"type":"hit","hit":HIT}          a hit that ended
//   HIT: {"start":"2026-12-24T19:03:11Z","end":"..","hz":..,"mode":"FMN",
//         "name":"..","peak":57,"seconds":12.3}
// Requests (with an "id", answered by a "reply" as the others are):
//   {"op":"scan","kind":"memories"|"search"}  {"op":"scanStop"}  {"op":"skip"}
//   {"op":"lockout"}  {"op":"squelch","level":0..120}  {"op":"select","number":N}
//
// On the panel's io_context thread.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "activity/activity.h"
#include "scanner/service.h"
#include "web/http_server.h"

namespace boost::asio {
class io_context;
}

namespace tess::web {

class Scanning {
 public:
  using ClientId = HttpServer::ClientId;
  using Send = std::function<void(ClientId, std::string)>;
  using Broadcast = std::function<void(std::string)>;
  static constexpr size_t kRecentHits = 50;

  // `service` may be null (no scanner: nothing is sent, no request taken).
  // `recent`: the activity log's last hits, the newest first.
  // `changed` is told after every change of what the scanner does.
  Scanning(boost::asio::io_context& io, scanner::Service* service, std::vector<activity::Hit> recent, Send send,
           Broadcast broadcast, std::function<void()> changed = nullptr);
  ~Scanning();
  Scanning(const Scanning&) = delete;
  Scanning& operator=(const Scanning&) = delete;

  // Going from channel to channel (scanning and not stopped on a signal):
  // the band scope, which sweeps around the listening frequency, waits.
  bool Moving() const { return view_.scan.scanning() && !view_.scan.holding; }

  // What a page is told when it opens.
  void Greet(ClientId id);
  // True when `data` is a scanner request (taken, and answered later).
  bool Take(ClientId id, std::string_view data);

  // The messages, for the tests.
  static std::string ViewMessage(const scanner::View& view);
  static std::string HitJson(const activity::Hit& hit);

 private:
  boost::asio::io_context& io_;
  scanner::Service* service_;
  Send send_;
  Broadcast broadcast_;
  std::function<void()> changed_;
  std::deque<activity::Hit> hits_;
  scanner::View view_;
  int viewWatch_ = 0, hitWatch_ = 0;
  std::shared_ptr<bool> alive_;
};

}  // namespace tess::web
