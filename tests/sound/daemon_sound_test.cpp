// The sound through tessctld itself, a separate process on real sockets:
// --audio-udp carries the virtual receiver's sound (a DTMF station, decoded
// here from the datagrams), and --audio with a line input that is missing
// at first (ALSA's file plugin over a file that does not exist yet): one
// line on standard error, the receiver served meanwhile, capture starting
// when the device appears and its tone reaching the UDP output at its
// frequency.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "rigctl/client.h"
#include "support/daemon.h"
#include "support/sim_run.h"
#include "tones.h"

namespace tess::sound {
namespace {

using namespace std::chrono_literals;

// A loopback UDP receiver on a port of the system's choosing.
class UdpReader {
 public:
  UdpReader() {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    int room = 1 << 22;
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
    timeval tv{10, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  ~UdpReader() { close(fd_); }
  std::string Target() const { return "127.0.0.1:" + std::to_string(port_); }
  // `count` datagrams' samples; false when one does not come, or is not a
  // 10 ms block of s16le.
  bool Read(size_t count, std::vector<int16_t>* samples) {
    uint8_t d[2048];
    for (size_t k = 0; k < count; ++k) {
      const ssize_t n = recv(fd_, d, sizeof d, 0);
      if (n != 960) return false;
      for (ssize_t i = 0; i < n; i += 2) samples->push_back(int16_t(d[i] | (d[i + 1] << 8)));
    }
    return true;
  }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

// The test process's own home, and an ALSA configuration with a file
// device, for tessctld to inherit.
class DaemonSound : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"}) setenv(name, dir_.path.c_str(), 1);
    infile_ = dir_.File("line-in.raw");
    const std::string conf = dir_.File("asound.conf");
    std::ofstream(conf) << "</usr/share/alsa/alsa.conf>\n"
                           "pcm.tesstest {\n  type file\n  slave.pcm null\n  file /dev/null\n"
                           "  infile \"" << infile_ << "\"\n  format raw\n}\n";
    setenv("ALSA_CONFIG_PATH", conf.c_str(), 1);
  }
  void TearDown() override { unsetenv("ALSA_CONFIG_PATH"); }
  tess::test::TempDir dir_;
  std::string infile_;
};

TEST_F(DaemonSound, DtmfStationDecodesFromTheUdpOutput) {
  const std::string scene = dir_.File("dtmf.scene");
  std::ofstream(scene) << "noise 5\n 152462500 12500 70 fmn name=\"Telemetry\" audio=\"dtmf:4711#\"\n";
  UdpReader reader;
  tess::test::Daemon d({"--sim", "--scene", scene, "--audio-udp", reader.Target()}, dir_.File("err"));
  ASSERT_TRUE(d.ready) << d.Stderr();
  rigctl::Client c;
  ASSERT_TRUE(d.Connect(&c));
  rigctl::Reply reply;
  ASSERT_TRUE(c.Ask("L AF 0.9", &reply));
  ASSERT_TRUE(c.Ask("f", &reply));
  // 4 s: the five digits (100 ms each and 100 ms apart) at least twice over.
  std::vector<int16_t> heard;
  ASSERT_TRUE(reader.Read(400, &heard)) << d.Stderr();
  const std::string digits = test::DecodeDtmf(heard);
  EXPECT_NE(digits.find("4711#4711#"), std::string::npos) << digits;
  EXPECT_EQ(d.Stop(), 0) << d.Stderr();
}

TEST_F(DaemonSound, MissingLineInputIsRetriedWhileTheReceiverIsServed) {
  UdpReader reader;
  tess::test::Daemon d({"--sim", "--audio", "tesstest", "--audio-udp", reader.Target()}, dir_.File("err"));
  ASSERT_TRUE(d.ready) << d.Stderr();
  const std::string expected = "tessctld: sound: capture error: cannot open tesstest: No such file or directory (retrying)";
  for (int i = 0; i < 500 && d.Stderr().find(expected) == std::string::npos; ++i) std::this_thread::sleep_for(20ms);
  ASSERT_NE(d.Stderr().find(expected), std::string::npos) << d.Stderr();
  // Control goes on meanwhile.
  rigctl::Client c;
  ASSERT_TRUE(d.Connect(&c));
  rigctl::Reply reply;
  ASSERT_TRUE(c.Ask("F 7050000", &reply));
  EXPECT_EQ(reply.code, 0);
  std::this_thread::sleep_for(1500ms);  // several tries, one line
  const std::string err = d.Stderr();
  EXPECT_EQ(err.find(expected), err.rfind(expected)) << err;

  // The device appears: a 1 kHz tone at 48 kHz arrives at its frequency.
  std::ofstream(infile_ + ".part", std::ios::binary).write(
      reinterpret_cast<const char*>(test::Tone(1000, 48000, 48000 * 2).data()), 48000 * 2 * 2);
  std::rename((infile_ + ".part").c_str(), infile_.c_str());
  std::vector<int16_t> heard;
  ASSERT_TRUE(reader.Read(100, &heard)) << d.Stderr();
  std::vector<int16_t> tail(heard.begin() + 4800, heard.end());
  EXPECT_NEAR(test::PeakFrequency(tail, 950, 1050), 1000.0, 2.0);
  EXPECT_NE(d.Stderr().find("tessctld: sound: capturing from tesstest at 48000 Hz"), std::string::npos) << d.Stderr();
  EXPECT_EQ(d.Stop(), 0) << d.Stderr();
}

}  // namespace
}  // namespace tess::sound
