// Exclusive use of a receiver's hardware: one process at a time drives a card
// base's ports or a serial device.
//
// Each such resource has a lock file in the system's lock directory
// (/run/lock, or $TESSCTL_LOCK_DIR): tessctl-card-180.lock for the card at
// base 0x180, tessctl-tty-ttyUSB0.lock for /dev/ttyUSB0 (a device is named
// by its resolved path, so a symbolic link and its target share one lock).
// The lock is an advisory flock() on that file, so it ends with the process
// that holds it, however that process ends: a crashed holder blocks no one,
// and a lock file is never removed (removing one would let two processes
// lock two different files under one name). The holder writes its process
// id and program name into the file, so that a refused process can say who
// has the receiver.
//
// Nothing here prints; outcomes and texts are returned.
#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>

namespace tess::host {

// The directory lock files go in: $TESSCTL_LOCK_DIR when set and not empty,
// otherwise /run/lock.
std::string LockDirectory();

// Lock file names (without directory) of a card base and of a device path.
std::string CardLockName(uint16_t base);
std::string DeviceLockName(const std::string& devicePath);

// Who holds a lock, as its file says.
struct LockHolder {
  pid_t pid = 0;        // 0: not known
  std::string program;  // empty: not known
};
// "tessctld (pid 1234)", or "another process" when the file says nothing.
std::string DescribeHolder(const LockHolder& holder);

class Lock {
 public:
  enum class Outcome {
    kTaken,   // this object holds the lock
    kHeld,    // another open of the file holds it; holder() says who
    kFailed,  // the lock file could not be opened or locked; error() says why
  };

  Lock() = default;
  ~Lock() { Release(); }
  Lock(Lock&& other) noexcept;
  Lock& operator=(Lock&& other) noexcept;
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

  // Tries once, without waiting, to lock `path` (created if missing) for
  // `program`. Taking a lock already held by this object is kTaken.
  Outcome Take(const std::string& path, const std::string& program);
  void Release();

  bool Held() const { return fd_ >= 0; }
  const std::string& path() const { return path_; }
  // After kHeld.
  const LockHolder& holder() const { return holder_; }
  // After kFailed: an errno text with what was being done.
  const std::string& error() const { return error_; }

 private:
  int fd_ = -1;
  std::string path_;
  LockHolder holder_;
  std::string error_;
};

// Reads who the lock file at `path` names (nothing when unreadable).
LockHolder ReadLockHolder(const std::string& path);

// The lock on one receiver resource for a program: its lock file in
// `directory` (empty: LockDirectory()). One line for the user when refused.
struct ClaimResult {
  bool ok = false;
  std::string message;  // refused: who holds it; taken with a warning: why unlocked
};

// Takes `lock` for the resource file `name`. A lock directory that cannot be
// used does not stop the program (ok, with a warning in message the first
// time in the process); a holder does (not ok, "in use by tessctld (pid
// 1234)").
ClaimResult ClaimLock(Lock* lock, const std::string& directory, const std::string& name, const std::string& program);

}  // namespace tess::host
