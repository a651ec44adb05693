// Signal-strength readers: each turns the receiver's raw meter byte into a
// value 0..120 for the model family set-up chose it for.
#pragma once

#include <cstdint>

namespace tess {

// Readers installed in opSignal.
int16_t SignalFirstSeries(int16_t handle);
int16_t SignalSeries2(int16_t handle);
int16_t SignalByTable(int16_t handle);
int16_t SignalThirdSeries(int16_t handle);

// Clamp to 0..120 and round half up.
int16_t FinishSignal(double x);

uint16_t BandIndex(uint32_t kHz);
double LinearInterpolate(int32_t x0, int16_t y0, int32_t x1, int16_t y1, int32_t x);

// The readers' arithmetic without the link: the reading for a raw reply
// byte in a mode at a frequency. The readers above send the meter command,
// receive the reply and call these.
int16_t SignalFirstSeriesValue(int16_t mode, uint8_t reply);
int16_t SignalSeries2Value(int16_t mode, double frequencyHz, uint8_t reply);
int16_t SignalByTableValue(int16_t mode, double frequencyHz, uint8_t reply);
int16_t SignalThirdSeriesValue(int16_t mode, double frequencyHz, uint8_t reply);

// The meter command each reader sends for a mode.
uint8_t SignalFirstSeriesCommand(int16_t mode);
uint8_t SignalSeries2Command(int16_t mode);
uint8_t SignalByTableCommand(int16_t mode);
uint8_t SignalThirdSeriesCommand(int16_t mode);

}  // namespace tess
