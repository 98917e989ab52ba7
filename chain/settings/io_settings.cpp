/*
 * Turns user settings into the chain's input, high-pass and output records, and converts delay
 * times to sample counts. The start functions give neutral records, which the apply functions then
 * update in place. The high-pass and de-emphasis records remember what they were last derived for,
 * so an unchanged setting skips the coefficient work.
 */
#include "chain/settings/io_settings.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "chain/settings/stage_designs.h"

namespace brelvox {

InputSettings StartInputSettings() {
  InputSettings s{};
  s.gain = 1.0f;
  s.gate.releaseFactor = kGateReleaseFactor;
  s.longTermWindows = 1;
  s.historyLevel = 1;
  return s;
}

InputHighPassSettings StartInputHighPass() {
  InputHighPassSettings s{};
  // NaN compares unequal to every frequency, so it cannot pass for a finished design.
  s.designedFreq = std::numeric_limits<float>::quiet_NaN();
  return s;
}

OutputSettings StartOutputSettings() {
  OutputSettings s{};
  s.gain = 1.0f;
  s.deemph = OnePolePairCoeffs{{1.0f, 1.0f}, {0.0f, 0.0f}, {0.0f, 0.0f}, 0};
  return s;
}

// Counts 0.4 s windows at 0.1 s steps: n tenths hold n - 3 of them, so 3 s gives 30 - 3 = 27.
// Anything under four tenths, or NaN, yields 1, and times above 120 s get the 1197 of exactly 120
// s.
int32_t LongTermWindowCount(double seconds) {
  const float r = std::round(static_cast<float>(seconds) * 10.0f);
  if (!(r >= 4.0f)) return 1;
  if (r > 1200.0f) return 1197;
  return static_cast<int32_t>(r - 3.0f);
}

void ApplyInputSettings(const StageSettingsLink& link, InputSettings& record) {
  const ProcessorSettings& settings = *link.settings;
  const SetupParams& setup = link.Setup();
  record.gain = static_cast<float>(DbToLinear(settings.gain.in));
  record.gate.enabled = setup.gate_on && link.Ready();
  record.gate.threshold = static_cast<float>(DbToLinear(setup.gate));
  record.gate.releaseFactor = kGateReleaseFactor;
  record.longTermWindows = LongTermWindowCount(settings.r128.longterm_time);
  record.meterType = settings.r128.vutype;
  const int32_t unit = settings.general.history_unit;
  record.historyLevel = unit >= 0 && unit <= 3 ? unit + 1 : 1;
}

void ApplyInputHighPass(const StageSettingsLink& link, InputHighPassSettings& record) {
  const SetupParams& setup = link.Setup();
  record.enabled = setup.hp_on && link.Ready();
  // While switched off, the old sections and their frequency stay; a change made meanwhile is
  // picked up on the next enabled pass.
  if (!record.enabled || !NeedsRedesign(setup.hp_freq, record.designedFreq)) return;
  record.designedFreq = static_cast<float>(setup.hp_freq);
  DesignHighPass12(record.sections, setup.hp_freq);
}

void DesignLowPass22k(BiquadCascadeCoeffs<8>& sections) {
  static constexpr double kDamping[8] = {0.19603615,  0.58058523,  0.94277364,  1.268713524,
                                         1.546072976, 1.763979538, 1.913875598, 1.99044586};
  constexpr double k = 0.8769764629927568;
  for (int i = 0; i < 8; ++i)
    StoreSection(sections.sections[i], ButterworthSectionK(SectionKind::kLowPass, k, kDamping[i]));
}

void ApplyOutputSettings(const StageSettingsLink& link, OutputSettings& record) {
  const ProcessorSettings& settings = *link.settings;
  double out = settings.gain.out;
  // This is a cap, not an offset: 0 dB becomes -1.7 dB, while -6 dB stays -6 dB.
  if (settings.r128.on && settings.r128.truepeak_protect) out = std::min(out, -1.7);
  record.gain = static_cast<float>(DbToLinear(out));
  const auto set = [&](int32_t mode, float feed, float pole, float complementary, bool on) {
    record.deemphMode = mode;
    record.deemph = OnePolePairCoeffs{{feed, feed}, {pole, pole}, {complementary, complementary}, uint8_t(on)};
  };
  if (settings.gain.deemph_auto) {
    // The gain is already stored here, so returning on an unchanged mode skips just the
    // coefficients. The complementary value is 1 minus the pole.
    const int32_t mode = settings.stereo_gen.preemph;
    if (mode == record.deemphMode) return;
    if (mode == 1)
      set(mode, 0.158294231f, 0.811936378f, 0.188063622f, true);
    else if (mode == 2)
      set(mode, 0.114789866f, 0.870324731f, 0.129675269f, true);
    else
      set(mode, 1.0f, 0.0f, 0.0f, false);
  } else if (record.deemphMode != 0) {
    set(0, 1.0f, 0.0f, 0.0f, false);
  }
}

// Rounds to the nearest sample, and clamps in double before the cast so that a huge time cannot
// overflow int32_t. Negative and NaN results become 0.
int32_t DelaySamples(double seconds, int32_t rate) {
  const double samples = std::trunc(seconds * rate + 0.5);
  const double limit = 20.0 * rate;
  if (!(samples >= 0.0)) return 0;
  return static_cast<int32_t>(samples > limit ? limit : samples);
}

// Rounds up to whole seconds and adds one: 48001 samples at 48000 need 2 s, giving 144000, and 0
// samples still give 48000. The sum is 64-bit to avoid overflow; rate must be positive.
int32_t DelayRingCapacity(int32_t samples, int32_t rate) {
  const int64_t seconds = (int64_t{samples} + rate - 1) / rate;
  return static_cast<int32_t>((seconds + 1) * rate);
}

}  // namespace brelvox
