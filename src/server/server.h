// The rig-control TCP server: listeners on one or more addresses, every
// client's commands carried out on one session by the receiver's worker, in
// the order they arrive; the sockets on ONE single-threaded Boost.Asio
// io_context that the program also uses for its signals, timers and (with
// --http) the web panel. The network thread never waits for the receiver:
// a line that needs it goes to the worker and its reply comes back later; a
// line that needs none ("v", "\chk_vfo", "\dump_state", "\dump_caps",
// "\get_info") is answered from the worker's last snapshot of the model's
// facts at once, but never ahead of an earlier line's reply on the same
// connection. A client has at most one job at the worker, its next receiver
// lines in order (up to 16, so that a client sending ahead pays one hand-over
// for many lines and the other clients' jobs still come in between); at most
// maxQueuedLines + 1 of its receiver lines are taken in at a time (at the
// worker or waiting), and a receiver line beyond that is answered "RPRT -9"
// (each of its commands) without being carried out.
//
// Each client has its own byte stream (rigctl::Connection, which assembles
// its lines). A client is served in turns with the others: at most
// Config::linesPerTurn lines or Config::outputPerTurn bytes of replies, then
// the others get their turn. Its next input is read only once its replies
// went out, so a client that floods the server without reading is held back
// by its own connection and, once it has stalled (a reply not taken, or half
// a line not finished, for Config::stallMs), is dropped. An over-long line or
// a run of garbage lines drops it at once. With every slot
// (Config::maxClients) taken, a new connection gets the slot of the client
// that has sent nothing for longest, if that one has been silent for at
// least Config::idleEvictMs; when none has, the new connection is closed
// straight away.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "net/address.h"
#include "rigctl/protocol.h"
#include "session/session.h"
#include "worker/worker.h"

namespace boost::asio {
class io_context;
}

namespace tess::server {

// An address and port to listen on: "127.0.0.1:4532", "[::1]:4532",
// "0.0.0.0:4532", "localhost:4532", or a port alone (127.0.0.1).
// The rules are the network layer's (net::ParseEndpoint); the error names
// the option: "--listen TEXT: reason".
using Endpoint = net::Endpoint;
inline constexpr uint16_t kDefaultPort = 4532;
bool ParseEndpoint(const std::string& text, Endpoint* endpoint, std::string* error);
// True for 127.0.0.0/8, ::1 and ::ffff:127.x.y.z.
using net::IsLoopback;

struct Config {
  std::vector<Endpoint> listen;  // empty: 127.0.0.1:4532
  size_t maxClients = 16;
  int stallMs = 10000;
  size_t linesPerTurn = 64;
  size_t outputPerTurn = 64 * 1024;
  // With every slot taken, the client silent longest is closed for a
  // newcomer once it has been silent this long (0: never).
  int idleEvictMs = 60000;
  // Receiver lines of one client waiting behind the one at the worker.
  size_t maxQueuedLines = 32;
  // The squelch, scanner and memory commands (nullptr: not available); it
  // outlives the server.
  rigctl::Extras* extras = nullptr;
  // Diagnostics: listening, warnings, clients dropped (never standard output).
  std::function<void(const std::string&)> log;
};

class Server {
 public:
  // The worker carries out the receiver work (it may be started later).
  Server(boost::asio::io_context& io, worker::ReceiverWorker& worker, Config config);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds and listens on every endpoint; false with *error when one cannot be
  // bound (nothing is left listening then).
  bool Start(std::string* error);
  // Closes the listeners and every client.
  void Stop();

  // Runs `operation` on the worker in turn with the clients' commands.
  void RunInTurn(std::function<void()> operation);

  boost::asio::io_context& io();
  size_t ClientCount() const;
  // The ports actually bound, in listen order (a port 0 gets one from the
  // system).
  std::vector<uint16_t> BoundPorts() const;

  struct Impl;  // server.cpp

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace tess::server
