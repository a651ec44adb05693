// The rig-control commands this receiver can answer, their replies in both
// response styles, and the line assembly of one client's stream.
#include "rigctl/protocol.h"

#include <array>
#include <algorithm>
#include <cstdarg>
#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "record/receiver_facts.h"
#include "record/version.h"

namespace tess::rigctl {

using session::Session;
using session::Status;

namespace {

// ---- The receiver in the protocol's terms ----------------------------------

// Mode bits of the protocol's mode sets.
constexpr uint64_t kBitAm = 1ull << 0;
constexpr uint64_t kBitCw = 1ull << 1;
constexpr uint64_t kBitUsb = 1ull << 2;
constexpr uint64_t kBitLsb = 1ull << 3;
constexpr uint64_t kBitFm = 1ull << 5;
constexpr uint64_t kBitWfm = 1ull << 6;
constexpr uint64_t kBitFmn = 1ull << 21;

// Level and function bits.
constexpr uint64_t kLevelAtt = 1ull << 1;
constexpr uint64_t kLevelAf = 1ull << 3;
constexpr uint64_t kLevelSql = 1ull << 5;
constexpr uint64_t kLevelRawstr = 1ull << 26;
constexpr uint64_t kLevelStrength = 1ull << 30;
constexpr uint64_t kFuncMute = 1ull << 17;
constexpr uint64_t kGetLevels = kLevelAtt | kLevelAf | kLevelRawstr | kLevelStrength;
constexpr uint64_t kSetLevels = kLevelAtt | kLevelAf;

// VFO A and antenna 1, the only ones there are.
constexpr unsigned kVfoA = 0x1;
constexpr unsigned kAnt1 = 0x1;

// The model number the state dump gives: the protocol's network-control model.
constexpr int kProtocolModel = 2;
// What the attenuator is reported as: it has one step.
constexpr int kAttenDb = 20;

// The protocol's mode bits by its mode names. Which of our modes goes by
// which name, and with what passband, is the receiver facts' to say.
struct ModeBit {
  const char* name;
  uint64_t bit;
};
constexpr ModeBit kModeBits[] = {{"AM", kBitAm},   {"CW", kBitCw},   {"USB", kBitUsb}, {"LSB", kBitLsb},
                                 {"FM", kBitFm},   {"WFM", kBitWfm}, {"FMN", kBitFmn}};

const char* NameOf(int16_t mode) {
  const facts::ModeFacts* m = facts::Mode(mode);
  return m != nullptr ? m->protocolName : "";
}

uint64_t BitOf(int16_t mode) {
  const std::string_view name = NameOf(mode);
  for (const ModeBit& b : kModeBits) {
    if (name == b.name) return b.bit;
  }
  return 0;
}

// Protocol mode names that exist but that this receiver has no mode for.
constexpr const char* kOtherModes[] = {"RTTY",    "CWR",     "RTTYR", "AMS", "PKTLSB", "PKTUSB", "PKTFM", "ECSSUSB",
                                       "ECSSLSB", "FAX",     "SAM",   "SAL", "SAH",    "DSB",    "PKTAM"};
// Level and function names of the protocol that this receiver does not have.
constexpr const char* kOtherLevels[] = {
    "PREAMP",  "VOXDELAY", "RF",       "IF",         "APF",        "NR",       "PBT_IN",
    "PBT_OUT", "CWPITCH",  "RFPOWER",  "MICGAIN",   "KEYSPD",     "NOTCHF",     "COMP",     "AGC",
    "BKINDL",  "BAL",      "METER",    "VOXGAIN",   "ANTIVOX",    "SLOPE_LOW",  "SLOPE_HIGH", "BKIN_DLYMS",
    "SQLSTAT", "SWR",      "ALC",      "RFPOWER_METER", "COMP_METER", "VD_METER", "ID_METER", "NOTCHF_RAW",
    "MONITOR_GAIN", "NB",  "TEMP_METER", "USB_AF"};
constexpr const char* kOtherFuncs[] = {"FAGC", "NB",  "COMP", "VOX", "TONE", "TSQL", "SBKIN", "FBKIN",
                                       "ANF",  "NR",  "AIP",  "APF", "MON",  "MN",   "RF",    "ARO",
                                       "LOCK", "VSC", "REV",  "SQL", "ABM",  "BC",   "MBC",   "RIT",
                                       "AFC",  "SATMODE", "SCOPE", "RESUME", "TBURST", "TUNER", "XIT"};
constexpr const char* kOurVfos[] = {"VFOA", "currVFO", "Main", "MainA", "VFO"};
constexpr const char* kOtherVfos[] = {"VFOB", "VFOC", "Sub", "SubA", "SubB", "SubC", "MainB", "MainC", "MEM", "TX", "RX"};

template <size_t N>
bool OneOf(std::string_view word, const char* const (&names)[N]) {
  for (const char* n : names) {
    if (word == n) return true;
  }
  return false;
}

std::string Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Printf(const char* format, ...) {
  char buffer[160];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  return buffer;
}

using session::Facts;

// True when an earlier mode goes by the same protocol name (FMM after FMN).
bool SharedWithEarlier(int16_t mode) {
  for (int16_t m = 0; m < mode; ++m) {
    if (std::string_view(NameOf(m)) == NameOf(mode)) return true;
  }
  return false;
}

uint64_t ModeMask(const Facts& s) {
  uint64_t mask = 0;
  for (int16_t m = 0; m < session::kModeCount; ++m) {
    if (s.HasMode(m)) mask |= BitOf(m);
  }
  return mask;
}

std::string ModeList(const Facts& s) {
  std::string list;
  for (int16_t m = 0; m < session::kModeCount; ++m) {
    if (!s.HasMode(m)) continue;
    const std::string_view name = NameOf(m);
    if (SharedWithEarlier(m)) continue;  // FMM is FM again
    if (!list.empty()) list += ' ';
    list += name;
  }
  return list;
}

// The receive ranges: the whole range, less the two cellular bands on a US
// version (whose edges may be tuned).
std::vector<std::pair<uint64_t, uint64_t>> ReceiveRanges(const Facts& s) {
  std::vector<std::pair<uint64_t, uint64_t>> ranges;
  const uint64_t lo = s.minHz, hi = s.maxHz;
  if (!s.us) {
    ranges.push_back({lo, hi});
    return ranges;
  }
  uint64_t from = lo;
  for (const facts::Band& band : facts::Current().usLockout) {
    const uint64_t to = std::min(hi, band.lowHz);
    if (from < to) ranges.push_back({from, to});
    from = std::max(from, band.highHz);
  }
  if (from < hi) ranges.push_back({from, hi});
  return ranges;
}

// The squelch level's share of 0.0 .. 1.0.
constexpr double kSquelchScale = 120.0;

std::vector<std::string> DumpState(const Facts& s, bool squelch) {
  std::vector<std::string> l;
  l.push_back("0");  // protocol version
  l.push_back(std::to_string(kProtocolModel));
  l.push_back(s.us ? "2" : "1");  // ITU region
  const uint64_t modes = ModeMask(s);
  for (const auto& [a, b] : ReceiveRanges(s)) {
    l.push_back(Printf("%.6f %.6f 0x%" PRIx64 " %d %d 0x%x 0x%x", static_cast<double>(a), static_cast<double>(b),
                       modes, -1, -1, kVfoA, kAnt1));
  }
  l.push_back("0 0 0 0 0 0 0");  // end of receive ranges
  l.push_back("0 0 0 0 0 0 0");  // no transmit ranges
  l.push_back(Printf("0x%" PRIx64 " 1", modes));  // tuning step 1 Hz in every mode
  l.push_back("0 0");
  for (int16_t m = 0; m < session::kModeCount; ++m) {
    if (s.HasMode(m)) l.push_back(Printf("0x%" PRIx64 " %d", BitOf(m), PassbandOf(m)));
  }
  l.push_back("0 0");
  l.push_back("0");                                 // max RIT
  l.push_back("0");                                 // max XIT
  l.push_back(std::to_string(s.ifShiftRange));      // max IF shift
  l.push_back("0");                                 // announces
  l.push_back("0");                                 // no preamplifier
  l.push_back(std::to_string(kAttenDb));            // the attenuator's one step
  l.push_back(Printf("0x%" PRIx64, kFuncMute));     // get functions
  l.push_back(Printf("0x%" PRIx64, kFuncMute));     // set functions
  const uint64_t sql = squelch ? kLevelSql : 0;
  l.push_back(Printf("0x%" PRIx64, kGetLevels | sql));  // get levels
  l.push_back(Printf("0x%" PRIx64, kSetLevels | sql));  // set levels
  l.push_back("0x0");                               // get parameters
  l.push_back("0x0");                               // set parameters
  return l;
}

std::vector<std::string> DumpCaps(const Facts& s, bool squelch) {
  std::vector<std::string> l;
  auto yn = [](bool b) { return b ? "Y" : "N"; };
  l.push_back("Caps dump for model: " + std::to_string(kProtocolModel));
  l.push_back("Model name:\t" + s.model);
  l.push_back("Mfg name:\tTessaro");
  l.push_back(std::string("Backend version:\t") + kVersionText);
  l.push_back("Backend status:\tStable");
  l.push_back("Rig type:\tReceiver");
  l.push_back("PTT type:\tNone");
  l.push_back(squelch ? "DCD type:\tRig capable" : "DCD type:\tNone");
  l.push_back(std::string("Port type:\t") + (s.serial ? "Serial " : "Card at ") + s.port);
  l.push_back("Has targetable VFO:\tN");
  l.push_back("VFO list:\tVFOA");
  l.push_back("Modes:\t" + ModeList(s));
  for (const auto& [a, b] : ReceiveRanges(s)) {
    l.push_back(Printf("RX range:\t%" PRIu64 " Hz - %" PRIu64 " Hz", a, b));
  }
  l.push_back("TX ranges:\tnone");
  l.push_back("Tuning steps:\t1 Hz");
  std::string filters;
  for (int16_t m = 0; m < session::kModeCount; ++m) {
    if (s.HasMode(m)) filters += Printf("%s%s %d Hz", filters.empty() ? "" : ", ", NameOf(m), PassbandOf(m));
  }
  l.push_back("Filters:\t" + filters);
  l.push_back("Max RIT:\t0 Hz");
  l.push_back("Max XIT:\t0 Hz");
  l.push_back("Max IF-SHIFT:\t" + std::to_string(s.ifShiftRange) + " Hz");
  l.push_back("Preamp:\tnone");
  l.push_back("Attenuator:\t" + std::to_string(kAttenDb) + " dB");
  l.push_back("Get functions:\tMUTE");
  l.push_back("Set functions:\tMUTE");
  l.push_back(squelch ? "Get level:\tATT AF SQL RAWSTR STRENGTH" : "Get level:\tATT AF RAWSTR STRENGTH");
  l.push_back(squelch ? "Set level:\tATT AF SQL" : "Set level:\tATT AF");
  l.push_back("Get parameters:\tnone");
  l.push_back("Set parameters:\tnone");
  l.push_back(std::string("Can set Frequency:\t") + yn(true));
  l.push_back(std::string("Can get Frequency:\t") + yn(true));
  l.push_back(std::string("Can set Mode:\t") + yn(true));
  l.push_back(std::string("Can get Mode:\t") + yn(true));
  l.push_back(std::string("Can set VFO:\t") + yn(true));
  l.push_back(std::string("Can get VFO:\t") + yn(true));
  l.push_back(std::string("Can set PTT:\t") + yn(false));
  l.push_back(std::string("Can get PTT:\t") + yn(false));
  l.push_back(std::string("Can set Split:\t") + yn(false));
  l.push_back(std::string("Can set Power Stat:\t") + yn(true));
  l.push_back(std::string("Can get Power Stat:\t") + yn(true));
  l.push_back(std::string("Can set BFO:\t") + yn(s.hasBfo));
  return l;
}

// ---- Numbers -------------------------------------------------------------

bool ParseDouble(std::string_view text, double* value) {
  if (text.empty()) return false;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, *value);
  return ec == std::errc() && ptr == end && std::isfinite(*value);
}

bool ParseInt(std::string_view text, int64_t* value) {
  double d = 0;
  if (!ParseDouble(text, &d) || d < -1e15 || d > 1e15) return false;
  *value = static_cast<int64_t>(d);
  return true;
}

// ---- Commands ----------------------------------------------------------------

struct Reply {
  int code = kOk;
  std::vector<std::pair<std::string, std::string>> records;  // key (empty: a raw line), value
  void Add(std::string key, std::string value) { records.emplace_back(std::move(key), std::move(value)); }
  void Raw(std::vector<std::string> lines) {
    for (auto& line : lines) records.emplace_back(std::string(), std::move(line));
  }
};

// A command's arguments: at most two for every command, kept in place (no
// allocation for the short ones every client sends).
class Args {
 public:
  static constexpr size_t kMax = 2;
  size_t size() const { return n_; }
  bool empty() const { return n_ == 0; }
  const std::string& operator[](size_t i) const { return v_[i]; }
  const std::string* begin() const { return v_.data(); }
  const std::string* end() const { return v_.data() + n_; }
  void emplace_back(std::string_view a) { v_[n_++].assign(a.data(), a.size()); }

