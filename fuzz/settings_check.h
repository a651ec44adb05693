// What a settings file may look like after any run, however it ended: the
// file that was there before (or none, if there was none), or one complete
// file as the writer produces it: "[Main]" and the ten key lines in their
// order, each with a decimal value. Anything else (half a file, a mix of old
// and new, a leftover temporary file) is a broken replacement.
#pragma once

#include <dirent.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace tess::fuzz {

inline constexpr const char* kWriterKeys[10] = {"Frequency", "Mode", "Volume", "Atten", "Mute",
                                                "Power",     "BFO",  "IFShift", "AGC",  "IFGain"};

// The whole content of a regular file, or nothing if there is no readable
// regular file at `path`.
inline std::optional<std::string> ReadWholeFile(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// True for exactly the eleven lines the writer produces, LF-ended.
inline bool IsCompleteSettingsFile(const std::string& text) {
  size_t pos = 0;
  auto line = [&](std::string* out) {
    const size_t end = text.find('\n', pos);
    if (end == std::string::npos) return false;
    *out = text.substr(pos, end - pos);
    pos = end + 1;
    return true;
  };
  std::string l;
  if (!line(&l) || l != "[Main]") return false;
  for (const char* key : kWriterKeys) {
    if (!line(&l)) return false;
    const size_t keyLength = std::strlen(key);
    if (l.compare(0, keyLength, key) != 0 || l.size() <= keyLength + 1 || l[keyLength] != '=') return false;
    size_t i = keyLength + 1;
    if (l[i] == '-') ++i;
    if (i == l.size() || l.size() - i > 11) return false;
    for (; i < l.size(); ++i) {
      if (l[i] < '0' || l[i] > '9') return false;
    }
  }
  return pos == text.size();
}

// Names in `dir` that start with `base` other than `base` itself: temporary
// files a replacement of `base` left behind.
inline std::vector<std::string> LeftoverTemporaries(const std::string& dir, const std::string& base = "tessctl.ini") {
  std::vector<std::string> found;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return found;
  while (const dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name.rfind(base, 0) == 0 && name != base) found.push_back(name);
  }
  closedir(d);
  return found;
}

// Empty when the file at `path` is either `before` (nullopt: there was no
// file) or complete, and no temporary file was left beside it; else why not.
inline std::string CheckSettingsFileAfterRun(const std::optional<std::string>& before, const std::string& path) {
  const std::optional<std::string> after = ReadWholeFile(path);
  const std::string dir = path.substr(0, path.find_last_of('/'));
  const std::vector<std::string> leftovers = LeftoverTemporaries(dir);
  if (!leftovers.empty()) return "temporary file left behind: " + leftovers.front();
  if (after == before) return {};
  if (after && IsCompleteSettingsFile(*after)) return {};
  if (!after) return "settings file vanished";
  return "settings file neither the old one nor complete: \"" + after->substr(0, 200) + "\"";
}

}  // namespace tess::fuzz
