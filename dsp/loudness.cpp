/*
 * Builds the starting state of the chain's loudness measurement. InitStatisticsStage zeroes the
 * filter, ring and oversampler state, then runs InitFirStage48 on both records, which takes its
 * K-weighting from SetKWeighting96k. The measuring kernels read these settings and update the
 * running state and readings block by block.
 */
#include "dsp/loudness.h"

#include <cstring>

#include "dsp/fir_design.h"

namespace brelvox {

namespace {

// BS.1770 pre-filter (high shelf) and RLB high-pass for 96 kHz, each
// {b2, b1, b0, -a2, -a1}.
constexpr double kKWeighting96k[2][5] = {
    {1.3782612023158187, -2.926741578251083, 1.5597142289757968, -0.8558433229306415, 1.844609469890109},
    {1.0, -2.0, 1.0, -0.9950237590409233, 1.9950175447247156},
};

// Stands only until the first sub-block closes; silence then reads about -99.9, the floor the
// kernels apply.
constexpr float kInitialReading = -70.0f;

}  // namespace

void SetKWeighting96k(BiquadCascadeCoeffsFloat<2>& single, BiquadCascadeCoeffs<2>& twice) {
  for (int s = 0; s < 2; ++s)
    for (int k = 0; k < 5; ++k)
      for (int ch = 0; ch < 2; ++ch) {
        single.sections[s].c[k][ch] = static_cast<float>(kKWeighting96k[s][k]);
        twice.sections[s].c[k][ch] = kKWeighting96k[s][k];
      }
}

void InitFirStage48(LoudnessFrontEnd& frontEnd) {
  SetKWeighting96k(frontEnd.kWeightingFloat, frontEnd.kWeighting);
  frontEnd.optionFlag = false;
  frontEnd.gateWindowBlocks = 100;
  frontEnd.secondCount = 1;
  frontEnd.historyUnit = kHistorySecond;
  const std::array<float, 50> packed = PackFirCoefficients(DesignBlackmanFir48(kPeakOversamplerCutoff));
  std::memcpy(frontEnd.packedFir, packed.data(), sizeof frontEnd.packedFir);
}

void InitStatisticsStage(CLoudnessMeasureStage& stage, CCloudProcessing* owner, const void* parameter0,
                         const void* parameter1, const void* parameter2) {
  stage.owner = owner;
  stage.parameters[0] = parameter0;
  stage.parameters[1] = parameter1;
  stage.parameters[2] = parameter2;
  // Zeroed ring entries lie below the absolute gate, so slots not yet written add nothing to the
  // gated mean.
  std::memset(&stage.running, 0, sizeof stage.running);
  std::memset(&stage.peakOversampler, 0, sizeof stage.peakOversampler);
  stage.pending = false;
  for (LoudnessMeasureRecord& record : stage.records) {
    InitFirStage48(record.frontEnd);
    LoudnessReadings& readings = record.readings;
    readings.momentary = readings.shortTerm = readings.gated = kInitialReading;
    readings.peak400ms = readings.peak3s = readings.peakWindow = kInitialReading;
    readings.history.Reset();
  }
}

// Only the double sections move: the destination keeps its float sections, gate window and history
// unit.
void CopyCoeffs160(LoudnessFrontEnd& destination, const LoudnessFrontEnd& source) {
  destination.kWeighting = source.kWeighting;
}

}  // namespace brelvox
