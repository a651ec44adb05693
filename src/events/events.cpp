#include "events/events.h"

#include <mosquitto.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

namespace tess::events {
namespace {

using Json = nlohmann::json;

// The broker is asked to drop a client it has not heard from in 1.5 times
// this; the library pings it as often.
constexpr int kKeepAliveSeconds = 10;
// How long one turn of the connection thread waits for the socket: the
// longest a message waits before it goes out, and how soon the thread sees
// that it should end.
constexpr int kTurnMs = 100;

std::string UtcText(int64_t us) {
  const int64_t s = us / 1000000 - ((us % 1000000 < 0) ? 1 : 0);
  const time_t t = s;
  tm parts{};
  gmtime_r(&t, &parts);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02dZ", parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday,
                parts.tm_hour, parts.tm_min, parts.tm_sec);
  return buf;
}

std::string TopicSafe(std::string_view text) {
  std::string out;
  for (char c : text) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
    if (c >= 'A' && c <= 'Z') {
      out.push_back(static_cast<char>(c - 'A' + 'a'));
    } else {
      out.push_back(keep ? c : '-');
    }
  }
  return out.empty() ? std::string("-") : out;
}

bool ParsePort(std::string_view text, uint16_t* port) {
  if (text.empty() || text.size() > 5) return false;
  uint32_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint32_t>(c - '0');
  }
  if (v == 0 || v > 65535) return false;
  *port = static_cast<uint16_t>(v);
  return true;
}

}  // namespace

// ---- Options ----------------------------------------------------------------------

bool ParseBroker(std::string_view text, Options* options, std::string* error) {
  const std::string bad = "bad --mqtt \"" + std::string(text) + "\" (HOST:PORT, HOST, or an IPv6 address in brackets)";
  std::string_view host = text;
  std::string_view port;
  if (!text.empty() && text.front() == '[') {
    const size_t close = text.find(']');
    if (close == std::string_view::npos) {
      *error = bad;
      return false;
    }
    host = text.substr(1, close - 1);
    const std::string_view rest = text.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') {
        *error = bad;
        return false;
      }
      port = rest.substr(1);
      if (port.empty()) {
        *error = bad;
        return false;
      }
    }
  } else {
    const size_t colon = text.rfind(':');
    if (colon != std::string_view::npos) {
      if (text.find(':') != colon) {  // a bare IPv6 address: it needs brackets
        *error = bad;
        return false;
      }
      host = text.substr(0, colon);
      port = text.substr(colon + 1);
      if (port.empty()) {
        *error = bad;
        return false;
      }
    }
  }
  uint16_t number = kDefaultPort;
  if (host.empty() || (!port.empty() && !ParsePort(port, &number))) {
    *error = bad;
    return false;
  }
  for (char c : host) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) {
      *error = bad;
      return false;
    }
  }
  options->host = std::string(host);
  options->port = number;
  return true;
}

bool CheckPrefix(std::string_view prefix, std::string* error) {
  const std::string bad = "bad --mqtt-prefix \"" + std::string(prefix) + "\" (";
  if (prefix.empty()) {
    *error = bad + "empty)";
    return false;
  }
  if (prefix.find_first_of("+#") != std::string_view::npos) {
    *error = bad + "'+' and '#' are wildcards)";
    return false;
  }
  if (prefix.front() == '/' || prefix.back() == '/' || prefix.find("//") != std::string_view::npos) {
    *error = bad + "an empty level: a leading, trailing or doubled '/')";
    return false;
  }
  for (char c : prefix) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) {
      *error = bad + "a control character)";
      return false;
    }
  }
  return true;
}

bool TakeOption(std::string_view name, std::string_view value, Options* options, std::string* error) {
  if (name == "--mqtt") {
    ParseBroker(value, options, error);
    return true;
  }
  if (name == "--mqtt-prefix") {
    if (CheckPrefix(value, error)) options->prefix = std::string(value);
    return true;
  }
  return false;
}

std::string ReceiverId(std::string_view portName, bool isVirtual) {
  return (isVirtual ? "sim-" : "") + TopicSafe(portName);
}

std::string DefaultPrefix(std::string_view hostName, std::string_view receiverId) {
  return "tessctl/" + TopicSafe(hostName) + "/" + TopicSafe(receiverId);
}

std::string HostName() {
  char buf[256] = {};
  if (gethostname(buf, sizeof buf - 1) != 0 || buf[0] == '\0') return "localhost";
  return buf;
}

// ---- Messages ----------------------------------------------------------------------

