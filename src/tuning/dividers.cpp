// Provisional: replaced by the real implementation.
#include "tuning/tuning.h"
namespace tess {
int16_t FindDividers(uint32_t, uint32_t, uint16_t, uint16_t, uint16_t*, uint32_t*) { return 0; }
}  // namespace tess
