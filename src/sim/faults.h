// Faults the virtual receiver can be told to show (tessctl-sim --fault KIND):
// the ways a real receiver or its link fails that the program must survive.
//
//   silent        the controller sends nothing at all, not even its greeting
//   stuck-busy    the card's busy bit never clears; written bytes are never taken
//   cut-after=N   the controller goes dead after the Nth byte it received: it
//                 takes no more bytes and sends nothing more
//   garbage=SEED  every reply byte is replaced by one from a deterministic
//                 generator seeded with SEED
//   silent-meter  the meter commands (0x10, 0x11, 0x41, 0x42) get no reply;
//                 everything else is answered
//   plain-echo    (external unit) echoes each byte unchanged instead of its
//                 complement
//   ignore-rts    (external unit) keeps sending while the PC holds RTS off
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tess::sim {

struct Faults {
  bool silent = false;
  bool stuckBusy = false;
  bool silentMeter = false;
  std::optional<uint32_t> cutAfter = std::nullopt;
  std::optional<uint32_t> garbageSeed = std::nullopt;
  bool plainEcho = false;
  bool ignoreRts = false;

  bool operator==(const Faults&) const = default;
};

// Adds one fault KIND to *faults. On a malformed kind returns false and sets
// *error to a one-line message.
bool ParseFault(const std::string& kind, Faults* faults, std::string* error);

// The reply-byte generator of garbage=SEED: the same seed gives the same
// sequence on every run.
class GarbageGenerator {
 public:
  explicit GarbageGenerator(uint32_t seed) : state_(seed) {}
  uint8_t Next();

 private:
  uint32_t state_;
};

}  // namespace tess::sim
