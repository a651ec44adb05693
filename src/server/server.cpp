#include "server/server.h"

// Boost 1.74 uses std::exchange without including <utility>.
#include <utility>

#include <boost/asio.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <deque>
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
  Impl(asio::io_context& ioContext, worker::ReceiverWorker& receiverWorker, Config settings)
      : io(ioContext), worker(receiverWorker), config(std::move(settings)), facts(worker.Latest().facts) {
    observer = worker.Observe([this](std::function<void()> f) { asio::post(io, std::move(f)); },
                              [this, token = std::weak_ptr<bool>(alive)](const worker::Snapshot& snap) {
                                if (token.lock()) facts = snap.facts;
                              });
  }
  ~Impl() { worker.Unobserve(observer); }

  void Log(const std::string& text) const {
    if (config.log) config.log(text);
  }
  void Admit(tcp::socket socket);
  void Remove(Client* client);
  // A client's bytes arrived: it is not idle.
  void Heard(uint64_t id) { idle.Heard(id, std::chrono::steady_clock::now()); }
  worker::Poster Poster() {
    return [this](std::function<void()> f) { asio::post(io, std::move(f)); };
  }

  asio::io_context& io;
  worker::ReceiverWorker& worker;
  Config config;
  // The model's facts as the worker last saw them: the static commands'
  // answers.
  session::Facts facts;
  int observer = 0;
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);
  std::vector<std::unique_ptr<net::Acceptor>> acceptors;
  ClientList clients;
  net::IdleClock idle;
  bool stopped = false;
  uint64_t nextId = 1;
};

