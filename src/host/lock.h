// Exclusive use of a receiver's hardware: one process at a time drives a card
// base's ports or a serial device, and nobody who could not use the hardware
// himself can hold it or make its users wait.
//
// The lock directory is /run/lock/tessctl (or $TESSCTL_LOCK_DIR, ignored in
// a set-user-id, set-group-id or file-capability start). The package makes
// it at boot (tmpfiles.d): owner root, group dialout, mode 3775 (new files
// take the group; the sticky bit keeps members from removing or renaming
// each other's files), with the card bases' lock files already in it. A
// directory that is a symbolic link, belongs to anyone but root or this
// user, or that every user may write is not used.
//
// - A card base (tessctl-card-180.lock): the lock is a flock() on that file,
//   which is root's alone (mode 0600). Only root can open it, so only root
//   can hold it; a process that is not root takes no card lock (and is
//   refused the card when it could reach the ports, see host_pc.h).
// - A serial device: the lock is a flock() on the device itself, so only
//   someone who can open the device can hold it. Its note
//   (tessctl-tty-ttyUSB0.lock, named after the device's resolved path) is
//   shared with the directory's group (mode 0660) and says who holds the
//   device; holding the note alone holds nothing.
//
// Every step is non-blocking: a lock file is opened O_NOFOLLOW | O_NONBLOCK,
// must be a regular file with one link, of the expected owner, open to no
// other user, and is read only through that descriptor, a bounded number of
// bytes. Anything else is refused with one line naming the path. A lock ends
// with the process that holds it, however that process ends, and a lock file
// is never removed (removing one would let two processes lock two different
// files under one name).
//
// The holder's text is "<pid> <program>\n", the program's name escaped to
// printable ASCII and bounded; a text that is not of that form names no one.
//
// Nothing here prints; outcomes and texts are returned.
#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>

namespace tess::host {

// The lock directory of a system installation.
inline constexpr const char* kSystemLockDirectory = "/run/lock/tessctl";
// The longest program name a holder's text carries, and the most of a lock
// file that is ever read.
inline constexpr size_t kHolderNameMax = 64;
inline constexpr size_t kHolderTextMax = 128;

// The directory lock files go in: $TESSCTL_LOCK_DIR when set, not empty and
// not a secure start, otherwise kSystemLockDirectory.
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
// A program name as a holder's text carries it: printable ASCII, every
// other byte (C0, C1, DEL, the bytes of UTF-8) and the backslash as \xNN,
// at most kHolderNameMax characters.
std::string HolderName(const std::string& program);
// The holder a lock file's text names.
LockHolder ParseHolder(const std::string& text);

// Who may share a lock file.
enum class Sharing {
  kOwnerOnly,  // the effective user's own (mode 0600): a card base's lock
  kGroup,      // also the directory's group (mode 0660): a device's note
};

class Lock {
 public:
  enum class Outcome {
    kTaken,   // this object holds the lock
    kHeld,    // another open of the file holds it; holder() says who
    kFailed,  // the lock file is unusable or could not be locked; error() says why
  };

  Lock() = default;
  ~Lock() { Release(); }
  Lock(Lock&& other) noexcept;
  Lock& operator=(Lock&& other) noexcept;
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

  // Tries once, without waiting, to lock `path` (created if missing) for
  // `program`. Taking a lock already held by this object is kTaken.
  Outcome Take(const std::string& path, const std::string& program, Sharing sharing = Sharing::kOwnerOnly);
  void Release();

  bool Held() const { return fd_ >= 0; }
  const std::string& path() const { return path_; }
  // After kHeld.
  const LockHolder& holder() const { return holder_; }
  // After kFailed: one line naming the path, with what is wrong.
  const std::string& error() const { return error_; }

 private:
  int fd_ = -1;
  std::string path_;
  LockHolder holder_;
  std::string error_;
};

// Reads who the lock file at `path` names: a regular file with one link,
// opened without waiting and read through that descriptor, at most
// kHolderTextMax bytes (nothing otherwise).
LockHolder ReadLockHolder(const std::string& path);

// The lock on one receiver resource for a program: its lock file in
// `directory` (empty: LockDirectory()). One line for the user when refused.
struct ClaimResult {
  bool ok = false;
  std::string message;  // refused: who holds it, or what is wrong with the lock file
};

// Takes `lock` for the resource file `name`: ok, or not ok with "in use by
// tessctld (pid 1234)" or the lock file's trouble ("lock file
// /run/lock/tessctl/tessctl-card-180.lock is a FIFO"). The system's
// directory is made when it is missing and this is root.
ClaimResult ClaimLock(Lock* lock, const std::string& directory, const std::string& name, const std::string& program,
                      Sharing sharing = Sharing::kOwnerOnly);

// The serial device open in `deviceFd` locked for this process, and its
// note `name` in `directory` (empty: LockDirectory()) written. Refused (not
// ok) when another process holds the device, with the holder its note names,
// or when the note cannot be used. A note that someone holds without the
// device is left as it is.
ClaimResult ClaimDevice(int deviceFd, Lock* note, const std::string& directory, const std::string& name,
                        const std::string& program);

}  // namespace tess::host
