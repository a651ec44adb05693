// A device on the receiver's two-wire bus for tests: it decodes the latch
// writes (start and stop conditions, data bits on the rising clock, the
// acknowledge clock) into the bytes clocked out, and answers through the
// card's data-line status bit: sense 1 at the acknowledge clock for an
// acknowledged byte, and 1 again once the clock is low.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <vector>

#include "driver/responder.h"

namespace tess::test {

class BusDevice {
 public:
  BusDevice(CardRig& rig, uint8_t readBack) : rig_(rig), resp_(rig.card) {
    rig_.card.dataLine = true;  // the idle bus line is high
    resp_.On(cmd::kReadLatch, {readBack});
    resp_.OnFrame(cmd::kLatch, [this](const Responder::Frame& f) {
      Latch(f.at(1));
      return std::vector<uint8_t>{};
    });
  }

  std::set<uint8_t> addresses = {0xC2};  // device addresses that answer
  int ackedBytes = 1000;                 // bytes acknowledged, the address included
  bool releasesLine = true;              // lets the sense return to 1 after the ack
  std::function<void(uint8_t)> onLatch;  // sees every latch value first

  std::vector<uint8_t> latches;                 // every latch value written
  std::vector<std::vector<uint8_t>> transfers;  // bytes clocked out per start condition
  Responder& responder() { return resp_; }

 private:
  void Latch(uint8_t v) {
    latches.push_back(v);
    if (onLatch) onLatch(v);
    bool clockWasHigh = prev_ & 0x10, clockHigh = v & 0x10;
    bool dataWasHigh = prev_ & 0x80, dataHigh = v & 0x80;
    if (clockWasHigh && clockHigh && dataWasHigh && !dataHigh) {  // start
      transfers.emplace_back();
      bits_ = 0;
      current_ = 0;
      active_ = true;
    } else if (clockWasHigh && clockHigh && !dataWasHigh && dataHigh) {  // stop
      active_ = false;
    } else if (active_ && !clockWasHigh && clockHigh) {
      if (bits_ < 8) {
        current_ = static_cast<uint8_t>((current_ << 1) | (dataHigh ? 1 : 0));
        if (++bits_ == 8) transfers.back().push_back(current_);
      } else {  // the acknowledge clock
        size_t index = transfers.back().size() - 1;
        bool ack = index == 0 ? addresses.count(transfers.back()[0]) != 0
                              : static_cast<int>(index) < ackedBytes;
        rig_.card.dataLine = ack;
        bits_ = 0;
        current_ = 0;
        ackClock_ = true;
      }
    } else if (ackClock_ && clockWasHigh && !clockHigh) {
      rig_.card.dataLine = releasesLine;
      ackClock_ = false;
    }
    prev_ = v;
  }

  CardRig& rig_;
  Responder resp_;
  uint8_t prev_ = 0xBD;
  bool active_ = false;
  bool ackClock_ = false;
  int bits_ = 0;
  uint8_t current_ = 0;
};

}  // namespace tess::test
