// The scene as a band (provisional: the scene of today has no schedules,
// keys or audio of its own, so every station is on air at its level for ever
// and sends what its mode suggests, over the one noise floor).
#include <cmath>

#include "sim/band_view.h"
#include "sim/scene.h"

namespace tess::sim {
namespace {

class StaticBand final : public BandView {
 public:
  explicit StaticBand(const Scene& scene) : scene_(scene) {}
  void StationsNear(double centreHz, double halfWidthHz, double, std::vector<HeardStation>* out) const override {
    out->clear();
    for (const Station& s : scene_.stations) {
      if (std::abs(s.frequencyHz - centreHz) > halfWidthHz + s.bandwidthHz / 2.0) continue;
      out->push_back(HeardStation{.frequencyHz = static_cast<double>(s.frequencyHz),
                                  .bandwidthHz = static_cast<double>(s.bandwidthHz),
                                  .level = static_cast<double>(s.level),
                                  .modes = s.modes,
                                  .keyed = false,
                                  .audio = &audio_,
                                  .id = static_cast<uint32_t>(s.line)});
    }
  }
  double NoiseAt(double) const override { return scene_.noise; }

 private:
  Scene scene_;
  StationAudio audio_;
};

}  // namespace

std::unique_ptr<BandView> MakeBandView(const Scene& scene) { return std::make_unique<StaticBand>(scene); }

}  // namespace tess::sim
