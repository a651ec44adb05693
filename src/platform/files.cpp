#include "platform/files.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/cleanup.h"

namespace tess::files {
namespace {

FileSystem g_machine;
FileSystem* g_current = &g_machine;

// The DOS end-of-text mark: the settings reader stops at it.
constexpr char kEndOfText = 0x1A;

std::string ErrorText(int error) { return std::strerror(error); }

Result Done() { return Result(); }
Result Make(Outcome outcome, std::string why) { return Result{outcome, std::move(why)}; }

bool WriteAll(int fd, std::string_view text, off_t offset) {
  size_t done = 0;
  while (done < text.size()) {
    const off_t at = offset < 0 ? -1 : offset + static_cast<off_t>(done);
    const ssize_t n = Current().Write(fd, text.data() + done, text.size() - done, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = ENOSPC;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// Why an existing name may not be written, or "" when it may. The owner
// rule: the file is this user's own, or it sits in a directory nobody else
// may write (no group or other write bit) that belongs to this user or to
// the file's owner (root rewriting a user's file in the user's own
// directory). Another user's file in a shared directory is never touched.
std::string WhyNotWritable(const struct stat& st, const struct stat* dir) {
  if (S_ISLNK(st.st_mode)) return "is a symbolic link";
  if (S_ISDIR(st.st_mode)) return "is a directory";
  if (!S_ISREG(st.st_mode)) return "is not a regular file";
  if (st.st_nlink > 1) return "has more than one name (a hard link)";
  if (st.st_uid == geteuid()) return std::string();
  const bool privateDirectory = dir != nullptr && (dir->st_mode & (S_IWGRP | S_IWOTH)) == 0 &&
                                (dir->st_uid == geteuid() || dir->st_uid == st.st_uid);
  return privateDirectory ? std::string() : "belongs to another user";
}

// Six letters and digits for a temporary name; a clash is retried.
std::string RandomSuffix(unsigned attempt) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  uint64_t x = static_cast<uint64_t>(ts.tv_nsec) ^ (static_cast<uint64_t>(ts.tv_sec) << 20) ^
               (static_cast<uint64_t>(getpid()) << 40) ^ (static_cast<uint64_t>(attempt) * 0x9E3779B97F4A7C15ull);
  std::string s;
  for (int i = 0; i < 6; ++i) {
    x ^= x >> 33;
    x *= 0xFF51AFD7ED558CCDull;
    x ^= x >> 29;
    s.push_back(kAlphabet[x % (sizeof kAlphabet - 1)]);
  }
  return s;
}

mode_t CurrentUmask() {
  const mode_t mask = umask(0);
  umask(mask);
  return mask;
}

}  // namespace

const char* StepName(Step step) {
  switch (step) {
    case Step::kCreate: return "create";
    case Step::kOwner: return "owner";
    case Step::kMode: return "mode";
    case Step::kWrite: return "write";
    case Step::kSync: return "sync";
    case Step::kRename: return "rename";
    case Step::kSyncDirectory: return "sync-directory";
    case Step::kAppend: return "append";
    case Step::kAppendSync: return "append-sync";
    case Step::kOverwrite: return "overwrite";
    case Step::kOverwriteSync: return "overwrite-sync";
    case Step::kTruncate: return "truncate";
    case Step::kTruncateSync: return "truncate-sync";
  }
  return "?";
}

// ---- The machine's file system ----

void FileSystem::AtStep(Step) {}

ssize_t FileSystem::Write(int fd, const void* data, size_t size, off_t offset) {
  return offset < 0 ? ::write(fd, data, size) : ::pwrite(fd, data, size, offset);
}

int FileSystem::Sync(int fd) { return ::fsync(fd); }
int FileSystem::Truncate(int fd, off_t length) { return ::ftruncate(fd, length); }
int FileSystem::Rename(int dirFd, const char* from, const char* to) { return ::renameat(dirFd, from, dirFd, to); }
const char* FileSystem::Environment(const char* name) { return std::getenv(name); }
bool FileSystem::SecureStart() { return getauxval(AT_SECURE) != 0; }

const char* PathVariable(const char* name) {
  FileSystem& fs = Current();
  return fs.SecureStart() ? nullptr : fs.Environment(name);
}

bool FileSystem::UserHome(uid_t uid, std::string* home) {
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  if (getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) != 0 || found == nullptr) return false;
  if (found->pw_dir == nullptr || found->pw_dir[0] == '\0') return false;
  *home = found->pw_dir;
  return true;
}

FileSystem& Current() { return *g_current; }

ScopedFileSystem::ScopedFileSystem(FileSystem* fs) : previous_(g_current) { g_current = fs != nullptr ? fs : &g_machine; }
ScopedFileSystem::~ScopedFileSystem() { g_current = previous_; }

// ---- Places ----

std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool MakePrivateDirectories(const std::string& path) {
  const std::string parent = DirectoryOf(path);
  if (parent != path) mkdir(parent.c_str(), 0700);
  mkdir(path.c_str(), 0700);
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

RealUserRights::RealUserRights() {
  euid_ = geteuid();
  egid_ = getegid();
  if (euid_ == getuid() && egid_ == getgid()) return;
  switched_ = true;
  ok_ = setegid(getgid()) == 0 && seteuid(getuid()) == 0;
}

RealUserRights::~RealUserRights() {
  if (!switched_) return;
  // The user back first: changing the group needs the rights it gives.
  const int u = seteuid(euid_);
  const int g = setegid(egid_);
  static_cast<void>(u);
  static_cast<void>(g);
}

void KeepStandardDescriptorsOpen() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor is the one that is missing.
    const int opened = open("/dev/null", O_RDWR);
    if (opened >= 0 && opened != fd) close(opened);
  }
}

std::string Printable(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // A C1 control in UTF-8 (U+0080..U+009F) acts on some terminals too.
    const bool c1 = c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                    static_cast<unsigned char>(text[i + 1]) <= 0x9F;
    if (c < 0x20 || c == 0x7F || c1) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
      if (c1) {
        std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned char>(text[++i]));
        out += buf;
      }
    } else if (c == '\\') {
      out += "\\\\";
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

// ---- Reading ----

Result ReadFile(const std::string& path, size_t limit, Links links, std::string* text, bool* truncated) {
  text->clear();
  if (truncated != nullptr) *truncated = false;
  // Looked at before it is opened: opening a FIFO waits for a writer, and
  // opening a device can do things of its own.
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return Make(Outcome::kMissing, "does not exist");
    return Make(Outcome::kFailed, "cannot be read: " + ErrorText(errno));
  }
  if (S_ISDIR(st.st_mode)) return Make(Outcome::kRefused, "is a directory");
  if (!S_ISREG(st.st_mode)) return Make(Outcome::kRefused, "is not a regular file");
  if (links == Links::kFollowToOwned) {
    struct stat link {};
    if (lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode) && st.st_uid != getuid() &&
        st.st_uid != geteuid()) {
      return Make(Outcome::kRefused, "is a symbolic link to another user's file");
    }
  }
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return Make(Outcome::kFailed, "cannot be read: " + ErrorText(errno));
  struct stat opened {};
  if (fstat(fd, &opened) != 0 || opened.st_dev != st.st_dev || opened.st_ino != st.st_ino) {
    close(fd);
    return Make(Outcome::kRefused, "changed while it was opened");
  }
  char buf[65536];
  Result result = Done();
  while (true) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      result = Make(Outcome::kFailed, "cannot be read: " + ErrorText(errno));
      break;
    }
    if (n == 0) break;
    const size_t room = limit - text->size();
    const auto got = static_cast<size_t>(n);
    text->append(buf, got < room ? got : room);
    if (got > room) {
      if (truncated != nullptr) *truncated = true;
      break;
    }
    if (text->size() == limit) {
      // Exactly at the limit: one more byte says whether it goes on.
      char probe;
      ssize_t more;
      while ((more = read(fd, &probe, 1)) < 0 && errno == EINTR) {
      }
      if (more > 0 && truncated != nullptr) *truncated = true;
      break;
    }
  }
  close(fd);
  return result;
}

