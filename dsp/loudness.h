// Loudness measurement of the chain after ITU-R BS.1770 at 96 kHz: K-weighting,
// 100 ms sub-blocks, momentary (400 ms), short-term (3 s) and gated loudness
// over a window of up to 120 s, and sample peaks at 192 kHz; the gated
// loudness feeds a statistics history.
#pragma once

#include <cstdint>

#include "core/isa.h"
#include "dsp/biquad.h"
#include "dsp/blocks.h"
#include "dsp/chunk_table.h"
#include "params/statistics.h"

namespace brelvox {

class CCloudProcessing;

// 96 kHz frames per sub-block, and the sub-blocks a ring holds (120 s).
constexpr int kLoudnessSubBlockFrames = 9600;
constexpr int kLoudnessRingEntries = 1200;

// Front-end settings of a loudness measurement.
struct LoudnessFrontEnd {
  // K-weighting for 96 kHz: the high shelf, then the high-pass.
  BiquadCascadeCoeffsFloat<2> kWeightingFloat;
  BiquadCascadeCoeffs<2> kWeighting;
  bool optionFlag;  // written by the chain's settings code
  // 100 ms entries over which the gated loudness and the window peak are
  // taken, at most kLoudnessRingEntries.
  int32_t gateWindowBlocks;
  int32_t secondCount;  // written by the chain's settings code
  int32_t historyUnit;  // the resolution the statistics history shows
  // The peak oversampler's 49-tap low-pass, packed by PackFirCoefficients.
  float packedFir[50];
};

// The last 24 96 kHz frames of the peak oversampler (FilterBlock64).
struct PeakOversamplerState {
  float frames[24][2];
};

struct LoudnessRunningState {
  BiquadCascadeStateFloat<2> kWeighting;
  double subBlockEnergy;  // sum of L^2 + R^2 of the K-weighted sub-block
  float subBlockPeak;     // largest absolute 192 kHz sample of the sub-block
  int32_t subBlockFrames;
  double lastEnergies[4];  // of the last four sub-blocks, oldest first
  // Mean squares and peaks per sub-block, each entry also at i + 1200, so
  // that the newest 1200 entries always lie contiguous.
  double momentaryRing[2 * kLoudnessRingEntries];
  double peakRing[2 * kLoudnessRingEntries];
  int32_t ringIndex;  // the slot the next sub-block writes
};

struct LoudnessReadings {
  float momentary;  // LUFS
  float shortTerm;
  float gated;
  float peak400ms;  // dBFS
  float peak3s;
  float peakWindow;
  CStatisticsHistory history;  // of the gated loudness
};

// One measurement: its front end and its readings.
struct LoudnessMeasureRecord {
  LoudnessFrontEnd frontEnd;
  LoudnessReadings readings;
};

// The chain's loudness stage. It measures with records[0]; the settings code
// writes new front-end settings into records[1] and raises pending, and the
// chain body copies them over at a block boundary.
struct CLoudnessMeasureStage {
  CCloudProcessing* owner;
  const void* parameters[3];  // members of the live parameter record
  LoudnessRunningState running;
  PeakOversamplerState peakOversampler;
  bool pending;
  LoudnessMeasureRecord records[2];
};

// The K-weighting for 96 kHz, both channels alike, in float and in double.
void SetKWeighting96k(BiquadCascadeCoeffsFloat<2>& single, BiquadCascadeCoeffs<2>& twice);
// K-weighting, gating window 100, history unit 1, the packed oversampler.
void InitFirStage48(LoudnessFrontEnd& frontEnd);
// The whole stage at its starting state: readings -70, histories reset.
void InitStatisticsStage(CLoudnessMeasureStage& stage, CCloudProcessing* owner, const void* parameter0,
                         const void* parameter1, const void* parameter2);
// Copies the double K-weighting of one front end into another.
void CopyCoeffs160(LoudnessFrontEnd& destination, const LoudnessFrontEnd& source);

template <int N>
struct LoudnessKernels {
  // 2N frames at 96 kHz to 4N at 192 kHz with the packed 49-tap filter.
  void (*filterBlock64)(StereoBlock192<N>& out, const StereoBlock<N>& in, PeakOversamplerState& state,
                        const float* packedFir);
  void (*loudnessMeasureStep)(const StereoBlock<N>& block, const StereoBlock192<N>& block192,
                              LoudnessRunningState& state, const LoudnessFrontEnd& frontEnd,
                              LoudnessReadings& readings);
};

struct LoudnessKernelTable {
  PerChunkSize<LoudnessKernels> blocks;
  // Closes the current sub-block and refreshes the readings.
  void (*loudnessGateUpdate)(LoudnessRunningState& state, const LoudnessFrontEnd& frontEnd,
                             LoudnessReadings& readings);
  // Mean of the values at or above threshold; 0 when none.
  double (*gatedMeanDouble)(const double* values, int count, double threshold);
};

}  // namespace brelvox

BRELVOX_DECLARE_ISA_TABLE(brelvox::LoudnessKernelTable, kLoudnessKernels)
