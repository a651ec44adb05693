// The channel files in their three layouts: what a file of the programming
// tool and a bookmarks file of the SDR program turn into, that each comes
// back the same through an export, that this program's own file keeps
// every field (quotes, commas and spaces in names included), and that a bad
// line is named with its number while the lines around it are read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "memories/memories.h"
#include "platform/data_files.h"
#include "platform/files.h"

namespace tess::memories {
namespace {

const char kChirpFile[] =
    "Location,Name,Frequency,Duplex,Offset,Tone,rToneFreq,cToneFreq,DtcsCode,DtcsPolarity,RxDtcsCode,CrossMode,Mode,"
    "TStep,Skip,Power,Comment,URCALL,RPT1CALL,RPT2CALL,DVCODE\r\n"
    "0,CALL,146.520000,,0.000000,,88.5,88.5,023,NN,023,Tone->Tone,FM,5.00,,50W,National calling,,,,\r\n"
    "1,RPT1,147.090000,+,0.600000,Tone,100.0,88.5,023,NN,023,Tone->Tone,FM,15.00,,50W,,,,,\r\n"
    "2,PMR 1,446.006250,,0.000000,,88.5,88.5,023,NN,023,Tone->Tone,NFM,6.25,S,0.5W,,,,,\r\n"
    "3,AIR,118.100000,off,0.000000,,88.5,88.5,023,NN,023,Tone->Tone,AM,25.00,P,50W,Tower,,,,\r\n"
    "4,BCAST,101.500000,off,0.000000,,88.5,88.5,023,NN,023,Tone->Tone,WFM,100.00,,50W,,,,,\r\n"
    "5,SSB,14.200000,,0.000000,,88.5,88.5,023,NN,023,Tone->Tone,USB,1.00,,50W,\"20 m, phone\",,,,\r\n";

const char kGqrxFile[] =
    "# Tag name          ;  color\n"
    "Untagged            ; #c0c0c0\n"
    "Air                 ; #ffaa00\n"
    "Marine              ; #00ff00\n"
    "\n"
    "# Frequency ; Name                     ; Modulation          ;  Bandwidth; Tags\n"
    "   118100000; Tower                    ; AM                  ;      10000; Air\n"
    "   156800000; Channel 16               ; Narrow FM           ;      10000; Untagged,Marine\n"
    "   101500000; Radio                    ; WFM (stereo)        ;     160000; Untagged\n"
    "     7074000; FT8                      ; USB                 ;       2800; \n"
    "     7030000; QRP                      ; CW-U                ;        500; Untagged\n";

Channel Make(uint32_t number, std::string name, uint64_t hz, int16_t mode) {
  Channel ch;
  ch.number = number;
  ch.name = std::move(name);
  ch.hz = hz;
  ch.mode = mode;
  return ch;
}

// 0 CW 1 AM 2 FMN 3 FMW 4 LSB 5 USB 6 FMM 7 FM6
TEST(ChirpFile, ReadsLocationNameFrequencyModeStepSkipAndComment) {
  const Parsed parsed = Parse(kChirpFile, Format::kChirp);
  ASSERT_TRUE(parsed.whole()) << parsed.problems[0].line << ": " << parsed.problems[0].what;
  ASSERT_EQ(parsed.channels.size(), 6u);
  const std::vector<Channel>& c = parsed.channels;
  EXPECT_EQ(c[0].number, 0u);
  EXPECT_EQ(c[0].name, "CALL");
  EXPECT_EQ(c[0].hz, 146520000u);
  EXPECT_EQ(c[0].mode, 2);
  EXPECT_EQ(c[0].stepHz, 5000u);
  EXPECT_EQ(c[0].comment, "National calling");
  // A repeater's input offset is where the radio transmits; the receiver
  // listens on the output.
  EXPECT_EQ(c[1].hz, 147090000u);
  EXPECT_EQ(c[2].hz, 446006250u) << "six decimals of MHz are whole Hz";
  EXPECT_EQ(c[2].stepHz, 6250u);
  EXPECT_EQ(c[2].mode, 2) << "NFM";
  EXPECT_TRUE(c[2].lockout) << "Skip S";
  EXPECT_FALSE(c[2].priority);
  EXPECT_TRUE(c[3].priority) << "Skip P";
  EXPECT_FALSE(c[3].lockout);
  EXPECT_EQ(c[3].mode, 1);
  EXPECT_EQ(c[4].mode, 3) << "WFM";
  EXPECT_EQ(c[4].stepHz, 100000u);
  EXPECT_EQ(c[5].mode, 5);
  EXPECT_EQ(c[5].comment, "20 m, phone");
  for (const Channel& ch : c) EXPECT_EQ(ch.squelch, kNoSquelch);
}

// The tool's file through this program and back: every column this program
// keeps comes out as it went in (NFM, which maps to FMN, comes back as FM),
// and the others are empty.
TEST(ChirpFile, ComesBackThroughAnExport) {
  const Parsed first = Parse(kChirpFile, Format::kChirp);
  const std::string exported = Write(first.channels, Format::kChirp);
  const Parsed again = Parse(exported, Format::kChirp);
  ASSERT_TRUE(again.whole());
  EXPECT_EQ(again.channels, first.channels);

  const std::string expected =
      "Location,Name,Frequency,Duplex,Offset,Tone,rToneFreq,cToneFreq,DtcsCode,DtcsPolarity,RxDtcsCode,CrossMode,Mode,"
      "TStep,Skip,Power,Comment,URCALL,RPT1CALL,RPT2CALL,DVCODE\n"
      "0,CALL,146.520000,,0.000000,,,,,,,,FM,5.00,,,National calling,,,,\n"
      "1,RPT1,147.090000,,0.000000,,,,,,,,FM,15.00,,,,,,,\n"
      "2,PMR 1,446.006250,,0.000000,,,,,,,,FM,6.25,S,,,,,,\n"
      "3,AIR,118.100000,,0.000000,,,,,,,,AM,25.00,P,,Tower,,,,\n"
      "4,BCAST,101.500000,,0.000000,,,,,,,,WFM,100.00,,,,,,,\n"
      "5,SSB,14.200000,,0.000000,,,,,,,,USB,1.00,,,\"20 m, phone\",,,,\n";
  EXPECT_EQ(exported, expected);
}

TEST(GqrxFile, ReadsBookmarksWithTheirFirstRealTagAsTheGroup) {
  const Parsed parsed = Parse(kGqrxFile, Format::kGqrx);
  ASSERT_TRUE(parsed.whole()) << parsed.problems[0].line << ": " << parsed.problems[0].what;
  Channel tower = Make(1, "Tower", 118100000, 1);
  tower.group = "Air";
  Channel sixteen = Make(2, "Channel 16", 156800000, 2);
  sixteen.group = "Marine";
  const std::vector<Channel> expected = {tower, sixteen, Make(3, "Radio", 101500000, 3), Make(4, "FT8", 7074000, 5),
                                         Make(5, "QRP", 7030000, 0)};
  EXPECT_EQ(parsed.channels, expected);
}

TEST(GqrxFile, ComesBackThroughAnExport) {
  const Parsed first = Parse(kGqrxFile, Format::kGqrx);
  const std::string exported = Write(first.channels, Format::kGqrx);
  const Parsed again = Parse(exported, Format::kGqrx);
  ASSERT_TRUE(again.whole());
  EXPECT_EQ(again.channels, first.channels);
  // The tag table names every group once, then the header the program looks for.
  EXPECT_NE(exported.find("\nAir                 ; #"), std::string::npos) << exported;
  EXPECT_NE(exported.find("\nMarine              ; #"), std::string::npos) << exported;
  EXPECT_NE(exported.find("\n\n# Frequency ; Name                     ; Modulation          ;  Bandwidth; Tags\n"),
            std::string::npos);
  EXPECT_NE(exported.find("   118100000; Tower                    ; AM                  ;      10000; Air\n"), std::string::npos)
      << exported;
}

// This program's own file keeps every field, whatever is in the text ones.
TEST(OwnFile, KeepsEveryFieldThroughWriteAndRead) {
  Channel a = Make(7, "Tower, north \"old\"", 118100000, 1);
  a.squelch = 40;
  a.stepHz = 8333;
  a.group = "air";
  a.lockout = true;
  a.comment = "  spaces kept  ";
  Channel b = Make(99999, "", 10000000000ull, 7);
  b.priority = true;
  b.squelch = 0;
  Channel c = Make(0, "plain", 1, 0);
  const std::vector<Channel> channels = {c, a, b};
  const std::string text = Write(channels, Format::kCsv);
  EXPECT_EQ(text.substr(0, text.find('\n')), "number,name,frequency_hz,mode,squelch,step_hz,group,lockout,priority,comment");
  const Parsed parsed = Parse(text, Format::kCsv);
  ASSERT_TRUE(parsed.whole()) << parsed.problems[0].what;
  EXPECT_EQ(parsed.channels, channels);
  // And through the other layouts, what each keeps.
  const Parsed chirp = Parse(Write(channels, Format::kChirp), Format::kChirp);
  ASSERT_EQ(chirp.channels.size(), 3u);
  EXPECT_EQ(chirp.channels[1].name, a.name);
  EXPECT_EQ(chirp.channels[1].stepHz, 8330u) << "the tool's steps have two decimals of kHz";
  EXPECT_TRUE(chirp.channels[1].lockout);
  EXPECT_EQ(chirp.channels[1].comment, a.comment);
  EXPECT_TRUE(chirp.channels[2].priority);
}

// Columns found by their names: another order, or columns this version does
// not know, read the same.
TEST(OwnFile, FindsColumnsByTheirNames) {
  const Parsed parsed = Parse(
      "mode,frequency_hz,number,colour\n"
      "USB,14200000,3,red\n",
      Format::kCsv);
  ASSERT_TRUE(parsed.whole());
  ASSERT_EQ(parsed.channels.size(), 1u);
  EXPECT_EQ(parsed.channels[0], Make(3, "", 14200000, 5));
}

struct BadLine {
  const char* what;
  Format format;
  const char* line;
  const char* message;  // a part of the problem's text
};

void PrintTo(const BadLine& b, std::ostream* os) { *os << b.what; }

class BadLines : public testing::TestWithParam<BadLine> {};

// A bad line between two good ones: the problem names line 3, and both good
// lines are read.
TEST_P(BadLines, AreNamedByNumberAndTheRestIsRead) {
  const BadLine& b = GetParam();
  std::string text;
  switch (b.format) {
    case Format::kCsv:
      text = "number,name,frequency_hz,mode,squelch,step_hz,group,lockout,priority,comment\n"
             "1,One,145500000,FMN,,0,,0,0,\n" + std::string(b.line) + "\n" + "9,Nine,146500000,FMN,,0,,0,0,\n";
      break;
    case Format::kChirp:
      text = "Location,Name,Frequency,Duplex,Offset,Mode,TStep,Skip,Comment\n"
             "1,One,145.500000,,0.000000,FM,5.00,,\n" + std::string(b.line) + "\n" + "9,Nine,146.500000,,,FM,,,\n";
      break;
    case Format::kGqrx:
      text = "# Tag name ; color\nUntagged ; #c0c0c0\n\n# Frequency ; Name ; Modulation ; Bandwidth; Tags\n"
             "145500000; One; Narrow FM; 10000; Untagged\n" + std::string(b.line) + "\n" +
             "146500000; Nine; Narrow FM; 10000; Untagged\n";
      break;
  }
  const Parsed parsed = Parse(text, b.format);
  ASSERT_EQ(parsed.problems.size(), 1u) << text;
  const size_t expectedLine = b.format == Format::kGqrx ? 6 : 3;
  EXPECT_EQ(parsed.problems[0].line, expectedLine);
  EXPECT_NE(parsed.problems[0].what.find(b.message), std::string::npos) << parsed.problems[0].what;
  ASSERT_EQ(parsed.channels.size(), 2u);
  EXPECT_EQ(parsed.channels[0].hz, 145500000u);
  EXPECT_EQ(parsed.channels[1].hz, 146500000u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, BadLines,
    testing::Values(
        BadLine{"own: number not a number", Format::kCsv, "x,Two,145600000,FMN,,0,,0,0,", "number"},
        BadLine{"own: number too large", Format::kCsv, "100000,Two,145600000,FMN,,0,,0,0,", "number"},
        BadLine{"own: the same number twice", Format::kCsv, "1,Again,145600000,FMN,,0,,0,0,", "line 2 already"},
        BadLine{"own: frequency in MHz", Format::kCsv, "2,Two,145.6,FMN,,0,,0,0,", "frequency"},
        BadLine{"own: frequency zero", Format::kCsv, "2,Two,0,FMN,,0,,0,0,", "frequency"},
        BadLine{"own: frequency above 10 GHz", Format::kCsv, "2,Two,10000000001,FMN,,0,,0,0,", "frequency"},
        BadLine{"own: unknown mode", Format::kCsv, "2,Two,145600000,NFM,,0,,0,0,", "mode"},
        BadLine{"own: squelch above 120", Format::kCsv, "2,Two,145600000,FMN,121,0,,0,0,", "squelch"},
        BadLine{"own: lock-out not 0 or 1", Format::kCsv, "2,Two,145600000,FMN,,0,,yes,0,", "lockout"},
        BadLine{"own: unclosed quote", Format::kCsv, "2,\"Two,145600000,FMN,,0,,0,0,", "quoted"},
        BadLine{"own: text after a quote", Format::kCsv, "2,\"Two\"x,145600000,FMN,,0,,0,0,", "quoted"},
        BadLine{"tool: Location not a number", Format::kChirp, "A,Two,145.600000,,,FM,,,", "Location"},
        BadLine{"tool: Frequency not a number", Format::kChirp, "2,Two,one hundred,,,FM,,,", "Frequency"},
        BadLine{"tool: unknown Mode", Format::kChirp, "2,Two,145.600000,,,Auto,,,", "Mode"},
        BadLine{"tool: TStep not a number", Format::kChirp, "2,Two,145.600000,,,FM,fast,,", "TStep"},
        BadLine{"tool: Skip neither S nor P", Format::kChirp, "2,Two,145.600000,,,FM,,X,", "Skip"},
        BadLine{"bookmarks: one field", Format::kGqrx, "145600000", "not a tag"},
        BadLine{"bookmarks: frequency in MHz", Format::kGqrx, "145.6; Two; Narrow FM; 10000; Untagged", "frequency"},
        BadLine{"bookmarks: unknown modulation", Format::kGqrx, "145600000; Two; Raw I/Q; 10000; Untagged", "modulation"}),
    [](const testing::TestParamInfo<BadLine>& info) { return "Line" + std::to_string(info.index); });

TEST(Files, HeaderOnlyMissingColumnsAndEmptyText) {
  EXPECT_TRUE(Parse("", Format::kCsv).whole());
  EXPECT_TRUE(Parse("number,frequency_hz\n", Format::kCsv).channels.empty());
  const Parsed noFrequency = Parse("Location,Name\n1,One\n", Format::kChirp);
  ASSERT_EQ(noFrequency.problems.size(), 1u);
  EXPECT_EQ(noFrequency.problems[0].line, 1u);
  EXPECT_NE(noFrequency.problems[0].what.find("Frequency"), std::string::npos);
}

TEST(Files, LayoutIsFoundFromTheFirstLine) {
  EXPECT_EQ(DetectFormat(kChirpFile), Format::kChirp);
  EXPECT_EQ(DetectFormat(kGqrxFile), Format::kGqrx);
  EXPECT_EQ(DetectFormat("   145500000; One; Narrow FM; 10000; Untagged\n"), Format::kGqrx);
  EXPECT_EQ(DetectFormat("\nnumber,name,frequency_hz\n"), Format::kCsv);
  // A byte-order mark before the header, as Windows programs write it.
  const std::string marked = "\xEF\xBB\xBF" + std::string(kChirpFile);
  EXPECT_EQ(DetectFormat(marked), Format::kChirp);
  EXPECT_EQ(Parse(marked, Format::kChirp).channels, Parse(kChirpFile, Format::kChirp).channels);
}

TEST(Modes, ForeignNamesMapToTheReceiversModes) {
  struct Case {
    const char* name;
    int16_t mode;
  };
  const Case cases[] = {{"FM", 2},   {"NFM", 2},          {"Narrow FM", 2}, {"WFM", 3},  {"WFM (mono)", 3},
                        {"WFM (oirt)", 3}, {"AM", 1},      {"NAM", 1},       {"AM-Sync", 1}, {"CW", 0},
                        {"CWR", 0},  {"CW-L", 0},         {"CW-U", 0},      {"lsb", 4},  {"USB", 5},
                        {"DV", 2},   {"PKT", 2},          {"RTTY", 5},      {"FMM", 6},  {"FM6", 7},
                        {"Auto", -1}, {"Raw I/Q", -1},    {"Demod Off", -1}, {"", -1}};
  for (const Case& c : cases) EXPECT_EQ(ForeignMode(c.name, Format::kChirp), c.mode) << c.name;
  // Every mode of the receiver leaves as a word the other side reads back
  // as a mode the receiver has.
  for (int16_t m = 0; m < 8; ++m) {
    for (Format f : {Format::kChirp, Format::kGqrx, Format::kCsv}) {
      EXPECT_GE(ForeignMode(ExportMode(m, f), f), 0) << m << " " << FormatName(f);
    }
    EXPECT_EQ(ForeignMode(ExportMode(m, Format::kCsv), Format::kCsv), m);
  }
}

TEST(Words, FrequenciesAsUsersTypeThem) {
  struct Case {
    const char* text;
    uint64_t hz;  // 0: refused
  };
  const Case cases[] = {{"145.5", 145500000},  {"145.5M", 145500000}, {"145500k", 145500000}, {"145500000Hz", 145500000},
                        {"1.2G", 1200000000},  {"7.05mhz", 7050000},  {"6.25k", 6250},        {"446.00625", 446006250},
                        {"10G", 10000000000ull}, {"10.000000001G", 0}, {"0", 0},              {"", 0},
                        {"-5", 0},             {"1e6", 0},             {"145.5.1", 0},         {"M", 0}};
  for (const Case& c : cases) {
    uint64_t hz = 0;
    EXPECT_EQ(ParseFrequency(c.text, &hz), c.hz != 0) << c.text;
    if (c.hz != 0) {
      EXPECT_EQ(hz, c.hz) << c.text;
    }
  }
  EXPECT_EQ(FormatMhz(446006250), "446.006250");
  EXPECT_EQ(FormatMhz(1), "0.000001");
}

TEST(List, ImportReplacesNumberedChannelsAndAddsNewBookmarksOnce) {
  List list;
  list.Put(Make(5, "Five", 145500000, 2));
  list.Put(Make(1, "One", 144800000, 2));
  EXPECT_EQ(list.channels().front().number, 1u) << "kept in number order";
  EXPECT_EQ(list.NextNumber(), 6u);
  EXPECT_EQ(list.Import({Make(5, "New five", 145600000, 2)}, Format::kChirp), 1u);
  EXPECT_EQ(list.Find(5)->name, "New five");
  const Parsed bookmarks = Parse(kGqrxFile, Format::kGqrx);
  EXPECT_EQ(list.Import(bookmarks.channels, Format::kGqrx), 5u);
  EXPECT_EQ(list.channels().size(), 7u);
  EXPECT_EQ(list.Find(6)->name, "Tower") << "bookmarks numbered after the highest in use";
  EXPECT_EQ(list.Import(bookmarks.channels, Format::kGqrx), 0u) << "the same bookmarks again add nothing";
  EXPECT_EQ(list.channels().size(), 7u);
  EXPECT_EQ(list.Group("marine").size(), 1u) << "groups match in any case";
  EXPECT_TRUE(list.Remove(6));
  EXPECT_FALSE(list.Remove(6));
}

// The environment of the test, as the file layer sees it.
class FakeEnvironment : public files::FileSystem {
 public:
  const char* xdg = nullptr;
  const char* Environment(const char* name) override {
    return std::string(name) == "XDG_DATA_HOME" ? xdg : nullptr;
  }
  bool UserHome(uid_t, std::string* home) override {
    *home = "/home/listener";
    return true;
  }
};

TEST(Places, DataHomeFromTheEnvironmentOrThePasswordDatabase) {
  FakeEnvironment fs;
  files::ScopedFileSystem scoped(&fs);
  std::string problem;
  fs.xdg = "/data/x";
  EXPECT_EQ(DefaultPath(&problem), "/data/x/tessctl/memories.csv");
  fs.xdg = "relative/dir";
  EXPECT_EQ(DefaultPath(&problem), "/home/listener/.local/share/tessctl/memories.csv") << "a relative XDG_DATA_HOME is ignored";
  fs.xdg = nullptr;
  EXPECT_EQ(DefaultPath(&problem), "/home/listener/.local/share/tessctl/memories.csv");
  EXPECT_FALSE(files::SecureStart()) << "tests run without set-user-id";
}

}  // namespace
}  // namespace tess::memories
