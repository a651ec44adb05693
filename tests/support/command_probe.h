// What the virtual controller does with one command byte, seen through the
// card's ports: how many bytes after it it takes as arguments, and what it
// answers.
//
// The command goes out followed by four identification commands. Whatever
// the command takes as arguments is not answered; every identification
// command it leaves alone answers with the probe's own identification byte,
// after the command's own answer. No command answers that byte itself.
#pragma once

#include <cstdint>
#include <vector>

#include "support/virtual_card.h"

namespace tess::test {

inline constexpr uint8_t kProbeIdentify = 0x47;
inline constexpr uint8_t kProbeIdByte = 0x99;
inline constexpr int kProbeCount = 4;  // more than any command takes

struct ObservedCommand {
  int takes = 0;
  std::vector<uint8_t> answer;
};

inline ObservedCommand ObserveCommand(uint8_t command) {
  sim::SimOptions o;
  o.model = 266;
  o.warm = true;  // running and powered: nothing waits for a power-up
  o.idByte = kProbeIdByte;
  VirtualCard rx(o);
  std::vector<uint8_t> message = {command};
  message.insert(message.end(), kProbeCount, kProbeIdentify);
  std::vector<uint8_t> replies = rx.Exchange(message);
  int probesAnswered = 0;
  while (probesAnswered < kProbeCount && !replies.empty() && replies.back() == kProbeIdByte) {
    replies.pop_back();
    ++probesAnswered;
  }
  return {kProbeCount - probesAnswered, replies};
}

// A 0-terminated text: at least the terminator, and no 0 before it.
inline bool IsText(const std::vector<uint8_t>& answer) {
  if (answer.empty() || answer.back() != 0) return false;
  for (size_t i = 0; i + 1 < answer.size(); ++i) {
    if (answer[i] == 0) return false;
  }
  return true;
}

}  // namespace tess::test
