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

#include "web/assets.h"

namespace tess::web {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using beast::error_code;

namespace {

constexpr auto kRequestTimeout = std::chrono::seconds(30);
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

bool ParseEndpoint(std::string_view text, Endpoint* out, std::string* error) {
  Endpoint result;
  std::string_view name;
  std::string_view portText = text;
  bool bracketed = false;
  if (!text.empty() && text.front() == '[') {
    std::size_t close = text.find("]:");
    if (close == std::string_view::npos) {
      *error = "expected [ADDR]:PORT: '" + std::string(text) + "'";
      return false;
    }
    name = text.substr(1, close - 1);
    portText = text.substr(close + 2);
    bracketed = true;
  } else if (std::size_t colon = text.find(':'); colon != std::string_view::npos) {
    if (text.find(':', colon + 1) != std::string_view::npos) {
      *error = "an IPv6 address goes in brackets, as [::1]:PORT: '" + std::string(text) + "'";
      return false;
    }
    name = text.substr(0, colon);
    portText = text.substr(colon + 1);
    if (name.empty()) {
      *error = "no address before the port: '" + std::string(text) + "'";
      return false;
    }
  }
  uint16_t port = 0;
  if (!ParsePort(portText, &port)) {
    *error = "not a port number: '" + std::string(portText) + "'";
    return false;
  }
  if (!name.empty() || bracketed) {
    std::string literal = Lower(name) == "localhost" ? "127.0.0.1" : std::string(name);
    std::optional<asio::ip::address> address = ParseAddress(literal);
    if (!address || address->is_v6() != bracketed) {
      *error = "not an IP address: '" + std::string(name) + "'";
      return false;
    }
    result.address = address->to_string();
  }
  result.port = port;
  *out = result;
  return true;
}

bool IsLoopbackAddress(std::string_view text) {
  std::optional<asio::ip::address> address = ParseAddress(text);
  return address && IsLoopback(*address);
}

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

struct HttpServer::Impl : std::enable_shared_from_this<HttpServer::Impl> {
  Impl(asio::io_context& context, Hooks h, ServerLimits l)
      : io(context), hooks(std::move(h)), limits(l), acceptor(context) {}
  void Accept();

  asio::io_context& io;
  Hooks hooks;
  ServerLimits limits;
  tcp::acceptor acceptor;
  Endpoint bound;
  std::map<ClientId, std::shared_ptr<WsConnection>> clients;
  ClientId nextClient = 1;
  std::size_t httpConnections = 0;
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

  void Send(std::shared_ptr<const std::string> text) {
    auto server = server_.lock();
    if (!server || closing_) return;
    if (queue_.size() >= server->limits.maxQueuedMessages) {
      // A client that does not read what it is sent would hold an ever
      // growing queue: drop it.
      Close(websocket::close_code::policy_error, "client too slow");
      return;
    }
    queue_.push_back(std::move(text));
    if (!writing_) Write();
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
    Read();
  }

  void Read() {
    ws_.async_read(buffer_, [self = shared_from_this()](error_code ec, std::size_t) { self->OnRead(ec); });
  }

  void OnRead(error_code ec) {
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
    if (!closing_) Read();
  }

  void Write() {
    writing_ = true;
    ws_.text(true);
    ws_.async_write(asio::buffer(*queue_.front()),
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
  std::deque<std::shared_ptr<const std::string>> queue_;
  HttpServer::ClientId id_ = 0;
  bool writing_ = false;
  bool closing_ = false;
  bool gone_ = false;
};

// A plain HTTP connection: requests for the page's files, or the upgrade to
// the live connection.
class HttpConnection : public std::enable_shared_from_this<HttpConnection> {
 public:
  HttpConnection(tcp::socket&& socket, std::weak_ptr<HttpServer::Impl> server)
      : stream_(std::move(socket)), server_(std::move(server)) {}

  ~HttpConnection() {
    if (auto server = server_.lock()) --server->httpConnections;
  }

  void Start() { Read(); }

 private:
  void Read() {
    parser_.emplace();
    parser_->header_limit(kHeaderLimit);
    parser_->body_limit(kBodyLimit);
    stream_.expires_after(kRequestTimeout);
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](error_code ec, std::size_t) { self->OnRead(ec); });
  }

  void OnRead(error_code ec) {
    auto server = server_.lock();
    if (!server || server->stopped) return;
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
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  http::response<http::string_body> response_;
};

void HttpServer::Impl::Accept() {
  acceptor.async_accept([weak = weak_from_this()](error_code ec, tcp::socket socket) {
    auto self = weak.lock();
    if (!self || self->stopped || ec == asio::error::operation_aborted) return;
    if (!ec) {
      if (self->httpConnections >= self->limits.maxHttpConnections) {
        error_code ignored;
        socket.close(ignored);
      } else {
        ++self->httpConnections;
        // Small messages both ways: without this a reply waits for the
        // peer's delayed acknowledgement of the previous one (about 40 ms).
        error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        std::make_shared<HttpConnection>(std::move(socket), weak)->Start();
      }
    }
    // A failed accept (no descriptors left, say) costs that one connection,
    // never the listener.
    self->Accept();
  });
}

HttpServer::HttpServer(asio::io_context& io, Hooks hooks, ServerLimits limits)
    : impl_(std::make_shared<Impl>(io, std::move(hooks), limits)) {}

HttpServer::~HttpServer() { Stop(); }

bool HttpServer::Listen(const Endpoint& endpoint, std::string* error) {
  std::optional<asio::ip::address> address = ParseAddress(endpoint.address);
  if (!address) {
    *error = "not an IP address: " + endpoint.address;
    return false;
  }
  tcp::endpoint where(*address, endpoint.port);
  error_code ec;
  impl_->acceptor.open(where.protocol(), ec);
  if (!ec) impl_->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec && address->is_v6()) impl_->acceptor.set_option(asio::ip::v6_only(true), ec);
  if (!ec) impl_->acceptor.bind(where, ec);
  if (!ec) impl_->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    *error = "cannot listen on " + endpoint.address + " port " + std::to_string(endpoint.port) + ": " +
             ec.message();
    error_code ignored;
    impl_->acceptor.close(ignored);
    return false;
  }
  impl_->bound = endpoint;
  impl_->bound.port = impl_->acceptor.local_endpoint().port();
  impl_->Accept();
  return true;
}

uint16_t HttpServer::Port() const { return impl_->bound.port; }
const Endpoint& HttpServer::Bound() const { return impl_->bound; }

void HttpServer::Send(ClientId client, std::shared_ptr<const std::string> text) {
  auto it = impl_->clients.find(client);
  if (it == impl_->clients.end()) return;
  auto keep = it->second;  // Send may drop the client
  keep->Send(std::move(text));
}

std::size_t HttpServer::ClientCount() const { return impl_->clients.size(); }

void HttpServer::Stop() {
  if (impl_->stopped) return;
  impl_->stopped = true;
  error_code ignored;
  impl_->acceptor.close(ignored);
  auto clients = std::move(impl_->clients);
  impl_->clients.clear();
  for (auto& [id, client] : clients) client->Abort();
}

}  // namespace tess::web
