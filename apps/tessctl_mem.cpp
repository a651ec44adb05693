// tessctl-mem: the memory channels from the command line. Lists, adds and
// removes channels in memories.csv (the user's data directory, or --file),
// and imports and exports the lists of the common radio-programming tool and
// the common SDR program.
//
// A line of a file that cannot be read is one line on standard error,
// "FILE:LINE: what"; the rest is read. The channel file is written back only
// when it was read whole, so that nothing a user wrote is lost because this
// program could not read it.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "memories/memories.h"
#include "platform/files.h"
#include "record/version.h"

namespace {

using namespace tess;
using memories::Channel;

constexpr const char* kName = "tessctl-mem";
// Exit statuses: done; done, but lines of a file could not be read; nothing done.
constexpr int kDone = 0;
constexpr int kPartly = 1;
constexpr int kFailed = 2;

const char kUsage[] =
    "usage: tessctl-mem [--file FILE] list [--group G]\n"
    "       tessctl-mem [--file FILE] add --frequency F [--number N] [--name NAME] [--mode MODE]\n"
    "                   [--squelch LEVEL] [--step F] [--group G] [--lockout] [--priority] [--comment TEXT]\n"
    "       tessctl-mem [--file FILE] remove N...\n"
    "       tessctl-mem [--file FILE] import [--format chirp|gqrx|csv] FILE\n"
    "       tessctl-mem [--file FILE] export --format chirp|gqrx|csv [--output FILE] [--group G]\n"
    "\n"
    "The memory channels in $XDG_DATA_HOME/tessctl/memories.csv (default\n"
    "~/.local/share/tessctl/memories.csv).\n"
    "\n"
    "  --file FILE       another channel file\n"
    "  --frequency F     145.5 (MHz), 145500k, 145.5M, 145500000Hz\n"
    "  --number N        0..99999 (default: after the highest in use); an existing\n"
    "                    channel of that number is replaced\n"
    "  --mode MODE       CW AM FMN FMW LSB USB FMM FM6 (default: AM below 30 MHz,\n"
    "                    FMW 87.5..108 MHz, else FMN)\n"
    "  --squelch LEVEL   the channel's own squelch, 0..120 (default: the global one)\n"
    "  --step F          the channel's tuning step, as --frequency (6.25k)\n"
    "  --group G         the channel's group (bank)\n"
    "  --lockout         a scan passes it by\n"
    "  --priority        a scan looks at it often\n"
    "  --format F        the layout: csv (this program's), chirp (the common\n"
    "                    programming tool's CSV), gqrx (an SDR program's bookmarks.csv);\n"
    "                    import finds it out when not given\n"
    "  --output FILE     export into FILE instead of standard output\n"
    "  --help, --version\n"
    "\n"
    "Exit status: 0 done; 1 done, but lines of a file could not be read (each named\n"
    "on standard error); 2 nothing done.\n";

void Complain(const std::string& text) { std::fprintf(stderr, "%s: %s\n", kName, text.c_str()); }

void ReportProblems(const std::string& file, const std::vector<memories::Problem>& problems) {
  for (const memories::Problem& p : problems) {
    std::fprintf(stderr, "%s:%zu: %s\n", files::Printable(file).c_str(), p.line, p.what.c_str());
  }
}

struct Args {
  std::string file;
  std::string command;
  std::vector<std::string> operands;
  // Options of the commands, by name; flags hold "1".
  std::vector<std::pair<std::string, std::string>> options;
  const std::string* Get(std::string_view name) const {
    const std::string* found = nullptr;
    for (const auto& [n, v] : options) {
      if (n == name) found = &v;
    }
    return found;
  }
};

bool TakesValue(std::string_view name) {
  for (const char* n : {"--file", "--group", "--frequency", "--number", "--name", "--mode", "--squelch", "--step",
                        "--comment", "--format", "--output"}) {
    if (name == n) return true;
  }
  return false;
}

bool IsFlag(std::string_view name) { return name == "--lockout" || name == "--priority"; }

// Returns -1 to go on, else the exit status.
int ParseArgs(int argc, char** argv, Args* args) {
  bool operandsOnly = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (!operandsOnly && arg == "--") {
      operandsOnly = true;
      continue;
    }
    if (!operandsOnly && arg.size() > 1 && arg[0] == '-') {
      if (arg == "--help" || arg == "-h") {
        std::fputs(kUsage, stdout);
        return kDone;
      }
      if (arg == "--version") {
        std::printf("%s %s\n", kName, kVersionText);
        return kDone;
      }
      std::string value;
      const size_t eq = arg.find('=');
      if (eq != std::string::npos) {
        value = arg.substr(eq + 1);
        arg.resize(eq);
        if (!TakesValue(arg)) {
          Complain(arg + " takes no value (--help lists the options)");
          return kFailed;
        }
      } else if (TakesValue(arg)) {
        if (i + 1 >= argc) {
          Complain(arg + " needs a value (--help lists the options)");
          return kFailed;
        }
        value = argv[++i];
      } else if (IsFlag(arg)) {
        value = "1";
      } else {
        Complain("unknown option " + files::Printable(arg) + " (--help lists the options)");
        return kFailed;
      }
      if (arg == "--file") {
        args->file = value;
      } else {
        args->options.emplace_back(arg, value);
      }
      continue;
    }
    if (args->command.empty()) {
      args->command = arg;
    } else {
      args->operands.push_back(arg);
    }
  }
  if (args->command.empty()) {
    Complain("a command is needed: list, add, remove, import or export (--help tells more)");
    return kFailed;
  }
  return -1;
}

