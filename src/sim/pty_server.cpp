#include "sim/pty_server.h"

#include <errno.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <deque>

#include "host/tty.h"
#include "pc/serial_backend.h"
#include "sim/serial_unit.h"

namespace tess::sim {

namespace {

timespec TimespecOf(uint64_t ns) {
  return timespec{static_cast<time_t>(ns / 1000000000ull), static_cast<long>(ns % 1000000000ull)};
}

}  // namespace

// The PC's end of the unit's line, as the pty master: what the unit sends
// goes out to whoever has the slave open. Without a client the kernel
// refuses the write; those bytes had no one to hear them.
class PtyServer::Line : public pc::SerialLine {
 public:
  explicit Line(int fd) : fd_(fd) {}
  void LineReceive(uint8_t byte, uint16_t) override {
    out_.push_back(byte);
    Flush();
  }
  void SetCts(bool) override {}  // a pty carries no modem lines

  void Flush() {
    while (!out_.empty()) {
      uint8_t chunk[256];
      size_t n = std::min(out_.size(), sizeof chunk);
      std::copy(out_.begin(), out_.begin() + static_cast<std::ptrdiff_t>(n), chunk);
      ssize_t w = write(fd_, chunk, n);
      if (w < 0 && errno == EINTR) continue;
      if (w < 0 && host::WouldBlock(errno)) return;  // the rest on the next turn
      if (w < 0) {
        dropped_ += out_.size();
        out_.clear();
        return;
      }
      sent_ += static_cast<uint64_t>(w);
      out_.erase(out_.begin(), out_.begin() + w);
    }
  }
  bool Pending() const { return !out_.empty(); }
  void Discard() {
    dropped_ += out_.size();
    out_.clear();
  }
  uint64_t Sent() const { return sent_; }

 private:
  int fd_;
  std::deque<uint8_t> out_;
  uint64_t sent_ = 0;
  uint64_t dropped_ = 0;
};

PtyServer::PtyServer(Rig& rig, SerialUnit& unit, int master, const ServeConfig& config, ServeReport& report)
    : rig_(rig),
      unit_(unit),
      master_(master),
      config_(config),
      report_(report),
      line_(std::make_unique<Line>(master)) {
  unit_.Connect(line_.get());
  // A pty carries no RTS: the unit may always send.
  unit_.SetModemControl(true, true);
}

PtyServer::~PtyServer() { unit_.Connect(nullptr); }

uint64_t PtyServer::BytesOut() const { return line_->Sent(); }

uint64_t PtyServer::Elapsed() const { return rig_.machine().WallNs() - start_; }

void PtyServer::Say(const std::string& text) const {
  if (config_.log) config_.log(text);
}

void PtyServer::BeginSession() {
  inSession_ = true;
  rig_.log().Event("client connected");
  unit_.StartSession();
}

void PtyServer::EndSession() {
  inSession_ = false;
  ++report_.sessions;
  lastEnd_ = Elapsed();
  line_->Discard();
  // Nothing the last client set off is sent on to nobody.
  unit_.StartSession();
  rig_.log().Event("client closed");
  Say("session " + std::to_string(report_.sessions) + " ended");
  rig_.SaveState();
}

bool PtyServer::Step() {
  pc::Machine& machine = rig_.machine();
  if (!started_) {
    started_ = true;
    start_ = machine.WallNs();
  }
  machine.CatchUpWithWallClock();
  line_->Flush();
  const uint64_t now = Elapsed();
  if (now >= config_.lifetimeNs) {
    Say("lifetime bound reached");
    return false;
  }
  if (!inSession_ && report_.sessions == 0 && now >= config_.firstClientNs) {
    Say("no client came");
    return false;
  }
  if (!inSession_ && report_.sessions > 0 && now - lastEnd_ >= config_.idleNs) {
    Say("no client for a while after the last session");
    return false;
  }

  // With the client gone, look without waiting (and nap below); otherwise
  // wait for a byte or for the unit's next event, whichever is first (its
  // echoes and replies are events on the machine's queue).
  uint64_t wait = kQuietWaitNs;
  if (hungUp_ || line_->Pending()) wait = line_->Pending() ? kRetryWriteNs : 0;
  const uint64_t due = machine.NextEventDueNs();
  const uint64_t machineNow = machine.NowNs();
  if (due != UINT64_MAX) wait = std::min(wait, due > machineNow ? due - machineNow : 0);
  timespec timeout = TimespecOf(wait);
  pollfd p{master_, POLLIN, 0};
  int n = ppoll(&p, 1, &timeout, nullptr);
  if (n < 0) {
    if (errno == EINTR) return true;
    Say(std::string("poll: ") + std::strerror(errno));
    return false;
  }
  const bool hup = n > 0 && (p.revents & POLLHUP) != 0;
  if (hungUp_ && !hup) {
    // The slave is open again: a new client.
    hungUp_ = false;
    BeginSession();
  }
  if (n > 0 && (p.revents & POLLIN) != 0) {
    uint8_t buf[256];
    ssize_t got = read(master_, buf, sizeof buf);
    if (got > 0) {
      if (!inSession_) BeginSession();
      report_.bytesIn += static_cast<uint64_t>(got);
      machine.CatchUpWithWallClock();
      // Each byte reaches the unit at the unit's own rate: the pty carries
      // bytes, not bit timing.
      for (ssize_t i = 0; i < got; ++i) unit_.Transmit(buf[i], unit_.Divisor());
      return true;
    }
  }
  if (hup && !hungUp_) {
    hungUp_ = true;
    if (inSession_) EndSession();
  }
  if (hungUp_) {
    timespec nap = TimespecOf(kNoClientNapNs);
    nanosleep(&nap, nullptr);
  }
  return true;
}

}  // namespace tess::sim
