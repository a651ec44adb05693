// Provisional: replaced by the real implementation.
#include "driver/internal.h"
namespace tess {
void SetUpModel(int16_t, int16_t) {}
int16_t AgcNotSupported(int16_t, int16_t) { return 0; }
int16_t IfGainNotSupported(int16_t, int16_t) { return 0; }
}  // namespace tess
