// The libFuzzer entry shared by the targets: a harness returns an empty
// string when every property held, else what went wrong; that is a finding.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#define TESS_FUZZ_TARGET(name, check)                                           \
  extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {     \
    const std::string failure = check(data, size);                              \
    if (!failure.empty()) {                                                     \
      std::fprintf(stderr, "%s: property violated: %s\n", name, failure.c_str()); \
      std::abort();                                                             \
    }                                                                           \
    return 0;                                                                   \
  }
