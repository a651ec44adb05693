// tessctl-scan: sweeps a band on one held-open receiver and reports what is
// on the air. Each step costs only its set-frequency and meter bytes, since
// the receiver is opened once (not warm-started per step).
//
// The receiver is the virtual one (--sim with tessctl-sim's receiver
// options), the real one on this computer (--port, or a search), or one that
// a running tessctld holds (--server). Stations go to standard output, one
// line each; the tables and pictures to the files named; progress to
// standard error when it is a terminal. Ctrl-C ends the scan cleanly: every
// output is written for the sweeps done so far and the receiver is closed
// properly, so that the next program to use it finds it running.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "activity/activity.h"
#include "net/address.h"
#include "opener/opener.h"
#include "platform/console.h"
#include "record/version.h"
#include "rigctl/client.h"
#include "scan/csv.h"
#include "scan/rigctl_tuner.h"
#include "scan/session_tuner.h"
#include "scan/stations.h"
#include "scan/sweep.h"
#include "scan/units.h"
#include "scan_pictures.h"
#include "memories/memories.h"
#include "scanner/recorder.h"
#include "scanner/scanner.h"
#include "session/session.h"
#include "sim/rig.h"

namespace {

using namespace tess;

// Exit status for failures. It does not mean that nothing was printed: a lost receiver or a
// picture that failed still leaves the station list on standard output.
constexpr int kErrorExit = 255;
constexpr const char* kName = "tessctl-scan";
// The waterfall shows at most this many sweeps, the latest: an endless
// --repeat with a waterfall keeps its memory (and the picture) bounded.
constexpr uint64_t kWaterfallSweeps = 1000;

// Also handed to opener::Receiver::Open as its message callback, so the signature has to stay a
// plain string in, nothing out.
void Complain(const std::string& text) { std::fprintf(stderr, "%s: %s\n", kName, text.c_str()); }

// %MODES% is a placeholder that ParseOptions replaces before printing. The text goes out through
// fputs, not printf, so the percent signs in it are harmless.
const char kUsage[] =
    "usage: tessctl-scan [--server HOST:PORT | --sim [RECEIVER OPTION...] | --port P]\n"
    "                    --start F --stop F --step F --mode MODE [--dwell MS] [--repeat N]\n"
    "                    [--threshold LEVEL] [--raster F] [--peak-hold] [--csv FILE] [--heatmap-csv FILE]\n"
    "                    [--spectrum FILE.png|.svg] [--waterfall FILE.png] [--title TEXT]\n"
    "                    [--activity FILE.sqlite3]\n"
    "       tessctl-scan [RECEIVER] --memories FILE [--group G] [--squelch LEVEL]\n"
    "                    [--hang S] [--dwell MS] [--duration S] [--activity FILE.sqlite3]\n"
    "\n"
    "Sweeps START..STOP in STEP on one held-open receiver and prints the stations\n"
    "found, one per line: frequency_hz level width_hz.\n"
    "\n"
    "  --server HOST:PORT   the receiver a running tessctld holds\n"
    "  --sim [OPTION...]    the virtual receiver; tessctl-sim's receiver options follow\n"
    "                       (--model, --at, --scene, --state, --log, ...)\n"
    "  --port P             the receiver on this computer: a card base 180..1b8 or 1..4\n"
    "                       for COM1..COM4 (as /P takes it); none: search every port\n"
    "  --start, --stop, --step F   frequencies: 88.1 (a bare number is MHz), 7050k,\n"
    "                       7.05M, 1.2G, 7050000Hz (Hz optional after k, M, G)\n"
    "  --mode MODE          %MODES%\n"
    "  --dwell MS           wait between tuning and reading the meter (default 0)\n"
    "  --repeat N           sweeps (default 1); 0: until interrupted\n"
    "  --threshold LEVEL    a station is at least LEVEL above the noise floor (default 10)\n"
    "  --raster F           stations are reported on channels F apart (9k, 12.5k, 8.33k,\n"
    "                       100k; bare: MHz); default: the band's usual channels, else\n"
    "                       the nearest step\n"
    "  --peak-hold          spectrum and stations from each step's highest level over\n"
    "                       all sweeps (default: the last sweep)\n"
    "  --csv FILE           one row per step: time,sweep,frequency_hz,level,refused\n"
    "  --heatmap-csv FILE   one row per sweep segment, as band-scan heat-map tools read\n"
    "  --spectrum FILE      spectrum picture, .png or .svg\n"
    "  --waterfall FILE     waterfall picture of the sweeps (the latest 1000), .png\n"
    "  --title TEXT         the pictures' title\n"
    "  --activity FILE      every station of every sweep as a hit in the activity log\n"
    "                       (SQLite, the table activity; see the manual page)\n"
    "  --memories FILE      scan these memory channels instead, stopping on each signal;\n"
    "                       one line per hit: start_utc frequency_hz peak_level \"name\"\n"
    "                       duration_s\n"
    "  --group G            only the channels of this group\n"
    "  --squelch LEVEL      open at this level, 0..120 (default 30)\n"
    "  --hang S             stay this long after a signal went (default 2)\n"
    "  --duration S         scan this long on the receiver's clock (default: until\n"
    "                       interrupted)\n"
    "  --help, --version\n";

// ---- Command line ----------------------------------------------------------

struct Options {
  opener::Options receiver;  // --sim and its options, --port
  // Set by a separate pass over argv in ParseOptions and needed just to refuse --port together
  // with --server.
  bool portGiven = false;
  std::string server;        // --server HOST:PORT
  // For a memory scan only dwellMs matters here; ParseOptions copies it into scan.dwellUs.
  scan::Plan plan;
  // Whether each was given, kept apart from the values so that a missing option can be told from a
  // zero. A band sweep needs all four; a memory scan needs none of them.
  bool haveStart = false, haveStop = false, haveStep = false, haveMode = false;
  // 0 sweeps until interrupted.
  uint64_t repeat = 1;
  int threshold = scan::kDefaultMargin;
  bool peakHold = false;
  scan::Raster raster;  // empty: the band's own, or the steps
  // An empty name means that the output is not wanted.
  std::string csv, heatmap, spectrum, waterfall, title, activity;
  // A memory scan (--memories).
  std::string memories, group;
  // Lets the scanner's own default dwell stand when --dwell is absent.
  bool haveDwell = false;
  scanner::Settings scan;
  // kNever runs until interrupted; a given 0 is a real duration of no length.
  int64_t durationUs = scanner::kNever;
};

// Compares without regard to case by lowering the letters of text alone, so suffix must be passed
// in lower case: "PLOT.PNG" ends with ".png", but nothing ends with ".PNG".
bool EndsWith(const std::string& text, const char* suffix) {
  const size_t n = std::strlen(suffix);
  // Needed before the index below, where the unsigned subtraction would wrap for a text shorter
  // than the suffix.
  if (text.size() < n) return false;
  for (size_t i = 0; i < n; ++i) {
    char c = text[text.size() - n + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != suffix[i]) return false;
  }
  return true;
}

// Returns 0 to go on, 1 after --help, -1 on an error (already said).
int ParseOptions(int argc, char** argv, Options* o) {
  // The flag says whether the option takes a value. Each name needs a branch in the loop below:
  // that chain has no final else, so a name listed here without one would be accepted and ignored.
  static const std::vector<opener::CallerOption> kOwn = {
      {"--server", true}, {"--start", true},     {"--stop", true},      {"--step", true},
      {"--mode", true},   {"--dwell", true},     {"--repeat", true},    {"--threshold", true},
      {"--raster", true}, {"--csv", true},    {"--heatmap-csv", true}, {"--spectrum", true}, {"--waterfall", true},
      {"--title", true},  {"--peak-hold", false}, {"--help", false},    {"-h", false},
      {"--version", false}, {"--activity", true}, {"--memories", true}, {"--group", true},
      {"--squelch", true}, {"--hang", true}, {"--duration", true}};
  std::vector<std::pair<std::string, std::string>> own;
  std::string error;
  switch (opener::ParseOptions(argc, argv, kOwn, &o->receiver, &own, &error)) {
    case opener::ParseResult::kOk:
      break;
    case opener::ParseResult::kHelp:
      // For kHelp the error string carries the help text, so it goes to standard output and the
      // run counts as a success.
      std::fputs(error.c_str(), stdout);
      return 1;
    case opener::ParseResult::kError:
      Complain(error + " (--help lists the options)");
      return -1;
  }
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Both spellings count, "--port 180" and "--port=180"; rfind from position 0 is a prefix test.
    if (arg == "--port" || arg.rfind("--port=", 0) == 0) o->portGiven = true;
  }
  for (const auto& [arg, value] : own) {
    // Complains and yields -1, so a branch can report and leave with one return. The bindings are
    // captured through initialisers because C++17 does not let a lambda capture structured
    // bindings directly.
    auto bad = [&, &arg = arg, &value = value](const char* what) {
      Complain("bad " + arg + " \"" + value + "\" (" + what + ")");
      return -1;
    };
    uint64_t n = 0;
    if (arg == "--help" || arg == "-h") {
      // A copy, since kUsage is constant; 7 is the length of the placeholder.
      std::string usage = kUsage;
      const size_t at = usage.find("%MODES%");
      if (at != std::string::npos) usage.replace(at, 7, scan::ModeWords(true));
      std::fputs(usage.c_str(), stdout);
      return 1;
    } else if (arg == "--version") {
      std::printf("tessctl-scan %s\n", kVersionText);
      return 1;
    } else if (arg == "--server") {
      if (value.empty()) return bad("HOST:PORT");
      o->server = value;
    } else if (arg == "--start" || arg == "--stop" || arg == "--step") {
      uint64_t hz = 0;
      // A bare number is read as MHz here, so 88.1 becomes 88,100,000 Hz.
      if (!scan::ParseFrequency(value, &hz, scan::kBareMHz)) {
        return bad("a frequency such as 88.1 (MHz), 7050k, 7.05M, 1.2G or 7050000Hz");
      }
      if (arg == "--start") {
        o->plan.startHz = hz;
        o->haveStart = true;
      } else if (arg == "--stop") {
        o->plan.stopHz = hz;
        o->haveStop = true;
      } else {
        o->plan.stepHz = hz;
        o->haveStep = true;
      }
    } else if (arg == "--mode") {
      const int16_t mode = scan::ParseMode(value);
      // A negative result means the word is no known mode; the complaint then lists the words that
      // are.
      if (mode < 0) return bad(scan::ModeWords(false).c_str());
      o->plan.mode = mode;
      o->haveMode = true;
    } else if (arg == "--dwell") {
      // The upper bound also makes the cast to 32 bits lossless.
      if (!net::ParseNumber(value, 0, 60000, &n)) return bad("milliseconds 0..60000");
      o->plan.dwellMs = static_cast<uint32_t>(n);
      o->haveDwell = true;
    } else if (arg == "--repeat") {
      if (!net::ParseNumber(value, 0, 1000000000, &n)) return bad("a number of sweeps; 0 until interrupted");
      o->repeat = n;
    } else if (arg == "--threshold") {
      if (!net::ParseNumber(value, 1, scan::kMaxLevel, &n)) return bad("a level 1..120 over the noise floor");
      o->threshold = static_cast<int>(n);
    } else if (arg == "--raster") {
      uint64_t hz = 0;
      if (!scan::ParseFrequency(value, &hz, scan::kBareMHz) || hz > 100'000'000) {
        return bad("a channel spacing such as 9k, 12.5k, 8.33k or 100k");
      }
      o->raster = scan::RasterOfHz(hz);
    } else if (arg == "--peak-hold") {
      o->peakHold = true;
    } else if (arg == "--csv") {
      o->csv = value;
    } else if (arg == "--heatmap-csv") {
      o->heatmap = value;
    } else if (arg == "--spectrum") {
      // Checked here so that a wrong ending stops the run at once and not after a long scan, when
      // the picture is drawn.
      if (!EndsWith(value, ".png") && !EndsWith(value, ".svg")) return bad("a file name ending in .png or .svg");
      o->spectrum = value;
    } else if (arg == "--waterfall") {
      if (!EndsWith(value, ".png")) return bad("a file name ending in .png");
      o->waterfall = value;
    } else if (arg == "--title") {
      o->title = value;
    } else if (arg == "--activity") {
      if (value.empty()) return bad("a database file name");
      o->activity = value;
    } else if (arg == "--memories") {
      if (value.empty()) return bad("a memory channel file");
      o->memories = value;
    } else if (arg == "--group") {
      o->group = value;
    } else if (arg == "--squelch") {
      if (!net::ParseNumber(value, 0, scanner::kMaxSquelch, &n)) return bad("a level 0..120");
      o->scan.squelch = static_cast<int>(n);
    } else if (arg == "--hang" || arg == "--duration") {
      char* end = nullptr;
      const double seconds = std::strtod(value.c_str(), &end);
      // The whole text must be a number, so "5s" is refused. Written as !(seconds >= 0), the test
      // refuses NaN as well as negatives, and the cap of 1e9 keeps the 1e15 microseconds well
      // inside int64_t.
      if (value.empty() || *end != '\0' || !(seconds >= 0) || seconds > 1e9) return bad("seconds");
      // Adding 0.5 before the cast rounds to the nearest microsecond: 0.0000016 s is 1.6 and
      // becomes 2, not 1.
      const auto us = static_cast<int64_t>(seconds * 1e6 + 0.5);
      if (arg == "--hang") {
        o->scan.hangUs = us;
      } else {
        o->durationUs = us;
      }
    }
  }
  // A memory scan leaves here, before the checks for a band sweep, so --start, --stop, --step and
  // --mode may be missing. The --server check is therefore made in both paths.
  if (!o->memories.empty()) {
    // Milliseconds to microseconds: --dwell 20 gives 20000.
    if (o->haveDwell) o->scan.dwellUs = int64_t{o->plan.dwellMs} * 1000;
    if (!o->server.empty() && (o->receiver.sim || o->portGiven)) {
      Complain("--server names a receiver of its own; it does not go with --sim or --port");
      return -1;
    }
    return 0;
  }
  if (!o->haveStart || !o->haveStop || !o->haveStep || !o->haveMode) {
    Complain("--start, --stop, --step and --mode are needed (--help lists the options)");
    return -1;
  }
  if (!o->server.empty() && (o->receiver.sim || o->portGiven)) {
    Complain("--server names a receiver of its own; it does not go with --sim or --port");
    return -1;
  }
  // An empty string means the plan can be swept. The check comes last because it needs all four
  // values present.
  const std::string planError = scan::CheckPlan(o->plan);
  if (!planError.empty()) {
    Complain(planError);
    return -1;
  }
  return 0;
}