std::string StateJson(const State& s) {
  Json j = {{"frequency_hz", s.frequencyHz}, {"mode", s.mode},         {"level", s.level},
            {"squelch_open", s.squelchOpen}, {"scanning", s.scanning}, {"channel", nullptr}};
  if (!s.channel.empty()) j["channel"] = s.channel;
  // Replacement characters for bytes that are not UTF-8: a channel name
  // typed in another encoding still goes out.
  return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string ActivityJson(const Activity& a) {
  Json j = {{"event", a.end ? "end" : "start"}, {"start_utc", UtcText(a.startUs)}, {"frequency_hz", a.frequencyHz},
            {"mode", a.mode},                   {"name", a.name},                   {"peak_level", a.peakLevel}};
  if (a.end) {
    j["end_utc"] = UtcText(a.endUs);
    const int64_t us = a.endUs > a.startUs ? a.endUs - a.startUs : 0;
    j["duration_s"] = static_cast<double>(us / 1000) / 1000.0;
    j["recording"] = a.recording.empty() ? Json(nullptr) : Json(a.recording);
  }
  return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// ---- The publisher -------------------------------------------------------------------

struct Publisher::Impl {
  Options options;
  mosquitto* m = nullptr;
  std::thread thread;

  // Shared with the caller. The messages wait in the caller's order; a
  // state right after a state replaces it (only the latest matters).
  struct Message {
    bool state = false;
    std::string text;
  };
  mutable std::mutex mu;
  std::condition_variable wake;
  bool stop = false;
  std::optional<State> state;  // the latest one given
  std::deque<Message> queue;
  std::atomic<bool> connected{false};
  std::atomic<uint64_t> connections{0};
  std::atomic<uint64_t> dropped{0};

  // The thread's own.
  bool acked = false;

  std::string Topic(const char* leaf) const { return options.prefix + "/" + leaf; }

  void Send(const char* leaf, const std::string& payload, bool retain) {
    mosquitto_publish(m, nullptr, Topic(leaf).c_str(), static_cast<int>(payload.size()), payload.data(), 1, retain);
  }

  // With mu held.
  void Enqueue(Message message) {
    if (message.state && !queue.empty() && queue.back().state) {
      queue.back() = std::move(message);
      return;
    }
    if (queue.size() >= kQueued) {
      queue.pop_front();
      ++dropped;
    }
    queue.push_back(std::move(message));
  }

  static void OnConnect(mosquitto*, void* self, int rc) {
    auto* impl = static_cast<Impl*>(self);
    if (rc != 0) return;
    impl->acked = true;
    impl->connected = true;
    ++impl->connections;
    impl->Send("status", "online", true);
    // The broker may have lost the retained state (restarted without
    // persistence): the latest goes first, unless a newer one waits.
    std::lock_guard<std::mutex> lock(impl->mu);
    const bool waiting = std::any_of(impl->queue.begin(), impl->queue.end(), [](const Message& msg) { return msg.state; });
    if (impl->state && !waiting) impl->queue.push_front({true, StateJson(*impl->state)});
  }

  static void OnDisconnect(mosquitto*, void* self, int) {
    auto* impl = static_cast<Impl*>(self);
    impl->acked = false;
    impl->connected = false;
  }

  // Sends what the caller left, while connected.
  void Drain() {
    std::deque<Message> out;
    {
      std::lock_guard<std::mutex> lock(mu);
      out.swap(queue);
    }
    for (const Message& msg : out) Send(msg.state ? "state" : "activity", msg.text, msg.state);
  }

  // Waits `seconds` or until told to stop; true when told to stop.
  bool WaitOrStop(int seconds) {
    std::unique_lock<std::mutex> lock(mu);
    return wake.wait_for(lock, std::chrono::seconds(seconds), [this] { return stop; });
  }

  bool Stopping() {
    std::lock_guard<std::mutex> lock(mu);
    return stop;
  }

  void Run() {
    int backoff = 1;
    while (!Stopping()) {
      if (mosquitto_connect_async(m, options.host.c_str(), options.port, kKeepAliveSeconds) == MOSQ_ERR_SUCCESS) {
        while (!Stopping()) {
          if (mosquitto_loop(m, kTurnMs, 1) != MOSQ_ERR_SUCCESS) break;
          if (acked) {
            backoff = 1;
            Drain();
          }
        }
        if (acked && Stopping()) {
          // Leaving on purpose: say so, then a clean disconnect (the will is
          // for a connection that breaks).
          Send("status", "offline", true);
          mosquitto_disconnect(m);
          for (int i = 0; i < 10 && mosquitto_loop(m, kTurnMs, 1) == MOSQ_ERR_SUCCESS; ++i) {
          }
        }
        acked = false;
        connected = false;
      }
      if (Stopping() || WaitOrStop(backoff)) break;
      backoff = std::min(backoff * 2, std::max(1, options.maxBackoffSeconds));
    }
  }
};

Publisher::Publisher(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

std::unique_ptr<Publisher> Publisher::Start(const Options& options, std::string* error) {
  if (options.host.empty()) {
    *error = "no broker named";
    return nullptr;
  }
  Options o = options;
  if (o.prefix.empty()) o.prefix = DefaultPrefix(HostName(), "receiver");
  if (!CheckPrefix(o.prefix, error)) return nullptr;
  auto impl = std::make_unique<Impl>();
  impl->options = o;
  // The library counts its initialisations; each publisher takes one.
  mosquitto_lib_init();
  impl->m = mosquitto_new(nullptr, true, impl.get());
  if (impl->m == nullptr) {
    mosquitto_lib_cleanup();
    *error = "the MQTT library cannot make a client";
    return nullptr;
  }
  mosquitto_connect_callback_set(impl->m, &Impl::OnConnect);
  mosquitto_disconnect_callback_set(impl->m, &Impl::OnDisconnect);
  const std::string offline = "offline";
  mosquitto_will_set(impl->m, impl->Topic("status").c_str(), static_cast<int>(offline.size()), offline.data(), 1, true);
  Impl* raw = impl.get();
  impl->thread = std::thread([raw] { raw->Run(); });
  return std::unique_ptr<Publisher>(new Publisher(std::move(impl)));
}

Publisher::~Publisher() {
  {
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->stop = true;
  }
  impl_->wake.notify_all();
  impl_->thread.join();
  mosquitto_destroy(impl_->m);
  mosquitto_lib_cleanup();
}

void Publisher::PublishState(const State& state) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  if (impl_->state && *impl_->state == state) return;
  impl_->state = state;
  impl_->Enqueue({true, StateJson(state)});
}

void Publisher::PublishActivity(const Activity& activity) {
  std::string text = ActivityJson(activity);
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->Enqueue({false, std::move(text)});
}

const std::string& Publisher::prefix() const { return impl_->options.prefix; }
bool Publisher::Connected() const { return impl_->connected; }
uint64_t Publisher::Connections() const { return impl_->connections; }
uint64_t Publisher::Dropped() const { return impl_->dropped; }

}  // namespace tess::events
