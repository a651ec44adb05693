#include "sim/rig_host.h"

#include <errno.h>
#include <poll.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>

#include "host/tty.h"
#include "host/tty_backend.h"
#include "pc/serial_backend.h"
#include "sim/serial_unit.h"

namespace tess::sim {

namespace {

uint64_t MonotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

void AddComPort(SimOptions* options, int com) {
  if (std::find(options->comPorts.begin(), options->comPorts.end(), com) == options->comPorts.end()) {
    options->comPorts.push_back(com);
  }
}

// The PC's end of the unit's line, as the pty master: what the unit sends
// goes out to whoever has the slave open. Without a client the kernel
// refuses the write; those bytes had no one to hear them.
class PtyLine : public pc::SerialLine {
 public:
  explicit PtyLine(int fd) : fd_(fd) {}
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
  uint64_t Dropped() const { return dropped_; }

 private:
  int fd_;
  std::deque<uint8_t> out_;
  uint64_t sent_ = 0;
  uint64_t dropped_ = 0;
};

}  // namespace

void PrepareHostTtys(SimOptions* options) {
  if (options->ttys.empty()) return;
  options->realtime = true;
  for (const auto& [com, path] : options->ttys) AddComPort(options, com);
}

bool ConnectHostTtys(Rig& rig, const std::function<void(const std::string&)>& log, std::string* error) {
  for (const auto& [com, path] : rig.options().ttys) {
    host::TtyConfig config;
    config.log = [log, &rig](const std::string& text) {
      rig.log().Event(text);
      if (log) log(text);
    };
    auto bridge = std::make_shared<host::TtyBackend>(rig.machine(), path, "COM" + std::to_string(com), config);
    if (!rig.AttachSerialBackend(com, bridge)) {
      *error = "--tty com" + std::to_string(com) + ": COM" + std::to_string(com) + " is not fitted";
      return false;
    }
  }
  return true;
}

bool ServePty(const SimOptions& options, const ServeConfig& config, std::string* error, ServeReport* report) {
  ServeReport local;
  ServeReport& r = report != nullptr ? *report : local;
  auto say = [&](const std::string& text) {
    if (config.log) config.log(text);
  };
  if (options.none) {
    *error = "--serve-pty serves a receiver; it does not go with --none";
    return false;
  }
  if (!options.ttys.empty()) {
    *error = "--serve-pty does not go with --tty";
    return false;
  }
  const std::string& link = options.servePty;

  // The unit on the port --at names (COM1 if it names none). The machine
  // under it keeps the virtual clock, moved on here with the wall clock.
  SimOptions o = options;
  o.realtime = false;
  if (o.comPort == 0) o.comPort = 1;
  AddComPort(&o, o.comPort);
  Rig rig(o);
  if (!rig.error().empty()) {
    *error = rig.error();
    return false;
  }
  SerialUnit* unit = rig.serialUnit();
  if (unit == nullptr) {
    *error = "no external unit to serve";
    return false;
  }

  struct stat st {};
  if (lstat(link.c_str(), &st) == 0) {
    *error = link + " already exists";
    return false;
  }
  int master = -1;
  std::string slave;
  int e = host::OpenPtyMaster(&master, &slave);
  if (e != 0) {
    *error = std::string("cannot create a pty: ") + std::strerror(e);
    return false;
  }
  if (symlink(slave.c_str(), link.c_str()) != 0) {
    *error = "cannot create " + link + ": " + std::strerror(errno);
    close(master);
    return false;
  }

  PtyLine line(master);
  unit->Connect(&line);
  // A pty carries no RTS: the unit may always send.
  unit->SetModemControl(true, true);
  pc::Machine& machine = rig.machine();
  if (config.ready) config.ready(slave);
  rig.log().Event("serving on " + slave);

  const uint64_t start = MonotonicNs();
  bool inSession = false;
  bool hungUp = false;  // the master reports the last client gone
  uint64_t lastEnd = 0;
  auto elapsed = [&] { return MonotonicNs() - start; };

  while (config.stop == nullptr || *config.stop == 0) {
    uint64_t now = elapsed();
    if (now > machine.NowNs()) machine.Step(now - machine.NowNs());
    line.Flush();
    if (now >= config.lifetimeNs) {
      say("lifetime bound reached");
      break;
    }
    if (!inSession && r.sessions == 0 && now >= config.firstClientNs) {
      say("no client came");
      break;
    }
    if (!inSession && r.sessions > 0 && now - lastEnd >= config.idleNs) {
      say("no client for a while after the last session");
      break;
    }

    // A master whose client has gone reports POLLHUP at once, until the
    // next client opens the slave: look without waiting and nap instead.
    // Otherwise wait for a byte or for the unit's next event, whichever is
    // first (its echoes and replies are events on the machine's queue).
    uint64_t wait = 100 * 1000000ull;
    if (hungUp || line.Pending()) wait = line.Pending() ? 1000000ull : 0;
    uint64_t due = machine.NextEventDueNs();
    if (due != UINT64_MAX) wait = std::min(wait, due > now ? due - now : 0);
    timespec timeout{static_cast<time_t>(wait / 1000000000ull), static_cast<long>(wait % 1000000000ull)};
    pollfd p{master, POLLIN, 0};
    int n = ppoll(&p, 1, &timeout, nullptr);
    if (n < 0) {
      if (errno == EINTR) continue;
      say(std::string("poll: ") + std::strerror(errno));
      break;
    }
    bool hup = n > 0 && (p.revents & POLLHUP) != 0;
    if (hungUp && !hup) {
      // The slave is open again: a new client.
      hungUp = false;
      inSession = true;
      rig.log().Event("client connected");
      unit->StartSession();
    }
    if (n > 0 && (p.revents & POLLIN) != 0) {
      uint8_t buf[256];
      ssize_t got = read(master, buf, sizeof buf);
      if (got > 0) {
        if (!inSession) {
          inSession = true;
          rig.log().Event("client connected");
          unit->StartSession();
        }
        r.bytesIn += static_cast<uint64_t>(got);
        now = elapsed();
        if (now > machine.NowNs()) machine.Step(now - machine.NowNs());
        // Each byte reaches the unit at the unit's own rate: the pty
        // carries bytes, not bit timing.
        for (ssize_t i = 0; i < got; ++i) unit->Transmit(buf[i], unit->Divisor());
        continue;
      }
    }
    if (hup && !hungUp) {
      hungUp = true;
      if (inSession) {
        inSession = false;
        ++r.sessions;
        lastEnd = elapsed();
        line.Discard();
        // Nothing the last client set off is sent on to nobody.
        unit->StartSession();
        rig.log().Event("client closed");
        say("session " + std::to_string(r.sessions) + " ended");
        rig.SaveState();
      }
    }
    if (hungUp) {
      timespec nap{0, 20000000};
      nanosleep(&nap, nullptr);
    }
  }

  r.bytesOut = line.Sent();
  char target[4096];
  ssize_t len = readlink(link.c_str(), target, sizeof target - 1);
  if (len >= 0 && std::string(target, static_cast<size_t>(len)) == slave) unlink(link.c_str());
  close(master);
  rig.SaveState();
  if (!rig.error().empty()) say(rig.error());
  return true;
}

}  // namespace tess::sim
