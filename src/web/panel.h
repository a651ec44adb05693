// The receiver's control panel in the browser: tessctld creates one when it
// is given --http. It serves the page, tells every open page the receiver's
// state whenever it changes (whoever changed it: a page, a rig-control
// client), reads the signal meter for them many times a second, and sweeps
// the band scope around the listening frequency while a page shows it.
//
// The pages are served on the program's io_context thread. Receiver
// operations go to the receiver's worker, so a page's command waits its turn
// behind the rig-control clients' commands and never interleaves with one;
// the pages are shown the worker's snapshots of the known state (and a
// "receiver not answering" notice while the receiver or its meter is
// silent), never the session read from the network thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "activity/activity.h"
#include "web/http_server.h"
#include "web/listen.h"

namespace boost::asio {
class io_context;
}
namespace tess::worker {
class ReceiverWorker;
}
namespace tess::scanner {
class Service;
}

namespace tess::web {

struct PanelOptions {
  Endpoint endpoint;
  std::string serverName = "tessctld";  // with the version, for the page's footer
  int meterIntervalMs = 50;      // 20 readings a second
  int sweepGapMs = 100;          // between the end of a sweep and the next
  int scopeTurnBudgetUs = 3000;  // receiver time one scope turn may take
  ServerLimits limits;
  // The receiver's sound for the pages (web/listen.h).
  ListenOptions listen;
  // Names for the stations the scope finds, by frequency and mode ("" for
  // none): the virtual receiver's scene in tessctld --sim; absent on real
  // hardware, whose band nothing here knows.
  std::function<std::string(uint64_t hz, int16_t mode)> stationName;
  // The server's diagnostics (standard error in tessctld).
  std::function<void(const std::string&)> log;
  // The scanner the pages show and drive (nullptr: none), and the activity
  // log's last hits, the newest first, for the pages' list (web/scanning.h).
  scanner::Service* scanner = nullptr;
  std::vector<activity::Hit> recentHits;
};

class Panel {
 public:
  Panel(boost::asio::io_context& io, worker::ReceiverWorker& worker, PanelOptions options);
  ~Panel();
  Panel(const Panel&) = delete;
  Panel& operator=(const Panel&) = delete;

  // Binds and starts serving. On failure returns false with the reason.
  bool Start(std::string* error);
  // The address to open in a browser: "http://127.0.0.1:8080/".
  std::string Url() const;
  uint16_t Port() const;
  // Closes every page's connection and stops serving (the receiver is the
  // caller's).
  void Stop();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace tess::web
