// Provisional: replaced by the real implementation.
#include "front/front.h"
namespace tess {
int16_t ParseSwitch(const char*) { return 0; }
void ReportBadSwitch(const char*) {}
void PrintUsage() {}
}  // namespace tess
