/*
 * Derives the high-frequency limiter's record from the parameter tree and builds the filter sets
 * of its Hilbert kind. The switch alone sets the enabled flag; chain readiness enters only the
 * test for the Hilbert path. Crossovers are kept per arrangement and redesigned on a frequency
 * change, whereas gains follow the limiter kind on every call.
 */
#include "chain/settings/hf_limiter_settings.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include "chain/settings/crossover_design.h"

namespace brelvox {

namespace {

constexpr HfLowpass33 MakeLowpass33() {
  constexpr float kHalf[16] = {0.00018626821f, -0.00028426028f, -0.00039458144f, 0.0016914376f,
                               -0.001331554f,  -0.0027531888f,  0.0072456463f,   -0.0035675182f,
                               -0.011010307f,  0.02198701f,     -0.0067241751f,  -0.034573201f,
                               0.059222829f,   -0.0096248118f,  -0.12511063f,    0.27713671f};
  HfLowpass33 f{};
  // Mirrors the half around tap 16, which keeps the phase linear: i = 0 fills taps 0 and 32, i =
  // 15 fills 15 and 17. The centre tap is set separately.
  for (int i = 0; i < 16; ++i) f.taps[i] = f.taps[32 - i] = kHalf[i];
  f.taps[16] = 0.6558533f;
  return f;
}
constexpr HfLowpass33 kLowpass33 = MakeLowpass33();

}  // namespace

const HfLowpass33& HfLimiterLowpass33() { return kLowpass33; }

HfLimiterSettings HfLimiterSettingsStart() {
  HfLimiterSettings s{};
  s.crossover[0].freq = s.crossover[1].freq = std::numeric_limits<float>::quiet_NaN();
  return s;
}

bool HfLimiterHilbertActive(const ParamTree& tree, bool chainReady) {
  return tree.hflimiter.on && chainReady && tree.limiter.clippermode == kClipperModeLowPower &&
         tree.hflimiter.kind == kHflimHilbert;
}

// Each call returns a new set that is const to its holders, so a set already in use is never
// altered.
std::shared_ptr<const HfHilbertSets> DesignHfLimiterHilbertSets() {
  auto sets = std::make_shared<HfHilbertSets>();
  sets->hilbert.SetHilbertCoefficients185(kHilbertSincPower, 2.0);
  sets->lowpass33 = kLowpass33;
  return sets;
}

void ApplyHfLimiterSettings(HfLimiterSettings& s, const ParamTree& tree, bool chainReady) {
  const HflimiterParams& p = tree.hflimiter;
  s.enabled = p.on;
  s.arrangement = p.hfsect;
  // Kilohertz to a fraction of the 192 kHz rate: 6 gives 0.03125. The clamp holds the crossover
  // between 20 Hz and 86.4 kHz, below the Nyquist limit.
  const double fn = std::clamp(p.freq * 1000.0 / 192000.0, 1.0 / 9600.0, 0.45);
  // The arrangement indexes the crossover array, so any other value must not get past this test.
  if (s.arrangement == kHfSectMode1 || s.arrangement == kHfSectMode2) {
    HfCrossoverSet& set = s.crossover[s.arrangement];
    if (NeedsRedesign(fn, set.freq)) {
      set.freq = static_cast<float>(fn);
      StoreCrossoverQuad(set.sections[0], fn, kCrossoverDampingC);
      // The same section twice in series makes the fourth-order crossover.
      set.sections[1] = set.sections[0];
    }
  }
  s.kind = p.kind;
  if (p.kind == kHflimLookahead) {
    s.driveTarget = HfLookaheadDriveGain(p);
    s.postTarget = 1.0f;
  } else {
    // The threshold is removed before limiting and restored after it: t = -4 and drive 2 give
    // 10^(6/20) = 2.0, and with no post gains 10^(-4/20) = 0.63 afterwards. The look-ahead kind
    // has its own drive rule and unity post gain.
    const double t = p.threshold + p.base_thres;
    s.driveTarget = static_cast<float>(std::pow(10.0, (p.drive - t) / 20.0));
    s.postTarget = static_cast<float>(std::pow(10.0, (t + p.postgain + p.user_postgain) / 20.0));
  }
  s.hilbertActive = HfLimiterHilbertActive(tree, chainReady);
  LookaheadEnvelopeDesign(s.lookahead, p);
}

}  // namespace brelvox
