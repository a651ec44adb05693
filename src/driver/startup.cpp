// Provisional: replaced by the real implementation.
#include "driver/internal.h"
namespace tess {
int16_t ProbeReceiver(int16_t) { return 0; }
int16_t ReadPowerState(int16_t) { return 0; }
int16_t ReadVolume(int16_t) { return 0; }
int16_t LoadStoredSettings(int16_t) { return 0; }
int16_t ColdStart(int16_t) { return 0; }
void DumpSettings(int16_t) {}
}  // namespace tess
