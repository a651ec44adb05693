// Provisional: replaced by the real implementation.
#include "sim/rig.h"
namespace tess::sim {
void Rig::WireSerial() {}
}  // namespace tess::sim
