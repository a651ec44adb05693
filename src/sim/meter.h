// The virtual receiver's signal meter: how each family of receiver turns the
// signal at its antenna into the raw byte its controller answers a meter
// command with.
//
// A receiver has up to three meter outputs, each read by its own command: the
// AGC meter ('B', 0x42) of the AM and product detectors (and, on some
// families, of the FM detectors too), the narrow-FM quieting meter ('A',
// 0x41), and on the first model the FM detectors' own counters (0x10 wide,
// 0x11 narrow). Each output's byte follows the signal level by a curve of its
// own: its chart, which the maker publishes as "this byte means this level
// on the 0..120 scale" (in whole units). The meter puts out the byte whose
// charted level lies nearest the level at the antenna.
#pragma once

#include <cstdint>
#include <optional>

#include "sim/scene.h"

namespace tess::sim {

// The modes (bit m for mode m) that meter output `command` serves on a
// receiver with meter family `meter`; 0 when it has no such output.
uint8_t MeterOutputModes(MeterReader meter, uint8_t command);

// The level the chart of meter family `meter` gives byte `reply` in `mode`
// at `frequencyHz`; nullopt where the chart has no value for that byte (the
// detector never puts it out).
std::optional<double> MeterChart(MeterReader meter, int mode, double frequencyHz, uint8_t reply);

// The byte the meter puts out for `level` (meter units, 0..120): the one
// whose charted level, in whole units, is nearest; the lowest such byte on
// a tie.
uint8_t MeterByte(MeterReader meter, int mode, double frequencyHz, double level);

}  // namespace tess::sim
