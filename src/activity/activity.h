// The activity log: every hit (a signal heard from the moment it came up to
// the moment it went away) as one row of an SQLite database, by default
// $XDG_DATA_HOME/tessctl/activity.sqlite3 (else ~/.local/share/tessctl/):
//
//   CREATE TABLE activity (
//     start_utc    TEXT NOT NULL,     -- "2026-12-24T19:03:11Z", UTC, whole seconds
//     end_utc      TEXT NOT NULL,     -- the same, when the hit ended
//     frequency_hz INTEGER NOT NULL,
//     mode         TEXT NOT NULL,     -- CW AM FMN FMW LSB USB FMM FM6
//     name         TEXT NOT NULL,     -- the memory channel's name, '' for none
//     peak_level   INTEGER NOT NULL,  -- 0..120, the highest meter reading
//     duration_s   REAL NOT NULL,     -- end minus start, to the millisecond
//     recording    TEXT               -- the recording's file, NULL for none
//   );
//
// Text times in ISO 8601 sort as times and are what SQLite's date and time
// functions take (date(start_utc), strftime('%H', start_utc), ...).
//
// A hit is written once, when it has ended, in a transaction of its own in a
// database in WAL mode with full syncs: a process killed at any moment
// leaves every hit it had recorded and loses only the one in progress, which
// was never written. Other programs may read the database while it is
// written (WAL); two writers wait for each other up to two seconds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct sqlite3;

namespace tess::activity {

struct Hit {
  int64_t startUs = 0;      // Unix time, microseconds
  int64_t endUs = 0;
  uint64_t frequencyHz = 0;
  std::string mode;         // "FMN"
  std::string name;         // the channel's name, "" for none
  int peakLevel = 0;
  std::string recording;    // "" for none
  friend bool operator==(const Hit&, const Hit&) = default;
};

// Which hits Recent returns: all, or those of one channel name or one
// frequency (both given: both must match).
struct Filter {
  std::string name;          // "" for any
  uint64_t frequencyHz = 0;  // 0 for any
};

// "2026-12-24T19:03:11Z" for a Unix time in microseconds (cut to the second).
std::string FormatUtc(int64_t us);
// The reverse, microseconds; false for anything but that form.
bool ParseUtc(const std::string& text, int64_t* us);

// The default place of the log: <data directory>/activity.sqlite3; "" with
// *problem when the user has no home directory.
std::string DefaultPath(std::string* problem);

class Log {
 public:
  // Opens (making it and its directory when missing) the database at
  // `path`, in WAL mode, with the table and its indexes. A symbolic link at
  // the name is refused. nullptr with *error when it cannot.
  static std::unique_ptr<Log> Open(const std::string& path, std::string* error);
  ~Log();
  Log(const Log&) = delete;
  Log& operator=(const Log&) = delete;

  // Writes one hit in a transaction of its own (synced before it returns).
  // duration_s is end minus start; an end before the start is taken as
  // the start.
  bool Record(const Hit& hit, std::string* error);
  // The last `count` hits recorded that match `filter`, the newest first.
  // Times come back to the second, as stored.
  std::vector<Hit> Recent(size_t count, const Filter& filter, std::string* error);

  const std::string& path() const { return path_; }

 private:
  Log(sqlite3* db, std::string path) : db_(db), path_(std::move(path)) {}
  sqlite3* db_;
  std::string path_;
};

}  // namespace tess::activity
