// The chain's own settings records: input gain, gate and loudness statistics,
// the input high-pass, the fixed 22 kHz low-pass, the output gain with its
// de-emphasis, the output routing and the delay requests. Derived on the
// settings side at baseline.
#pragma once

#include <cstdint>

#include "chain/settings/settings_link.h"
#include "chain/settings/stage_designs.h"
#include "dsp/biquad.h"
#include "dsp/iir.h"

namespace brelvox {

struct GateSettings {
  uint8_t enabled;
  float threshold;      // linear amplitude
  float releaseFactor;  // ln(100) / 250
};
inline constexpr float kGateReleaseFactor = 0.018420681f;

struct InputSettings {
  float gain;  // linear
  GateSettings gate;
  int32_t longTermWindows;  // 400 ms windows stepped by 100 ms in the long-term time
  int32_t meterType;        // r128.vutype
  int32_t historyLevel;     // 1 Second .. 4 Day
};

struct InputHighPassSettings {
  uint8_t enabled;
  float designedFreq;  // Hz; NaN until the first design
  BiquadCascadeCoeffs<kHighPass12Sections> sections;
};

struct OutputSettings {
  float gain;          // linear
  int32_t deemphMode;  // stereo_gen.preemph in force, 0 none
  OnePolePairCoeffs deemph;  // enabled = de-emphasis on; zero = the complementary coefficient
};

// Where the loudness control measures and what the output carries.
struct OutputRouting {
  uint8_t routingSet;
  int32_t outputMode;        // gain.output: 0 fm, 1 dmpx
  uint8_t loudnessAtDecoded; // r128.output is dmpx
  uint8_t loudnessAtOutput;  // r128.output equals gain.output
  // The encoder decodes its composite: the output, the loudness or a bound
  // "DMPX" output takes it. Taken over with the rest, so that a block never
  // routes a decoded block that was not formed.
  uint8_t decodeMpx;
};

// The blocks the body runs in place of others by the preset mode (the
// availability bytes of the same pass). Taken over with the stages' records,
// so that a block never runs a stage on the records of another mode.
struct ModeBlocks {
  uint8_t wideAgc;  // the wide-band AGC in place of the two-band AGC
  uint8_t bandExpander;
  uint8_t bandLook;
};

// Settings of one delay line as the delay step derives them.
struct DelayRequest {
  bool enabled;
  int32_t samples;
};

InputSettings StartInputSettings();
InputHighPassSettings StartInputHighPass();
OutputSettings StartOutputSettings();

// Input gain, gate and loudness statistics.
void ApplyInputSettings(const StageSettingsLink& link, InputSettings& record);
// Twelfth-order Butterworth high-pass from setup.hp_on / hp_freq, redesigned
// only when the frequency changed.
void ApplyInputHighPass(const StageSettingsLink& link, InputHighPassSettings& record);
// The fixed sixteenth-order Butterworth low-pass at 22 kHz.
void DesignLowPass22k(BiquadCascadeCoeffs<8>& sections);
// Output gain (truepeak protection) and de-emphasis.
void ApplyOutputSettings(const StageSettingsLink& link, OutputSettings& record);

// The long-term window count of r128.longterm_time in seconds.
int32_t LongTermWindowCount(double seconds);
// A delay in seconds to samples at rate, clamped to 20 s.
int32_t DelaySamples(double seconds, int32_t rate);
// Capacity of a ring holding samples: whole seconds plus one.
int32_t DelayRingCapacity(int32_t samples, int32_t rate);

}  // namespace brelvox
