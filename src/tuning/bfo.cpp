// Provisional: replaced by the real implementation.
#include "tuning/tuning.h"
namespace tess {
int16_t SetBfoVoltage(int16_t, int16_t) { return 0; }
int16_t SetBfo1000(int16_t, int16_t) { return 0; }
int16_t SetBfo2000(int16_t, int16_t) { return 0; }
int16_t LoadSynthWords(int16_t, uint8_t, uint16_t, uint32_t, uint8_t, uint8_t) { return 0; }
int16_t SearchBfo1000(uint32_t, int16_t, uint16_t*, uint32_t*) { return 0; }
int16_t SearchBfo2000(uint32_t, int16_t, uint16_t*, uint32_t*) { return 0; }
uint16_t BfoVoltageWord(int16_t, bool) { return 0; }
}  // namespace tess
