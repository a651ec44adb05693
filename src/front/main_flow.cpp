// Provisional: replaced by the real implementation.
#include "front/front.h"
namespace tess {
CommandSettings g_commandSettings = kDefaultCommandSettings;
void ResetCommandSettings() { g_commandSettings = kDefaultCommandSettings; }
int16_t TessctlMain(int, char**) { return -1; }
}  // namespace tess
