// A command-aware script for the scripted card: it frames the bytes the
// driver writes into commands (command byte plus its argument bytes, as the
// receiver's controller takes them) and answers each complete command from a table of replies.
// Tests then state exchanges as commands sent and replies given.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "link/commands.h"
#include "sim/command_set.h"
#include "support/scripted_card.h"

namespace tess::test {

class Responder {
 public:
  using Frame = std::vector<uint8_t>;
  using Answer = std::function<std::vector<uint8_t>(const Frame&)>;

  explicit Responder(ScriptedCard& card) : card_(card) {
    card_.onByte = [this](uint8_t b) { Take(b); };
  }

  // Fixed reply bytes for every `command`.
  void On(uint8_t command, std::vector<uint8_t> reply) {
    answers_[command] = [reply](const Frame&) { return reply; };
  }
  // A computed reply for `command` (the frame holds the command and its
  // argument bytes).
  void OnFrame(uint8_t command, Answer answer) { answers_[command] = std::move(answer); }
  void Silent(uint8_t command) { answers_.erase(command); }

  // Every complete command sent so far, in order.
  std::vector<Frame> frames;

  // The commands as text, "07 | 0A | 12 B0 | ..." for readable failures.
  std::string Text() const {
    std::string s;
    for (size_t i = 0; i < frames.size(); ++i) {
      if (i) s += " | ";
      s += Hex(frames[i]);
    }
    return s;
  }
  // Only the command bytes of the frames.
  std::vector<uint8_t> Commands() const {
    std::vector<uint8_t> c;
    for (const Frame& f : frames) c.push_back(f[0]);
    return c;
  }
  void Clear() {
    frames.clear();
    card_.sent.clear();
  }

 private:
  void Take(uint8_t b) {
    if (pending_.empty()) {
      need_ = sim::CommandSpecOf(b).takes;
      pending_.push_back(b);
    } else {
      pending_.push_back(b);
      --need_;
    }
    if (need_ > 0) return;
    frames.push_back(pending_);
    auto it = answers_.find(pending_[0]);
    if (it != answers_.end()) {
      for (uint8_t r : it->second(pending_)) card_.replies.push_back(r);
    }
    pending_.clear();
  }

  ScriptedCard& card_;
  std::map<uint8_t, Answer> answers_;
  Frame pending_;
  int need_ = 0;
};

// The 16 bytes of a stored settings block with its checksum filled in.
inline std::vector<uint8_t> BlockWithChecksum(std::vector<uint8_t> first15) {
  first15.resize(15);
  uint8_t sum = 0;
  for (uint8_t b : first15) sum = static_cast<uint8_t>(sum + b);
  first15.push_back(sum);
  return first15;
}

// The block of a model 266 receiver on default settings, still running.
inline const std::vector<uint8_t> kBlock266 =
    BlockWithChecksum({0x80, 0x96, 0x98, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0, 0, 0, 0, 0x0A, 0x01});

// Makes the responder a receiver still running from an earlier run: state
// query 1, power `power`, volume `volume`, and `block` as its settings block.
inline void AnswerWarm(Responder& r, std::vector<uint8_t> block, uint8_t power = 1, uint8_t volume = 9) {
  r.On(cmd::kStateQuery, {1});
  r.On(cmd::kPowerState, {power});
  r.On(cmd::kReadVolume, {volume});
  r.OnFrame(cmd::kReadBlock, [block](const Responder::Frame& f) {
    return std::vector<uint8_t>{block.at(static_cast<size_t>(f.at(1) - cmd::kBlockAddress))};
  });
}

}  // namespace tess::test
