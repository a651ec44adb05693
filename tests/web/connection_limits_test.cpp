// The panel's connections under pressure, through real loopback sockets:
// a hundred connections that never finish their headers do not keep the page
// out and are closed at the request deadline; a page that sends two thousand
// commands in one burst while reading has every one answered and is not
// dropped.
#include <utility>  // before Boost 1.74, which uses std::exchange without it

#include <arpa/inet.h>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/daemon.h"
#include "support/loopback.h"
#include "support/sim_run.h"
#include "web/http_server.h"

namespace tess::test {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

// Everything until the server closes (at most `ms`).
std::string ReadAll(int fd, int ms) {
  std::string got;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return got;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return got;
    char buffer[4096];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) return got;
    got.append(buffer, static_cast<size_t>(n));
  }
}

TEST(PanelConnections, SlowHeadersDoNotKeepThePageOut) {
  asio::io_context io{1};
  web::ServerLimits limits;
  limits.requestTimeoutMs = 1500;
  web::HttpServer server(io, {}, limits);
  std::string error;
  ASSERT_TRUE(server.Listen({"127.0.0.1", 0}, &error)) << error;
  const std::string host = "Host: 127.0.0.1:" + std::to_string(server.Port()) + "\r\n";
  std::thread thread([&io] { io.run(); });

  // A hundred connections that begin a request and never end its headers,
  // more than every slot and every per-address slot.
  std::vector<int> slow;
  for (int i = 0; i < 100; ++i) {
    const int fd = ConnectRaw(server.Port());
    ASSERT_GE(fd, 0);
    const std::string start = "GET / HTTP/1.1\r\n" + host;
    ASSERT_EQ(write(fd, start.data(), start.size()), static_cast<ssize_t>(start.size()));
    slow.push_back(fd);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // The page loads, from the same address as all of them.
  const int page = ConnectRaw(server.Port());
  const std::string request = "GET / HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n";
  ASSERT_EQ(write(page, request.data(), request.size()), static_cast<ssize_t>(request.size()));
  const std::string answer = ReadAll(page, 10000);
  close(page);
  EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK", 0), 0u) << answer.substr(0, 200);
  EXPECT_NE(answer.find("<html"), std::string::npos);

  // Each slow connection is closed, at the latest at the request deadline,
  // with no answer (a request never completed).
  for (int fd : slow) {
    EXPECT_EQ(ReadAll(fd, 10000), "");
    pollfd p{fd, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 0), 1);  // closed, not timed out here
    close(fd);
  }
  asio::post(io, [&] { server.Stop(); });
  thread.join();
}

TEST(PanelConnections, ABurstOfCommandsIsAnsweredNotDropped) {
  TempDir dir;
  Daemon d({"--sim", "--model", "266", "--http", "127.0.0.1:0"}, dir.File("err"));
  ASSERT_TRUE(d.ready) << d.Stderr();
  std::string panelLine;
  for (const auto& l : d.lines) {
    if (l.rfind("web panel at ", 0) == 0) panelLine = l;
  }
  ASSERT_FALSE(panelLine.empty()) << d.Stderr();
  const std::string port = panelLine.substr(panelLine.rfind(':') + 1, panelLine.size() - panelLine.rfind(':') - 2);

  asio::io_context io;
  websocket::stream<beast::tcp_stream> ws(io);
  beast::get_lowest_layer(ws).connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"),
                                                              static_cast<uint16_t>(std::stoi(port))));
  ws.handshake("127.0.0.1:" + port, "/ws");
  ws.text(true);

  constexpr int kCommands = 2000;
  std::vector<std::string> commands;
  for (int i = 0; i < kCommands; ++i) {
    commands.push_back(nlohmann::json{{"op", "tune"}, {"hz", 7000000 + i * 10}, {"id", i}}.dump());
  }
  // All sent as fast as the socket takes them, while the replies are read as
  // fast as they come.
  size_t sent = 0;
  std::function<void()> sendNext = [&] {
    if (sent == commands.size()) return;
    ws.async_write(asio::buffer(commands[sent]), [&](beast::error_code ec, size_t) {
      if (ec) return;
      ++sent;
      sendNext();
    });
  };
  int replies = 0;
  int refused = 0;
  int nextId = 0;
  bool inOrder = true;
  std::string closedWith;
  beast::flat_buffer buffer;
  std::function<void()> readNext = [&] {
    ws.async_read(buffer, [&](beast::error_code ec, size_t) {
      if (ec) {
        closedWith = ec.message() + " " + std::string(ws.reason().reason.c_str());
        return;
      }
      const auto m = nlohmann::json::parse(beast::buffers_to_string(buffer.data()));
      buffer.consume(buffer.size());
      if (m.contains("id")) {
        if (m["type"] == "reply") ++replies;
        if (m["type"] == "error") ++refused;
        inOrder &= m["id"] == nextId++;
      }
      if (replies + refused == kCommands) {
        beast::get_lowest_layer(ws).close();
        return;
      }
      readNext();
    });
  };
  sendNext();
  readNext();
  io.run_for(std::chrono::seconds(60));
  EXPECT_EQ(replies, kCommands) << "refused " << refused << ", ended: " << closedWith << "\n" << d.Stderr();
  EXPECT_TRUE(inOrder);
  EXPECT_EQ(d.Stop(SIGTERM), 0) << d.Stderr();
}

}  // namespace
}  // namespace tess::test
