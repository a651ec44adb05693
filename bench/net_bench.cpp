// The server out of descriptors: a child process runs the rig-control server
// and the panel's HTTP server on one io_context with its descriptor limit a
// few above what it holds, the benchmark opens 40 connections to the first
// and 10 to the second, so that both accept loops meet EMFILE, and measures
// the child's CPU time over 2 s of wall time.
//
//   BM_OutOfDescriptors  cpu_percent: the server's CPU, in % of one core,
//                        while both listeners are out of descriptors
//                        (goal: under 5)
#include <benchmark/benchmark.h>

#include <utility>  // before Boost 1.74, which uses std::exchange without it

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <chrono>
#include <thread>
#include <vector>

#include "../fuzz/whole_run.h"
#include "platform/console.h"
#include "platform/platform.h"
#include "server/server.h"
#include "worker/worker.h"
#include "session/session.h"
#include "sim/rig.h"
#include "web/http_server.h"

namespace {

int OpenDescriptors() {
  int n = 0;
  DIR* d = opendir("/proc/self/fd");
  if (d == nullptr) return 64;
  while (readdir(d) != nullptr) ++n;
  closedir(d);
  return n;
}

// The child: both servers, then the limit, then the loop. Writes the two
// ports to `out`.
[[noreturn]] void Serve(int out) {
  tess::fuzz::ScratchDir dir{"/dev/shm"};
  tess::console::NullSink quiet;
  tess::console::SetSink(&quiet);
  tess::sim::SimOptions o;
  o.model = 266;
  o.modelGiven = true;
  o.programPath = dir.ProgramPath();
  tess::sim::Rig rig(o);
  rig.log().KeepInMemory(false);
  tess::platform::SetCurrent(&rig.machine());
  tess::session::Session session;
  session.Open();
  boost::asio::io_context io{1};
  tess::server::Config config;
  config.listen.push_back({"127.0.0.1", 0});
  tess::worker::ReceiverWorker worker(session);
  tess::server::Server server(io, worker, config);
  tess::web::HttpServer http(io, {});
  std::string error;
  if (!server.Start(&error) || !http.Listen({"127.0.0.1", 0}, &error)) _exit(1);
  const rlim_t limit = static_cast<rlim_t>(OpenDescriptors() + 4);
  rlimit r{limit, limit};
  setrlimit(RLIMIT_NOFILE, &r);
  const uint16_t ports[2] = {server.BoundPorts()[0], http.Port()};
  if (write(out, ports, sizeof ports) != sizeof ports) _exit(1);
  close(out);
  io.run();
  _exit(0);
}

int ConnectRaw(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  return fd;
}

double CpuSeconds(pid_t pid) {
  clockid_t clock;
  if (clock_getcpuclockid(pid, &clock) != 0) return 0;
  timespec t{};
  clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

void BM_OutOfDescriptors(benchmark::State& state) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return state.SkipWithError("pipe");
  const pid_t child = fork();
  if (child == 0) {
    close(pipeFds[0]);
    Serve(pipeFds[1]);
  }
  close(pipeFds[1]);
  uint16_t ports[2] = {};
  const bool started = read(pipeFds[0], ports, sizeof ports) == sizeof ports;
  close(pipeFds[0]);
  std::vector<int> held;
  double percent = 0;
  if (started) {
    for (int i = 0; i < 40; ++i) held.push_back(ConnectRaw(ports[0]));
    for (int i = 0; i < 10; ++i) held.push_back(ConnectRaw(ports[1]));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // both listeners paused by now
    for (auto _ : state) {
      const double cpu0 = CpuSeconds(child);
      const auto wall0 = std::chrono::steady_clock::now();
      std::this_thread::sleep_for(std::chrono::seconds(2));
      const double cpu = CpuSeconds(child) - cpu0;
      const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
      percent = 100.0 * cpu / wall;
    }
  }
  for (int fd : held) close(fd);
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  if (!started) return state.SkipWithError("the server did not start");
  state.counters["cpu_percent"] = percent;
}
BENCHMARK(BM_OutOfDescriptors)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
