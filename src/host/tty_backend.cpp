#include "host/tty_backend.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <sys/file.h>

#include <cstring>

#include "host/device_access.h"
#include "pc/machine.h"
#include "platform/cleanup.h"
#include "platform/files.h"
#include "pc/uart8250.h"

namespace tess::host {

namespace {

std::string ErrorText(int error) { return std::strerror(error); }

// Least time between two looks at the device.
constexpr uint64_t kReadIntervalNs = 20000;

}  // namespace

TtyBackend::TtyBackend(pc::Machine& machine, std::string path, std::string name, TtyConfig config)
    : machine_(machine),
      path_(std::move(path)),
      name_(std::move(name)),
      config_(std::move(config)),
      modem_(config_.modem != nullptr ? config_.modem : &SystemModemIo()) {
  machine_.AddPoller([this] { return Poll(); });
  // An idle machine naps; a byte arriving ends the nap. Only while nothing
  // is waiting here: bytes already read ahead are handed over on their own
  // schedule, and a ready descriptor would only end every nap at once.
  machine_.AddWakeSource([this] { return Usable() && rx_.empty() ? fd_ : -1; });
}

TtyBackend::~TtyBackend() { Close(); }

void TtyBackend::Log(const std::string& text) {
  if (config_.log) config_.log(name_ + " (" + path_ + "): " + text);
}

void TtyBackend::Connect(pc::SerialLine* line) { line_ = line; }

bool TtyBackend::Refuse(const std::string& why) {
  openFailed_ = true;
  problem_ = why;
  Log(why);
  return false;
}

bool TtyBackend::EnsureOpen() {
  if (tried_) return Usable();
  tried_ = true;
  // With the real user's rights: a set-user-id start opens no device its
  // caller could not open himself.
  int fd = -1;
  int error = 0;
  {
    files::RealUserRights user;
    if (user.ok()) {
      fd = RetryOpen(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
      error = errno;
    } else {
      error = EPERM;
    }
  }
  if (fd < 0) return Refuse(DescribeOpenFailure(path_, error, config_.comPort));
  // The device's own lock, for every program that locks serial devices with
  // flock(), and its note for whoever is refused (host/lock.h). Not the
  // terminal's exclusive mode: on a pty it outlives a holder that is killed
  // while the other end stays open, and would lock the next client out.
  if (!config_.lockProgram.empty()) {
    ClaimResult claim = ClaimDevice(fd, &lock_, config_.lockDir, DeviceLockName(path_), config_.lockProgram);
    if (!claim.ok) {
      close(fd);
      return Refuse(claim.message);
    }
  }
  termios old{};
  error = RetryTcGetAttr(fd, &old);
  if (error != 0) {
    close(fd);
    lock_.Release();
    return Refuse("not a terminal device: " + ErrorText(error));
  }
  fd_ = fd;
  saved_ = old;
  haveSaved_ = true;
  // A stop signal puts the device's settings back too.
  terminalSlot_ = cleanup::NoteTerminal(fd_, saved_);
  ApplyLine();
  if (lineRefused_) {
    // A device that cannot run raw at the rate asked for is of no use; put
    // its settings back and leave it.
    Close();
    openFailed_ = true;
    problem_ = "the device does not take the line settings";
    return false;
  }
  // Whatever sat in the device's buffers from before is not for us.
  while (tcflush(fd_, TCIOFLUSH) != 0 && errno == EINTR) {
  }
  // The kernel raised DTR and RTS on open; the lines follow the UART's modem
  // control register from the start. This also finds out whether the device
  // has modem lines at all.
  ApplyModemLines();
  if (modemLines_) QueryCts();
  if (!modemLines_ && line_ != nullptr) line_->SetCts(true);
  return Usable();
}

void TtyBackend::Close() {
  if (fd_ < 0) return;
  if (!hungUp_) {
    // Let what was written leave at the rate it was written at before the
    // old settings come back. Flow control is off, so this ends.
    while (tcdrain(fd_) != 0 && errno == EINTR) {
    }
    if (haveSaved_) RetryTcSetAttr(fd_, saved_);
  }
  cleanup::ForgetTerminal(terminalSlot_);
  terminalSlot_ = -1;
  close(fd_);
  fd_ = -1;
  lock_.Release();
  tx_.clear();
  rx_.clear();
}

void TtyBackend::SetLineParameters(uint16_t divisor, uint8_t lineControl) {
  divisor_ = divisor;
  lineControl_ = lineControl;
  if (!EnsureOpen()) return;
  ApplyLine();
}

void TtyBackend::ApplyLine() {
  if (!Usable()) return;
  if (lineApplied_ && appliedDivisor_ == divisor_ && appliedLineControl_ == lineControl_) return;
  // Divisor 0 (never programmed) and rates termios has no constant for keep
  // the device at what it has; only the first push must set something.
  speed_t speed = SpeedForDivisor(divisor_);
  if (speed == B0) {
    if (lineApplied_) {
      if (divisor_ != unsupportedDivisor_) {
        unsupportedDivisor_ = divisor_;
        Log("rate 115200/" + std::to_string(divisor_) + " has no host equivalent; line left as it was");
      }
      return;
    }
    speed = B9600;
  }
  termios current{};
  int error = RetryTcGetAttr(fd_, &current);
  if (error != 0) {
    HangUp("cannot read line settings: " + ErrorText(error));
    return;
  }
  termios wanted = RawLineSettings(current, speed, lineControl_);
  error = RetryTcSetAttr(fd_, wanted);
  termios actual{};
  if (error == 0) error = RetryTcGetAttr(fd_, &actual);
  if (error != 0 || !SettingsTaken(wanted, actual)) {
    lineRefused_ = true;
    Log(error != 0 ? "line settings refused: " + ErrorText(error)
                   : "line settings not taken (divisor " + std::to_string(divisor_) + ")");
    return;
  }
  ++linePushes_;
  unsupportedDivisor_ = 0xFFFF;
  lineApplied_ = true;
  lineRefused_ = false;
  appliedDivisor_ = divisor_;
  appliedLineControl_ = lineControl_;
}

void TtyBackend::SetModemControl(bool dtr, bool rts) {
  dtr_ = dtr;
  rts_ = rts;
  if (!EnsureOpen()) return;
  ApplyModemLines();
}

void TtyBackend::ModemFailure(int error) {
  if (MeansNoModemLines(error)) {
    // A pty: remembered, no further modem ioctls.
    if (modemLines_) {
      modemLines_ = false;
      if (line_ != nullptr) line_->SetCts(true);
    }
    return;
  }
  if (error == EIO || error == ENODEV || error == ENXIO) {
    HangUp("modem lines: " + ErrorText(error));
    return;
  }
  Log("modem line ioctl failed: " + ErrorText(error));
}

void TtyBackend::ApplyModemLines() {
  if (!Usable() || !modemLines_) return;
  int on = (dtr_ ? TIOCM_DTR : 0) | (rts_ ? TIOCM_RTS : 0);
  int off = (dtr_ ? 0 : TIOCM_DTR) | (rts_ ? 0 : TIOCM_RTS);
  int error = 0;
  if (on != 0) {
    do {
      error = modem_->Set(fd_, on);
    } while (error == EINTR);
    if (error != 0) {
      ModemFailure(error);
      return;
    }
  }
  if (off != 0) {
    do {
      error = modem_->Clear(fd_, off);
    } while (error == EINTR);
    if (error != 0) ModemFailure(error);
  }
}

void TtyBackend::QueryCts() {
  if (!Usable() || !modemLines_) return;
  lastCtsQueryNs_ = machine_.NowNs();
  ctsPolled_ = true;
  ++ctsQueries_;
  int bits = 0;
  int error;
  do {
    error = modem_->Get(fd_, &bits);
  } while (error == EINTR);
  if (error != 0) {
    ModemFailure(error);
    return;
  }
  bool cts = (bits & TIOCM_CTS) != 0;
  if (cts != cts_) {
    cts_ = cts;
    if (line_ != nullptr) line_->SetCts(cts_);
  }
}

void TtyBackend::HangUp(const std::string& why) {
  if (hungUp_) return;
  hungUp_ = true;
  rx_.clear();
  tx_.clear();
  Log("hung up (" + why + "); the line is silent from now on");
  // A real line that is gone asserts nothing; a pty never had CTS to lose.
  if (modemLines_ && cts_) {
    cts_ = false;
    if (line_ != nullptr) line_->SetCts(false);
  }
}

void TtyBackend::Transmit(uint8_t byte, uint16_t divisor) {
  (void)divisor;  // the device runs at the rate the line settings gave it
  if (!EnsureOpen()) return;
  tx_.push_back(byte);
  FlushOutput();
}

void TtyBackend::FlushOutput() {
  while (Usable() && !tx_.empty()) {
    uint8_t chunk[256];
    size_t n = 0;
    for (; n < sizeof chunk && n < tx_.size(); ++n) chunk[n] = tx_[n];
    ssize_t w = write(fd_, chunk, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      if (WouldBlock(errno)) return;  // the rest goes on the next poll
      HangUp("write: " + ErrorText(errno));
      return;
    }
    tx_.erase(tx_.begin(), tx_.begin() + w);
  }
}

bool TtyBackend::ReadDevice() {
  if (!Usable() || rx_.size() >= config_.readAhead) return false;
  // One poll per turn when nothing comes: it also tells that the other side
  // has gone, which a read with VMIN = VTIME = 0 does not (it returns 0).
  pollfd p{fd_, POLLIN, 0};
  int r;
  do {
    r = poll(&p, 1, 0);
  } while (r < 0 && errno == EINTR);
  if (r <= 0) return false;
  if ((p.revents & POLLIN) == 0) {
    if ((p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) HangUp("the other side has gone");
    return false;
  }
  uint8_t buf[512];
  size_t room = config_.readAhead - rx_.size();
  ssize_t n;
  do {
    n = read(fd_, buf, room < sizeof buf ? room : sizeof buf);
  } while (n < 0 && errno == EINTR);
  if (n > 0) {
    rx_.insert(rx_.end(), buf, buf + n);
    return true;
  }
  if (n == 0) {
    if ((p.revents & POLLHUP) != 0) HangUp("end of file");
    return false;
  }
  if (WouldBlock(errno)) return false;
  HangUp("read: " + ErrorText(errno));
  return false;
}

bool TtyBackend::DeliverOne() {
  if (rx_.empty() || line_ == nullptr) return false;
  // The UART keeps one received byte; the handler takes it when the
  // processor takes the interrupt, which it can at once only with the
  // interrupt flag set and no handler running. Until then the byte stays on
  // the wire, and bytes follow each other no faster than one character time.
  if (!machine_.InterruptsEnabled() || machine_.InInterruptHandler()) return false;
  uint64_t now = machine_.NowNs();
  if (now < nextDeliveryNs_) return false;
  uint8_t byte = rx_.front();
  rx_.pop_front();
  nextDeliveryNs_ = now + pc::CharacterTimeNs(divisor_, lineControl_);
  // Wake the machine when the next byte may go, not at its next idle nap.
  if (!rx_.empty()) machine_.ScheduleAt(nextDeliveryNs_, [] {});
  line_->LineReceive(byte, divisor_);
  return true;
}

bool TtyBackend::Poll() {
  if (!Usable()) return false;
  bool active = false;
  if (!tx_.empty()) FlushOutput();
  // The driver makes platform calls in bursts microseconds apart (an
  // interrupt handler, a polling loop before it naps); looking at the device
  // once per burst is enough and saves a system call on every one of them.
  uint64_t now = machine_.NowNs();
  if (!lookedYet_ || now - lastReadNs_ >= kReadIntervalNs) {
    lookedYet_ = true;
    lastReadNs_ = now;
    if (ReadDevice()) active = true;
  }
  if (DeliverOne()) active = true;
  if (modemLines_ && Usable() && machine_.NowNs() - lastCtsQueryNs_ >= config_.ctsPollIntervalNs) {
    bool before = cts_;
    QueryCts();
    if (cts_ != before) active = true;
  }
  return active;
}

}  // namespace tess::host
