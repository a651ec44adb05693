// The scanner in tessctld, through real sockets, on the virtual band in real
// seconds: the rig-control scan, memory and squelch commands; every hit in
// the activity database exactly once after a clean stop and after SIGKILL
// (read back with the sqlite3 command); the state and the hits on a real
// mosquitto broker, also across a broker that is stopped and started again.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "rigctl/client.h"
#include "support/daemon.h"
#include "support/mqtt.h"
#include "support/sim_run.h"

namespace tess::test {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kMemories =
    "number,name,frequency_hz,mode,squelch,step_hz,group,lockout,priority,comment\n"
    "1,Quiet A,145000000,FMN,,12500,,0,0,\n"
    "2,Busy,146000000,FMN,,12500,,0,0,\n"
    "3,Quiet B,147000000,FMN,,12500,,0,0,\n";

std::vector<std::string> Args(const TempDir& dir, const std::string& scene, std::vector<std::string> more) {
  std::ofstream(dir.File("band.scene")) << scene;
  std::ofstream(dir.File("memories.csv")) << kMemories;
  std::vector<std::string> args = {"--sim",       "--model", "266", "--scene", dir.File("band.scene"),
                                   "--program",   dir.File("TESSCTL.EXE"),   "--memories", dir.File("memories.csv"),
                                   "--activity",  dir.File("activity.sqlite3")};
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

std::string Ask(rigctl::Client& c, const std::string& command, const std::string& key) {
  rigctl::Reply r;
  if (!c.Ask(command, &r) || r.code != 0) return "error " + std::to_string(r.code);
  return r.Value(key);
}

// Starts a scan with one rig-control command, from a client that then leaves.
::testing::AssertionResult StartScan(Daemon& d, const std::string& command) {
  rigctl::Client c;
  if (!d.Connect(&c)) return ::testing::AssertionFailure() << "no rig-control connection";
  rigctl::Reply r;
  if (!c.Ask(command, &r)) return ::testing::AssertionFailure() << command << ": no reply";
  if (r.code != 0) return ::testing::AssertionFailure() << command << ": RPRT " << r.code;
  return ::testing::AssertionSuccess();
}

template <typename Condition>
bool Within(double seconds, Condition condition) {
  const auto until = Clock::now() + std::chrono::milliseconds(static_cast<int>(seconds * 1000));
  while (Clock::now() < until) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// Rows of a query on the database, by the sqlite3 command.
std::vector<std::string> Query(const std::string& db, const std::string& sql) {
  const std::string command = "sqlite3 '" + db + "' \"" + sql + "\"";
  FILE* p = popen(command.c_str(), "r");
  std::vector<std::string> rows;
  if (p == nullptr) return rows;
  char line[512];
  while (std::fgets(line, sizeof line, p) != nullptr) {
    std::string row = line;
    if (!row.empty() && row.back() == '\n') row.pop_back();
    rows.push_back(row);
  }
  pclose(p);
  return rows;
}

TEST(DaemonScanner, RigControlScansStopsSelectsAndReportsTheSquelch) {
  TempDir dir;
  Daemon d(Args(dir, "noise 5\n146000000 12500 80 fmn\n", {"--hang", "0.5"}), dir.File("err"));
  ASSERT_TRUE(d.ready) << d.Stderr();
  rigctl::Client c;
  ASSERT_TRUE(d.Connect(&c));

  // Selecting a memory channel tunes to it; the squelch is closed there.
  EXPECT_EQ(Ask(c, "E 1", ""), "");
  EXPECT_EQ(Ask(c, "f", "Frequency"), "145000000");
  EXPECT_EQ(Ask(c, "e", "Memory"), "1");
  EXPECT_EQ(Ask(c, "\\get_dcd", "DCD"), "0");
  EXPECT_EQ(Ask(c, "l SQL", "Level Value"), "0.250000");  // the default 30 of 120

  // The scan stops on the busy channel and stays there.
  rigctl::Reply r;
  ASSERT_TRUE(c.Ask("g MEM 0", &r));
  ASSERT_EQ(r.code, 0);
  EXPECT_TRUE(Within(20, [&] { return Ask(c, "e", "Memory") == "2" && Ask(c, "\\get_dcd", "DCD") == "1"; }));
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_EQ(Ask(c, "e", "Memory"), "2");
  EXPECT_EQ(Ask(c, "f", "Frequency"), "146000000");

  // A squelch above the station: the hold ends and the scan goes on, the
  // squelch closed on every channel.
  ASSERT_TRUE(c.Ask("L SQL 0.75", &r));
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(Ask(c, "l SQL", "Level Value"), "0.750000");
  EXPECT_TRUE(Within(20, [&] { return Ask(c, "e", "Memory") != "2"; }));
  std::vector<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(Ask(c, "\\get_dcd", "DCD"), "0");
    seen.push_back(Ask(c, "e", "Memory"));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_NE(std::count(seen.begin(), seen.end(), seen.front()), 20) << "the scan moves on";

  // Stopped: the receiver stays where the scan left it; selecting tunes.
  ASSERT_TRUE(c.Ask("g STOP 0", &r));
  EXPECT_EQ(r.code, 0);
  const std::string there = Ask(c, "f", "Frequency");
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_EQ(Ask(c, "f", "Frequency"), there);
  EXPECT_EQ(Ask(c, "E 3", ""), "");
  EXPECT_EQ(Ask(c, "f", "Frequency"), "147000000");
  EXPECT_EQ(Ask(c, "e", "Memory"), "3");
  ASSERT_TRUE(c.Ask("E 9", &r));
  EXPECT_EQ(r.code, -1) << "no channel 9";
  ASSERT_TRUE(c.Ask("g PROG 0", &r));
  EXPECT_EQ(r.code, -9) << "no search range programmed";
  ASSERT_TRUE(c.Ask("g SLCT 0", &r));
  EXPECT_EQ(r.code, -11);
  c.Close();
  EXPECT_EQ(d.Stop(), 0) << d.Stderr();

  // The one hit, once.
  EXPECT_EQ(Query(dir.File("activity.sqlite3"), "SELECT name, frequency_hz, mode FROM activity"),
            std::vector<std::string>{"Busy|146000000|FMN"});
}

TEST(DaemonScanner, ASearchOfTheProgrammedRangeFindsTheStationBetweenTheChannels) {
  TempDir dir;
  Daemon d(Args(dir, "noise 5\n145512500 12500 80 fmn\n", {"--search", "145.5..145.6/12.5k/FMN"}), dir.File("err"));
  ASSERT_TRUE(d.ready) << d.Stderr();
  rigctl::Client c;
  ASSERT_TRUE(d.Connect(&c));
  rigctl::Reply r;
  ASSERT_TRUE(c.Ask("g PROG 0", &r));
  ASSERT_EQ(r.code, 0);
  EXPECT_TRUE(Within(20, [&] { return Ask(c, "\\get_dcd", "DCD") == "1"; }));
  EXPECT_EQ(Ask(c, "f", "Frequency"), "145512500");
  c.Close();
  EXPECT_EQ(d.Stop(), 0) << d.Stderr();
}

// The station keys up for 1 s of every 3: the log has every hit once, in
// order and three seconds apart, after a clean stop (the hit in progress
// ended there) and after SIGKILL (at most that one missing).
TEST(DaemonScanner, EveryHitOnceInTheDatabaseAfterACleanStopAndAfterAKill) {
  for (const int sig : {SIGTERM, SIGKILL}) {
    SCOPED_TRACE(sig == SIGTERM ? "SIGTERM" : "SIGKILL");
    TempDir dir;
    Daemon d(Args(dir, "noise 5\n146000000 12500 80 fmn on=1/3@0.5\n", {"--hang", "0.2"}), dir.File("err"));
    ASSERT_TRUE(d.ready) << d.Stderr();
    ASSERT_TRUE(StartScan(d, "g MEM 0"));
    const auto begun = Clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(9500));
    const double ran = std::chrono::duration<double>(Clock::now() - begun).count();
    const int status = d.Stop(sig);
    if (sig == SIGTERM) {
      EXPECT_EQ(status, 0) << d.Stderr();
    }

    const std::string db = dir.File("activity.sqlite3");
    const std::vector<std::string> rows =
        Query(db, "SELECT CAST(strftime('%s', start_utc) AS INTEGER), duration_s FROM activity ORDER BY start_utc");
    ASSERT_GE(rows.size(), 2u);
    EXPECT_GE(rows.size(), static_cast<size_t>(ran / 3) - 1);
    EXPECT_LE(rows.size(), static_cast<size_t>(ran / 3) + 1);
    long last = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
      const long start = std::stol(rows[i].substr(0, rows[i].find('|')));
      const double seconds = std::stod(rows[i].substr(rows[i].find('|') + 1));
      if (i > 0) {
        EXPECT_GE(start - last, 2) << "a hit twice, or two in one second";
        EXPECT_LE(start - last, 4) << "a hit missing";
      }
      // Each whole hit lasts the station's second; the first may have been
      // come upon late, the last after a clean stop cut short there.
      if (i > 0 && (i + 1 < rows.size() || sig == SIGKILL)) {
        EXPECT_GT(seconds, 0.6) << rows[i];
        EXPECT_LT(seconds, 1.4) << rows[i];
      }
      last = start;
    }
    EXPECT_EQ(Query(db, "SELECT COUNT(*) FROM activity WHERE name <> 'Busy'"), std::vector<std::string>{"0"});
  }
}

// With the sound recorded, each hit's row names the recording by its full
// path, a file that is there.
TEST(DaemonScanner, HitsNameTheRecordingOfTheirSound) {
  TempDir dir;
  const std::string records = dir.File("records");
  ASSERT_EQ(mkdir(records.c_str(), 0700), 0);
  Daemon d(Args(dir, "noise 5\n146000000 12500 80 fmn on=1/2@0.3\n", {"--hang", "0.2", "--record", records}),
           dir.File("err"));
  ASSERT_TRUE(d.ready) << d.Stderr();
  ASSERT_TRUE(StartScan(d, "g MEM 0"));
  const std::string db = dir.File("activity.sqlite3");
  EXPECT_TRUE(Within(30, [&] {
    const std::vector<std::string> n = Query(db, "SELECT COUNT(*) FROM activity");
    return !n.empty() && n.front() != "0";
  }));
  EXPECT_EQ(d.Stop(SIGTERM), 0) << d.Stderr();
  const std::vector<std::string> named = Query(db, "SELECT DISTINCT ifnull(recording, 'NULL') FROM activity");
  ASSERT_EQ(named.size(), 1u);
  const std::string& file = named.front();
  EXPECT_EQ(file.rfind(records + "/", 0), 0u) << file;
  EXPECT_TRUE(file.ends_with(".opus")) << file;
  EXPECT_EQ(access(file.c_str(), R_OK), 0) << file;
}

TEST(DaemonScanner, StateAndHitsOnAnMqttBrokerThatIsStoppedAndStartedAgain) {
  if (!mqtt::Have("mosquitto") || !mqtt::Have("mosquitto_sub")) GTEST_SKIP() << "no mosquitto broker or clients";
  TempDir dir;
  mqtt::Broker broker(dir, mqtt::FreeLoopbackPort());
  ASSERT_TRUE(broker.Start());
  const std::string where = "127.0.0.1:" + std::to_string(broker.port());
  Daemon d(Args(dir, "noise 5\n146000000 12500 80 fmn on=1/3@0.5\n", {"--hang", "0.2", "--mqtt", where, "--mqtt-prefix", "test/rx"}),
           dir.File("err"));
  ASSERT_TRUE(d.ready) << d.Stderr();
  {
    mqtt::Subscriber sub(broker.port(), "test/rx/#");
    // The retained state, before any scan.
    const std::string first = sub.Until("test/rx/state ");
    EXPECT_NE(first.find("\"scanning\":false"), std::string::npos) << first;
    rigctl::Client c;
    ASSERT_TRUE(d.Connect(&c));
    rigctl::Reply r;
    ASSERT_TRUE(c.Ask("g MEM 0", &r));
    ASSERT_EQ(r.code, 0);
    const std::string scanning = sub.Until("\"scanning\":true");
    EXPECT_EQ(scanning.rfind("test/rx/state ", 0), 0u) << scanning;
    const std::string start = sub.Until("\"event\":\"start\"");
    EXPECT_EQ(start.rfind("test/rx/activity ", 0), 0u) << start;
    EXPECT_NE(start.find("\"name\":\"Busy\""), std::string::npos) << start;
    EXPECT_NE(start.find("\"frequency_hz\":146000000"), std::string::npos) << start;
    const std::string end = sub.Until("\"event\":\"end\"");
    EXPECT_NE(end.find("\"duration_s\":"), std::string::npos) << end;
    c.Close();
  }
  // The broker goes away and comes back (without the retained state): the
  // daemon connects again, sends its state again and goes on with the hits.
  broker.Stop();
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  ASSERT_TRUE(broker.Start());
  mqtt::Subscriber again(broker.port(), "test/rx/#");
  const std::string state = again.Until("test/rx/state ");
  EXPECT_NE(state.find("\"scanning\":true"), std::string::npos) << state;
  EXPECT_NE(again.Until("\"event\":\"start\""), "");
  EXPECT_EQ(d.Stop(), 0) << d.Stderr();
}

}  // namespace
}  // namespace tess::test
