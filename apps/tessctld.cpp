// tessctld: the receiver kept open and served to other programs over TCP in
// the rig-control text protocol (see tessctld(1)).
//
//   tessctld [--sim [tessctl-sim option...] | --port P] [--listen ADDR:PORT]...
//
// Two threads: the network's (one io_context: the listeners and clients,
// the panel, the signals that end the program) and the receiver's worker,
// which alone touches the receiver and its platform once it started.
// Standard output says where the server listens; diagnostics go to standard
// error.
#include <csignal>
#include <utility>  // before Boost 1.74, which uses std::exchange without it
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio.hpp>

#include "net/address.h"
#include "opener/opener.h"
#include "record/version.h"
#include "server/server.h"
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
    "  --help, --version\n";

}  // namespace

int main(int argc, char** argv) {
  using namespace tess;
  std::signal(SIGPIPE, SIG_IGN);

  opener::Options options;
  std::vector<std::pair<std::string, std::string>> own;
  std::string error;
  const opener::ParseResult parsed = opener::ParseOptions(
      argc, argv, {{"--listen", true}, {"--http", true}, {"--max-clients", true}, {"--stall-timeout", true}, {"--help", false}, {"--version", false}}, &options,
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

  boost::asio::io_context io(1);
  worker::ReceiverWorker receiverWorker(
      receiver->session(), [&receiver](const std::function<void()>& operation) { receiver->Run(operation); });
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

  receiverWorker.Start();
  io.run();
  if (panel) panel->Stop();
  server.Stop();
  closeReceiver();
  return 0;
}
