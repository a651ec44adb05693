// The command-line switches: one argument per switch, '/' or '-' first, the
// first letter choosing the switch and abbreviations allowed as far as the
// keyword goes. Values land in g_commandSettings; nothing reaches a receiver
// here (the driver checks them against the model when they are applied).
#include <cstring>

#include "driver/driver.h"
#include "front/front.h"
#include "platform/console.h"
#include "record/fixed.h"
#include "record/receiver_facts.h"

namespace tess {
namespace {

const char* const kUsageLines[] = {
    "Usage: TESSCTL [commands]\n\n",
    "  Commands:      [] = optional, <> = required, {} = one of enclosed values\n\n",
    "    /P[ort]:<n>[,<irq>]   = port to use, 1-4 = serial port, 180-1b8 = internal\n",
    "    /F[req]:<n>[{k,M,G}][Hz] = frequency to set (default unit is MHz)\n",
    "    /M[ode]:<mode>        = mode to set, modes include:\n",
    "                              C[W],A[M],[FM]N,[FM]W,L[SB],U[SB],[FM]M,[FM]6\n",
    "    /V[ol]:<n>            = volume to set (from 0 to 31)\n",
    "    /D[x]                 = set attenuator to DX mode (off)\n",
    "    /L[ocal]              = set attenuator to Local mode (on)\n",
    "    /POW[er]:{ON,OFF}     = set power state (on or off)\n",
    "    /MU[te]:{ON,OFF}      = set mute state\n",
    "    /I[fshift]:<n>        = set IF shift value (not on TQ-1000)\n",
    "    /B[fo]:<n>            = set BFO offset (on TQ-1000)\n",
    "    /A[gc]:{ON,OFF}       = set AGC state (on TQ-2000 and TQ-3500+)\n",
    "    /G[ain]:<n>           = set manual IF gain (on TQ-2000 and TQ-3500+)\n",
    "    /N[ologo]             = suppress copyright message\n",
    "    /Q[uiet]              = do not display any messages\n",
    "    /?, /H[elp]           = show this help message\n",
};

// The frequency limit: a result must lie strictly between 0 and this.
constexpr double kFrequencyLimitHz = 2100000000.0;

// A name of `n` characters matches `keyword` when it is a prefix of it; the
// keyword's terminating NUL takes part, so a longer name never matches.
bool NameMatches(const char* t, size_t n, const char* keyword) { return std::strncmp(t, keyword, n) == 0; }

// "on" stores 1, "off" 0; anything else is refused and stores nothing.
bool StoreOnOff(const char* v, int16_t* field) {
  if (std::strcmp(v, "on") == 0) {
    *field = 1;
  } else if (std::strcmp(v, "off") == 0) {
    *field = 0;
  } else {
    return false;
  }
  return true;
}

// A decimal number that must make up the whole of v.
bool WholeDecimal(const char* v, int32_t* out) {
  const char* end = nullptr;
  *out = StrToLong32(v, &end, 10);
  return *end == '\0';
}

// /B, /I and /V: any whole decimal number, kept as its low 16 bits. The
// driver judges the range when the value is applied.
bool StoreLow16(const char* v, int16_t* field) {
  int32_t number = 0;
  if (!WholeDecimal(v, &number)) return false;
  *field = Low16(number);
  return true;
}

// A mode by its name or its letter (the switch text is in lower case here).
bool ParseMode(const char* v) {
  const int16_t mode = facts::ModeByName(v);
  if (mode < 0) return false;
  g_commandSettings.mode = mode;
  return true;
}

bool IsValidPort(int32_t port) {
  if (port >= 0 && port <= 4) return true;
  return IsCardBase(port);
}

bool ParsePort(const char* v) {
  const char* end = nullptr;
  int32_t port = StrToLong32(v, &end, 16);
  if (*end != '\0' && *end != ',') return false;
  if (!IsValidPort(port)) return false;
  g_commandSettings.port = static_cast<uint16_t>(port);
  if (*end == '\0') return true;
  int32_t irq = 0;
  if (!WholeDecimal(end + 1, &irq) || irq < 3 || irq > 15) return false;
  g_commandSettings.irq = static_cast<uint16_t>(irq);
  return true;
}

bool ParseFrequency(const char* v) {
  const char* u = nullptr;
  double hz = StrToDouble(v, &u);
  // Each multiplication by 1000 is rounded to a double on its own, as the
  // original multiplied step by step; 7.05 * 1000 * 1000 is not always the
  // same double as 7.05 * 1e6.
  switch (*u) {
    case '\0':
      hz = hz * 1000000.0;
      break;
    case 'k':
    case 'm':
    case 'g': {
      const int steps = *u == 'k' ? 1 : (*u == 'm' ? 2 : 3);
      for (int i = 0; i < steps; ++i) hz = hz * 1000.0;
      if (u[1] != '\0' && std::strcmp(u + 1, "hz") != 0) return false;
      break;
    }
    case 'h':
      if (u[1] != '\0' && u[1] != 'z') return false;
      break;
    default:
      return false;
  }
  if (!(hz > 0.0 && hz < kFrequencyLimitHz)) return false;
  g_commandSettings.frequency = TruncToI32(hz + 0.5);
  return true;
}

// The switch proper, on the lower-cased working copy t. True when it was
// recognised and stored. *usageOnly is set for /? and /help, which fail
// without the message.
bool ParseWorkingCopy(const char* t, bool* usageOnly) {
  CommandSettings& s = g_commandSettings;
  const char first = t[0];

  // Bare switches: the whole text must be a part of the keyword.
  const char* bare = nullptr;
  switch (first) {
    case '?':
      if (std::strcmp(t, "?") != 0) return false;
      *usageOnly = true;
      return false;
    case 'd': bare = "dx"; break;
    case 'h': bare = "help"; break;
    case 'l': bare = "local"; break;
    case 'n': bare = "nologo"; break;
    case 'q': bare = "quiet"; break;
    default: break;
  }
  if (bare != nullptr) {
    if (std::strstr(bare, t) == nullptr) return false;
    switch (first) {
      case 'd': s.atten = 0; g_givenSettings |= kGivenAtten; return true;
      case 'l': s.atten = 1; g_givenSettings |= kGivenAtten; return true;
      case 'n': s.showLogo = 0; return true;
      case 'q': s.quiet = 1; return true;
      case 'h': *usageOnly = true; return false;
      default: return false;
    }
  }

  // Colon switches: name, ':', value.
  if (first == '\0' || std::strchr("bfgimpv", first) == nullptr) return false;
  const char* colon = std::strchr(t, ':');
  if (colon == nullptr) return false;
  const size_t n = static_cast<size_t>(colon - t);
  const char* v = colon + 1;
  int32_t number = 0;
  // A stored value counts as given on the command line.
  const auto given = [](uint32_t bit, bool stored) {
    if (stored) g_givenSettings |= bit;
    return stored;
  };
  switch (first) {
    case 'm':
      // /MU is mute before it can be mode; /M alone is mode.
      if (n >= 2 && NameMatches(t, n, "mute")) return given(kGivenMute, StoreOnOff(v, &s.mute));
      return given(kGivenMode, NameMatches(t, n, "mode") && ParseMode(v));
    case 'p':
      if (NameMatches(t, n, "port")) return ParsePort(v);
      return given(kGivenPower, NameMatches(t, n, "power") && StoreOnOff(v, &s.power));
    case 'b':
      return given(kGivenBfo, NameMatches(t, n, "bfo") && StoreLow16(v, &s.bfo));
    case 'i':
      return given(kGivenIfShift, NameMatches(t, n, "ifshift") && StoreLow16(v, &s.ifShift));
    case 'v':
      return given(kGivenVolume, NameMatches(t, n, "volume") && StoreLow16(v, &s.volume));
    case 'g':
      if (!NameMatches(t, n, "gain") || !WholeDecimal(v, &number)) return false;
      if (number < 0 || number > 100) return false;
      s.ifGain = static_cast<int16_t>(number);
      g_givenSettings |= kGivenIfGain;
      return true;
    case 'f':
      return given(kGivenFrequency, NameMatches(t, n, "freq") && ParseFrequency(v));
    default:
      return false;
  }
}

}  // namespace

void PrintUsage() {
  for (const char* line : kUsageLines) console::Printf("%s", line);
}

void ReportBadSwitch(const char* argument) {
  console::Printf("Unrecogized parameter on the command line: \"%s\"\n\n", argument);
  PrintUsage();
}

int16_t ParseSwitch(const char* argument) {
  // The working copy holds kMaxSwitchText characters. A longer switch is
  // refused as a whole: cutting it to fit could turn it into a different,
  // valid switch (/F:7.05 followed by padding and a unit, say).
  const size_t length = argument[0] == '\0' ? 0 : std::strlen(argument + 1);
  if (argument[0] == '\0' || length > kMaxSwitchText) {
    ReportBadSwitch(argument);
    return 0;
  }
  char t[kMaxSwitchText + 1];
  for (size_t i = 0; i <= length; ++i) t[i] = LowerAscii(argument[1 + i]);

  bool usageOnly = false;
  if (ParseWorkingCopy(t, &usageOnly)) return 1;
  if (usageOnly) {
    PrintUsage();
  } else {
    ReportBadSwitch(argument);
  }
  return 0;
}

}  // namespace tess
