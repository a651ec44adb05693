// Opening a receiver on a given port or by searching every port, closing it,
// the information block and the getters.
#include <cstring>

#include "driver/driver.h"
#include "driver/internal.h"
#include "link/commands.h"
#include "link/link.h"

namespace tess {

namespace {
// The program-wide table that ReceiverInfo::modeList points to.
const int16_t kModeList[kModeListLength] = {0, 1, 2, 3, 4, 5, 6, 7};
}  // namespace

const int16_t* FarToModeList(uint32_t farPointer) {
  return farPointer == kModeListFarPtr ? kModeList : nullptr;
}

namespace {

constexpr uint16_t kLastSerialPort = 4;  // COM1..COM4

// The bytes that set the serial unit's own line speed back to 9600 bit/s
// (115200 / 12), the speed a later open starts at.
constexpr uint8_t kBaudDivisor9600 = 0x0C;

bool PortInUse(uint16_t port) {
  for (int16_t h = 1; h <= kMaxHandles; ++h) {
    if (RecordOf(h) != nullptr && RecordOf(h)->portArg == port) return true;
  }
  return false;
}

// A unit that a killed program left at 38400 bit/s hears the 9600 probe as
// noise and answers noise: something came back, but nothing sensible. Then,
// and only then, the probe is tried once more at 38400 (a port with nothing
// on it stays silent and is not probed twice).
bool ProbeAtFullSpeed(int16_t handle) {
  if (g_serialState.heard == 0) return false;
  SerialSetBaud(handle, 38400);
  // What the unit made of the noise may have left it inside a command that
  // would take the state query for its argument: four fillers end any.
  for (int i = 0; i < 4; ++i) (void)SendByte(handle, cmd::kFiller);
  return ProbeReceiver(handle) != 0;
}

// The serial link has one program-wide state, so only one handle may use it.
bool SerialLinkOpen() {
  for (int16_t h = 1; h <= kMaxHandles; ++h) {
    if (RecordOf(h) != nullptr && RecordOf(h)->info.linkKind == 1) return true;
  }
  return false;
}

int16_t OpenGivenPort(uint16_t port, uint16_t irq) {
  bool serial = port >= 1 && port <= kLastSerialPort;
  if (!serial && !IsCardBase(port)) return 0;
  if (serial && SerialLinkOpen()) return 0;
  if (PortInUse(port)) return 0;
  const int16_t handle = CreateRecord();
  if (handle == 0) return 0;
  Receiver& r = *RecordOf(handle);
  r.portArg = port;
  r.irq = irq;
  if (serial) {
    r.info.linkKind = 1;
    if (SerialOpen(handle)) {
      if (ProbeReceiver(handle) || ProbeAtFullSpeed(handle)) return handle;
      SerialClose(handle);
    }
  } else {
    r.info.linkKind = 0;
    r.ioBase = port;
    if (ProbeReceiver(handle)) return handle;
  }
  DestroyRecord(handle);
  return 0;
}

// Tries every card base, then every serial port, with one record; each probe
// finds the record as the previous candidate left it.
int16_t SearchAllPorts(uint16_t irq) {
  const int16_t handle = CreateRecord();
  if (handle == 0) return 0;
  Receiver& r = *RecordOf(handle);
  r.info.linkKind = 0;
  for (uint16_t base = kFirstCardBase; base <= kLastCardBase; base += kCardBaseStep) {
    if (PortInUse(base)) continue;
    r.portArg = base;
    r.ioBase = base;
    if (ProbeReceiver(handle)) return handle;
  }
  // Opening a second serial link would overwrite the one in use.
  if (!SerialLinkOpen()) {
    r.info.linkKind = 1;
    r.ioBase = 0;
    for (uint16_t port = 1; port <= kLastSerialPort; ++port) {
      if (PortInUse(port)) continue;
      r.portArg = port;
      r.irq = irq;
      if (SerialOpen(handle)) {
        if (ProbeReceiver(handle) || ProbeAtFullSpeed(handle)) return handle;
        SerialClose(handle);
      }
    }
  }
  DestroyRecord(handle);
  return 0;
}

}  // namespace

int16_t OpenReceiver(uint32_t portSpec) {
  uint16_t port = static_cast<uint16_t>(portSpec & 0xFFFFu);
  uint16_t irq = static_cast<uint16_t>(portSpec >> 16);
  return port != 0 ? OpenGivenPort(port, irq) : SearchAllPorts(irq);
}

int16_t CloseReceiver(int16_t handle) {
  Receiver* r = nullptr;
  if (!LookupHandle(handle, &r)) return 0;
  DumpSettings(handle);
  if (r->info.linkKind == 1) {
    SendByte(handle, cmd::kSetBaud);
    SendByte(handle, kBaudDivisor9600);
    SerialClose(handle);
  }
  DestroyRecord(handle);
  return 1;
}

int16_t GetReceiverInfo(int16_t handle, ReceiverInfo* info) {
  Receiver* r = nullptr;
  if (!LookupHandle(handle, &r)) return -1;
  if (info != nullptr) {
    uint32_t size = info->infoSize;
    if (size > kInfoSize) {
      size = kInfoSize;
      info->infoSize = kInfoSize;
    }
    // A caller's block smaller than its own size field gets nothing: there
    // is no room for any field after it.
    if (size > sizeof info->infoSize) {
      std::memcpy(reinterpret_cast<uint8_t*>(info) + sizeof info->infoSize,
                  reinterpret_cast<const uint8_t*>(&r->info) + sizeof r->info.infoSize,
                  size - sizeof info->infoSize);
    }
  }
  return ReadLinkStatus(handle);
}

int16_t GetSignalStrength(int16_t handle) {
  Receiver* r = nullptr;
  if (!LookupHandle(handle, &r)) return 0;
  return r->opSignal != nullptr ? r->opSignal(handle) : 0;
}

int16_t LastReplyMissing(int16_t handle) {
  Receiver* r = nullptr;
  if (!LookupHandle(handle, &r)) return -1;
  return r->replyMissing != 0 ? 1 : 0;
}

namespace {
// A getter: the stored field of an open handle, `bad` for any other handle.
template <typename T>
T Get(int16_t handle, T Receiver::*field, T bad) {
  Receiver* r = nullptr;
  if (!LookupHandle(handle, &r)) return bad;
  return r->*field;
}
}  // namespace

int32_t GetFrequency(int16_t handle) { return Get(handle, &Receiver::frequencyArg, int32_t{-1}); }
int16_t GetMode(int16_t handle) { return Get(handle, &Receiver::mode, int16_t{-1}); }
int16_t GetVolume(int16_t handle) { return Get(handle, &Receiver::volume, int16_t{-1}); }
int16_t GetAtten(int16_t handle) { return Get(handle, &Receiver::atten, int16_t{0}); }
int16_t GetMute(int16_t handle) { return Get(handle, &Receiver::mute, int16_t{0}); }
int16_t GetPower(int16_t handle) { return Get(handle, &Receiver::power, int16_t{0}); }
int16_t GetBfo(int16_t handle) { return Get(handle, &Receiver::bfo, int16_t{0}); }
int16_t GetIfShift(int16_t handle) { return Get(handle, &Receiver::ifShift, int16_t{0}); }
int16_t GetAgc(int16_t handle) { return Get(handle, &Receiver::agc, int16_t{0}); }
int16_t GetIfGain(int16_t handle) { return Get(handle, &Receiver::ifGain, int16_t{-1}); }

}  // namespace tess
