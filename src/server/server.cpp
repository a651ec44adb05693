#include "server/server.h"

// Boost 1.74 uses std::exchange without including <utility>.
#include <utility>

#include <boost/asio.hpp>

#include <array>
#include <chrono>
#include <list>

#include "net/acceptor.h"
#include "net/idle.h"

namespace tess::server {

namespace asio = boost::asio;
using asio::ip::tcp;

bool ParseEndpoint(const std::string& text, Endpoint* endpoint, std::string* error) {
  if (net::ParseEndpoint(text, endpoint, error)) return true;
  *error = "--listen " + text + ": " + *error;
  return false;
}

namespace {

class Client;
using ClientList = std::list<std::shared_ptr<Client>>;

}  // namespace

struct Server::Impl {
  Impl(asio::io_context& ioContext, session::Session& receiver, rigctl::Runner inTurn, Config settings)
      : io(ioContext), session(receiver), runner(std::move(inTurn)), config(std::move(settings)),
        dispatcher(session, this->runner) {}

  void Log(const std::string& text) const {
    if (config.log) config.log(text);
  }
  void Admit(tcp::socket socket);
  void Remove(Client* client);
  // A client's bytes arrived: it is not idle.
  void Heard(uint64_t id) { idle.Heard(id, std::chrono::steady_clock::now()); }

  asio::io_context& io;
  session::Session& session;
  rigctl::Runner runner;
  Config config;
  rigctl::Dispatcher dispatcher;
  std::vector<std::unique_ptr<net::Acceptor>> acceptors;
  ClientList clients;
  net::IdleClock idle;
  bool stopped = false;
  uint64_t nextId = 1;
};

namespace {

// One client: its socket, its byte stream and its replies on their way.
class Client : public std::enable_shared_from_this<Client> {
 public:
  Client(Server::Impl& server, tcp::socket socket, uint64_t id)
      : server_(server), socket_(std::move(socket)), stall_(server.io), connection_(server.dispatcher), id_(id) {
    boost::system::error_code ec;
    socket_.set_option(tcp::no_delay(true), ec);
    const tcp::endpoint peer = socket_.remote_endpoint(ec);
    name_ = ec ? "client " + std::to_string(id) : peer.address().to_string() + " port " + std::to_string(peer.port());
  }

  void Start() { Read(); }
  uint64_t id() const { return id_; }
  const std::string& name() const { return name_; }
  // Closed to make room for a newcomer.
  void Evict(const std::string& why) { Drop(why); }

  void Close() {
    if (closed_) return;
    closed_ = true;
    boost::system::error_code ec;
    stall_.cancel();
    socket_.shutdown(tcp::socket::shutdown_both, ec);
    socket_.close(ec);
  }

 private:
  void Read() {
    if (closed_) return;
    socket_.async_read_some(asio::buffer(input_), [self = shared_from_this()](boost::system::error_code ec, size_t n) {
      if (ec) return self->Drop("");
      self->server_.Heard(self->id_);
      self->pending_.append(self->input_.data(), n);
      self->Work();
    });
  }

  // Carries out the complete lines received, one turn's worth at a time.
  void Work() {
    if (closed_) return;
    size_t lines = 0;
    size_t start = 0;
    while (connection_.state() == rigctl::Connection::State::kOpen && lines < server_.config.linesPerTurn &&
           output_.size() < server_.config.outputPerTurn) {
      const size_t end = pending_.find('\n', start);
      if (end == std::string::npos) {
        // Half a line: handed over now, so that an over-long one is caught
        // without waiting for its end.
        connection_.Feed(pending_.data() + start, pending_.size() - start, &output_);
        start = pending_.size();
        break;
      }
      connection_.Feed(pending_.data() + start, end + 1 - start, &output_);
      start = end + 1;
      ++lines;
    }
    pending_.erase(0, start);
    const bool more = !pending_.empty() && connection_.state() == rigctl::Connection::State::kOpen;
    if (!output_.empty()) {
      Write(more);
    } else if (connection_.state() != rigctl::Connection::State::kOpen) {
      Finish();
    } else if (more) {
      asio::post(server_.io, [self = shared_from_this()] { self->Work(); });
    } else {
      ArmStall(connection_.Pending() > 0);
      Read();
    }
  }

  void Write(bool more) {
    writing_.swap(output_);
    output_.clear();
    ArmStall(true);
    asio::async_write(socket_, asio::buffer(writing_),
                      [self = shared_from_this(), more](boost::system::error_code ec, size_t) {
                        if (ec) return self->Drop("");
                        self->writing_.clear();
                        if (self->connection_.state() != rigctl::Connection::State::kOpen) return self->Finish();
                        if (more) {
                          // Others first, then the rest of this client's lines.
                          asio::post(self->server_.io, [self] { self->Work(); });
                        } else {
                          self->ArmStall(self->connection_.Pending() > 0);
                          self->Read();
                        }
                      });
  }