// ---- Writing ----

NewFile::~NewFile() {
  Abandon();
  Close();
}

Result NewFile::Fail(Outcome outcome, const std::string& why) {
  Abandon();
  Close();
  return Make(outcome, why);
}

Result NewFile::Open(const std::string& path, const WriteOptions& options) {
  name_ = BaseName(path);
  if (name_.empty() || name_ == "." || name_ == "..") return Make(Outcome::kRefused, "is not a file name");
  const std::string dir = DirectoryOf(path);
  // The directories on the way are followed; only the last component is
  // never followed.
  dirFd_ = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd_ < 0) return Make(Outcome::kFailed, "cannot be written: " + ErrorText(errno));
  struct stat dirSt {};
  fstat(dirFd_, &dirSt);
  struct stat old {};
  bool exists = true;
  if (fstatat(dirFd_, name_.c_str(), &old, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) return Fail(Outcome::kFailed, "cannot be written: " + ErrorText(errno));
    exists = false;
  }
  if (exists) {
    const std::string why = WhyNotWritable(old, &dirSt);
    if (!why.empty()) return Fail(Outcome::kRefused, why);
  }
  const mode_t mode = (exists ? old.st_mode : (options.newFileMode & ~CurrentUmask())) & 0777;

  Current().AtStep(Step::kCreate);
  int error = 0;
  {
    cleanup::SignalsHeld held;
    for (unsigned attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
      tempName_ = name_ + "." + RandomSuffix(attempt);
      fd_ = openat(dirFd_, tempName_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (fd_ < 0 && errno != EEXIST) break;
    }
    error = errno;
    if (fd_ >= 0) slot_ = cleanup::NoteTemporary(dirFd_, tempName_.c_str());
  }
  if (fd_ < 0) {
    tempName_.clear();
    directoryLocked_ = error == EACCES || error == EPERM || error == EROFS;
    return Fail(Outcome::kFailed, "cannot be created: " + ErrorText(error));
  }
  // The owner before the mode: a file with a mode meant for its owner never
  // exists with another owner, not even for a moment.
  Current().AtStep(Step::kOwner);
  if (exists && (old.st_uid != geteuid() || old.st_gid != getegid())) {
    // Where the owner cannot be kept (an unprivileged run replacing a file
    // in a directory it shares), at least the group may be.
    if (fchown(fd_, old.st_uid, old.st_gid) != 0 && fchown(fd_, static_cast<uid_t>(-1), old.st_gid) != 0) {
      // The file becomes this user's; the settings are still worth keeping.
    }
  }
  Current().AtStep(Step::kMode);
  if (fchmod(fd_, mode) != 0) return Fail(Outcome::kFailed, "cannot be written: " + ErrorText(errno));
  return Done();
}

