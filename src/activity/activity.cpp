#include "activity/activity.h"

#include <sqlite3.h>
#include <time.h>

#include <cstdio>

#include "platform/data_files.h"
#include "platform/files.h"

namespace tess::activity {
namespace {

constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS activity ("
    " start_utc TEXT NOT NULL,"
    " end_utc TEXT NOT NULL,"
    " frequency_hz INTEGER NOT NULL,"
    " mode TEXT NOT NULL,"
    " name TEXT NOT NULL,"
    " peak_level INTEGER NOT NULL,"
    " duration_s REAL NOT NULL,"
    " recording TEXT);"
    "CREATE INDEX IF NOT EXISTS activity_start ON activity(start_utc);"
    "CREATE INDEX IF NOT EXISTS activity_frequency ON activity(frequency_hz);";

std::string Error(sqlite3* db, const char* what) { return std::string(what) + ": " + sqlite3_errmsg(db); }

// A prepared statement finalised on every way out.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) { ok_ = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) == SQLITE_OK; }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  bool ok() const { return ok_; }
  sqlite3_stmt* get() const { return stmt_; }

 private:
  sqlite3_stmt* stmt_ = nullptr;
  bool ok_ = false;
};

bool Exec(sqlite3* db, const char* sql, const char* what, std::string* error) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
  *error = std::string(what) + ": " + (message != nullptr ? message : sqlite3_errmsg(db));
  sqlite3_free(message);
  return false;
}

int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0 && (a < 0) != (b < 0)) ? 1 : 0); }

}  // namespace

std::string FormatUtc(int64_t us) {
  const time_t seconds = FloorDiv(us, 1000000);
  tm t{};
  gmtime_r(&seconds, &t);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02dZ", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                t.tm_min, t.tm_sec);
  return buf;
}

bool ParseUtc(const std::string& text, int64_t* us) {
  tm t{};
  char z = 0;
  int consumed = 0;
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c%n", &t.tm_year, &t.tm_mon, &t.tm_mday, &t.tm_hour, &t.tm_min,
                  &t.tm_sec, &z, &consumed) != 7 ||
      z != 'Z' || static_cast<size_t>(consumed) != text.size()) {
    return false;
  }
  t.tm_year -= 1900;
  t.tm_mon -= 1;
  const int64_t seconds = timegm(&t);
  *us = seconds * 1000000;
  return true;
}

std::string DefaultPath(std::string* problem) { return files::DataFile("activity.sqlite3", problem); }

std::unique_ptr<Log> Log::Open(const std::string& path, std::string* error) {
  const std::string dir = files::DirectoryOf(path);
  if (!files::MakeDataDirectories(dir)) {
    *error = dir + ": cannot be made";
    return nullptr;
  }
  sqlite3* db = nullptr;
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_FULLMUTEX;
  if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK) {
    *error = path + ": " + (db != nullptr ? sqlite3_errmsg(db) : "cannot be opened");
    sqlite3_close(db);
    return nullptr;
  }
  std::unique_ptr<Log> log(new Log(db, path));
  sqlite3_busy_timeout(db, 2000);
  std::string why;
  // WAL: a reader never waits for the writer, and a commit is one append
  // to the log file. FULL: the commit is on the disk when Record returns.
  if (!Exec(db, "PRAGMA journal_mode=WAL;", "WAL mode", &why) || !Exec(db, "PRAGMA synchronous=FULL;", "sync mode", &why) ||
      !Exec(db, kSchema, "the activity table", &why)) {
    *error = path + ": " + why;
    return nullptr;
  }
  return log;
}

Log::~Log() { sqlite3_close(db_); }

bool Log::Record(const Hit& hit, std::string* error) {
  Statement insert(db_,
                   "INSERT INTO activity (start_utc, end_utc, frequency_hz, mode, name, peak_level, duration_s, recording)"
                   " VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
  if (!insert.ok()) {
    *error = Error(db_, "the activity table");
    return false;
  }
  sqlite3_stmt* s = insert.get();
  // An end before the start (a clock stepped back) is taken as the start.
  const int64_t endUs = hit.endUs > hit.startUs ? hit.endUs : hit.startUs;
  const std::string start = FormatUtc(hit.startUs), end = FormatUtc(endUs);
  const int64_t durationUs = endUs - hit.startUs;
  // To the millisecond, so that the stored number prints as it was measured.
  const double duration = static_cast<double>(durationUs / 1000) / 1000.0;
  sqlite3_bind_text(s, 1, start.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(s, 2, end.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_int64(s, 3, static_cast<sqlite3_int64>(hit.frequencyHz));
  sqlite3_bind_text(s, 4, hit.mode.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(s, 5, hit.name.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_int(s, 6, hit.peakLevel);
  sqlite3_bind_double(s, 7, duration);
  if (hit.recording.empty()) {
    sqlite3_bind_null(s, 8);
  } else {
    sqlite3_bind_text(s, 8, hit.recording.c_str(), -1, SQLITE_TRANSIENT);
  }
  // Outside an explicit transaction the statement is one transaction of
  // its own: committed, or not there at all.
  if (sqlite3_step(s) != SQLITE_DONE) {
    *error = Error(db_, "recording a hit");
    return false;
  }
  return true;
}

std::vector<Hit> Log::Recent(size_t count, const Filter& filter, std::string* error) {
  std::vector<Hit> hits;
  Statement query(db_,
                  "SELECT start_utc, end_utc, frequency_hz, mode, name, peak_level, recording FROM activity"
                  " WHERE (?1 = '' OR name = ?1) AND (?2 = 0 OR frequency_hz = ?2)"
                  " ORDER BY rowid DESC LIMIT ?3");
  if (!query.ok()) {
    *error = Error(db_, "the activity table");
    return hits;
  }
  sqlite3_stmt* s = query.get();
  sqlite3_bind_text(s, 1, filter.name.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_int64(s, 2, static_cast<sqlite3_int64>(filter.frequencyHz));
  sqlite3_bind_int64(s, 3, static_cast<sqlite3_int64>(count));
  int rc;
  auto text = [s](int column) {
    const unsigned char* t = sqlite3_column_text(s, column);
    return t != nullptr ? std::string(reinterpret_cast<const char*>(t)) : std::string();
  };
  while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
    Hit hit;
    ParseUtc(text(0), &hit.startUs);
    ParseUtc(text(1), &hit.endUs);
    hit.frequencyHz = static_cast<uint64_t>(sqlite3_column_int64(s, 2));
    hit.mode = text(3);
    hit.name = text(4);
    hit.peakLevel = sqlite3_column_int(s, 5);
    hit.recording = text(6);
    hits.push_back(std::move(hit));
  }
  if (rc != SQLITE_DONE) *error = Error(db_, "reading the activity table");
  return hits;
}

}  // namespace tess::activity
