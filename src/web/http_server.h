// The panel's HTTP and WebSocket server: serves the built-in page at "/" and
// carries the page's live connection at "/ws", on the program's one
// io_context. Every request must name this server in its Host header, and a
// browser's request must come from this server's own origin, so that a page
// from elsewhere cannot drive the receiver through the user's browser and a
// DNS name rebound to this machine is refused.
//
// The header keeps the protocol library out of its callers: only this
// folder's server source sees it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "net/address.h"

namespace boost::asio {
class io_context;
}

namespace tess::web {

// Where the panel listens: an IP address (v4 or v6) and a port (0: any free
// port, for tests).
using Endpoint = net::Endpoint;

// Parses "[ADDR:]PORT": "8080", "127.0.0.1:8080", "[::1]:8080", "::1:8080"
// is refused (brackets needed), "localhost:8080" is 127.0.0.1. On failure
// returns false with a one-line reason. The network layer's rules, the same
// as for the rig-control listeners.
using net::ParseEndpoint;

// True for 127.0.0.0/8, ::1 and ::ffff:127.x.y.z.
inline bool IsLoopbackAddress(std::string_view address) { return net::IsLoopback(address); }

// Whether a request's Host header names this server as a browser on this
// machine (or, on a non-loopback address, on the network) reaches it: an IP
// address literal or "localhost", with the port the server listens on. Host
// names other than localhost are refused: a name is what a DNS-rebinding
// attack points at this machine. A server bound to a wildcard address takes
// any address literal; one bound to a particular address takes that one and
// the loopback names.
bool HostAllowed(std::string_view host, const Endpoint& bound);

// Whether a request's Origin header (empty: none sent, as by non-browser
// clients) is this server's own origin, "http://" followed by the request's
// Host. "null" and every other origin are foreign.
bool OriginAllowed(std::string_view origin, std::string_view host);

// A page that sends faster than it is answered is slowed, not dropped: its
// socket is not read while pauseReadingQueued messages wait to go out to it
// (or while its owner holds it, see HoldReading), so its requests wait in
// its own connection. Only a page that does not read what it is sent falls
// maxQueuedMessages behind (the meter and the scope go on) and is dropped.
//
// Plain HTTP connections (a page's files, the upgrade to the live
// connection) have requestTimeoutMs for a whole request and are counted per
// peer address. With maxHttpConnections open, or maxHttpPerPeer from the
// newcomer's address, the connection that has waited longest for its next
// request (from that address, when it is the address that is over) is
// closed to make room; a newcomer finds no room only when every connection
// is busy answering. So connections that send their headers slowly, or not
// at all, cannot keep a page out.
struct ServerLimits {
  std::size_t maxMessageBytes = 4096;    // one message from a page; longer ones get an error
  std::size_t dropMessageBytes = 65536;  // a message this long drops the connection unread
  std::size_t maxClients = 32;           // live connections at once
  std::size_t maxQueuedMessages = 1024;  // a client that falls this far behind is dropped
  std::size_t pauseReadingQueued = 64;   // a client's socket is not read while this many wait
  std::size_t maxHttpConnections = 64;   // plain HTTP connections at once
  std::size_t maxHttpPerPeer = 16;       // plain HTTP connections from one address
  int requestTimeoutMs = 5000;           // for a request's headers (and its small body)
};

class HttpServer {
 public:
  using ClientId = uint64_t;
  struct Hooks {
    std::function<void(ClientId)> opened;
    // A complete message; `text` false for a binary frame.
    std::function<void(ClientId, std::string_view data, bool text)> message;
    std::function<void(ClientId)> closed;
    // A message longer than maxMessageBytes (its text is not passed on).
    std::function<void(ClientId, std::size_t size)> oversized;
    // The listener's diagnostics (accepting paused for lack of descriptors).
    std::function<void(const std::string&)> log;
  };

  HttpServer(boost::asio::io_context& io, Hooks hooks, ServerLimits limits = {});
  ~HttpServer();  // closes every connection
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds and starts accepting. On failure returns false with the reason.
  bool Listen(const Endpoint& endpoint, std::string* error);
  // The bound port (the one chosen when asked for port 0).
  uint16_t Port() const;
  const Endpoint& Bound() const;

  // Queues a text message to one client (ignored for a client already gone).
  void Send(ClientId client, std::shared_ptr<const std::string> text);
  // Queues a binary message (the sound's frames), in order with the text.
  void SendBinary(ClientId client, std::shared_ptr<const std::string> bytes);
  // Messages waiting to go out to a client (0 for one gone): a sender of
  // sound skips frames rather than queue them behind a slow page.
  std::size_t Queued(ClientId client) const;
  // While held, a client's socket is not read (its messages wait in its own
  // connection): the owner's back-pressure for a client with too much work
  // under way. Ignored for a client already gone.
  void HoldReading(ClientId client, bool hold);
  std::size_t ClientCount() const;

  // Stops accepting and closes every connection.
  void Stop();

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace tess::web
