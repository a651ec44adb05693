// libFuzzer target: a rig-control client's byte stream on the virtual
// receiver (see rigctl_protocol_harness.h).
#include "fuzz_main.h"
#include "rigctl_protocol_harness.h"

TESS_FUZZ_TARGET("rigctl_protocol", tess::fuzz::CheckRigctlProtocol)
