// Files the programs keep on the host: the settings file, the virtual
// receiver's state file, scene files and the byte log. tessctl runs as root
// (port I/O needs it), often in directories other users can write, so every
// file is read and written by the rules here and nowhere else:
//
// - Writing never follows the last component of a name. A name that is a
//   symbolic link, not a regular file, a regular file with more than one
//   name, or a file of another owner is left alone and the write is refused
//   (Outcome::kRefused with the reason).
// - A file is replaced by a temporary file in the same directory, opened
//   relative to that directory, made with mode 0600, given the old file's
//   owner and then its mode (never set-user-id, set-group-id or sticky),
//   written, synced and renamed over the name. A signal on the way removes
//   the temporary file (see cleanup.h).
// - Reading opens nothing that is not a regular file (a FIFO would block, a
//   device would never end) and takes at most a given number of bytes.
//
// The FileSystem seam stands between these rules and the machine: the
// writes, syncs and renames go through it, so tests can fail a write as a
// full disk does, or stop the program at a named step of a save; the
// environment and the password database come through it as well.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace tess::files {

// The steps of writing a file, in the order a replacement takes them;
// the in-place rewrite has its own.
enum class Step {
  kCreate,         // the temporary file is made
  kOwner,          // it gets the old file's owner
  kMode,           // and its mode
  kWrite,          // the text goes in
  kSync,           // fsync of the file
  kRename,         // the temporary file takes the name
  kSyncDirectory,  // fsync of the directory
  // The in-place rewrite (a directory the user may not create files in):
  kAppend,         // the new text after the old one
  kAppendSync,
  kOverwrite,      // the new text and an end-of-text mark from the start
  kOverwriteSync,
  kTruncate,       // cut after the new text
  kTruncateSync,
};
const char* StepName(Step step);

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Called just before each step of a write. The machine's does nothing.
  virtual void AtStep(Step step);

  // pwrite (offset >= 0) or write, fsync, ftruncate, renameat.
  virtual ssize_t Write(int fd, const void* data, size_t size, off_t offset);
  virtual int Sync(int fd);
  virtual int Truncate(int fd, off_t length);
  virtual int Rename(int dirFd, const char* from, const char* to);

  // An environment variable, nullptr when unset.
  virtual const char* Environment(const char* name);
  // True when the program was started with rights its caller does not have
  // (set-user-id, set-group-id or file capabilities: the kernel's AT_SECURE).
  virtual bool SecureStart();
  // The home directory of `uid` in the password database; false when the
  // user has no entry or no home there.
  virtual bool UserHome(uid_t uid, std::string* home);
};

// The file system in use: the machine's unless a test put another in place.
FileSystem& Current();

// An environment variable that names a path (a directory for settings, lock
// files, ...), nullptr when unset, and always nullptr in a secure start: the
// caller of a set-user-id, set-group-id or file-capability program must not
// be able to point it at a place of his choosing.
const char* PathVariable(const char* name);

// Puts `fs` in place while it lives (tests); the previous one comes back.
class ScopedFileSystem {
 public:
  explicit ScopedFileSystem(FileSystem* fs);
  ~ScopedFileSystem();
  ScopedFileSystem(const ScopedFileSystem&) = delete;
  ScopedFileSystem& operator=(const ScopedFileSystem&) = delete;

 private:
  FileSystem* previous_;
};

enum class Outcome {
  kDone,
  kMissing,  // reading: no such file
  kRefused,  // a link, not a regular file, another owner's file, too large
  kFailed,   // the system refused (permissions, a full disk, ...)
};

struct Result {
  Outcome outcome = Outcome::kDone;
  std::string why;  // for anything but kDone: what was wrong, in a few words
  bool ok() const { return outcome == Outcome::kDone; }
};

// ---- Reading ----

enum class Links {
  kFollow,         // a name the user gave: any link is followed
  kFollowToOwned,  // a name found by rule: a link is followed only to a
                   // file that belongs to the user running the program
                   // (real or effective user)
};

// Reads the regular file at `path` into *text, at most `limit` bytes;
// *truncated (when given) says the file went on past the limit. A missing
// file is kMissing; anything other than a regular file is kRefused without
// being opened for long (a FIFO or a device is never read).
Result ReadFile(const std::string& path, size_t limit, Links links, std::string* text,
                bool* truncated = nullptr);

// ---- Writing ----

struct WriteOptions {
  // The mode of a new file before the umask; a replaced file keeps its own.
  mode_t newFileMode = 0644;
  // Where no file can be made in the directory but the file itself may be
  // written, rewrite it where it is (crash-safe, see RewriteInPlace).
  bool inPlaceWhenLocked = false;
};

// Replaces the file at `path` with `text` by the rules above.
Result ReplaceFile(const std::string& path, std::string_view text, const WriteOptions& options = WriteOptions());

// A file being written by the rules above: created as a temporary file
// beside `path`, renamed over it by Commit(), removed by Abandon() or by the
// destructor when never committed.
class NewFile {
 public:
  NewFile() = default;
  ~NewFile();
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;

  Result Open(const std::string& path, const WriteOptions& options = WriteOptions());
  // The descriptor to write to (also after Commit, until Close).
  int fd() const { return fd_; }
  Result Write(std::string_view text);
  // Syncs and renames the temporary file over the name (and syncs the
  // directory). The descriptor stays open for more writes (a log).
  Result Commit(bool sync = true);
  void Abandon();
  // Closes the descriptor; false when the close reports an error.
  bool Close();
  // After a failed Open: no file may be made in the directory at all.
  bool DirectoryLocked() const { return directoryLocked_; }

 private:
  Result Fail(Outcome outcome, const std::string& why);

  int dirFd_ = -1;
  int fd_ = -1;
  std::string name_;
  std::string tempName_;
  int slot_ = -1;
  bool directoryLocked_ = false;
};

// The rewrite of a file that cannot be replaced (its directory is locked)
// but can be written. At every step a reader that stops at the first ^Z
// (0x1A) and lets a later value win finds either the whole old text or the
// whole new text: the new text (which must name every value) is first
// appended, so it overrides the old values, then written from the start
// with a ^Z after it, and the file is cut last. A write that fails cuts the
// file back to the old text.
Result RewriteInPlace(const std::string& path, std::string_view text);

// ---- Places ----

// The directory part of a path ("." when there is none) and the last
// component.
std::string DirectoryOf(const std::string& path);
std::string BaseName(const std::string& path);

// Makes `path` and its parent when missing, mode 0700 (the rest of the path
// must exist). True when `path` is a directory afterwards.
bool MakePrivateDirectories(const std::string& path);

// While it lives, the effective user and group are the real ones: a
// set-user-id start writes nothing into a user's home with root's rights.
// Does nothing when they are the same already.
class RealUserRights {
 public:
  RealUserRights();
  ~RealUserRights();
  RealUserRights(const RealUserRights&) = delete;
  RealUserRights& operator=(const RealUserRights&) = delete;
  bool ok() const { return ok_; }

 private:
  bool switched_ = false;
  bool ok_ = true;
  uid_t euid_ = 0;
  gid_t egid_ = 0;
};

// Descriptors 0, 1 and 2 open: any of them closed at start is opened on
// /dev/null, so that no file the program opens becomes its standard output.
void KeepStandardDescriptorsOpen();

// `text` with every byte below 0x20, 0x7F and every byte above it shown as
// \xHH (and a backslash as \\), so that a message does not hand control
// bytes a user typed back to a terminal.
std::string Printable(std::string_view text);

}  // namespace tess::files