// ---- The receiver ----------------------------------------------------------

// A receiver held open for the scan, with the tuner that drives it.
class HeldReceiver {
 public:
  // main owns the receiver through a pointer to this base, so deleting it must reach the derived
  // destructor.
  virtual ~HeldReceiver() = default;
  // Valid only after the derived class's Open has succeeded; the tuner belongs to the receiver and
  // goes with it.
  virtual scan::Tuner& tuner() = 0;
  // "TQ-1000i at 180"
  virtual std::string Describe() = 0;
  // Closes the receiver properly (the settings block written, so the next
  // program warm-starts). False with *error when something failed on the way.
  virtual bool Close(std::string* error) = 0;
};

// A receiver opened in this process (the virtual one or the host's), held
// in a session.
class LocalReceiver : public HeldReceiver {
 public:
  // Takes the options by value because the port may be filled in below without changing the
  // caller's copy.
  bool Open(opener::Options options, std::string* error) {
    // The virtual receiver is opened where it sits, not searched for.
    if (options.sim && options.port == 0 && !options.simOptions.none) {
      // The port field holds either kind of address, as --port does: a COM port number such as 2
      // when one is set, otherwise the card's base.
      options.port = options.simOptions.comPort != 0 ? static_cast<uint16_t>(options.simOptions.comPort)
                                                     : options.simOptions.cardBase;
    }
    receiver_ = opener::Receiver::Open(options, Complain, error);
    if (receiver_ == nullptr) return false;
    scan::SessionTuner::Clock clock;
    // On real hardware there is no rig, and the tuner gets a clock with neither function set here.
    if (sim::Rig* rig = receiver_->rig()) {
      // The virtual receiver keeps its own time: a dwell lets the virtual
      // clock run, and time stamps are the wall clock at start plus virtual
      // time.
      pc::Machine& machine = rig->machine();
      // Read together with startNs, as the two form one reference point: later time stamps add the
      // virtual time passed since then to this wall time.
      const int64_t wallStartUs = scan::Tuner::WallClockUs();
      const uint64_t startNs = machine.NowNs();
      // With the session's serial link in force for the machine's interrupts.
      clock.settle = [&machine, &session = receiver_->session()](uint32_t ms) {
        // Widened to 64 bits before multiplying: the longest dwell, 60000 ms, is 60,000,000,000 ns
        // and would overflow 32 bits.
        session.InForce([&] { machine.Step(uint64_t{ms} * 1000000); });
      };
      clock.nowUs = [&machine, wallStartUs, startNs] {
        // With startNs at 5,000,000,000 and the machine now at 5,002,500,000, this adds 2,500
        // microseconds to the wall-clock start.
        return wallStartUs + static_cast<int64_t>((machine.NowNs() - startNs) / 1000);
      };
    }
    tuner_ = std::make_unique<scan::SessionTuner>(receiver_->session(), std::move(clock));
    return true;
  }
  scan::Tuner& tuner() override { return *tuner_; }
  std::string Describe() override {
    session::Session& s = receiver_->session();
    // Needs an open session, which is why main takes the description before it closes the
    // receiver.
    return s.ModelName() + (s.IsSerial() ? " on " : " at port ") + s.PortName();
  }
  bool Close(std::string*) override {
    if (receiver_ != nullptr) receiver_->Close();
    return true;
  }

