/*
 * Turns the parameter tree's decibel and millisecond values into the linear settings and drive
 * gain of the lookahead limiter, and sets its starting state. The drive gain divides by the
 * threshold and the output gain multiplies by it, so the threshold cancels in their product.
 */
#include "dsp/hf_lookahead.h"

#include <cmath>
#include <limits>

#include "params/param_tree.h"

namespace brelvox {

void HfLookaheadStateInit(HfLookaheadState& state) {
  // ApplyTableGainRamp adopts the target at once when the current gain is NaN, so a fresh state
  // need not ramp up from an arbitrary level.
  state.outputRamp = std::numeric_limits<float>::quiet_NaN();
  LookaheadCoreInit(state.core);
  state.meter = GainMeterIdle<2>();
}

void LookaheadEnvelopeDesign(HfLookaheadSettings& out, double timeMs, double attack, double release,
                             double levelDb, double factor, int32_t linkFlag) {
  constexpr double kRate = 192000.0;
  out.length = LookaheadLength(timeMs, 192.0, kHfLookaheadCapacity);
  out.attackFactor[0] = out.attackFactor[1] = LookaheadAttackFactor(attack, kRate);
  out.releaseFactor[0] = out.releaseFactor[1] = LookaheadReleaseFactor(release, kRate);
  out.outputGain[0] = static_cast<float>(std::pow(10.0, levelDb / 20.0));
  out.factor = static_cast<float>(factor);
  out.linkFlag = linkFlag;
}

void LookaheadEnvelopeDesign(HfLookaheadSettings& out, const HflimiterParams& p) {
  const int release = p.lk_release >= 0 && p.lk_release < 5 ? p.lk_release : 0;
  // A threshold of -3 dB with 1 dB postgain gives -2 dB, an output gain of about 0.794.
  const float level = static_cast<float>(static_cast<float>(p.lk_thres) + static_cast<float>(p.lk_postgain));
  LookaheadEnvelopeDesign(out, static_cast<float>(p.lk_len), static_cast<float>(p.lk_attack),
                          static_cast<float>(p.lk_rel_tab[release]), level, 1.0, 1);
}

float HfLookaheadDriveGain(const HflimiterParams& p) {
  return static_cast<float>(std::pow(10.0, (p.lk_drive + p.lk_base_drive - p.lk_thres) / 20.0));
}

}  // namespace brelvox
