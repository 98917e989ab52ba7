// The final limiter: drive, bass clipper, output high-pass, mono drive
// reduction, loudness and MPX power gains, pre-emphasis, then the peak
// control of limiter.clippermode ("High Power" at 96 kHz before the 2x
// interpolation, "Low Power" at 192 kHz after it) and the output gain.
// 2N stereo frames at 96 kHz in, 4N at 192 kHz out; Downsample brings the
// 4N frames back to 2N at 96 kHz.
#pragma once

#include <atomic>
#include <cstdint>

#include "chain/chain_records.h"
#include "chain/settings/limiter_settings.h"
#include "chain/stages/bass_clipper.h"
#include "chain/stages/high_power_clip.h"
#include "chain/stages/low_power_clip.h"
#include "chain/stages/mono_step_gain.h"
#include "core/isa.h"
#include "dsp/biquad.h"
#include "dsp/blocks.h"
#include "dsp/chunk_table.h"
#include "dsp/final_gain.h"
#include "dsp/final_resampler.h"
#include "dsp/iir.h"

namespace brelvox {

// What the stage reads and writes besides its own records; set by the
// chain constructor.
template <int N>
struct LimiterStageLinks {
  const std::atomic<uint8_t>* bassClipperAvailable = nullptr;  // the owner's availability byte
  BassClipperState* bass = nullptr;
  const BassClipperSettings* bassSettings = nullptr;
  BassClipperReport* bassReport = nullptr;
  HighPowerClipState* highPower = nullptr;
  const HighPowerClipSettings* highPowerSettings = nullptr;
  HighPowerClipReport* highPowerReport = nullptr;
  LowPowerClipState* lowPower = nullptr;
  const LowPowerClipSettings* lowPowerSettings = nullptr;
  HfLimiter4xReport* lowPowerReport = nullptr;
  const MonoDetectReport* mono = nullptr;
  const LoudnessGainReport* loudness = nullptr;
  const LoudnessFadeRecord<N>* loudnessFade = nullptr;
  const GainSchedule36* mpxPowerSchedule = nullptr;
  MpxPowerInput<N>* mpxPowerInput = nullptr;
};

template <int N>
struct LimiterStageState {
  LimiterStageLinks<N> links;
  float inputDrive = 1.0f;
  float mainDrive = 1.0f;
  float outputGain = 1.0f;
  BiquadCascadeState<kHighPass12Sections> hpOut{};
  uint8_t hpOutWasOn = 0;
  chain::MonoStepGainState mono;  // the mono drive reduction
  float power[2] = {0.0f, 0.0f};
  OnePolePairState preemph{};
  uint8_t preemphWasOn = 0;
  ClipGainMeterState meter96{0.0f, 1.0f, 1.0f};
  ClipGainMeterState meter192{0.0f, 1.0f, 1.0f};
  // The interpolator's history is of one clip path's signal: the unclipped
  // block before the Low Power clipper, the clipped one after the High Power
  // clipper. A change of path clears it.
  Upsampler39State interpolator{};
  int32_t interpolatorPath = kClipperModeHighPower;
  Decimator39State decimator{};
};
template <int N>
void LimiterStageStateInit(LimiterStageState<N>& state, const LimiterStageLinks<N>& links);

// Clip gains (1.0 = no reduction): the 96 kHz meter and the 192 kHz meter,
// each fast then held.
struct LimiterStageReport {
  float meter96[2] = {1.0f, 1.0f};
  float meter192[2] = {1.0f, 1.0f};
};

template <int N>
struct LimiterStageKernels {
  void (*process)(StereoBlock192<N>& out, LimiterStageState<N>& state, const StereoBlock<N>& in,
                  const LimiterStageSettings& settings, LimiterStageReport& report);
  void (*downsample)(StereoBlock<N>& out, LimiterStageState<N>& state, const StereoBlock192<N>& in,
                     const LimiterStageSettings& settings);
};
using LimiterStageKernelTable = PerChunkSize<LimiterStageKernels>;

}  // namespace brelvox

BRELVOX_DECLARE_ISA_TABLE(brelvox::LimiterStageKernelTable, kLimiterStageKernels)
