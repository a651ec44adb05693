// Builds the emulated PC with its virtual receiver from tessctl-sim's
// options, and runs the program's one pass on it.
#include "sim/rig.h"

#include <algorithm>
#include <chrono>

#include "front/front.h"
#include "sim/card.h"
#include "sim/controller.h"
#include "sim/faults.h"
#include "sim/run_stats.h"
#include "sim/scene.h"
#include "sim/state_file.h"

namespace tess::sim {
namespace {
// Virtual time the receiver runs on after the program has ended.
constexpr uint64_t kSettleNs = 1000000000;
}  // namespace

ControllerSetup ControllerSetupOf(const SimOptions& options) {
  ControllerSetup s;
  s.model = options.model;
  s.xtalHz = static_cast<uint32_t>(options.xtalKHz) * 1000u;
  s.us = options.us;
  s.announce = options.announce;
  if (options.versionTextGiven) s.versionText = options.versionText;
  if (options.idByte >= 0) s.idByte = static_cast<uint8_t>(options.idByte);
  s.meter = options.meter;
  s.warm = options.warm;
  s.faults = options.faults;
  return s;
}

Rig::Rig(const SimOptions& options) : options_(options) {
  pc::MachineConfig mc;
  mc.startTicks = options.ticks;
  mc.programPath = options.programPath;
  // The simulator's settings are its own: beside --program when that is
  // given (a scratch directory of a test), else a file by another name than
  // the real program's, found by the same rule.
  mc.settings.besideProgram = !options.programPath.empty();
  mc.settings.fileName = options.programPath.empty() ? "tessctl-sim.ini" : "tessctl.ini";
  mc.realTime = options.realtime;
  machine_ = std::make_unique<pc::Machine>(mc);
  log_ = std::make_unique<ByteLog>(machine_.get(), options.keepLog);
  if (!options.logFile.empty()) {
    std::string error;
    if (!log_->OpenFile(options.logFile, &error)) error_ = error;
  }
  if (!options.none) {
    controller_ = std::make_unique<Controller>(*machine_, *log_, ControllerSetupOf(options_));
    if (!options.stateFile.empty()) {
      ReceiverState state;
      bool exists = false;
      std::string error;
      if (!LoadStateFile(options.stateFile, &state, &exists, &error)) {
        error_ = error;
      } else if (exists && state.model != controller_->model().code) {
        error_ = "state file " + options.stateFile + " holds a model " + std::to_string(state.model) +
                 " receiver, not " + std::to_string(controller_->model().code);
      } else if (exists) {
        controller_->SetState(state);
      }
    }
    if (!options.scene.empty()) {
      // A virtual band: the meter follows what the receiver is tuned to.
      Scene scene;
      std::string error;
      if (!LoadScene(options.scene, &scene, &error)) {
        if (error_.empty()) error_ = error;
      } else {
        // The card switches the receiver on and off; the external unit has
        // no such switch (the program mutes it instead) and always listens.
        scene_ = std::make_shared<const Scene>(scene);
        controller_->SetMeterSource(SceneMeterSource(*controller_, std::move(scene), options.meter,
                                                     /*switchable=*/options.comPort == 0,
                                                     [this] { return SceneSeconds(); }));
      }
    }
  }
  if (controller_ != nullptr && options.comPort == 0) WireCard();
  WireSerial();
}

Rig::~Rig() {
  // The devices hold references to the controller; they go first.
  owned_.clear();
}

void Rig::WireCard() {
  auto card = std::make_shared<Card>(*machine_, *controller_, *log_, options_.faults);
  machine_->Attach(options_.cardBase, 2, card.get());
  owned_.push_back(card);
}

double Rig::SceneSeconds() const {
  return options_.sceneAt + static_cast<double>(machine_->NowNs()) * 1e-9;
}

namespace {
int64_t SteadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
}  // namespace

void Rig::FollowWallClock() {
  followWall_ = true;
  wallStartNs_ = SteadyNs();
  machineStartNs_ = machine_->NowNs();
}

void Rig::CatchUpWithWallClock() {
  if (options_.realtime) {
    machine_->CatchUpWithWallClock();
    return;
  }
  if (!followWall_) return;
  const int64_t elapsed = SteadyNs() - wallStartNs_;
  const uint64_t wall = machineStartNs_ + static_cast<uint64_t>(std::max<int64_t>(elapsed, 0));
  if (wall > machine_->NowNs()) machine_->Step(wall - machine_->NowNs());
}

bool Rig::SaveState() {
  if (options_.stateFile.empty() || controller_ == nullptr) return true;
  std::string error;
  if (!SaveStateFile(options_.stateFile, controller_->state(), &error)) {
    error_ = error;
    return false;
  }
  return true;
}

int16_t Rig::RunProgram(const std::vector<std::string>& args) {
  const uint64_t startNs = machine_->NowNs();
  const pc::Machine::IdleTally startIdle = machine_->Idle();
  const uint64_t startCalls = machine_->PlatformCalls();
  int16_t status = RunProgramOn(*machine_, args);
  const uint64_t endNs = machine_->NowNs();
  // The receiver outlives the program: the last byte written may still be
  // waiting on the card, a power-up may still be under way. Let it finish
  // before its state is kept.
  machine_->RunUntil(machine_->NowNs() + kSettleNs);
  SaveState();
  // The run's accounting closes a byte log written to a file.
  if (!options_.logFile.empty()) {
    log_->Event(FormatRunStats(MeasureRun(*machine_, *log_, startNs, startIdle, startCalls, endNs)));
    std::string error;
    if (!log_->CloseFile(&error)) error_ += (error_.empty() ? "" : "\n") + error;
  }
  return status;
}

}  // namespace tess::sim
