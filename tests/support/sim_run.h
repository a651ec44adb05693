// Runs the whole program in process on the emulated PC with a virtual
// receiver, the way tessctl-sim does, and collects what it printed and the
// byte log.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/console.h"
#include "sim/rig.h"

namespace tess::test {

using sim::ParseSimOptions;
using sim::Rig;
using sim::SimOptions;

// tessctl-sim's options from its own words (without the program name), as
// its command line would give them; a parse error fails the test.
inline SimOptions SimOptionsOf(const std::vector<std::string>& args) {
  std::vector<std::string> all = {"tessctl-sim"};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  SimOptions options;
  std::string error;
  if (ParseSimOptions(static_cast<int>(argv.size()), argv.data(), &options, &error) < 0) {
    ADD_FAILURE() << "tessctl-sim options refused: " << error;
  }
  return options;
}

struct SimResult {
  int16_t status = 0;
  int exitCode = 0;
  std::string out;
  std::string err;  // standard error: what the program reported going wrong
  std::vector<std::string> log;
};

// A scratch directory removed at the end of the test.
struct TempDir {
  TempDir() {
    char tmpl[] = "/tmp/tessctl-test-XXXXXX";
    char* p = mkdtemp(tmpl);
    path = p != nullptr ? p : "/tmp";
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::string File(const std::string& name) const { return path + "/" + name; }
  std::string path;
};

// Parses `simArgs` as tessctl-sim's own options (no program name), then runs
// the program with `switches`. The program path defaults to a file in `dir`
// so that the settings file lands there.
inline SimResult RunSim(const std::vector<std::string>& simArgs, const std::vector<std::string>& switches,
                        const TempDir& dir) {
  std::vector<std::string> all = {"tessctl-sim"};
  bool hasProgram = false;
  for (const auto& a : simArgs) {
    if (a == "--program") hasProgram = true;
    all.push_back(a);
  }
  if (!hasProgram) {
    all.push_back("--program");
    all.push_back(dir.File("TESSCTL.EXE"));
  }
  all.push_back("--");
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  SimOptions options;
  std::string error;
  SimResult r;
  int first = ParseSimOptions(static_cast<int>(argv.size()), argv.data(), &options, &error);
  if (first < 0) {
    r.status = -1;
    r.exitCode = 255;
    r.out = "option error: " + error;
    return r;
  }
  options.keepLog = true;  // r.log
  console::StringSink sink;
  console::StringSink errors;
  console::SetSink(&sink);
  console::SetErrorSink(&errors);
  {
    Rig rig(options);
    std::vector<std::string> args = {options.programPath};
    for (const auto& s : switches) args.push_back(s);
    r.status = rig.RunProgram(args);
    r.log = rig.log().Lines();
  }
  console::SetSink(nullptr);
  console::SetErrorSink(nullptr);
  r.out = sink.text;
  r.err = errors.text;
  r.exitCode = static_cast<uint8_t>(r.status);
  return r;
}

inline bool Contains(const std::string& hay, const std::string& needle) {
  return hay.find(needle) != std::string::npos;
}

}  // namespace tess::test
