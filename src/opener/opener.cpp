#include "opener/opener.h"

#include <cstring>
#include <string_view>

#include "host/host_pc.h"
#include "platform/platform.h"
#include "sim/byte_log.h"
#include "sim/rig_host.h"
#include "sim/run_stats.h"
#include "sim/scene.h"

namespace tess::opener {

namespace {

// Virtual time the receiver runs on after it was closed, before its state is
// kept (the last byte may still be on its way).
constexpr uint64_t kSettleNs = 1000000000;
// How long an operation's stragglers may take (a byte the card has not taken
// yet); a receiver coming up takes longer and is left to run on.
constexpr uint64_t kOperationSettleNs = 10000000;

bool StartsWith(const std::string& s, const char* lead) { return s.compare(0, std::strlen(lead), lead) == 0; }

// Whether tessctl-sim's receiver options know `arg` ("--scene", "--model=266"):
// parsed alone, anything but "unknown option" means they do.
bool IsSimOption(const std::string& arg) {
  std::string program = "tessctl-sim";
  std::string name = arg.substr(0, arg.find('='));
  char* argv[] = {program.data(), name.data()};
  sim::SimOptions probe;
  std::string error;
  return !(sim::ParseSimOptions(2, argv, &probe, &error) == -1 && StartsWith(error, "unknown option"));
}

// A number in `base` (16 or 10) making up the whole of `text`; hexadecimal
// may start with 0x.
bool WholeNumber(std::string_view text, int base, uint32_t* out) {
  if (base == 16 && text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
  if (text.empty() || text.size() > 8) return false;
  uint32_t n = 0;
  for (char c : text) {
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (base == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (base == 16 && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (digit < 0) return false;
    n = n * static_cast<uint32_t>(base) + static_cast<uint32_t>(digit);
  }
  *out = n;
  return true;
}

// The port as the /P switch takes it: 0..4 (COM1..COM4, 0 searches) or a
// card base, in hexadecimal; ",IRQ" in decimal (3..15) after it.
bool ParsePortValue(const std::string& value, uint16_t* port, uint16_t* irq) {
  const size_t comma = value.find(',');
  const std::string_view text(value);
  uint32_t p = 0;
  if (!WholeNumber(text.substr(0, comma), 16, &p)) return false;
  if (p > 4 && !IsCardBase(static_cast<int32_t>(p))) return false;
  uint32_t i = 0;
  if (comma != std::string::npos && (!WholeNumber(text.substr(comma + 1), 10, &i) || i < 3 || i > 15)) return false;
  *port = static_cast<uint16_t>(p);
  *irq = static_cast<uint16_t>(i);
  return true;
}

}  // namespace

ParseResult ParseOptions(int argc, char** argv, const std::vector<CallerOption>& callerOptions,
                         Options* options, std::vector<std::pair<std::string, std::string>>* caller,
                         std::string* error) {
  Options o;
  if (argc > 0 && argv[0] != nullptr && argv[0][0] != '\0') {
    const std::string path = argv[0];
    o.program = path.substr(path.find_last_of('/') + 1);
  }
  std::vector<std::string> simArgs = {argc > 0 ? argv[0] : "tessctld"};
  bool inSim = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const size_t eq = arg.find('=');
    const std::string name = StartsWith(arg, "--") ? arg.substr(0, eq) : arg;
    const bool inlineValue = eq != std::string::npos && StartsWith(arg, "--");
    auto value = [&](std::string* v) {
      if (inlineValue) {
        *v = arg.substr(eq + 1);
        return true;
      }
      if (i + 1 >= argc) {
        *error = name + " needs a value";
        return false;
      }
      *v = argv[++i];
      return true;
    };
    if (name == "--sim") {
      if (inlineValue) {
        *error = "--sim takes no value";
        return ParseResult::kError;
      }
      o.sim = true;
      inSim = true;
      continue;
    }
    if (name == "--port") {
      std::string v;
      if (!value(&v)) return ParseResult::kError;
      if (!ParsePortValue(v, &o.port, &o.irq)) {
        *error = "--port " + v + ": not a port the /P switch takes (1-4 for COM1-COM4, 180-1b8 a card base)";
        return ParseResult::kError;
      }
      inSim = false;
      continue;
    }
    bool mine = false;
    for (const CallerOption& c : callerOptions) {
      if (name != c.name) continue;
      // After --sim, --help asks for the virtual receiver's options.
      if (inSim && name == "--help") break;
      mine = true;
      std::string v;
      if (c.takesValue) {
        if (!value(&v)) return ParseResult::kError;
      } else if (inlineValue) {
        *error = name + " takes no value";
        return ParseResult::kError;
      }
      caller->emplace_back(name, v);
      inSim = false;
      break;
    }
    if (mine) continue;
    if (inSim && StartsWith(arg, "--") && arg != "--") {
      simArgs.push_back(arg);
      // A value of its own follows an option that has none inline.
      if (!inlineValue && i + 1 < argc && !StartsWith(argv[i + 1], "--")) simArgs.push_back(argv[++i]);
      continue;
    }
    // An option of the virtual receiver after one of the caller's own: the
    // receiver's options are those right after --sim.
    if (o.sim && StartsWith(arg, "--") && IsSimOption(arg)) {
      *error = arg.substr(0, arg.find('=')) + " is an option of the virtual receiver: put it right after --sim";
      return ParseResult::kError;
    }
    *error = StartsWith(arg, "--") ? "unknown option " + arg : "unexpected argument " + arg;
    if (!o.sim && StartsWith(arg, "--")) *error += " (options of the virtual receiver follow --sim)";
    return ParseResult::kError;
  }
  if (o.sim) {
    std::vector<char*> simArgv;
    for (std::string& a : simArgs) simArgv.push_back(a.data());
    const int first = sim::ParseSimOptions(static_cast<int>(simArgv.size()), simArgv.data(), &o.simOptions, error);
    if (first == -2) return ParseResult::kHelp;
    if (first < 0) return ParseResult::kError;
    if (first < static_cast<int>(simArgv.size())) {
      *error = std::string("unexpected argument ") + simArgv[static_cast<size_t>(first)];
      return ParseResult::kError;
    }
    if (!o.simOptions.servePty.empty()) {
      *error = "--serve-pty serves a unit by itself; run it with tessctl-sim";
      return ParseResult::kError;
    }
  }
  *options = o;
  return ParseResult::kOk;
}

std::string HelpText() {
  return "  --port P             the receiver's port as /P takes it: 1-4 COM1-COM4 (P,IRQ),\n"
         "                       180-1b8 a card base; absent or 0 searches every port\n"
         "  --sim [OPTION...]    the virtual receiver on the emulated PC, in virtual time;\n"
         "                       OPTIONs are tessctl-sim's (--model, --at, --scene, --state,\n"
         "                       --fault, --log, ...; tessctl-sim --help lists them)\n";
}

struct Receiver::Host {
  explicit Host(const host::HostPcConfig& config) : pc(config) {}
  host::HostPc pc;
};

Receiver::Receiver() = default;

Receiver::~Receiver() { Close(); }

std::unique_ptr<Receiver> Receiver::Open(const Options& options, const std::function<void(const std::string&)>& log,
                                         std::string* error) {
  std::unique_ptr<Receiver> r(new Receiver());
  pc::Machine* machine = nullptr;
  if (options.sim) {
    sim::SimOptions simOptions = options.simOptions;
    sim::PrepareHostTtys(&simOptions);
    r->rig_ = std::make_unique<sim::Rig>(simOptions);
    if (!r->rig_->error().empty()) {
      *error = r->rig_->error();
      r->closed_ = true;
      return nullptr;
    }
    if (!sim::ConnectHostTtys(*r->rig_, log, error, options.program)) {
      r->closed_ = true;
      return nullptr;
    }
    machine = &r->rig_->machine();
  } else {
    host::HostPcConfig config;
    const host::ComDeviceTable table = host::FindComDevices();
    config.comDevices = table.devices;
    config.comAbsent = table.absent;
    config.askedPort = [port = options.port] { return static_cast<int>(port); };
    // One process at a time on a card base or a serial device.
    config.lockProgram = options.program;
    config.log = log;
    std::string self = platform::SelfExecutablePath();
    if (self.empty()) self = options.program;
    config.onPortAccess = [log, self](host::PortAccess access, int err) {
      if (access != host::PortAccess::kGranted && log) {
        log(host::DescribePortAccess(access, host::kCardPortBase, host::kCardPortCount, err, self));
      }
    };
    r->host_ = std::make_unique<Host>(config);
    // A port given is claimed before anything touches it: a second user is
    // refused at once, with the holder named.
    std::string message;
    if (options.port != 0 && !r->host_->pc.ClaimPort(options.port, &message)) {
      *error = message;
      r->Close();
      return nullptr;
    }
    if (!message.empty() && log) log(message);
    machine = &r->host_->pc.machine();
  }
  r->startNs_ = machine->NowNs();
  r->startCalls_ = machine->PlatformCalls();
  r->session_ = std::make_unique<session::Session>(session::Context{machine, nullptr});
  const session::Status status = r->session_->Open(options.port, options.irq);
  if (status != session::Status::kOk) {
    char where[16];
    std::snprintf(where, sizeof where, "%x", static_cast<unsigned>(options.port));
    *error = options.port == 0 ? std::string("no Tessaro receiver found on any port")
                               : std::string("no Tessaro receiver found at port ") + where;
    r->Close();
    return nullptr;
  }
  // The ports a search only looked at are free for others again.
  if (r->host_ != nullptr) r->host_->pc.KeepOnly(r->session_->Port());
  if (r->rig_ != nullptr && options.followWallClock) r->rig_->FollowWallClock();
  return r;
}

void Receiver::Run(const std::function<void()>& operation) {
  if (rig_ == nullptr) {
    operation();
    return;
  }
  // The virtual PC runs between the session's calls too (the wall clock,
  // the settling): with the session's serial link in force for its
  // interrupts.
  session_->InForce([&] { RunOnRig(operation); });
}

void Receiver::RunOnRig(const std::function<void()>& operation) {
  rig_->CatchUpWithWallClock();
  if (rig_->options().logFile.empty()) {
    operation();
    return;
  }
  pc::Machine& m = rig_->machine();
  sim::ByteLog& log = rig_->log();
  const uint64_t startNs = m.NowNs();
  const pc::Machine::IdleTally idle = m.Idle();
  const uint64_t calls = m.PlatformCalls();
  const uint64_t to = log.BytesToController(), from = log.BytesFromController();
  operation();
  // A last byte written to the card may still be on its way: it belongs to
  // this operation's figures, not the next one's.
  m.RunUntil(m.NowNs() + kOperationSettleNs);
  sim::RunStats stats = sim::MeasureRun(m, log, startNs, idle, calls, m.NowNs());
  stats.bytesToController -= to;
  stats.bytesFromController -= from;
  log.Event(sim::FormatRunStats(stats));
}

bool Receiver::TuneToFirstNamedStation() {
  if (rig_ == nullptr || rig_->scene() == nullptr || !rig_->options().stateFile.empty()) return false;
  for (const sim::Station& s : rig_->scene()->stations) {
    if (s.name.empty()) continue;
    Run([&] {
      session_->SetFrequency(s.frequencyHz);
      if (s.modes != sim::kAllModes) {
        int16_t mode = 0;
        while ((s.modes & sim::ModeBit(mode)) == 0) ++mode;
        session_->SetMode(mode);
      }
    });
    return true;
  }
  return false;
}

Receiver::StationNames Receiver::SceneStationNames() const {
  if (rig_ == nullptr || rig_->scene() == nullptr) return {};
  struct Named {
    uint64_t lowHz, highHz;
    uint8_t modes;
    std::string name;
  };
  std::vector<Named> named;
  for (const sim::Station& s : rig_->scene()->stations) {
    if (s.name.empty()) continue;
    const uint64_t half = s.bandwidthHz / 2;
    named.push_back({s.frequencyHz > half ? s.frequencyHz - half : 0, uint64_t{s.frequencyHz} + half, s.modes, s.name});
  }
  if (named.empty()) return {};
  return [named = std::move(named)](uint64_t hz, int16_t mode) -> std::string {
    if (mode < 0 || mode > 7) return "";
    for (const Named& n : named) {
      if (hz >= n.lowHz && hz <= n.highHz && (n.modes & sim::ModeBit(mode)) != 0) return n.name;
    }
    return "";
  };
}

void Receiver::Close() {
  if (closed_) return;
  closed_ = true;
  if (session_ != nullptr) session_->Close();
  if (rig_ != nullptr) {
    pc::Machine& m = rig_->machine();
    const uint64_t endNs = m.NowNs();
    if (session_ != nullptr) {
      session_->InForce([&] { m.RunUntil(m.NowNs() + kSettleNs); });
    } else {
      m.RunUntil(m.NowNs() + kSettleNs);
    }
    rig_->SaveState();
    if (!rig_->options().logFile.empty()) {
      rig_->log().Event(sim::FormatRunStats(sim::MeasureRun(m, rig_->log(), startNs_, pc::Machine::IdleTally(),
                                                            startCalls_, endNs)));
    }
  }
  host_.reset();
}

}  // namespace tess::opener