 private:
  // Declared before tuner_ so that it is destroyed after it: the tuner's clock functions hold
  // references to the machine and the session reached through this receiver.
  std::unique_ptr<opener::Receiver> receiver_;
  std::unique_ptr<scan::SessionTuner> tuner_;
};

// The receiver a running tessctld holds, over its rig-control protocol.
class ServerReceiver : public HeldReceiver {
 public:
  // Works in order: parse the address, connect, then start the tuner over the connection. Any step
  // may fail with *error set, and where_ is stored only once all have succeeded.
  bool Open(const std::string& where, std::string* error) {
    // HOST:PORT, an IPv6 address in brackets.
    std::string host;
    uint16_t port = 0;
    if (!net::ParseHostPort(where, &host, &port)) {
      *error = "bad --server \"" + where + "\" (HOST:PORT, an IPv6 address in brackets)";
      return false;
    }
    if (!client_.Connect(host, port, error)) return false;
    tuner_ = std::make_unique<scan::RigctlTuner>(client_);
    if (!tuner_->Start(error)) return false;
    where_ = where;
    return true;
  }
  scan::Tuner& tuner() override { return *tuner_; }
  std::string Describe() override {
    // Falls back to a general wording when the server gave no description of its receiver.
    return (tuner_ && !tuner_->Info().empty() ? tuner_->Info() : std::string("the receiver")) + " through " + where_;
  }
  // The server keeps the receiver open; the scan only leaves.
  bool Close(std::string*) override {
    // The protocol's quit command. The check matters after a lost scan, when the connection may
    // already be gone.
    if (client_.IsConnected()) client_.SendRaw("q\n");
    client_.Close();
    return true;
  }

