// Provisional: replaced by the real implementation.
#include "tuning/tuning.h"
namespace tess {
int16_t TuneSeries1(int16_t, double, double*) { return 0; }
}  // namespace tess
