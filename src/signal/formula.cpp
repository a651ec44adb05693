// Provisional: replaced by the real implementation.
#include "signal/signal.h"
namespace tess {
int16_t SignalFirstSeries(int16_t) { return 0; }
int16_t SignalSeries2(int16_t) { return 0; }
int16_t FinishSignal(double) { return 0; }
int16_t SignalFirstSeriesValue(int16_t, uint8_t) { return 0; }
int16_t SignalSeries2Value(int16_t, double, uint8_t) { return 0; }
uint8_t SignalFirstSeriesCommand(int16_t) { return 0x42; }
uint8_t SignalSeries2Command(int16_t) { return 0x42; }
}  // namespace tess
