// Provisional: replaced by the real implementation.
#include "driver/internal.h"
namespace tess {
void ReadVersionString(int16_t) {}
void IdentifyModel(int16_t) {}
}  // namespace tess
