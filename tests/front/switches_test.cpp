// The switch parser: every switch form, what it stores, what it refuses, and
// what it prints when it refuses; the usage text; the 32-bit number readers
// that keep the switches' meaning on a 64-bit host.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "front/front.h"
#include "front_fixtures.h"

namespace tess::test {
namespace {

const char kUsage[] =
    "Usage: TESSCTL [commands]\n\n"
    "  Commands:      [] = optional, <> = required, {} = one of enclosed values\n\n"
    "    /P[ort]:<n>[,<irq>]   = port to use, 1-4 = serial port, 180-1b8 = internal\n"
    "    /F[req]:<n>[{k,M,G}][Hz] = frequency to set (default unit is MHz)\n"
    "    /M[ode]:<mode>        = mode to set, modes include:\n"
    "                              C[W],A[M],[FM]N,[FM]W,L[SB],U[SB],[FM]M,[FM]6\n"
    "    /V[ol]:<n>            = volume to set (from 0 to 31)\n"
    "    /D[x]                 = set attenuator to DX mode (off)\n"
    "    /L[ocal]              = set attenuator to Local mode (on)\n"
    "    /POW[er]:{ON,OFF}     = set power state (on or off)\n"
    "    /MU[te]:{ON,OFF}      = set mute state\n"
    "    /I[fshift]:<n>        = set IF shift value (not on TQ-1000)\n"
    "    /B[fo]:<n>            = set BFO offset (on TQ-1000)\n"
    "    /A[gc]:{ON,OFF}       = set AGC state (on TQ-2000 and TQ-3500+)\n"
    "    /G[ain]:<n>           = set manual IF gain (on TQ-2000 and TQ-3500+)\n"
    "    /N[ologo]             = suppress copyright message\n"
    "    /Q[uiet]              = do not display any messages\n"
    "    /?, /H[elp]           = show this help message\n";

std::string BadSwitchText(const std::string& argument) {
  return "Unrecogized parameter on the command line: \"" + argument + "\"\n\n" + kUsage;
}

// Every field starts at a value no switch produces, so that a switch that
// stores the default (/D, /MU:OFF) is still seen, and a stray write to
// another field shows up.
constexpr CommandSettings kBaseline = {.port = 77, .irq = 77, .frequency = 77, .mode = 77, .volume = 77,
                                       .mute = 77, .atten = 77, .power = 77, .bfo = 77, .ifShift = 77,
                                       .agc = 77, .ifGain = 77, .showLogo = 77, .quiet = 77};

enum class Outcome { kStored, kRefused, kUsageOnly };

struct SwitchCase {
  const char* argument;
  Outcome outcome;
  void (*expect)(CommandSettings&);  // changes from kBaseline; nullptr: none
};

void PrintTo(const SwitchCase& c, std::ostream* os) { *os << c.argument; }

// Shorthands for the expected changes.
#define SETS(...) [](CommandSettings& s) { __VA_ARGS__; }

const SwitchCase kSwitchCases[] = {
    // Frequency: units, what may follow them, rounding, limits.
    {"/F:145.5", Outcome::kStored, SETS(s.frequency = 145500000)},
    {"/F:7.05MHz", Outcome::kStored, SETS(s.frequency = 7050000)},
    {"/f:7050k", Outcome::kStored, SETS(s.frequency = 7050000)},
    {"/F:7050kHz", Outcome::kStored, SETS(s.frequency = 7050000)},
    {"/FREQ:7.05m", Outcome::kStored, SETS(s.frequency = 7050000)},
    {"-fre:1.5G", Outcome::kStored, SETS(s.frequency = 1500000000)},
    {"/F:1.5ghz", Outcome::kStored, SETS(s.frequency = 1500000000)},
    {"/F:100000Hz", Outcome::kStored, SETS(s.frequency = 100000)},
    {"/F:100000h", Outcome::kStored, SETS(s.frequency = 100000)},
    {"/F:100000hzz", Outcome::kStored, SETS(s.frequency = 100000)},
    {"/F:1e2", Outcome::kStored, SETS(s.frequency = 100000000)},
    {"/F: 7.05", Outcome::kStored, SETS(s.frequency = 7050000)},
    {"/F:2.5h", Outcome::kStored, SETS(s.frequency = 3)},
    {"/F:2.4999h", Outcome::kStored, SETS(s.frequency = 2)},
    {"/F:2099.9999996M", Outcome::kStored, SETS(s.frequency = 2100000000)},
    {"/F:7050kz", Outcome::kRefused, nullptr},
    {"/F:7050khz2", Outcome::kRefused, nullptr},
    {"/F:7050hx", Outcome::kRefused, nullptr},
    {"/F:7.05mhzz", Outcome::kRefused, nullptr},
    {"/F:2.1G", Outcome::kRefused, nullptr},
    {"/F:2100", Outcome::kRefused, nullptr},
    {"/F:0", Outcome::kRefused, nullptr},
    {"/F:-5", Outcome::kRefused, nullptr},
    {"/F:", Outcome::kRefused, nullptr},
    {"/F:abc", Outcome::kRefused, nullptr},
    {"/F:0x10", Outcome::kRefused, nullptr},  // no hexadecimal floats
    {"/F:inf", Outcome::kRefused, nullptr},
    {"/F:nan", Outcome::kRefused, nullptr},
    {"/F:1e999", Outcome::kRefused, nullptr},
    {"/FREQS:7", Outcome::kRefused, nullptr},
    {"/F7.05", Outcome::kRefused, nullptr},

    // Mode and mute share the letter m.
    {"/M:USB", Outcome::kStored, SETS(s.mode = 5)},
    {"/M:u", Outcome::kStored, SETS(s.mode = 5)},
    {"/MO:lsb", Outcome::kStored, SETS(s.mode = 4)},
    {"/MODE:cw", Outcome::kStored, SETS(s.mode = 0)},
    {"/m:A", Outcome::kStored, SETS(s.mode = 1)},
    {"/M:fmn", Outcome::kStored, SETS(s.mode = 2)},
    {"/M:w", Outcome::kStored, SETS(s.mode = 3)},
    {"/M:FMM", Outcome::kStored, SETS(s.mode = 6)},
    {"/M:6", Outcome::kStored, SETS(s.mode = 7)},
    {"/MU:ON", Outcome::kStored, SETS(s.mute = 1)},
    {"/MUTE:off", Outcome::kStored, SETS(s.mute = 0)},
    {"/MU:usb", Outcome::kRefused, nullptr},  // mute does not fall back to mode
    {"/M:ON", Outcome::kRefused, nullptr},
    {"/M:usbx", Outcome::kRefused, nullptr},
    {"/M:", Outcome::kRefused, nullptr},
    {"/MODES:am", Outcome::kRefused, nullptr},
    {"/MUTES:on", Outcome::kRefused, nullptr},
    {"/M", Outcome::kRefused, nullptr},

    // Port and power share the letter p.
    {"/P:180", Outcome::kStored, SETS(s.port = 0x180)},
    {"/P:1B8", Outcome::kStored, SETS(s.port = 0x1B8)},
    {"/P:0x188", Outcome::kStored, SETS(s.port = 0x188)},
    {"/port:2", Outcome::kStored, SETS(s.port = 2)},
    {"/P:0", Outcome::kStored, SETS(s.port = 0)},
    {"/P:2,5", Outcome::kStored, SETS(s.port = 2; s.irq = 5)},
    {"/P:1,3", Outcome::kStored, SETS(s.port = 1; s.irq = 3)},
    {"/P:4,15", Outcome::kStored, SETS(s.port = 4; s.irq = 15)},
    {"/P:184", Outcome::kRefused, nullptr},
    {"/P:5", Outcome::kRefused, nullptr},
    {"/P:178", Outcome::kRefused, nullptr},
    {"/P:1C0", Outcome::kRefused, nullptr},
    {"/P:-1", Outcome::kRefused, nullptr},
    {"/P:180x", Outcome::kRefused, nullptr},
    {"/P:100000180", Outcome::kRefused, nullptr},  // saturates; never wraps to 0x180
    // A bad line leaves the port stored; the run ends anyway.
    {"/P:2,2", Outcome::kRefused, SETS(s.port = 2)},
    {"/P:2,16", Outcome::kRefused, SETS(s.port = 2)},
    {"/P:2,", Outcome::kRefused, SETS(s.port = 2)},
    {"/P:2,5x", Outcome::kRefused, SETS(s.port = 2)},
    {"/PO:ON", Outcome::kRefused, nullptr},  // taken as a port
    {"/POW:ON", Outcome::kStored, SETS(s.power = 1)},
    {"/power:off", Outcome::kStored, SETS(s.power = 0)},
    {"/POW:1", Outcome::kRefused, nullptr},
    {"/POWERS:on", Outcome::kRefused, nullptr},

    // Volume, BFO and IF shift: any number, kept as its low 16 bits.
    {"/V:", Outcome::kStored, SETS(s.volume = 0)},
    {"/V:40", Outcome::kStored, SETS(s.volume = 40)},
    {"/V:-3", Outcome::kStored, SETS(s.volume = -3)},
    {"/VOLUME:+7", Outcome::kStored, SETS(s.volume = 7)},
    {"/V:65541", Outcome::kStored, SETS(s.volume = 5)},
    {"/V:4294967301", Outcome::kStored, SETS(s.volume = -1)},  // saturates at 2^31-1 first
    {"/V:5x", Outcome::kRefused, nullptr},
    {"/V:5 ", Outcome::kRefused, nullptr},
    {"/V: ", Outcome::kRefused, nullptr},
    {"/V:-", Outcome::kRefused, nullptr},
    {"/VOLUMES:5", Outcome::kRefused, nullptr},
    {"/B:-500", Outcome::kStored, SETS(s.bfo = -500)},
    {"/BFO:70000", Outcome::kStored, SETS(s.bfo = 4464)},
    {"/I:300", Outcome::kStored, SETS(s.ifShift = 300)},
    {"/IFSHIFT:-20", Outcome::kStored, SETS(s.ifShift = -20)},
    {"/IFS:1.5", Outcome::kRefused, nullptr},
    {"/IFSHIFTS:1", Outcome::kRefused, nullptr},

    // Gain: range checked on the whole 32-bit number.
    {"/G:100", Outcome::kStored, SETS(s.ifGain = 100)},
    {"/GAIN:0", Outcome::kStored, SETS(s.ifGain = 0)},
    {"/G:101", Outcome::kRefused, nullptr},
    {"/G:-1", Outcome::kRefused, nullptr},
    {"/G:65636", Outcome::kRefused, nullptr},
    {"/G:4294967396", Outcome::kRefused, nullptr},

    // Bare switches.
    {"/D", Outcome::kStored, SETS(s.atten = 0)},
    {"/DX", Outcome::kStored, SETS(s.atten = 0)},
    {"-dx", Outcome::kStored, SETS(s.atten = 0)},
    {"/L", Outcome::kStored, SETS(s.atten = 1)},
    {"/LOCAL", Outcome::kStored, SETS(s.atten = 1)},
    {"/N", Outcome::kStored, SETS(s.showLogo = 0)},
    {"/nologo", Outcome::kStored, SETS(s.showLogo = 0)},
    {"/Q", Outcome::kStored, SETS(s.quiet = 1)},
    {"-Quiet", Outcome::kStored, SETS(s.quiet = 1)},
    {"/DXX", Outcome::kRefused, nullptr},
    {"/D:X", Outcome::kRefused, nullptr},
    {"/LOCALS", Outcome::kRefused, nullptr},
    {"/QUIETLY", Outcome::kRefused, nullptr},
    {"/NOLOGO:1", Outcome::kRefused, nullptr},

    // Help.
    {"/?", Outcome::kUsageOnly, nullptr},
    {"-?", Outcome::kUsageOnly, nullptr},
    {"/H", Outcome::kUsageOnly, nullptr},
    {"/help", Outcome::kUsageOnly, nullptr},
    {"/??", Outcome::kRefused, nullptr},
    {"/helpme", Outcome::kRefused, nullptr},

    // No such switch.
    {"/A:ON", Outcome::kRefused, nullptr},
    {"/X", Outcome::kRefused, nullptr},
    {"/", Outcome::kRefused, nullptr},
    {"-", Outcome::kRefused, nullptr},
    {"/\xc4:1", Outcome::kRefused, nullptr},
};

#undef SETS

class ParseSwitchTest : public FrontTest, public ::testing::WithParamInterface<SwitchCase> {};

TEST_P(ParseSwitchTest, StoresOrRefuses) {
  const SwitchCase& c = GetParam();
  g_commandSettings = kBaseline;
  CommandSettings expected = kBaseline;
  if (c.expect != nullptr) c.expect(expected);

  const int16_t result = ParseSwitch(c.argument);

  EXPECT_EQ(result, c.outcome == Outcome::kStored ? 1 : 0);
  switch (c.outcome) {
    case Outcome::kStored: EXPECT_EQ(out_.text, ""); break;
    case Outcome::kRefused: EXPECT_EQ(out_.text, BadSwitchText(c.argument)); break;
    case Outcome::kUsageOnly: EXPECT_EQ(out_.text, kUsage); break;
  }
  EXPECT_TRUE(g_commandSettings == expected);
}

INSTANTIATE_TEST_SUITE_P(Switches, ParseSwitchTest, ::testing::ValuesIn(kSwitchCases));

TEST_F(FrontTest, BadSwitchMessageShowsTheArgumentAsTyped) {
  ReportBadSwitch("Fm:Usb");
  EXPECT_EQ(out_.text, "Unrecogized parameter on the command line: \"Fm:Usb\"\n\n" + std::string(kUsage));
}

// The working copy holds 79 characters. A longer switch is refused whole and
// reported in full; cutting it to 79 characters would have made this one
// the valid /V:7.
TEST_F(FrontTest, SwitchLongerThanTheWorkingCopyIsRefused) {
  const std::string fits = "/V:" + std::string(kMaxSwitchText - 3, '0') + "7";
  ASSERT_EQ(fits.size() - 1, kMaxSwitchText);
  EXPECT_EQ(ParseSwitch(fits.c_str()), 1);
  EXPECT_EQ(g_commandSettings.volume, 7);
  EXPECT_EQ(out_.text, "");

  ResetCommandSettings();
  const std::string tooLong = fits + "x";
  EXPECT_EQ(ParseSwitch(tooLong.c_str()), 0);
  EXPECT_EQ(g_commandSettings.volume, 5);
  EXPECT_EQ(out_.text, BadSwitchText(tooLong));

  out_.text.clear();
  const std::string huge = "/F:7.05" + std::string(4000, ' ');
  EXPECT_EQ(ParseSwitch(huge.c_str()), 0);
  EXPECT_EQ(out_.text, BadSwitchText(huge));
}

struct LongCase {
  const char* text;
  int base;
  int32_t value;
  size_t consumed;  // characters up to where reading stopped
};

// strtol with the DOS long: saturates at 32 bits, and reads 0x only in front
// of a hex digit.
TEST(DosNumbers, StrToLong32) {
  const LongCase cases[] = {
      {"2147483647", 10, 2147483647, 10},
      {"2147483648", 10, 2147483647, 10},
      {"99999999999999999999", 10, 2147483647, 20},
      {"-2147483648", 10, INT32_MIN, 11},
      {"-2147483649", 10, INT32_MIN, 11},
      {"4294967301", 10, 2147483647, 10},
      {"7fffffff", 16, 2147483647, 8},
      {"80000000", 16, 2147483647, 8},
      {"-80000000", 16, INT32_MIN, 9},
      {"100000180", 16, 2147483647, 9},
      {"0x1B8", 16, 0x1B8, 5},
      {"0X1b8,5", 16, 0x1B8, 5},
      {"0xg", 16, 0, 1},
      {"  -12ab", 10, -12, 5},
      {"\t+7", 10, 7, 3},
      {"", 10, 0, 0},
      {"+", 10, 0, 0},
      {"  ", 10, 0, 0},
      {"- 1", 10, 0, 0},
      {"017", 0, 15, 3},
      {"0x11", 0, 17, 4},
  };
  for (const LongCase& c : cases) {
    const char* end = nullptr;
    EXPECT_EQ(StrToLong32(c.text, &end, c.base), c.value) << c.text;
    EXPECT_EQ(static_cast<size_t>(end - c.text), c.consumed) << c.text;
  }
  EXPECT_EQ(AtoLong32("12abc"), 12);
  EXPECT_EQ(AtoLong32("loud"), 0);
  EXPECT_EQ(AtoLong32("4294967305"), 2147483647);
}

struct DoubleCase {
  const char* text;
  double value;
  size_t consumed;
};

// strtod on decimal text only, as the DOS run-time reads it.
TEST(DosNumbers, StrToDouble) {
  const DoubleCase cases[] = {
      {"7.05MHz", 7.05, 4}, {".5", 0.5, 2},       {"5.", 5.0, 2},        {" -2.5e-1x", -0.25, 8},
      {"1e", 1.0, 1},       {"1e+", 1.0, 1},      {"1E3", 1000.0, 3},    {"0x10", 0.0, 1},
      {"inf", 0.0, 0},      {"nan", 0.0, 0},      {".", 0.0, 0},         {"-", 0.0, 0},
      {"", 0.0, 0},         {"+.e5", 0.0, 0},
  };
  for (const DoubleCase& c : cases) {
    const char* end = nullptr;
    EXPECT_EQ(StrToDouble(c.text, &end), c.value) << c.text;
    EXPECT_EQ(static_cast<size_t>(end - c.text), c.consumed) << c.text;
  }
}

}  // namespace
}  // namespace tess::test
