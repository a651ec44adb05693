#include "sim/audio_out.h"

#include <cmath>

#include "sim/band_view.h"
#include "sim/rig.h"
#include "sim/scene.h"
#include "sim/sound.h"
#include "sim/wav_file.h"

namespace tess::sim {

bool RenderRigSound(Rig& rig, double startSeconds, double seconds, std::vector<int16_t>* samples,
                    std::string* error) {
  const SimOptions& options = rig.options();
  // The rig's own scene (already read), or an empty band of noise.
  Scene empty;
  const Scene& scene = rig.scene() != nullptr ? *rig.scene() : empty;
  (void)error;
  const size_t count = static_cast<size_t>(std::llround(seconds * Sound::kSampleRate));
  samples->assign(count, 0);
  if (rig.controller() == nullptr) return true;
  std::unique_ptr<BandView> band = MakeBandView(scene);
  SoundSetup setup;
  setup.startSeconds = startSeconds;
  // The card switches the receiver off; the external unit has no switch.
  setup.switchable = options.comPort == 0;
  Sound sound(*rig.controller(), *band, setup);
  sound.Render(samples->data(), count);
  return true;
}

bool WriteAudioOut(Rig& rig, std::string* error) {
  std::vector<int16_t> samples;
  // From where the run left the scene: the receiver's final state, heard on.
  if (!RenderRigSound(rig, rig.SceneSeconds(), rig.options().audioSeconds, &samples, error)) return false;
  return WriteWavFile(rig.options().audioOut, samples, Sound::kSampleRate, error);
}

}  // namespace tess::sim
