#include "sim/bus.h"

#include <cstddef>
#include <cstdio>

namespace tess::sim {
namespace {

constexpr uint8_t kLatchData = 0x80;
constexpr uint8_t kLatchClock = 0x10;
constexpr uint8_t kLatchEnable = 0x04;

// The converter's three programming words, by state.
constexpr uint8_t kConverterWords[3][4] = {
    {0x04, 0xA3, 0x99, 0x01},
    {0x02, 0xA3, 0x99, 0x86},
    {0x02, 0x71, 0x99, 0x86},
};

}  // namespace

bool ConverterSynth::AcceptByte(size_t, uint8_t) { return true; }

void ConverterSynth::EndTransfer(const std::vector<uint8_t>& data) {
  if (data.size() != 4) return;
  for (uint8_t s = 0; s < 3; ++s) {
    bool match = true;
    for (size_t i = 0; i < 4; ++i) match = match && data[i] == kConverterWords[s][i];
    if (!match) continue;
    if (state_ != s) {
      state_ = s;
      if (listener_) listener_(s);
    }
    return;
  }
}

BusDevice* TwoWireBus::DeviceFor(uint8_t address) const {
  if ((address & 0x01) != 0) return nullptr;  // no device here can be read
  for (BusDevice* d : devices_) {
    if (d->Address() == address) return d;
  }
  return nullptr;
}

void TwoWireBus::RestoreLatch(uint8_t latch) {
  bool enabled = (latch & kLatchEnable) != 0;
  clock_ = !enabled || (latch & kLatchClock) != 0;
  data_ = !enabled || (latch & kLatchData) != 0;
  inTransfer_ = false;
  inAck_ = false;
  ackClock_ = false;
}

void TwoWireBus::SetLatch(uint8_t latch) {
  bool enabled = (latch & kLatchEnable) != 0;
  bool clock = !enabled || (latch & kLatchClock) != 0;
  bool data = !enabled || (latch & kLatchData) != 0;
  // Where one write moves both lines, the data line is taken to settle
  // first: the master's stop sequence goes from (clock low, data high) to
  // (clock high, data low) in one write, and must not read as a start.
  if (data != data_) {
    data_ = data;
    if (clock_) {
      if (data_) Stop(); else Start();
    }
  }
  if (clock != clock_) {
    clock_ = clock;
    if (clock_) RisingClock(); else FallingClock();
  }
}

void TwoWireBus::Start() {
  if (inTransfer_) Stop();  // a repeated start ends the transfer before it
  inTransfer_ = true;
  bits_ = 0;
  shift_ = 0;
  ackClock_ = false;
  inAck_ = false;
  ackLevel_ = false;
  nacked_ = false;
  target_ = nullptr;
  bytes_.clear();
  ackedData_ = 0;
}

void TwoWireBus::Stop() {
  if (!inTransfer_) return;
  inTransfer_ = false;
  inAck_ = false;
  ackClock_ = false;
  if (bytes_.empty()) return;
  std::string text;
  char buf[8];
  std::snprintf(buf, sizeof buf, "bus %02x:", bytes_[0]);
  text = buf;
  for (size_t i = 1; i < bytes_.size(); ++i) {
    std::snprintf(buf, sizeof buf, " %02x", bytes_[i]);
    text += buf;
  }
  if (nacked_) text += " nack";
  if (event_) event_(text);
  if (target_ != nullptr) {
    // The device keeps the bytes it acknowledged.
    std::vector<uint8_t> data(bytes_.begin() + 1, bytes_.begin() + 1 + static_cast<std::ptrdiff_t>(ackedData_));
    target_->EndTransfer(data);
  }
}

void TwoWireBus::RisingClock() {
  if (!inTransfer_) return;
  if (bits_ < 8) {
    shift_ = static_cast<uint8_t>((static_cast<unsigned>(shift_) << 1u) | (data_ ? 1u : 0u));
    ++bits_;
  } else {
    ackClock_ = true;
  }
}

void TwoWireBus::FallingClock() {
  if (!inTransfer_) return;
  if (ackClock_) {
    // End of the acknowledge clock: the device lets go of the data line.
    ackClock_ = false;
    inAck_ = false;
    bits_ = 0;
    shift_ = 0;
    return;
  }
  if (bits_ != 8 || inAck_) return;
  bool ack = false;
  if (bytes_.empty()) {
    target_ = DeviceFor(shift_);
    ack = target_ != nullptr;
  } else if (!nacked_ && target_ != nullptr) {
    ack = target_->AcceptByte(bytes_.size() - 1, shift_);
    if (ack) ++ackedData_;
  }
  bytes_.push_back(shift_);
  if (!ack) nacked_ = true;
  inAck_ = true;
  ackLevel_ = ack;
}

}  // namespace tess::sim
