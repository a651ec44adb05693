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
#include <string>
#include <utility>
#include <vector>

#include <boost/asio.hpp>
#include <atomic>
#include <ctime>
#include <memory>

#include "net/address.h"
#include "opener/opener.h"
#include "record/version.h"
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
    "  --audio DEVICE       the receiver's sound from this ALSA capture device (the\n"
    "                       line input its audio output is wired to), e.g. default,\n"
    "                       hw:1,0, plughw:CARD=PCH; under --sim the virtual\n"
    "                       receiver's own sound unless given\n"
    "  --audio-udp HOST:PORT  send the sound there as raw s16le mono 48 kHz PCM in\n"
    "                       UDP datagrams (repeatable)\n"
    "  --record DIR         record the sound to Ogg/Opus files in DIR from the start;\n"
    "                       the panel's Record button records there too\n"
    "  --help, --version\n";

}  // namespace

int main(int argc, char** argv) {
  using namespace tess;
  std::signal(SIGPIPE, SIG_IGN);

  opener::Options options;
  std::vector<std::pair<std::string, std::string>> own;
  std::string error;
  const opener::ParseResult parsed = opener::ParseOptions(
      argc, argv, {{"--listen", true}, {"--http", true}, {"--max-clients", true}, {"--stall-timeout", true}, {"--audio", true}, {"--audio-udp", true}, {"--record", true}, {"--help", false}, {"--version", false}}, &options,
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
  std::string audioDevice;
  bool audioGiven = false;
  std::vector<sound::UdpTarget> udpTargets;
  std::string recordDirectory;
  for (const auto& [name, value] : own) {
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
    panel = std::make_unique<web::Panel>(io, receiverWorker, panelOptions);
    if (!panel->Start(&error)) {
      Complain("--http: " + error);
      server.Stop();
      closeReceiver();
      return 255;
    }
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
    // (a squelch: set soundGate from the worker's snapshot) the blocks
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
  io.run();
  if (source) source->Stop();
  if (panel) panel->Stop();
  server.Stop();
  closeReceiver();
  recorder.Stop();
  return 0;
}
