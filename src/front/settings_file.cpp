// Provisional: replaced by the real implementation.
#include "front/front.h"
namespace tess {
void LoadSettingsFile(const char*) {}
void SaveSettingsFile(const char*) {}
int32_t ParseRangedValue(const char*, int32_t, int32_t, int32_t fallback) { return fallback; }
std::string SettingsFilePath(const char*) { return "tessctl.ini"; }
}  // namespace tess
