// tessctld: the receiver kept open and served to other programs over TCP in
// the rig-control text protocol (see tessctld(1)).
//
//   tessctld [--sim [tessctl-sim option...] | --port P] [--listen ADDR:PORT]...
//
// Everything runs on one thread and one io_context: the listeners and
// clients, the signals that end the program, and the receiver's operations.
// Standard output says where the server listens; diagnostics go to standard
// error.
#include <csignal>
#include <utility>  // before Boost 1.74, which uses std::exchange without it
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio.hpp>

#include "opener/opener.h"
#include "server/server.h"
#include "web/panel.h"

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
  panelOptions.serverName = "tessctld 2.50";
  for (const auto& [name, value] : own) {
    if (name == "--help") {
      std::fputs(kUsage, stdout);
      std::fputs(opener::HelpText().c_str(), stdout);
      return 0;
    }
    if (name == "--version") {
      std::puts("tessctld 2.50");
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
      if (!web::ParseEndpoint(value, &panelOptions.endpoint, &error)) {
        Complain("--http: " + error);
        return 255;
      }
      http = true;
    }
    if (name == "--max-clients") {
      if (value.empty() || value.size() > 4 || value.find_first_not_of("0123456789") != std::string::npos ||
          std::stoi(value) < 1) {
        Complain("--max-clients takes a number 1..9999");
        return 255;
      }
      config.maxClients = static_cast<size_t>(std::stoi(value));
    }
    if (name == "--stall-timeout") {
      if (value.empty() || value.size() > 7 || value.find_first_not_of("0123456789") != std::string::npos ||
          std::stoi(value) < 1) {
        Complain("--stall-timeout takes milliseconds, 1..9999999");
        return 255;
      }
      config.stallMs = std::stoi(value);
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
  server::Server server(io, receiver->session(),
                        [&receiver](const std::function<void()>& operation) { receiver->Run(operation); }, config);
  if (!server.Start(&error)) {
    Complain(error);
    receiver->Close();
    return 255;
  }

  // ---- The web panel (--http) --------------------------------------------
  // On the same io_context; its receiver work runs in turn with the
  // rig-control clients' commands.
  std::unique_ptr<web::Panel> panel;
  if (http) {
    if (!web::IsLoopbackAddress(panelOptions.endpoint.address)) {
      Complain("warning: the web panel on " + panelOptions.endpoint.address +
               " can be reached from other machines, and anyone who reaches it controls the receiver");
    }
    panelOptions.inTurn = [&server](std::function<void()> operation) { server.RunInTurn(std::move(operation)); };
    panel = std::make_unique<web::Panel>(io, receiver->session(), panelOptions);
    if (!panel->Start(&error)) {
      Complain("--http: " + error);
      server.Stop();
      receiver->Close();
      return 255;
    }
  }

  boost::asio::signal_set signals(io, SIGINT, SIGTERM, SIGHUP);
  signals.async_wait([&](const boost::system::error_code& ec, int signal) {
    if (ec) return;
    Complain(std::string("signal ") + std::to_string(signal) + ": closing the receiver");
    if (panel) panel->Stop();
    server.Stop();
    receiver->Close();
    io.stop();
  });

  const std::vector<server::Endpoint> listening =
      config.listen.empty() ? std::vector<server::Endpoint>{{"127.0.0.1", server::kDefaultPort}} : config.listen;
  const std::vector<uint16_t> ports = server.BoundPorts();
  for (size_t i = 0; i < listening.size() && i < ports.size(); ++i) {
    const bool v6 = listening[i].address.find(':') != std::string::npos;
    std::printf("listening on %s%s%s:%u\n", v6 ? "[" : "", listening[i].address.c_str(), v6 ? "]" : "",
                static_cast<unsigned>(ports[i]));
  }
  if (panel) std::printf("web panel at %s\n", panel->Url().c_str());
  std::printf("%s at %s\n", receiver->session().ModelName().c_str(), receiver->session().PortName().c_str());
  std::fflush(stdout);

  io.run();
  if (panel) panel->Stop();
  server.Stop();
  receiver->Close();
  return 0;
}
