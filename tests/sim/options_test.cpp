// tessctl-sim's options: what each configures, strict refusal of bad
// values, and where the program's own arguments begin. The last tests run
// the tessctl-sim binary itself for what it prints where, and its exit status.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "sim/rig.h"
#include "support/sim_run.h"

extern char** environ;

namespace tess::test {
namespace {

struct Parsed {
  int first;
  sim::SimOptions options;
  std::string error;
};

Parsed Parse(std::vector<std::string> args) {
  args.insert(args.begin(), "tessctl-sim");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  Parsed p;
  p.first = sim::ParseSimOptions(static_cast<int>(argv.size()), argv.data(), &p.options, &p.error);
  return p;
}

TEST(SimOptions, Defaults) {
  Parsed p = Parse({});
  EXPECT_EQ(p.first, 1);
  EXPECT_EQ(p.options.model, 266);
  EXPECT_EQ(p.options.cardBase, 0x180);
  EXPECT_EQ(p.options.comPort, 0);
  EXPECT_EQ(p.options.comPorts, (std::vector<int>{1, 2}));
  EXPECT_TRUE(p.options.faults == sim::Faults{});
}

TEST(SimOptions, EachOptionSetsItsField) {
  struct Case {
    std::vector<std::string> args;
    std::function<bool(const sim::SimOptions&)> check;
  };
  const Case cases[] = {
      {{"--model", "768"}, [](const auto& o) { return o.model == 768 && o.modelGiven; }},
      {{"--at", "1b8"}, [](const auto& o) { return o.cardBase == 0x1B8 && o.comPort == 0; }},
      {{"--at", "COM3"}, [](const auto& o) { return o.comPort == 3; }},
      {{"--none", "--us", "--announce", "--realtime"},
       [](const auto& o) { return o.none && o.us && o.announce && o.realtime; }},
      {{"--xtal", "25.6"}, [](const auto& o) { return o.xtalKHz == 25600; }},
      {{"--warm", "--model", "4321"}, [](const auto& o) { return o.warm && o.model == 4321; }},
      {{"--model", "0", "--warm"}, [](const auto& o) { return o.warm && o.model == 0; }},
      {{"--meter", "42=236", "--meter", "10=0x07", "--meter=42=1"},
       [](const auto& o) { return o.meter.at(0x42) == 1 && o.meter.at(0x10) == 7 && o.meter.size() == 2; }},
      {{"--ticks", "0x1800AF"}, [](const auto& o) { return o.ticks == 0x1800AF; }},
      {{"--ticks", "4294967295"}, [](const auto& o) { return o.ticks == 0xFFFFFFFFu; }},
      {{"--version-text", ""}, [](const auto& o) { return o.versionTextGiven && o.versionText.empty(); }},
      {{"--id", "9"}, [](const auto& o) { return o.idByte == 9; }},
      {{"--com-ports", "4,1"}, [](const auto& o) { return o.comPorts == std::vector<int>{4, 1}; }},
      {{"--com-ports", ""}, [](const auto& o) { return o.comPorts.empty(); }},
      // The unit's port joins the default ones; a list of one's own is the
      // whole table (a port not fitted).
      {{"--at", "com3"}, [](const auto& o) { return o.comPorts == std::vector<int>{1, 2, 3}; }},
      {{"--at", "com2"}, [](const auto& o) { return o.comPorts == std::vector<int>{1, 2}; }},
      {{"--at", "com4", "--com-ports", "1"}, [](const auto& o) { return o.comPorts == std::vector<int>{1}; }},
      // A host tty is the receiver: no virtual one elsewhere, unless --at
      // places one.
      {{"--tty", "com1=/tmp/y"}, [](const auto& o) { return o.none; }},
      {{"--tty", "com1=/tmp/y", "--at", "com2"}, [](const auto& o) { return !o.none && o.comPort == 2; }},
      {{"--at", "188", "--tty", "com1=/tmp/y"}, [](const auto& o) { return !o.none && o.cardBase == 0x188; }},
      {{"--irq", "5"}, [](const auto& o) { return o.irq == 5; }},
      {{"--fault", "silent", "--fault", "cut-after=12", "--fault", "plain-echo"},
       [](const auto& o) {
         return o.faults == sim::Faults{.silent = true, .cutAfter = 12, .plainEcho = true};
       }},
      {{"--tty", "com2=/tmp/x", "--tty", "com1=/tmp/y"},
       [](const auto& o) { return o.ttys.at(2) == "/tmp/x" && o.ttys.at(1) == "/tmp/y"; }},
      {{"--state", "s", "--log", "l", "--program", "p", "--serve-pty", "q", "--scene", "b"},
       [](const auto& o) {
         return o.stateFile == "s" && o.logFile == "l" && o.programPath == "p" && o.servePty == "q" && o.scene == "b";
       }},
  };
  for (const Case& c : cases) {
    Parsed p = Parse(c.args);
    ASSERT_EQ(p.first, static_cast<int>(c.args.size()) + 1) << c.args[0] << ": " << p.error;
    EXPECT_TRUE(c.check(p.options)) << c.args[0];
  }
}

TEST(SimOptions, BadOptionsAreRefusedWithOneLine) {
  const std::vector<std::vector<std::string>> cases = {
      {"--model", "999"},          {"--model", "266x"},       {"--model", "-266"},
      {"--model", "65536", "--warm"}, {"--model"},            {"--model", ""},
      {"--at", "184"},             {"--at", "1c0"},           {"--at", "178"},
      {"--at", "com5"},            {"--at", "com0"},          {"--at", ""},
      {"--xtal", "12.80"},         {"--xtal", "25"},          {"--meter", "43=1"},
      {"--meter", "42=256"},       {"--meter", "42"},         {"--meter", "=1"},
      {"--meter", "42=-1"},        {"--ticks", "4294967296"}, {"--ticks", "0x"},
      {"--id", "256"},             {"--com-ports", "1,1"},    {"--com-ports", "5"},
      {"--com-ports", "1,"},       {"--com-ports", ",1"},     {"--irq", "16"},
      {"--irq", "1"},              {"--fault", "loud"},       {"--fault", "cut-after="},
      {"--fault", "cut-after=x"},  {"--fault", "garbage"},    {"--fault", "silent=1"},
      {"--tty", "com2"},           {"--tty", "com9=/x"},      {"--tty", "com1=/a", "--tty", "com1=/b"},
      {"--state", ""},             {"--bogus"},               {"--us=1"},
      {"--help=me"},               {"--version-text", std::string(256, 'x')},
      // A value of "--" is the end of the options, not a file named "--".
      {"--log", "--", "/Q"},       {"--log=--"},              {"--state", "--"},
  };
  for (const auto& args : cases) {
    Parsed p = Parse(args);
    EXPECT_EQ(p.first, -1) << args[0] << " " << (args.size() > 1 ? args[1] : "");
    EXPECT_FALSE(p.error.empty()) << args[0];
    EXPECT_EQ(p.error.find('\n'), std::string::npos) << p.error;
  }
}

TEST(SimOptions, ProgramArgumentsBeginAfterTheOptions) {
  Parsed bare = Parse({"--model", "306", "--", "/F:7", "--us"});
  EXPECT_EQ(bare.first, 4);
  EXPECT_FALSE(bare.options.us);  // after "--": the program's
  Parsed first = Parse({"--warm", "/Q", "--us"});
  EXPECT_EQ(first.first, 2);
  EXPECT_FALSE(first.options.us);
  Parsed dash = Parse({"--us", "-dx", "--", "x"});
  EXPECT_EQ(dash.first, 2);
  Parsed none = Parse({"--us", "--"});
  EXPECT_EQ(none.first, 3);
}

TEST(SimOptions, HelpListsEveryOption) {
  Parsed p = Parse({"--model", "266", "--help"});
  EXPECT_EQ(p.first, -2);
  EXPECT_EQ(p.error, sim::SimHelpText());
  for (const char* name : {"--model", "--at", "--none", "--us", "--xtal", "--announce", "--warm", "--state",
                           "--meter", "--log", "--program", "--ticks", "--version-text", "--id", "--com-ports",
                           "--irq", "--fault", "--tty", "--realtime", "--serve-pty", "--scene", "--help"}) {
    EXPECT_NE(p.error.find(name), std::string::npos) << name;
  }
}

// ---- The binary -----------------------------------------------------------

struct BinaryRun {
  int exitCode = -1;
  std::string out;
  std::string err;
};

std::string Slurp(const std::string& path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// `closeStdout`: the program starts with descriptor 1 closed.
BinaryRun RunBinary(const TempDir& dir, std::vector<std::string> args, bool closeStdout = false) {
  args.insert(args.begin(), TESS_SIM_BINARY);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::string out = dir.File("stdout"), err = dir.File("stderr");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (closeStdout) {
    posix_spawn_file_actions_addclose(&actions, 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  BinaryRun r;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status)) r.exitCode = WEXITSTATUS(status);
  }
  posix_spawn_file_actions_destroy(&actions);
  r.out = Slurp(out);
  r.err = Slurp(err);
  return r;
}

int Lines(const std::string& text) {
  int n = 0;
  for (char c : text) n += c == '\n';
  return n;
}

TEST(SimBinary, BadOptionIsOneLineOnStandardErrorAndStatus255) {
  TempDir dir;
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--model", "999"}, {"--frobnicate"}, {"--at"}}) {
    BinaryRun r = RunBinary(dir, args);
    EXPECT_EQ(r.exitCode, 255) << args[0];
    EXPECT_EQ(r.out, "") << args[0];
    EXPECT_EQ(Lines(r.err), 1) << r.err;
    EXPECT_EQ(r.err.rfind("tessctl-sim: ", 0), 0u) << r.err;
  }
}

TEST(SimBinary, DamagedStateFileIsAnErrorNotACrash) {
  TempDir dir;
  std::string state = dir.File("rx.state");
  std::ofstream(state) << "tessctl-sim receiver state 1\nrunning 7\n";
  BinaryRun r = RunBinary(dir, {"--state", state, "--program", dir.File("T.EXE")});
  EXPECT_EQ(r.exitCode, 255);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(Lines(r.err), 1) << r.err;
  EXPECT_FALSE(std::filesystem::exists(dir.File("tessctl.ini")));  // the program never ran
}

TEST(SimBinary, StandardOutputIsTheProgramsAndTheStatusItsOwn) {
  TempDir dir;
  BinaryRun r = RunBinary(dir, {"--model", "266", "--meter", "42=100", "--program", dir.File("T.EXE"), "--",
                                "/F:100", "/M:AM", "/N"});
  EXPECT_EQ(r.exitCode, 48);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(Contains(r.out, "A TQ-1000i was found at port 180\n")) << r.out;
  EXPECT_EQ(r.out.find("Tessaro (R)"), std::string::npos);  // /N
  EXPECT_TRUE(std::filesystem::exists(dir.File("tessctl.ini")));

  BinaryRun help = RunBinary(dir, {"--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_EQ(help.out, sim::SimHelpText());
}

// Started with standard output closed, the first file the run opens (the
// byte log) would become descriptor 1 and take the program's output.
TEST(SimBinary, ClosedStandardOutputDoesNotLandInTheLog) {
  TempDir dir;
  const std::string log = dir.File("run.log");
  BinaryRun r = RunBinary(dir, {"--log", log, "--program", dir.File("T.EXE"), "--", "/F:100", "/M:AM"}, true);
  EXPECT_EQ(r.exitCode, 48) << r.err;
  const std::string text = Slurp(log);
  EXPECT_TRUE(Contains(text, " > ")) << text.substr(0, 200);
  EXPECT_FALSE(Contains(text, "Tessaro")) << text.substr(0, 200);
}

// Files the simulator cannot write are said, one line each; a log that
// cannot be made stops the run before it starts, a state that cannot be
// saved leaves the program's status alone. Control bytes an option carried
// are shown escaped.
TEST(SimBinary, UnwritableLogAndStateAreSaidInOneLineEach) {
  TempDir dir;
  const std::string program = dir.File("T.EXE");
  BinaryRun full = RunBinary(dir, {"--log", "/dev/full", "--program", program, "--", "/F:100"});
  EXPECT_EQ(full.exitCode, 255);
  EXPECT_EQ(full.err, "tessctl-sim: log file /dev/full is not a regular file\n");

  const std::string missing = dir.File("no/such/dir/rx.state");
  BinaryRun state = RunBinary(dir, {"--state", missing, "--program", program, "--", "/F:100", "/M:AM"});
  EXPECT_EQ(state.exitCode, 48);
  EXPECT_EQ(state.err, "tessctl-sim: state file " + missing +
                           " cannot be written: No such file or directory; the receiver's state is not saved\n");

  // The log refused, the run never starts: one line, with the name's
  // control bytes escaped.
  BinaryRun both = RunBinary(dir, {"--state", missing, "--log", dir.File("no/x\x1b[2Jy"), "--program", program, "--",
                                   "/F:100"});
  EXPECT_EQ(both.exitCode, 255);
  EXPECT_EQ(both.err, "tessctl-sim: log file " + dir.File("no/x\\x1b[2Jy") + " cannot be written: No such file or directory\n");

  BinaryRun escaped = RunBinary(dir, {"--model", "2\x1b]0;owned\x07"});
  EXPECT_EQ(escaped.exitCode, 255);
  EXPECT_EQ(escaped.err, "tessctl-sim: bad --model \"2\\x1b]0;owned\\x07\" (a decimal model code)\n");
}

}  // namespace
}  // namespace tess::test