// The options a command takes; anything else given is an error.
bool OnlyOptions(const Args& args, std::initializer_list<const char*> allowed) {
  for (const auto& [name, value] : args.options) {
    bool ok = false;
    for (const char* a : allowed) ok = ok || name == a;
    if (!ok) {
      Complain(name + " does not go with " + args.command + " (--help lists the options)");
      return false;
    }
  }
  return true;
}

bool OperandCount(const Args& args, size_t lowest, size_t highest) {
  if (args.operands.size() >= lowest && args.operands.size() <= highest) return true;
  Complain(args.command + (args.operands.size() < lowest ? " needs " : " takes ") +
           (lowest == highest ? std::to_string(lowest) : std::string("at least ") + std::to_string(lowest)) + " operand" +
           (lowest == 1 && highest == 1 ? "" : "s") + " (--help tells more)");
  return false;
}

std::string Flags(const Channel& ch) {
  std::string f;
  if (ch.lockout) f += 'L';
  if (ch.priority) f += 'P';
  return f.empty() ? "-" : f;
}

int List(const memories::Loaded& loaded, const Args& args) {
  const std::string* group = args.Get("--group");
  std::printf("%6s  %-15s %-4s %-4s %-9s %-10s %-5s %s\n", "number", "frequency_mhz", "mode", "sql", "step_khz", "group",
              "flags", "name");
  for (const Channel& ch : loaded.list.Group(group != nullptr ? *group : std::string())) {
    const std::string sql = ch.squelch == memories::kNoSquelch ? "-" : std::to_string(ch.squelch);
    char step[32] = "-";
    if (ch.stepHz != 0) std::snprintf(step, sizeof step, "%g", static_cast<double>(ch.stepHz) / 1000.0);
    std::printf("%6u  %-15s %-4s %-4s %-9s %-10s %-5s %s\n", ch.number, memories::FormatMhz(ch.hz).c_str(),
                memories::ModeName(ch.mode), sql.c_str(), step, ch.group.empty() ? "-" : files::Printable(ch.group).c_str(),
                Flags(ch).c_str(), files::Printable(ch.name).c_str());
  }
  return loaded.whole() ? kDone : kPartly;
}

bool ParseNumber(const std::string& text, uint64_t highest, uint64_t* out) {
  if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  *out = std::strtoull(text.c_str(), nullptr, 10);
  return *out <= highest;
}

int16_t DefaultMode(uint64_t hz) {
  if (hz < 30000000) return 1;                     // AM
  if (hz >= 87500000 && hz <= 108000000) return 3;  // FMW: broadcast FM
  return 2;                                        // FMN
}

