// The rig-control protocol over a session on the virtual receiver, in
// process: every command in both response styles, the error codes, the
// state dump field by field, and the line assembly of a client's stream.
#include "rigctl/protocol.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "sim/controller.h"
#include "support/sim_run.h"

namespace tess::test {
namespace {

using rigctl::Connection;
using rigctl::Dispatcher;
using session::Session;
using session::Status;

// A receiver open on the virtual receiver with a dispatcher over it.
struct Served {
  explicit Served(const std::vector<std::string>& sim) : rig(SimOptionsOf(sim)) {
    platform::SetCurrent(&rig.machine());
    EXPECT_EQ(session.Open(), Status::kOk);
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
  Session session;
  Dispatcher dispatcher{session};
};

TEST(Protocol, EveryCommandInBothStyles) {
  Served rx({"--model", "532", "--meter", "41=100", "--meter", "42=100"});
  struct Case {
    const char* line;
    const char* plain;     // the default style
    const char* extended;  // with '+'
  } cases[] = {
      {"F 14250000", "RPRT 0\n", "set_freq: 14250000\nRPRT 0\n"},
      {"f", "14250000\n", "get_freq:\nFrequency: 14250000\nRPRT 0\n"},
      {"\\set_freq 7050000.4", "RPRT 0\n", "set_freq: 7050000.4\nRPRT 0\n"},
      {"\\get_freq", "7050000\n", "get_freq:\nFrequency: 7050000\nRPRT 0\n"},
      {"M USB 0", "RPRT 0\n", "set_mode: USB 0\nRPRT 0\n"},
      {"m", "USB\n2400\n", "get_mode:\nMode: USB\nPassband: 2400\nRPRT 0\n"},
      {"\\set_mode WFM -1", "RPRT 0\n", "set_mode: WFM -1\nRPRT 0\n"},
      {"\\get_mode", "WFM\n230000\n", "get_mode:\nMode: WFM\nPassband: 230000\nRPRT 0\n"},
      {"V VFOA", "RPRT 0\n", "set_vfo: VFOA\nRPRT 0\n"},
      {"\\set_vfo currVFO", "RPRT 0\n", "set_vfo: currVFO\nRPRT 0\n"},
      {"v", "VFOA\n", "get_vfo:\nVFO: VFOA\nRPRT 0\n"},
      {"L AF 0.5", "RPRT 0\n", "set_level: AF 0.5\nRPRT 0\n"},
      {"l AF", "0.516129\n", "get_level: AF\nLevel Value: 0.516129\nRPRT 0\n"},
      {"\\set_level ATT 20", "RPRT 0\n", "set_level: ATT 20\nRPRT 0\n"},
      {"\\get_level ATT", "20\n", "get_level: ATT\nLevel Value: 20\nRPRT 0\n"},
      {"L ATT 0", "RPRT 0\n", "set_level: ATT 0\nRPRT 0\n"},
      {"l ATT", "0\n", "get_level: ATT\nLevel Value: 0\nRPRT 0\n"},
      {"U MUTE 1", "RPRT 0\n", "set_func: MUTE 1\nRPRT 0\n"},
      {"u MUTE", "1\n", "get_func: MUTE\nFunc Status: 1\nRPRT 0\n"},
      {"\\set_func MUTE 0", "RPRT 0\n", "set_func: MUTE 0\nRPRT 0\n"},
      {"\\get_func MUTE", "0\n", "get_func: MUTE\nFunc Status: 0\nRPRT 0\n"},
      {"\\set_powerstat 1", "RPRT 0\n", "set_powerstat: 1\nRPRT 0\n"},
      {"\\get_powerstat", "1\n", "get_powerstat:\nPower Status: 1\nRPRT 0\n"},
      {"\\chk_vfo", "0\n", "chk_vfo:\nChkVFO: 0\nRPRT 0\n"},
      {"_", "TQ-3200i at port 180\n", "get_info:\nInfo: TQ-3200i at port 180\nRPRT 0\n"},
      {"\\get_info", "TQ-3200i at port 180\n", "get_info:\nInfo: TQ-3200i at port 180\nRPRT 0\n"},
      {"M ?", "CW AM FM WFM LSB USB FMN\n", "set_mode: ?\nCW AM FM WFM LSB USB FMN\nRPRT 0\n"},
      {"l ?", "ATT AF RAWSTR STRENGTH\n", "get_level: ?\nATT AF RAWSTR STRENGTH\nRPRT 0\n"},
      {"L ?", "ATT AF\n", "set_level: ?\nATT AF\nRPRT 0\n"},
      {"u ?", "MUTE\n", "get_func: ?\nMUTE\nRPRT 0\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rx.Line(c.line), c.plain) << c.line;
    EXPECT_EQ(rx.Line(std::string("+") + c.line), c.extended) << c.line;
  }
}

TEST(Protocol, OtherSeparatorsJoinTheRecordsOnOneLine) {
  Served rx({"--model", "266"});
  rx.Line("F 7050000");
  EXPECT_EQ(rx.Line(";f"), "get_freq:;Frequency: 7050000;RPRT 0\n");
  EXPECT_EQ(rx.Line("|m"), "get_mode:|Mode: AM|Passband: 6000|RPRT 0\n");
  EXPECT_EQ(rx.Line(",\\get_vfo"), "get_vfo:,VFO: VFOA,RPRT 0\n");
  EXPECT_EQ(rx.Line(";F 5"), "set_freq: 5;RPRT -9\n");
  // Several commands on one line, each in its own style.
  EXPECT_EQ(rx.Line("F 7100000 f +v"), "RPRT 0\n7100000\nget_vfo:\nVFO: VFOA\nRPRT 0\n");
}

TEST(Protocol, ErrorCodes) {
  Served rx({"--model", "266"});
  struct Case {
    const char* line;
    const char* reply;
  } cases[] = {
      // Unknown command: -4, and the rest of the line is not read.
      {"w FA;", "RPRT -4\n"},
      {"\\no_such_thing", "RPRT -4\n"},
      {"ff", "RPRT -4\n"},
      // Bad arguments: -1.
      {"F", "RPRT -1\n"},
      {"F seven", "RPRT -1\n"},
      {"F -5", "RPRT -1\n"},
      {"F nan", "RPRT -1\n"},
      {"M USB x", "RPRT -1\n"},
      {"M SSB 0", "RPRT -1\n"},
      {"M USB -2", "RPRT -1\n"},
      {"V VFOQ", "RPRT -1\n"},
      {"L AF loud", "RPRT -1\n"},
      {"l VOLUME", "RPRT -1\n"},
      {"U MUTE 2", "RPRT -1\n"},
      {"u WHATEVER", "RPRT -1\n"},
      {"\\set_powerstat 3", "RPRT -1\n"},
      // Refused by the receiver: -9.
      {"F 100", "RPRT -9\n"},
      {"F 1300000001", "RPRT -9\n"},
      {"L AF 1.5", "RPRT -9\n"},
      // Not on this receiver: -11 (transmit and the like, another VFO, a
      // mode, level or function this model lacks).
      {"T 1", "RPRT -11\n"},
      {"t", "RPRT -11\n"},
      {"\\set_ptt 1", "RPRT -11\n"},
      {"S 1 VFOB", "RPRT -11\n"},
      {"s", "RPRT -11\n"},
      {"I 14000000", "RPRT -11\n"},
      {"X USB 0", "RPRT -11\n"},
      {"J 100", "RPRT -11\n"},
      {"Z 100", "RPRT -11\n"},
      {"V VFOB", "RPRT -11\n"},
      {"M LSB 0", "RPRT -11\n"},
      {"M RTTY 0", "RPRT -11\n"},
      {"l RFPOWER", "RPRT -11\n"},
      {"L STRENGTH 3", "RPRT -11\n"},
      {"U NB 1", "RPRT -11\n"},
      {"\\set_powerstat 2", "RPRT -11\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(rx.Line(c.line), c.reply) << c.line;
  EXPECT_EQ(rx.Line("+T 1"), "set_ptt: 1\nRPRT -11\n");
  EXPECT_EQ(rx.Line("+w FA;"), "RPRT -4\n");
  // The refused frequency left the receiver where it was.
  EXPECT_EQ(rx.Line("f"), "10000000\n");
}

TEST(Protocol, ReceiverThatStopsAnsweringIsATimeout) {
  uint64_t openBytes = 0;
  {
    Served probe({"--model", "266"});
    openBytes = probe.rig.log().BytesToController();
  }
  Served rx({"--model", "266", "--fault", "cut-after=" + std::to_string(openBytes)});
  EXPECT_EQ(rx.Line("F 7050000"), "RPRT -5\n");
  EXPECT_EQ(rx.Line("+L AF 0.2"), "set_level: AF 0.2\nRPRT -5\n");

  Served silent({"--model", "266", "--fault", "silent-meter"});
  EXPECT_EQ(silent.Line("l STRENGTH"), "RPRT -5\n");
  EXPECT_EQ(silent.Line("+l RAWSTR"), "get_level: RAWSTR\nRPRT -5\n");
}

TEST(Protocol, StrengthIsDecibelsRelativeToS9AndRawstrTheLevel) {
  // Model 266 reads meter byte 100 as 47 at 10 MHz in AM.
  Served rx({"--model", "266", "--meter", "42=100"});
  EXPECT_EQ(rx.Line("l RAWSTR"), "47\n");
  EXPECT_EQ(rx.Line("l STRENGTH"), "-13\n");
  EXPECT_EQ(rigctl::StrengthFromLevel(0), -60);
  EXPECT_EQ(rigctl::StrengthFromLevel(60), 0);
  EXPECT_EQ(rigctl::StrengthFromLevel(120), 60);
}

TEST(Protocol, ModeNamesBothWays) {
  struct Case {
    int16_t mode;
    const char* name;
    int32_t passband;
  } cases[] = {{0, "CW", 500},    {1, "AM", 6000},   {2, "FM", 12500}, {3, "WFM", 230000},
               {4, "LSB", 2400},  {5, "USB", 2400},  {6, "FM", 50000}, {7, "FMN", 6000}};
  for (const Case& c : cases) {
    EXPECT_STREQ(rigctl::ProtocolModeName(c.mode), c.name);
    EXPECT_EQ(rigctl::PassbandOf(c.mode), c.passband);
    // What get_mode reports sets the same mode again.
    EXPECT_EQ(rigctl::ModeFromProtocol(c.name, c.passband, 1), c.mode) << c.name;
  }
  EXPECT_EQ(rigctl::ModeFromProtocol("FM", 0, 6), 2);    // the default passband: narrow
  EXPECT_EQ(rigctl::ModeFromProtocol("FM", -1, 6), 6);   // no change keeps the wide one
  EXPECT_EQ(rigctl::ModeFromProtocol("FM", -1, 1), 2);
  EXPECT_EQ(rigctl::ModeFromProtocol("FM", 15000, 1), 2);
  EXPECT_EQ(rigctl::ModeFromProtocol("FM", 40000, 1), 6);
  EXPECT_EQ(rigctl::ModeFromProtocol("usb", 0, 1), -1);  // names are upper case

  Served rx({"--model", "582"});
  for (const Case& c : cases) {
    const std::string set = std::string("M ") + c.name + " " + std::to_string(c.passband);
    ASSERT_EQ(rx.Line(set), "RPRT 0\n") << set;
    EXPECT_EQ(rx.session.Mode(), c.mode) << set;
    EXPECT_EQ(rx.Line("m"), std::string(c.name) + "\n" + std::to_string(c.passband) + "\n");
  }
}

// The connection-time state dump, field by field.
TEST(Protocol, DumpStateFieldByField) {
  struct Case {
    std::vector<std::string> sim;
    std::vector<std::string> lines;
  } cases[] = {
      {{"--model", "266"},
       {"0", "2", "1", "500000.000000 1300000000.000000 0x63 -1 -1 0x1 0x1", "0 0 0 0 0 0 0", "0 0 0 0 0 0 0",
        "0x63 1", "0 0", "0x2 500", "0x1 6000", "0x20 12500", "0x40 230000", "0 0", "0", "0", "0", "0", "0", "20",
        "0x20000", "0x20000", "0x4400000a", "0xa", "0x0", "0x0"}},
      {{"--model", "512"},
       {"0", "2", "1", "150000.000000 1500000000.000000 0x6f -1 -1 0x1 0x1", "0 0 0 0 0 0 0", "0 0 0 0 0 0 0",
        "0x6f 1", "0 0", "0x2 500", "0x1 6000", "0x20 12500", "0x40 230000", "0x8 2400", "0x4 2400", "0 0", "0",
        "0", "2000", "0", "0", "20", "0x20000", "0x20000", "0x4400000a", "0xa", "0x0", "0x0"}},
      {{"--model", "582"},
       {"0", "2", "1", "150000.000000 4000000000.000000 0x20006f -1 -1 0x1 0x1", "0 0 0 0 0 0 0",
        "0 0 0 0 0 0 0", "0x20006f 1", "0 0", "0x2 500", "0x1 6000", "0x20 12500", "0x40 230000", "0x8 2400",
        "0x4 2400", "0x20 50000", "0x200000 6000", "0 0", "0", "0", "0", "0", "0", "20", "0x20000", "0x20000",
        "0x4400000a", "0xa", "0x0", "0x0"}},
      // A US version: region 2, the two cellular bands left out of the ranges.
      {{"--model", "532", "--us"},
       {"0", "2", "2", "150000.000000 825000000.000000 0x20006f -1 -1 0x1 0x1",
        "849000000.000000 870000000.000000 0x20006f -1 -1 0x1 0x1",
        "894000000.000000 1600000000.000000 0x20006f -1 -1 0x1 0x1", "0 0 0 0 0 0 0", "0 0 0 0 0 0 0",
        "0x20006f 1", "0 0", "0x2 500", "0x1 6000", "0x20 12500", "0x40 230000", "0x8 2400", "0x4 2400",
        "0x20 50000", "0x200000 6000", "0 0", "0", "0", "0", "0", "0", "20", "0x20000", "0x20000", "0x4400000a",
        "0xa", "0x0", "0x0"}},
  };
  for (const Case& c : cases) {
    Served rx(c.sim);
    std::string expected;
    for (const auto& l : c.lines) expected += l + "\n";
    EXPECT_EQ(rx.Line("\\dump_state"), expected) << c.sim[1];
    EXPECT_EQ(rx.Line("+\\dump_state"), "dump_state:\n" + expected + "RPRT 0\n") << c.sim[1];
  }
}

TEST(Protocol, DumpCapsNamesTheReceiver) {
  Served rx({"--model", "311", "--at", "com2"});
  const std::string caps = rx.Line("\\dump_caps");
  EXPECT_NE(caps.find("Model name:\tTQ-1550e\n"), std::string::npos) << caps;
  EXPECT_NE(caps.find("Port type:\tSerial COM2\n"), std::string::npos) << caps;
  EXPECT_NE(caps.find("Can set PTT:\tN\n"), std::string::npos) << caps;
  EXPECT_EQ(rx.Line("1"), caps);
  const std::string ext = rx.Line("+1");
  EXPECT_EQ(ext.rfind("dump_caps:\n", 0), 0u);
  EXPECT_EQ(ext.substr(ext.size() - 7), "RPRT 0\n");
}

TEST(Protocol, ConnectionAssemblesLinesAndEndsOnQuitOrAbuse) {
  Served rx({"--model", "266"});
  {
    // A command split over two reads, a CR LF line end, an empty line.
    Connection c(rx.dispatcher);
    std::string out;
    EXPECT_EQ(c.Feed("F 70", 4, &out), Connection::State::kOpen);
    EXPECT_EQ(out, "");
    EXPECT_EQ(c.Pending(), 4u);
    EXPECT_EQ(c.Feed("50000\r\n\nf\n", 10, &out), Connection::State::kOpen);
    EXPECT_EQ(out, "RPRT 0\n7050000\n");
    EXPECT_EQ(c.Pending(), 0u);
  }
  for (const char* quit : {"q\n", "Q\n", "\\quit\n", "+q\n"}) {
    Connection c(rx.dispatcher);
    std::string out;
    const std::string bytes = std::string(quit) + "f\n";
    EXPECT_EQ(c.Feed(bytes.data(), bytes.size(), &out), Connection::State::kQuit) << quit;
    EXPECT_EQ(out, "") << quit;
  }
  {
    // A line longer than the limit: one error, then the connection ends.
    Connection c(rx.dispatcher);
    std::string out;
    const std::string exact = "F " + std::string(Connection::kMaxLine - 2, '1');
    std::string bytes = "\\chk_vfo\n" + exact + "\n";
    EXPECT_EQ(c.Feed(bytes.data(), bytes.size(), &out), Connection::State::kOpen);
    EXPECT_EQ(out, "0\nRPRT -1\n");  // the longest line is still read
    out.clear();
    const std::string longer(Connection::kMaxLine + 1, 'f');
    EXPECT_EQ(c.Feed(longer.data(), longer.size(), &out), Connection::State::kDrop);
    EXPECT_EQ(out, "RPRT -8\n");
  }
  {
    // Garbage: each line answered -8, good lines still served, and a run of
    // them ends the connection.
    Connection c(rx.dispatcher);
    std::string out;
    const std::string bytes = std::string("\x01\xff\x00zz\n", 6) + "f\n";
    EXPECT_EQ(c.Feed(bytes.data(), bytes.size(), &out), Connection::State::kOpen);
    EXPECT_EQ(out, "RPRT -8\n7050000\n");
    std::string junk;
    for (int i = 0; i < Connection::kMaxGarbageLines; ++i) junk += "\x80\x81\n";
    out.clear();
    EXPECT_EQ(c.Feed(junk.data(), junk.size(), &out), Connection::State::kDrop);
  }
}

// Forms that clients written for other receivers' servers send: a mode
// without its passband keeps the passband (FM stays narrow or wide), a bare
// "l" reads STRENGTH, a line that is only a prefix is a bad argument.
TEST(Protocol, ToleratedForms) {
  Served rx({"--model", "532", "--meter", "41=100", "--meter", "42=100"});
  EXPECT_EQ(rx.Line("M FM 50000"), "RPRT 0\n");
  EXPECT_EQ(rx.Line("M FM"), "RPRT 0\n");
  EXPECT_EQ(rx.Line("m"), "FM\n50000\n");
  EXPECT_EQ(rx.Line("M USB"), "RPRT 0\n");
  EXPECT_EQ(rx.Line("+M AM"), "set_mode: AM\nRPRT 0\n");
  EXPECT_EQ(rx.Line("m"), "AM\n6000\n");
  EXPECT_EQ(rx.Line("l"), rx.Line("l STRENGTH"));
  EXPECT_EQ(rx.Line("+l"), "get_level:\nLevel Value: " + rx.Line("l STRENGTH") + "RPRT 0\n");
  for (const char* only : {"+", ";", "|", ","}) EXPECT_EQ(rx.Line(only), "RPRT -1\n") << only;
  // Inside a line the arguments are still taken as they come.
  EXPECT_EQ(rx.Line("M AM 0 f"), "RPRT 0\n" + rx.Line("f"));
}

// Which lines wait for the receiver and which are answered from the facts;
// a refused plan answers each of its commands in its own style.
TEST(Protocol, PlansSayWhetherTheyNeedTheReceiver) {
  using rigctl::Plan;
  for (const char* line : {"v", "\\chk_vfo", "\\dump_state", "\\dump_caps", "_", "M ?", "l ?", "T 1", "w", "+", "F"}) {
    EXPECT_FALSE(Dispatcher::Prepare(line).NeedsReceiver()) << line;
  }
  for (const char* line : {"f", "F 7050000", "m", "M USB 0", "l", "l RAWSTR", "u MUTE", "\\set_powerstat 1", "v f"}) {
    EXPECT_TRUE(Dispatcher::Prepare(line).NeedsReceiver()) << line;
  }
  EXPECT_TRUE(Dispatcher::Prepare("v q").Quits());
  std::string out;
  std::vector<int> codes;
  Dispatcher::Refuse(Dispatcher::Prepare("v ;f +F 1 w"), rigctl::kRejected, &out, &codes);
  EXPECT_EQ(out, "RPRT -9\nget_freq:;RPRT -9\nset_freq: 1\nRPRT -9\nRPRT -4\n");
  EXPECT_EQ(codes, (std::vector<int>{9, 9, 9, 4}));
}

// With the link cut after N bytes, N swept over a session's operations, on
// the card and on COM2: a set the receiver did not take answers RPRT -5 and
// changes nothing a get reports; a get never reports the value of a failed
// set. The sets go each to a new value, so a guess would show.
TEST(Protocol, AStateThatIsNeverAGuess) {
  for (const char* at : {"180", "com2"}) {
    uint64_t openBytes = 0, allBytes = 0;
    const std::vector<std::string> base = {"--model", "532", "--at", at};
    const std::vector<std::pair<std::string, std::string>> steps = {
        {"F 7050000", "f"},  {"M AM 0", "m"},        {"L AF 0.5", "l AF"}, {"L ATT 20", "l ATT"},
        {"U MUTE 1", "u MUTE"}, {"F 7060000", "f"}, {"M FM 0", "m"},      {"L AF 0.2", "l AF"},
        {"L ATT 0", "l ATT"},  {"U MUTE 0", "u MUTE"}, {"\\set_powerstat 0", "\\get_powerstat"}, {"F 7070000", "f"},
        {"\\set_powerstat 1", "\\get_powerstat"}, {"M USB 0", "m"},
    };
    {
      Served probe(base);
      openBytes = probe.rig.log().BytesToController();
      for (const auto& [set, get] : steps) probe.Line(set);
      allBytes = probe.rig.log().BytesToController();
    }
    ASSERT_GT(allBytes, openBytes) << at;
    for (uint64_t n = openBytes; n <= allBytes; ++n) {
      std::vector<std::string> args = base;
      args.push_back("--fault");
      args.push_back("cut-after=" + std::to_string(n));
      Served rx(args);
      bool failed = false;
      for (const auto& [set, get] : steps) {
        const std::string before = rx.Line(get);
        const std::string reply = rx.Line(set);
        const std::string after = rx.Line(get);
        if (reply == "RPRT -5\n") {
          failed = true;
          EXPECT_EQ(after, before) << at << " cut after " << n << ": " << set;
        } else {
          EXPECT_EQ(reply, "RPRT 0\n") << at << " cut after " << n << ": " << set;
          // Once a set went unanswered, the rest cannot reach the receiver.
          EXPECT_FALSE(failed) << at << " cut after " << n << ": " << set << " answered " << reply;
        }
      }
    }
  }
}

}  // namespace
}  // namespace tess::test
