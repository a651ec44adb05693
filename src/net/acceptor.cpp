/*
 * Runs one asynchronous accept at a time: each completion hands its socket to the owner's callback
 * and then starts the next accept, or starts a timer that does so later. Listen must succeed
 * before Start, since Start begins accepting on the socket Listen opened. The socket, timer and
 * flags live in a shared State; pending handlers hold only weak pointers to it, so destroying the
 * Acceptor turns late completions into no-ops.
 */
#include "net/acceptor.h"

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <cerrno>

namespace tess::net {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

bool OutOfResources(const boost::system::error_code& ec) {
  // Errno values mean something only in the system category; the same number from another category
  // is a different error.
  if (ec.category() != boost::system::system_category()) return false;
  const int e = ec.value();
  return e == EMFILE || e == ENFILE || e == ENOBUFS || e == ENOMEM;
}

struct Acceptor::State : std::enable_shared_from_this<Acceptor::State> {
  State(asio::io_context& context, std::string name, Log logger, AcceptPause p)
      : io(context), what(std::move(name)), log(std::move(logger)), pause(p), acceptor(context), timer(context) {}

  void Log(const std::string& text) const {
    if (log) log(text);
  }

  void Accept() {
    acceptor.async_accept([weak = weak_from_this()](const boost::system::error_code& ec, tcp::socket socket) {
      auto self = weak.lock();
      // A completion may already be queued when Close runs and then arrives without an abort
      // error, so the flag is checked too.
      if (!self || self->closed || ec == asio::error::operation_aborted) return;
      if (!ec) {
        if (self->paused) {
          self->paused = false;
          self->Log(self->what + " on " + Shown(self->bound) + ": accepting connections again");
        }
        self->wait = self->pause.first;
        if (self->connection) self->connection(std::move(socket));
        // The callback may have closed or destroyed the Acceptor; self keeps the State alive until
        // this check.
        if (!self->closed) self->Accept();
        return;
      }
      if (OutOfResources(ec)) return self->Pause(ec);
      // A connection reset before it was taken, say: that one is lost,
      // the listener is not.
      self->Accept();
    });
  }

  void Pause(const boost::system::error_code& ec) {
    // The flag stays set through repeated failures, so a long shortage logs once.
    if (!paused) {
      paused = true;
      Log(what + " on " + Shown(bound) + ": cannot take a new connection (" + ec.message() +
          "); accepting paused until a descriptor is free");
    }
    timer.expires_after(wait);
    // With the defaults the waits run 100, 200, 400, 800, then 1000 ms.
    wait = std::min(wait * 2, pause.longest);
    timer.async_wait([weak = weak_from_this()](const boost::system::error_code& waited) {
      auto self = weak.lock();
      if (!self || self->closed || waited) return;
      self->Accept();
    });
  }

  asio::io_context& io;
  std::string what;
  Acceptor::Log log;
  AcceptPause pause;
  tcp::acceptor acceptor;
  asio::steady_timer timer;
  Endpoint bound;
  OnConnection connection;
  // Initialised from pause, so it must be declared after it.
  std::chrono::milliseconds wait = pause.first;
  bool paused = false;
  bool closed = false;
};

Acceptor::Acceptor(asio::io_context& io, std::string what, Log log, AcceptPause pause)
    : state_(std::make_shared<State>(io, std::move(what), std::move(log), pause)) {}

Acceptor::~Acceptor() { Close(); }

bool Acceptor::Listen(const Endpoint& where, std::string* error) {
  boost::system::error_code ec;
  const asio::ip::address address = asio::ip::make_address(where.address, ec);
  if (ec) {
    *error = "cannot listen on " + Shown(where) + ": not a numeric IP address";
    return false;
  }
  const tcp::endpoint at(address, where.port);
  tcp::acceptor& a = state_->acceptor;
  a.open(at.protocol(), ec);
  if (!ec) a.set_option(tcp::acceptor::reuse_address(true), ec);
  // Must be set before bind; it leaves the same port free for a separate IPv4 listener.
  if (!ec && address.is_v6()) a.set_option(asio::ip::v6_only(true), ec);
  if (!ec) a.bind(at, ec);
  if (!ec) a.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    *error = "cannot listen on " + Shown(where) + ": " + ec.message();
    boost::system::error_code ignored;
    a.close(ignored);
    return false;
  }
  state_->bound = where;
  // For port 0 the kernel picks the port, so it is read back from the socket.
  state_->bound.port = a.local_endpoint(ec).port();
  return true;
}

void Acceptor::Start(OnConnection connection) {
  state_->connection = std::move(connection);
  state_->closed = false;
  state_->Accept();
}

void Acceptor::Close() {
  state_->closed = true;
  boost::system::error_code ignored;
  state_->timer.cancel();
  state_->acceptor.close(ignored);
}

const Endpoint& Acceptor::Bound() const { return state_->bound; }
bool Acceptor::Paused() const { return state_->paused; }

}  // namespace tess::net
