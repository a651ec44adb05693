// Provisional: replaced by the real implementation.
#include "signal/signal.h"
namespace tess {
int16_t SignalByTable(int16_t) { return 0; }
int16_t SignalThirdSeries(int16_t) { return 0; }
uint16_t BandIndex(uint32_t) { return 1; }
double LinearInterpolate(int32_t, int16_t, int32_t, int16_t, int32_t) { return 0; }
int16_t SignalByTableValue(int16_t, double, uint8_t) { return 0; }
int16_t SignalThirdSeriesValue(int16_t, double, uint8_t) { return 0; }
uint8_t SignalByTableCommand(int16_t) { return 0x42; }
uint8_t SignalThirdSeriesCommand(int16_t) { return 0x42; }
}  // namespace tess