namespace {

// Lines of one client taken in (answered or waiting) before its socket is
// read no further: the flood a client can queue is bounded whatever it is.
constexpr size_t kMaxTakenLines = 1024;

// Receiver lines of one client handed to the worker in one job: enough to
// keep the receiver's thread busy with a client that sends ahead, few enough
// that the other clients' jobs come in between.
constexpr size_t kLinesPerJob = 16;

// One client: its socket, its byte stream, its lines in order (answered or
// waiting for the worker) and its replies on their way.
class Client : public std::enable_shared_from_this<Client> {
 public:
  Client(Server::Impl& server, tcp::socket socket, uint64_t id)
      : server_(server), socket_(std::move(socket)), stall_(server.io), id_(id) {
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
  struct Entry {
    bool ready = false;
    std::string reply;
    rigctl::Plan plan;  // while not ready
  };
  // The lines at the worker. Entries stay where they are in entries_ (a
  // deque keeps its elements in place as it grows at the back), and none of
  // them leaves before its reply came back.
  struct Batch {
    size_t count = 0;
    std::vector<rigctl::Plan> plans;
    std::vector<std::string> replies;
    std::vector<Entry*> entries;
  };

  bool Ending() const { return quitting_ || connection_.state() != rigctl::Connection::State::kOpen; }

  void Read() {
    if (closed_ || reading_) return;
    reading_ = true;
    socket_.async_read_some(asio::buffer(input_), [self = shared_from_this()](boost::system::error_code ec, size_t n) {
      self->reading_ = false;
      if (ec) return self->Drop("");
      self->server_.Heard(self->id_);
      self->pending_.append(self->input_.data(), n);
      self->Work();
    });
  }

  // Takes in the complete lines received, one turn's worth at a time (a
  // half line at the end is handed over now, so that an over-long one is
  // caught without waiting for its end).
  void Work() {
    if (closed_) return;
    if (!Ending() && entries_.size() < kMaxTakenLines) {
      std::vector<rigctl::Connection::Taken>& taken = taken_;
      taken.clear();
      const size_t lines = std::min(server_.config.linesPerTurn, kMaxTakenLines - entries_.size());
      pending_.erase(0, connection_.Take(pending_.data(), pending_.size(), &taken, lines));
      for (auto& t : taken) Add(std::move(t));
    }
    Flush();
  }

  void Add(rigctl::Connection::Taken t) {
    if (quitting_) return;
    Entry e;
    if (!t.line) {
      e.ready = true;
      e.reply = std::move(t.text);
      entries_.push_back(std::move(e));
      return;
    }
    // A plan from an earlier line, its room reused.
    if (!planPool_.empty()) {
      e.plan = std::move(planPool_.back());
      planPool_.pop_back();
    }
    rigctl::Dispatcher::Prepare(t.text, &e.plan);
    if (e.plan.Quits()) quitting_ = true;
    if (!e.plan.NeedsReceiver()) {
      rigctl::Dispatcher::Carry(e.plan, nullptr, server_.facts, &e.reply, nullptr, server_.config.extras);
      e.ready = true;
    } else if (waiting_ >= server_.config.maxQueuedLines + 1) {
      // One at the worker and the bound waiting: refused, in its place.
      rigctl::Dispatcher::Refuse(e.plan, rigctl::kRejected, &e.reply);
      e.ready = true;
    } else {
      ++waiting_;
    }
    entries_.push_back(std::move(e));
  }

  // Replies in line order; the first line waiting for the receiver goes to
  // the worker.
  void Flush() {
    if (closed_) return;
    while (!entries_.empty() && entries_.front().ready) {
      output_ += entries_.front().reply;
      if (planPool_.size() < kLinesPerJob * 2) planPool_.push_back(std::move(entries_.front().plan));
      entries_.pop_front();
    }
    if (!entries_.empty() && !atWorker_) Submit();
    if (!output_.empty() && !writing_) return Write();
    if (writing_) return;
    if (Ending() && entries_.empty()) return Finish();
    const bool more = !pending_.empty() && !Ending() && entries_.size() < kMaxTakenLines;
    if (more) {
      asio::post(server_.io, [self = shared_from_this()] { self->Work(); });
      return;
    }
    // Waiting for the receiver is not a stall; half a line is.
    ArmStall(connection_.Pending() > 0 && entries_.empty());
    if (!Ending() && entries_.size() < kMaxTakenLines) Read();
  }

  // The receiver lines waiting, up to kLinesPerJob of them in line order,
  // go to the worker as one job: one hand-over to the receiver's thread and
  // one back for all of them. The plans move into the client's batch and
  // back; the replies are written into its reused strings.
  void Submit() {
    Batch& b = *batch_;
    b.entries.clear();
    size_t n = 0;
    for (Entry& e : entries_) {
      if (e.ready) continue;
      if (n == kLinesPerJob) break;
      if (b.plans.size() <= n) b.plans.emplace_back();
      if (b.replies.size() <= n) b.replies.emplace_back();
      std::swap(b.plans[n], e.plan);  // both keep room for the next lines
      b.entries.push_back(&e);
      ++n;
    }
    if (n == 0) return;
    b.count = n;
    atWorker_ = true;
    const bool queued = server_.worker.Submit(
        [batch = batch_, extras = server_.config.extras](session::Session& s) {
          for (size_t i = 0; i < batch->count; ++i) {
            batch->replies[i].clear();
            rigctl::Dispatcher::Carry(batch->plans[i], &s, s.ModelFacts(), &batch->replies[i], nullptr, extras);
          }
        },
        server_.Poster(), [weak = weak_from_this(), batch = batch_] {
          auto self = weak.lock();
          if (!self || self->closed_) return;
          self->atWorker_ = false;
          self->waiting_ -= batch->count;
          for (size_t i = 0; i < batch->count; ++i) {
            Entry& e = *batch->entries[i];
            e.ready = true;
            e.reply.swap(batch->replies[i]);
          }
          self->Flush();
        });
    if (!queued) {
      // The worker is stopping: the program is ending.
      atWorker_ = false;
      waiting_ -= n;
      for (size_t i = 0; i < n; ++i) {
        Entry& e = *b.entries[i];
        e.ready = true;
        rigctl::Dispatcher::Refuse(b.plans[i], rigctl::kIoError, &e.reply);
      }
    }
  }

  void Write() {
    writing_ = true;
    writingBuffer_.swap(output_);
    output_.clear();
    ArmStall(true);
    asio::async_write(socket_, asio::buffer(writingBuffer_),
                      [self = shared_from_this()](boost::system::error_code ec, size_t) {
                        self->writing_ = false;
                        if (ec) return self->Drop("");
                        self->writingBuffer_.clear();
                        self->ArmStall(false);
                        self->Flush();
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
  std::deque<Entry> entries_;
  std::shared_ptr<Batch> batch_ = std::make_shared<Batch>();
  std::vector<rigctl::Connection::Taken> taken_;
  std::vector<rigctl::Plan> planPool_;
  size_t waiting_ = 0;  // receiver lines among entries_, the one at the worker included
  bool atWorker_ = false;
  bool quitting_ = false;
  bool reading_ = false;
  bool writing_ = false;
  std::string output_;
  std::string writingBuffer_;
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

Server::Server(asio::io_context& io, worker::ReceiverWorker& worker, Config config)
    : impl_(std::make_unique<Impl>(io, worker, std::move(config))) {}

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
  impl_->worker.Submit([op = std::move(operation)](session::Session&) { op(); });
}

asio::io_context& Server::io() { return impl_->io; }
size_t Server::ClientCount() const { return impl_->clients.size(); }

std::vector<uint16_t> Server::BoundPorts() const {
  std::vector<uint16_t> ports;
  for (const auto& a : impl_->acceptors) ports.push_back(a->Bound().port);
  return ports;
}

}  // namespace tess::server
