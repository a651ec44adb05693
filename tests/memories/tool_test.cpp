// tessctl-mem as a user runs it, in a home of the test's own: the channel
// file in the data directory, a file with a bad line listed but never
// written over, and files of the programming tool and the SDR program
// imported and exported again.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/program_run.h"

namespace tess::test {
namespace {

void WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

class MemTool : public testing::Test {
 protected:
  ProgramRun Mem(std::vector<std::string> args) {
    args.insert(args.begin(), TESS_MEM_BINARY);
    return RunProgram(args, TestHome(dir_), dir_);
  }
  std::string StorePath() const { return dir_.path + "/data/tessctl/memories.csv"; }
  TempDir dir_;
};

TEST_F(MemTool, AddsListsAndRemovesChannelsInTheDataDirectory) {
  ProgramRun r = Mem({"add", "--frequency", "145.5", "--name", "Calling, 2 m", "--group", "vhf", "--priority"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "1\n") << "the new channel's number";
  r = Mem({"add", "--frequency=118.1M", "--name", "Tower", "--mode", "am", "--squelch", "40", "--step", "25k", "--lockout"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  r = Mem({"add", "--number", "10", "--frequency", "101.5"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  struct stat st {};
  ASSERT_EQ(stat((dir_.path + "/data/tessctl").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u) << "the data directory is private";
  EXPECT_EQ(SlurpFile(StorePath()),
            "number,name,frequency_hz,mode,squelch,step_hz,group,lockout,priority,comment\n"
            "1,\"Calling, 2 m\",145500000,FMN,,0,vhf,0,1,\n"
            "2,Tower,118100000,AM,40,25000,,1,0,\n"
            "10,,101500000,FMW,,0,,0,0,\n");

  r = Mem({"list", "--group", "VHF"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("145.500000"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("118.100000"), std::string::npos) << "another group";

  r = Mem({"remove", "2", "10"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  r = Mem({"remove", "2"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.err, "tessctl-mem: there is no channel 2\n");
  r = Mem({"export", "--format", "csv"});
  EXPECT_EQ(r.out,
            "number,name,frequency_hz,mode,squelch,step_hz,group,lockout,priority,comment\n"
            "1,\"Calling, 2 m\",145500000,FMN,,0,vhf,0,1,\n");
}

TEST_F(MemTool, RefusesBadWordsWithoutTouchingTheFile) {
  ASSERT_EQ(Mem({"add", "--frequency", "145.5"}).exitCode, 0);
  const std::string before = SlurpFile(StorePath());
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"add"},
                                             {"add", "--frequency", "fast"},
                                             {"add", "--frequency", "145.5", "--mode", "NFM"},
                                             {"add", "--frequency", "145.5", "--squelch", "121"},
                                             {"add", "--frequency", "145.5", "--name", "two\nlines"},
                                             {"remove", "x"},
                                             {"export", "--format", "xml"},
                                             {"list", "--lockout"},
                                             {"frobnicate"},
                                             {}}) {
    const ProgramRun r = Mem(args);
    EXPECT_EQ(r.exitCode, 2) << (args.empty() ? "" : args[0]) << " " << r.err;
    EXPECT_NE(r.err, "");
  }
  EXPECT_EQ(SlurpFile(StorePath()), before);
}

// A line that cannot be read is named with its file and line; the rest is
// listed and exported, but nothing is written over a file read in part.
TEST_F(MemTool, AFileWithABadLineIsReadButNeverWrittenOver) {
  ASSERT_EQ(Mem({"add", "--frequency", "145.5"}).exitCode, 0);  // makes the directory
  const std::string text =
      "number,name,frequency_hz,mode,squelch,step_hz,group,lockout,priority,comment\n"
      "1,One,145500000,FMN,,0,,0,0,\n"
      "2,Two,145.6,FMN,,0,,0,0,\n"
      "3,Three,145700000,FMN,,0,,0,0,\n";
  WriteText(StorePath(), text);
  ProgramRun r = Mem({"list"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, StorePath() + ":3: the frequency is not a number of Hz up to 10 GHz\n");
  EXPECT_NE(r.out.find("One"), std::string::npos);
  EXPECT_NE(r.out.find("Three"), std::string::npos);

  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"add", "--frequency", "146"}, {"remove", "1"}, {"import", dir_.File("run.stdout")}}) {
    r = Mem(args);
    EXPECT_EQ(r.exitCode, 2) << args[0];
    EXPECT_NE(r.err.find(StorePath() + ":3: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("not written"), std::string::npos) << r.err;
  }
  EXPECT_EQ(SlurpFile(StorePath()), text);
}

TEST_F(MemTool, ImportsTheToolsFileAndExportsItAgain) {
  const std::string chirp =
      "Location,Name,Frequency,Duplex,Offset,Tone,rToneFreq,cToneFreq,DtcsCode,DtcsPolarity,RxDtcsCode,CrossMode,Mode,"
      "TStep,Skip,Power,Comment,URCALL,RPT1CALL,RPT2CALL,DVCODE\n"
      "1,CALL,146.520000,,0.000000,,,,,,,,FM,5.00,,,National calling,,,,\n"
      "2,AIR,118.100000,,0.000000,,,,,,,,AM,25.00,S,,Tower,,,,\n"
      "3,BCAST,101.500000,,0.000000,,,,,,,,WFM,100.00,P,,,,,,\n";
  WriteText(dir_.File("radio.csv"), chirp);
  ProgramRun r = Mem({"import", dir_.File("radio.csv")});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "tessctl-mem: 3 channels imported from " + dir_.File("radio.csv") + " (chirp)\n");
  r = Mem({"export", "--format", "chirp", "--output", dir_.File("again.csv")});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(SlurpFile(dir_.File("again.csv")), chirp);
  // Importing the same file again replaces the same numbers.
  ASSERT_EQ(Mem({"import", "--format", "chirp", dir_.File("radio.csv")}).exitCode, 0);
  EXPECT_EQ(Mem({"export", "--format", "chirp"}).out, chirp);
}

TEST_F(MemTool, ImportsBookmarksOnceAndExportsThemAgain) {
  const std::string bookmarks =
      "# Tag name          ;  color\n"
      "Untagged            ; #c0c0c0\n"
      "Air                 ; #ff5555\n"
      "\n"
      "# Frequency ; Name                     ; Modulation          ;  Bandwidth; Tags\n"
      "   118100000; Tower                    ; AM                  ;      10000; Air\n"
      "   101500000; Radio                    ; WFM (stereo)        ;     160000; Untagged\n"
      "     7074000; FT8                      ; USB                 ;       2800; Untagged\n";
  WriteText(dir_.File("bookmarks.csv"), bookmarks);
  ASSERT_EQ(Mem({"import", dir_.File("bookmarks.csv")}).exitCode, 0);
  ProgramRun r = Mem({"import", dir_.File("bookmarks.csv")});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.err.find(" 0 channels imported"), std::string::npos) << r.err;
  r = Mem({"export", "--format", "gqrx"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, bookmarks);
}

// A bad line of an imported file is named; the good ones come in.
TEST_F(MemTool, ImportNamesTheImportedFilesBadLinesAndTakesTheRest) {
  WriteText(dir_.File("bookmarks.csv"),
            "# Frequency ; Name ; Modulation ; Bandwidth; Tags\n"
            "118100000; Tower; AM; 10000; Untagged\n"
            "118200000; Ground; Raw I/Q; 10000; Untagged\n"
            "118300000; Approach; AM; 10000; Untagged\n");
  const ProgramRun r = Mem({"import", dir_.File("bookmarks.csv")});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find(dir_.File("bookmarks.csv") + ":3: unknown modulation \"Raw I/Q\"\n"), std::string::npos) << r.err;
  const std::string stored = SlurpFile(StorePath());
  EXPECT_NE(stored.find("Tower"), std::string::npos);
  EXPECT_NE(stored.find("Approach"), std::string::npos);
  EXPECT_EQ(stored.find("Ground"), std::string::npos);
}

TEST_F(MemTool, HelpAndVersion) {
  ProgramRun r = Mem({"--help"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out.rfind("usage: tessctl-mem", 0), 0u);
  r = Mem({"--version"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out.rfind("tessctl-mem 2.", 0), 0u);
}

}  // namespace
}  // namespace tess::test
