// tessctl-sim's own options: everything before a bare "--" (or before the
// first argument that does not begin with "--") configures the emulated PC
// and its receiver; the rest goes to the program unchanged.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <set>
#include <string>
#include <string_view>

#include "sim/faults.h"
#include "sim/models.h"
#include "sim/parse_number.h"
#include "sim/rig.h"

namespace tess::sim {
namespace {

bool IsCardBase(uint64_t base) { return base >= 0x180 && base <= 0x1B8 && base % 8 == 0; }

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// "comN" with N 1..4, any letter case; 0 when it is not one.
int ComNumber(std::string_view text) {
  std::string t = Lower(text);
  if (t.size() == 4 && t.compare(0, 3, "com") == 0 && t[3] >= '1' && t[3] <= '4') return t[3] - '0';
  return 0;
}

// Seconds as digits with an optional fraction ("2", "0.5", "10.25"), at
// most an hour.
bool ParseSeconds(std::string_view text, double* seconds) {
  const size_t dot = text.find('.');
  const std::string_view whole = text.substr(0, dot);
  const std::string_view fraction = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
  if (whole.empty() && fraction.empty()) return false;
  if (dot != std::string_view::npos && fraction.empty()) return false;
  uint64_t w = 0;
  if (!whole.empty() && !ParseDecimal(whole, 0, 3600, &w)) return false;
  double value = static_cast<double>(w);
  double scale = 0.1;
  for (char c : fraction) {
    if (c < '0' || c > '9') return false;
    value += (c - '0') * scale;
    scale /= 10;
  }
  if (value > 3600.0) return false;
  *seconds = value;
  return true;
}

struct Parser {
  SimOptions* o;
  std::string* error;
  bool atGiven = false;
  bool comPortsGiven = false;

  bool Fail(const std::string& message) {
    *error = message;
    return false;
  }

