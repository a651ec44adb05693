// A listening socket on the program's io_context that hands each new
// connection to its owner, and that survives running out of descriptors.
//
// When accept fails for lack of a descriptor or of kernel memory (EMFILE,
// ENFILE, ENOBUFS, ENOMEM) the waiting connection stays in the kernel's
// backlog, so the listening socket stays readable: accepting again at once
// fails again at once, and a loop that does so takes a whole core. Instead
// the acceptor logs one line, stops accepting, and tries again after a pause
// that starts at 100 ms and doubles up to 1 s; the first accept that works
// again logs one line and resets the pause. Any other failure costs that one
// connection and accepting goes on.
#pragma once

// Boost 1.74's Asio uses std::exchange without including <utility> first.
#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "net/address.h"

namespace tess::net {

struct AcceptPause {
  std::chrono::milliseconds first{100};
  std::chrono::milliseconds longest{1000};
};

// Whether an accept failure is the lack of a descriptor or of memory, which
// only time (another connection closing) can cure.
bool OutOfResources(const boost::system::error_code& ec);

class Acceptor {
 public:
  using Socket = boost::asio::ip::tcp::socket;
  using Log = std::function<void(const std::string&)>;
  using OnConnection = std::function<void(Socket)>;

  // `what` names the listener in its log lines ("rig-control", "web panel").
  Acceptor(boost::asio::io_context& io, std::string what, Log log, AcceptPause pause = {});
  ~Acceptor();  // closes the listening socket
  Acceptor(const Acceptor&) = delete;
  Acceptor& operator=(const Acceptor&) = delete;

  // Binds and listens (an IPv6 listener takes IPv6 only). On failure false
  // with "cannot listen on ADDR:PORT: reason".
  bool Listen(const Endpoint& where, std::string* error);
  // Starts handing over connections; `connection` runs on the io_context.
  void Start(OnConnection connection);
  void Close();

  // The address as given, with the port actually bound.
  const Endpoint& Bound() const;
  // True while accepting is paused for lack of descriptors.
  bool Paused() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace tess::net
