// The panel's sound unit over a real loopback WebSocket: what a page is told
// with no sound source (and how to set one), the stream of binary frames a
// listening page gets, and a retune: every frame after the one marked as a
// discontinuity carries the new sound only.
#include <utility>  // before Boost 1.74, which uses std::exchange without it

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "sound/listeners.h"
#include "web/http_server.h"
#include "web/listen.h"

namespace tess::web {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using json = nlohmann::json;

// An HttpServer with only the sound unit behind it, on a thread of its own.
struct Rig {
  explicit Rig(ListenOptions options) {
    HttpServer::Hooks hooks;
    hooks.opened = [this](HttpServer::ClientId id) { listen->OnOpened(id); };
    hooks.closed = [this](HttpServer::ClientId id) { listen->OnClosed(id); };
    hooks.message = [this](HttpServer::ClientId id, std::string_view data, bool text) {
      if (text) listen->OnMessage(id, data);
    };
    server = std::make_unique<HttpServer>(io, hooks);
    listen = std::make_unique<Listen>(io, *server, std::move(options), nullptr);
    std::string error;
    EXPECT_TRUE(server->Listen({"127.0.0.1", 0}, &error)) << error;
    thread = std::thread([this] { io.run(); });
  }
  ~Rig() {
    asio::post(io, [this] {
      listen->Stop();
      server->Stop();
    });
    work.reset();
    thread.join();
  }
  asio::io_context io{1};
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work{asio::make_work_guard(io)};
  std::unique_ptr<HttpServer> server;
  std::unique_ptr<Listen> listen;
  std::thread thread;
};

struct Page {
  explicit Page(uint16_t port) : ws(io) {
    beast::get_lowest_layer(ws).connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    ws.handshake("127.0.0.1:" + std::to_string(port), "/ws");
  }
  void Send(const json& m) { ws.write(asio::buffer(m.dump())); }
  // The next message; *binary says which kind.
  std::string Next(bool* binary) {
    beast::flat_buffer b;
    ws.read(b);
    *binary = ws.got_binary();
    return beast::buffers_to_string(b.data());
  }
  json NextText() {
    for (;;) {
      bool binary = false;
      std::string m = Next(&binary);
      if (!binary) return json::parse(m);
    }
  }
  asio::io_context io;
  websocket::stream<beast::tcp_stream> ws;
};

TEST(ListenUnit, WithoutSourceThePageIsToldHowToSetOne) {
  Rig rig(ListenOptions{});
  Page page(rig.server->Port());
  json m = page.NextText();
  EXPECT_EQ(m["type"], "sound");
  EXPECT_EQ(m["state"], "none");
  EXPECT_EQ(m["text"], "no sound source");
  EXPECT_NE(m["hint"].get<std::string>().find("--audio DEVICE"), std::string::npos);
  EXPECT_EQ(m["record"], false);
  EXPECT_EQ(page.NextText()["type"], "record");
  page.Send({{"op", "listen"}, {"on", true}, {"format", "opus"}});
  m = page.NextText();
  EXPECT_EQ(m["type"], "listen");
  EXPECT_EQ(m["on"], false);
  EXPECT_NE(m["error"].get<std::string>().find("--audio DEVICE"), std::string::npos);
  page.Send({{"op", "record"}, {"on", true}});
  m = page.NextText();
  EXPECT_EQ(m["type"], "record");
  EXPECT_EQ(m["error"], "recording is not set up: start tessctld with --record DIR");
}

TEST(ListenUnit, RetuneLeavesNoOldSoundAfterTheMark) {
  sound::Listeners listeners;
  ListenOptions options;
  options.listeners = &listeners;
  options.sourceStatus = [] { return sound::SourceStatus{sound::SourceState::kCapturing, "capturing"}; };
  Rig rig(options);
  asio::post(rig.io, [&] { rig.listen->OnTuned(7000000, 0); });
  // The sound thread: blocks whose samples say which station they are.
  std::atomic<int16_t> station{1000};
  std::atomic<bool> stop{false};
  std::thread source([&] {
    sound::Block block;
    while (!stop) {
      block.samples.fill(station.load());
      listeners.Push(block);
      block.index += sound::kBlockSamples;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  Page page(rig.server->Port());
  page.Send({{"op", "listen"}, {"on", true}, {"format", "pcm"}});
  int frames = 0;
  bool retuned = false, marked = false;
  int after = 0;
  for (int n = 0; n < 2000 && after < 50; ++n) {
    bool binary = false;
    const std::string m = page.Next(&binary);
    if (!binary) continue;
    ASSERT_EQ(m.size(), sound::kMaxMessage);
    EXPECT_EQ(uint8_t(m[0]), sound::kMessagePcm);
    const int16_t first = int16_t(uint8_t(m[10]) | (uint8_t(m[11]) << 8));
    if (++frames == 20) {
      // As in tessctld: the new state first (the worker publishes it after
      // the job), then the snapshot reaches the panel's thread.
      station = -1000;
      asio::post(rig.io, [&] { rig.listen->OnTuned(7100000, 0); });
      retuned = true;
    }
    if (marked) {
      EXPECT_EQ(first, -1000) << "old sound " << after << " frames after the mark";
      ++after;
    } else if (retuned && (m[1] & sound::kFlagDiscontinuity)) {
      marked = true;
    } else if (!retuned) {
      EXPECT_EQ(first, 1000);
    }
  }
  stop = true;
  source.join();
  EXPECT_TRUE(marked);
  EXPECT_EQ(after, 50);
}

}  // namespace
}  // namespace tess::web
