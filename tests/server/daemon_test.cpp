// tessctld on the virtual receiver, through real TCP sockets on loopback:
// what a client reads at connection, both response styles, several clients,
// clients that misbehave, the client limit, and the signal shutdown that
// leaves the receiver for the next one-shot run.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "rigctl/client.h"
#include "support/daemon.h"
#include "support/sim_run.h"

namespace tess::test {
namespace {

using rigctl::Client;
using rigctl::Reply;

// Sends one line and reads `count` reply lines in the default style.
std::vector<std::string> Plain(Client& c, const std::string& line, size_t count) {
  std::vector<std::string> got;
  if (!c.SendRaw(line + "\n")) return got;
  std::string l;
  while (got.size() < count && c.ReadLine(&l)) got.push_back(l);
  return got;
}

// Waits (up to 20 s) until the pty-served unit says it ended session `n`:
// the next client then finds the line as the last one left it.
bool UnitEndedSession(Daemon& unit, int n) {
  const std::string mark = "session " + std::to_string(n) + " ended";
  for (int waited = 0; waited < 20000; waited += 10) {
    if (unit.Stderr().find(mark) != std::string::npos) return true;
    usleep(10000);
  }
  return unit.Stderr().find(mark) != std::string::npos;
}

// The one-shot program over the pty at `link` (COM1), to 100 MHz AM: its
// wait status, and in *text what it printed.
int OneShotOverPty(const TempDir& dir, const std::string& link, std::string* text) {
  const std::string out = dir.File("run.out");
  const std::string command = std::string(TESS_SIM_BINARY) + " --program " + dir.File("TESSCTL.EXE") +
                              " --tty com1=" + link + " -- /P:1 /F:100 /M:AM >" + out + " 2>&1";
  const int status = std::system(command.c_str());
  std::ifstream in(out);
  text->assign((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return status;
}

TEST(Daemon, ConnectionTimeAnswersAndBothStylesOverTcp) {
  TempDir dir;
  Daemon d({"--sim", "--model", "562"}, dir.File("err"));
  ASSERT_TRUE(d.ready) << d.Stderr();
  EXPECT_EQ(d.lines.back(), "TQ-3500i at 180");
  Client c;
  ASSERT_TRUE(d.Connect(&c));
  // What a client asks first: the VFO mode, then the state dump.
  EXPECT_EQ(Plain(c, "\\chk_vfo", 1), std::vector<std::string>{"0"});
  const std::vector<std::string> dump = Plain(c, "\\dump_state", 29);
  ASSERT_EQ(dump.size(), 29u);
  EXPECT_EQ(dump[0], "0");
  EXPECT_EQ(dump[3], "150000.000000 2600000000.000000 0x20006f -1 -1 0x1 0x1");
  EXPECT_EQ(dump[28], "0x0");
  Reply r;
  ASSERT_TRUE(c.Ask("\\dump_state", &r));
  EXPECT_EQ(r.header, "dump_state:");
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.records, dump);

  EXPECT_EQ(Plain(c, "F 2000000000", 1), std::vector<std::string>{"RPRT 0"});
  EXPECT_EQ(Plain(c, "f", 1), std::vector<std::string>{"2000000000"});
  ASSERT_TRUE(c.Ask("M WFM 0", &r));
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(Plain(c, "m", 2), (std::vector<std::string>{"WFM", "230000"}));
  ASSERT_TRUE(c.Ask("l RAWSTR", &r));
  EXPECT_EQ(r.header, "get_level: RAWSTR");
  EXPECT_FALSE(r.Value("Level Value").empty());
  ASSERT_TRUE(c.Ask("F 2600000001", &r));
  EXPECT_EQ(r.code, -9);
  ASSERT_TRUE(c.Ask("T 1", &r));
  EXPECT_EQ(r.code, -11);
  ASSERT_TRUE(c.Ask("w x", &r));
  EXPECT_EQ(r.code, -4);
  EXPECT_EQ(r.header, "");  // no header for a command it does not know
  EXPECT_EQ(Plain(c, ";f", 1), std::vector<std::string>{"get_freq:;Frequency: 2000000000;RPRT 0"});
  // quit: the server closes the connection without a reply.
  ASSERT_TRUE(c.SendRaw("q\n"));
  EXPECT_TRUE(c.ClosedByServer());
  EXPECT_EQ(d.Stop(), 0);
}

TEST(Daemon, ClientsInterleavedShareOneReceiver) {
  TempDir dir;
  Daemon d({"--sim", "--model", "266", "--listen", "127.0.0.1:0", "--listen", "[::1]:0"}, dir.File("err"));
  ASSERT_TRUE(d.ready) << d.Stderr();
  ASSERT_EQ(d.ports.size(), 2u);
  Client a, b, c;
  std::string error;
  ASSERT_TRUE(a.Connect("127.0.0.1", d.ports[0], &error)) << error;
  ASSERT_TRUE(b.Connect("::1", d.ports[1], &error)) << error;
  ASSERT_TRUE(c.Connect("127.0.0.1", d.ports[0], &error)) << error;
  // Each client's commands in a batch; each sees what the one before did.
  std::string l;
  ASSERT_TRUE(a.SendRaw("F 7050000\nf\n"));
  ASSERT_TRUE(a.ReadLine(&l));
  EXPECT_EQ(l, "RPRT 0");
  ASSERT_TRUE(a.ReadLine(&l));
  EXPECT_EQ(l, "7050000");
  ASSERT_TRUE(b.SendRaw("f\nM CW 0\n"));
  ASSERT_TRUE(b.ReadLine(&l));
  EXPECT_EQ(l, "7050000");
  ASSERT_TRUE(b.ReadLine(&l));
  EXPECT_EQ(l, "RPRT 0");
  ASSERT_TRUE(c.SendRaw("m\n"));
  ASSERT_TRUE(c.ReadLine(&l));
  EXPECT_EQ(l, "CW");
  ASSERT_TRUE(c.ReadLine(&l));
  EXPECT_EQ(l, "500");
  // Everyone sends before anyone reads: each gets all of its own replies,
  // in its own order, whatever order the server took the clients in.
  const std::string batchA = "v\nf\n", batchB = "m\nv\n", batchC = "\\chk_vfo\nf\n";
  std::string allA, allB, allC;
  for (int i = 0; i < 20; ++i) allA += batchA, allB += batchB, allC += batchC;
  ASSERT_TRUE(a.SendRaw(allA));
  ASSERT_TRUE(b.SendRaw(allB));
  ASSERT_TRUE(c.SendRaw(allC));
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(a.ReadLine(&l) && l == "VFOA") << l;
    ASSERT_TRUE(a.ReadLine(&l) && l == "7050000") << l;
    ASSERT_TRUE(b.ReadLine(&l) && l == "CW") << l;
    ASSERT_TRUE(b.ReadLine(&l) && l == "500") << l;
    ASSERT_TRUE(b.ReadLine(&l) && l == "VFOA") << l;
    ASSERT_TRUE(c.ReadLine(&l) && l == "0") << l;
    ASSERT_TRUE(c.ReadLine(&l) && l == "7050000") << l;
  }
  for (int i = 0; i < 50; ++i) {
    Reply ra, rb;
    ASSERT_TRUE(a.Ask("F " + std::to_string(7000000 + i * 1000), &ra));
    ASSERT_TRUE(b.Ask("f", &rb));
    EXPECT_EQ(rb.Value("Frequency"), std::to_string(7000000 + i * 1000));
  }
  EXPECT_EQ(d.Stop(SIGINT), 0);
}

TEST(Daemon, MisbehavingClientsAreDroppedAndOthersCarryOn) {
  TempDir dir;
  Daemon d({"--sim", "--model", "266", "--stall-timeout", "300"}, dir.File("err"));
  ASSERT_TRUE(d.ready) << d.Stderr();
  Client good;
  ASSERT_TRUE(d.Connect(&good));
  Reply r;
  ASSERT_TRUE(good.Ask("F 7050000", &r));

  {
    // Gone in the middle of a command.
    Client gone;
    ASSERT_TRUE(d.Connect(&gone));
    ASSERT_TRUE(gone.SendRaw("F 70"));
  }
  {
    // A line over the limit: one error, then the server closes.
    Client big;
    ASSERT_TRUE(d.Connect(&big));
    ASSERT_TRUE(big.SendRaw(std::string(5000, 'F')));
    std::string l;
    ASSERT_TRUE(big.ReadLine(&l));
    EXPECT_EQ(l, "RPRT -8");
    EXPECT_TRUE(big.ClosedByServer());
  }
  {
    // Garbage bytes, line after line.
    Client noise;
    ASSERT_TRUE(d.Connect(&noise));
    std::string junk;
    for (int i = 0; i < 64; ++i) junk += std::string("\x00\x7f\xfe\x10 junk\n", 10);
    noise.SendRaw(junk);
    EXPECT_TRUE(noise.ClosedByServer());
  }
  {
    // Half a line, then nothing: dropped once the stall time-out passes.
    Client stalled;
    ASSERT_TRUE(d.Connect(&stalled));
    ASSERT_TRUE(stalled.SendRaw("F 7"));
    EXPECT_TRUE(stalled.ClosedByServer());
  }
  {
    // Thousands of commands at once, none of the replies read until the end:
    // every one answered, in order.
    Client flood;
    ASSERT_TRUE(d.Connect(&flood));
    std::string many;
    for (int i = 0; i < 5000; ++i) many += "v\n";
    ASSERT_TRUE(flood.SendRaw(many));
    ASSERT_TRUE(good.Ask("f", &r));  // served meanwhile
    EXPECT_EQ(r.Value("Frequency"), "7050000");
    std::string l;
    int answered = 0;
    while (answered < 5000 && flood.ReadLine(&l) && l == "VFOA") ++answered;
    EXPECT_EQ(answered, 5000);
  }
  ASSERT_TRUE(good.Ask("f", &r));
  EXPECT_EQ(r.Value("Frequency"), "7050000");
  EXPECT_NE(d.Stderr().find("dropped: stalled"), std::string::npos) << d.Stderr();
  EXPECT_NE(d.Stderr().find("dropped: sent garbage or an over-long line"), std::string::npos) << d.Stderr();
  EXPECT_EQ(d.Stop(), 0);
}

TEST(Daemon, ClientLimit) {
  TempDir dir;
  Daemon d({"--sim", "--model", "266", "--max-clients", "2"}, dir.File("err"));
  ASSERT_TRUE(d.ready) << d.Stderr();
  Client a, b, extra;
  ASSERT_TRUE(d.Connect(&a));
  ASSERT_TRUE(d.Connect(&b));
  Reply r;
  ASSERT_TRUE(a.Ask("v", &r));
  ASSERT_TRUE(b.Ask("v", &r));
  ASSERT_TRUE(d.Connect(&extra));
  EXPECT_TRUE(extra.ClosedByServer());
  a.Close();
  // A place is free again once a client has gone.
  for (int tries = 0; tries < 100; ++tries) {
    Client again;
    ASSERT_TRUE(d.Connect(&again));
    if (again.Ask("v", &r) && r.code == 0) break;
    usleep(10000);
  }
  EXPECT_EQ(r.Value("VFO"), "VFOA");
  EXPECT_NE(d.Stderr().find("client limit (2) reached"), std::string::npos);
  EXPECT_EQ(d.Stop(), 0);
}

TEST(Daemon, SignalsCloseTheReceiverForAWarmOneShotRun) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    TempDir dir;
    const std::string state = dir.File("rx.state");
    for (const char* at : {"180", "com2"}) {
      {
        Daemon d({"--sim", "--model", "532", "--at", at, "--state", state}, dir.File("err"));
        ASSERT_TRUE(d.ready) << d.Stderr();
        Client c;
        ASSERT_TRUE(d.Connect(&c));
        Reply r;
        ASSERT_TRUE(c.Ask("F 145500000", &r));
        ASSERT_EQ(r.code, 0);
        EXPECT_EQ(d.Stop(sig), 0) << sig;
      }
      // The next one-shot run finds a running receiver with its block: a warm
      // start (the block read back, no synchronisation, no identification).
      SimResult run = RunSim({"--model", "532", "--at", at, "--state", state}, {"/Q"}, dir);
      bool readBlock = false, synced = false;
      for (const auto& line : run.log) {
        readBlock |= line.find("> 12") != std::string::npos;
        synced |= line.find("> 0D") != std::string::npos || line.find("> 47") != std::string::npos;
      }
      EXPECT_TRUE(readBlock) << sig << " " << at;
      EXPECT_FALSE(synced) << sig << " " << at;
      std::remove(state.c_str());
    }
  }
}

