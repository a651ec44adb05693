// libFuzzer target: whole runs with any command line and settings file
// (see cmdline_settings_harness.h).
#include "cmdline_settings_harness.h"
#include "fuzz_main.h"

TESS_FUZZ_TARGET("cmdline_settings", tess::fuzz::CheckCmdlineSettings)
