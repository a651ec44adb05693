// A file system seam for tests: the machine's files, with the password
// database's home directory and the environment's XDG_CONFIG_HOME given by
// the test, in place while the object lives.
#pragma once

#include <optional>
#include <string>

#include "platform/files.h"

namespace tess::test {

class FakeUser : public files::FileSystem {
 public:
  // `home` empty: the user has no home directory.
  explicit FakeUser(std::string home, std::optional<std::string> xdgConfigHome = std::nullopt)
      : home_(std::move(home)), xdg_(std::move(xdgConfigHome)), scope_(this) {}

  bool UserHome(uid_t, std::string* home) override {
    if (home_.empty()) return false;
    *home = home_;
    return true;
  }
  const char* Environment(const char* name) override {
    if (std::string(name) == "XDG_CONFIG_HOME") return xdg_ ? xdg_->c_str() : nullptr;
    return files::FileSystem::Environment(name);
  }

 private:
  std::string home_;
  std::optional<std::string> xdg_;
  files::ScopedFileSystem scope_;
};

}  // namespace tess::test
