// tessctl's own options, given before the program's switches:
//
//   tessctl [--tty comN=PATH]... [--version] [--help] [--] [switches]
//
// --tty maps COMn (1..4) to any serial device, such as a USB adapter
// (/dev/ttyUSB0, /dev/ttyACM0) or a pty, in place of /dev/ttyS(n-1). The
// first argument that is not one of these options (or the one after "--")
// begins the switches, which go to the program as they are.
#pragma once

#include <array>
#include <string>

namespace tess::host {

struct HostOptions {
  std::array<std::string, 4> ttys;  // COMn's device when mapped, else empty
  bool help = false;
  bool version = false;
};

// One --tty value, "comN=PATH", into options->ttys (false and *error when
// malformed or naming a port twice). For other programs that take --tty.
bool ParseTtyMapping(const std::string& value, HostOptions* options, std::string* error);

// Returns the index of the first switch in argv, or -1 with *error set.
int ParseHostOptions(int argc, char** argv, HostOptions* options, std::string* error);

// --help's text before the program's own usage text.
std::string HostUsage();

}  // namespace tess::host
