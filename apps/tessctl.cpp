// tessctl: the program on the host's own hardware. Its command line is the
// program's switches, after a few options of its own (host/host_options.h).
//
// The program runs on the emulated PC in real-time mode, with the card's
// ports bridged to the host's I/O ports (root or CAP_SYS_RAWIO) and COM1..COM4
// bridged to /dev/ttyS0../dev/ttyS3 where they exist, or to the devices
// --tty names. Each card base and serial device is locked for this process
// before its first access (host/lock.h). Standard output carries the
// program's output and nothing else; what the host has to say about ports
// and devices goes to standard error.
#include <cstdio>
#include <string>
#include <vector>

#include "front/front.h"
#include "host/host_options.h"
#include "host/host_pc.h"
#include "platform/cleanup.h"
#include "platform/files.h"
#include "platform/console.h"
#include "platform/platform.h"
#include "record/version.h"


namespace {

void Complain(const std::string& text) { std::fprintf(stderr, "tessctl: %s\n", text.c_str()); }

}  // namespace

int main(int argc, char** argv) {
  using namespace tess;
  files::KeepStandardDescriptorsOpen();
  cleanup::InstallSignalHandlers();
  host::HostOptions options;
  std::string error;
  int first = host::ParseHostOptions(argc, argv, &options, &error);
  if (first < 0) {
    Complain(error);
    return 255;
  }
  if (options.version) {
    console::Printf("tessctl %s\n", tess::kVersionText);
    console::Flush();
    return 0;
  }
  if (options.help) {
    console::Printf("%s", host::HostUsage().c_str());
    PrintUsage();
    console::Flush();
    return 0;
  }

  host::HostPcConfig config;
  host::ComDeviceTable table = host::FindComDevices();
  config.comDevices = table.devices;
  config.comAbsent = table.absent;
  for (size_t i = 0; i < 4; ++i) {
    if (options.ttys[i].empty()) continue;
    config.comDevices[i] = options.ttys[i];
    config.comAbsent[i].clear();
  }
  config.askedPort = [] { return static_cast<int>(g_commandSettings.port); };
  config.lockProgram = "tessctl";
  config.log = Complain;
  std::string self = platform::SelfExecutablePath();
  if (self.empty()) self = "tessctl";
  config.onPortAccess = [self](host::PortAccess access, int grantError) {
    if (access != host::PortAccess::kGranted) {
      Complain(host::DescribePortAccess(access, host::kCardPortBase, host::kCardPortCount, grantError, self));
    }
  };
  int16_t status;
  {
    host::HostPc pc(config);
    // The program sees its own path first, then the switches.
    std::vector<std::string> args = {argv[0]};
    for (int i = first; i < argc; ++i) args.push_back(argv[i]);
    status = RunProgramOn(pc.machine(), args);
    console::EndLineOnTerminal();
  }
  return ExitCodeOf(status);
}
