// tessctl-sim: the program on the emulated PC with a virtual receiver.
// Standard output carries the program's output and nothing else; the
// simulator's own complaints go to standard error.
#include <cstdio>
#include <string>
#include <vector>

#include "front/front.h"
#include "platform/console.h"
#include "sim/rig.h"

int main(int argc, char** argv) {
  tess::sim::SimOptions options;
  std::string error;
  int first = tess::sim::ParseSimOptions(argc, argv, &options, &error);
  if (first == -2) {
    std::fputs(error.c_str(), stdout);
    return 0;
  }
  if (first < 0) {
    std::fprintf(stderr, "tessctl-sim: %s\n", error.c_str());
    return 255;
  }
  tess::sim::Rig rig(options);
  if (!rig.error().empty()) {
    std::fprintf(stderr, "tessctl-sim: %s\n", rig.error().c_str());
    return 255;
  }
  std::vector<std::string> args;
  args.push_back(options.programPath.empty() ? std::string(argv[0]) : options.programPath);
  for (int i = first; i < argc; ++i) args.push_back(argv[i]);
  int16_t status = rig.RunProgram(args);
  tess::console::Flush();
  if (!rig.error().empty()) std::fprintf(stderr, "tessctl-sim: %s\n", rig.error().c_str());
  return tess::ExitCodeOf(status);
}
