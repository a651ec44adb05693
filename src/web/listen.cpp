// The panel's sound: streams to the pages, the record button.
#include "web/listen.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "session/session.h"

namespace tess::web {

namespace asio = boost::asio;
using json = nlohmann::json;

namespace {

const char* StateName(sound::SourceState state) {
  switch (state) {
    case sound::SourceState::kNone: return "none";
    case sound::SourceState::kError: return "error";
    case sound::SourceState::kCapturing: return "capturing";
  }
  return "none";
}

std::string BaseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Runs the recorder's Start and Stop in order, off the network thread.
class Chores {
 public:
  Chores() : thread_([this] { Run(); }) {}
  ~Chores() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }
  void Add(std::function<void()> chore) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(chore));
    }
    wake_.notify_one();
  }

 private:
  void Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return stop_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping, all done
      auto chore = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      chore();
      lock.lock();
    }
  }
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace

struct Listen::Impl : std::enable_shared_from_this<Listen::Impl> {
  Impl(asio::io_context& context, HttpServer& s, ListenOptions o, std::function<void(const std::string&)> l)
      : io(context), server(s), options(std::move(o)), log(std::move(l)), timer(context) {}

  struct Page {
    std::shared_ptr<sound::Listener> listener;
    std::shared_ptr<std::atomic<bool>> drainPosted = std::make_shared<std::atomic<bool>>(false);
  };

  void Send(ClientId id, const json& message) { server.Send(id, std::make_shared<const std::string>(message.dump())); }
  void Broadcast(const json& message) {
    auto text = std::make_shared<const std::string>(message.dump());
    std::vector<ClientId> ids;
    for (const auto& [id, page] : pages) ids.push_back(id);
    for (ClientId id : ids) server.Send(id, text);
  }

  sound::SourceStatus Source() const {
    if (options.listeners == nullptr || !options.sourceStatus) return sound::SourceStatus{};
    return options.sourceStatus();
  }

  json SoundMessage() const {
    const sound::SourceStatus s = Source();
    json m{{"type", "sound"}, {"state", StateName(s.state)}, {"text", s.text}};
    if (options.listeners == nullptr || !options.sourceStatus) m["hint"] = options.noSourceHint;
    m["record"] = options.recorder != nullptr && !options.recordDirectory.empty();
    return m;
  }

  json RecordMessage() const {
    json m{{"type", "record"}, {"on", false}};
    if (options.recorder == nullptr) return m;
    const sound::RecorderStatus s = options.recorder->Status();
    m["on"] = s.state == sound::RecorderState::kRecording;
    m["seconds"] = static_cast<double>(s.samples) / sound::kSampleRate;
    m["text"] = s.text;
    if (!s.path.empty()) m["file"] = BaseName(s.path);
    return m;
  }

  void Opened(ClientId id) {
    pages[id] = Page{};
    Send(id, SoundMessage());
    Send(id, RecordMessage());
    Arm();
  }

  void Closed(ClientId id) {
    auto it = pages.find(id);
    if (it == pages.end()) return;
    if (it->second.listener && options.listeners) options.listeners->Remove(it->second.listener);
    pages.erase(it);
  }

  bool Message(ClientId id, std::string_view text) {
    json m = json::parse(text.begin(), text.end(), nullptr, false);
    if (!m.is_object()) return false;
    auto op = m.find("op");
    if (op == m.end() || !op->is_string()) return false;
    const std::string name = op->get<std::string>();
    if (name != "listen" && name != "record") return false;
    auto page = pages.find(id);
    if (page == pages.end()) return true;
    const bool on = m.value("on", false);
    if (name == "listen") {
      ListenRequest(id, page->second, on, m.value("format", std::string("opus")));
    } else {
      RecordRequest(id, on);
    }
    return true;
  }

  void ListenRequest(ClientId id, Page& page, bool on, const std::string& format) {
    json reply{{"type", "listen"}, {"on", false}};
    if (page.listener) {
      options.listeners->Remove(page.listener);
      page.listener.reset();
    }
    if (on) {
      if (options.listeners == nullptr || !options.sourceStatus) {
        reply["error"] = options.noSourceHint;
        Send(id, reply);
        return;
      }
      if (format != "opus" && format != "pcm") {
        reply["error"] = "format must be \"opus\" or \"pcm\"";
        Send(id, reply);
        return;
      }
      const sound::Format f =
          format == "opus" && options.listeners->ok() ? sound::Format::kOpus : sound::Format::kPcm;
      // The sound thread only posts a drain here, one at a time per page.
      std::weak_ptr<Impl> weak = weak_from_this();
      auto posted = page.drainPosted;
      asio::io_context& context = io;
      page.listener = options.listeners->Add(f, [weak, posted, id, &context] {
        if (posted->exchange(true)) return;
        asio::post(context, [weak, posted, id] {
          posted->store(false);
          if (auto self = weak.lock()) self->Drain(id);
        });
      });
      reply["on"] = true;
      reply["format"] = f == sound::Format::kOpus ? "opus" : "pcm";
    }
    Send(id, reply);
  }

