// A test double for the internal card: it records every byte the driver
// writes to the data port and answers from a script, with no timing of its
// own (never busy unless told). Protocol tests state the exchange as bytes
// expected and replies given.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "driver/internal.h"
#include "front/front.h"
#include "link/link.h"
#include "pc/device.h"
#include "pc/machine.h"
#include "platform/console.h"
#include "platform/platform.h"

namespace tess::test {

class ScriptedCard : public pc::IoDevice {
 public:
  // Every byte written to the data port.
  std::vector<uint8_t> sent;
  // Reply bytes waiting in the data register, oldest first.
  std::deque<uint8_t> replies;
  // Called for each byte written; may queue replies.
  std::function<void(uint8_t)> onByte;
  bool stuckBusy = false;
  bool dataLine = false;      // status bit 0x04
  bool greetOnReset = true;   // queue 0x55 when the reset line is released
  std::vector<uint8_t> controlWrites;

  void Reply(std::initializer_list<uint8_t> bytes) { replies.insert(replies.end(), bytes); }

  uint8_t Read(uint16_t offset) override {
    if (offset == 0) {
      if (replies.empty()) return 0;
      uint8_t b = replies.front();
      replies.pop_front();
      return b;
    }
    return static_cast<uint8_t>((replies.empty() ? 0 : 0x01) | (stuckBusy ? 0x02 : 0) | (dataLine ? 0x04 : 0));
  }
  void Write(uint16_t offset, uint8_t value) override {
    if (offset == 0) {
      sent.push_back(value);
      if (onByte) onByte(value);
      return;
    }
    controlWrites.push_back(value);
    if ((value & 1) == 0 && greetOnReset) replies.push_back(0x55);
  }
};

// A machine with a scripted card at `base`, installed as the current
// platform, with the program's globals back at their start-up state and the
// program's output collected in `out`.
struct CardRig {
  explicit CardRig(uint16_t base = 0x180, pc::MachineConfig config = pc::MachineConfig())
      : machine(config) {
    machine.Attach(base, 2, &card);
    console::SetSink(&out);
    ResetProgram();
  }
  ~CardRig() {
    ResetReceiverTable();
    console::SetSink(nullptr);
  }
  // A record on the card at `base` in the lowest free handle, as if opened;
  // `prepare` may fill fields (model, features, referenceHz, slots, ...).
  int16_t AddRecord(uint16_t base = 0x180, const std::function<void(Receiver&)>& prepare = nullptr) {
    const int16_t h = CreateRecord();
    if (h == 0) return 0;
    Receiver& r = *RecordOf(h);
    r.portArg = base;
    r.ioBase = base;
    r.info.linkKind = 0;
    if (prepare) prepare(r);
    r.info.handle = h;
    return h;
  }

  pc::Machine machine;
  platform::ScopedCurrent current{machine};
  ScriptedCard card;
  console::StringSink out;
};

inline std::string Hex(const std::vector<uint8_t>& bytes) {
  std::string s;
  char buf[4];
  for (size_t i = 0; i < bytes.size(); ++i) {
    std::snprintf(buf, sizeof buf, "%02X", bytes[i]);
    if (i) s += ' ';
    s += buf;
  }
  return s;
}

}  // namespace tess::test
