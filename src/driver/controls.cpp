// Provisional: replaced by the real implementation.
#include "driver/internal.h"
namespace tess {
int16_t SetMode(int16_t, int16_t) { return 0; }
int16_t SetVolume(int16_t, int16_t) { return 0; }
int16_t SetAtten(int16_t, int16_t) { return 0; }
int16_t SetMute(int16_t, int16_t) { return 0; }
int16_t SetPower(int16_t, int16_t) { return 0; }
int16_t SetAgc(int16_t, int16_t) { return 0; }
int16_t SetIfGain(int16_t, int16_t) { return 0; }
int16_t SetMode1000(int16_t, int16_t) { return 0; }
int16_t SetMode2000(int16_t, int16_t) { return 0; }
int16_t SetAgc2000(int16_t, int16_t) { return 0; }
int16_t SetIfGain2000(int16_t, int16_t) { return 0; }
int16_t UpdateMute(int16_t) { return 0; }
}  // namespace tess
