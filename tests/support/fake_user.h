// File system seams for tests, each in place while the object lives: the
// machine's files with the password database's home directory and the
// environment's XDG_CONFIG_HOME given by the test; and a disk that fills up.
#pragma once

#include <cerrno>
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

// A disk with room for `room` more bytes: a write past it fails part-way
// and then with ENOSPC, as a full disk fails it.
class FullDisk : public files::FileSystem {
 public:
  explicit FullDisk(size_t room) : room_(room), scope_(this) {}
  ssize_t Write(int fd, const void* data, size_t size, off_t offset) override {
    if (room_ == 0) {
      errno = ENOSPC;
      return -1;
    }
    const size_t n = size < room_ ? size : room_;
    room_ -= n;
    return files::FileSystem::Write(fd, data, n, offset);
  }

 private:
  size_t room_;
  files::ScopedFileSystem scope_;
};

}  // namespace tess::test
