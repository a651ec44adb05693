// tessctld: the receiver kept open and served to other programs over TCP in
// the rig-control text protocol (see tessctld(1)).
//
//   tessctld [--sim [tessctl-sim option...] | --port P] [--listen ADDR:PORT]...
//
// Threads: the network's (one io_context: the listeners and clients, the
// panel, the signals that end the program), the receiver's worker, which
// alone touches the receiver and its platform once it started, and the
// sound's (--audio's capture, or the virtual receiver's renderer), which
// hands 10 ms blocks to the pages' encoder, the UDP targets and the
// recorder. The virtual receiver's sound is rendered on the sound thread
// from a copy of the receiver's sound state that the worker publishes after
// each operation: the sound never waits for the receiver, nor the receiver
// for the sound.
// Standard output says where the server listens; diagnostics go to standard
// error.
#include <csignal>
#include <utility>  // before Boost 1.74, which uses std::exchange without it
#include <cstdio>
#include <filesystem>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio.hpp>
#include <atomic>
#include <ctime>
#include <memory>

#include <chrono>
#include <memory>

#include "activity/activity.h"
#include "events/events.h"
#include "events/state_feed.h"
#include "memories/memories.h"
#include "net/address.h"
#include "net/run_loop.h"
#include "opener/opener.h"
#include "record/version.h"
#include "scan/session_tuner.h"
#include "scanner/recorder.h"
#include "scanner/service.h"
#include "server/server.h"
#include "sim/band_view.h"
#include "sim/scene.h"
#include "sim/sound.h"
#include "sound/alsa_source.h"
#include "sound/listeners.h"
#include "sound/recorder.h"
#include "sound/render_source.h"
#include "sound/udp_output.h"
#include "web/panel.h"
#include "web/scanning.h"
#include "worker/worker.h"

