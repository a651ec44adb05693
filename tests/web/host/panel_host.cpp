// A stand-in for the control server while the browser tests need only the
// panel: the virtual receiver opened in a session, the panel on its own
// io_context. Usage: panel_host --http [ADDR:]PORT [tessctl-sim options]
// Prints "web panel: URL" on stderr when serving; SIGINT/SIGTERM close the
// receiver and exit 0.
#include <utility>  // before Asio: Boost 1.74 needs std::exchange declared

#include <boost/asio.hpp>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "session/session.h"
#include "sim/rig.h"
#include "web/panel.h"

int main(int argc, char** argv) {
  using namespace tess;
  std::string http = "0";
  std::vector<char*> simArgs = {argv[0]};
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--http" && i + 1 < argc) {
      http = argv[++i];
    } else {
      simArgs.push_back(argv[i]);
    }
  }
  sim::SimOptions options;
  std::string error;
  int first = sim::ParseSimOptions(static_cast<int>(simArgs.size()), simArgs.data(), &options, &error);
  if (first < 0) {
    std::fprintf(stderr, "panel_host: %s\n", error.c_str());
    return 2;
  }
  web::PanelOptions panelOptions;
  if (!web::ParseEndpoint(http, &panelOptions.endpoint, &error)) {
    std::fprintf(stderr, "panel_host: --http: %s\n", error.c_str());
    return 2;
  }
  sim::Rig rig(options);
  platform::SetCurrent(&rig.machine());
  session::Session session;
  uint16_t port = options.comPort != 0 ? static_cast<uint16_t>(options.comPort) : options.cardBase;
  if (session.Open(port) != session::Status::kOk) {
    std::fprintf(stderr, "panel_host: no receiver\n");
    return 1;
  }
  boost::asio::io_context io;
  panelOptions.serverName = "panel_host";
  web::Panel panel(io, session, panelOptions);
  if (!panel.Start(&error)) {
    std::fprintf(stderr, "panel_host: %s\n", error.c_str());
    return 1;
  }
  boost::asio::signal_set signals(io, SIGINT, SIGTERM);
  signals.async_wait([&](const boost::system::error_code&, int) {
    panel.Stop();
    session.Close();
    io.stop();
  });
  std::fprintf(stderr, "web panel: %s\n", panel.Url().c_str());
  std::fflush(stderr);
  io.run();
  rig.SaveState();
  platform::SetCurrent(nullptr);
  return 0;
}