// Fills a channel from add's options; false after saying what is wrong.
bool ChannelFromOptions(const Args& args, const memories::List& list, Channel* ch) {
  const std::string* value = args.Get("--frequency");
  if (value == nullptr) {
    Complain("add needs --frequency (--help tells more)");
    return false;
  }
  if (!memories::ParseFrequency(*value, &ch->hz)) {
    Complain("bad --frequency \"" + files::Printable(*value) + "\" (145.5 is MHz; 145500k, 145.5M, 145500000Hz)");
    return false;
  }
  uint64_t n = 0;
  ch->number = list.NextNumber();
  if ((value = args.Get("--number")) != nullptr) {
    if (!ParseNumber(*value, memories::kMaxNumber, &n)) {
      Complain("bad --number \"" + files::Printable(*value) + "\" (0..99999)");
      return false;
    }
    ch->number = static_cast<uint32_t>(n);
  } else if (ch->number > memories::kMaxNumber) {
    Complain("every number up to 99999 is in use; give --number");
    return false;
  }
  ch->mode = DefaultMode(ch->hz);
  if ((value = args.Get("--mode")) != nullptr) {
    ch->mode = memories::ParseMode(*value);
    if (ch->mode < 0) {
      Complain("bad --mode \"" + files::Printable(*value) + "\" (CW AM FMN FMW LSB USB FMM FM6)");
      return false;
    }
  }
  if ((value = args.Get("--squelch")) != nullptr) {
    if (!ParseNumber(*value, memories::kMaxSquelch, &n)) {
      Complain("bad --squelch \"" + files::Printable(*value) + "\" (0..120)");
      return false;
    }
    ch->squelch = static_cast<int>(n);
  }
  if ((value = args.Get("--step")) != nullptr && !memories::ParseFrequency(*value, &ch->stepHz)) {
    Complain("bad --step \"" + files::Printable(*value) + "\" (12.5k, 0.025M)");
    return false;
  }
  if ((value = args.Get("--name")) != nullptr) ch->name = *value;
  if ((value = args.Get("--group")) != nullptr) ch->group = *value;
  if ((value = args.Get("--comment")) != nullptr) ch->comment = *value;
  ch->lockout = args.Get("--lockout") != nullptr;
  ch->priority = args.Get("--priority") != nullptr;
  const std::string why = memories::CheckChannel(*ch);
  if (!why.empty()) {
    Complain("the channel cannot be stored: " + why);
    return false;
  }
  return true;
}

// The channel file may be written back only when it was read whole.
bool MayWrite(const std::string& path, const memories::Loaded& loaded) {
  if (loaded.whole()) return true;
  Complain(files::Printable(path) + ": not written, since " + std::to_string(loaded.problems.size()) +
           (loaded.problems.size() == 1 ? " line" : " lines") +
           " of it could not be read (named above); mend or remove them first");
  return false;
}

bool SaveList(const std::string& path, const memories::List& list) {
  std::string error;
  if (memories::Save(path, list, &error)) return true;
  Complain(files::Printable(error));
  return false;
}

int Import(const std::string& path, memories::Loaded& loaded, const Args& args) {
  const std::string& source = args.operands[0];
  std::string text;
  bool truncated = false;
  const files::Result r = files::ReadFile(source, memories::kReadLimit, files::Links::kFollow, &text, &truncated);
  if (!r.ok()) {
    Complain(files::Printable(source) + ": " + r.why);
    return kFailed;
  }
  if (truncated) {
    Complain(files::Printable(source) + ": larger than 16 MiB");
    return kFailed;
  }
  memories::Format format = memories::DetectFormat(text);
  if (const std::string* f = args.Get("--format"); f != nullptr && !memories::ParseFormat(*f, &format)) {
    Complain("bad --format \"" + files::Printable(*f) + "\" (chirp, gqrx or csv)");
    return kFailed;
  }
  const memories::Parsed parsed = memories::Parse(text, format);
  ReportProblems(source, parsed.problems);
  const size_t taken = loaded.list.Import(parsed.channels, format);
  if (!SaveList(path, loaded.list)) return kFailed;
  std::fprintf(stderr, "%s: %zu channel%s imported from %s (%s)\n", kName, taken, taken == 1 ? "" : "s",
               files::Printable(source).c_str(), memories::FormatName(format));
  return parsed.whole() ? kDone : kPartly;
}