  // Drops the client when half a line or a reply has waited too long.
  void ArmStall(bool on) {
    stall_.cancel();
    if (!on) return;
    stall_.expires_after(std::chrono::milliseconds(server_.config.stallMs));
    stall_.async_wait([weak = weak_from_this()](boost::system::error_code ec) {
      if (ec) return;
      if (auto self = weak.lock()) self->Drop("stalled");
    });
  }

  void Finish() {
    if (connection_.state() == rigctl::Connection::State::kDrop) {
      Drop("sent garbage or an over-long line");
    } else {
      Drop("");
    }
  }

  void Drop(const std::string& why) {
    if (closed_) return;
    if (!why.empty()) server_.Log(name_ + " dropped: " + why);
    Close();
    server_.Remove(this);
  }

  Server::Impl& server_;
  tcp::socket socket_;
  asio::steady_timer stall_;
  rigctl::Connection connection_;
  uint64_t id_;
  std::string name_;
  std::array<char, 4096> input_{};
  std::string pending_;
  std::string output_;
  std::string writing_;
  bool closed_ = false;
};

}  // namespace

void Server::Impl::Admit(tcp::socket socket) {
  if (stopped) return;
  if (clients.size() >= config.maxClients) {
    // Every slot is taken: the client silent longest goes, if it has been
    // silent long enough; a client that polls keeps its slot.
    const auto now = std::chrono::steady_clock::now();
    const uint64_t silent = config.idleEvictMs > 0
                                ? idle.SilentLongest(now, std::chrono::milliseconds(config.idleEvictMs))
                                : 0;
    std::shared_ptr<Client> evicted;
    for (const auto& c : clients) {
      if (c->id() == silent) evicted = c;
    }
    if (evicted == nullptr) {
      Log("client limit (" + std::to_string(config.maxClients) + ") reached; a new connection is closed");
      boost::system::error_code ignored;
      socket.close(ignored);
      return;
    }
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - idle.LastHeard(silent)).count();
    evicted->Evict("silent for " + std::to_string(seconds) + " s with every slot taken; its slot goes to a new client");
  }
  const uint64_t id = nextId++;
  auto client = std::make_shared<Client>(*this, std::move(socket), id);
  clients.push_back(client);
  Heard(id);
  client->Start();
}

void Server::Impl::Remove(Client* client) {
  for (auto it = clients.begin(); it != clients.end(); ++it) {
    if (it->get() == client) {
      idle.Forget(client->id());
      clients.erase(it);
      return;
    }
  }
}

Server::Server(asio::io_context& io, session::Session& session, rigctl::Runner runner, Config config)
    : impl_(std::make_unique<Impl>(io, session, std::move(runner), std::move(config))) {}

Server::~Server() { Stop(); }

bool Server::Start(std::string* error) {
  std::vector<Endpoint> endpoints = impl_->config.listen;
  if (endpoints.empty()) endpoints.push_back({"127.0.0.1", kDefaultPort});
  for (const Endpoint& e : endpoints) {
    auto acceptor = std::make_unique<net::Acceptor>(impl_->io, "rig-control", impl_->config.log);
    if (!acceptor->Listen(e, error)) {
      impl_->acceptors.clear();
      return false;
    }
    const std::string warning = net::ExposureWarning(e, "the rig-control port");
    if (!warning.empty()) impl_->Log(warning);
    impl_->acceptors.push_back(std::move(acceptor));
  }
  for (auto& a : impl_->acceptors) a->Start([this](tcp::socket socket) { impl_->Admit(std::move(socket)); });
  return true;
}

void Server::Stop() {
  if (impl_->stopped) return;
  impl_->stopped = true;
  for (auto& a : impl_->acceptors) a->Close();
  ClientList clients;
  clients.swap(impl_->clients);
  for (auto& c : clients) c->Close();
}

void Server::RunInTurn(std::function<void()> operation) {
  asio::post(impl_->io, [this, op = std::move(operation)] {
    if (impl_->runner) {
      impl_->runner(op);
    } else {
      op();
    }
  });
}

asio::io_context& Server::io() { return impl_->io; }
session::Session& Server::session() { return impl_->session; }
size_t Server::ClientCount() const { return impl_->clients.size(); }

std::vector<uint16_t> Server::BoundPorts() const {
  std::vector<uint16_t> ports;
  for (const auto& a : impl_->acceptors) ports.push_back(a->Bound().port);
  return ports;
}

}  // namespace tess::server
