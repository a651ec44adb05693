// The scanner's messages to the pages and the pages' scanner requests.
#include "web/scanning.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <nlohmann/json.hpp>

#include "memories/memories.h"
#include "scanner/recorder.h"

namespace tess::web {

namespace asio = boost::asio;
using nlohmann::json;

namespace {

json HitObject(const activity::Hit& hit) {
  return {{"start", activity::FormatUtc(hit.startUs)},
          {"end", activity::FormatUtc(hit.endUs)},
          {"hz", hit.frequencyHz},
          {"mode", hit.mode},
          {"name", hit.name},
          {"peak", hit.peakLevel},
          {"seconds", static_cast<double>(hit.endUs - hit.startUs) / 1e6}};
}

// The replace handler puts a substitute character where a name holds invalid UTF-8; the default
// handler would throw. An indent of -1 keeps the message on one line.
std::string Dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

}  // namespace

std::string Scanning::HitJson(const activity::Hit& hit) { return Dump(HitObject(hit)); }

std::string Scanning::ViewMessage(const scanner::View& v) {
  json s = {{"scanning", v.scan.scanning()},
            {"kind", scanner::KindName(v.scan.kind)},
            {"group", v.scan.group},
            {"hz", v.scan.hz},
            {"number", v.selected},
            {"channel", v.channel},
            {"holding", v.scan.holding},
            {"squelch", v.squelch},
            {"squelchLevel", v.squelchLevel},
            {"squelchOpen", v.squelchOpen},
            {"level", v.scan.level},
            {"lockouts", v.scan.lockouts}};
  return Dump({{"type", "scanner"}, {"scanner", s}});
}

Scanning::Scanning(asio::io_context& io, scanner::Service* service, std::vector<activity::Hit> recent, Send send,
                   Broadcast broadcast, std::function<void()> changed)
    : io_(io), service_(service), send_(std::move(send)), broadcast_(std::move(broadcast)), changed_(std::move(changed)),
      alive_(std::make_shared<bool>(true)) {
  // Copies from the front, so when more than kRecentHits come in, the newest are the ones kept.
  for (auto& h : recent) {
    if (hits_.size() >= kRecentHits) break;
    hits_.push_back(std::move(h));
  }
  if (service_ == nullptr) return;
  // Both watches get this poster so that their callbacks run on the io_context thread, where view_
  // and hits_ are used without a lock. It holds the io_context and not this object.
  auto post = [&io = io_](std::function<void()> f) { asio::post(io, std::move(f)); };
  std::weak_ptr<bool> alive = alive_;
  // view_ is stored before changed_ runs, because the panel's scope then asks Moving(), which
  // reads view_.
  viewWatch_ = service_->Observe(post, [this, alive](const scanner::View& v) {
    if (alive.expired()) return;
    view_ = v;
    broadcast_(ViewMessage(v));
    if (changed_) changed_();
  });
  hitWatch_ = service_->ObserveHits(post, [this, alive](const scanner::Hit& hit, bool end) {
    // Only the end of a hit is listed and broadcast; the call for one still going on is dropped
    // here.
    if (alive.expired() || !end) return;
    activity::Hit a = scanner::ToActivity(hit);
    hits_.push_front(a);
    // With 50 hits held, the new one makes 51 and the oldest, at the back, goes.
    if (hits_.size() > kRecentHits) hits_.pop_back();
    broadcast_(Dump({{"type", "hit"}, {"hit", HitObject(a)}}));
  });
}

Scanning::~Scanning() {
  // Dropped before the watches are removed, so a callback or reply already posted finds its token
  // expired and does not touch the destroyed object.
  alive_.reset();
  if (service_ != nullptr) {
    service_->Unobserve(viewWatch_);
    service_->Unobserve(hitWatch_);
  }
}

// Sends three messages to this page alone: the channels with the programmed search, the current
// view, then the recent hits. Later changes reach it through the broadcasts.
void Scanning::Greet(ClientId id) {
  if (service_ == nullptr) return;
  json channels = json::array();
  for (const memories::Channel& c : service_->Memories()) {
    channels.push_back({{"number", c.number},
                        {"name", c.name},
                        {"hz", c.hz},
                        {"mode", memories::ModeName(c.mode)},
                        {"group", c.group},
                        {"lockout", c.lockout},
                        {"priority", c.priority},
                        {"squelch", c.squelch}});
  }
  const scanner::Range& r = service_->Programmed();
  // Stays null in the message when no valid range is programmed.
  json search = nullptr;
  if (r.Valid()) {
    search = {{"startHz", r.startHz}, {"stopHz", r.stopHz}, {"stepHz", r.stepHz}, {"mode", memories::ModeName(r.mode)}};
  }
  send_(id, Dump({{"type", "memories"}, {"channels", channels}, {"group", service_->Group()}, {"search", search}}));
  send_(id, ViewMessage(service_->Latest()));
  json hits = json::array();
  for (const activity::Hit& h : hits_) hits.push_back(HitObject(h));
  send_(id, Dump({{"type", "hits"}, {"hits", hits}}));
}

// False hands the message on to the panel's own request parser, so text that is not JSON or has
// another op gets its answer there. True means the message was dealt with here, even when refused.
bool Scanning::Take(ClientId id, std::string_view data) {
  if (service_ == nullptr) return false;
  // Parsing without exceptions yields a discarded value for bad text, which the is_object test
  // below turns away.
  const json request = json::parse(data, nullptr, false);
  if (!request.is_object() || !request.contains("op") || !request["op"].is_string()) return false;
  const std::string op = request["op"].get<std::string>();
  // An op added here also needs its own branch below, since the last else treats whatever is left
  // as "select".
  if (op != "scan" && op != "scanStop" && op != "skip" && op != "lockout" && op != "squelch" && op != "select") {
    return false;
  }
  json reply = {{"type", "reply"}, {"op", op}};
  if (request.contains("id")) reply["id"] = request["id"];
  // Answers at once, without the scanner service, and returns true because the message was still a
  // scanner request.
  auto refuse = [&](const std::string& why) {
    reply["ok"] = false;
    reply["error"] = why;
    send_(id, Dump(reply));
    return true;
  };
  // The answer comes back from the worker once the control was carried out.
  std::weak_ptr<bool> alive = alive_;
  // Holds its own copy of the reply, since it runs after Take has returned. The io_context is
  // captured by itself so that posting does not read a member of an object that may be gone; the
  // token is tested only back on the io_context thread.
  scanner::Service::Done done = [this, alive, id, reply, &io = io_](const std::string& refusal) mutable {
    asio::post(io, [this, alive, id, reply, refusal]() mutable {
      if (alive.expired()) return;
      reply["ok"] = refusal.empty();
      if (!refusal.empty()) reply["error"] = refusal;
      send_(id, Dump(reply));
    });
  };
  if (op == "scan") {
    const std::string kind = request.value("kind", std::string("memories"));
    if (kind == "memories") {
      service_->ScanMemories(std::move(done));
    } else if (kind == "search") {
      service_->SearchProgrammed(std::move(done));
    } else {
      return refuse("kind is memories or search");
    }
  } else if (op == "scanStop") {
    service_->Stop(std::move(done));
  } else if (op == "skip") {
    service_->Skip(std::move(done));
  } else if (op == "lockout") {
    service_->LockOut(std::move(done));
  } else if (op == "squelch") {
    if (!request.contains("level") || !request["level"].is_number_integer()) return refuse("level is 0..120");
    // Checked at 64 bits before the cast to int: 4294967296 is refused here, where narrowing first
    // could make it 0.
    const int64_t level = request["level"].get<int64_t>();
    if (level < 0 || level > scanner::kMaxSquelch) return refuse("level is 0..120");
    service_->SetSquelch(static_cast<int>(level), std::move(done));
  } else {
    if (!request.contains("number") || !request["number"].is_number_integer()) return refuse("no channel number");
    const int64_t n = request["number"].get<int64_t>();
    // Zero and negative numbers must be refused before the unsigned cast, which would turn -1 into
    // 4294967295.
    if (n <= 0 || n > memories::kMaxNumber) return refuse("no channel " + std::to_string(n));
    service_->Select(static_cast<uint32_t>(n), std::move(done));
  }
  return true;
}

}  // namespace tess::web