  // Hands a page what its listener holds; a page whose socket is backed up
  // loses frames here (the newest), the listener's ring the oldest.
  void Drain(ClientId id) {
    auto it = pages.find(id);
    if (it == pages.end() || !it->second.listener) return;
    sound::Message message;
    while (it->second.listener->Pop(&message)) {
      if (server.Queued(id) >= options.maxQueuedFrames) {
        ++skipped;
        continue;
      }
      server.SendBinary(id, std::make_shared<const std::string>(
                                reinterpret_cast<const char*>(message.bytes.data()), message.size));
      it = pages.find(id);  // a send may drop the page
      if (it == pages.end() || !it->second.listener) return;
    }
  }

  void RecordRequest(ClientId id, bool on) {
    if (options.recorder == nullptr || options.recordDirectory.empty()) {
      json reply = RecordMessage();
      reply["error"] = "recording is not set up: start tessctld with --record DIR";
      Send(id, reply);
      return;
    }
    sound::Recorder* recorder = options.recorder;
    std::weak_ptr<Impl> weak = weak_from_this();
    asio::io_context& context = io;
    auto tell = [weak, &context] {
      asio::post(context, [weak] {
        if (auto self = weak.lock()) self->RecordChanged();
      });
    };
    if (on) {
      sound::RecordingTags tags;
      tags.frequencyHz = hz;
      tags.mode = mode >= 0 ? session::ModeName(mode) : "";
      tags.startUnixSeconds = std::time(nullptr);
      const std::string directory = options.recordDirectory;
      chores.Add([recorder, directory, tags, tell] {
        std::string error;
        recorder->Start(directory, tags, &error);  // a failure is in the status and the log
        tell();
      });
    } else {
      chores.Add([recorder, tell] {
        recorder->Stop();
        tell();
      });
    }
  }

  void RecordChanged() {
    json now = RecordMessage();
    lastRecord = now;
    Broadcast(now);
  }

  void Tuned(uint64_t newHz, int16_t newMode) {
    const bool changed = known && (newHz != hz || newMode != mode);
    known = true;
    hz = newHz;
    mode = newMode;
    if (changed && options.listeners != nullptr) options.listeners->Flush();
  }

  // The source's status and the recording's progress, looked at a few times
  // a second while a page is open.
  void Arm() {
    if (armed || stopped) return;
    armed = true;
    timer.expires_after(std::chrono::milliseconds(options.statusIntervalMs));
    timer.async_wait([weak = weak_from_this()](const boost::system::error_code& ec) {
      auto self = weak.lock();
      if (!self || ec) return;
      self->armed = false;
      self->Tick();
    });
  }

  void Tick() {
    if (pages.empty() || stopped) return;
    json sound = SoundMessage();
    if (sound != lastSound) {
      lastSound = sound;
      Broadcast(sound);
    }
    json record = RecordMessage();
    const bool recording = record.value("on", false);
    ++ticks;
    // While recording, the elapsed time twice a second; otherwise changes.
    const bool wasRecording = lastRecord.is_object() && lastRecord.value("on", false);
    if (record != lastRecord && (!recording || !wasRecording || ticks % 2 == 0)) {
      lastRecord = record;
      Broadcast(record);
    }
    Arm();
  }

  void StopAll() {
    if (stopped) return;
    stopped = true;
    timer.cancel();
    for (auto& [id, page] : pages) {
      if (page.listener && options.listeners) options.listeners->Remove(page.listener);
    }
    pages.clear();
  }

  asio::io_context& io;
  HttpServer& server;
  ListenOptions options;
  std::function<void(const std::string&)> log;
  asio::steady_timer timer;
  std::map<ClientId, Page> pages;
  bool armed = false;
  bool stopped = false;
  uint64_t ticks = 0;
  uint64_t skipped = 0;
  json lastSound = json::object();
  json lastRecord = json::object();
  bool known = false;
  uint64_t hz = 0;
  int16_t mode = -1;
  Chores chores;  // last: joined before the rest goes
};

Listen::Listen(asio::io_context& io, HttpServer& server, ListenOptions options,
               std::function<void(const std::string&)> log)
    : impl_(std::make_shared<Impl>(io, server, std::move(options), std::move(log))) {}

Listen::~Listen() { Stop(); }

bool Listen::OnMessage(ClientId id, std::string_view text) { return impl_->Message(id, text); }
void Listen::OnOpened(ClientId id) { impl_->Opened(id); }
void Listen::OnClosed(ClientId id) { impl_->Closed(id); }
void Listen::OnTuned(uint64_t hz, int16_t mode) { impl_->Tuned(hz, mode); }
void Listen::Stop() { impl_->StopAll(); }

}  // namespace tess::web
