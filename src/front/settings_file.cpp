// The settings file tessctl.ini: the receiver settings of the last successful
// run, one "[Main]" section of key=value lines, read before the switches and
// rewritten after the settings were applied. Both directions are silent: a
// file that cannot be read or written leaves the program as it was.
//
// The file may come from DOS, so the reader takes LF, CR LF and a lone CR as
// line ends and stops at a ^Z end-of-file mark. The writer replaces the file
// atomically (temporary file, fsync, rename) so that a crash or a full disk
// leaves the old settings, never half a file.
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "front/front.h"

namespace tess {
namespace {

constexpr char kFileName[] = "tessctl.ini";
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

std::optional<std::string> g_homeOverride;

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

std::string HomeDirectory() {
  if (g_homeOverride) return *g_homeOverride;
  // Deliberately not $HOME: the environment is no configuration source of
  // this program, and the password database names the user's own home.
  const passwd* pw = getpwuid(getuid());
  return pw != nullptr && pw->pw_dir != nullptr ? pw->pw_dir : "";
}

struct SettingsLocation {
  std::string path;
  bool perUser;
};

SettingsLocation LocateSettingsFile(const char* programPath) {
  const std::string directory = ProgramDirectory(programPath);
  const std::string beside = directory + kFileName;
  const std::string probe = directory.empty() ? std::string(".") : directory;
  if (access(probe.c_str(), W_OK | X_OK) == 0 || access(beside.c_str(), W_OK) == 0) {
    return {beside, false};
  }
  // An installed program: its directory belongs to someone else, so each
  // user keeps their own settings.
  const std::string home = HomeDirectory();
  if (home.empty()) return {beside, false};
  return {home + "/.config/tessctl/" + kFileName, true};
}

// Reads a text file the way the DOS run-time's text mode hands it over: every
// line end (LF, CR LF or a lone CR) becomes '\n', and ^Z ends the file.
class DosTextReader {
 public:
  explicit DosTextReader(std::FILE* file) : file_(file) {}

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
    if (ended_) return EOF;
    int c = std::getc(file_);
    if (c == EOF || c == kDosEndOfFile) {
      ended_ = true;
      return EOF;
    }
    if (c == '\r') {
      const int next = std::getc(file_);
      if (next != '\n' && next != EOF) std::ungetc(next, file_);
      return '\n';
    }
    return c;
  }

  std::FILE* file_;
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

bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Follows symbolic links to the file they finally name, so that replacing
// the settings file replaces the link's target and keeps the link. A
// dangling link names the file to create. Empty after a loop of links.
std::string ResolveLinks(std::string path) {
  for (int depth = 0; depth < 40; ++depth) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    char target[4096];
    const ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
    if (n <= 0) return std::string();
    target[n] = '\0';
    if (target[0] == '/') {
      path = target;
    } else {
      const size_t slash = path.find_last_of('/');
      path = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + target;
    }
  }
  return std::string();
}

void SyncDirectoryOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

// A directory we may not create files in, but a file we may write: rewrite
// it where it is. Not crash-safe, but the settings still get remembered. The
// old text is read first and the new one written over it before the file is
// cut to length, so that a write that fails part-way (a full disk) can put
// the old text back instead of leaving half a file.
bool RewriteInPlace(const std::string& path, const std::string& text) {
  int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  bool haveOld = fd >= 0;
  if (fd < 0) fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::string old;
  char buf[4096];
  while (haveOld) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) haveOld = false;
    if (n <= 0) break;
    old.append(buf, static_cast<size_t>(n));
  }
  const auto writeFromStart = [fd](const std::string& t) {
    return lseek(fd, 0, SEEK_SET) == 0 && WriteAll(fd, t) && ftruncate(fd, static_cast<off_t>(t.size())) == 0 &&
           fsync(fd) == 0;
  };
  const bool ok = writeFromStart(text);
  if (!ok && haveOld) writeFromStart(old);
  return close(fd) == 0 && ok;
}

// Replaces the file at `path` with `text`: a temporary file beside it gets
// the old file's mode, the text and an fsync, then is renamed over the old
// name. On any failure the temporary file is removed and the old file stays.
bool ReplaceFile(const std::string& path, const std::string& text) {
  const std::string target = ResolveLinks(path);
  if (target.empty()) return false;

  struct stat old;
  const bool exists = stat(target.c_str(), &old) == 0;
  mode_t mode = 0;
  if (exists) {
    mode = old.st_mode & 07777;
  } else {
    const mode_t mask = umask(0);
    umask(mask);
    mode = 0644 & ~mask;
  }

  std::string temp = target + ".XXXXXX";
  const int fd = mkstemp(temp.data());
  if (fd < 0) return exists && RewriteInPlace(target, text);

  bool ok = fchmod(fd, mode) == 0;
  if (ok && exists && (old.st_uid != geteuid() || old.st_gid != getegid())) {
    // Keep the owner where we may (a privileged run rewriting a user's
    // file). An unprivileged run cannot; the settings are still worth
    // keeping, so a refusal here is no failure.
    const int kept = fchown(fd, old.st_uid, old.st_gid);
    static_cast<void>(kept);
  }
  ok = ok && WriteAll(fd, text) && fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  ok = ok && rename(temp.c_str(), target.c_str()) == 0;
  if (!ok) {
    unlink(temp.c_str());
    return false;
  }
  SyncDirectoryOf(target);
  return true;
}

}  // namespace

void OverrideHomeDirectory(const char* path) {
  if (path == nullptr) {
    g_homeOverride.reset();
  } else {
    g_homeOverride = path;
  }
}

std::string SettingsFilePath(const char* programPath) { return LocateSettingsFile(programPath).path; }

int32_t ParseRangedValue(const char* text, int32_t lowest, int32_t highest, int32_t fallback) {
  const int32_t value = AtoLong32(text);
  return value >= lowest && value <= highest ? value : fallback;
}

void LoadSettingsFile(const char* programPath) {
  const std::string path = SettingsFilePath(programPath);
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return;
  DosTextReader reader(file);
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
  std::fclose(file);
}

void SaveSettingsFile(const char* programPath) {
  const SettingsLocation where = LocateSettingsFile(programPath);
  if (where.perUser) {
    // ~/.config and ~/.config/tessctl, private to the user when we make them.
    const std::string dir = where.path.substr(0, where.path.find_last_of('/'));
    mkdir(dir.substr(0, dir.find_last_of('/')).c_str(), 0700);
    mkdir(dir.c_str(), 0700);
  }
  ReplaceFile(where.path, SettingsText());
}

}  // namespace tess
