// libFuzzer target: whole runs against a receiver whose every answer and
// timing comes from the input (see hostile_receiver_harness.h).
#include "fuzz_main.h"
#include "hostile_receiver_harness.h"

TESS_FUZZ_TARGET("hostile_receiver", tess::fuzz::CheckHostileReceiver)
