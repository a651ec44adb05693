#include "events/state_feed.h"

#include <utility>

namespace tess::events {

StateFeed::StateFeed(Clock clock, std::function<void(const State&)> send)
    : clock_(std::move(clock)), send_(std::move(send)) {}

void StateFeed::Update(const State& state) {
  pending_ = state;
  State levelless = state;
  levelless.level = sent_.level;
  const TimePoint now = clock_.now();
  const auto spacing = std::chrono::milliseconds(1000 / kLevelHz);
  if (!everSent_ || !(levelless == sent_) || now - sentAt_ >= spacing) return Send(now);
  if (armed_) return;
  // A level alone, too soon after the last: it goes out when the spacing
  // is up, as whatever level is latest then.
  armed_ = true;
  clock_.at(sentAt_ + spacing, [this] {
    armed_ = false;
    Send(clock_.now());
  });
}

void StateFeed::Send(TimePoint now) {
  if (everSent_ && pending_ == sent_) return;
  send_(pending_);
  sent_ = pending_;
  sentAt_ = now;
  everSent_ = true;
}

}  // namespace tess::events
