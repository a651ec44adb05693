// The scene as the receiver's sound hears it (sim/band_view.h): the stations
// near a frequency at a moment of scene time, each at the level it has then.
#include <memory>

#include "sim/band_view.h"
#include "sim/scene.h"

namespace tess::sim {
namespace {

class SceneBandView : public BandView {
 public:
  explicit SceneBandView(const Scene& scene) : band_(scene) {}

  void StationsNear(double centreHz, double halfWidthHz, double seconds,
                    std::vector<HeardStation>* out) const override {
    out->clear();
    band_.ForEachNear(centreHz, halfWidthHz, seconds, [out](const Station& s, double level) {
      HeardStation h;
      h.frequencyHz = s.frequencyHz;
      h.bandwidthHz = s.bandwidthHz;
      h.level = level;  // -1 off air or key up
      h.modes = s.modes;
      h.keyed = !s.cw.empty();
      h.audio = &s.audio;
      h.id = static_cast<uint32_t>(s.line);
      out->push_back(h);
    });
  }

  double NoiseAt(double hz) const override { return SceneNoiseAt(band_.scene(), hz); }

 private:
  SceneBand band_;
};

}  // namespace

std::unique_ptr<BandView> MakeBandView(const Scene& scene) { return std::make_unique<SceneBandView>(scene); }

}  // namespace tess::sim
