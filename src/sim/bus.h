// The two-wire bus inside the receiver, as the controller's output latch
// drives it: latch bit 0x10 is the clock line, 0x80 the data line, and 0x04
// connects both to the bus (with it clear both lines float high). The decoder
// follows the lines the way a bus device does: a start condition (data falls
// while the clock is high), eight data bits sampled on the clock's rising
// edges (most significant first), an acknowledge clock, and a stop condition
// (data rises while the clock is high). Only write transfers exist.
//
// A device acknowledges from the falling clock edge after a byte's eighth
// bit until the falling edge of the acknowledge clock, as a real bus device
// holds the data line through the whole ninth clock period.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tess::sim {

class BusDevice {
 public:
  virtual ~BusDevice() = default;
  // Write address (bit 0 clear) the device answers.
  virtual uint8_t Address() const = 0;
  // A byte after the address has arrived; returns whether it is acknowledged.
  virtual bool AcceptByte(size_t index, uint8_t byte) = 0;
  // The transfer ended with a stop condition; `data` holds the acknowledged
  // bytes after the address.
  virtual void EndTransfer(const std::vector<uint8_t>& data) = 0;
};

// The frequency converter's synthesizer in front of the 2.6 and 4 GHz
// models: three fixed programming words select its state (0: through,
// 1: 2.7 GHz - f, 2: 2.5 GHz + f). Any other 4 bytes are taken and change
// nothing.
class ConverterSynth : public BusDevice {
 public:
  explicit ConverterSynth(uint8_t address) : address_(address) {}
  uint8_t Address() const override { return address_; }
  bool AcceptByte(size_t index, uint8_t byte) override;
  void EndTransfer(const std::vector<uint8_t>& data) override;

  uint8_t state() const { return state_; }
  void set_state(uint8_t state) { state_ = state; }
  // Called when a programming word switches the state.
  void SetStateListener(std::function<void(uint8_t)> listener) { listener_ = std::move(listener); }

 private:
  uint8_t address_;
  uint8_t state_ = 0;
  std::function<void(uint8_t)> listener_;
};

class TwoWireBus {
 public:
  // `event` receives the log text of each completed transfer
  // ("bus c2: 04 a3 99 81", " nack" appended when not acknowledged).
  explicit TwoWireBus(std::function<void(const std::string&)> event) : event_(std::move(event)) {}

  void AddDevice(BusDevice* device) { devices_.push_back(device); }
  // The latch was written.
  void SetLatch(uint8_t latch);
  // The latch as it stands after a reload from saved state: no edges.
  void RestoreLatch(uint8_t latch);

  // The bus lines as they stand (released lines are high).
  bool Clock() const { return clock_; }
  bool Data() const { return data_; }
  // Inside an acknowledge period, and whether a device holds it.
  bool InAcknowledge() const { return inAck_; }
  bool Acknowledged() const { return ackLevel_; }

 private:
  void Start();
  void Stop();
  void RisingClock();
  void FallingClock();
  BusDevice* DeviceFor(uint8_t address) const;

  std::function<void(const std::string&)> event_;
  std::vector<BusDevice*> devices_;
  bool clock_ = true;
  bool data_ = true;
  bool inTransfer_ = false;
  int bits_ = 0;         // data bits of the current byte clocked in
  bool ackClock_ = false;  // the ninth clock is high
  uint8_t shift_ = 0;
  bool inAck_ = false;
  bool ackLevel_ = false;
  bool nacked_ = false;  // the transfer has not been acknowledged
  BusDevice* target_ = nullptr;
  std::vector<uint8_t> bytes_;  // address first
  size_t ackedData_ = 0;        // data bytes the device acknowledged
};

}  // namespace tess::sim
