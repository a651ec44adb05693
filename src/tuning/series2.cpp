// Provisional: replaced by the real implementation.
#include "tuning/tuning.h"
namespace tess {
int16_t SetFreq2000(int16_t, double, double*) { return 0; }
}  // namespace tess
