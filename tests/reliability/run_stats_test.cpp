// The run's accounting at the end of the byte log: the "# stats" line closes
// the log, its byte counts are the log's own, and a warm start spends no
// virtual time waiting beyond what the protocol asks for.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "pc/machine.h"
#include "support/sim_run.h"

namespace tess::test {
namespace {

struct LogFile {
  std::vector<std::string> lines;
  std::map<std::string, std::string> stats;  // key=value fields of "# stats"
};

LogFile ReadLog(const std::string& path) {
  LogFile log;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) log.lines.push_back(line);
  if (log.lines.empty() || log.lines.back().rfind("# stats ", 0) != 0) return log;
  std::istringstream fields(log.lines.back().substr(8));
  std::string field;
  while (fields >> field) {
    const size_t eq = field.find('=');
    if (eq != std::string::npos) log.stats[field.substr(0, eq)] = field.substr(eq + 1);
  }
  return log;
}

// "123.456ms" in nanoseconds.
uint64_t Ns(const std::string& ms) {
  const size_t dot = ms.find('.');
  return std::stoull(ms.substr(0, dot)) * 1000000u + std::stoull(ms.substr(dot + 1, 3)) * 1000u;
}

size_t CountLines(const std::vector<std::string>& lines, const char* direction) {
  size_t n = 0;
  for (const auto& l : lines) n += l[0] != '#' && l.find(direction) != std::string::npos;
  return n;
}

struct StatsCase {
  const char* name;
  std::vector<std::string> simArgs;
};

TEST(RunStats, LastLineOfTheLogCountsItsBytes) {
  const std::vector<StatsCase> cases = {
      {"CardCold", {}},
      {"CardWarm", {"--warm"}},
      {"Com2Cold", {"--at", "com2"}},
      {"SilentCard", {"--fault", "silent"}},
  };
  for (const StatsCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::vector<std::string> args = c.simArgs;
    args.insert(args.end(), {"--log", dir.File("run.log")});
    RunSim(args, {"/Q"}, dir);
    const LogFile log = ReadLog(dir.File("run.log"));
    ASSERT_FALSE(log.stats.empty()) << (log.lines.empty() ? "empty log" : log.lines.back());
    EXPECT_EQ(std::stoul(log.stats.at("to")), CountLines(log.lines, " > "));
    EXPECT_EQ(std::stoul(log.stats.at("from")), CountLines(log.lines, " < "));
    const uint64_t parts = Ns(log.stats.at("device")) + Ns(log.stats.at("clock-waits")) +
                           Ns(log.stats.at("port-waits")) + Ns(log.stats.at("overhead"));
    EXPECT_NEAR(static_cast<double>(parts), static_cast<double>(Ns(log.stats.at("duration"))), 4000.0);
  }
}

TEST(RunStats, WarmStartWaitsOnlyForTheStaleByte) {
  // On a warm start the only wait the protocol has is the probe's read of a
  // stale byte, which times out after two tick changes; nothing else may
  // wait on the clock or on a time-out.
  TempDir dir;
  RunSim({"--warm", "--log", dir.File("run.log")}, {"/Q"}, dir);
  const LogFile log = ReadLog(dir.File("run.log"));
  ASSERT_FALSE(log.stats.empty());
  const uint64_t tick = pc::TickTimeNs(1);
  EXPECT_EQ(Ns(log.stats.at("clock-waits")), 0u);
  EXPECT_LE(Ns(log.stats.at("port-waits")), 2 * tick);
  EXPECT_GE(Ns(log.stats.at("port-waits")), tick);
}

}  // namespace
}  // namespace tess::test
