#include "chain/settings/stereo_enhancer_settings.h"

#include "chain/settings/stage_designs.h"

namespace brelvox {

void ApplyStereoEnhancerSettings(StereoEnhancerSettings& s, const StereofxParams& p, bool enabled) {
  s.enabled = enabled;
  s.levelGate = static_cast<float>(DbToLinear(p.enh_threshold));
  s.ratioFloor = static_cast<float>(DbToLinear(p.enh_thresLR));
  s.width = enabled ? static_cast<float>(p.enh_width * 0.03) : 0.0f;
  // The attack and release are in dB per 10 ms of frames.
  s.riseStep = static_cast<float>(DbToLinear(p.enh_attack / 96000.0 * 100.0));
  s.fallStep = static_cast<float>(DbToLinear(-p.enh_release / 96000.0 * 100.0));
}

}  // namespace brelvox