Result NewFile::Write(std::string_view text) {
  if (fd_ < 0) return Make(Outcome::kFailed, "is not open");
  Current().AtStep(Step::kWrite);
  if (!WriteAll(fd_, text, -1)) return Fail(Outcome::kFailed, "cannot be written: " + ErrorText(errno));
  return Done();
}

Result NewFile::Commit(bool sync) {
  if (fd_ < 0 || tempName_.empty()) return Make(Outcome::kFailed, "is not open");
  if (sync) {
    Current().AtStep(Step::kSync);
    if (Current().Sync(fd_) != 0) return Fail(Outcome::kFailed, "cannot be written: " + ErrorText(errno));
  }
  Current().AtStep(Step::kRename);
  {
    cleanup::SignalsHeld held;
    if (Current().Rename(dirFd_, tempName_.c_str(), name_.c_str()) != 0) {
      const int error = errno;
      return Fail(Outcome::kFailed, "cannot be replaced: " + ErrorText(error));
    }
    cleanup::ForgetTemporary(slot_);
    slot_ = -1;
    tempName_.clear();
  }
  if (sync) {
    Current().AtStep(Step::kSyncDirectory);
    Current().Sync(dirFd_);
  }
  return Done();
}

void NewFile::Abandon() {
  if (tempName_.empty()) return;
  cleanup::SignalsHeld held;
  unlinkat(dirFd_, tempName_.c_str(), 0);
  cleanup::ForgetTemporary(slot_);
  slot_ = -1;
  tempName_.clear();
}