// A signal while the receiver is busy (a client reading a meter that never
// answers, line after line): the reading under way ends, the rest is
// dropped, the receiver is closed with its block written, exit 0.
TEST(Daemon, ASignalMidOperationStillClosesTheReceiver) {
  TempDir dir;
  const std::string state = dir.File("rx.state");
  {
    Daemon d({"--sim", "--model", "532", "--fault", "silent-meter", "--state", state}, dir.File("err"));
    ASSERT_TRUE(d.ready) << d.Stderr();
    Client c;
    ASSERT_TRUE(d.Connect(&c));
    Reply r;
    ASSERT_TRUE(c.Ask("F 145500000", &r));
    ASSERT_EQ(r.code, 0);
    std::string burst;
    for (int i = 0; i < 30; ++i) burst += "l RAWSTR\n";
    ASSERT_TRUE(c.SendRaw(burst));
    std::string line;
    ASSERT_TRUE(c.ReadLine(&line));  // the first reading is over, the next under way
    EXPECT_EQ(line, "RPRT -5");
    EXPECT_EQ(d.Stop(SIGTERM), 0) << d.Stderr();
  }
  SimResult run = RunSim({"--model", "532", "--state", state}, {"/Q"}, dir);
  bool readBlock = false, synced = false;
  for (const auto& line : run.log) {
    readBlock |= line.find("> 12") != std::string::npos;
    synced |= line.find("> 0D") != std::string::npos || line.find("> 47") != std::string::npos;
  }
  EXPECT_TRUE(readBlock);
  EXPECT_FALSE(synced);
}

