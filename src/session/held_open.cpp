#include "session/held_open.h"

#include "driver/driver.h"

namespace tess::session {

void OnOpened(int16_t handle, Certainty* certain) {
  certain->ForgetAll();
  KeepWrittenRegisters(handle, 1);
  // At 9600 baud every byte and its echo take 2.08 ms, at 38400 0.52 ms. A
  // unit that does not take the command stays at 9600, and so does the UART.
  if (LinkBaud(handle) == 9600) (void)RaiseLinkSpeed(handle);
  (void)TakeLinkFault(handle);
}

bool AfterOperation(int16_t handle, bool ok, Certainty* certain) {
  const bool clean = TakeLinkFault(handle) == 0 && ok;
  if (!clean) AssumeNothingOf(handle, certain);
  return clean;
}

void BeforePowerChange(int16_t handle, Certainty* certain) { AssumeNothingOf(handle, certain); }

void AssumeNothingOf(int16_t handle, Certainty* certain) {
  certain->ForgetAll();
  if (handle != 0) ForgetWrittenRegisters(handle);
}

}  // namespace tess::session
