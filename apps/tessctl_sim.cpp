// tessctl-sim: the program on the emulated PC with a virtual receiver.
// Standard output carries the program's output and nothing else; the
// simulator's own complaints go to standard error.
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "front/front.h"
#include "platform/cleanup.h"
#include "platform/console.h"
#include "platform/files.h"
#include "record/version.h"
#include "sim/audio_out.h"
#include "sim/rig.h"
#include "sim/rig_host.h"


namespace {

// ---- Host lines (--serve-pty, --tty) ----
volatile std::sig_atomic_t g_stopServing = 0;
void StopServing(int) { g_stopServing = 1; }

// One line per line of `text`, control bytes shown escaped: an option's
// value comes back in the message as the user typed it.
void Complain(const std::string& text) {
  size_t start = 0;
  while (start <= text.size()) {
    const size_t end = text.find('\n', start);
    const std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    std::fprintf(stderr, "tessctl-sim: %s\n", tess::files::Printable(line).c_str());
    if (end == std::string::npos) break;
    start = end + 1;
  }
}

// --serve-pty: only the external unit, on a pty of its own, until a time
// bound is reached or a signal ends it.
int ServeUnit(const tess::sim::SimOptions& options) {
  struct sigaction sa {};
  sa.sa_handler = StopServing;
  sigemptyset(&sa.sa_mask);  // no SA_RESTART: the wait returns to look at the flag
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
  tess::sim::ServeConfig config;
  config.stop = &g_stopServing;
  config.log = Complain;
  config.ready = [&options](const std::string& slave) {
    std::printf("serving the external unit on %s as %s\n", slave.c_str(), options.servePty.c_str());
    std::fflush(stdout);
  };
  std::string error;
  if (!tess::sim::ServePty(options, config, &error)) {
    Complain(error);
    return 255;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  tess::files::KeepStandardDescriptorsOpen();
  if (argc == 2 && std::string(argv[1]) == "--version") {
    std::printf("tessctl-sim %s\n", tess::kVersionText);
    return 0;
  }
  tess::sim::SimOptions options;
  std::string error;
  int first = tess::sim::ParseSimOptions(argc, argv, &options, &error);
  if (first == -2) {
    std::fputs(error.c_str(), stdout);
    return 0;
  }
  if (first < 0) {
    Complain(error);
    return 255;
  }
  if (!options.servePty.empty()) return ServeUnit(options);
  tess::cleanup::InstallSignalHandlers();
  tess::sim::PrepareHostTtys(&options);
  tess::sim::Rig rig(options);
  if (!rig.error().empty()) {
    Complain(rig.error());
    return 255;
  }
  if (!tess::sim::ConnectHostTtys(rig, Complain, &error)) {
    Complain(error);
    return 255;
  }
  std::vector<std::string> args;
  args.push_back(options.programPath.empty() ? std::string(argv[0]) : options.programPath);
  for (int i = first; i < argc; ++i) args.push_back(argv[i]);
  int16_t status = rig.RunProgram(args);
  tess::console::EndLineOnTerminal();
  if (!rig.error().empty()) Complain(rig.error());
  // The receiver's sound as the run left it; a file asked for and not
  // written is a failure of the whole run.
  if (!options.audioOut.empty() && !tess::sim::WriteAudioOut(rig, &error)) {
    Complain(error);
    return 255;
  }
  return tess::ExitCodeOf(status);
}
