#include "host/host_options.h"

#include <cstring>

namespace tess::host {

bool ParseTtyMapping(const std::string& value, HostOptions* options, std::string* error) {
  size_t eq = value.find('=');
  std::string port = value.substr(0, eq);
  for (char& c : port) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (eq == std::string::npos || port.size() != 4 || port.compare(0, 3, "com") != 0 || port[3] < '1' ||
      port[3] > '4' || eq + 1 >= value.size()) {
    *error = "bad --tty \"" + value + "\" (comN=PATH, N 1..4)";
    return false;
  }
  size_t i = static_cast<size_t>(port[3] - '1');
  if (!options->ttys[i].empty()) {
    *error = "--tty names " + port + " twice";
    return false;
  }
  options->ttys[i] = value.substr(eq + 1);
  return true;
}

int ParseHostOptions(int argc, char** argv, HostOptions* options, std::string* error) {
  int i = 1;
  for (; i < argc; ++i) {
    const char* a = argv[i];
    if (std::strncmp(a, "--", 2) != 0) break;  // the first switch
    if (std::strcmp(a, "--") == 0) return i + 1;
    if (std::strcmp(a, "--help") == 0) {
      options->help = true;
    } else if (std::strcmp(a, "--version") == 0) {
      options->version = true;
    } else if (std::strcmp(a, "--tty") == 0) {
      if (i + 1 >= argc) {
        *error = "--tty needs a value (comN=PATH)";
        return -1;
      }
      if (!ParseTtyMapping(argv[++i], options, error)) return -1;
    } else if (std::strncmp(a, "--tty=", 6) == 0) {
      if (!ParseTtyMapping(a + 6, options, error)) return -1;
    } else {
      *error = std::string("unknown option ") + a + " (tessctl --help lists the options)";
      return -1;
    }
  }
  return i;
}

std::string HostUsage() {
  return "usage: tessctl [OPTION...] [--] [switches]\n"
         "\n"
         "Options (before the switches):\n"
         "  --tty comN=PATH      use the serial device PATH as COMn (N 1..4), e.g.\n"
         "                       --tty com1=/dev/ttyUSB0; repeatable\n"
         "  --version            print the version and exit\n"
         "  --help               print this text and exit\n"
         "\n"
         "Switches:\n";
}

}  // namespace tess::host
