// The virtual receiver on its card, alone on an emulated PC, driven through
// the card's two ports with the clock stepped, the way the program drives
// it (qtest style: outb / inb, then step).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "pc/machine.h"
#include "sim/byte_log.h"
#include "sim/card.h"
#include "sim/controller.h"
#include "sim/faults.h"
#include "sim/rig.h"

namespace tess::test {

inline constexpr uint16_t kData = 0x180;
inline constexpr uint16_t kStatus = 0x181;
inline constexpr uint64_t kUs = 1000;
inline constexpr uint64_t kMs = 1000000;

// The faults of `kinds`, as --fault takes them (a bad kind fails the test).
template <typename Kinds>
sim::Faults FaultsOf(const Kinds& kinds) {
  sim::Faults f;
  for (const auto& kind : kinds) {
    std::string error;
    EXPECT_TRUE(sim::ParseFault(kind, &f, &error)) << error;
  }
  return f;
}

inline sim::SimOptions ModelOptions(uint16_t model, std::initializer_list<const char*> faults = {}) {
  sim::SimOptions o;
  o.model = model;
  o.faults = FaultsOf(faults);
  return o;
}

// The clock moves only by the tests' steps and the cost of each port access:
// no skipping ahead to the next event, so time-sensitive checks are exact.
inline pc::MachineConfig SteppedClock() {
  pc::MachineConfig c;
  c.fastForward = false;
  return c;
}

struct VirtualCard {
  explicit VirtualCard(const sim::SimOptions& options = sim::SimOptions())
      : machine(SteppedClock()),
        log(&machine, /*keepInMemory=*/true), controller(machine, log, sim::ControllerSetupOf(options)), card(machine, controller, log, options.faults) {
    machine.Attach(kData, 2, &card);
  }

  uint8_t Status() { return machine.InPort(kStatus); }
  bool Busy() { return (Status() & 0x02) != 0; }
  bool Waiting() { return (Status() & 0x01) != 0; }
  bool Line() { return (Status() & 0x04) != 0; }

  // Waits (stepping the clock) until the card takes a byte, then writes it.
  bool Send(uint8_t byte, uint64_t timeoutNs = kMs) {
    for (uint64_t waited = 0; waited <= timeoutNs; waited += 5 * kUs) {
      if (!Busy()) {
        machine.OutPort(kData, byte);
        return true;
      }
      machine.Step(5 * kUs);
    }
    return false;
  }
  bool Send(const std::vector<uint8_t>& bytes) {
    for (uint8_t b : bytes) {
      if (!Send(b)) return false;
    }
    return true;
  }
  // Waits (stepping the clock) for a reply byte and takes it.
  std::optional<uint8_t> Receive(uint64_t timeoutNs = kMs) {
    for (uint64_t waited = 0; waited <= timeoutNs; waited += 5 * kUs) {
      if (Waiting()) return machine.InPort(kData);
      machine.Step(5 * kUs);
    }
    return std::nullopt;
  }
  // Sends `bytes`, then collects every reply until none comes for a while.
  std::vector<uint8_t> Exchange(const std::vector<uint8_t>& bytes) {
    std::vector<uint8_t> replies;
    Send(bytes);
    while (auto b = Receive()) replies.push_back(*b);
    return replies;
  }
  void Reset() {
    machine.OutPort(kStatus, 1);
    machine.Step(kMs);
    machine.OutPort(kStatus, 0);
  }
  // Writes the output latch and lets the controller take it.
  void Latch(uint8_t value) {
    Send({0xF2, value});
    machine.Step(100 * kUs);
  }

  std::vector<std::string> Events() const {
    std::vector<std::string> events;
    for (const auto& line : log.Lines()) {
      if (!line.empty() && line[0] == '#') events.push_back(line);
    }
    return events;
  }
  bool HasEvent(const std::string& event) const {
    for (const auto& e : Events()) {
      if (e == event) return true;
    }
    return false;
  }

  pc::Machine machine;
  sim::ByteLog log;
  sim::Controller controller;
  sim::Card card;
};

}  // namespace tess::test
