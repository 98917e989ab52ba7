// Band processing of the six-band section: a compressor per band and
// channel with drive, half-wave level detector, power-law gain curve, attack,
// release with sustain, dead band, gate with an average-gain target, output
// gain and a voice mode (while the mono detector reports mono programme).
//
// Block length: blocks are 2N frames. The control period of 96 samples (1 ms)
// is a time: its phase advances by 2N modulo 96 per processed block and a
// period boundary inside a block takes effect at its exact frame. Attack,
// release and average coefficients are per sample and the sustain hold counts
// samples (fixed); the meters move per block with factors and a 2 s hold
// scaled with N.
#pragma once

#include <cstdint>

#include "core/isa.h"
#include "dsp/agc_blocks.h"
#include "dsp/band_block.h"
#include "dsp/band_meter.h"
#include "dsp/chunk_table.h"
#include "dsp/lookahead.h"
#include "dsp/stage_multiplier.h"
#include "params/param_tree.h"

namespace brelvox {

// Normal and voice-mode attack factors per band (per sample, below 1) and
// the steps that move the current factor between them once per period.
struct BandAttackRecord {
  float normal[kBandCount];
  float voice[kBandCount];
  float up[kBandCount];
  float down[kBandCount];
};

// Per-lane values hold one value per lane of the band block.
struct BandProcessRecord {
  uint8_t enabled;
  uint8_t peakMode;
  uint8_t gateOn;
  float gateAverage;    // per period: ln 100 / 100
  float thresholdUp;    // +0.2 dB per period
  float thresholdDown;  // -0.2 dB per period
  uint8_t fidelityOn;
  float fidelitySmoothing;  // of the band balance read-out (not read by the block)
  float fidelityWeight[kBandRecordFloats];
  float fidelityLimit;  // dB
  float gateThreshold[kBandRecordFloats];
  int32_t gateToAverage;
  int32_t voiceLength;  // detector length in voice mode, half-waves
  AgcDetectorParams peakDetector;  // stereo link and detector length
  AgcDetectorParams meanDetector;
  float drive[kBandCount];
  float output[kBandCount];
  float averageBlock[kBandRecordFloats];
  float averageSample[kBandRecordFloats];
  float threshold[kBandRecordFloats];
  LookaheadCurveTable curve;
  float deadBandUp[kBandRecordFloats];
  float deadBandDown[kBandRecordFloats];
  float release[kBandRecordFloats];
  float sustainRelease[kBandRecordFloats];
  int32_t sustainHold[kBandRecordFloats];  // samples
  StageMultiplierTargets voiceThreshold;
  StageMultiplierTargets voiceOutput;
  BandAttackRecord attack;
};

struct BandProcessState {
  float driveRamp[kBandCount];
  float outputRamp[kBandCount];
  int32_t phase;  // samples into the control period, 0..95
  float threshold[kBandRecordFloats];
  uint8_t thresholdSet;
  HalfWaveDetectorState<kBandRecordFloats> peakDetector;
  HalfWaveDetectorState<kBandRecordFloats> meanDetector;
  BandPeakMeterState levelMeter;
  float gateMax[kBandRecordFloats];
  float gateAverage[kBandRecordFloats];
  float gain[kBandRecordFloats];
  float averageGain[kBandRecordFloats];
  int32_t sustain[kBandRecordFloats];
  BandTroughMeterState gainMeter;
  StageMultiplierState voiceThreshold;
  StageMultiplierState voiceOutput;
  float attack[kBandCount];
};
// Ramps, gains, average gains, multipliers and attack factors at 1, the
// gain meter at unity, detector signs +1, the threshold not yet set.
BandProcessState MakeBandProcessState();

struct BandProcessMeters {
  uint8_t gated[kBandRecordFloats];
  BandMeterRecord level;
  BandMeterRecord gain;
};

// The settings operation. stereoLink: bandprocess.stereo_link when
// preset_mode is above vd3, else setup.stereo_link, also set when
// band_matricing is on and preset_mode is above kalm.
void BandStageSettings(BandProcessRecord& record, const BandprocessParams& p, bool stereoLink, bool chainReady,
                       bool presetAboveKalm, bool presetAtMostVd3, bool smoothbandOn, float changespeed);
// The stage chain's apply step: the stereo-link rule and the set-up values.
void ApplyBandStageSettings(BandProcessRecord& record, const BandprocessParams& p, const SetupParams& setup,
                            bool chainReady);
// Normal and voice attack factors and the steps between them.
void BandVoiceAttackSteps(BandAttackRecord& record, const double* attack, const double* voiceattack,
                          bool voiceattackOn, double changespeed, double samplesPerPeriod);

template <int N>
struct BandProcessKernels {
  // out may be in. table: the band balance values of this block.
  void (*bandStageProcessB)(BandBlock<N>& out, const BandBlock<N>& in, BandProcessState& state,
                            const BandProcessRecord& settings, BandProcessMeters& meters,
                            const BandAnalysisTable& table, const MonoDetectorState& mono);
};

using BandProcessKernelTable = PerChunkSize<BandProcessKernels>;

}  // namespace brelvox

BRELVOX_DECLARE_ISA_TABLE(brelvox::BandProcessKernelTable, kBandProcessKernels)
