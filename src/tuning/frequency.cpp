// Provisional: replaced by the real implementation.
#include "driver/driver.h"
#include "tuning/tuning.h"
namespace tess {
const IfOffsets kIfOffsetTable[3] = {{-13000, 500, -11900, 3800}, {-13000, 500, -16500, 3500}, {-13000, 500, -14200, 1200}};
int16_t SetFrequency(int16_t, int32_t) { return 0; }
int16_t SetBfo(int16_t, int16_t) { return 0; }
int16_t SetIfShift(int16_t, int16_t) { return 0; }
}  // namespace tess
