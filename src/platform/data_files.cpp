#include "platform/data_files.h"

#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files.h"

namespace tess::files {

bool SecureStart() { return getauxval(AT_SECURE) != 0; }

std::string DataDirectory(std::string* problem) {
  FileSystem& fs = Current();
  const char* xdg = SecureStart() ? nullptr : fs.Environment("XDG_DATA_HOME");
  // A relative XDG_DATA_HOME is invalid by the base-directory rules and is
  // ignored like an unset one.
  if (xdg != nullptr && xdg[0] == '/') return std::string(xdg) + "/tessctl";
  std::string home;
  if (!fs.UserHome(getuid(), &home)) {
    if (problem != nullptr) *problem = "user " + std::to_string(getuid()) + " has no home directory";
    return {};
  }
  return home + "/.local/share/tessctl";
}

std::string DataFile(const std::string& name, std::string* problem) {
  const std::string dir = DataDirectory(problem);
  return dir.empty() ? std::string() : dir + "/" + name;
}

bool MakeDataDirectories(const std::string& path) {
  for (size_t at = path.find('/', 1); ; at = path.find('/', at + 1)) {
    const std::string part = at == std::string::npos ? path : path.substr(0, at);
    if (!part.empty()) mkdir(part.c_str(), 0700);
    if (at == std::string::npos) break;
  }
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace tess::files
