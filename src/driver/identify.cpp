// Finding out which receiver model is connected.
//
// The controller's version text tells the synthesizer reference and whether
// the receiver was built for the US market; the identification byte selects
// the model, or for its lowest range the group of bus-synthesizer models,
// which are then told apart by probing the two-wire bus.
#include <cstdint>
#include <cstring>

#include "driver/driver.h"
#include "driver/internal.h"
#include "link/commands.h"
#include "link/link.h"

namespace tess {

namespace {

constexpr int kVersionTextMax = 76;
constexpr int16_t kOutOfRangeSettleMs = 100;

// Sent to a controller whose identification byte is out of every known
// range: brings an early controller into a known state.
constexpr uint8_t kOutOfRangeInit[] = {0x56, 0x60, 0x6D, 0x2C, 0x6E, 0x00, 0x24,
                                       0x6F, 0x1A, 0x77, 0x72, 0x5B, 0x67};
// Programming words sent to see whether a synthesizer chip takes them.
constexpr uint8_t kBusProbeData[] = {0x04, 0xA3, 0x99, 0x81};

// Identification bytes outside kIdLowest..kIdHighest come from an early
// controller. Inside, the models that need no bus probe, by the lowest byte
// of each range, highest range first; each range ends where the one above
// begins. Below the last one the bus probes decide.
constexpr uint8_t kIdLowest = 10;
constexpr uint8_t kIdHighest = 237;
struct IdRange {
  uint8_t lowest;
  uint16_t model;
};
constexpr IdRange kIdRanges[] = {{191, 266}, {122, 306}, {100, 512}, {53, 522}};


// Latch values for sensing the data line: all bits high, then bit 0x20 low;
// 0xBD is left behind.
constexpr uint8_t kLatchAllHigh = 0xFF;
constexpr uint8_t kLatchBit5Low = 0xDF;
constexpr uint8_t kLatchAfterProbe = 0xBD;
constexpr int16_t kLatchSettleMs = 100;

// A reply that does not come reads as 0: a silent receiver then takes the
// out-of-range path, and a version text ends at the missing character.
int16_t SenseAfterLatch(int16_t handle, uint8_t latch) {
  SendByte(handle, cmd::kLatch);
  SendByte(handle, latch);
  DelayMs(kLatchSettleMs);
  return ReadDataLine(handle);
}

}  // namespace

void ReadVersionString(int16_t handle) {
  Receiver* r = nullptr;
  if (!LookupHandle(handle, &r)) return;
  char text[kVersionTextMax + 4] = {};
  SendByte(handle, cmd::kVersionText);
  int length = 0;
  while (length < kVersionTextMax) {
    uint8_t c = 0;
    ReceiveByte(handle, &c);
    if (c == 0) break;
    text[length++] = static_cast<char>(c);
  }
  text[length] = '\0';
  if (std::strstr(text, "Vers 2.0.1,") != nullptr || std::strstr(text, "25M-XTAL") != nullptr) {
    r->referenceHz = kReference25M6;
  }
  if (std::strstr(text, "FCC") != nullptr) r->info.features |= FEAT_US_VERSION;
}

void IdentifyModel(int16_t handle) {
  Receiver* r = RecordOf(handle);
  if (r == nullptr) return;
  ReadVersionString(handle);
  uint8_t id = QueryByte(handle, cmd::kIdentify);

  if (id > kIdHighest || id < kIdLowest) {
    Transact(handle, static_cast<int16_t>(sizeof kOutOfRangeInit), kOutOfRangeInit, 0, nullptr);
    DelayMs(kOutOfRangeSettleMs);
    if (QueryByte(handle, cmd::kMeter) < 182) SetModelCode(*r, 266);
    SetMode(handle, r->mode);
    SetFrequency(handle, r->frequencyArg);
    SetAtten(handle, r->atten);
    return;
  }
  for (const IdRange& range : kIdRanges) {
    if (id >= range.lowest) {
      SetModelCode(*r, range.model);
      return;
    }
  }

  // 10 to 52: a receiver with synthesizer chips on the two-wire bus.
  SetModelCode(*r, 311);
  int16_t a = SenseAfterLatch(handle, kLatchAllHigh);
  int16_t b = SenseAfterLatch(handle, kLatchBit5Low);
  if (a && b) {
    SetModelCode(*r, 532);
  } else if (a) {
    SetModelCode(*r, 527);
  } else if (b) {
    SetModelCode(*r, 768);
  } else if (BusWrite(handle, kConverterAt2600MHz, static_cast<int16_t>(sizeof kBusProbeData), kBusProbeData)) {
    SetModelCode(*r, 562);
  } else if (BusWrite(handle, kConverterAt4000MHz, static_cast<int16_t>(sizeof kBusProbeData), kBusProbeData)) {
    SetModelCode(*r, 582);
  }
  SendByte(handle, cmd::kLatch);
  SendByte(handle, kLatchAfterProbe);
}

}  // namespace tess
