// The receiver held open by the server against the one-shot program: what a
// set-frequency plus a STRENGTH read costs on the virtual clock and on the
// link, and what the server costs in wall time, side by side with the raw
// driver calls.
//
//   BM_PairVirtual    one pair through the protocol on an open session:
//                     virtual µs and bytes per pair, the bytes of the same
//                     driver calls made directly (extra_bytes must be 0), and
//                     a warm one-shot run of the program with /F and /M on
//                     the same receiver (oneshot_ms, ratio)
//   BM_PairRawDriver  wall time of the two driver calls through the session
//   BM_PairProtocol   the same through the line assembly and the dispatcher
//   BM_PairTcp/N      the same from one client over loopback TCP to the
//                     server on its own thread, N pairs sent at a time; the
//                     raw pair measured on the server's thread in the same run
//                     gives the server's own time per request
#include <benchmark/benchmark.h>

#include <utility>  // before Boost 1.74, which uses std::exchange without it

#include <boost/asio.hpp>
#include <algorithm>
#include <array>
#include <functional>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "../fuzz/whole_run.h"
#include "byte_time.h"
#include "platform/console.h"
#include "platform/platform.h"
#include "net/run_loop.h"
#include "rigctl/client.h"
#include "rigctl/protocol.h"
#include "server/server.h"
#include "session/session.h"
#include "sim/byte_log.h"
#include "sim/rig.h"

