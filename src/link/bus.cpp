// Provisional: replaced by the real implementation.
#include "link/link.h"
namespace tess {
int16_t LatchWrite(int16_t, uint8_t) { return 0; }
int16_t ReadDataLine(int16_t) { return 0; }
int16_t BusWriteByte(int16_t, uint8_t, uint8_t) { return 0; }
int16_t BusWrite(int16_t, uint8_t, int16_t, const uint8_t*) { return 0; }
}  // namespace tess
