// The program's version: the DOS banner, the information block's driver
// version word, every program's --version, the rig-control server's
// backend version and the package all say this one. The build reads the
// text from this file too.
#pragma once

#include <cstdint>

namespace tess {

inline constexpr char kVersionText[] = "2.50";
// The same as the information block carries it: major in the high byte,
// the two-digit minor in the low byte.
inline constexpr uint16_t kVersionWord = 0x0232;

static_assert(kVersionWord >> 8 == kVersionText[0] - '0' && kVersionText[1] == '.' &&
                  (kVersionWord & 0xFF) == (kVersionText[2] - '0') * 10 + (kVersionText[3] - '0') &&
                  kVersionText[4] == '\0',
              "the version word and its text must agree");

}  // namespace tess