namespace {

using tess::session::Session;

struct PairScenario {
  const char* name;
  uint16_t model;
  int comPort;
};
const PairScenario kPairScenarios[] = {
    {"card/266", 266, 0}, {"card/582", 582, 0}, {"com2/266", 266, 2}, {"com2/582", 582, 2}};

tess::sim::SimOptions PairOptions(const PairScenario& s, const std::string& programPath) {
  tess::sim::SimOptions o;
  o.model = s.model;
  o.modelGiven = true;
  o.comPort = s.comPort;
  o.warm = true;
  o.programPath = programPath;
  return o;
}

// Two frequencies in every model's range and in AM, taken in turn so that
// every pair really retunes.
uint64_t PairHz(int64_t i) { return (i & 1) != 0 ? 145500000u : 7050000u; }

std::string PairLine(int64_t i) { return "F " + std::to_string(PairHz(i)) + "\nl STRENGTH\n"; }

constexpr uint64_t kSettleNs = 10000000;

struct Cost {
  uint64_t ns = 0, to = 0, from = 0;
};

template <typename F>
Cost Measure(tess::sim::Rig& rig, F&& f) {
  rig.machine().RunUntil(rig.machine().NowNs() + kSettleNs);
  const uint64_t t = rig.machine().NowNs();
  const uint64_t to = rig.log().BytesToController(), from = rig.log().BytesFromController();
  f();
  // A last byte written to the card may still be on its way: it belongs to
  // this operation.
  rig.machine().RunUntil(rig.machine().NowNs() + kSettleNs);
  return {rig.machine().NowNs() - t, rig.log().BytesToController() - to, rig.log().BytesFromController() - from};
}

void BM_PairVirtual(benchmark::State& state) {
  const PairScenario& s = kPairScenarios[state.range(0)];
  tess::fuzz::ScratchDir dir("/dev/shm");
  tess::console::NullSink quiet;
  tess::console::SetSink(&quiet);

  // The one-shot program, warm, asked for the same: one frequency in AM and
  // the level it exits with.
  // Warm, as every run after the first finds the receiver; and cold.
  Cost oneShot, oneShotCold;
  for (bool warm : {true, false}) {
    tess::sim::SimOptions o = PairOptions(s, dir.ProgramPath());
    o.warm = warm;
    tess::sim::Rig rig(o);
    rig.log().KeepInMemory(false);
    std::vector<std::string> args = {dir.ProgramPath(), "/F:145.5", "/M:AM"};
    if (s.comPort != 0) args.push_back("/P:2");
    (warm ? oneShot : oneShotCold) = Measure(rig, [&] { tess::fuzz::RunMain(rig.machine(), args, UINT64_MAX / 2); });
  }

  tess::sim::Rig rig(PairOptions(s, dir.ProgramPath()));
  rig.log().KeepInMemory(false);
  tess::platform::SetCurrent(&rig.machine());
  Session session;
  if (session.Open(s.comPort != 0 ? 2 : 0) != tess::session::Status::kOk || session.SetMode(1) != tess::session::Status::kOk) {
    state.SkipWithError("no receiver");
    return;
  }
  // The driver calls alone, for the bytes they send: the same retune from
  // the same frequency as the protocol's last pair below.
  int16_t level = 0;
  tess::rigctl::Dispatcher dispatcher(session);
  tess::rigctl::Connection connection(dispatcher);
  Cost pair;
  int64_t i = 0;
  std::string out;
  for (auto _ : state) {
    const std::string line = PairLine(i++);
    out.clear();
    pair = Measure(rig, [&] { connection.Feed(line.data(), line.size(), &out); });
  }
  session.SetFrequency(PairHz(i));
  const Cost raw = Measure(rig, [&] {
    session.SetFrequency(PairHz(i - 1));
    session.ReadSignal(&level);
  });
  const uint32_t baud = session.LinkBaud();
  session.Close();
  tess::platform::SetCurrent(nullptr);
  tess::console::SetSink(nullptr);
  if (out.compare(0, 7, "RPRT 0\n") != 0) state.SkipWithError(("a pair failed: " + out).c_str());
  const double floorNs =
      tess::bench::ByteFloorNs(baud, static_cast<double>(pair.to), static_cast<double>(pair.from));
  state.counters["link_baud"] = baud;
  state.counters["floor_us"] = floorNs / 1e3;
  state.counters["over_floor_percent"] = floorNs > 0 ? 100.0 * (static_cast<double>(pair.ns) - floorNs) / floorNs : 0;
  state.counters["pair_virtual_us"] = static_cast<double>(pair.ns) / 1e3;
  state.counters["pair_to"] = static_cast<double>(pair.to);
  state.counters["pair_from"] = static_cast<double>(pair.from);
  state.counters["raw_to"] = static_cast<double>(raw.to);
  state.counters["raw_from"] = static_cast<double>(raw.from);
  state.counters["extra_bytes"] = static_cast<double>(pair.to + pair.from) - static_cast<double>(raw.to + raw.from);
  state.counters["oneshot_virtual_ms"] = static_cast<double>(oneShot.ns) / 1e6;
  state.counters["oneshot_to"] = static_cast<double>(oneShot.to);
  state.counters["oneshot_from"] = static_cast<double>(oneShot.from);
  state.counters["oneshot_cold_ms"] = static_cast<double>(oneShotCold.ns) / 1e6;
  state.counters["ratio_cold"] =
      pair.ns > 0 ? static_cast<double>(oneShotCold.ns) / static_cast<double>(pair.ns) : 0;
  state.counters["ratio"] = pair.ns > 0 ? static_cast<double>(oneShot.ns) / static_cast<double>(pair.ns) : 0;
  state.SetLabel(s.name);
}
BENCHMARK(BM_PairVirtual)->DenseRange(0, 3, 1)->Unit(benchmark::kMicrosecond);

// A receiver open on the virtual receiver, model 582 on the card.
struct OpenRig {
  OpenRig() : rig(PairOptions(kPairScenarios[1], dir.ProgramPath())) {
    tess::console::SetSink(&quiet);
    rig.log().KeepInMemory(false);
    tess::platform::SetCurrent(&rig.machine());
    ok = session.Open() == tess::session::Status::kOk && session.SetMode(1) == tess::session::Status::kOk;
  }
  ~OpenRig() {
    session.Close();
    tess::platform::SetCurrent(nullptr);
    tess::console::SetSink(nullptr);
  }
  tess::fuzz::ScratchDir dir{"/dev/shm"};
  tess::console::NullSink quiet;
  tess::sim::Rig rig;
  Session session;
  bool ok = false;
};

// Instructions per request, for callgrind: exactly kCountedPairs pairs
// (two requests each) through the protocol layer on card/266, the byte log
// not written, inside one function that callgrind is told to count alone:
//   valgrind --tool=callgrind --toggle-collect='*CountedPairs*'
//     build-bench/tess_bench --benchmark_filter=BM_RequestCost  (one command)
// then the total Ir divided by 2 x kCountedPairs (bench/report does this).
constexpr int kCountedPairs = 1000;

__attribute__((noinline)) void CountedPairs(tess::rigctl::Connection& connection, std::string* out) {
  for (int64_t i = 0; i < kCountedPairs; ++i) {
    const std::string line = PairLine(i);
    out->clear();
    connection.Feed(line.data(), line.size(), out);
  }
}

void BM_RequestCost(benchmark::State& state) {
  tess::fuzz::ScratchDir dir("/dev/shm");
  tess::console::NullSink quiet;
  tess::console::SetSink(&quiet);
  tess::sim::Rig rig(PairOptions(kPairScenarios[0], dir.ProgramPath()));
  tess::platform::SetCurrent(&rig.machine());
  Session session;
  if (session.Open() != tess::session::Status::kOk || session.SetMode(1) != tess::session::Status::kOk) {
    state.SkipWithError("no receiver");
    return;
  }
  tess::rigctl::Dispatcher dispatcher(session);
  tess::rigctl::Connection connection(dispatcher);
  std::string out;
  // Warm: the receiver tuned, every buffer at its size.
  for (int64_t i = 0; i < 100; ++i) {
    const std::string line = PairLine(i);
    out.clear();
    connection.Feed(line.data(), line.size(), &out);
  }
  for (auto _ : state) CountedPairs(connection, &out);
  session.Close();
  tess::platform::SetCurrent(nullptr);
  tess::console::SetSink(nullptr);
  if (out.compare(0, 7, "RPRT 0\n") != 0) state.SkipWithError(("a pair failed: " + out).c_str());
  state.SetItemsProcessed(state.iterations() * 2 * kCountedPairs);
}
BENCHMARK(BM_RequestCost)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_PairRawDriver(benchmark::State& state) {
  OpenRig r;
  int64_t i = 0;
  int16_t level = 0;
  for (auto _ : state) {
    r.session.SetFrequency(PairHz(i++));
    r.session.ReadSignal(&level);
    benchmark::DoNotOptimize(level);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PairRawDriver)->Unit(benchmark::kMicrosecond);

void BM_PairProtocol(benchmark::State& state) {
  OpenRig r;
  tess::rigctl::Dispatcher dispatcher(r.session);
  tess::rigctl::Connection connection(dispatcher);
  int64_t i = 0;
  std::string out;
  for (auto _ : state) {
    const std::string line = PairLine(i++);
    out.clear();
    connection.Feed(line.data(), line.size(), &out);
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PairProtocol)->Unit(benchmark::kMicrosecond);

// A bare echo server on an io_context thread of its own: it sends back
// every chunk it reads. The floor of a round trip over loopback on this
// machine, for the same client and the same two lines as a pair.
struct EchoServer {
  EchoServer() : acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0}), peer(io) {
    acceptor.async_accept(peer, [this](boost::system::error_code ec) {
      if (ec) return;
      peer.set_option(boost::asio::ip::tcp::no_delay(true));
      Echo();
    });
    loop = std::thread([this] { io.run(); });
  }
  ~EchoServer() {
    boost::asio::post(io, [this] {
      boost::system::error_code ec;
      peer.close(ec);
      acceptor.close(ec);
      io.stop();
    });
    loop.join();
  }
  void Echo() {
    peer.async_read_some(boost::asio::buffer(buf), [this](boost::system::error_code ec, size_t n) {
      if (ec) return;
      boost::asio::write(peer, boost::asio::buffer(buf.data(), n), ec);
      if (!ec) Echo();
    });
  }
  uint16_t Port() const { return acceptor.local_endpoint().port(); }
  boost::asio::io_context io{1};
  boost::asio::ip::tcp::acceptor acceptor;
  boost::asio::ip::tcp::socket peer;
  std::array<char, 4096> buf{};
  std::thread loop;
};

// Mean microseconds of `n` round trips of a pair's two lines to `client`.
double RoundTripsUs(tess::rigctl::Client& client, int64_t n, int64_t* i) {
  std::string a, b;
  const auto t0 = std::chrono::steady_clock::now();
  for (int64_t k = 0; k < n; ++k) {
    client.SendRaw(PairLine((*i)++));
    client.ReadLine(&a);
    client.ReadLine(&b);
  }
  const auto t1 = std::chrono::steady_clock::now();
  return std::chrono::duration<double, std::micro>(t1 - t0).count() / static_cast<double>(std::max<int64_t>(1, n));
}

// range(0): pairs a batch, sent before their replies are read (1: one at a
// time, each waiting for its replies).
void BM_PairTcp(benchmark::State& state) {
  const int64_t batch = state.range(0);
  OpenRig r;
  boost::asio::io_context io(1);
  tess::server::Config config;
  config.listen.push_back({"127.0.0.1", 0});
  tess::worker::ReceiverWorker worker(r.session);
  tess::server::Server server(io, worker, config);
  std::string error;
  if (!server.Start(&error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  // From here on only the worker's thread touches the receiver.
  worker.Start();
  // The loop as tessctld runs it.
  std::thread loop([&io] { tess::net::RunLookingBeforeSleeping(io, tess::net::kLookBeforeSleeping); });
  tess::rigctl::Client client;
  if (!client.Connect("127.0.0.1", server.BoundPorts()[0], &error)) {
    state.SkipWithError(error.c_str());
  }
  int64_t i = 0;
  std::string a, b;
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    std::string lines;
    for (int64_t k = 0; k < batch; ++k) lines += PairLine(i++);
    client.SendRaw(lines);
    for (int64_t k = 0; k < batch; ++k) {
      client.ReadLine(&a);
      client.ReadLine(&b);
    }
  }
  const auto t1 = std::chrono::steady_clock::now();
  if (a != "RPRT 0") state.SkipWithError(("a pair failed: " + a).c_str());
  state.SetItemsProcessed(state.iterations() * batch);
  const double tcpPairUs =
      std::chrono::duration<double, std::micro>(t1 - t0).count() / static_cast<double>(std::max<int64_t>(1, i));
  // The raw pair on the server's own thread, in the same run.
  constexpr int kRaw = 2000;
  std::promise<double> rawUs;
  server.RunInTurn([&] {
    int16_t level = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (int k = 0; k < kRaw; ++k) {
      r.session.SetFrequency(PairHz(k));
      r.session.ReadSignal(&level);
    }
    const auto t1 = std::chrono::steady_clock::now();
    rawUs.set_value(std::chrono::duration<double, std::micro>(t1 - t0).count() / kRaw);
  });
  const double raw = rawUs.get_future().get();
  if (batch == 1) {
    // Side by side: blocks of round trips to the server and to a bare echo
    // server in turn, so that both see the same load of the machine.
    EchoServer echo;
    tess::rigctl::Client echoClient;
    if (echoClient.Connect("127.0.0.1", echo.Port(), &error)) {
      double serverUs = 0, echoUs = 0;
      int64_t j = 0;
      constexpr int kBlocks = 20, kPerBlock = 100;
      for (int blk = 0; blk < kBlocks; ++blk) {
        serverUs += RoundTripsUs(client, kPerBlock, &j);
        echoUs += RoundTripsUs(echoClient, kPerBlock, &j);
      }
      state.counters["side_pair_us"] = serverUs / kBlocks;
      state.counters["side_echo_us"] = echoUs / kBlocks;
      state.counters["pair_over_echo"] = echoUs > 0 ? serverUs / echoUs : 0;
      echoClient.Close();
    }
  }
  state.counters["tcp_pair_us"] = tcpPairUs;
  state.counters["raw_pair_us"] = raw;
  // Two requests a pair: what the server adds to each, the loopback round
  // trip included.
  state.counters["server_us_per_request"] = (tcpPairUs - raw) / 2;
  state.counters["pairs_per_s"] = tcpPairUs > 0 ? 1e6 / tcpPairUs : 0;
  client.Close();
  boost::asio::post(io, [&] {
    server.Stop();
    io.stop();
  });
  loop.join();
  worker.Stop();
}
BENCHMARK(BM_PairTcp)->Arg(1)->Arg(16)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_TcpEcho(benchmark::State& state) {
  EchoServer echo;
  tess::rigctl::Client client;
  std::string error;
  if (!client.Connect("127.0.0.1", echo.Port(), &error)) state.SkipWithError(error.c_str());
  int64_t i = 0;
  std::string a, b;
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    client.SendRaw(PairLine(i++));
    client.ReadLine(&a);
    client.ReadLine(&b);
  }
  const auto t1 = std::chrono::steady_clock::now();
  state.counters["echo_us"] =
      std::chrono::duration<double, std::micro>(t1 - t0).count() / static_cast<double>(std::max<int64_t>(1, i));
  client.Close();
}
BENCHMARK(BM_TcpEcho)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
