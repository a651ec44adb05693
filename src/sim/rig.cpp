// Provisional: replaced by the real implementation.
#include "sim/rig.h"
#include "sim/controller.h"
#include "front/front.h"
#include "driver/driver.h"
#include "link/link.h"
#include "platform/platform.h"
namespace tess::sim {
int ParseSimOptions(int argc, char**, SimOptions*, std::string*) { return argc > 1 ? 1 : argc; }
std::string SimHelpText() { return "usage: tessctl-sim [OPTION...] [--] [SWITCH...]\n"; }
Rig::Rig(const SimOptions& options) : options_(options) {
  pc::MachineConfig mc;
  mc.startTicks = options.ticks;
  mc.programPath = options.programPath;
  machine_ = std::make_unique<pc::Machine>(mc);
  log_ = std::make_unique<ByteLog>(machine_.get());
}
Rig::~Rig() = default;
void Rig::WireCard() {}
bool Rig::SaveState() { return true; }
int16_t Rig::RunProgram(const std::vector<std::string>& args) {
  platform::SetCurrent(machine_.get());
  ResetCommandSettings();
  ResetReceiverTable();
  ResetSerialState();
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  int16_t status = TessctlMain(static_cast<int>(copy.size()), argv.data());
  SaveState();
  platform::SetCurrent(nullptr);
  return status;
}
}  // namespace tess::sim