// A server killed outright (no close, no block written, the unit left at
// 38400 baud on the external link): the next one-shot run and the next
// server find the receiver all the same, and on the card nothing changes.
TEST(Daemon, AServerKilledAt38400LeavesAReceiverTheNextRunsFind) {
  for (const char* at : {"180", "com2"}) {
    SCOPED_TRACE(at);
    TempDir dir;
    const std::string state = dir.File("rx.state");
    const std::vector<std::string> sim = {"--sim", "--model", "532", "--at", at, "--state", state};
    const auto serveThenKill = [&] {
      Daemon d(sim, dir.File("err"));
      ASSERT_TRUE(d.ready) << d.Stderr();
      Client c;
      ASSERT_TRUE(d.Connect(&c));
      Reply r;
      ASSERT_TRUE(c.Ask("F 145500000", &r));
      ASSERT_EQ(r.code, 0);
      EXPECT_EQ(d.Stop(SIGKILL), 128 + SIGKILL);
    };
    const auto warmOneShot = [&] {
      SimResult run = RunSim({"--model", "532", "--at", at, "--state", state}, {"/Q"}, dir);
      bool readBlock = false, synced = false;
      for (const auto& line : run.log) {
        readBlock |= line.find("> 12") != std::string::npos;
        synced |= line.find("> 0d") != std::string::npos || line.find("> 0D") != std::string::npos;
      }
      EXPECT_TRUE(readBlock) << run.out;
      EXPECT_FALSE(synced) << run.out;
    };
    {
      // A first server ends on a signal: the block is written, the unit at 9600.
      Daemon d(sim, dir.File("err"));
      ASSERT_TRUE(d.ready) << d.Stderr();
      EXPECT_EQ(d.Stop(SIGTERM), 0);
    }
    serveThenKill();
    if (std::string(at) == "com2") {
      std::ifstream in(state);
      const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      EXPECT_NE(text.find("line-divisor 03"), std::string::npos) << text;
    }
    // The one-shot program: at 9600 it hears noise, at 38400 the unit
    // running, and its stored block (a warm start).
    warmOneShot();
    serveThenKill();
    // A new server after the kill.
    Daemon d(sim, dir.File("err"));
    ASSERT_TRUE(d.ready) << d.Stderr();
    Client c;
    ASSERT_TRUE(d.Connect(&c));
    Reply r;
    ASSERT_TRUE(c.Ask("F 7000000", &r));
    EXPECT_EQ(r.code, 0);
    ASSERT_TRUE(c.Ask("f", &r));
    EXPECT_EQ(r.Value("Frequency"), "7000000");
    EXPECT_EQ(d.Stop(SIGTERM), 0);
    warmOneShot();
  }
}

