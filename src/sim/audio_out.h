// tessctl-sim --audio-out: the sound of the receiver as a one-shot run left
// it, over --audio-seconds of scene time, as a WAV file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tess::sim {

class Rig;

// The rig's sound for `seconds` from scene time `startSeconds`, on the band
// of its --scene (or an empty band at the default floor). A rig without a
// receiver (--none) is silent. False with *error when the scene cannot be
// read.
bool RenderRigSound(Rig& rig, double startSeconds, double seconds, std::vector<int16_t>* samples,
                    std::string* error);

// Renders as above and writes --audio-out; false with a one-line *error.
bool WriteAudioOut(Rig& rig, std::string* error);

}  // namespace tess::sim
