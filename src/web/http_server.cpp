// The HTTP and WebSocket server over the io_context. One listening socket;
// each connection reads requests one at a time, checks Host and Origin, and
// either answers with a built-in file or becomes the page's WebSocket.
// Connections hold the server only weakly, so that a server stopped and
// destroyed while their handlers are still queued leaves them harmless.
#include "web/http_server.h"

// Boost 1.74's Asio uses std::exchange without including <utility> first.
#include <utility>

#include <algorithm>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <cctype>
#include <chrono>
#include <deque>
#include <map>
#include <optional>

#include "net/acceptor.h"
#include "web/assets.h"

namespace tess::web {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using beast::error_code;

namespace {

constexpr std::size_t kHeaderLimit = 8192;
constexpr std::size_t kBodyLimit = 1024;

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool ParsePort(std::string_view text, uint16_t* port) {
  if (text.empty() || text.size() > 5) return false;
  uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  if (value > 65535) return false;
  *port = static_cast<uint16_t>(value);
  return true;
}

std::optional<asio::ip::address> ParseAddress(std::string_view text) {
  error_code ec;
  asio::ip::address address = asio::ip::make_address(std::string(text), ec);
  if (ec) return std::nullopt;
  return address;
}

bool IsLoopback(const asio::ip::address& address) {
  if (address.is_loopback()) return true;
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()).is_loopback();
  }
  return false;
}

// Splits "name:port" / "[v6]:port" / "name" into the host part (without
// brackets) and the port (80 when absent, as a browser leaves it out).
bool SplitHost(std::string_view text, std::string* name, uint16_t* port, bool* bracketed) {
  *port = 80;
  *bracketed = false;
  if (!text.empty() && text.front() == '[') {
    std::size_t close = text.find(']');
    if (close == std::string_view::npos) return false;
    *name = std::string(text.substr(1, close - 1));
    *bracketed = true;
    std::string_view rest = text.substr(close + 1);
    if (rest.empty()) return true;
    if (rest.front() != ':') return false;
    return ParsePort(rest.substr(1), port);
  }
  std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) {
    *name = std::string(text);
    return !name->empty();
  }
  if (text.find(':') != colon) return false;  // a bare IPv6 address needs brackets
  *name = std::string(text.substr(0, colon));
  return !name->empty() && ParsePort(text.substr(colon + 1), port);
}

}  // namespace

bool HostAllowed(std::string_view host, const Endpoint& bound) {
  std::string name;
  uint16_t port = 0;
  bool bracketed = false;
  if (!SplitHost(host, &name, &port, &bracketed) || port != bound.port) return false;
  if (!bracketed && Lower(name) == "localhost") return true;
  std::optional<asio::ip::address> address = ParseAddress(name);
  // Only literal addresses: "127.1" and other shorthand a resolver might
  // take are not literals here, and a v6 address must be in brackets.
  if (!address || address->is_v6() != bracketed) return false;
  if (!address->is_v6() && address->to_string() != name) return false;
  if (IsLoopback(*address)) return true;
  std::optional<asio::ip::address> listening = ParseAddress(bound.address);
  if (!listening) return false;
  if (listening->is_unspecified()) return true;
  return *address == *listening;
}

bool OriginAllowed(std::string_view origin, std::string_view host) {
  if (origin.empty()) return true;
  return Lower(origin) == "http://" + Lower(host);
}

class WsConnection;
class HttpConnection;

struct HttpServer::Impl : std::enable_shared_from_this<HttpServer::Impl> {
  Impl(asio::io_context& context, Hooks h, ServerLimits l)
      : io(context), hooks(std::move(h)), limits(l), acceptor(context, "web panel", hooks.log) {}
  void Admit(tcp::socket socket);

  asio::io_context& io;
  Hooks hooks;
  ServerLimits limits;
  net::Acceptor acceptor;
  Endpoint bound;
  std::map<ClientId, std::shared_ptr<WsConnection>> clients;
  ClientId nextClient = 1;

  // The plain HTTP connections, by number: their peer's address, and since
  // when each has been waiting for its next request (not while answering).
  struct Plain {
    std::weak_ptr<HttpConnection> connection;
    std::string peer;
    bool waiting = true;
    std::chrono::steady_clock::time_point since;
  };
  std::map<uint64_t, Plain> plain;
  uint64_t nextPlain = 1;
  bool stopped = false;
};

// The page's live connection.
class WsConnection : public std::enable_shared_from_this<WsConnection> {
 public:
  WsConnection(beast::tcp_stream&& stream, std::weak_ptr<HttpServer::Impl> server)
      : ws_(std::move(stream)), server_(std::move(server)) {}