TEST(Daemon, RefusesWhatItCannotServe) {
  TempDir dir;
  struct Case {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"--sim", "--none"}, "no Tessaro receiver found on any port"},
      {{"--sim", "--model", "266", "--port", "188"}, "no Tessaro receiver found at port 188"},
      {{"--sim", "--model", "999"}, "--model 999"},
      {{"--listen", "127.0.0.1:99999"}, "the port is a number"},
      {{"--listen", "::1:4532"}, "[ADDR]:PORT"},
      {{"--model", "266"}, "follow --sim"},
      {{"--port", "7"}, "not a port the /P switch takes"},
  };
  for (const Case& c : cases) {
    Daemon d(c.args, dir.File("err"));
    EXPECT_FALSE(d.ready);
    EXPECT_EQ(d.Wait(5000), 255) << c.message;
    EXPECT_NE(d.Stderr().find(c.message), std::string::npos) << d.Stderr();
  }
}

// End to end in real time: the virtual external unit on a pty of its own, and
// the server on the emulated PC with COM1 bridged to that pty through the
// host's terminal layer. The server's session cold-starts the unit; after the
// server has ended on a signal, a one-shot run finds the unit running.
TEST(Daemon, OverAPtyUnitInRealTime) {
  TempDir dir;
  const std::string link = dir.File("unit");
  Daemon unit({"--serve-pty", link, "--model", "266", "--meter", "42=100", "--state", dir.File("unit.state")},
              dir.File("unit.err"), TESS_SIM_BINARY);
  ASSERT_TRUE(unit.ready) << unit.Stderr();
  ASSERT_EQ(unit.lines.back().rfind("serving the external unit on /dev/pts/", 0), 0u) << unit.lines.back();
  {
    Daemon d({"--sim", "--tty", "com1=" + link, "--port", "1"}, dir.File("err"));
    ASSERT_TRUE(d.ready) << d.Stderr();
    EXPECT_EQ(d.lines.back(), "TQ-1000e at COM1");
    Client c;
    ASSERT_TRUE(d.Connect(&c));
    Reply r;
    ASSERT_TRUE(c.Ask("F 100000000", &r)) << d.Stderr() << unit.Stderr();
    EXPECT_EQ(r.code, 0);
    ASSERT_TRUE(c.Ask("M AM 0", &r));
    EXPECT_EQ(r.code, 0);
    ASSERT_TRUE(c.Ask("l RAWSTR", &r)) << d.Stderr() << unit.Stderr();
    EXPECT_EQ(r.Value("Level Value"), "48");
    EXPECT_EQ(d.Stop(SIGTERM), 0) << d.Stderr();
    EXPECT_EQ(d.Stderr().find("tessctld: signal 15: closing the receiver"), 0u) << d.Stderr();
  }
  // The unit sees a client go only on its next look at the pty; a client
  // that opened it before then would be taken for the one that left, and
  // find the line as that one left it (at 38400 baud). So the one-shot run
  // waits until the unit has ended the server's session, as a user's next
  // program comes long after the last one has gone.
  ASSERT_TRUE(UnitEndedSession(unit, 1)) << unit.Stderr();
  // The one-shot program over the same pty: a warm start (no reset of the
  // link and no switch to 38400 baud), and the level it reads.
  std::string text;
  const int status = OneShotOverPty(dir, link, &text);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 48) << text << "\n" << unit.Stderr();
  EXPECT_NE(text.find("A TQ-1000e was found at port 3f8"), std::string::npos) << text;
  EXPECT_EQ(text.find("0d, ae, 03, "), std::string::npos) << text;
  EXPECT_EQ(unit.Stop(SIGTERM), 0);
}

