// Another client's "v" round trip through tessctld's server and worker on
// the virtual receiver: alone, and beside a client that reads RAWSTR in a
// loop from a meter that never answers (each reading waits out the meter's
// time-out at the worker). "v" needs no receiver, so it should not wait for
// the other client's readings. Counters p50_us and p99_us.
#include <benchmark/benchmark.h>

#include <utility>  // before Boost 1.74, which uses std::exchange without it

#include <boost/asio.hpp>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/console.h"
#include "platform/platform.h"
#include "rigctl/client.h"
#include "server/server.h"
#include "session/session.h"
#include "sim/rig.h"
#include "worker/worker.h"

namespace {

void BM_StaticRoundTripBesideASilentMeter(benchmark::State& state) {
  const bool busy = state.range(0) != 0;
  tess::console::NullSink quiet;
  tess::console::SetSink(&quiet);
  tess::sim::SimOptions o;
  o.model = 266;
  o.modelGiven = true;
  o.faults.silentMeter = true;
  tess::sim::Rig rig(o);
  rig.log().KeepInMemory(false);
  tess::platform::SetCurrent(&rig.machine());
  tess::session::Session session;
  if (session.Open() != tess::session::Status::kOk) {
    state.SkipWithError("no receiver");
    return;
  }
  boost::asio::io_context io(1);
  tess::worker::ReceiverWorker worker(session);
  tess::server::Config config;
  config.listen.push_back({"127.0.0.1", 0});
  tess::server::Server server(io, worker, config);
  std::string error;
  if (!server.Start(&error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  worker.Start();
  std::thread loop([&io] { io.run(); });
  const uint16_t port = server.BoundPorts()[0];

  std::atomic<bool> stop{false};
  std::atomic<uint64_t> readings{0};
  std::thread reader;
  if (busy) {
    reader = std::thread([&] {
      tess::rigctl::Client c;
      std::string e, line;
      if (!c.Connect("127.0.0.1", port, &e)) return;
      while (!stop) {
        c.SendRaw("l RAWSTR\n");
        if (!c.ReadLine(&line)) break;
        ++readings;
      }
    });
    while (readings == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  tess::rigctl::Client client;
  client.Connect("127.0.0.1", port, &error);
  std::vector<double> us;
  std::string line;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    client.SendRaw("v\n");
    client.ReadLine(&line);
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
  }
  if (line != "VFOA") state.SkipWithError(("v answered " + line).c_str());
  std::sort(us.begin(), us.end());
  if (!us.empty()) {
    state.counters["p50_us"] = us[us.size() / 2];
    state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
  }
  state.counters["meter_readings"] = static_cast<double>(readings.load());
  stop = true;
  client.Close();
  if (reader.joinable()) reader.join();
  boost::asio::post(io, [&] {
    server.Stop();
    io.stop();
  });
  loop.join();
  worker.Stop([](tess::session::Session& s) { s.Close(); });
  tess::platform::SetCurrent(nullptr);
  tess::console::SetSink(nullptr);
}
BENCHMARK(BM_StaticRoundTripBesideASilentMeter)->Arg(0)->Arg(1)->Iterations(5000)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