  void Start(http::request<http::string_body> request) {
    auto server = server_.lock();
    if (!server) return;
    beast::get_lowest_layer(ws_).expires_never();
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    ws_.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& response) { response.set(http::field::server, "tessctld"); }));
    ws_.read_message_max(server->limits.dropMessageBytes);
    ws_.async_accept(request, [self = shared_from_this()](error_code ec) { self->OnAccept(ec); });
  }

  void Send(std::shared_ptr<const std::string> text, bool binary = false) {
    auto server = server_.lock();
    if (!server || closing_) return;
    if (queue_.size() >= server->limits.maxQueuedMessages) {
      // A client that does not read what it is sent would hold an ever
      // growing queue: drop it.
      Close(websocket::close_code::policy_error, "client too slow");
      return;
    }
    queue_.push_back({std::move(text), binary});
    if (!writing_) Write();
  }

  std::size_t Queued() const { return queue_.size(); }

  void Hold(bool hold) {
    held_ = hold;
    ReadIfRoom();
  }

  void Close(websocket::close_code code, const char* reason) {
    if (closing_) return;
    closing_ = true;
    queue_.clear();
    ws_.async_close(websocket::close_reason(code, reason),
                    [self = shared_from_this()](error_code) { self->Gone(); });
  }

  // For a stopping server: no goodbye, the socket simply closes.
  void Abort() {
    closing_ = true;
    error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }

 private:
  void OnAccept(error_code ec) {
    auto server = server_.lock();
    if (ec || !server || server->stopped) return;
    if (server->clients.size() >= server->limits.maxClients) {
      closing_ = true;
      ws_.async_close(websocket::close_reason(websocket::close_code::try_again_later, "too many clients"),
                      [self = shared_from_this()](error_code) {});
      return;
    }
    id_ = server->nextClient++;
    server->clients[id_] = shared_from_this();
    if (server->hooks.opened) server->hooks.opened(id_);
    ReadIfRoom();
  }

  // The next message is read only while the client's replies are going out
  // and its owner has room for more work: otherwise its requests wait in
  // its socket, and a page that sends in a burst is slowed to the pace it is
  // answered at instead of being dropped.
  void ReadIfRoom() {
    auto server = server_.lock();
    if (!server || reading_ || closing_ || held_) return;
    if (queue_.size() >= server->limits.pauseReadingQueued) return;
    reading_ = true;
    ws_.async_read(buffer_, [self = shared_from_this()](error_code ec, std::size_t) { self->OnRead(ec); });
  }

  void OnRead(error_code ec) {
    reading_ = false;
    if (ec) {
      // Too big a message, a bad frame, a closed or stalled peer: the
      // stream has already answered with its close code; this connection
      // ends and nothing else does.
      Gone();
      return;
    }
    std::string data = beast::buffers_to_string(buffer_.data());
    buffer_.consume(buffer_.size());
    bool text = ws_.got_text();
    if (auto server = server_.lock(); server && id_ != 0) {
      if (data.size() > server->limits.maxMessageBytes) {
        if (server->hooks.oversized) server->hooks.oversized(id_, data.size());
      } else if (server->hooks.message) {
        server->hooks.message(id_, data, text);
      }
    }
    ReadIfRoom();
  }

  void Write() {
    writing_ = true;
    ws_.binary(queue_.front().binary);
    ws_.async_write(asio::buffer(*queue_.front().data),
                    [self = shared_from_this()](error_code ec, std::size_t) { self->OnWrite(ec); });
  }

  void OnWrite(error_code ec) {
    writing_ = false;
    if (ec) {
      Gone();
      return;
    }
    if (!queue_.empty()) queue_.pop_front();
    if (!queue_.empty() && !closing_) Write();
    ReadIfRoom();
  }

  void Gone() {
    if (gone_) return;
    gone_ = true;
    closing_ = true;
    queue_.clear();
    auto server = server_.lock();
    if (!server || id_ == 0) return;
    auto it = server->clients.find(id_);
    if (it != server->clients.end() && it->second.get() == this) {
      auto keep = it->second;  // this object outlives the erase
      server->clients.erase(it);
      if (server->hooks.closed) server->hooks.closed(id_);
    }
  }

  websocket::stream<beast::tcp_stream> ws_;
  std::weak_ptr<HttpServer::Impl> server_;
  beast::flat_buffer buffer_;
  struct Outgoing {
    std::shared_ptr<const std::string> data;
    bool binary = false;
  };
  std::deque<Outgoing> queue_;
  HttpServer::ClientId id_ = 0;
  bool writing_ = false;
  bool reading_ = false;
  bool held_ = false;
  bool closing_ = false;
  bool gone_ = false;
};

