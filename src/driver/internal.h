// Operations inside the driver: start-up, identification, model set-up and
// the model-specific control implementations that set-up puts into the
// operation slots. The caller has validated the handle.
#pragma once

#include <cstdint>

#include "driver/driver.h"

namespace tess {

// Start-up probe, stored settings block and cold start.
int16_t ProbeReceiver(int16_t handle);
int16_t ReadPowerState(int16_t handle);
int16_t ReadVolume(int16_t handle);
int16_t LoadStoredSettings(int16_t handle);
int16_t ColdStart(int16_t handle);
void DumpSettings(int16_t handle);

// Model identification.
void ReadVersionString(int16_t handle);
void IdentifyModel(int16_t handle);

// Model set-up.
void SetUpModel(int16_t handle, int16_t identify);
int16_t AgcNotSupported(int16_t handle, int16_t on);
int16_t IfGainNotSupported(int16_t handle, int16_t gain);

// Model-specific controls.
int16_t SetMode1000(int16_t handle, int16_t mode);
int16_t SetMode2000(int16_t handle, int16_t mode);
int16_t SetAgc2000(int16_t handle, int16_t on);
int16_t SetIfGain2000(int16_t handle, int16_t gain);
int16_t UpdateMute(int16_t handle);

// Synthesizer reference frequencies: every receiver starts out assumed to
// carry the 12.8 MHz crystal until its version text, its stored block, the
// lock test or its series shows the 25.6 MHz one.
inline constexpr int32_t kReference12M8 = 12800000;
inline constexpr int32_t kReference25M6 = 25600000;

}  // namespace tess
