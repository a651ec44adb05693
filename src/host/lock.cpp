#include "host/lock.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "host/tty.h"

namespace tess::host {

std::string LockDirectory() {
  const char* dir = std::getenv("TESSCTL_LOCK_DIR");
  if (dir != nullptr && dir[0] != '\0') return dir;
  return "/run/lock";
}

std::string CardLockName(uint16_t base) {
  char name[40];
  std::snprintf(name, sizeof name, "tessctl-card-%x.lock", base);
  return name;
}

std::string DeviceLockName(const std::string& devicePath) {
  // The resolved path, so /dev/serial/by-id/... and a pty's symbolic link
  // share the lock of the device itself. A path that does not resolve keeps
  // its own name.
  std::string path = devicePath;
  char resolved[PATH_MAX];
  if (realpath(devicePath.c_str(), resolved) != nullptr) path = resolved;
  if (path.rfind("/dev/", 0) == 0) path = path.substr(5);
  std::string name = "tessctl-tty-";
  for (char c : path) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
    if (plain) {
      name += c;
    } else if (c == '/') {
      name += '_';
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02x", static_cast<unsigned char>(c));
      name += hex;
    }
  }
  return name + ".lock";
}

std::string DescribeHolder(const LockHolder& holder) {
  if (holder.pid <= 0) return holder.program.empty() ? "another process" : holder.program;
  std::string program = holder.program.empty() ? "a process" : holder.program;
  return program + " (pid " + std::to_string(holder.pid) + ")";
}

LockHolder ReadLockHolder(const std::string& path) {
  LockHolder holder;
  int fd = RetryOpen(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return holder;
  char text[256];
  ssize_t n;
  do {
    n = read(fd, text, sizeof text - 1);
  } while (n < 0 && errno == EINTR);
  close(fd);
  if (n <= 0) return holder;
  text[n] = '\0';
  // "<pid> <program>\n"
  char* end = nullptr;
  long pid = std::strtol(text, &end, 10);
  if (end == text || pid <= 0 || pid > INT_MAX) return holder;
  holder.pid = static_cast<pid_t>(pid);
  while (*end == ' ') ++end;
  std::string program(end);
  while (!program.empty() && (program.back() == '\n' || program.back() == ' ')) program.pop_back();
  for (char c : program) {
    if (static_cast<unsigned char>(c) < 0x20) return holder;  // not ours; leave the name out
  }
  holder.program = program;
  return holder;
}

Lock::Lock(Lock&& other) noexcept
    : fd_(other.fd_), path_(std::move(other.path_)), holder_(other.holder_), error_(std::move(other.error_)) {
  other.fd_ = -1;
}

Lock& Lock::operator=(Lock&& other) noexcept {
  if (this != &other) {
    Release();
    fd_ = other.fd_;
    path_ = std::move(other.path_);
    holder_ = other.holder_;
    error_ = std::move(other.error_);
    other.fd_ = -1;
  }
  return *this;
}

namespace {

// Opens the lock file, creating it when missing. In a sticky, world-writable
// directory such as /run/lock the kernel may refuse O_CREAT on another
// user's existing file (protected_regular), so an existing file is opened
// without it. A new file is made writable for everyone, so that the next
// holder, whoever it is, can put its name in.
int OpenLockFile(const std::string& path, int* error) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    int fd = RetryOpen(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY);
    if (fd >= 0) return fd;
    if (errno == EACCES) {
      // Someone else's file we may not write: locking needs no write access.
      fd = RetryOpen(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY);
      if (fd >= 0) return fd;
    }
    if (errno != ENOENT) {
      *error = errno;
      return -1;
    }
    fd = RetryOpen(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY);
    if (fd >= 0) {
      (void)fchmod(fd, 0666);
      return fd;
    }
    if (errno != EEXIST) {
      *error = errno;
      return -1;
    }
    // Made by someone else in between: open theirs.
  }
  *error = EAGAIN;
  return -1;
}

}  // namespace

Lock::Outcome Lock::Take(const std::string& path, const std::string& program) {
  if (fd_ >= 0 && path == path_) return Outcome::kTaken;
  Release();
  holder_ = LockHolder();
  error_.clear();
  int error = 0;
  int fd = OpenLockFile(path, &error);
  if (fd < 0) {
    error_ = "cannot open lock file " + path + ": " + std::strerror(error);
    return Outcome::kFailed;
  }
  int r;
  do {
    r = flock(fd, LOCK_EX | LOCK_NB);
  } while (r != 0 && errno == EINTR);
  if (r != 0) {
    int e = errno;
    close(fd);
    if (e == EWOULDBLOCK) {
      holder_ = ReadLockHolder(path);
      return Outcome::kHeld;
    }
    error_ = "cannot lock " + path + ": " + std::strerror(e);
    return Outcome::kFailed;
  }
  fd_ = fd;
  path_ = path;
  // Our name in the file for whoever is refused next. A file we could only
  // open for reading keeps the previous holder's text; that costs nothing
  // but a stale name in someone's message.
  char text[300];
  int n = std::snprintf(text, sizeof text, "%ld %s\n", static_cast<long>(getpid()), program.c_str());
  if (n > 0 && static_cast<size_t>(n) < sizeof text && ftruncate(fd_, 0) == 0) {
    ssize_t w;
    do {
      w = pwrite(fd_, text, static_cast<size_t>(n), 0);
    } while (w < 0 && errno == EINTR);
  }
  return Outcome::kTaken;
}

void Lock::Release() {
  if (fd_ < 0) return;
  // The name goes with the lock; the file stays (see the header).
  if (ftruncate(fd_, 0) != 0) {
  }
  close(fd_);
  fd_ = -1;
  path_.clear();
}

ClaimResult ClaimLock(Lock* lock, const std::string& directory, const std::string& name, const std::string& program) {
  ClaimResult result;
  std::string dir = directory.empty() ? LockDirectory() : directory;
  switch (lock->Take(dir + "/" + name, program)) {
    case Lock::Outcome::kTaken:
      result.ok = true;
      break;
    case Lock::Outcome::kHeld:
      result.message = "in use by " + DescribeHolder(lock->holder());
      break;
    case Lock::Outcome::kFailed: {
      // Without a usable lock directory (none on this system, or not
      // writable in a sandbox) the program still runs; it says so, once.
      static bool said = false;
      result.ok = true;
      if (!said) result.message = lock->error() + "; going on without the lock";
      said = true;
      break;
    }
  }
  return result;
}

}  // namespace tess::host
