// The settings file tessctl.ini: the receiver settings of the last successful
// run, one "[Main]" section of key=value lines, read before the switches and
// rewritten after the settings were applied. A file that cannot be read
// leaves the program as it was; one that cannot be written is said in one
// line on standard error, and the run goes on.
//
// The file may come from DOS, so the reader takes LF, CR LF and a lone CR as
// line ends and stops at a ^Z end-of-file mark. The writer replaces the file
// atomically (platform/files.h) so that a crash or a full disk leaves the old
// settings, never half a file.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <optional>
#include <string_view>

#include "front/front.h"
#include "platform/console.h"
#include "platform/files.h"

namespace tess {
namespace {

constexpr char kSection[] = "[Main]";
// A line arrives in pieces of at most this many characters, line end
// included (a 128-character buffer with its terminating NUL).
constexpr size_t kPieceLength = 127;
constexpr int kDosEndOfFile = 0x1A;

// One row per remembered setting: the reader's key, the writer's spelling,
// the field (32-bit for the frequency, 16-bit otherwise) and what the reader
// accepts.
struct SettingRow {
  const char* readerKey;
  const char* writerKey;
  int32_t CommandSettings::*wide;
  int16_t CommandSettings::*narrow;
  int32_t lowest;
  int32_t highest;
  int32_t fallback;
};

constexpr SettingRow kRows[] = {
    {"Frequency", "Frequency", &CommandSettings::frequency, nullptr, 150000, 1500000000, 10000000},
    {"Mode", "Mode", nullptr, &CommandSettings::mode, 0, 5, 1},
    {"Volume", "Volume", nullptr, &CommandSettings::volume, 0, 31, 5},
    {"Atten", "Atten", nullptr, &CommandSettings::atten, 0, 1, 0},
    {"Mute", "Mute", nullptr, &CommandSettings::mute, 0, 1, 0},
    {"Power", "Power", nullptr, &CommandSettings::power, 0, 1, 1},
    {"Bfo", "BFO", nullptr, &CommandSettings::bfo, -3000, 3000, 0},
    {"IfShift", "IFShift", nullptr, &CommandSettings::ifShift, -3000, 3000, 0},
    {"Agc", "AGC", nullptr, &CommandSettings::agc, 0, 1, 1},
    {"IfGain", "IFGain", nullptr, &CommandSettings::ifGain, 0, 100, 100},
};

bool EqualsIgnoringCase(const std::string& a, const char* b) {
  const size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

// The program's directory with its separator ("" when the path has none,
// meaning the current directory). DOS paths use '\', Linux paths '/'.
std::string ProgramDirectory(const char* programPath) {
  const std::string path = programPath != nullptr ? programPath : "";
  const size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

bool InBuildTree(const std::string& directory) {
  struct stat st {};
  const std::string cache = (directory.empty() ? std::string() : directory) + "CMakeCache.txt";
  return stat(cache.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

struct SettingsLocation {
  std::string path;      // "" when there is no place for it
  bool perUser = false;  // under the user's configuration directory
  std::string problem;   // why there is no place
};

SettingsLocation LocateSettingsFile(const char* programPath, const platform::SettingsPlace& place) {
  const std::string directory = ProgramDirectory(programPath);
  const std::string beside = directory + place.fileName;
  if (place.besideProgram || InBuildTree(directory)) return {beside, false, {}};
  // A settings file already beside the program that this user can keep up
  // to date is a portable copy. One the user cannot write (shipped with an
  // installed program) is not theirs to use.
  struct stat st {};
  const std::string probe = directory.empty() ? std::string(".") : directory;
  if (lstat(beside.c_str(), &st) == 0 &&
      (access(beside.c_str(), W_OK) == 0 || access(probe.c_str(), W_OK | X_OK) == 0)) {
    return {beside, false, {}};
  }
  files::FileSystem& fs = files::Current();
  const char* xdg = files::PathVariable("XDG_CONFIG_HOME");
  std::string base;
  if (xdg != nullptr && xdg[0] == '/') {
    base = xdg;
  } else {
    // Deliberately not $HOME: the password database names the real user's
    // own home, whatever the environment of a set-user-id start says.
    std::string home;
    if (!fs.UserHome(getuid(), &home)) {
      return {{}, true, "user " + std::to_string(getuid()) + " has no home directory"};
    }
    base = home + "/.config";
  }
  return {base + "/tessctl/" + place.fileName, true, {}};
}

// Reads a text file the way the DOS run-time's text mode hands it over: every
// line end (LF, CR LF or a lone CR) becomes '\n', and ^Z ends the file.
class DosTextReader {
 public:
  explicit DosTextReader(std::string_view text) : text_(text) {}

  // The next piece of a line: up to kPieceLength characters, ending after a
  // '\n' if one comes first. False at the end of the file.
  bool NextPiece(std::string* piece) {
    piece->clear();
    while (piece->size() < kPieceLength) {
      const int c = Get();
      if (c == EOF) break;
      piece->push_back(static_cast<char>(c));
      if (c == '\n') break;
    }
    return !piece->empty();
  }

 private:
  int Get() {
    if (ended_ || at_ == text_.size()) return EOF;
    const int c = static_cast<unsigned char>(text_[at_++]);
    if (c == kDosEndOfFile) {
      ended_ = true;
      return EOF;
    }
    if (c == '\r') {
      if (at_ < text_.size() && text_[at_] == '\n') ++at_;
      return '\n';
    }
    return c;
  }

  std::string_view text_;
  size_t at_ = 0;
  bool ended_ = false;
};

void ApplyLine(const std::string& line, bool* inSection) {
  if (line[0] == '[') {
    *inSection = EqualsIgnoringCase(line, kSection);
    return;
  }
  if (!*inSection) return;
  const size_t eq = line.find('=');
  if (eq == std::string::npos) return;
  const std::string key = line.substr(0, eq);
  const std::string value = line.substr(eq + 1);
  for (const SettingRow& row : kRows) {
    if (!EqualsIgnoringCase(key, row.readerKey)) continue;
    const int32_t v = ParseRangedValue(value.c_str(), row.lowest, row.highest, row.fallback);
    if (row.wide != nullptr) {
      g_commandSettings.*row.wide = v;
    } else {
      g_commandSettings.*row.narrow = static_cast<int16_t>(v);
    }
    return;
  }
}

std::string SettingsText() {
  std::string text = std::string(kSection) + "\n";
  for (const SettingRow& row : kRows) {
    const long value = row.wide != nullptr ? g_commandSettings.*row.wide : g_commandSettings.*row.narrow;
    char line[64];
    std::snprintf(line, sizeof line, "%s=%ld\n", row.writerKey, value);
    text += line;
  }
  return text;
}

}  // namespace

std::string SettingsFilePath(const char* programPath, const platform::SettingsPlace& place) {
  return LocateSettingsFile(programPath, place).path;
}

int32_t ParseRangedValue(const char* text, int32_t lowest, int32_t highest, int32_t fallback) {
  const int32_t value = AtoLong32(text);
  return value >= lowest && value <= highest ? value : fallback;
}

void LoadSettingsFile(const char* programPath, const platform::SettingsPlace& place) {
  const SettingsLocation where = LocateSettingsFile(programPath, place);
  if (where.path.empty()) return;
  std::string text;
  {
    std::optional<files::RealUserRights> rights;
    if (where.perUser) rights.emplace();
    if (rights && !rights->ok()) return;
    // Anything that is not a plain file of this user's is not read: a FIFO
    // would hold the run, a device would never end. What the save makes of
    // it is said there.
    if (!files::ReadFile(where.path, kSettingsReadLimit, files::Links::kFollowToOwned, &text).ok()) return;
  }
  DosTextReader reader(text);
  bool inSection = false;
  std::string piece;
  while (reader.NextPiece(&piece)) {
    if (piece.back() == '\n') piece.pop_back();
    // A NUL byte ends the line's text: what follows it on the same line is
    // ignored, as a C string would end there.
    const size_t nul = piece.find('\0');
    if (nul != std::string::npos) piece.resize(nul);
    if (piece.empty()) continue;
    ApplyLine(piece, &inSection);
  }
}

void SaveSettingsFile(const char* programPath, const platform::SettingsPlace& place) {
  const SettingsLocation where = LocateSettingsFile(programPath, place);
  if (where.path.empty()) {
    console::ErrorLine("the settings are not saved: %s", where.problem.c_str());
    return;
  }
  files::Result r;
  {
    // In the user's own configuration directory a set-user-id start writes
    // with the user's rights, never root's.
    std::optional<files::RealUserRights> rights;
    if (where.perUser) rights.emplace();
    if (rights && !rights->ok()) {
      r = {files::Outcome::kFailed, "cannot be written with the user's own rights"};
    } else if (where.perUser && !files::MakePrivateDirectories(files::DirectoryOf(where.path))) {
      r = {files::Outcome::kFailed, "cannot be made: the directory " + files::DirectoryOf(where.path) + " is missing"};
    } else {
      files::WriteOptions options;
      options.inPlaceWhenLocked = true;
      r = files::ReplaceFile(where.path, SettingsText(), options);
    }
  }
  if (!r.ok()) {
    console::ErrorLine("%s %s; the settings are not saved", files::Printable(where.path).c_str(), r.why.c_str());
  }
}

}  // namespace tess
