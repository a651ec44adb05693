// libFuzzer target: a page's messages to the web panel (see
// web_messages_harness.h).
#include "fuzz_main.h"
#include "web_messages_harness.h"

TESS_FUZZ_TARGET("web_messages", tess::fuzz::CheckWebMessages)
