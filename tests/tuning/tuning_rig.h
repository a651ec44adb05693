// Helpers for the tuning tests: a controller script that answers by command
// (framed as the receiver's controller takes them, so argument bytes never pass
// for commands), the synthesizer words read back out of a message, and a
// decoder for the two-wire bus as the latch writes carry it.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "link/commands.h"
#include "sim/command_set.h"
#include "support/scripted_card.h"
#include "tuning/tuning.h"

namespace tess::test {

// Answers the commands that have replies from per-command queues; a command
// whose queue is empty gets no reply (the link then times out).
class FramedReplies {
 public:
  explicit FramedReplies(ScriptedCard& card) : card_(card) {
    card_.onByte = [this](uint8_t b) { OnByte(b); };
  }
  void Answer(uint8_t command, std::initializer_list<uint8_t> replies) {
    auto& q = queued_[command];
    q.insert(q.end(), replies);
  }
  // An answer given every time the command comes.
  void AlwaysAnswer(uint8_t command, uint8_t reply) { always_[command] = reply; }
  // The command bytes received, without their argument bytes.
  std::vector<uint8_t> commands;

 private:
  void OnByte(uint8_t b) {
    if (argumentsLeft_ > 0) {
      --argumentsLeft_;
      return;
    }
    commands.push_back(b);
    const sim::CommandSpec f = sim::CommandSpecOf(b);
    argumentsLeft_ = f.takes;
    if (f.answers == sim::Answer::kNothing || f.answers == sim::Answer::kText) return;
    auto q = queued_.find(b);
    if (q != queued_.end() && !q->second.empty()) {
      card_.replies.push_back(q->second.front());
      q->second.pop_front();
      return;
    }
    auto a = always_.find(b);
    if (a != always_.end()) card_.replies.push_back(a->second);
  }

  ScriptedCard& card_;
  std::map<uint8_t, std::deque<uint8_t>> queued_;
  std::map<uint8_t, uint8_t> always_;
  int argumentsLeft_ = 0;
};

// R and N as a main-synthesizer message loads them ('n' and 'o' words).
struct LoadedWords {
  bool found = false;
  uint16_t r = 0;
  uint32_t n = 0;
};

inline LoadedWords WordsIn(const std::vector<uint8_t>& bytes, uint8_t refCommand = cmd::kReferenceWord,
                           uint8_t divCommand = cmd::kDividerWord) {
  LoadedWords w;
  bool haveR = false, haveN = false;
  for (size_t i = 0; i < bytes.size(); ++i) {
    const sim::CommandSpec f = sim::CommandSpecOf(bytes[i]);
    if (bytes[i] == refCommand && i + 2 < bytes.size()) {
      w.r = static_cast<uint16_t>((bytes[i + 1] | (bytes[i + 2] << 8)) & 0x3FFF);
      haveR = true;
    } else if (bytes[i] == divCommand && i + 3 < bytes.size()) {
      uint32_t swallow = bytes[i + 1] & 0x3Fu;
      uint32_t program = bytes[i + 2] | ((static_cast<uint32_t>(bytes[i + 3]) - 0x30u) & 0xFFu) << 8;
      w.n = (program << 6) | swallow;
      haveN = true;
    }
    i += f.takes;
  }
  w.found = haveR && haveN;
  return w;
}

// The argument bytes of the first `command` in a framed byte stream (empty
// when it does not occur).
inline std::vector<uint8_t> ArgumentsOf(const std::vector<uint8_t>& bytes, uint8_t command) {
  for (size_t i = 0; i < bytes.size(); ++i) {
    const sim::CommandSpec f = sim::CommandSpecOf(bytes[i]);
    if (bytes[i] == command) {
      size_t end = std::min(bytes.size(), i + 1 + f.takes);
      return std::vector<uint8_t>(bytes.begin() + static_cast<long>(i) + 1, bytes.begin() + static_cast<long>(end));
    }
    i += f.takes;
  }
  return {};
}

// One transfer on the two-wire bus: the address and the bytes clocked out.
struct BusTransfer {
  std::vector<uint8_t> bytes;  // address first
};

// Decodes the latch values written with 0xF2 (clock 0x10, data 0x80): a
// start is data falling while the clock is high, each rising clock edge
// samples one bit, nine bits per byte (the ninth is the acknowledge slot).
inline std::vector<BusTransfer> BusTransfers(const std::vector<uint8_t>& bytes) {
  std::vector<BusTransfer> out;
  bool inTransfer = false;
  uint8_t prev = 0x90;
  int bit = 0;
  uint32_t shift = 0;
  for (size_t i = 0; i < bytes.size(); ++i) {
    const sim::CommandSpec f = sim::CommandSpecOf(bytes[i]);
    if (bytes[i] == cmd::kLatch && i + 1 < bytes.size()) {
      uint8_t v = bytes[i + 1];
      bool clockWasHigh = (prev & 0x10) != 0, clockHigh = (v & 0x10) != 0;
      bool dataWasHigh = (prev & 0x80) != 0, dataHigh = (v & 0x80) != 0;
      if (clockWasHigh && clockHigh && dataWasHigh && !dataHigh) {
        out.push_back({});
        inTransfer = true;
        bit = 0;
        shift = 0;
      } else if (clockWasHigh && clockHigh && !dataWasHigh && dataHigh) {
        inTransfer = false;
      } else if (inTransfer && !clockWasHigh && clockHigh) {
        if (bit < 8) shift = (shift << 1) | (dataHigh ? 1u : 0u);
        if (++bit == 9) {
          out.back().bytes.push_back(static_cast<uint8_t>(shift));
          bit = 0;
          shift = 0;
        }
      }
      prev = v;
    }
    i += f.takes;
  }
  return out;
}

// A record prepared the way model set-up leaves it for these tests.
struct RecordSpec {
  uint16_t model = 266;
  uint32_t features = 0;
  int32_t referenceHz = 12800000;
  int16_t mode = kModeAm;
  uint32_t maxFrequencyKHz = 1300000;
  uint32_t minFrequencyHz = 100000;
};

inline int16_t AddTuningRecord(CardRig& rig, const RecordSpec& s,
                               const std::function<void(Receiver&)>& more = nullptr) {
  return rig.AddRecord(0x180, [&](Receiver& r) {
    SetModelCode(r, s.model);
    r.info.features = s.features;
    r.info.minFrequencyHz = static_cast<int32_t>(s.minFrequencyHz);
    r.info.maxFrequencyKHz = static_cast<int32_t>(s.maxFrequencyKHz);
    r.referenceHz = s.referenceHz;
    r.mode = s.mode;
    if (more) more(r);
  });
}

}  // namespace tess::test