namespace {

void Complain(const std::string& text) { std::fprintf(stderr, "tessctld: %s\n", text.c_str()); }

const char kUsage[] =
    "usage: tessctld [--sim [OPTION...] | --port P] [--listen ADDR:PORT]... [--http [ADDR:]PORT]\n"
    "Serves the receiver to other programs in the rig-control text protocol.\n"
    "\n"
    "  --listen ADDR:PORT   listen there (repeatable; [ADDR]:PORT for IPv6);\n"
    "                       default 127.0.0.1:4532\n"
    "  --http [ADDR:]PORT   serve the control panel for a browser there (address\n"
    "                       127.0.0.1 unless given)\n"
    "  --max-clients N      clients served at once (default 16)\n"
    "  --stall-timeout MS   drop a client whose half line or unread reply waits this\n"
    "                       long (default 10000)\n"
    "  --memories FILE      the memory channels (default memories.csv in the data\n"
    "                       directory, ~/.local/share/tessctl/)\n"
    "  --group G            the memories' group a scan takes (default: all)\n"
    "  --search START..STOP/STEP[/MODE]   the range a search takes (g PROG 0)\n"
    "  --squelch LEVEL      the squelch, 0..120 (default 30)\n"
    "  --dwell MS           wait between tuning a channel and reading it (default 50)\n"
    "  --hang S             stay on a channel this long after it went quiet (default 2)\n"
    "  --priority-interval S  look at the priority channel this often (default 2; 0 never)\n"
    "  --activity FILE      the activity log (default activity.sqlite3 in the data\n"
    "                       directory); --activity none keeps none\n"
    "  --mqtt HOST:PORT     publish the state and the hits to this MQTT broker\n"
    "  --mqtt-prefix P      the topics' prefix (default tessctl/<host>/<receiver>)\n"
    "  --audio DEVICE       the receiver's sound from this ALSA capture device (the\n"
    "                       line input its audio output is wired to), e.g. default,\n"
    "                       hw:1,0, plughw:CARD=PCH; under --sim the virtual\n"
    "                       receiver's own sound unless given\n"
    "  --audio-udp HOST:PORT  send the sound there as raw s16le mono 48 kHz PCM in\n"
    "                       UDP datagrams (repeatable)\n"
    "  --record DIR         record the sound to Ogg/Opus files in DIR from the start;\n"
    "                       the panel's Record button records there too\n"
    "  --help, --version\n";

// The broker's paced state feed, its timer on the network loop.
struct PacedFeed {
  explicit PacedFeed(boost::asio::io_context& io, tess::events::Publisher& publisher)
      : timer(io),
        feed(tess::events::StateFeed::Clock{
                 [] { return std::chrono::steady_clock::now(); },
                 [this](std::chrono::steady_clock::time_point when, std::function<void()> fire) {
                   timer.expires_at(when);
                   timer.async_wait([fire = std::move(fire)](const boost::system::error_code& ec) {
                     if (!ec) fire();
                   });
                 }},
             [&publisher](const tess::events::State& state) { publisher.PublishState(state); }) {}
  boost::asio::steady_timer timer;  // declared first: it outlives the feed
  tess::events::StateFeed feed;
};

bool ParseSeconds(const std::string& text, double most, int64_t* us) {
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  if (text.empty() || end == nullptr || *end != '\0' || !(v >= 0) || v > most) return false;
  *us = static_cast<int64_t>(v * 1e6 + 0.5);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tess;
  std::signal(SIGPIPE, SIG_IGN);

  opener::Options options;
  std::vector<std::pair<std::string, std::string>> own;
  std::string error;
  const opener::ParseResult parsed = opener::ParseOptions(
      argc, argv, {{"--listen", true}, {"--http", true}, {"--max-clients", true}, {"--stall-timeout", true}, {"--audio", true}, {"--audio-udp", true}, {"--record", true}, {"--help", false}, {"--version", false},
                   {"--memories", true}, {"--group", true}, {"--search", true}, {"--squelch", true}, {"--dwell", true},
                   {"--hang", true}, {"--priority-interval", true}, {"--activity", true}, {"--mqtt", true},
                   {"--mqtt-prefix", true}}, &options,
      &own, &error);
  if (parsed == opener::ParseResult::kHelp) {
    std::fputs(error.c_str(), stdout);
    return 0;
  }
  if (parsed == opener::ParseResult::kError) {
    Complain(error);
    return 255;
  }
  // A virtual band on the server lives in real seconds.
  options.followWallClock = true;
  server::Config config;
  config.log = Complain;
  bool http = false;
  web::PanelOptions panelOptions;
  panelOptions.serverName = std::string("tessctld ") + kVersionText;
  scanner::ServiceOptions scanOptions;
  std::string memoriesPath, activityPath;
  events::Options mqtt;
  std::string audioDevice;
  bool audioGiven = false;
  std::vector<sound::UdpTarget> udpTargets;
  std::string recordDirectory;
  for (const auto& [name, value] : own) {
    if (events::TakeOption(name, value, &mqtt, &error)) {
      if (!error.empty()) {
        Complain(error);
        return 255;
      }
      continue;
    }
    if (name == "--memories") memoriesPath = value;
    if (name == "--activity") activityPath = value;
    if (name == "--group") scanOptions.group = value;
    if (name == "--search" && !scanner::ParseRange(value, &scanOptions.search, &error)) {
      Complain("--search " + error);
      return 255;
    }
    int64_t us = 0;
    if (name == "--squelch") {
      uint64_t level = 0;
      if (!net::ParseNumber(value, 0, 120, &level)) {
        Complain("--squelch takes a level, 0..120");
        return 255;
      }
      scanOptions.settings.squelch = static_cast<int>(level);
    }
    if (name == "--dwell") {
      uint64_t ms = 0;
      if (!net::ParseNumber(value, 0, 60000, &ms)) {
        Complain("--dwell takes milliseconds, 0..60000");
        return 255;
      }
      scanOptions.settings.dwellUs = static_cast<int64_t>(ms) * 1000;
    }
    if (name == "--hang") {
      if (!ParseSeconds(value, 3600, &us)) {
        Complain("--hang takes seconds, 0..3600");
        return 255;
      }
      scanOptions.settings.hangUs = us;
    }
    if (name == "--priority-interval") {
      if (!ParseSeconds(value, 3600, &us)) {
        Complain("--priority-interval takes seconds, 0..3600 (0: no priority look)");
        return 255;
      }
      scanOptions.settings.priorityIntervalUs = us;
    }
    if (name == "--help") {
      std::fputs(kUsage, stdout);
      std::fputs(opener::HelpText().c_str(), stdout);
      return 0;
    }
    if (name == "--version") {
      std::printf("tessctld %s\n", kVersionText);
      return 0;
    }
    if (name == "--listen") {
      server::Endpoint e;
      if (!server::ParseEndpoint(value, &e, &error)) {
        Complain(error);
        return 255;
      }
      config.listen.push_back(e);
    }
    if (name == "--http") {
      if (!net::ParseEndpoint(value, &panelOptions.endpoint, &error)) {
        Complain("--http " + value + ": " + error);
        return 255;
      }
      http = true;
    }
    if (name == "--audio") {
      audioDevice = value;
      audioGiven = true;
    }
    if (name == "--audio-udp") {
      sound::UdpTarget target;
      if (!sound::ParseUdpTarget(value, &target, &error)) {
        Complain(error);
        return 255;
      }
      udpTargets.push_back(target);
    }
    if (name == "--record") recordDirectory = value;
    uint64_t n = 0;
    if (name == "--max-clients") {
      if (!net::ParseNumber(value, 1, 9999, &n)) {
        Complain("--max-clients takes a number 1..9999");
        return 255;
      }
      config.maxClients = n;
    }
    if (name == "--stall-timeout") {
      if (!net::ParseNumber(value, 1, 9999999, &n)) {
        Complain("--stall-timeout takes milliseconds, 1..9999999");
        return 255;
      }
      config.stallMs = static_cast<int>(n);
    }
  }

  // ---- The memory channels and the activity log ----------------------------
  if (memoriesPath.empty()) {
    std::string problem;
    memoriesPath = memories::DefaultPath(&problem);
    if (memoriesPath.empty()) Complain("no memory channels: " + problem);
  }
  if (!memoriesPath.empty()) {
    memories::Loaded loaded = memories::Load(memoriesPath);
    if (!loaded.error.empty()) {
      Complain(memoriesPath + ": " + loaded.error);
      return 255;
    }
    for (const memories::Problem& p : loaded.problems) {
      Complain(memoriesPath + ":" + std::to_string(p.line) + ": " + p.what);
    }
    scanOptions.memories = loaded.list.channels();
  }
  std::unique_ptr<activity::Log> activityLog;
  const bool activityGiven = !activityPath.empty();
  if (activityPath != "none") {
    std::string problem;
    if (activityPath.empty()) activityPath = activity::DefaultPath(&problem);
    if (!activityPath.empty()) activityLog = activity::Log::Open(activityPath, &problem);
    if (activityLog == nullptr) {
      Complain("no activity log: " + (activityPath.empty() ? problem : activityPath + ": " + problem));
      if (activityGiven) return 255;
    }
  }

  std::unique_ptr<opener::Receiver> receiver = opener::Receiver::Open(options, Complain, &error);
  if (receiver == nullptr) {
    Complain(error);
    return 255;
  }
  // A living band opens on its first named station.
  receiver->TuneToFirstNamedStation();

  // ---- The sound ----------------------------------------------------------
  // The virtual receiver's sound state, published by the worker after each
  // operation (and once now, before the worker owns the receiver).
  sim::Controller* controller = receiver->rig() != nullptr ? receiver->rig()->controller() : nullptr;
  auto soundState = std::make_shared<sim::SoundStateCell>();
  if (controller != nullptr) soundState->Publish(*controller);

  // 20 kbit/s of Opus is 25 bytes a 10 ms frame: with the 10-byte framing
  // and the WebSocket's 2 bytes, 29.6 kbit/s per page on the wire.
  sound::EncoderOptions encoder;
  encoder.bitrate = 20000;
  sound::Listeners listeners(encoder);
  sound::UdpOutput udp(Complain);
  for (const sound::UdpTarget& target : udpTargets) {
    std::string warning;
    if (!udp.Add(target, &error, &warning)) {
      Complain(error);
      return 255;
    }
    if (!warning.empty()) Complain(warning);
  }
  sound::Recorder recorder(Complain);
  // The renderer's band and state before the source that runs it.
  std::unique_ptr<sim::BandView> band;
  std::unique_ptr<sim::Sound> virtualSound;
  std::unique_ptr<sound::Source> source;
  // Open unless a squelch holds the sound shut.
  std::atomic<bool> soundGate{true};
  if (audioGiven) {
    sound::AlsaOptions alsa;
    alsa.device = audioDevice;
    source = std::make_unique<sound::AlsaSource>(alsa, Complain);
  } else if (controller != nullptr) {
    const sim::Scene empty;
    band = sim::MakeBandView(receiver->rig()->scene() != nullptr ? *receiver->rig()->scene() : empty);
    sim::SoundSetup setup;
    setup.startSeconds = receiver->rig()->SceneSeconds();
    // The card switches the receiver off; the external unit has no switch.
    setup.switchable = receiver->rig()->options().comPort == 0;
    virtualSound = std::make_unique<sim::Sound>([soundState](sim::SoundState* out) { soundState->Get(out); },
                                                *band, setup);
    source = std::make_unique<sound::RenderSource>(
        [&virtualSound](int16_t* out, size_t samples) { return virtualSound->Render(out, samples); });
  }

  boost::asio::io_context io(1);
  worker::ReceiverWorker receiverWorker(receiver->session(),
                                        [&receiver, controller, soundState](const std::function<void()>& operation) {
                                          receiver->Run(operation);
                                          if (controller != nullptr) soundState->Publish(*controller);
                                        });
  // Ends the worker after the operation under way and closes the receiver on
  // its thread (the settings block written).
  auto closeReceiver = [&] { receiverWorker.Stop([&receiver](session::Session&) { receiver->Close(); }); };

  // ---- The scanner -----------------------------------------------------------
  // Its steps are worker jobs; between them it waits on a timer here, on the
  // receiver's clock: the virtual receiver's machine time (kept up with the
  // wall clock), or the wall clock.
  if (sim::Rig* rig = receiver->rig()) {
    pc::Machine* machine = &rig->machine();
    const int64_t wallStartUs = scan::Tuner::WallClockUs();
    const uint64_t startNs = machine->NowNs();
    scanOptions.makeTuner = [machine, wallStartUs, startNs](session::Session& s) {
      scan::SessionTuner::Clock clock;
      clock.settle = [machine](uint32_t ms) { machine->Step(uint64_t{ms} * 1000000); };
      clock.nowUs = [machine, wallStartUs, startNs] {
        return wallStartUs + static_cast<int64_t>((machine->NowNs() - startNs) / 1000);
      };
      return std::make_unique<scan::SessionTuner>(s, std::move(clock));
    };
  }
  scanOptions.schedule = [&io](int64_t delayUs, std::function<void()> fire) {
    auto timer = std::make_shared<boost::asio::steady_timer>(io, std::chrono::microseconds(delayUs));
    timer->async_wait([timer, fire = std::move(fire)](const boost::system::error_code& ec) {
      if (!ec) fire();
    });
  };
  // Each hit names the recording that holds its sound, by its full path:
  // the activity log is read from anywhere, and a daemon's directory is /.
  scanOptions.recording = [&recorder] {
    const sound::RecorderStatus status = recorder.Status();
    if (status.state != sound::RecorderState::kRecording || status.path.empty()) return std::string();
    std::error_code ec;
    const std::filesystem::path full = std::filesystem::absolute(status.path, ec);
    return ec ? status.path : full.lexically_normal().string();
  };
  scanner::Service scanService(receiverWorker, std::move(scanOptions));
  scanService.Start();
  std::unique_ptr<scanner::Recorder> hitWriter;
  if (activityLog != nullptr) {
    hitWriter = std::make_unique<scanner::Recorder>(*activityLog, Complain);
    scanService.ObserveHits([](std::function<void()> f) { f(); },
                            [&hitWriter](const scanner::Hit& hit, bool end) {
                              if (end) hitWriter->Add(scanner::ToActivity(hit));
                            });
  }
  // While a scan runs, its squelch mutes the sound: between channels and
  // while a channel is quiet nothing is heard but the hits. A receiver
  // tuned by hand is never silenced by a level nobody set for it.
  scanService.Observe([&io](std::function<void()> f) { boost::asio::post(io, std::move(f)); },
                      [&soundGate](const scanner::View& v) {
                        soundGate.store(!v.scan.scanning() || v.squelchOpen, std::memory_order_relaxed);
                      });
  config.extras = &scanService;

  server::Server server(io, receiverWorker, config);
  if (!server.Start(&error)) {
    Complain(error);
    closeReceiver();
    return 255;
  }

  // ---- The web panel (--http) --------------------------------------------
  // On the same io_context; its receiver work runs in turn with the
  // rig-control clients' commands.
  std::unique_ptr<web::Panel> panel;
  if (http) {
    const std::string warning = net::ExposureWarning(panelOptions.endpoint, "the web panel");
    if (!warning.empty()) Complain(warning);
    panelOptions.log = Complain;
    if (source != nullptr) {
      panelOptions.listen.listeners = &listeners;
      panelOptions.listen.sourceStatus = [&source] { return source->Status(); };
    }
    panelOptions.listen.recorder = &recorder;
    panelOptions.listen.recordDirectory = recordDirectory;
    // The virtual band's station names (none on real hardware).
    panelOptions.stationName = receiver->SceneStationNames();
    panelOptions.scanner = &scanService;
    if (activityLog != nullptr) {
      std::string problem;
      panelOptions.recentHits = activityLog->Recent(web::Scanning::kRecentHits, {}, &problem);
    }
    panel = std::make_unique<web::Panel>(io, receiverWorker, panelOptions);
    if (!panel->Start(&error)) {
      Complain("--http: " + error);
      server.Stop();
      closeReceiver();
      return 255;
    }
  }

  // ---- Events over MQTT (--mqtt) ------------------------------------------
  std::unique_ptr<events::Publisher> publisher;
  std::unique_ptr<PacedFeed> feed;
  if (!mqtt.host.empty()) {
    const session::Facts facts0 = receiverWorker.Latest().facts;
    if (mqtt.prefix.empty()) mqtt.prefix = events::DefaultPrefix(events::HostName(), events::ReceiverId(facts0.port, receiver->IsVirtual()));
    publisher = events::Publisher::Start(mqtt, &error);
    if (publisher == nullptr) {
      Complain("--mqtt: " + error);
      if (panel) panel->Stop();
      server.Stop();
      closeReceiver();
      return 255;
    }
    feed = std::make_unique<PacedFeed>(io, *publisher);
    // The state from the worker's snapshots and the scanner's view, on the
    // network thread.
    auto state = std::make_shared<events::State>();
    auto post = [&io](std::function<void()> f) { boost::asio::post(io, std::move(f)); };
    receiverWorker.Observe(post, [state, &feed](const worker::Snapshot& snap) {
      state->frequencyHz = snap.state.hz.value_or(0);
      state->mode = snap.state.mode.has_value() ? session::ModeName(*snap.state.mode) : "";
      state->level = snap.state.level.value_or(0);
      feed->feed.Update(*state);
    });
    scanService.Observe(post, [state, &feed](const scanner::View& v) {
      state->squelchOpen = v.squelchOpen;
      state->scanning = v.scan.scanning();
      state->channel = v.channel;
      if (v.scan.level >= 0 && v.scan.scanning()) state->level = v.scan.level;
      feed->feed.Update(*state);
    });
    scanService.ObserveHits([](std::function<void()> f) { f(); },
                            [p = publisher.get()](const scanner::Hit& hit, bool end) {
                              events::Activity a;
                              a.end = end;
                              a.startUs = hit.startUs;
                              a.endUs = hit.endUs;
                              a.frequencyHz = hit.hz;
                              a.mode = memories::ModeName(hit.mode);
                              a.name = hit.name;
                              a.peakLevel = hit.peakLevel;
                              a.recording = hit.recording;
                              p->PublishActivity(a);
                            });
    Complain("publishing to the MQTT broker at " + mqtt.host + ":" + std::to_string(mqtt.port) + " under " +
             publisher->prefix());
  }

  boost::asio::signal_set signals(io, SIGINT, SIGTERM, SIGHUP);
  signals.async_wait([&](const boost::system::error_code& ec, int signal) {
    if (ec) return;
    Complain(std::string("signal ") + std::to_string(signal) + ": closing the receiver");
    if (panel) panel->Stop();
    server.Stop();
    io.stop();
  });

  const std::vector<server::Endpoint> listening =
      config.listen.empty() ? std::vector<server::Endpoint>{{"127.0.0.1", server::kDefaultPort}} : config.listen;
  const std::vector<uint16_t> ports = server.BoundPorts();
  for (size_t i = 0; i < listening.size() && i < ports.size(); ++i) {
    std::printf("listening on %s\n", net::Shown({listening[i].address, ports[i]}).c_str());
  }
  if (panel) std::printf("web panel at %s\n", panel->Url().c_str());
  const session::Facts facts = receiverWorker.Latest().facts;
  std::printf("%s at %s\n", facts.model.c_str(), facts.port.c_str());
  std::fflush(stdout);

  // A recording from the start, tagged with where the receiver opened.
  if (!recordDirectory.empty()) {
    const session::KnownState& known = receiverWorker.Latest().state;
    sound::RecordingTags tags;
    tags.frequencyHz = known.hz.value_or(0);
    tags.mode = known.mode ? session::ModeName(*known.mode) : "";
    tags.startUnixSeconds = std::time(nullptr);
    recorder.Start(recordDirectory, tags, &error);  // a failure is logged; the service goes on
  }
  // Without a source (real hardware without --audio) the panel says so and
  // how to set one; standard error stays for faults.
  if (source != nullptr) {
    // On the sound thread: nothing here may wait. While the gate is shut
    // (a scan's squelch closed) the blocks
    // still flow, as silence, so that the pages' players and a recording
    // keep time.
    source->Start([&](const sound::Block& block) {
      const sound::Block* out = &block;
      sound::Block quiet;
      if (!soundGate.load(std::memory_order_relaxed)) {
        quiet = block;
        quiet.samples.fill(0);
        out = &quiet;
      }
      listeners.Push(*out);
      if (udp.count() > 0) udp.Push(*out);
      recorder.Push(*out);
    });
  }

  receiverWorker.Start();
  net::RunLookingBeforeSleeping(io, net::kLookBeforeSleeping);
  if (source) source->Stop();
  if (panel) panel->Stop();
  server.Stop();
  // A hit in progress ends and is written before the receiver closes.
  scanService.Shutdown();
  receiverWorker.WaitIdle();
  closeReceiver();
  hitWriter.reset();
  recorder.Stop();
  return 0;
}
