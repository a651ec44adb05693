// The floor of an exchange on the virtual receiver: its bytes times the
// link's own time for each. On the card the controller takes a written byte
// after kCardTakeNs and has a reply ready kCardReplyNs after the command; on
// the serial link every byte is a character on the wire at the link's rate
// (the unit's echo of each byte sent is among the bytes from it).
#pragma once

#include <cstdint>

#include "pc/uart8250.h"
#include "sim/card.h"

namespace tess::bench {

inline double ByteFloorNs(uint32_t serialBaud, double to, double from) {
  if (serialBaud == 0) {
    return to * static_cast<double>(sim::kCardTakeNs) + from * static_cast<double>(sim::kCardReplyNs);
  }
  const uint16_t divisor = static_cast<uint16_t>(115200u / serialBaud);
  return (to + from) * static_cast<double>(pc::CharacterTimeNs(divisor, 0x03));
}

}  // namespace tess::bench
