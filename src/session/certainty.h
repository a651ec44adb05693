// Which of the session's known values the receiver is certain to hold, so
// that a set to that value can be answered without a byte on the link.
//
// A value is certain once a set of it went through with every byte echoed
// or answered (for the tuning settings: while no other tuning setting has
// gone out since, see Confirm); it stops being certain when the receiver may have lost it or
// been changed behind the session's back:
//
//   opening (a warm start's block is what the last program wrote when it
//     closed; a program killed after that left the receiver elsewhere),
//   any power change (some models lose their synthesizers with the power,
//     and a receiver that was switched off may have been power-cycled),
//   any lost byte or missing reply (the receiver may have taken part of it),
//   and whenever a caller asks for it (Session::AssumeNothing).
//
// Reading back is decided register by register from what the receiver does:
//
//   register                    read by the driver      kept by the session
//   band registers 0xF3, 0xF4   before every tuning     yes: only tuning writes
//                                                        them; remembered by the
//                                                        driver once written
//   output latch 0xF5           before a bus transfer   no: once per converter
//                                                        change, 2 of ~450 bytes
//   power state 0x0A query      power-up                no: the answer is news
//   volume, block, state query  opening                 no: what opening learns
//   meter                       every reading           no: the signal moves
//   tuning acceptance 0x93      after a US tuning       no: it judges that message
//   bus data line 0x43          every bus byte          no: the device's own ack
#pragma once

#include <cstdint>

namespace tess::session {

enum class Setting : uint8_t { kFrequency, kMode, kVolume, kMute, kAtten, kBfo, kIfShift };

class Certainty {
 public:
  bool Holds(Setting s) const { return (bits_ >> static_cast<unsigned>(s) & 1u) != 0; }
  // The set of `s` went through. The tuning settings work together (the
  // synthesizer words follow the frequency, the mode, the IF shift and,
  // through the tuning error, the BFO's words): one of them going out may
  // change what a repeat of another would send, so only the last one sent
  // stays certain. Volume, mute and attenuator stand alone.
  void Confirm(Setting s) {
    if (IsTuning(s)) bits_ = static_cast<uint8_t>(bits_ & ~TuningBits());
    bits_ = static_cast<uint8_t>(bits_ | Bit(s));
  }
  void ForgetAll() { bits_ = 0; }
  bool None() const { return bits_ == 0; }

 private:
  static constexpr uint8_t Bit(Setting s) { return static_cast<uint8_t>(1u << static_cast<unsigned>(s)); }
  static constexpr bool IsTuning(Setting s) {
    return s == Setting::kFrequency || s == Setting::kMode || s == Setting::kBfo || s == Setting::kIfShift;
  }
  static constexpr uint8_t TuningBits() {
    return static_cast<uint8_t>(Bit(Setting::kFrequency) | Bit(Setting::kMode) | Bit(Setting::kBfo) |
                                Bit(Setting::kIfShift));
  }
  uint8_t bits_ = 0;
};

}  // namespace tess::session
