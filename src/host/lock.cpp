#include "host/lock.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "host/tty.h"
#include "platform/files.h"

namespace tess::host {

std::string LockDirectory() {
  const char* dir = files::PathVariable("TESSCTL_LOCK_DIR");
  if (dir != nullptr && dir[0] != '\0') return dir;
  return kSystemLockDirectory;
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

std::string HolderName(const std::string& program) {
  std::string name;
  for (char ch : program) {
    const unsigned char c = static_cast<unsigned char>(ch);
    char piece[8];
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      piece[0] = static_cast<char>(c);
      piece[1] = '\0';
    } else {
      std::snprintf(piece, sizeof piece, "\\x%02x", c);
    }
    if (name.size() + std::strlen(piece) > kHolderNameMax) break;
    name += piece;
  }
  return name;
}

LockHolder ParseHolder(const std::string& raw) {
  LockHolder holder;
  const std::string text = raw.substr(0, kHolderTextMax);
  // "<pid> <program>\n"
  size_t at = 0;
  long long pid = 0;
  while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
    pid = pid * 10 + (text[at] - '0');
    if (pid > INT_MAX) return holder;
    ++at;
  }
  if (at == 0 || pid <= 0) return holder;
  if (at < text.size() && text[at] != ' ' && text[at] != '\n') return holder;
  holder.pid = static_cast<pid_t>(pid);
  while (at < text.size() && text[at] == ' ') ++at;
  std::string program = text.substr(at);
  while (!program.empty() && (program.back() == '\n' || program.back() == ' ')) program.pop_back();
  if (program.size() > kHolderNameMax) return holder;
  for (char c : program) {
    // Printable ASCII only: a control byte (C0, DEL, or a C1 such as 0x9b,
    // which a terminal takes for CSI) means the text is not ours; the name
    // is left out.
    if (c < 0x20 || c > 0x7E) return holder;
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

std::string KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  return "not a regular file";
}

std::string Octal(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", mode & 07777u);
  return text;
}

// Reads the start of a lock file through its descriptor: a regular file
// never makes a read wait.
std::string ReadText(int fd) {
  char text[kHolderTextMax];
  ssize_t n;
  do {
    n = pread(fd, text, sizeof text, 0);
  } while (n < 0 && errno == EINTR);
  return n > 0 ? std::string(text, static_cast<size_t>(n)) : std::string();
}

// Opens the lock directory, which must be a directory (not a link to one),
// belong to root or to this user, and not be writable by every user.
int OpenDirectory(const std::string& dir, gid_t* group, std::string* error) {
  int fd;
  do {
    fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    const int e = errno;
    struct stat st {};
    if (e == ENOENT) {
      *error = "lock directory " + dir + " is missing";
    } else if ((e == ELOOP || e == ENOTDIR) && lstat(dir.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
      *error = "lock directory " + dir + " is " + (S_ISREG(st.st_mode) ? std::string("a file") : KindOf(st.st_mode));
    } else {
      *error = "cannot open lock directory " + dir + ": " + std::strerror(e);
    }
    return -1;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    *error = "cannot open lock directory " + dir + ": " + std::strerror(errno);
  } else if (st.st_uid != 0 && st.st_uid != geteuid()) {
    *error = "lock directory " + dir + " belongs to uid " + std::to_string(st.st_uid);
  } else if ((st.st_mode & S_IWOTH) != 0) {
    *error = "lock directory " + dir + " is writable by every user (mode " + Octal(st.st_mode) + ")";
  } else {
    *group = st.st_gid;
    return fd;
  }
  close(fd);
  return -1;
}

// What is wrong with an open lock file, or "".
std::string CheckLockFile(int fd, const std::string& path, Sharing sharing, gid_t dirGroup) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return "cannot open lock file " + path + ": " + std::strerror(errno);
  if (!S_ISREG(st.st_mode)) return "lock file " + path + " is " + KindOf(st.st_mode);
  if (st.st_nlink != 1) return "lock file " + path + " has " + std::to_string(st.st_nlink) + " links";
  const bool owner = st.st_uid == geteuid() ||
                     (sharing == Sharing::kGroup && (st.st_uid == 0 || st.st_gid == dirGroup));
  if (!owner) return "lock file " + path + " belongs to uid " + std::to_string(st.st_uid);
  const mode_t others = sharing == Sharing::kOwnerOnly ? 077 : 007;
  if ((st.st_mode & others) != 0) {
    return "lock file " + path + " is open to other users (mode " + Octal(st.st_mode) + ")";
  }
  return std::string();
}

std::string DescribeOpenError(int error, const std::string& path) {
  switch (error) {
    case ELOOP: return "lock file " + path + " is a symbolic link";
    case EISDIR: return "lock file " + path + " is a directory";
    case ENXIO: return "lock file " + path + " is a socket";
    default: return "cannot open lock file " + path + ": " + std::strerror(error);
  }
}

int OpenAt(int dirFd, const char* name, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = openat(dirFd, name, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Opens the lock file `name` in the directory, making it when missing, and
// checks it by the rules in the header. Never waits: a FIFO or a device at
// the name opens at once (O_NONBLOCK) and is then refused.
int OpenLockFile(int dirFd, const std::string& name, const std::string& path, Sharing sharing, gid_t dirGroup,
                 std::string* error) {
  const int flags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
  const mode_t mode = sharing == Sharing::kOwnerOnly ? 0600 : 0660;
  for (int attempt = 0; attempt < 8; ++attempt) {
    int fd = OpenAt(dirFd, name.c_str(), flags);
    if (fd < 0 && errno == ENOENT) {
      fd = OpenAt(dirFd, name.c_str(), flags | O_CREAT | O_EXCL, mode);
      if (fd < 0 && errno == EEXIST) continue;  // made by someone else in between
      // The mode exactly, whatever the umask.
      if (fd >= 0 && fchmod(fd, mode) != 0) {
      }
    }
    if (fd < 0) {
      *error = DescribeOpenError(errno, path);
      return -1;
    }
    *error = CheckLockFile(fd, path, sharing, dirGroup);
    if (!error->empty()) {
      close(fd);
      return -1;
    }
    return fd;
  }
  *error = "cannot open lock file " + path + ": it keeps changing";
  return -1;
}

// Makes the system's lock directory when it is missing and this is root (a
// system without the package's boot-time entry): owner root, group dialout,
// mode 3775, as the package makes it.
void MakeSystemDirectory() {
  if (geteuid() != 0) return;
  struct stat st {};
  if (lstat(kSystemLockDirectory, &st) == 0 || errno != ENOENT) return;
  if (mkdir(kSystemLockDirectory, 0755) != 0) return;
  int fd = open(kSystemLockDirectory, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  group grp{};
  group* found = nullptr;
  char buf[4096];
  if (fstat(fd, &st) == 0 && st.st_uid == 0 && getgrnam_r("dialout", &grp, buf, sizeof buf, &found) == 0 &&
      found != nullptr && fchown(fd, 0, found->gr_gid) == 0) {
    (void)fchmod(fd, 03775);
  }
  close(fd);
}

// Who a device's note names, believed only while the note itself is held
// (a note left by a holder that was killed names no one).
LockHolder ReadNote(const std::string& dir, const std::string& name) {
  LockHolder holder;
  std::string error;
  gid_t group = 0;
  const int dirFd = OpenDirectory(dir, &group, &error);
  if (dirFd < 0) return holder;
  const int fd = OpenAt(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  close(dirFd);
  if (fd < 0) return holder;
  if (CheckLockFile(fd, dir + "/" + name, Sharing::kGroup, group).empty() && flock(fd, LOCK_SH | LOCK_NB) != 0 &&
      errno == EWOULDBLOCK) {
    holder = ParseHolder(ReadText(fd));
  }
  close(fd);
  return holder;
}

}  // namespace

LockHolder ReadLockHolder(const std::string& path) {
  LockHolder holder;
  const int fd = RetryOpen(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return holder;
  struct stat st {};
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1) holder = ParseHolder(ReadText(fd));
  close(fd);
  return holder;
}

Lock::Outcome Lock::Take(const std::string& path, const std::string& program, Sharing sharing) {
  if (fd_ >= 0 && path == path_) return Outcome::kTaken;
  Release();
  holder_ = LockHolder();
  error_.clear();
  gid_t group = 0;
  const int dirFd = OpenDirectory(files::DirectoryOf(path), &group, &error_);
  if (dirFd < 0) return Outcome::kFailed;
  const int fd = OpenLockFile(dirFd, files::BaseName(path), path, sharing, group, &error_);
  close(dirFd);
  if (fd < 0) return Outcome::kFailed;
  int r;
  do {
    r = flock(fd, LOCK_EX | LOCK_NB);
  } while (r != 0 && errno == EINTR);
  if (r != 0) {
    const int e = errno;
    if (e == EWOULDBLOCK) holder_ = ParseHolder(ReadText(fd));
    close(fd);
    if (e == EWOULDBLOCK) return Outcome::kHeld;
    error_ = "cannot lock " + path + ": " + std::strerror(e);
    return Outcome::kFailed;
  }
  fd_ = fd;
  path_ = path;
  // Our name in the file for whoever is refused next.
  const std::string text = std::to_string(getpid()) + " " + HolderName(program) + "\n";
  if (ftruncate(fd_, 0) == 0) {
    ssize_t w;
    do {
      w = pwrite(fd_, text.data(), text.size(), 0);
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

ClaimResult ClaimLock(Lock* lock, const std::string& directory, const std::string& name, const std::string& program,
                      Sharing sharing) {
  ClaimResult result;
  const std::string dir = directory.empty() ? LockDirectory() : directory;
  if (dir == kSystemLockDirectory) MakeSystemDirectory();
  switch (lock->Take(dir + "/" + name, program, sharing)) {
    case Lock::Outcome::kTaken:
      result.ok = true;
      break;
    case Lock::Outcome::kHeld:
      result.message = "in use by " + DescribeHolder(lock->holder());
      break;
    case Lock::Outcome::kFailed:
      result.message = lock->error();
      break;
  }
  return result;
}

ClaimResult ClaimDevice(int deviceFd, Lock* note, const std::string& directory, const std::string& name,
                        const std::string& program) {
  ClaimResult result;
  const std::string dir = directory.empty() ? LockDirectory() : directory;
  int r;
  do {
    r = flock(deviceFd, LOCK_EX | LOCK_NB);
  } while (r != 0 && errno == EINTR);
  if (r != 0) {
    if (errno != EWOULDBLOCK) {
      result.message = std::string("cannot lock the device: ") + std::strerror(errno);
      return result;
    }
    const LockHolder holder = ReadNote(dir, name);
    result.message = holder.pid > 0 || !holder.program.empty()
                         ? "in use by " + DescribeHolder(holder)
                         : std::string("in use by another program (it holds a lock on the device)");
    return result;
  }
  if (dir == kSystemLockDirectory) MakeSystemDirectory();
  // Ours now. A note that someone holds without the device holds nothing;
  // a note that cannot be used stops us.
  if (note->Take(dir + "/" + name, program, Sharing::kGroup) == Lock::Outcome::kFailed) {
    result.message = note->error();
    (void)flock(deviceFd, LOCK_UN);
    return result;
  }
  result.ok = true;
  return result;
}

}  // namespace tess::host