// The pty-served unit outlives a server killed at 38400 baud: the unit
// stays at that rate, and the next one-shot run and the next server find it.
TEST(Daemon, APtyUnitOutlivesAServerKilledAt38400) {
  TempDir dir;
  const std::string link = dir.File("unit");
  Daemon unit({"--serve-pty", link, "--model", "266", "--meter", "42=100", "--state", dir.File("unit.state"),
               "--log", dir.File("unit.log")},
              dir.File("unit.err"), TESS_SIM_BINARY);
  ASSERT_TRUE(unit.ready) << unit.Stderr();
  const std::vector<std::string> server = {"--sim", "--tty", "com1=" + link, "--port", "1"};
  {
    // Cold: the reset handshake takes the link to 38400; killed there.
    Daemon d(server, dir.File("err"));
    ASSERT_TRUE(d.ready) << d.Stderr();
    Client c;
    ASSERT_TRUE(d.Connect(&c));
    Reply r;
    ASSERT_TRUE(c.Ask("F 100000000", &r)) << d.Stderr() << unit.Stderr();
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(d.Stop(SIGKILL), 128 + SIGKILL);
  }
  ASSERT_TRUE(UnitEndedSession(unit, 1)) << unit.Stderr();
  std::string text;
  const int status = OneShotOverPty(dir, link, &text);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 48) << text << "\n" << unit.Stderr();
  EXPECT_NE(text.find("A TQ-1000e was found at port 3f8"), std::string::npos) << text;
  ASSERT_TRUE(UnitEndedSession(unit, 2)) << unit.Stderr();
  {
    Daemon d(server, dir.File("err2"));
    ASSERT_TRUE(d.ready) << d.Stderr();
    Client c;
    ASSERT_TRUE(d.Connect(&c));
    Reply r;
    ASSERT_TRUE(c.Ask("F 100000000", &r)) << d.Stderr() << unit.Stderr();
    EXPECT_EQ(r.code, 0);
    ASSERT_TRUE(c.Ask("l RAWSTR", &r));
    EXPECT_EQ(r.Value("Level Value"), "48");
    EXPECT_EQ(d.Stop(SIGTERM), 0) << d.Stderr();
  }
  EXPECT_EQ(unit.Stop(SIGTERM), 0);
  std::ifstream logIn(dir.File("unit.log"));
  const std::string log((std::istreambuf_iterator<char>(logIn)), std::istreambuf_iterator<char>());
  // The killed server's 38400 was still in force when the next client came.
  EXPECT_EQ(log.find("new session"), std::string::npos);
  EXPECT_NE(log.find("# baud 38400"), std::string::npos);
}