  bool Apply(const std::string& name, const std::string& value) {
    uint64_t n = 0;
    if (name == "model") {
      if (!ParseDecimal(value, 0, 0xFFFF, &n)) return Fail("bad --model \"" + value + "\" (a decimal model code)");
      o->model = static_cast<uint16_t>(n);
      o->modelGiven = true;
    } else if (name == "at") {
      atGiven = true;
      int com = ComNumber(value);
      if (com != 0) {
        o->comPort = com;
      } else {
        std::string_view v = value;
        if (v.size() > 2 && v[0] == '0' && (v[1] == 'x' || v[1] == 'X')) v.remove_prefix(2);
        if (!ParseHex(v, 0, 0xFFFF, &n) || !IsCardBase(n)) {
          return Fail("bad --at \"" + value + "\" (a card base 180..1b8 in steps of 8, or com1..com4)");
        }
        o->cardBase = static_cast<uint16_t>(n);
        o->comPort = 0;
      }
    } else if (name == "xtal") {
      if (value == "12.8") {
        o->xtalKHz = 12800;
      } else if (value == "25.6") {
        o->xtalKHz = 25600;
      } else {
        return Fail("bad --xtal \"" + value + "\" (12.8 or 25.6)");
      }
    } else if (name == "state") {
      if (value.empty()) return Fail("--state needs a file name");
      o->stateFile = value;
    } else if (name == "meter") {
      size_t eq = value.find('=');
      uint64_t command = 0;
      if (eq == std::string::npos || !ParseHex(std::string_view(value).substr(0, eq), 0, 0xFF, &command) ||
          (command != 0x10 && command != 0x11 && command != 0x41 && command != 0x42) ||
          !ParseDecimalOrHex(std::string_view(value).substr(eq + 1), 0, 255, &n)) {
        return Fail("bad --meter \"" + value + "\" (CMD=VALUE, CMD 10, 11, 41 or 42, VALUE 0..255)");
      }
      o->meter[static_cast<uint8_t>(command)] = static_cast<uint8_t>(n);
    } else if (name == "log") {
      if (value.empty()) return Fail("--log needs a file name");
      o->logFile = value;
    } else if (name == "program") {
      if (value.empty()) return Fail("--program needs a path");
      o->programPath = value;
    } else if (name == "ticks") {
      if (!ParseDecimalOrHex(value, 0, UINT32_MAX, &n)) return Fail("bad --ticks \"" + value + "\" (a 32-bit tick count)");
      o->ticks = static_cast<uint32_t>(n);
    } else if (name == "version-text") {
      if (value.size() > 255) return Fail("--version-text is longer than 255 characters");
      o->versionText = value;
      o->versionTextGiven = true;
    } else if (name == "id") {
      if (!ParseDecimalOrHex(value, 0, 255, &n)) return Fail("bad --id \"" + value + "\" (a byte 0..255)");
      o->idByte = static_cast<int>(n);
    } else if (name == "com-ports") {
      std::vector<int> ports;
      std::set<int> seen;
      std::string_view rest = value;
      while (!rest.empty()) {
        size_t comma = rest.find(',');
        std::string_view item = rest.substr(0, comma);
        if (!ParseDecimal(item, 1, 4, &n) || !seen.insert(static_cast<int>(n)).second) {
          return Fail("bad --com-ports \"" + value + "\" (a comma list of distinct ports 1..4)");
        }
        ports.push_back(static_cast<int>(n));
        if (comma == std::string_view::npos) break;
        rest = rest.substr(comma + 1);
        if (rest.empty()) return Fail("bad --com-ports \"" + value + "\" (a comma list of distinct ports 1..4)");
      }
      o->comPorts = ports;
      comPortsGiven = true;
    } else if (name == "irq") {
      if (!ParseDecimal(value, 2, 15, &n)) return Fail("bad --irq \"" + value + "\" (an interrupt line 2..15)");
      o->irq = static_cast<int>(n);
    } else if (name == "fault") {
      if (!ParseFault(value, &o->faults, error)) return false;
    } else if (name == "tty") {
      size_t eq = value.find('=');
      int com = eq == std::string::npos ? 0 : ComNumber(std::string_view(value).substr(0, eq));
      if (com == 0 || eq + 1 >= value.size()) return Fail("bad --tty \"" + value + "\" (comN=PATH, N 1..4)");
      if (o->ttys.count(com) != 0) return Fail("--tty names com" + std::to_string(com) + " twice");
      o->ttys[com] = value.substr(eq + 1);
    } else if (name == "serve-pty") {
      if (value.empty()) return Fail("--serve-pty needs a link name");
      o->servePty = value;
    } else if (name == "scene") {
      if (value.empty()) return Fail("--scene needs a file name");
      o->scene = value;
    } else if (name == "scene-at") {
      // Seconds, with a fraction if wanted: digits, at most one point.
      const bool digitsOnly = !value.empty() && value.size() <= 20 && value.front() != '.' &&
                              value.back() != '.' && value.find_first_not_of("0123456789.") == std::string::npos &&
                              value.find('.') == value.rfind('.');
      double seconds = 0;
      if (digitsOnly) {
        auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), seconds, std::chars_format::fixed);
        if (ec != std::errc() || end != value.data() + value.size()) seconds = -1;
      }
      if (!digitsOnly || seconds < 0 || seconds > 1e9) {
        return Fail("bad --scene-at \"" + value + "\" (seconds 0..1000000000, e.g. 12.5)");
      }
      o->sceneAt = seconds;
    } else if (name == "audio-out") {
      if (value.empty()) return Fail("--audio-out needs a file name");
      o->audioOut = value;
    } else if (name == "audio-seconds") {
      if (!ParseSeconds(value, &o->audioSeconds)) {
        return Fail("bad --audio-seconds \"" + value + "\" (seconds, 0 to 3600, fractions allowed)");
      }
    } else {
      return Fail("unknown option --" + name);
    }
    return true;
  }

  bool Flag(const std::string& name) {
    if (name == "none") {
      o->none = true;
    } else if (name == "us") {
      o->us = true;
    } else if (name == "announce") {
      o->announce = true;
    } else if (name == "warm") {
      o->warm = true;
    } else if (name == "realtime") {
      o->realtime = true;
    } else {
      return Fail("unknown option --" + name);
    }
    return true;
  }
};

const std::set<std::string>& FlagNames() {
  static const std::set<std::string> names = {"none", "us", "announce", "warm", "realtime", "help"};
  return names;
}

const std::set<std::string>& ValueNames() {
  static const std::set<std::string> names = {
      "model", "at", "xtal", "state", "meter", "log", "program", "ticks", "version-text", "id",
      "com-ports", "irq", "fault", "tty", "serve-pty", "scene", "scene-at", "audio-out", "audio-seconds"};
  return names;
}

}  // namespace