 private:
  // Declared before the tuner built on it, so it is destroyed after it.
  rigctl::Client client_;
  std::unique_ptr<scan::RigctlTuner> tuner_;
  std::string where_;
};

// ---- A memory scan ----------------------------------------------------------

// Scans the memory channels until --duration or an interrupt: one line per
// hit on standard output, each hit into the activity log when asked.
int RunMemoryScan(const Options& options, HeldReceiver& receiver, activity::Log* log,
                  const std::vector<memories::Channel>& channels, const std::atomic<bool>* stop) {
  scanner::Scanner s(options.scan);
  // The channels must be in place before StartMemories picks the group from them.
  s.SetMemories(channels);
  std::string why;
  if (!s.StartMemories(options.group, &why)) {
    Complain(why);
    return kErrorExit;
  }
  int status = 0;
  std::printf("# start_utc frequency_hz peak_level \"name\" duration_s\n");
  // Flushed here and after each hit, so that a reader on a pipe sees a line when it happens and
  // not when the buffer fills.
  std::fflush(stdout);
  // Called from inside scanner::Run below, so it has to be set before that call. It captures
  // status and options by reference, which is fine as Run returns before they go out of scope.
  s.onHitEnd = [&](const scanner::Hit& hit) {
    std::string name;
    for (char c : hit.name) {
      // Quotes and backslashes are escaped so the name stays one quoted field: Tower "A" is
      // printed as "Tower \"A\"".
      if (c == '"' || c == '\\') name += '\\';
      name += c;
    }
    std::printf("%s %llu %d \"%s\" %.1f\n", activity::FormatUtc(hit.startUs).c_str(),
                static_cast<unsigned long long>(hit.hz), hit.peakLevel, name.c_str(),
                static_cast<double>(hit.endUs - hit.startUs) / 1e6);
    std::fflush(stdout);
    std::string error;
    // Once a write has failed, status is no longer 0 and the log is not tried again: one
    // complaint, not one per hit. The printed lines go on.
    if (log != nullptr && status == 0 && !log->Record(scanner::ToActivity(hit), &error)) {
      Complain(options.activity + ": " + error);
      status = kErrorExit;
    }
  };
  scan::Tuner& tuner = receiver.tuner();
  // Turns a duration into a moment on the tuner's own clock, which is virtual for the virtual
  // receiver: a clock at 1,000,000 and a duration of 5,000,000 give 6,000,000. kNever is passed on
  // untouched, since adding the time to it would make it an ordinary number.
  const int64_t until = options.durationUs == scanner::kNever ? scanner::kNever : tuner.NowUs() + options.durationUs;
  scanner::Run(s, tuner, until, stop);
  std::string closeError;
  // Reached after a timed end as well as an interrupt, so both leave the receiver closed.
  if (!receiver.Close(&closeError)) {
    Complain(closeError);
    status = kErrorExit;
  }
  return status;
}

