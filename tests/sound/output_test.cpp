// The sound's ways out of the program: raw PCM over UDP to another
// program, and Ogg/Opus recordings in a directory of the user's.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "platform/files.h"
#include "sound/recorder.h"
#include "sound/udp_output.h"
#include "tones.h"

namespace tess::sound {
namespace {

namespace fs = std::filesystem;

// A literal IPv6 host needs brackets, since its own colons would hide where the port begins. The
// port must be 1 to 65535 in plain digits: 0, 65536 and 12a are refused, and so is 0007355,
// although its value would be in range.
TEST(UdpTarget, ParsesHostAndPort) {
  struct Case {
    const char* text;
    bool ok;
    const char* host;
    uint16_t port;
  };
  for (const Case& c : {Case{"127.0.0.1:7355", true, "127.0.0.1", 7355}, Case{"localhost:1", true, "localhost", 1},
                        Case{"[::1]:65535", true, "::1", 65535}, Case{"[fe80::1%lo]:9", true, "fe80::1%lo", 9},
                        Case{"127.0.0.1", false, "", 0}, Case{"127.0.0.1:", false, "", 0},
                        Case{":7355", false, "", 0}, Case{"host:0", false, "", 0}, Case{"host:65536", false, "", 0},
                        Case{"host:12a", false, "", 0}, Case{"::1:7355", false, "", 0}, Case{"[::1]7355", false, "", 0},
                        Case{"[::1]", false, "", 0}, Case{"host:0007355", false, "", 0}}) {
    SCOPED_TRACE(c.text);
    UdpTarget t;
    std::string error;
    EXPECT_EQ(ParseUdpTarget(c.text, &t, &error), c.ok);
    if (c.ok) {
      EXPECT_EQ(t.host, c.host);
      EXPECT_EQ(t.port, c.port);
    } else {
      // The refusal quotes the argument whole, whichever part of it was wrong.
      EXPECT_EQ(error, std::string("--audio-udp wants HOST:PORT, not '") + c.text + "'");
    }
  }
}

TEST(UdpOutput, WarnsWhenTheSoundLeavesTheMachine) {
  UdpOutput out(nullptr);
  std::string error, warning;
  ASSERT_TRUE(out.Add({"192.0.2.7", 7355}, &error, &warning));
  EXPECT_EQ(warning, "warning: --audio-udp 192.0.2.7:7355 is not a loopback address: the receiver's sound leaves this machine");
  for (const char* loop : {"127.0.0.1", "127.3.2.1", "::1", "::ffff:127.0.0.1"}) {
    // Drops the text left by the previous Add, so that the check for an empty warning judges this
    // address alone.
    warning.clear();
    ASSERT_TRUE(out.Add({loop, 7355}, &error, &warning)) << loop;
    EXPECT_EQ(warning, "") << loop;
  }
  // Names under .invalid are reserved and do not resolve. The resolver's reason differs between
  // systems, so only the start of the message is compared.
  EXPECT_FALSE(out.Add({"no-such-host.invalid", 7355}, &error, &warning));
  EXPECT_EQ(error.rfind("--audio-udp no-such-host.invalid:7355: ", 0), 0u) << error;
}

// A DTMF station through the UDP output, read by a test receiver on two
// ports at once (the option is repeatable) and decoded from the datagrams.
TEST(UdpOutput, DtmfStationDecodesFromTheDatagrams) {
  std::array<int, 2> rx{};
  UdpOutput out(nullptr);
  for (int& fd : rx) {
    fd = socket(AF_INET6, SOCK_DGRAM, 0);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // The bind left the port at 0, so the system chose one; getsockname reads it back into the
    // address that Add is given.
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    // All blocks are pushed before the first recv, so each socket has to hold the whole station.
    int room = 1 << 21;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
    // A datagram that does not arrive makes recv return -1 after 5 s, instead of hanging the test.
    timeval tv{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string error, warning;
    ASSERT_TRUE(out.Add({"::1", ntohs(a.sin6_port)}, &error, &warning)) << error;
  }
  const std::string digits = "1590*#AD";
  auto station = test::Dtmf(digits);
  // Fills up to whole blocks with silence, so that the copy below stays inside the vector. With
  // 480 samples to a block, 1000 samples become 1440; a length that is already whole, such as 960,
  // also gains a block and becomes 1440.
  station.resize((station.size() / kBlockSamples + 1) * kBlockSamples, 0);
  Block b;
  for (size_t at = 0; at < station.size(); at += kBlockSamples) {
    std::copy_n(&station[at], kBlockSamples, b.samples.begin());
    out.Push(b);
    // The index counts samples, not blocks: 0, 480, 960 and so on.
    b.index += kBlockSamples;
  }
  // Each block goes out once to each of the two targets, and the count covers both.
  EXPECT_EQ(out.sent(), 2 * station.size() / kBlockSamples);
  for (int fd : rx) {
    std::vector<int16_t> heard;
    uint8_t d[2048];
    for (size_t k = 0; k < station.size() / kBlockSamples; ++k) {
      const ssize_t n = recv(fd, d, sizeof d, 0);
      // One block is 480 samples of 2 bytes. 1472 is what a 1500-byte Ethernet packet leaves after
      // 20 bytes of IPv4 and 8 of UDP header.
      ASSERT_EQ(n, 960);  // at most 1472
      // Low byte first: 0x34 0x12 gives 0x1234, and 0xFF 0xFF gives -1 through the cast to
      // int16_t.
      for (ssize_t i = 0; i < n; i += 2) heard.push_back(int16_t(d[i] | (d[i + 1] << 8)));
    }
    close(fd);
    EXPECT_EQ(test::DecodeDtmf(heard), digits);
  }
}

// Nobody listening yet: every datagram is refused, said once.
TEST(UdpOutput, RefusedDatagramsAreLoggedOnce) {
  // Borrows a port number from the system by binding to it, then gives it up, so that sends to it
  // meet a closed port.
  const int probe = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(probe, reinterpret_cast<sockaddr*>(&a), &len);
  close(probe);  // the port is free now: nobody reads it
  std::vector<std::string> lines;
  UdpOutput out([&](const std::string& l) { lines.push_back(l); });
  std::string error, warning;
  ASSERT_TRUE(out.Add({"127.0.0.1", ntohs(a.sin_port)}, &error, &warning));
  Block b;
  for (int i = 0; i < 20; ++i) out.Push(b);
  // The system reports a refusal on a later call on the socket, not on the send that caused it, so
  // the exact number of failures is not fixed.
  EXPECT_GT(out.failed(), 0u);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "sound: --audio-udp 127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + ": Connection refused");
}

class Recording : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the real name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/tess-rec-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Pushes a tone as the sound thread does, but (the test being faster
  // than real time) lets the writer catch up after each second, so that
  // the recorder's 2 s queue does not overflow.
  void Feed(Recorder& r, double seconds, double hz = 1000) {
    const auto tone = test::Tone(hz, 48000, size_t(seconds * 48000));
    Block b;
    uint64_t pushed = 0;
    // A tail shorter than a block is not pushed.
    for (size_t at = 0; at + kBlockSamples <= tone.size(); at += kBlockSamples) {
      std::copy_n(&tone[at], kBlockSamples, b.samples.begin());
      r.Push(b);
      b.index += kBlockSamples;
      if (++pushed % 100 == 0) {
        // Waits until samples written and samples dropped together account for all that was
        // pushed. It gives up after about 5 s, and at once when the recorder is not recording, so
        // a failed recording does not slow the caller. The count starts at 0 in each call, so a
        // second Feed into the same recording would find the total already reached and not wait.
        for (int i = 0; i < 5000 && r.Status().state == RecorderState::kRecording &&
                        r.Status().samples + r.Status().droppedBlocks * kBlockSamples < pushed * kBlockSamples;
             ++i)
          usleep(1000);
      }
    }
  }
  // The lock is shared with Lines(), because the recorder may log while the test reads. The
  // function keeps a pointer to the fixture, so a Recorder must not outlive the test.
  std::function<void(const std::string&)> Logger() {
    return [this](const std::string& l) {
      std::lock_guard lock(m_);
      lines_.push_back(l);
    };
  }
  std::vector<std::string> Lines() {
    std::lock_guard lock(m_);
    return lines_;
  }
  fs::path dir_;
  std::mutex m_;
  std::vector<std::string> lines_;
  const RecordingTags tags_{145500000, "FMN", 1798138991};  // 2026-12-24T19:03:11Z
};

// Collects standard output until the command closes it. The exit status is dropped, so callers
// judge by the text, and must add 2>&1 to see errors.
std::string Output(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// The time is written with hyphens in place of colons. Characters that do not suit a file name are
// left out of the mode: "c/w " becomes "cw", as its slash would otherwise split the path.
TEST_F(Recording, NameCarriesStartFrequencyAndMode) {
  EXPECT_EQ(RecordingName(tags_), "2026-12-24T19-03-11Z_145500000_FMN.opus");
  EXPECT_EQ(RecordingName({7050000, "c/w ", 0}), "1970-01-01T00-00-00Z_7050000_cw.opus");
}

// The file that libsndfile reads back: its length and its tags.
TEST_F(Recording, FileHasTheDurationAndTags) {
  if (system("command -v sndfile-info >/dev/null") != 0) GTEST_SKIP() << "no sndfile-info (sndfile-programs)";
  Recorder r(Logger());
  std::string error;
  ASSERT_TRUE(r.Start(dir_.string(), tags_, &error)) << error;
  const std::string path = (dir_ / "2026-12-24T19-03-11Z_145500000_FMN.opus").string();
  EXPECT_EQ(r.Status().path, path);
  EXPECT_EQ(r.Status().text, "recording");
  Feed(r, 3.0);
  r.Stop();
  EXPECT_EQ(r.Status().samples, 3u * 48000u);
  EXPECT_EQ(r.Status().text, "not recording");
  struct stat st {};
  ASSERT_EQ(lstat(path.c_str(), &st), 0);
  // The mask can be read only by setting it: umask returns the one the file was made under and
  // leaves 022 in force. With an earlier mask of 077 the expected mode would be 0600.
  EXPECT_EQ(st.st_mode & 0777, 0644u & ~umask(022));
  const std::string info = Output("sndfile-info '" + path + "' 2>&1");
  const size_t at = info.find("Duration    : ");
  ASSERT_NE(at, std::string::npos) << info;
  int h = 0, m = 0;
  double s = 0;
  ASSERT_EQ(sscanf(info.c_str() + at, "Duration    : %d:%d:%lf", &h, &m, &s), 3) << info;
  EXPECT_NEAR(h * 3600 + m * 60 + s, 3.0, 0.15) << info;
  EXPECT_NE(info.find("Sample Rate : 48000"), std::string::npos) << info;
  EXPECT_NE(info.find("Channels    : 1"), std::string::npos) << info;
  for (const char* tag : {"TITLE=145.500000 MHz FMN", "FREQUENCY=145500000", "MODE=FMN", "DATE=2026-12-24T19:03:11Z"})
    EXPECT_NE(info.find(tag), std::string::npos) << tag << "\n" << info;
  EXPECT_EQ(Lines(), std::vector<std::string>{"sound: recording to " + path});
}

// An existing name, even a link to somewhere else, is left alone: the
// recording takes the next free name.
TEST_F(Recording, NeverWritesOverAnExistingName) {
  const fs::path base = dir_ / "2026-12-24T19-03-11Z_145500000_FMN.opus";
  const fs::path target = dir_ / "precious";
  std::ofstream(target) << "keep";
  // Opening this name for writing would follow the link and destroy the target's text. With -2
  // taken as well, the first free name is -3.
  fs::create_symlink(target, base);
  std::ofstream(dir_ / "2026-12-24T19-03-11Z_145500000_FMN-2.opus") << "keep too";
  Recorder r(Logger());
  std::string error;
  ASSERT_TRUE(r.Start(dir_.string(), tags_, &error)) << error;
  Feed(r, 0.2);
  r.Stop();
  EXPECT_EQ(r.Status().path, (dir_ / "2026-12-24T19-03-11Z_145500000_FMN-3.opus").string());
  std::string text;
  std::getline(std::ifstream(target), text);
  EXPECT_EQ(text, "keep");
  EXPECT_TRUE(fs::is_symlink(base));
  EXPECT_GT(fs::file_size(dir_ / "2026-12-24T19-03-11Z_145500000_FMN-3.opus"), 100u);
}

TEST_F(Recording, MissingDirectoryIsRefusedWithOneLine) {
  Recorder r(Logger());
  std::string error;
  EXPECT_FALSE(r.Start((dir_ / "gone").string(), tags_, &error));
  const std::string want = "recording not started: cannot open directory " + (dir_ / "gone").string() +
                           ": No such file or directory";
  EXPECT_EQ(error, want);
  EXPECT_EQ(r.Status().state, RecorderState::kFailed);
  EXPECT_EQ(r.Status().text, want);
  // A tenth of a second is 10 blocks, too few to reach Feed's wait.
  Feed(r, 0.1);  // the sound thread goes on pushing: nothing happens
  EXPECT_EQ(Lines(), std::vector<std::string>{"sound: " + want});
}

// A disk that fills after a few kilobytes, through the files layer's seam.
class FullDisk : public files::FileSystem {
 public:
  ssize_t Write(int fd, const void* data, size_t size, off_t offset) override {
    if (written + size > 3000) {
      errno = ENOSPC;
      return -1;
    }
    written += size;
    return files::FileSystem::Write(fd, data, size, offset);
  }
  size_t written = 0;
};

TEST_F(Recording, FullDiskStopsTheRecordingAndNotTheCaller) {
  FullDisk disk;
  // Declared after the disk and before the recorder: destruction runs backwards, so the recorder
  // goes while the replacement is still in place, and the disk goes last.
  files::ScopedFileSystem scoped(&disk);
  Recorder r(Logger());
  std::string error;
  ASSERT_TRUE(r.Start(dir_.string(), tags_, &error)) << error;
  Feed(r, 5.0);  // the caller pushes on, unaware
  r.Stop();
  const RecorderStatus st = r.Status();
  // Stop after a failure keeps the failed state and its reason, and adds no line to the log.
  EXPECT_EQ(st.state, RecorderState::kFailed);
  EXPECT_EQ(st.text, "recording stopped: No space left on device");
  EXPECT_LT(st.samples, 5u * 48000u);
  const auto lines = Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], "sound: recording stopped: " + st.path + ": No space left on device");
  // A new recording can start once there is room again.
  disk.written = 0;
  // The mode differs from the first recording's, so this one gets a name of its own.
  ASSERT_TRUE(r.Start(dir_.string(), {tags_.frequencyHz, "AM", tags_.startUnixSeconds}, &error)) << error;
  r.Stop();
  EXPECT_EQ(r.Status().state, RecorderState::kIdle);
}

// A disk that stops answering (a stalled network mount): the sound thread
// never waits for it; the recorder's queue loses the oldest sound, counts
// it, and says so when the recording ends.
class StalledDisk : public files::FileSystem {
 public:
  ssize_t Write(int fd, const void* data, size_t size, off_t offset) override {
    std::unique_lock lock(m);
    cv.wait(lock, [this] { return !stalled; });
    return files::FileSystem::Write(fd, data, size, offset);
  }
  void Release() {
    {
      // Set under the lock, so that a Write between testing the flag and going to sleep cannot
      // miss the wake-up.
      std::lock_guard lock(m);
      stalled = false;
    }
    cv.notify_all();
  }
  std::mutex m;
  std::condition_variable cv;
  bool stalled = true;
};

TEST_F(Recording, StalledDiskLosesOldestSoundAndNeverStallsTheCaller) {
  StalledDisk disk;
  files::ScopedFileSystem scoped(&disk);
  Recorder r(Logger());
  std::string error;
  // The disk is already stalled here, so Start must succeed without waiting for any write.
  ASSERT_TRUE(r.Start(dir_.string(), tags_, &error)) << error;
  Block b;
  // 500 blocks are 5 s against a queue of 2 s, so roughly 300 are lost. The exact number depends
  // on what the writer had already taken, hence the check for more than 0.
  for (int k = 0; k < 500; ++k) r.Push(b);  // returns although nothing can be written
  // Has to come before Stop, which lets the writer finish what is queued and would otherwise wait
  // on the stalled disk.
  disk.Release();
  r.Stop();
  const RecorderStatus st = r.Status();
  EXPECT_EQ(st.state, RecorderState::kIdle);
  EXPECT_GT(st.droppedBlocks, 0u);
  // Every block is either written or counted as lost: 200 written and 300 dropped would give 96000
  // + 144000 = 240000 samples.
  EXPECT_EQ(st.samples + st.droppedBlocks * kBlockSamples, 500u * kBlockSamples);
  const auto lines = Lines();
  ASSERT_EQ(lines.size(), 2u);
  // A block lasts 10 ms, so 300 lost blocks are reported as 3000 ms.
  EXPECT_EQ(lines[1], "sound: recording " + st.path + ": " + std::to_string(st.droppedBlocks * 10) +
                          " ms of sound lost (the disk did not keep up)");
}

}  // namespace
}  // namespace tess::sound
