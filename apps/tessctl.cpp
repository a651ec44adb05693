// tessctl: the program on the host's own hardware. Its command line is
// exactly the program's switches; it has no options of its own.
//
// The program runs on the emulated PC in real-time mode, with the card's
// ports bridged to the host's I/O ports (root or CAP_SYS_RAWIO) and COM1..COM4
// bridged to /dev/ttyS0../dev/ttyS3 where they exist. Standard output
// carries the program's output and nothing else; what the host has to say
// about ports and devices goes to standard error.
#include <cstdio>
#include <string>
#include <vector>

#include "front/front.h"
#include "host/host_pc.h"
#include "platform/cleanup.h"
#include "platform/files.h"
#include "platform/console.h"

namespace {

void Complain(const std::string& text) { std::fprintf(stderr, "tessctl: %s\n", text.c_str()); }

}  // namespace

int main(int argc, char** argv) {
  using namespace tess;
  files::KeepStandardDescriptorsOpen();
  cleanup::InstallSignalHandlers();
  host::HostPcConfig config;
  config.comDevices = host::PresentComDevices();
  config.log = Complain;
  config.onPortAccess = [](host::PortAccess access, int error) {
    if (access != host::PortAccess::kGranted) {
      Complain(host::DescribePortAccess(access, host::kCardPortBase, host::kCardPortCount, error));
    }
  };
  int16_t status;
  {
    host::HostPc pc(config);
    status = RunProgramOn(pc.machine(), std::vector<std::string>(argv, argv + argc));
    console::Flush();
  }
  return ExitCodeOf(status);
}