 private:
  std::array<std::string, kMax> v_;
  size_t n_ = 0;
};

// What a command is carried out with: the session on the receiver's thread
// (nullptr for a command that needs no receiver) and the model's facts.
struct Context {
  Session* s;
  const Facts& facts;
  Extras* extras;
};
using Handler = void (*)(const Context&, const Args&, Reply*);

struct Command {
  char letter;       // 0: long form only
  const char* name;
  int args;
  // Arguments that may be left off at the end of a line (the tolerated
  // forms: "M USB", a bare "l").
  int optional;
  bool isSet;        // answers "RPRT 0" in the default style
  bool receiver;     // needs the receiver (else answered from the facts)
  Handler handler;   // nullptr: a command this receiver cannot do
};

void Fail(Reply* r, int code) { r->code = code; }

// The session for a command that needs one; a caller that carries out a
// receiver command without one gets "no receiver open".
#define TESS_NEED_SESSION(ctx, r)                  \
  if ((ctx).s == nullptr || !(ctx).s->IsOpen()) \
  return Fail(r, kIoError)

void SetFreq(const Context& c, const Args& a, Reply* r) {
  double hz = 0;
  if (!ParseDouble(a[0], &hz) || hz < 0 || hz > 1e12) return Fail(r, kInvalidArgument);
  if (c.s == nullptr) return Fail(r, kIoError);
  r->code = ErrorCodeOf(c.s->SetFrequency(static_cast<uint64_t>(std::llround(hz))));
}

// A get of a setting answers the value the receiver is known to have; none
// known while it does not answer is a time-out, never a guess.
template <typename T>
bool KnownOr(const std::optional<T>& value, Reply* r) {
  if (value.has_value()) return true;
  Fail(r, kTimeout);
  return false;
}

void GetFreq(const Context& c, const Args&, Reply* r) {
  TESS_NEED_SESSION(c, r);
  if (!KnownOr(c.s->Known().hz, r)) return;
  r->Add("Frequency", std::to_string(*c.s->Known().hz));
}

void SetMode(const Context& c, const Args& a, Reply* r) {
  if (a[0] == "?") return r->Add("", ModeList(c.facts));
  // Without a passband (a tolerated form) the passband stays as it is.
  int64_t passband = -1;
  if (a.size() >= 2 && (!ParseInt(a[1], &passband) || passband < -1)) return Fail(r, kInvalidArgument);
  if (OneOf(a[0], kOtherModes)) return Fail(r, kNotAvailable);
  TESS_NEED_SESSION(c, r);
  const int16_t mode = ModeFromProtocol(a[0], passband, c.s->Mode());
  if (mode < 0) return Fail(r, kInvalidArgument);
  r->code = ErrorCodeOf(c.s->SetMode(mode));
}

void GetMode(const Context& c, const Args&, Reply* r) {
  TESS_NEED_SESSION(c, r);
  if (!KnownOr(c.s->Known().mode, r)) return;
  const int16_t mode = *c.s->Known().mode;
  r->Add("Mode", ProtocolModeName(mode));
  r->Add("Passband", std::to_string(PassbandOf(mode)));
}

void SetVfo(const Context&, const Args& a, Reply* r) {
  if (a[0] == "?") return r->Add("", "VFOA");
  if (OneOf(a[0], kOurVfos)) return;
  Fail(r, OneOf(a[0], kOtherVfos) ? kNotAvailable : kInvalidArgument);
}

void GetVfo(const Context&, const Args&, Reply* r) { r->Add("VFO", "VFOA"); }

void SetLevel(const Context& c, const Args& a, Reply* r) {
  if (a[0] == "?") return r->Add("", c.extras != nullptr ? "ATT AF SQL" : "ATT AF");
  if (a.size() < 2) return Fail(r, kInvalidArgument);
  double v = 0;
  const bool number = ParseDouble(a[1], &v);
  if (a[0] == "SQL") {
    if (c.extras == nullptr) return Fail(r, kNotAvailable);
    if (!number) return Fail(r, kInvalidArgument);
    if (v < 0 || v > 1) return Fail(r, kRejected);
    c.extras->SetSquelchLevel(static_cast<int>(std::lround(v * kSquelchScale)));
  } else if (a[0] == "AF") {
    if (!number) return Fail(r, kInvalidArgument);
    if (v < 0 || v > 1) return Fail(r, kRejected);
    TESS_NEED_SESSION(c, r);
    r->code = ErrorCodeOf(c.s->SetVolume(static_cast<int16_t>(std::lround(v * c.s->MaxVolume()))));
  } else if (a[0] == "ATT") {
    if (!number || v < 0) return Fail(r, kInvalidArgument);
    TESS_NEED_SESSION(c, r);
    r->code = ErrorCodeOf(c.s->SetAtten(v != 0));
  } else if (a[0] == "STRENGTH" || a[0] == "RAWSTR" || OneOf(a[0], kOtherLevels)) {
    Fail(r, kNotAvailable);
  } else {
    Fail(r, kInvalidArgument);
  }
}

void GetLevel(const Context& c, const Args& given, Reply* r) {
  // A bare "l" (a tolerated form) reads STRENGTH.
  const std::string name = given.empty() ? std::string("STRENGTH") : given[0];
  if (name == "?") return r->Add("", c.extras != nullptr ? "ATT AF SQL RAWSTR STRENGTH" : "ATT AF RAWSTR STRENGTH");
  if (name == "SQL") {
    if (c.extras == nullptr) return Fail(r, kNotAvailable);
    return r->Add("Level Value", Printf("%f", c.extras->SquelchLevel() / kSquelchScale));
  }
  const bool known = name == "AF" || name == "ATT" || name == "STRENGTH" || name == "RAWSTR";
  if (!known) return Fail(r, OneOf(name, kOtherLevels) ? kNotAvailable : kInvalidArgument);
  TESS_NEED_SESSION(c, r);
  const session::KnownState& k = c.s->Known();
  if (name == "AF") {
    if (!KnownOr(k.volume, r)) return;
    const int16_t top = c.s->MaxVolume() > 0 ? c.s->MaxVolume() : 1;
    return r->Add("Level Value", Printf("%f", static_cast<double>(*k.volume) / top));
  }
  if (name == "ATT") {
    if (!KnownOr(k.atten, r)) return;
    return r->Add("Level Value", std::to_string(*k.atten ? kAttenDb : 0));
  }
  int16_t level = 0;
  const Status st = c.s->ReadSignal(&level);
  if (st != Status::kOk) return Fail(r, ErrorCodeOf(st));
  r->Add("Level Value", std::to_string(name == "RAWSTR" ? level : StrengthFromLevel(level)));
}

void SetFunc(const Context& c, const Args& a, Reply* r) {
  if (a[0] == "?") return r->Add("", "MUTE");
  if (a.size() < 2) return Fail(r, kInvalidArgument);
  if (a[0] != "MUTE") return Fail(r, OneOf(a[0], kOtherFuncs) ? kNotAvailable : kInvalidArgument);
  int64_t on = 0;
  if (!ParseInt(a[1], &on) || (on != 0 && on != 1)) return Fail(r, kInvalidArgument);
  TESS_NEED_SESSION(c, r);
  r->code = ErrorCodeOf(c.s->SetMute(on != 0));
}

void GetFunc(const Context& c, const Args& a, Reply* r) {
  if (a[0] == "?") return r->Add("", "MUTE");
  if (a[0] != "MUTE") return Fail(r, OneOf(a[0], kOtherFuncs) ? kNotAvailable : kInvalidArgument);
  TESS_NEED_SESSION(c, r);
  if (!KnownOr(c.s->Known().mute, r)) return;
  r->Add("Func Status", *c.s->Known().mute ? "1" : "0");
}

void SetPowerstat(const Context& c, const Args& a, Reply* r) {
  int64_t v = 0;
  if (!ParseInt(a[0], &v) || v < 0 || v > 2) return Fail(r, kInvalidArgument);
  if (v == 2) return Fail(r, kNotAvailable);  // no standby
  TESS_NEED_SESSION(c, r);
  r->code = ErrorCodeOf(c.s->SetPower(v == 1));
}

void GetPowerstat(const Context& c, const Args&, Reply* r) {
  TESS_NEED_SESSION(c, r);
  if (!KnownOr(c.s->Known().power, r)) return;
  r->Add("Power Status", *c.s->Known().power ? "1" : "0");
}

void GetDcd(const Context& c, const Args&, Reply* r) {
  if (c.extras == nullptr) return Fail(r, kNotAvailable);
  TESS_NEED_SESSION(c, r);
  bool open = false;
  const Status st = c.extras->ReadSquelch(*c.s, &open);
  if (st != Status::kOk) return Fail(r, ErrorCodeOf(st));
  r->Add("DCD", open ? "1" : "0");
}

constexpr const char* kScanFunctions = "MEM PROG STOP";
constexpr const char* kOtherScanFunctions[] = {"SLCT", "PRIO", "DELTA", "VFO", "PLT"};

void ScanCmd(const Context& c, const Args& a, Reply* r) {
  if (a[0] == "?") return r->Add("", c.extras != nullptr ? kScanFunctions : "");
  if (a.size() >= 2) {
    int64_t channel = 0;
    if (!ParseInt(a[1], &channel)) return Fail(r, kInvalidArgument);
  }
  if (c.extras == nullptr || OneOf(a[0], kOtherScanFunctions)) return Fail(r, kNotAvailable);
  if (a[0] != "MEM" && a[0] != "PROG" && a[0] != "STOP") return Fail(r, kInvalidArgument);
  TESS_NEED_SESSION(c, r);
  r->code = c.extras->Scan(a[0], *c.s);
}

void SetMem(const Context& c, const Args& a, Reply* r) {
  int64_t n = 0;
  if (!ParseInt(a[0], &n) || n < 0) return Fail(r, kInvalidArgument);
  if (c.extras == nullptr) return Fail(r, kNotAvailable);
  TESS_NEED_SESSION(c, r);
  r->code = c.extras->SelectMemory(n, *c.s);
}

void GetMem(const Context& c, const Args&, Reply* r) {
  if (c.extras == nullptr) return Fail(r, kNotAvailable);
  int64_t n = 0;
  if (!c.extras->SelectedMemory(&n)) return Fail(r, kNotAvailable);
  r->Add("Memory", std::to_string(n));
}

#undef TESS_NEED_SESSION

void DumpStateCmd(const Context& c, const Args&, Reply* r) {
  if (!c.facts.open) return Fail(r, kIoError);
  r->Raw(DumpState(c.facts, c.extras != nullptr));
}

void DumpCapsCmd(const Context& c, const Args&, Reply* r) {
  if (!c.facts.open) return Fail(r, kIoError);
  r->Raw(DumpCaps(c.facts, c.extras != nullptr));
}

void ChkVfo(const Context&, const Args&, Reply* r) { r->Add("ChkVFO", "0"); }

void GetInfo(const Context& c, const Args&, Reply* r) {
  if (!c.facts.open) return Fail(r, kIoError);
  r->Add("Info", c.facts.model + (c.facts.serial ? " on " : " at port ") + c.facts.port);
}

constexpr Command kCommands[] = {
    {'F', "set_freq", 1, 0, true, true, SetFreq},
    {'f', "get_freq", 0, 0, false, true, GetFreq},
    {'M', "set_mode", 2, 1, true, true, SetMode},
    {'m', "get_mode", 0, 0, false, true, GetMode},
    {'V', "set_vfo", 1, 0, true, false, SetVfo},
    {'v', "get_vfo", 0, 0, false, false, GetVfo},
    {'L', "set_level", 2, 0, true, true, SetLevel},
    {'l', "get_level", 1, 1, false, true, GetLevel},
    {'U', "set_func", 2, 0, true, true, SetFunc},
    {'u', "get_func", 1, 0, false, true, GetFunc},
    {0, "set_powerstat", 1, 0, true, true, SetPowerstat},
    {0, "get_powerstat", 0, 0, false, true, GetPowerstat},
    {0, "dump_state", 0, 0, false, false, DumpStateCmd},
    {0, "chk_vfo", 0, 0, false, false, ChkVfo},
    {'_', "get_info", 0, 0, false, false, GetInfo},
    {'1', "dump_caps", 0, 0, false, false, DumpCapsCmd},
    {'q', "quit", 0, 0, false, false, nullptr},
    {'Q', "quit", 0, 0, false, false, nullptr},
    // Commands of the protocol that need a transmitter or a second VFO.
    {'T', "set_ptt", 1, 0, true, false, nullptr},
    {'t', "get_ptt", 0, 0, false, false, nullptr},
    {'S', "set_split_vfo", 2, 0, true, false, nullptr},
    {'s', "get_split_vfo", 0, 0, false, false, nullptr},
    {'I', "set_split_freq", 1, 0, true, false, nullptr},
    {'i', "get_split_freq", 0, 0, false, false, nullptr},
    {'X', "set_split_mode", 2, 0, true, false, nullptr},
    {'x', "get_split_mode", 0, 0, false, false, nullptr},
    {'R', "set_rptr_shift", 1, 0, true, false, nullptr},
    {'r', "get_rptr_shift", 0, 0, false, false, nullptr},
    {'O', "set_rptr_offs", 1, 0, true, false, nullptr},
    {'o', "get_rptr_offs", 0, 0, false, false, nullptr},
    {'C', "set_ctcss_tone", 1, 0, true, false, nullptr},
    {'c', "get_ctcss_tone", 0, 0, false, false, nullptr},
    {'D', "set_dcs_code", 1, 0, true, false, nullptr},
    {'d', "get_dcs_code", 0, 0, false, false, nullptr},
    {'J', "set_rit", 1, 0, true, false, nullptr},
    {'j', "get_rit", 0, 0, false, false, nullptr},
    {'Z', "set_xit", 1, 0, true, false, nullptr},
    {'z', "get_xit", 0, 0, false, false, nullptr},
    {'b', "send_morse", 1, 0, true, false, nullptr},
    {0, "get_dcd", 0, 0, false, true, GetDcd},
    {'g', "scan", 2, 1, true, true, ScanCmd},
    {'E', "set_mem", 1, 0, true, true, SetMem},
    {'e', "get_mem", 0, 0, false, true, GetMem},
};

const Command* Find(std::string_view word) {
  if (word.size() >= 2 && word[0] == '\\') {
    word.remove_prefix(1);
    for (const Command& c : kCommands) {
      if (word == c.name) return &c;
    }
    return nullptr;
  }
  if (word.size() != 1) return nullptr;
  for (const Command& c : kCommands) {
    if (c.letter == word[0]) return &c;
  }
  return nullptr;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The words of one line, in place: a line the connection takes is at most
// Connection::kMaxLine bytes, so it has at most half as many words (the
// one-phase Line of a longer string keeps only that many).
struct Words {
  static constexpr size_t kMax = Connection::kMaxLine / 2 + 1;
  std::array<std::string_view, kMax> w;
  size_t n = 0;
  size_t size() const { return n; }
  std::string_view operator[](size_t i) const { return w[i]; }
};

void Tokens(std::string_view line, Words* words) {
  words->n = 0;
  size_t i = 0;
  while (i < line.size() && words->n < Words::kMax) {
    while (i < line.size() && IsBlank(line[i])) ++i;
    const size_t start = i;
    while (i < line.size() && !IsBlank(line[i])) ++i;
    if (i > start) words->w[words->n++] = line.substr(start, i - start);
  }
}

// "RPRT n\n" with n = -code, without a temporary.
void AppendReport(int code, std::string* out) {
  char text[24];
  const int n = std::snprintf(text, sizeof text, "RPRT %d\n", -code);
  out->append(text, static_cast<size_t>(n > 0 ? n : 0));
}

bool IsPrefix(char c) { return c == '+' || c == ';' || c == '|' || c == ','; }

void Emit(const Command* c, const Args& args, const Reply& r, char prefix, std::string* out, std::vector<int>* codes) {
  if (codes != nullptr) codes->push_back(r.code);
  if (prefix == 0) {
    if (r.code != kOk) {
      AppendReport(r.code, out);
    } else if (c->isSet && r.records.empty()) {
      *out += "RPRT 0\n";
    } else {
      for (const auto& rec : r.records) {
        *out += rec.second;
        *out += '\n';
      }
    }
    return;
  }
  const char sep = prefix == '+' ? '\n' : prefix;
  if (c != nullptr) {
    *out += c->name;
    *out += ':';
    for (const std::string& a : args) {
      *out += ' ';
      *out += a;
    }
    *out += sep;
  }
  for (const auto& rec : r.records) {
    if (!rec.first.empty()) {
      *out += rec.first;
      *out += ": ";
    }
    *out += rec.second;
    *out += sep;
  }
  AppendReport(r.code, out);
}

}  // namespace

int ErrorCodeOf(Status status) {
  switch (status) {
    case Status::kOk: return kOk;
    case Status::kNotOpen: return kIoError;
    case Status::kOutOfRange: return kRejected;
    case Status::kNotOnThisModel: return kNotAvailable;
    case Status::kNoReply: return kTimeout;
    case Status::kBadArgument: return kInvalidArgument;
  }
  return kInvalidArgument;
}

const char* ProtocolModeName(int16_t mode) { return NameOf(mode); }

int32_t PassbandOf(int16_t mode) {
  const facts::ModeFacts* m = facts::Mode(mode);
  return m != nullptr ? m->passbandHz : 0;
}

int16_t ModeFromProtocol(std::string_view name, int64_t passband, int16_t current) {
  // The modes that go by this name: one, or a narrow and a wide one told
  // apart by the passband (FMN and FMM are both FM).
  int16_t narrow = -1, wide = -1;
  for (int16_t m = 0; m < session::kModeCount; ++m) {
    if (name != NameOf(m)) continue;
    if (narrow < 0) {
      narrow = m;
    } else if (wide < 0) {
      wide = m;
    }
  }
  if (narrow < 0 || wide < 0) return narrow;
  if (PassbandOf(wide) < PassbandOf(narrow)) std::swap(narrow, wide);
  if (passband == -1) return current == wide ? wide : narrow;
  return passband > facts::Current().fmWideAboveHz ? wide : narrow;
}

// One command of a line, parsed: what to carry out, or the error found
// before anything needs carrying out.
struct Plan::Step {
  const Command* command = nullptr;  // nullptr: an unknown command
  Args args;
  char prefix = 0;
  int code = kOk;  // an error found while parsing
  bool receiver = false;
};

Plan::Plan() = default;
Plan::~Plan() = default;
Plan::Plan(const Plan&) = default;
Plan::Plan(Plan&&) noexcept = default;
Plan& Plan::operator=(const Plan&) = default;
Plan& Plan::operator=(Plan&&) noexcept = default;

bool Plan::NeedsReceiver() const {
  for (const Step& s : steps_) {
    if (s.receiver) return true;
  }
  return false;
}

Plan Dispatcher::Prepare(std::string_view line) {
  Plan plan;
  Prepare(line, &plan);
  return plan;
}

void Dispatcher::Prepare(std::string_view line, Plan* into) {
  Plan& plan = *into;
  plan.steps_.clear();  // its room kept for this line's steps
  plan.quits_ = false;
  Words tokens;
  Tokens(line, &tokens);
  size_t i = 0;
  while (i < tokens.size()) {
    std::string_view word = tokens[i++];
    Plan::Step step;
    if (IsPrefix(word[0])) {
      step.prefix = word[0];
      word.remove_prefix(1);
      if (word.empty()) {
        if (i >= tokens.size()) {
          // A prefix and nothing after it.
          step.code = kInvalidArgument;
          plan.steps_.push_back(std::move(step));
          return;
        }
        word = tokens[i++];
      }
    }
    const Command* c = Find(word);
    step.command = c;
    if (c == nullptr) {
      step.code = kNotImplemented;
      plan.steps_.push_back(std::move(step));
      return;  // the arguments of an unknown command cannot be told apart from commands
    }
    if (c->handler == nullptr && (c->letter == 'q' || c->letter == 'Q')) {
      plan.quits_ = true;
      return;
    }
    // A lone "?" asks for the list of names and takes no more arguments.
    const bool listing = c->args > 0 && i < tokens.size() && tokens[i] == "?";
    const size_t wanted = listing ? 1 : static_cast<size_t>(c->args);
    while (step.args.size() < wanted && i < tokens.size()) step.args.emplace_back(tokens[i++]);
    if (step.args.size() + static_cast<size_t>(c->optional) < wanted) {
      step.code = kInvalidArgument;
    } else if (c->handler == nullptr) {
      step.code = kNotAvailable;
    } else {
      step.receiver = c->receiver && !listing;
    }
    plan.steps_.push_back(std::move(step));
  }
}

void Dispatcher::Carry(const Plan& plan, session::Session* session, const session::Facts& facts, std::string* out,
                       std::vector<int>* codes, Extras* extras) {
  const Context context{session, facts, extras};
  Reply reply;
  for (const Plan::Step& step : plan.steps_) {
    reply.records.clear();
    reply.code = step.code;
    if (step.code == kOk && step.command != nullptr) step.command->handler(context, step.args, &reply);
    Emit(step.command, step.args, reply, step.prefix, out, codes);
  }
}

void Dispatcher::Refuse(const Plan& plan, int code, std::string* out, std::vector<int>* codes) {
  for (const Plan::Step& step : plan.steps_) {
    Reply reply;
    reply.code = step.code != kOk ? step.code : code;
    Emit(step.command, step.args, reply, step.prefix, out, codes);
  }
}

bool Dispatcher::Line(std::string_view line, std::string* out, std::vector<int>* codes) {
  Plan& plan = scratch_;
  Prepare(line, &plan);
  auto carry = [&] { Carry(plan, &session_, session_.ModelFacts(), out, codes, extras_); };
  if (runner_ && plan.NeedsReceiver()) {
    runner_(carry);
  } else {
    carry();
  }
  return !plan.Quits();
}

Connection::State Connection::Feed(const char* data, size_t size, std::string* out, std::vector<int>* codes) {
  Scan(data, size, out, codes, nullptr, SIZE_MAX);
  return state_;
}

size_t Connection::Take(const char* data, size_t size, std::vector<Taken>* taken, size_t maxLines) {
  return Scan(data, size, nullptr, nullptr, taken, maxLines);
}

// The one place a client's bytes become lines: up to the next line end at
// once rather than byte by byte.
size_t Connection::Scan(const char* data, size_t size, std::string* out, std::vector<int>* codes,
                        std::vector<Taken>* taken, size_t maxLines) {
  size_t k = 0;
  size_t lines = 0;
  while (k < size && state_ == State::kOpen && lines < maxLines) {
    const void* nl = std::memchr(data + k, '\n', size - k);
    const size_t len = nl != nullptr ? static_cast<size_t>(static_cast<const char*>(nl) - (data + k)) : size - k;
    if (partial_.size() + len > kMaxLine) {
      k += kMaxLine - partial_.size() + 1;  // up to the byte that made it too long
      Answer("RPRT -" + std::to_string(kProtocolError) + "\n", kProtocolError, out, codes, taken);
      state_ = State::kDrop;
      break;
    }
    partial_.append(data + k, len);
    k += len;
    if (nl != nullptr) {
      ++k;
      Complete(out, codes, taken);
      ++lines;
    }
  }
  return k;
}

void Connection::Answer(std::string reply, int code, std::string* out, std::vector<int>* codes,
                        std::vector<Taken>* taken) {
  if (taken != nullptr) {
    taken->push_back({false, std::move(reply)});
    return;
  }
  *out += reply;
  if (codes != nullptr) codes->push_back(code);
}

void Connection::Complete(std::string* out, std::vector<int>* codes, std::vector<Taken>* taken) {
  std::string_view line = partial_;
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  bool garbage = false;
  for (char c : line) {
    const unsigned char u = static_cast<unsigned char>(c);
    if ((u < 0x20 && c != '\t') || u >= 0x7F) garbage = true;
  }
  if (garbage) {
    Answer("RPRT -" + std::to_string(kProtocolError) + "\n", kProtocolError, out, codes, taken);
    if (++garbageLines_ >= kMaxGarbageLines) state_ = State::kDrop;
  } else {
    garbageLines_ = 0;
    if (taken != nullptr) {
      taken->push_back({true, std::string(line)});
    } else if (dispatcher_ == nullptr || !dispatcher_->Line(line, out, codes)) {
      state_ = State::kQuit;
    }
  }
  partial_.clear();
}

}  // namespace tess::rigctl