// A plain HTTP connection: requests for the page's files, or the upgrade to
// the live connection.
class HttpConnection : public std::enable_shared_from_this<HttpConnection> {
 public:
  HttpConnection(tcp::socket&& socket, std::weak_ptr<HttpServer::Impl> server, uint64_t number)
      : stream_(std::move(socket)), server_(std::move(server)), number_(number) {}

  ~HttpConnection() {
    if (auto server = server_.lock()) server->plain.erase(number_);
  }

  void Start() { Read(); }

  // Closed to make room for a newcomer: the pending read ends aborted.
  void Evict() {
    error_code ignored;
    stream_.socket().close(ignored);
  }

 private:
  void Waiting(bool waiting) {
    auto server = server_.lock();
    if (!server) return;
    auto it = server->plain.find(number_);
    if (it == server->plain.end()) return;
    it->second.waiting = waiting;
    it->second.since = std::chrono::steady_clock::now();
  }

  void Read() {
    parser_.emplace();
    parser_->header_limit(kHeaderLimit);
    parser_->body_limit(kBodyLimit);
    if (auto server = server_.lock()) stream_.expires_after(std::chrono::milliseconds(server->limits.requestTimeoutMs));
    Waiting(true);
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](error_code ec, std::size_t) { self->OnRead(ec); });
  }

  void OnRead(error_code ec) {
    auto server = server_.lock();
    if (!server || server->stopped) return;
    Waiting(false);
    if (ec == http::error::end_of_stream || ec == asio::error::operation_aborted ||
        ec == beast::error::timeout || ec == asio::error::connection_reset || ec == asio::error::eof) {
      Shutdown();
      return;
    }
    if (ec == http::error::header_limit) {
      Respond(http::status::request_header_fields_too_large, "request header too large\n", false);
      return;
    }
    if (ec == http::error::body_limit) {
      Respond(http::status::payload_too_large, "request body too large\n", false);
      return;
    }
    if (ec) {
      Respond(http::status::bad_request, "bad request\n", false);
      return;
    }
    http::request<http::string_body>& request = parser_->get();
    std::string host(request[http::field::host]);
    if (request.count(http::field::host) != 1 || !HostAllowed(host, server->bound)) {
      Respond(http::status::forbidden, "unknown Host: this server answers only to its own address\n", false);
      return;
    }
    std::string origin(request[http::field::origin]);
    if (request.count(http::field::origin) > 1 ||
        (request.count(http::field::origin) == 1 && (origin.empty() || !OriginAllowed(origin, host)))) {
      Respond(http::status::forbidden, "foreign Origin refused\n", false);
      return;
    }
    if (websocket::is_upgrade(request)) {
      std::string_view target(request.target().data(), request.target().size());
      if (target != "/ws") {
        Respond(http::status::not_found, "no such live connection\n", false);
        return;
      }
      auto ws = std::make_shared<WsConnection>(std::move(stream_), server_);
      ws->Start(parser_->release());
      return;
    }
    if (request.method() != http::verb::get && request.method() != http::verb::head) {
      Respond(http::status::method_not_allowed, "only GET and HEAD\n", request.keep_alive());
      return;
    }
    std::string_view target(request.target().data(), request.target().size());
    const EmbeddedFile* file = FindAsset(target);
    if (file == nullptr) {
      Respond(http::status::not_found, "not found\n", request.keep_alive());
      return;
    }
    response_ = {};
    response_.result(http::status::ok);
    response_.version(request.version());
    SetCommonHeaders(ContentType(file->path));
    if (request.method() == http::verb::get) {
      response_.body().assign(reinterpret_cast<const char*>(file->data), file->size);
    }
    response_.prepare_payload();
    if (request.method() == http::verb::head) response_.content_length(file->size);
    response_.keep_alive(request.keep_alive());
    Write(request.keep_alive());
  }

  void SetCommonHeaders(std::string_view type) {
    response_.set(http::field::server, "tessctld");
    response_.set(http::field::content_type, std::string(type));
    response_.set(http::field::cache_control, "no-cache");
    response_.set("X-Content-Type-Options", "nosniff");
    response_.set("Referrer-Policy", "no-referrer");
    // Nothing but this server: no other origin's scripts, styles, fonts or
    // connections, and no framing by another site.
    response_.set("Content-Security-Policy",
                  "default-src 'self'; connect-src 'self'; img-src 'self' data:; "
                  "frame-ancestors 'none'; base-uri 'none'; form-action 'none'");
  }

  void Respond(http::status status, const char* text, bool keepAlive) {
    response_ = {};
    response_.result(status);
    response_.version(11);
    SetCommonHeaders("text/plain; charset=utf-8");
    response_.body() = text;
    response_.keep_alive(keepAlive);
    response_.prepare_payload();
    Write(keepAlive);
  }

  void Write(bool keepAlive) {
    http::async_write(stream_, response_, [self = shared_from_this(), keepAlive](error_code ec, std::size_t) {
      if (ec) return;
      if (keepAlive) {
        self->Read();
      } else {
        self->Shutdown();
      }
    });
  }

  void Shutdown() {
    error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
  }

  beast::tcp_stream stream_;
  std::weak_ptr<HttpServer::Impl> server_;
  uint64_t number_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  http::response<http::string_body> response_;
};

