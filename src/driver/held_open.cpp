// What a caller that keeps the receiver open asks of the driver beyond the
// one-shot program's calls: the serial link at its full rate, the band
// registers remembered instead of read back, and whether a byte was lost.
#include <cstdint>

#include "driver/driver.h"
#include "driver/internal.h"
#include "link/link.h"

namespace tess {

int16_t RaiseLinkSpeed(int16_t handle) {
  Receiver* r = nullptr;
  if (!LookupHandle(handle, &r) || r->info.linkKind != 1) return 0;
  return SerialRaiseSpeed(handle);
}

uint32_t LinkBaud(int16_t handle) {
  Receiver* r = nullptr;
  if (!LookupHandle(handle, &r) || r->info.linkKind != 1) return 0;
  return r->lineBaud;
}

void KeepWrittenRegisters(int16_t handle, int16_t on) {
  Receiver* r = nullptr;
  if (!LookupHandle(handle, &r)) return;
  r->keepWrittenRegisters = on != 0 ? 1 : 0;
  if (on == 0) r->bandRegsKnown = 0;
}

void ForgetWrittenRegisters(int16_t handle) {
  Receiver* r = nullptr;
  if (!LookupHandle(handle, &r)) return;
  r->bandRegsKnown = 0;
}

int16_t TakeLinkFault(int16_t handle) {
  Receiver* r = nullptr;
  if (!LookupHandle(handle, &r)) return -1;
  const int16_t fault = r->linkFault != 0 ? 1 : 0;
  r->linkFault = 0;
  return fault;
}

}  // namespace tess
