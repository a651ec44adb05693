// One whole run of the program, in process, on an emulated PC that the
// caller built, with the guarantees every run must keep whatever it is given:
//
//   - it ends, within a bound on the machine's virtual clock: a watchdog
//     event on the machine's own queue fires the moment the clock passes the
//     bound, however the program is polling, and ends the run;
//   - its exit code is 255 (an error) or a signal strength 0..120;
//   - the settings file is the one that was there before after an error,
//     and a complete new file after a successful run, with no temporary file
//     left beside it.
//
// Shared by the fuzz targets and the tests that replay their findings.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "front/front.h"
#include "pc/machine.h"
#include "platform/console.h"
#include "platform/platform.h"
#include "settings_check.h"

namespace tess::fuzz {

// A scratch directory for one process (or one test), removed when it goes;
// under /tmp unless another parent is given.
class ScratchDir {
 public:
  explicit ScratchDir(const std::string& parent = "/tmp") {
    std::string tmpl = parent + "/tessctl-fuzz-XXXXXX";
    const char* p = mkdtemp(tmpl.data());
    made_ = p != nullptr;
    path_ = made_ ? std::string(p) : parent;
  }
  ~ScratchDir() {
    std::error_code ec;
    if (made_) std::filesystem::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }
  std::string ProgramPath() const { return path_ + "/TESSCTL.EXE"; }
  std::string SettingsPath() const { return path_ + "/tessctl.ini"; }

  // Leaves exactly `content` as the settings file (nullopt: none at all).
  void PrepareSettings(const std::optional<std::string>& content) const {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(path_, ec)) std::filesystem::remove_all(e.path(), ec);
    if (!content) return;
    FILE* f = std::fopen(SettingsPath().c_str(), "wb");
    if (f == nullptr) return;
    std::fwrite(content->data(), 1, content->size(), f);
    std::fclose(f);
  }

 private:
  std::string path_;
  bool made_ = false;
};

struct RunOutcome {
  int16_t status = 0;
  uint64_t durationNs = 0;  // virtual time from the start of main to its return
  bool overran = false;     // the watchdog ended the run
  std::string errors;       // what the run wrote to standard error
};

namespace detail {
struct VirtualTimeExceeded {};
}  // namespace detail

// Runs main's one pass with `args` (args[0] the program path) on `machine`,
// from a freshly reset program, with output discarded. The run is cut off
// once the virtual clock passes `boundNs` after its start.
inline RunOutcome RunMain(pc::Machine& machine, const std::vector<std::string>& args, uint64_t boundNs) {
  console::NullSink sink;
  console::StringSink errors;
  console::SetSink(&sink);
  console::SetErrorSink(&errors);

  RunOutcome outcome;
  const uint64_t start = machine.NowNs();
  // The watchdog unwinds out of whatever wait the program is in; nothing of
  // the program is used after it fired except to reset it.
  const uint64_t watchdog = machine.ScheduleAt(start + boundNs + 1, [] { throw detail::VirtualTimeExceeded{}; });
  try {
    outcome.status = RunProgramOn(machine, args);
    machine.Cancel(watchdog);
  } catch (const detail::VirtualTimeExceeded&) {
    outcome.overran = true;
  }
  outcome.durationNs = machine.NowNs() - start;

  ResetProgram();
  console::SetSink(nullptr);
  console::SetErrorSink(nullptr);
  outcome.errors = errors.text;
  return outcome;
}

inline std::string Milliseconds(uint64_t ns) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3f ms", static_cast<double>(ns) / 1e6);
  return buf;
}

// The guarantees of a run that has returned; empty when they all hold.
inline std::string CheckOutcome(const RunOutcome& outcome, uint64_t boundNs,
                                const std::optional<std::string>& settingsBefore, const std::string& settingsPath) {
  if (outcome.overran || outcome.durationNs > boundNs) {
    return "run still going after " + Milliseconds(outcome.durationNs) + " of virtual time (bound " +
           Milliseconds(boundNs) + ")";
  }
  const int exitCode = ExitCodeOf(outcome.status);
  if (exitCode != 255 && exitCode > 120) return "exit code " + std::to_string(exitCode);
  std::string settings = CheckSettingsFileAfterRun(settingsBefore, settingsPath);
  if (!settings.empty()) return settings;
  const std::optional<std::string> after = ReadWholeFile(settingsPath);
  // A run fails after rewriting the file only once it had a receiver, which
  // then refused the frequency or mode or stopped answering: it says so.
  if (exitCode == 255 && after != settingsBefore && outcome.errors.empty()) {
    return "a failed run changed the settings file without a word on standard error";
  }
  if (exitCode != 255 && !(after && IsCompleteSettingsFile(*after))) {
    return "a successful run left no complete settings file";
  }
  return {};
}

// Splits the argument text at '\n' into the program's switches.
inline std::vector<std::string> SplitArguments(const std::string& programPath, const std::string& text) {
  std::vector<std::string> args = {programPath};
  if (text.empty()) return args;
  size_t start = 0;
  while (true) {
    const size_t end = text.find('\n', start);
    args.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return args;
}

}  // namespace tess::fuzz
