// The squelch, scan and memory commands of the rig-control protocol over a
// program's Extras: the SQL level's 0..1 scale, \get_dcd, "g" and "E"/"e"
// handed to the program with their arguments checked first, the lists and
// the dump naming SQL, and every one of them "not available" without Extras.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "rigctl/protocol.h"
#include "support/sim_run.h"

namespace tess::test {
namespace {

using rigctl::Dispatcher;

// A program's side, recording what it was asked.
struct FakeExtras : rigctl::Extras {
  int SquelchLevel() override { return level; }
  void SetSquelchLevel(int l) override { level = l; }
  session::Status ReadSquelch(session::Session& s, bool* open) override {
    int16_t reading = 0;
    const session::Status st = s.ReadSignal(&reading);
    *open = reading >= level;
    return st;
  }
  int Scan(std::string_view function, session::Session&) override {
    scans.emplace_back(function);
    return function == "PROG" ? rigctl::kRejected : rigctl::kOk;
  }
  int SelectMemory(int64_t number, session::Session&) override {
    if (number != 7) return rigctl::kInvalidArgument;
    selected = number;
    return rigctl::kOk;
  }
  bool SelectedMemory(int64_t* number) override {
    if (selected == 0) return false;
    *number = selected;
    return true;
  }
  int level = 30;
  int64_t selected = 0;
  std::vector<std::string> scans;
};

struct Served {
  explicit Served(bool withExtras) : rig(SimOptionsOf({"--model", "266", "--meter", "41=200", "--meter", "42=200"})),
                                     dispatcher(session, nullptr, withExtras ? &extras : nullptr) {
    platform::SetCurrent(&rig.machine());
    EXPECT_EQ(session.Open(), session::Status::kOk);
  }
  ~Served() {
    session.Close();
    platform::SetCurrent(nullptr);
  }
  std::string Line(const std::string& line) {
    std::string out;
    dispatcher.Line(line, &out);
    return out;
  }
  Rig rig;
  session::Session session;
  FakeExtras extras;
  Dispatcher dispatcher;
};

TEST(ProtocolExtras, SquelchScanAndMemoryCommands) {
  Served rx(true);
  struct Case {
    const char* line;
    const char* reply;
  } cases[] = {
      {"l SQL", "0.250000\n"},
      {"L SQL 0.5", "RPRT 0\n"},
      {"l SQL", "0.500000\n"},
      {"L SQL 0.004", "RPRT 0\n"},  // rounded to level 0
      {"l SQL", "0.000000\n"},
      {"L SQL 1", "RPRT 0\n"},
      {"l SQL", "1.000000\n"},
      {"L SQL 1.01", "RPRT -9\n"},
      {"L SQL -0.1", "RPRT -9\n"},
      {"L SQL much", "RPRT -1\n"},
      {"+\\get_dcd", "get_dcd:\nDCD: 0\nRPRT 0\n"},  // the meter is below 120
      {"L SQL 0", "RPRT 0\n"},
      {"\\get_dcd", "1\n"},
      {"g MEM 0", "RPRT 0\n"},
      {"g STOP", "RPRT 0\n"},  // the channel may be left off
      {"g PROG 0", "RPRT -9\n"},
      {"g SLCT 0", "RPRT -11\n"},
      {"g SWEEP 0", "RPRT -1\n"},
      {"g MEM x", "RPRT -1\n"},
      {"g ?", "MEM PROG STOP\n"},
      {"e", "RPRT -11\n"},  // none selected
      {"E 7", "RPRT 0\n"},
      {"+e", "get_mem:\nMemory: 7\nRPRT 0\n"},
      {"E 8", "RPRT -1\n"},
      {"E -1", "RPRT -1\n"},
      {"L ?", "ATT AF SQL\n"},
      {"l ?", "ATT AF SQL RAWSTR STRENGTH\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(rx.Line(c.line), c.reply) << c.line;
  EXPECT_EQ(rx.extras.scans, (std::vector<std::string>{"MEM", "STOP", "PROG"}));
  // The state dump's level sets name SQL (bit 5) for getting and setting.
  const std::string dump = rx.Line("\\dump_state");
  EXPECT_NE(dump.find("\n0x4400002a\n0x2a\n"), std::string::npos) << dump;
}

TEST(ProtocolExtras, NotAvailableWithoutAProgramThatHasThem) {
  Served rx(false);
  for (const char* line : {"l SQL", "L SQL 0.5", "\\get_dcd", "g MEM 0", "g STOP 0", "E 1", "e"}) {
    EXPECT_EQ(rx.Line(line), "RPRT -11\n") << line;
  }
  EXPECT_EQ(rx.Line("L ?"), "ATT AF\n");
  EXPECT_NE(rx.Line("\\dump_state").find("\n0x4400000a\n0xa\n"), std::string::npos);
}

}  // namespace
}  // namespace tess::test