// ---- Signals and progress --------------------------------------------------

std::atomic<bool> g_stop{false};

// Does no more than a signal handler may: it sets a flag and resets a signal. The scan polls the
// flag and winds down in normal code, where files can be written and the receiver closed.
void OnStopSignal(int) {
  g_stop = true;
  // A second Ctrl-C ends the program at once.
  std::signal(SIGINT, SIG_DFL);
}

void CatchStopSignals() {
  struct sigaction sa {};
  sa.sa_handler = OnStopSignal;
  sigemptyset(&sa.sa_mask);  // no SA_RESTART: a blocked network read returns to look at the flag
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
  // Writing to a closed pipe or connection then fails with an error instead of killing the program
  // before the receiver is closed.
  std::signal(SIGPIPE, SIG_IGN);
}

// A one-line bar on a terminal: "[#####.....]  52%  98.2 MHz  sweep 1/3  0:03 left".
class ProgressBar {
 public:
  // The time left is reckoned from this moment, so main builds the bar after the receiver is open
  // and the opening time does not distort it.
  explicit ProgressBar(bool on) : on_(on), begin_(Clock::now()) {}
  void Show(const scan::Progress& p) {
    if (!on_) return;
    const auto now = Clock::now();
    // The final step of the final sweep. It is drawn despite the limit below, so the bar ends
    // full; an endless scan has no such step.
    const bool last = p.index + 1 == p.count && (p.sweeps != 0 && p.sweep + 1 == p.sweeps);
    // At most about ten redraws a second, so that fast steps are not slowed by the terminal.
    if (now - shown_ < std::chrono::milliseconds(100) && !last) return;
    shown_ = now;
    // Sweeps and steps count from 0. With 2 sweeps of 100 steps, sweep 1 at index 49 is 1 * 100 +
    // 49 + 1 = 150 steps done of 200, or 75%.
    const uint64_t done = p.sweep * p.count + p.index + 1;
    const uint64_t total = p.sweeps == 0 ? 0 : p.sweeps * p.count;
    // Without a known end the bar shows the progress of the current sweep and starts over with the
    // next.
    const double fraction = total == 0 ? double(p.index + 1) / double(p.count) : double(done) / double(total);
    constexpr int kWidth = 30;
    std::string bar(kWidth, '.');
    // Rounded to the nearest mark: 0.75 of 30 is 22.5, which fills 23.
    for (int i = 0; i < static_cast<int>(fraction * kWidth + 0.5) && i < kWidth; ++i) bar[static_cast<size_t>(i)] = '#';
    std::string left;
    if (total != 0) {
      const double elapsed = std::chrono::duration<double>(now - begin_).count();
      // Assumes the remaining steps take as long as the average so far: 150 steps in 30 s with 50
      // to go gives 10 s. done is at least 1, so the division holds.
      const double remaining = elapsed / double(done) * double(total - done);
      const long s = static_cast<long>(remaining + 0.5);
      char t[32];
      std::snprintf(t, sizeof t, "%ld:%02ld left", s / 60, s % 60);
      left = t;
    } else {
      left = "until Ctrl-C";
    }
    std::string sweeps = p.sweeps == 0 ? std::to_string(p.sweep + 1) : std::to_string(p.sweep + 1) + "/" + std::to_string(p.sweeps);
    // The carriage return redraws over the old line, and the escape at the end erases what a
    // longer one left behind.
    std::fprintf(stderr, "\r[%s] %3d%%  %-13s  sweep %s  %s\033[K", bar.c_str(), static_cast<int>(fraction * 100),
                 scan::FormatFrequency(p.step->hz).c_str(), sweeps.c_str(), left.c_str());
    std::fflush(stderr);
    drawn_ = true;
  }
  // To be called before other text goes to standard error. It prints nothing when no bar was
  // drawn, which keeps escape codes out of a redirected file.
  void Clear() {
    if (drawn_) std::fputs("\r\033[K", stderr);
    drawn_ = false;
  }