void HttpServer::Impl::Admit(tcp::socket socket) {
  if (stopped) return;
  error_code ec;
  const tcp::endpoint peerEnd = socket.remote_endpoint(ec);
  const std::string peer = ec ? std::string() : peerEnd.address().to_string();
  std::size_t fromPeer = 0;
  for (const auto& [number, p] : plain) {
    if (p.peer == peer) ++fromPeer;
  }
  const bool peerFull = fromPeer >= limits.maxHttpPerPeer;
  if (peerFull || plain.size() >= limits.maxHttpConnections) {
    // Room for the newcomer: the connection that has waited longest for a
    // request goes (one from the same address when that address is over).
    auto victim = plain.end();
    for (auto it = plain.begin(); it != plain.end(); ++it) {
      if (!it->second.waiting || (peerFull && it->second.peer != peer)) continue;
      if (victim == plain.end() || it->second.since < victim->second.since) victim = it;
    }
    if (victim == plain.end()) {
      error_code ignored;
      socket.close(ignored);
      return;
    }
    std::shared_ptr<HttpConnection> old = victim->second.connection.lock();
    plain.erase(victim);
    if (old) old->Evict();
  }
  // Small messages both ways: without this a reply waits for the peer's
  // delayed acknowledgement of the previous one (about 40 ms).
  error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  const uint64_t number = nextPlain++;
  auto connection = std::make_shared<HttpConnection>(std::move(socket), weak_from_this(), number);
  plain[number] = Plain{connection, peer, true, std::chrono::steady_clock::now()};
  connection->Start();
}

HttpServer::HttpServer(asio::io_context& io, Hooks hooks, ServerLimits limits)
    : impl_(std::make_shared<Impl>(io, std::move(hooks), limits)) {}

HttpServer::~HttpServer() { Stop(); }

bool HttpServer::Listen(const Endpoint& endpoint, std::string* error) {
  if (!impl_->acceptor.Listen(endpoint, error)) return false;
  impl_->bound = impl_->acceptor.Bound();
  impl_->acceptor.Start([weak = std::weak_ptr<Impl>(impl_)](tcp::socket socket) {
    if (auto self = weak.lock()) self->Admit(std::move(socket));
  });
  return true;
}

uint16_t HttpServer::Port() const { return impl_->bound.port; }
const Endpoint& HttpServer::Bound() const { return impl_->bound; }

void HttpServer::SendBinary(ClientId client, std::shared_ptr<const std::string> bytes) {
  auto it = impl_->clients.find(client);
  if (it == impl_->clients.end()) return;
  auto keep = it->second;  // Send may drop the client
  keep->Send(std::move(bytes), true);
}

std::size_t HttpServer::Queued(ClientId client) const {
  auto it = impl_->clients.find(client);
  return it == impl_->clients.end() ? 0 : it->second->Queued();
}

void HttpServer::Send(ClientId client, std::shared_ptr<const std::string> text) {
  auto it = impl_->clients.find(client);
  if (it == impl_->clients.end()) return;
  auto keep = it->second;  // Send may drop the client
  keep->Send(std::move(text));
}

void HttpServer::HoldReading(ClientId client, bool hold) {
  auto it = impl_->clients.find(client);
  if (it == impl_->clients.end()) return;
  auto keep = it->second;
  keep->Hold(hold);
}

std::size_t HttpServer::ClientCount() const { return impl_->clients.size(); }

void HttpServer::Stop() {
  if (impl_->stopped) return;
  impl_->stopped = true;
  impl_->acceptor.Close();
  for (auto& [number, p] : impl_->plain) {
    if (auto connection = p.connection.lock()) connection->Evict();
  }
  auto clients = std::move(impl_->clients);
  impl_->clients.clear();
  for (auto& [id, client] : clients) client->Abort();
}

}  // namespace tess::web
