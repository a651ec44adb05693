// Capture through ALSA itself, with no sound card: ALSA's `file` plugin
// over the `null` device reads its samples from a raw file (`infile`) and
// delivers them as fast as they are read. The test's own ALSA
// configuration (the system's, plus one such device) is named by
// ALSA_CONFIG_PATH for this process. Also the capture thread's handling of
// faults on a scripted device: overruns, a device that vanishes, back-off.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <opus.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "sound/alsa_source.h"
#include "sound/listeners.h"
#include "sound/udp_output.h"
#include "tones.h"

namespace tess::sound {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

template <typename F>
bool WaitFor(F done, std::chrono::milliseconds limit = 20s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

struct Log {
  void operator()(const std::string& line) {
    std::lock_guard lock(m);
    lines.push_back(line);
  }
  std::vector<std::string> Lines() {
    std::lock_guard lock(m);
    return lines;
  }
  std::mutex m;
  std::vector<std::string> lines;
};

class AlsaFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tess-sound-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    infile_ = dir_ / "line-in.raw";
    const fs::path conf = dir_ / "asound.conf";
    std::ofstream(conf) << "</usr/share/alsa/alsa.conf>\n"
                           "pcm.tesstest {\n  type file\n  slave.pcm null\n  file /dev/null\n"
                           "  infile \"" << infile_.string() << "\"\n  format raw\n}\n";
    setenv("ALSA_CONFIG_PATH", conf.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("ALSA_CONFIG_PATH");
    fs::remove_all(dir_);
  }
  void WriteInfile(const std::vector<int16_t>& samples) {
    std::ofstream(infile_, std::ios::binary)
        .write(reinterpret_cast<const char*>(samples.data()), std::streamsize(samples.size() * 2));
  }
  fs::path dir_, infile_;
};

// A 1 kHz tone on a 44.1 kHz line input reaches the capture's blocks, the
// Opus stream (decoded here as the page decodes it) and the UDP output at
// 1 kHz.
TEST_F(AlsaFile, ToneAtDeviceRateReachesEncoderAndUdpAtItsFrequency) {
  WriteInfile(test::Tone(1000, 44100, 44100 * 3));
  // The test's reader of the UDP output.
  const int rx = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(rx, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  getsockname(rx, reinterpret_cast<sockaddr*>(&addr), &len);
  timeval tv{5, 0};
  setsockopt(rx, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  // The file device delivers faster than real time: room for all 100
  // datagrams (the kernel doubles the size asked for, up to rmem_max), and
  // read as they come.
  int room = 1 << 20;
  setsockopt(rx, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
  std::vector<ssize_t> sizes;
  std::vector<int16_t> received;
  std::thread reader([&] {
    uint8_t datagram[2048];
    for (size_t k = 0; k < 100; ++k) {
      const ssize_t n = recv(rx, datagram, sizeof datagram, 0);
      sizes.push_back(n);
      if (n < 0) break;
      for (ssize_t i = 0; i + 1 < n; i += 2) received.push_back(int16_t(datagram[i] | (datagram[i + 1] << 8)));
    }
  });

  Log log;
  UdpOutput udp([&](const std::string& l) { log(l); });
  std::string error, warning;
  ASSERT_TRUE(udp.Add({"127.0.0.1", ntohs(addr.sin_port)}, &error, &warning)) << error;
  EXPECT_EQ(warning, "");
  EncoderOptions eo;
  eo.queueDepth = 400;
  Listeners listeners(eo);
  auto page = listeners.Add(Format::kOpus);

  AlsaOptions options;
  options.device = "tesstest";
  options.rate = 44100;  // the device's own rate: capture resamples
  AlsaSource source(options, [&](const std::string& l) { log(l); });
  EXPECT_EQ(source.Status().text, "no sound source");
  constexpr size_t kBlocks = 100;  // 1 s: as many as the reader's socket holds
  std::vector<int16_t> captured;
  std::atomic<size_t> blocks{0};
  ASSERT_TRUE(source.Start([&](const Block& b) {
    const size_t k = blocks.load();
    if (k >= kBlocks) return;
    EXPECT_EQ(b.index, k * kBlockSamples);
    EXPECT_EQ(b.discontinuity, k == 0);
    captured.insert(captured.end(), b.samples.begin(), b.samples.end());
    udp.Push(b);
    listeners.Push(b);
    blocks.store(k + 1);
  }));
  ASSERT_TRUE(WaitFor([&] { return blocks.load() >= kBlocks; }));
  EXPECT_EQ(source.Status().text, "capturing");
  EXPECT_EQ(source.deviceRate(), 44100u);
  source.Stop();
  EXPECT_EQ(log.Lines(), std::vector<std::string>{"sound: capturing from tesstest at 44100 Hz (resampled to 48000 Hz)"});

  std::vector<int16_t> tail(captured.begin() + 4800, captured.end());
  EXPECT_NEAR(test::PeakFrequency(tail, 950, 1050), 1000.0, 2.0);

  int err = 0;
  OpusDecoder* dec = opus_decoder_create(48000, 1, &err);
  std::vector<int16_t> decoded;
  Message m;
  while (page->Pop(&m)) {
    int16_t out[kBlockSamples];
    ASSERT_EQ(opus_decode(dec, m.bytes.data() + kMessageHeader, m.size - int(kMessageHeader), out, kBlockSamples, 0),
              int(kBlockSamples));
    decoded.insert(decoded.end(), out, out + kBlockSamples);
  }
  opus_decoder_destroy(dec);
  ASSERT_EQ(decoded.size(), kBlocks * kBlockSamples);
  tail.assign(decoded.begin() + 4800, decoded.end());
  EXPECT_NEAR(test::PeakFrequency(tail, 950, 1050), 1000.0, 2.0);

  reader.join();
  close(rx);
  EXPECT_EQ(sizes, std::vector<ssize_t>(kBlocks, 960));
  EXPECT_EQ(received, captured);  // bit-exact s16le
  tail.assign(received.begin() + 4800, received.end());
  EXPECT_NEAR(test::PeakFrequency(tail, 950, 1050), 1000.0, 2.0);
}

// A DTMF station on a 44.1 kHz line input, read back from the UDP output
// by a test receiver, decodes to its digits.
TEST_F(AlsaFile, DtmfStationOnTheLineInputDecodesFromUdp) {
  const std::string digits = "0123456789*#ABCD";
  auto station = test::Dtmf(digits, 44100);
  station.insert(station.begin(), 4410, int16_t{0});
  WriteInfile(station);
  const size_t blocks = station.size() * 48000 / 44100 / kBlockSamples;
  const int rx = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(rx, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  getsockname(rx, reinterpret_cast<sockaddr*>(&addr), &len);
  int room = 1 << 22;  // the whole station at once (the file device is fast)
  setsockopt(rx, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
  timeval tv{5, 0};
  setsockopt(rx, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  UdpOutput udp(nullptr);
  std::string error, warning;
  ASSERT_TRUE(udp.Add({"127.0.0.1", ntohs(addr.sin_port)}, &error, &warning)) << error;
  AlsaOptions options;
  options.device = "tesstest";
  options.rate = 44100;
  AlsaSource source(options, nullptr);
  std::atomic<size_t> sent{0};
  source.Start([&](const Block& b) {
    if (sent.load() >= blocks) return;
    udp.Push(b);
    sent.fetch_add(1);
  });
  ASSERT_TRUE(WaitFor([&] { return sent.load() >= blocks; }));
  source.Stop();
  std::vector<int16_t> heard;
  uint8_t d[2048];
  for (size_t k = 0; k < blocks; ++k) {
    const ssize_t n = recv(rx, d, sizeof d, 0);
    ASSERT_EQ(n, 960) << k;
    for (ssize_t i = 0; i < n; i += 2) heard.push_back(int16_t(d[i] | (d[i + 1] << 8)));
  }
  close(rx);
  EXPECT_EQ(test::DecodeDtmf(heard), digits);
}

// The line input's device is missing (its file is gone): the status says so,
// the log says it once however often capture retries, and capture starts
// by itself when the device comes back.
TEST_F(AlsaFile, MissingDeviceIsRetriedUntilItComesBack) {
  Log log;
  AlsaOptions options;
  options.device = "tesstest";
  options.firstRetryNs = 20'000'000;
  options.maxRetryNs = 40'000'000;
  AlsaSource source(options, [&](const std::string& l) { log(l); });
  std::atomic<size_t> blocks{0};
  std::atomic<bool> firstMarked{false};
  source.Start([&](const Block& b) {
    if (blocks.fetch_add(1) == 0) firstMarked = b.discontinuity;
  });
  ASSERT_TRUE(WaitFor([&] { return source.Status().state == SourceState::kError; }));
  EXPECT_EQ(source.Status().text, "capture error: cannot open tesstest: No such file or directory");
  std::this_thread::sleep_for(200ms);  // several tries
  EXPECT_EQ(log.Lines().size(), 1u);
  EXPECT_EQ(blocks.load(), 0u);

  WriteInfile(test::Tone(500, 48000, 48000));
  ASSERT_TRUE(WaitFor([&] { return blocks.load() > 10; }));
  EXPECT_EQ(source.Status().text, "capturing");
  EXPECT_TRUE(firstMarked.load());
  source.Stop();
  const auto lines = log.Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "sound: capture error: cannot open tesstest: No such file or directory (retrying)");
  EXPECT_EQ(lines[1], "sound: capturing from tesstest at 48000 Hz");
  EXPECT_EQ(source.opens(), 1u);
}

// A device whose every call follows a script: how the capture thread meets
// the faults of real hardware.
struct Script {
  std::mutex m;
  std::deque<int> opens;  // result of each Open (0 or -errno); empty: 0
  std::deque<long> reads;  // result of each Read: > 0 frames of a ramp, or -errno; empty: 0 (nothing yet)
  std::vector<std::chrono::steady_clock::time_point> openTimes;
  int recovers = 0, closes = 0;
};

class ScriptedDevice : public PcmDevice {
 public:
  explicit ScriptedDevice(Script* s) : s_(s) {}
  int Open(const std::string&, uint32_t* rate, uint32_t* period) override {
    std::lock_guard lock(s_->m);
    s_->openTimes.push_back(std::chrono::steady_clock::now());
    *rate = 48000;
    *period = 480;
    if (s_->opens.empty()) return 0;
    int r = s_->opens.front();
    s_->opens.pop_front();
    return r;
  }
  long Read(int16_t* out, size_t frames, int, long* waiting) override {
    *waiting = 0;
    long r = 0;
    {
      std::lock_guard lock(s_->m);
      if (!s_->reads.empty()) {
        r = s_->reads.front();
        s_->reads.pop_front();
      }
    }
    if (r == 0) std::this_thread::sleep_for(1ms);
    for (long i = 0; i < r && size_t(i) < frames; ++i) out[i] = int16_t(i);
    return r;
  }
  int Recover(int) override {
    std::lock_guard lock(s_->m);
    ++s_->recovers;
    return 0;
  }
  void Close() override {
    std::lock_guard lock(s_->m);
    ++s_->closes;
  }
  std::string ErrorText(int e) override { return strerror(-e); }

 private:
  Script* s_;
};

TEST(AlsaFaults, OverrunGoesOnVanishedDeviceIsReopenedWithBackOff) {
  Script script;
  // Two blocks, an overrun, a block, then the device is unplugged; it
  // cannot be opened twice, then it is back with one more block.
  script.reads = {480, 480, -EPIPE, 480, -ENODEV};
  script.opens = {0, -ENODEV, -ENODEV, 0};
  Log log;
  AlsaOptions options;
  options.device = "hw:7,0";
  options.firstRetryNs = 20'000'000;
  options.maxRetryNs = 50'000'000;
  options.makeDevice = [&] { return std::make_unique<ScriptedDevice>(&script); };
  AlsaSource source(options, [&](const std::string& l) { log(l); });
  std::mutex m;
  std::vector<Block> got;
  source.Start([&](const Block& b) {
    std::lock_guard lock(m);
    got.push_back(b);
    if (got.size() == 3) {
      std::lock_guard slock(script.m);
      script.reads.push_back(480);  // read after the reopening
    }
  });
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard lock(m);
    return got.size() >= 4;
  }));
  EXPECT_EQ(source.Status().text, "capturing");
  source.Stop();
  EXPECT_EQ(source.overruns(), 1u);
  ASSERT_EQ(got.size(), 4u);
  // A new start after each loss of sound; the index counts on.
  const bool marks[4] = {true, false, true, true};
  for (size_t k = 0; k < 4; ++k) {
    EXPECT_EQ(got[k].discontinuity, marks[k]) << k;
    EXPECT_EQ(got[k].index, k * kBlockSamples);
  }
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{
                             "sound: capturing from hw:7,0 at 48000 Hz",
                             "sound: capture overrun on hw:7,0 (sound lost; capture goes on)",
                             "sound: capture error: hw:7,0: No such device (retrying)",
                             "sound: capture error: cannot open hw:7,0: No such device (retrying)",
                             "sound: capturing from hw:7,0 at 48000 Hz",
                         }));
  std::lock_guard lock(script.m);
  EXPECT_EQ(script.recovers, 1);
  ASSERT_EQ(script.openTimes.size(), 4u);
  // Waits of at least 20, 40 and 50 (the ceiling) ms between the tries.
  const int64_t least[3] = {20, 40, 50};
  for (size_t i = 0; i < 3; ++i)
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(script.openTimes[i + 1] - script.openTimes[i]).count(),
              least[i]);
}

// A device that stays open but sends nothing (a stalled USB device) is
// taken as gone after the stall time.
TEST(AlsaFaults, SilentDeviceIsTakenAsGone) {
  Script script;
  Log log;
  AlsaOptions options;
  options.device = "hw:8,0";
  options.stallNs = 50'000'000;
  options.firstRetryNs = 1'000'000'000;
  options.makeDevice = [&] { return std::make_unique<ScriptedDevice>(&script); };
  AlsaSource source(options, [&](const std::string& l) { log(l); });
  source.Start([](const Block&) {});
  ASSERT_TRUE(WaitFor([&] { return source.Status().state == SourceState::kError; }));
  EXPECT_EQ(source.Status().text, "capture error: hw:8,0 delivers no sound");
  const auto begun = std::chrono::steady_clock::now();
  source.Stop();  // during the back-off: returns without waiting for it
  EXPECT_LT(std::chrono::steady_clock::now() - begun, 900ms);
  EXPECT_EQ(source.Status().text, "no sound source");
}

}  // namespace
}  // namespace tess::sound
