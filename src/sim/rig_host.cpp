#include "sim/rig_host.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "host/tty.h"
#include "host/tty_backend.h"
#include "sim/pty_server.h"
#include "sim/serial_unit.h"

namespace tess::sim {

namespace {

void AddComPort(SimOptions* options, int com) {
  if (std::find(options->comPorts.begin(), options->comPorts.end(), com) == options->comPorts.end()) {
    options->comPorts.push_back(com);
  }
}

}  // namespace

void PrepareHostTtys(SimOptions* options) {
  if (options->ttys.empty()) return;
  options->realtime = true;
  for (const auto& [com, path] : options->ttys) AddComPort(options, com);
}

bool ConnectHostTtys(Rig& rig, const std::function<void(const std::string&)>& log, std::string* error,
                     const std::string& program) {
  std::array<std::shared_ptr<host::TtyBackend>, 4> bridges;
  for (const auto& [com, path] : rig.options().ttys) {
    host::TtyConfig config;
    config.log = [log, &rig](const std::string& text) {
      rig.log().Event(text);
      if (log) log(text);
    };
    // A real line is used by one process at a time, as with tessctl.
    config.lockProgram = program;
    config.comPort = com;
    auto bridge = std::make_shared<host::TtyBackend>(rig.machine(), path, "COM" + std::to_string(com), config);
    if (!rig.AttachSerialBackend(com, bridge)) {
      *error = "--tty com" + std::to_string(com) + ": COM" + std::to_string(com) + " is not fitted";
      return false;
    }
    bridges[static_cast<size_t>(com - 1)] = bridge;
  }
  if (rig.options().ttys.empty()) return true;
  // The device is opened (and locked) when the program looks the port up,
  // before it programs the UART; one that cannot be had leaves the BIOS
  // table, so the program skips it and sends it nothing.
  pc::Machine& machine = rig.machine();
  machine.SetComTableHook([&machine, bridges](int index) {
    const auto& bridge = bridges[static_cast<size_t>(index)];
    if (bridge != nullptr && machine.ComBase(index) != 0 && !bridge->EnsureOpen()) machine.SetComBase(index, 0);
  });
  return true;
}

bool ServePty(const SimOptions& options, const ServeConfig& config, std::string* error, ServeReport* report) {
  ServeReport local;
  ServeReport& r = report != nullptr ? *report : local;
  auto say = [&](const std::string& text) {
    if (config.log) config.log(text);
  };
  if (options.none) {
    *error = "--serve-pty serves a receiver; it does not go with --none";
    return false;
  }
  if (!options.ttys.empty()) {
    *error = "--serve-pty does not go with --tty";
    return false;
  }
  const std::string& link = options.servePty;

  // The unit on the port --at names (COM1 if it names none), on a machine
  // whose clock follows the wall clock.
  SimOptions o = options;
  o.realtime = true;
  if (o.comPort == 0) o.comPort = 1;
  AddComPort(&o, o.comPort);
  Rig rig(o);
  if (!rig.error().empty()) {
    *error = rig.error();
    return false;
  }
  SerialUnit* unit = rig.serialUnit();
  if (unit == nullptr) {
    *error = "no external unit to serve";
    return false;
  }

  struct stat st {};
  if (lstat(link.c_str(), &st) == 0) {
    *error = link + " already exists";
    return false;
  }
  int master = -1;
  std::string slave;
  int e = host::OpenPtyMaster(&master, &slave);
  if (e != 0) {
    *error = std::string("cannot create a pty: ") + std::strerror(e);
    return false;
  }
  if (symlink(slave.c_str(), link.c_str()) != 0) {
    *error = "cannot create " + link + ": " + std::strerror(errno);
    close(master);
    return false;
  }

  {
    PtyServer server(rig, *unit, master, config, r);
    if (config.ready) config.ready(slave);
    rig.log().Event("serving on " + slave);
    while ((config.stop == nullptr || *config.stop == 0) && server.Step()) {
    }
    r.bytesOut = server.BytesOut();
  }
  char target[4096];
  ssize_t len = readlink(link.c_str(), target, sizeof target - 1);
  if (len >= 0 && std::string(target, static_cast<size_t>(len)) == slave) unlink(link.c_str());
  close(master);
  rig.SaveState();
  if (!rig.error().empty()) say(rig.error());
  return true;
}

}  // namespace tess::sim
