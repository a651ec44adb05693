// What the session does beyond the one-shot program's calls because it
// keeps the receiver open: the serial link at 38400 baud from the start, and
// the bookkeeping that lets a set carry no byte when the receiver already
// has the value (certainty.h).
#pragma once

#include <cstdint>

#include "session/certainty.h"

namespace tess::session {

// Right after a successful open: nothing is certain; the driver keeps the
// band registers it writes; an external unit found at 9600 baud (a warm
// start) is taken to 38400, as a cold start's reset handshake does. Closing
// (CloseReceiver) returns the unit to 9600 for the next program.
void OnOpened(int16_t handle, Certainty* certain);
// After an operation: false (and nothing certain any more, the band
// registers forgotten) when it failed or lost a byte on the way.
bool AfterOperation(int16_t handle, bool ok, Certainty* certain);
// Before a power change: the receiver may lose what it was set to.
void BeforePowerChange(int16_t handle, Certainty* certain);
void AssumeNothingOf(int16_t handle, Certainty* certain);

}  // namespace tess::session