 private:
  using Clock = std::chrono::steady_clock;
  bool on_;
  bool drawn_ = false;
  Clock::time_point begin_;
  Clock::time_point shown_{};
};

// The stations of one sweep as hits of the activity log: a station is heard
// from the first step of its run above the floor to the last (the steps
// within its width around its frequency), at its level.
bool RecordHits(activity::Log& log, const scan::Plan& plan, const scan::SweepLevels& sweep,
                const std::vector<int64_t>& stepTimes, int threshold, const scan::Raster& raster,
                std::string* error) {
  // On the channels the station list reports them on.
  const scan::Stations stations =
      scan::FindStationsOnRaster(plan.startHz, plan.stepHz, sweep.levels, threshold, plan.mode, raster);
  const uint64_t count = sweep.levels.size();
  for (const scan::Station& st : stations.found) {
    const uint64_t half = st.widthHz / 2;
    // Held at the start of the sweep, as the unsigned subtraction could otherwise fall below it.
    // From 88,000,000, a station at 88,100,000 with a half width of 150,000 would begin before the
    // first step.
    const uint64_t low = st.hz > plan.startHz + half ? st.hz - half : plan.startHz;
    // Rounds up to the first step inside the width, while last rounds down. From 88,000,000 in
    // steps of 100,000, a station at 88,300,000 that is 250,000 wide covers offsets 175,000 to
    // 425,000: steps 2 to 4.
    uint64_t first = (low - plan.startHz + plan.stepHz - 1) / plan.stepHz;
    uint64_t last = (st.hz + half - plan.startHz) / plan.stepHz;
    if (last >= count) last = count - 1;
    // A narrow station reported on a channel between two steps contains neither. At offset 350,000
    // with a width of 20,000 and steps of 100,000, first is 4 and last is 3; both then become 3.
    if (first > last) first = last;
    activity::Hit hit;
    // A step without a recorded time falls back to the start of the sweep, and the end below does
    // likewise.
    hit.startUs = first < stepTimes.size() ? stepTimes[first] : sweep.startUs;
    hit.endUs = last < stepTimes.size() ? stepTimes[last] : sweep.endUs;
    hit.frequencyHz = st.hz;
    hit.mode = scan::ModeName(plan.mode);
    hit.peakLevel = st.level;
    if (!log.Record(hit, error)) return false;
  }
  return true;
}

