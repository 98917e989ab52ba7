// The wide-band AGC: one gain per channel (or per mid and side) that rides
// the programme level toward a threshold, from a side chain (optionally
// high-passed and driven) through a half-wave detector and a log-domain gain
// law, with attack and release speeds, hold, dead band, gate, automatic
// attack and a voice smoother while the programme is mono.
//
// Time and counts: see dsp/agc_blocks.h. Sustain is a sample count
// (ms x 96); the control point of the voice smoother and of the control step
// falls every 96 samples at any N; the meters are per block at N.
#pragma once

#include "dsp/agc_blocks.h"
#include "dsp/biquad.h"
#include "dsp/meter.h"
#include "params/param_tree.h"

namespace brelvox {

struct WideBandAgcSettingsRecord {
  bool stageOn;
  bool matricing;
  bool highPassActive;
  double highPassFreq;  // of the stored design; NaN before the first
  BiquadCascadeCoeffs<2> highPass;
  float sideDrive;
  float mainDrive;
  float postGain;
  AgcGainSettings<1> gain;
};

struct WideBandAgcState {
  BiquadCascadeState<2> highPass;
  bool highPassWasActive;
  CPeakMeterState inputMeter;
  CPeakMeterState outputMeter;
  float sideDrive;  // ramp values, NaN at the start
  float mainDrive;
  float postGain;
  AgcGainState<1> gain;
};

struct WideBandAgcMeters {
  CPeakMeterReading input;
  bool gated[2];
  float attackSpeed[2];  // dB per second
  float gain[4];         // fast first, fast second, held first, held second
  CPeakMeterReading output;
};

WideBandAgcSettingsRecord WideBandAgcSettingsStart();
WideBandAgcState WideBandAgcStart();

// The detector link: with vd5 the link of agcwide (always on with
// matricing); otherwise the set-up's link, always on for vd3 with matricing.
bool WideBandAgcLink(const SetupParams& setup, const AgcwideParams& agcwide);

// Fills the settings from the parameters; redesigns the high-pass only when
// hp_freq changed.
void WideBandAgcSettings(WideBandAgcSettingsRecord& settings, const AgcwideParams& agcwide, const SetupParams& setup,
                         bool chainReady);

template <int N>
struct WideBandAgcKernels {
  // out must not be in.
  void (*block)(StereoBlock<N>& out, const StereoBlock<N>& in, WideBandAgcState& state,
                const WideBandAgcSettingsRecord& settings, const MonoDetectorState& mono, WideBandAgcMeters& meters);
};

using WideBandAgcKernelTable = PerChunkSize<WideBandAgcKernels>;

}  // namespace brelvox

BRELVOX_DECLARE_ISA_TABLE(brelvox::WideBandAgcKernelTable, kWideBandAgcKernels)