// One process at a time on a serial line: a second server, or a one-shot run,
// on the pty the first server holds is refused with the holder named, and the
// first carries on untouched.
TEST(Daemon, ASecondUserOfTheLineIsRefused) {
  TempDir dir;
  setenv("TESSCTL_LOCK_DIR", dir.path.c_str(), 1);
  const std::string link = dir.File("unit");
  Daemon unit({"--serve-pty", link, "--model", "266", "--meter", "42=100"}, dir.File("unit.err"), TESS_SIM_BINARY);
  ASSERT_TRUE(unit.ready) << unit.Stderr();
  Daemon first({"--sim", "--tty", "com1=" + link, "--port", "1"}, dir.File("first.err"));
  ASSERT_TRUE(first.ready) << first.Stderr();
  {
    Daemon second({"--sim", "--tty", "com1=" + link, "--port", "1"}, dir.File("second.err"));
    EXPECT_FALSE(second.ready);
    EXPECT_EQ(second.Wait(10000), 255);
    EXPECT_NE(second.Stderr().find("in use by tessctld (pid "), std::string::npos) << second.Stderr();
  }
  std::string text;
  const int status = OneShotOverPty(dir, link, &text);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 255) << text;
  Client c;
  ASSERT_TRUE(first.Connect(&c));
  Reply r;
  ASSERT_TRUE(c.Ask("F 100000000", &r)) << first.Stderr();
  EXPECT_EQ(r.code, 0);
  ASSERT_TRUE(c.Ask("M AM 0", &r));
  ASSERT_TRUE(c.Ask("l RAWSTR", &r));
  EXPECT_EQ(r.Value("Level Value"), "48");
  EXPECT_EQ(first.Stop(), 0);
  EXPECT_EQ(unit.Stop(), 0);
  unsetenv("TESSCTL_LOCK_DIR");
}

}  // namespace
}  // namespace tess::test
