// tessctld run out of descriptors (`ulimit -n 24`, then more connections than
// it has descriptors for, on both its rig-control port and its panel's):
// each listener says so once, pauses accepting instead of retrying at once,
// so the process stays near idle, and takes connections again once some
// have closed.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "rigctl/client.h"
#include "support/daemon.h"
#include "support/loopback.h"
#include "support/sim_run.h"

namespace tess::test {
namespace {

// The whole answer to one request (the server closes after it).
std::string Fetch(uint16_t port, const std::string& request) {
  const int fd = ConnectRaw(port);
  if (fd < 0) return "";
  timeval tv{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string got;
  if (write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) got.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return got;
}

double CpuSeconds(pid_t pid) {
  clockid_t clock;
  if (clock_getcpuclockid(pid, &clock) != 0) return -1;
  timespec t{};
  clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(NetDescriptors, OutOfDescriptorsPausesAcceptingAndResumes) {
  TempDir dir;
  Daemon d({"-c", std::string("ulimit -n 24 && exec ") + TESS_DAEMON_BINARY +
                      " --sim --model 266 --listen 127.0.0.1:0 --http 127.0.0.1:0"},
           dir.File("err"), "/bin/sh");
  ASSERT_TRUE(d.ready) << d.Stderr();
  ASSERT_EQ(d.ports.size(), 1u);
  const std::string panelLine = d.lines.back();
  ASSERT_EQ(panelLine.rfind("web panel at http://127.0.0.1:", 0), 0u) << panelLine;
  const uint16_t rig = d.port();
  const uint16_t panel = static_cast<uint16_t>(std::stoi(panelLine.substr(panelLine.rfind(':') + 1)));

  std::vector<int> held;
  for (int i = 0; i < 40; ++i) held.push_back(ConnectRaw(rig));
  for (int i = 0; i < 10; ++i) held.push_back(ConnectRaw(panel));
  for (int fd : held) ASSERT_GE(fd, 0);
  const std::string rigPaused = "rig-control on 127.0.0.1:" + std::to_string(rig) + ": cannot take a new connection";
  const std::string panelPaused = "web panel on 127.0.0.1:" + std::to_string(panel) + ": cannot take a new connection";
  for (int waited = 0; waited < 10000; waited += 20) {
    const std::string err = d.Stderr();
    if (err.find(rigPaused) != std::string::npos && err.find(panelPaused) != std::string::npos) break;
    usleep(20000);
  }

  // Both listeners out of descriptors: the process is near idle.
  const double cpu0 = CpuSeconds(d.pid());
  const auto wall0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const double cpu = CpuSeconds(d.pid()) - cpu0;
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
  ASSERT_GE(cpu0, 0);
  EXPECT_LT(cpu / wall, 0.30) << cpu << " s of CPU in " << wall << " s";
  std::string err = d.Stderr();
  EXPECT_EQ(Count(err, rigPaused), 1u) << err;
  EXPECT_EQ(Count(err, panelPaused), 1u) << err;
  EXPECT_NE(err.find("(Too many open files); accepting paused until a descriptor is free"), std::string::npos) << err;

  // Descriptors free again: both take connections and serve them.
  for (int fd : held) close(fd);
  rigctl::Client c;
  ASSERT_TRUE(d.Connect(&c));
  ASSERT_TRUE(c.SendRaw("F 7050000\nf\n"));
  std::string line;
  ASSERT_TRUE(c.ReadLine(&line)) << d.Stderr();
  EXPECT_EQ(line, "RPRT 0");
  ASSERT_TRUE(c.ReadLine(&line));
  EXPECT_EQ(line, "7050000");
  const std::string page =
      Fetch(panel, "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(panel) + "\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(page.rfind("HTTP/1.1 200 OK", 0), 0u) << page.substr(0, 200);
  err = d.Stderr();
  EXPECT_NE(err.find("rig-control on 127.0.0.1:" + std::to_string(rig) + ": accepting connections again"),
            std::string::npos)
      << err;
  EXPECT_EQ(d.Stop(SIGTERM), 0) << d.Stderr();
}

}  // namespace
}  // namespace tess::test
