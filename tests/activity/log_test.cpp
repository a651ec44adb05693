// The activity log as other programs see it: rows read back with the sqlite3
// command (types, WAL mode, the manual page's queries), the hits of a writer
// killed with SIGKILL all there but the one in progress, the last hits by
// channel for the panel, and tessctl-scan --activity writing a hit per
// station per sweep.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <sstream>
#include <string>
#include <vector>

#include "activity/activity.h"
#include "support/program_run.h"

namespace tess::test {
namespace {

using activity::Hit;
using activity::Log;

// The shell's command -v exits with 0 only when it finds the program, so the tests that need it
// can skip instead of failing.
bool HaveSqliteCommand() { return std::system("command -v sqlite3 >/dev/null 2>&1") == 0; }

// The sqlite3 command's output for `sql` on `db` (rows as lines, columns
// separated by '|').
std::string Sql(const std::string& db, const std::string& sql, const TempDir& dir) {
  const ProgramRun r = RunProgram({"sqlite3", "-batch", db, sql}, TestHome(dir), dir, "sqlite3");
  // EXPECT and not ASSERT, which cannot be used in a function that returns a value. The output is
  // returned even after a failure, for the caller's comparison to show.
  EXPECT_EQ(r.exitCode, 0) << sql << "\n" << r.err;
  return r.out;
}

// Whole seconds only: hits made within the same second get the same start.
int64_t NowUs() { return static_cast<int64_t>(std::time(nullptr)) * 1000000; }

// A negative lengthUs gives a hit that ends before it starts, which the first test uses. The
// recording is left unset.
Hit MakeHit(int64_t startUs, int64_t lengthUs, uint64_t hz, const char* name, int peak) {
  Hit h;
  h.startUs = startUs;
  h.endUs = startUs + lengthUs;
  h.frequencyHz = hz;
  h.mode = "FMN";
  h.name = name;
  h.peakLevel = peak;
  return h;
}

TEST(ActivityLog, RowsAsTheSqliteCommandReadsThem) {
  if (!HaveSqliteCommand()) GTEST_SKIP() << "no sqlite3 command (scripts/deps installs it)";
  TempDir dir;
  // Neither new nor new/dir exists in the fresh directory, so opening the log has to create both.
  const std::string db = dir.File("new/dir/activity.sqlite3");
  std::string error;
  std::unique_ptr<Log> log = Log::Open(db, &error);
  ASSERT_NE(log, nullptr) << error;
  // 2026-12-24T19:03:11Z and 12.3456 s later.
  Hit hit = MakeHit(1798138991000000 + 250000, 12345600, 145500000, "Repeater", 57);
  hit.recording = "/tmp/rec.wav";
  ASSERT_TRUE(log->Record(hit, &error)) << error;
  // Five microseconds of negative length: the row is expected with its end equal to its start and
  // a duration of 0.0, not a negative one.
  ASSERT_TRUE(log->Record(MakeHit(1798138991000000, -5, 118100000, "", 30), &error)) << error;
  // Asked by a second process while the log is still open; WAL mode is stored in the database
  // file, so the other program sees it.
  EXPECT_EQ(Sql(db, "PRAGMA journal_mode;", dir), "wal\n");
  // Fractions are cut, not rounded. The first hit starts at 11.25 s and ends at 23.5956 s, which
  // reads as 19:03:23, and its 12.3456 s read as 12.345.
  EXPECT_EQ(Sql(db, "SELECT * FROM activity ORDER BY rowid;", dir),
            "2026-12-24T19:03:11Z|2026-12-24T19:03:23Z|145500000|FMN|Repeater|57|12.345|/tmp/rec.wav\n"
            "2026-12-24T19:03:11Z|2026-12-24T19:03:11Z|118100000|FMN||30|0.0|\n");
  // An empty name stays text while an empty recording becomes NULL, and a duration of zero is
  // still a real.
  EXPECT_EQ(Sql(db,
                "SELECT typeof(start_utc), typeof(end_utc), typeof(frequency_hz), typeof(mode), typeof(name),"
                " typeof(peak_level), typeof(duration_s), typeof(recording) FROM activity ORDER BY rowid;",
                dir),
            "text|text|integer|text|text|integer|real|text\n"
            "text|text|integer|text|text|integer|real|null\n");
  // SQLite's own time functions take the stored text.
  EXPECT_EQ(Sql(db, "SELECT date(start_utc), strftime('%s', start_utc) FROM activity ORDER BY rowid LIMIT 1;", dir),
            "2026-12-24|1798138991\n");
}

TEST(ActivityLog, RecentHitsNewestFirstByChannelOrFrequency) {
  TempDir dir;
  std::string error;
  std::unique_ptr<Log> log = Log::Open(dir.File("a.sqlite3"), &error);
  ASSERT_NE(log, nullptr) << error;
  const int64_t t = 1798138991000000;
  // The last hit has Tower's frequency but no name, which tells the filters apart: the name finds
  // two hits, the frequency three. All times are whole seconds, since the table's text keeps no
  // fractions and the hits must compare equal when read back.
  const std::vector<Hit> hits = {MakeHit(t, 1000000, 118100000, "Tower", 40), MakeHit(t + 10000000, 2000000, 145500000, "Rpt", 50),
                                 MakeHit(t + 20000000, 3000000, 118100000, "Tower", 60),
                                 MakeHit(t + 30000000, 4000000, 118100000, "", 70)};
  for (const Hit& h : hits) ASSERT_TRUE(log->Record(h, &error)) << error;
  std::vector<Hit> recent = log->Recent(2, {}, &error);
  ASSERT_EQ(recent.size(), 2u) << error;
  EXPECT_EQ(recent[0], hits[3]);
  EXPECT_EQ(recent[1], hits[2]);
  auto byName = [](const char* name) {
    activity::Filter f;
    f.name = name;
    return f;
  };
  auto byFrequency = [](uint64_t hz) {
    activity::Filter f;
    f.frequencyHz = hz;
    return f;
  };
  recent = log->Recent(10, byName("Tower"), &error);
  ASSERT_EQ(recent.size(), 2u);
  EXPECT_EQ(recent[0], hits[2]);
  EXPECT_EQ(recent[1], hits[0]);
  recent = log->Recent(10, byFrequency(118100000), &error);
  EXPECT_EQ(recent.size(), 3u);
  // Both conditions must hold. Each matches some hit alone, but no Tower hit is at 145.5 MHz, so
  // the result is empty, and the check after it shows that this is no error.
  activity::Filter both = byName("Tower");
  both.frequencyHz = 145500000;
  EXPECT_TRUE(log->Recent(10, both, &error).empty());
  EXPECT_EQ(error, "");
}

TEST(ActivityLog, RefusesALinkAtItsName) {
  TempDir dir;
  // The link's target does not exist, so an open that followed the link would create it, and the
  // stat at the end would find it.
  ASSERT_EQ(symlink(dir.File("elsewhere.sqlite3").c_str(), dir.File("a.sqlite3").c_str()), 0);
  std::string error;
  EXPECT_EQ(Log::Open(dir.File("a.sqlite3"), &error), nullptr);
  EXPECT_NE(error, "");
  struct stat st {};
  EXPECT_NE(stat(dir.File("elsewhere.sqlite3").c_str(), &st), 0) << "nothing made through the link";
}

// A writer killed with SIGKILL: every hit it had finished recording is in
// the table, each exactly once, and at most the one it was writing when
// killed besides.
TEST(ActivityLog, AKilledWriterLosesAtMostTheHitInProgress) {
  if (!HaveSqliteCommand()) GTEST_SKIP() << "no sqlite3 command (scripts/deps installs it)";
  TempDir dir;
  const std::string db = dir.File("activity.sqlite3");
  // Carries the number of each recorded hit from the child to the parent. Four bytes are below
  // PIPE_BUF, so each number is written whole.
  int acks[2];
  ASSERT_EQ(pipe(acks), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(acks[0]);
    std::string error;
    // Opened after the fork, because an SQLite connection must not be carried across one.
    std::unique_ptr<Log> log = Log::Open(db, &error);
    // _exit leaves without running the exit handlers and buffers inherited from the test program.
    if (log == nullptr) _exit(3);
    for (uint32_t i = 1;; ++i) {
      // The frequency numbers the hits, 100000001 for the first, so that a gap or a duplicate
      // shows in the table.
      if (!log->Record(MakeHit(NowUs(), 1500000, 100000000 + i, "hit", static_cast<int>(i % 120)), &error)) _exit(4);
      // The hit is committed: say so.
      if (write(acks[1], &i, sizeof i) != static_cast<ssize_t>(sizeof i)) _exit(5);
    }
  }
  // With the parent's write end closed, the child's death ends the pipe; otherwise the read loop
  // after the kill would wait forever.
  close(acks[1]);
  uint32_t acknowledged = 0;
  while (acknowledged < 40) {
    uint32_t n = 0;
    ASSERT_EQ(read(acks[0], &n, sizeof n), static_cast<ssize_t>(sizeof n)) << "the writer stopped early";
    acknowledged = n;
  }
  kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // Tells the kill apart from a child that had already left through one of its _exit calls.
  ASSERT_TRUE(WIFSIGNALED(status));
  // Acknowledgements still in the pipe came before the kill.
  uint32_t n = 0;
  while (read(acks[0], &n, sizeof n) == static_cast<ssize_t>(sizeof n)) acknowledged = n;
  close(acks[0]);

  const std::string counts =
      Sql(db, "SELECT count(*), count(DISTINCT frequency_hz), min(frequency_hz), max(frequency_hz) FROM activity;", dir);
  unsigned long rows = 0, distinct = 0, lowest = 0, highest = 0;
  ASSERT_EQ(std::sscanf(counts.c_str(), "%lu|%lu|%lu|%lu", &rows, &distinct, &lowest, &highest), 4) << counts;
  // With 57 acknowledged there may be 57 rows, or 58 if the kill fell between the commit of the
  // next hit and its write to the pipe.
  EXPECT_GE(rows, acknowledged);
  EXPECT_LE(rows, acknowledged + 1u) << "only the hit in progress may be there unacknowledged";
  EXPECT_EQ(distinct, rows) << "no hit twice";
  EXPECT_EQ(lowest, 100000001u);
  // Together with the distinct count and the lowest value this proves an unbroken run: 58
  // different rows from 100000001 to 100000058 leave no room for a gap.
  EXPECT_EQ(highest, 100000000u + rows) << "no hit missing in between";
  // Every hit was written with the same length, name and mode, so a row that differs would be a
  // damaged or partial one.
  EXPECT_EQ(Sql(db, "SELECT count(*) FROM activity WHERE duration_s <> 1.5 OR name <> 'hit' OR mode <> 'FMN';", dir), "0\n");
  EXPECT_EQ(Sql(db, "PRAGMA integrity_check;", dir), "ok\n");
}

// The manual page's three queries, taken from the page itself, run on a
// small log: the busiest channels today, one frequency's hits, the
// hour-by-hour count.
TEST(ActivityLog, TheManualPagesQueriesRun) {
  if (!HaveSqliteCommand()) GTEST_SKIP() << "no sqlite3 command (scripts/deps installs it)";
  const std::string page = SlurpFile(std::string(TESS_SOURCE_DIR) + "/doc/tessctl-scan.1");
  std::vector<std::string> queries;
  std::istringstream in(page);
  std::string line, current;
  bool inExample = false;
  while (std::getline(in, line)) {
    if (line == ".EX") {
      inExample = true;
      current.clear();
    } else if (line == ".EE") {
      inExample = false;
      // Tests for a prefix: example blocks that do not begin with SELECT are passed over.
      if (current.rfind("SELECT", 0) == 0) queries.push_back(current);
    } else if (inExample) {
      // The page's escapes: \- is a minus, \e a backslash.
      for (size_t at; (at = line.find("\\-")) != std::string::npos;) line.replace(at, 2, "-");
      // Must follow the minus: replaced first, \e- would become \- and then lose its backslash.
      for (size_t at; (at = line.find("\\e")) != std::string::npos;) line.replace(at, 2, "\\");
      current += line + "\n";
    }
  }
  // Stops the test here, as the three queries are used by index below.
  ASSERT_EQ(queries.size(), 3u);

  TempDir dir;
  const std::string db = dir.File("activity.sqlite3");
  std::string error;
  std::unique_ptr<Log> log = Log::Open(db, &error);
  ASSERT_NE(log, nullptr) << error;
  const int64_t now = NowUs();
  // Radio gets two hits today, 2 s and 3 s, which make the 5.0 expected below; Tower gets one of 1
  // s.
  ASSERT_TRUE(log->Record(MakeHit(now, 2000000, 101525000, "Radio", 91), &error));
  ASSERT_TRUE(log->Record(MakeHit(now, 3000000, 101525000, "Radio", 90), &error));
  ASSERT_TRUE(log->Record(MakeHit(now, 1000000, 118100000, "Tower", 40), &error));
  // Three days back, so this hit must not count in today's list. The int64_t factor keeps the
  // product, 259200000000, from overflowing an int.
  ASSERT_TRUE(log->Record(MakeHit(now - 3 * 86400 * int64_t{1000000}, 1000000, 118100000, "Tower", 40), &error));
  log.reset();

  const std::string today = activity::FormatUtc(now).substr(0, 10);
  if (Sql(db, "SELECT date('now');", dir) != today + "\n") GTEST_SKIP() << "midnight passed during the test";
  const std::string busiest = Sql(db, queries[0], dir);
  EXPECT_EQ(busiest, "Radio|101525000|2|5.0\nTower|118100000|1|1.0\n") << "today only, the busiest first";
  const std::string one = Sql(db, queries[1], dir);
  EXPECT_EQ(std::count(one.begin(), one.end(), '\n'), 2) << one;
  const std::string hourly = Sql(db, queries[2], dir);
  // The old hit lies exactly 72 hours back, at the same hour of the day, so two rows show that
  // days are kept apart. The other three share one start and fall into one hour, hence the 3.
  EXPECT_EQ(std::count(hourly.begin(), hourly.end(), '\n'), 2) << "two hours with hits\n" << hourly;
  EXPECT_NE(hourly.find("|3\n"), std::string::npos) << hourly;
}

// tessctl-scan on the sample band, twice round: one hit per station per
// sweep, at the stations' frequencies and levels.
TEST(ScanActivity, EveryStationOfEverySweepIsAHit) {
  if (!HaveSqliteCommand()) GTEST_SKIP() << "no sqlite3 command (scripts/deps installs it)";
  TempDir dir;
  const std::string db = dir.File("log/activity.sqlite3");
  const ProgramRun r = RunProgram({TESS_SCAN_BINARY, "--sim", "--scene", std::string(TESS_SOURCE_DIR) + "/examples/band.scene",
                                   "--start", "87.5M", "--stop", "108M", "--step", "50k", "--mode", "FMW", "--repeat", "2",
                                   "--activity", db},
                                  TestHome(dir), dir, "scan");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::vector<std::string> stations;  // "frequency|level"
  std::istringstream lines(r.out);
  std::string line;
  while (std::getline(lines, line)) {
    // Blank lines and those starting with # are not stations.
    if (line.empty() || line[0] == '#') continue;
    unsigned long long hz = 0;
    int level = 0;
    ASSERT_EQ(std::sscanf(line.c_str(), "%llu %d", &hz, &level), 2) << line;
    stations.push_back(std::to_string(hz) + "|" + std::to_string(level));
  }
  ASSERT_FALSE(stations.empty());
  std::string expected;
  // Count 2 stands for one hit in each of the two sweeps, with an empty name. The comparison also
  // needs the program to print each station once and in rising frequency, the order of the query.
  for (const std::string& s : stations) expected += s + "|FMW||2\n";
  // The level is part of the grouping, so a station logged at different levels in the two sweeps
  // would give two rows of 1 and fail.
  EXPECT_EQ(Sql(db,
                "SELECT frequency_hz, peak_level, mode, name, count(*) FROM activity"
                " GROUP BY frequency_hz, peak_level, mode, name ORDER BY frequency_hz;",
                dir),
            expected);
  EXPECT_EQ(Sql(db, "SELECT count(*) FROM activity WHERE end_utc < start_utc OR duration_s < 0 OR recording IS NOT NULL;", dir),
            "0\n");
}

}  // namespace
}  // namespace tess::test