bool NewFile::Close() {
  bool ok = true;
  if (fd_ >= 0) ok = close(fd_) == 0;
  fd_ = -1;
  if (dirFd_ >= 0) close(dirFd_);
  dirFd_ = -1;
  return ok;
}

Result ReplaceFile(const std::string& path, std::string_view text, const WriteOptions& options) {
  NewFile file;
  Result r = file.Open(path, options);
  if (!r.ok()) {
    if (file.DirectoryLocked() && options.inPlaceWhenLocked) {
      struct stat st {};
      if (lstat(path.c_str(), &st) == 0) return RewriteInPlace(path, text);
    }
    return r;
  }
  r = file.Write(text);
  if (!r.ok()) return r;
  r = file.Commit();
  if (!r.ok()) return r;
  if (!file.Close()) return Make(Outcome::kFailed, "cannot be written: " + ErrorText(errno));
  return Done();
}

Result RewriteInPlace(const std::string& path, std::string_view text) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return Make(Outcome::kFailed, "cannot be written: " + ErrorText(errno));
  std::string why = WhyNotWritable(st, nullptr);
  if (!why.empty()) return Make(Outcome::kRefused, why);
  const int fd = open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ELOOP) return Make(Outcome::kRefused, "is a symbolic link");
    return Make(Outcome::kFailed, "cannot be written: " + ErrorText(errno));
  }
  struct stat opened {};
  if (fstat(fd, &opened) != 0 || opened.st_ino != st.st_ino || opened.st_dev != st.st_dev) {
    close(fd);
    return Make(Outcome::kRefused, "changed while it was opened");
  }
  why = WhyNotWritable(opened, nullptr);
  if (!why.empty()) {
    close(fd);
    return Make(Outcome::kRefused, why);
  }
  std::string old;
  char buf[65536];
  while (true) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      close(fd);
      return Make(Outcome::kFailed, "cannot be read: " + ErrorText(error));
    }
    if (n == 0) break;
    old.append(buf, static_cast<size_t>(n));
  }
  const auto oldLength = static_cast<off_t>(old.size());
  FileSystem& fs = Current();
  auto fail = [&](bool restore) {
    const int error = errno;
    if (restore) {
      // Whatever is there now goes: the old text from the start, cut to its
      // own length (a cut needs no room on a full disk).
      WriteAll(fd, old, 0);
    }
    fs.Truncate(fd, oldLength);
    fs.Sync(fd);
    close(fd);
    return Make(Outcome::kFailed, "cannot be written: " + ErrorText(error));
  };

  // 1. After the old text: a line end, then the new text. From here on the
  //    reader meets the new values last, and they win.
  const std::string appended = "\n" + std::string(text);
  fs.AtStep(Step::kAppend);
  if (!WriteAll(fd, appended, oldLength)) return fail(false);
  fs.AtStep(Step::kAppendSync);
  if (fs.Sync(fd) != 0) return fail(false);
  // 2. The new text from the start with an end-of-text mark after it: the
  //    reader stops there, before anything of the old text.
  const std::string overwrite = std::string(text) + kEndOfText;
  fs.AtStep(Step::kOverwrite);
  if (!WriteAll(fd, overwrite, 0)) return fail(true);
  fs.AtStep(Step::kOverwriteSync);
  if (fs.Sync(fd) != 0) return fail(true);
  // 3. Cut after the new text.
  fs.AtStep(Step::kTruncate);
  if (fs.Truncate(fd, static_cast<off_t>(text.size())) != 0) return fail(true);
  fs.AtStep(Step::kTruncateSync);
  fs.Sync(fd);
  if (close(fd) != 0) return Make(Outcome::kFailed, "cannot be written: " + ErrorText(errno));
  return Done();
}

}  // namespace tess::files
