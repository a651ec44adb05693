// One meter reading on the scripted card: a record with the model, mode and
// frequency the reader looks at, a card that answers each byte with a reply
// (or never, to show what a missing reply reads as), and what went out.
#pragma once

#include <string>

#include "driver/driver.h"
#include "support/scripted_card.h"

namespace tess::test {

struct MeterReading {
  int16_t value;
  std::string sent;     // the bytes written, in hex
  std::string printed;  // console output
};

// reply -1: the card never answers.
inline MeterReading ReadMeterOnCard(SignalOp reader, uint16_t model, int16_t mode, int reply,
                                    double frequencyHz = 100e6) {
  CardRig rig;
  int16_t h = rig.AddRecord(0x180, [&](Receiver& r) {
    r.mode = mode;
    r.frequencyHz = frequencyHz;
    SetModelCode(r, model);
  });
  rig.card.onByte = [&](uint8_t) {
    if (reply >= 0) rig.card.replies.push_back(static_cast<uint8_t>(reply));
  };
  const int16_t value = reader(h);
  return {value, Hex(rig.card.sent), rig.out.text};
}

}  // namespace tess::test