int ParseSimOptions(int argc, char** argv, SimOptions* options, std::string* error) {
  SimOptions o;
  Parser p{&o, error};
  int first = argc;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--") {
      first = i + 1;
      break;
    }
    if (arg.compare(0, 2, "--") != 0) {
      first = i;
      break;
    }
    std::string name = arg.substr(2);
    std::string value;
    bool inlineValue = false;
    size_t eq = name.find('=');
    if (eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      inlineValue = true;
    }
    if (FlagNames().count(name) != 0) {
      if (inlineValue) {
        *error = "--" + name + " takes no value";
        return -1;
      }
      if (name == "help") {
        *error = SimHelpText();
        return -2;
      }
      if (!p.Flag(name)) return -1;
      continue;
    }
    if (ValueNames().count(name) == 0) {
      *error = "unknown option --" + name;
      return -1;
    }
    if (!inlineValue) {
      if (i + 1 >= argc) {
        *error = "--" + name + " needs a value";
        return -1;
      }
      value = argv[++i];
    }
    if (value == "--") {
      // "--log -- /Q" would otherwise swallow the end of the options and
      // make a file named "--".
      *error = "--" + name + " needs a value, not the \"--\" that ends the options";
      return -1;
    }
    if (!p.Apply(name, value)) return -1;
  }
  // The external unit's port is fitted: the BIOS lists it beside the default
  // ports. Only a --com-ports list of its own says otherwise (a port that is
  // not fitted).
  if (o.comPort != 0 && !p.comPortsGiven &&
      std::find(o.comPorts.begin(), o.comPorts.end(), o.comPort) == o.comPorts.end()) {
    o.comPorts.push_back(o.comPort);
  }
  // A host tty stands for the receiver: without --at there is no virtual one
  // elsewhere to be found first.
  if (!o.ttys.empty() && !p.atGiven) o.none = true;
  if (!o.warm && !IsIdentifiableModel(o.model)) {
    *error = "--model " + std::to_string(o.model) +
             " is no model a cold start can identify (266, 306, 311, 512, 522, 527, 532, 562, 582, 768; "
             "other codes with --warm)";
    return -1;
  }
  *options = o;
  return first;
}

std::string SimHelpText() {
  return "Usage: tessctl-sim [OPTION...] [--] [SWITCH...]\n"
         "Runs TESSCTL on an emulated PC with a virtual receiver. Options up to a bare\n"
         "\"--\" (or the first argument not beginning with \"--\") configure the machine;\n"
         "the rest are the program's own switches. The exit status is the program's.\n"
         "\n"
         "Receiver:\n"
         "  --model CODE         model code (decimal, default 266): 266, 306, 311, 512,\n"
         "                       522, 527, 532, 562, 582, 768; with --warm any 0..65535\n"
         "  --at PLACE           card base 180..1b8 (hex, steps of 8, default 180) or\n"
         "                       com1..com4 for the external unit (that port fitted)\n"
         "  --none               no receiver at all\n"
         "  --us                 US version (its version text names \"FCC\")\n"
         "  --xtal 12.8|25.6     reference crystal, MHz (default 12.8 on the first\n"
         "                       series, 25.6 on the second)\n"
         "  --announce           the version text names \"25M-XTAL\"\n"
         "  --version-text TEXT  the whole version text\n"
         "  --id BYTE            identification byte (default: one in the model's range)\n"
         "  --warm               already running, with a valid stored settings block\n"
         "                       holding the cold-start defaults\n"
         "  --state FILE         load the receiver's state from FILE if it exists and\n"
         "                       save it there at exit\n"
         "  --meter CMD=VALUE    raw reply of meter command CMD (hex 10, 11, 41, 42),\n"
         "                       VALUE 0..255 (default 100 each); repeatable\n"
         "  --scene FILE         stations and noise the meter follows\n"
         "  --scene-at SECONDS   the scene's time when the machine starts (default 0)\n"
         "  --audio-out FILE     write the receiver's sound after the run as a WAV\n"
         "                       file (mono, 48000 samples/s, 16 bit)\n"
         "  --audio-seconds S    how much scene time of sound (default 2)\n"
         "  --fault KIND         silent, stuck-busy, silent-meter, cut-after=N,\n"
         "                       garbage=SEED, plain-echo, ignore-rts; repeatable\n"
         "\n"
         "Machine:\n"
         "  --program PATH       program path the program sees (its settings file goes\n"
         "                       beside it; default: this program's path)\n"
         "  --ticks N            BIOS tick count at start (decimal or 0x hex)\n"
         "  --com-ports LIST     serial ports present in the BIOS table (default 1,2)\n"
         "  --irq N              interrupt line of the external unit's port\n"
         "  --tty comN=PATH      connect COMn to a host tty instead (without --at: no\n"
         "                       virtual receiver at all)\n"
         "  --realtime           run on the wall clock instead of the virtual one\n"
         "  --serve-pty LINK     serve the external unit on a pty named LINK\n"
         "  --log FILE           byte log: \"T > XX\" to the controller, \"T < XX\" from\n"
         "                       it, \"# event\" lines\n"
         "  --help               this text\n";
}

}  // namespace tess::sim
