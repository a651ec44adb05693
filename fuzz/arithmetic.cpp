// libFuzzer target: the divider searches, the BFO tuning word and the
// signal-strength readers (see arithmetic_harness.h).
#include "arithmetic_harness.h"
#include "fuzz_main.h"

TESS_FUZZ_TARGET("arithmetic", tess::fuzz::CheckArithmetic)