// Names the last step of the plan rather than stopHz, so the title gives the range as it is
// stepped through.
std::string DefaultTitle(const scan::Plan& plan) {
  return scan::FormatFrequency(plan.startHz) + " to " + scan::FormatFrequency(scan::StepHz(plan, scan::StepCount(plan) - 1)) +
         ", " + scan::ModeName(plan.mode) + ", " + scan::FormatFrequency(plan.stepHz) + " steps";
}

}  // namespace

// The order matters: signals are caught before the receiver is opened, and the receiver is closed
// before the station list and pictures are made, so it is not held while they are drawn.
int main(int argc, char** argv) {
  Options options;
  const int parsed = ParseOptions(argc, argv, &options);
  // 1 means that help or the version was printed, which is a success.
  if (parsed != 0) return parsed > 0 ? 0 : kErrorExit;
  CatchStopSignals();

  // Output files first: a name that cannot be written is an error before the
  // receiver is touched.
  std::string error;
  scan::CsvFile csv, heatmap;
  if (!options.csv.empty() && !csv.Open(options.csv, &error)) {
    Complain(error);
    return kErrorExit;
  }
  if (!options.heatmap.empty() && !heatmap.Open(options.heatmap, &error)) {
    Complain(error);
    return kErrorExit;
  }

  std::unique_ptr<activity::Log> activityLog;
  if (!options.activity.empty()) {
    activityLog = activity::Log::Open(options.activity, &error);
    if (activityLog == nullptr) {
      Complain(error);
      return kErrorExit;
    }
  }

  std::unique_ptr<HeldReceiver> receiver;
  if (!options.server.empty()) {
    // Kept under its own type until it is open, because Open takes different arguments in each
    // class and is not part of HeldReceiver.
    auto r = std::make_unique<ServerReceiver>();
    if (!r->Open(options.server, &error)) {
      Complain(error);
      return kErrorExit;
    }
    receiver = std::move(r);
  } else {
    auto r = std::make_unique<LocalReceiver>();
    if (!r->Open(options.receiver, &error)) {
      Complain(error);
      return kErrorExit;
    }
    receiver = std::move(r);
  }

  if (!options.memories.empty()) {
    const memories::Loaded loaded = memories::Load(options.memories);
    // A missing file is reported by its own flag, not through loaded.error, so both have to be
    // tested.
    if (!loaded.error.empty() || loaded.missing) {
      Complain(options.memories + ": " + (loaded.missing ? std::string("no such file") : loaded.error));
      receiver->Close(&error);
      return kErrorExit;
    }
    // Faulty lines are only reported; the scan goes on with the channels that could be read.
    for (const memories::Problem& p : loaded.problems) {
      Complain(options.memories + ":" + std::to_string(p.line) + ": " + p.what);
    }
    // RunMemoryScan closes the receiver when the scan ends, so nothing is left to do here.
    return RunMemoryScan(options, *receiver, activityLog.get(), loaded.list.channels(), &g_stop);
  }

  const bool terminal = isatty(STDERR_FILENO) == 1;
  ProgressBar progress(terminal);
  csv.Write(scan::StepCsvHeader());
  scan::RunOptions run;
  run.repeat = options.repeat;
  run.stop = &g_stop;
  std::vector<int64_t> stepTimes;  // of the sweep under way, by step
  bool activityFailed = false;
  // stepTimes is cleared at the first step of the next sweep, not at the end of its own.
  // RecordHits can therefore still read the times from onSweep, and after the scan for a sweep
  // that was cut short.
  run.onStep = [&](const scan::Progress& p) {
    if (csv.IsOpen()) csv.Write(scan::StepCsvRow(p.sweep + 1, *p.step));
    if (activityLog != nullptr) {
      if (p.index == 0) stepTimes.clear();
      stepTimes.push_back(p.step->timeUs);
    }
    progress.Show(p);
  };
  // Only the waterfall draws many sweeps (the latest kWaterfallSweeps); the
  // stations, the spectrum and the peak hold need the last one and the
  // running peak, so a long --repeat keeps its memory flat.
  run.keepSweeps = options.waterfall.empty() ? 1 : kWaterfallSweeps;
  run.onSweep = [&](const scan::SweepLevels& sweep) {
    if (heatmap.IsOpen()) heatmap.Write(scan::HeatmapRows(options.plan, sweep));
    // After the first failure the log is left alone, while the sweep and the other outputs go on.
    // The failure reaches the exit status further down.
    if (activityLog != nullptr && !activityFailed &&
        !RecordHits(*activityLog, options.plan, sweep, stepTimes, options.threshold, options.raster, &error)) {
      Complain(options.activity + ": " + error);
      activityFailed = true;
    }
  };
  scan::ScanResult result = scan::RunScan(receiver->tuner(), options.plan, run);
  progress.Clear();

  int status = 0;
  std::string closeError;
  const std::string described = receiver->Describe();
  if (!receiver->Close(&closeError)) {
    Complain(closeError);
    status = kErrorExit;
  }
  // Nothing usable came of the scan, so it ends here without a station list or pictures.
  if (!result.error.empty()) {
    Complain(result.error + " (" + described + ")");
    return kErrorExit;
  }
  // A refused mode is a warning and leaves the exit status alone; the outputs are still written.
  if (result.mode == scan::Status::kRefused) {
    Complain(std::string("the receiver refused mode ") + scan::ModeName(options.plan.mode) + " (" + described +
             "): every step is marked refused");
  }
  if (result.end == scan::Status::kLost) {
    Complain("the receiver went away during the scan; the outputs hold the sweeps done");
    status = kErrorExit;
  }

  const std::vector<scan::SweepLevels> shown = result.Shown();
  // Cut short during the first sweep: its steps so far are the scan's one row.
  if (result.sweeps.empty() && !shown.empty() && heatmap.IsOpen()) {
    heatmap.Write(scan::HeatmapRows(options.plan, shown.front()));
  }
  // As with the heat map, an unfinished first sweep is logged here; stepTimes holds the times of
  // the steps it got through.
  if (result.sweeps.empty() && !shown.empty() && activityLog != nullptr && !activityFailed &&
      !RecordHits(*activityLog, options.plan, shown.front(), stepTimes, options.threshold, options.raster, &error)) {
    Complain(options.activity + ": " + error);
    activityFailed = true;
  }
  if (activityFailed) status = kErrorExit;
  // Buffered rows may reach the disk only on closing, so a full disk can first show up here.
  if (!csv.Close(&error) || !heatmap.Close(&error)) {
    Complain(error);
    status = kErrorExit;
  }

  std::vector<int16_t> levels;
  if (!shown.empty()) {
    // With --peak-hold the running peak is used because it covers completed sweeps that are no
    // longer kept: without a waterfall only one is. If none was completed, the peak comes from the
    // partial sweep in shown.
    levels = !options.peakHold ? shown.back().levels : result.completed != 0 ? result.peak : scan::PeakHold(shown);
  }
  // Counts the sweeps completed, which may be more than the number kept; a first sweep cut short
  // counts through shown.
  const uint64_t sweepsShown = result.completed != 0 ? result.completed : shown.size();
  // Same margin, mode and raster as in RecordHits, so the list and the activity log agree on
  // channels. The levels can differ, as the log takes each sweep by itself and this may be the
  // peak.
  const scan::Stations stations = scan::FindStationsOnRaster(options.plan.startHz, options.plan.stepHz, levels,
                                                             options.threshold, options.plan.mode, options.raster);
  std::printf("# frequency_hz level width_hz\n");
  for (const scan::Station& s : stations.found) {
    std::printf("%llu %d %llu\n", static_cast<unsigned long long>(s.hz), s.level,
                static_cast<unsigned long long>(s.widthHz));
  }
  std::fflush(stdout);

  const std::string title = options.title.empty() ? DefaultTitle(options.plan) : options.title;
  if (!options.spectrum.empty()) {
    // The picture's threshold is an absolute level: a floor of 12 with the default margin of 10
    // gives 22. A negative floor is passed on as -1 instead of being added to, which would yield a
    // plausible but meaningless level.
    scanapp::Spectrum spectrum{.plan = options.plan, .levels = levels, .stations = stations.found,
                               .noiseFloor = stations.noiseFloor,
                               .threshold = stations.noiseFloor < 0 ? -1 : stations.noiseFloor + options.threshold,
                               .title = title + (options.peakHold && sweepsShown > 1 ? ", peak hold" : "")};
    if (!scanapp::DrawSpectrum(options.spectrum, spectrum, &error)) {
      Complain(error);
      status = kErrorExit;
    }
  }
  if (!options.waterfall.empty()) {
    // Shows the sweeps as they were measured; --peak-hold has no effect on it.
    scanapp::Waterfall waterfall{.plan = options.plan, .sweeps = shown, .title = title};
    if (!scanapp::DrawWaterfall(options.waterfall, waterfall, &error)) {
      Complain(error);
      status = kErrorExit;
    }
  }
  // The summary is for a person watching, so a redirected standard error gets complaints but not
  // this line.
  if (terminal) {
    std::fprintf(stderr, "%s: %s, %zu sweep%s of %llu steps%s, noise floor %d, %zu station%s\n", kName,
                 described.c_str(), static_cast<size_t>(sweepsShown), sweepsShown == 1 ? "" : "s",
                 static_cast<unsigned long long>(scan::StepCount(options.plan)), result.stopped ? " (stopped)" : "",
                 stations.noiseFloor, stations.found.size(), stations.found.size() == 1 ? "" : "s");
  }
  return status;
}