int Export(const memories::Loaded& loaded, const Args& args) {
  const std::string* f = args.Get("--format");
  memories::Format format{};
  if (f == nullptr || !memories::ParseFormat(*f, &format)) {
    Complain(f == nullptr ? std::string("export needs --format chirp, gqrx or csv")
                          : "bad --format \"" + files::Printable(*f) + "\" (chirp, gqrx or csv)");
    return kFailed;
  }
  const std::string* group = args.Get("--group");
  const std::string text = memories::Write(loaded.list.Group(group != nullptr ? *group : std::string()), format);
  if (const std::string* output = args.Get("--output")) {
    const files::Result r = files::ReplaceFile(*output, text);
    if (!r.ok()) {
      Complain(files::Printable(*output) + ": " + r.why);
      return kFailed;
    }
  } else {
    std::fwrite(text.data(), 1, text.size(), stdout);
    if (std::fflush(stdout) != 0) {
      Complain("standard output cannot be written");
      return kFailed;
    }
  }
  return loaded.whole() ? kDone : kPartly;
}

}  // namespace

int main(int argc, char** argv) {
  files::KeepStandardDescriptorsOpen();
  Args args;
  const int parsed = ParseArgs(argc, argv, &args);
  if (parsed >= 0) return parsed;

  std::string path = args.file;
  if (path.empty()) {
    std::string problem;
    path = memories::DefaultPath(&problem);
    if (path.empty()) {
      Complain("no place for the channel file: " + problem + " (give --file)");
      return kFailed;
    }
  }
  const std::string& cmd = args.command;
  if (cmd == "list") {
    if (!OnlyOptions(args, {"--group"}) || !OperandCount(args, 0, 0)) return kFailed;
  } else if (cmd == "add") {
    if (!OnlyOptions(args, {"--frequency", "--number", "--name", "--mode", "--squelch", "--step", "--group", "--lockout",
                            "--priority", "--comment"}) ||
        !OperandCount(args, 0, 0)) {
      return kFailed;
    }
  } else if (cmd == "remove") {
    if (!OnlyOptions(args, {}) || !OperandCount(args, 1, 100000)) return kFailed;
  } else if (cmd == "import") {
    if (!OnlyOptions(args, {"--format"}) || !OperandCount(args, 1, 1)) return kFailed;
  } else if (cmd == "export") {
    if (!OnlyOptions(args, {"--format", "--output", "--group"}) || !OperandCount(args, 0, 0)) return kFailed;
  } else {
    Complain("unknown command \"" + files::Printable(cmd) + "\" (list, add, remove, import, export)");
    return kFailed;
  }

  memories::Loaded loaded = memories::Load(path);
  if (!loaded.error.empty()) {
    Complain(files::Printable(path) + ": " + loaded.error);
    return kFailed;
  }
  ReportProblems(path, loaded.problems);

  if (cmd == "list") return List(loaded, args);
  if (cmd == "export") return Export(loaded, args);
  if (!MayWrite(path, loaded)) return kFailed;
  if (cmd == "add") {
    Channel ch;
    if (!ChannelFromOptions(args, loaded.list, &ch)) return kFailed;
    loaded.list.Put(ch);
    if (!SaveList(path, loaded.list)) return kFailed;
    std::printf("%u\n", ch.number);
    return kDone;
  }
  if (cmd == "remove") {
    std::vector<uint32_t> numbers;
    for (const std::string& operand : args.operands) {
      uint64_t n = 0;
      if (!ParseNumber(operand, memories::kMaxNumber, &n)) {
        Complain("bad channel number \"" + files::Printable(operand) + "\" (0..99999)");
        return kFailed;
      }
      if (loaded.list.Find(static_cast<uint32_t>(n)) == nullptr) {
        Complain("there is no channel " + operand);
        return kFailed;
      }
      numbers.push_back(static_cast<uint32_t>(n));
    }
    for (uint32_t n : numbers) loaded.list.Remove(n);
    return SaveList(path, loaded.list) ? kDone : kFailed;
  }
  return Import(path, loaded, args);
}
