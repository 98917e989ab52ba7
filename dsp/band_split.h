// Band-split filter bank: a tree of fourth-order Linkwitz-Riley crossovers
// over blocks of 2N frames at 96 kHz. Splitting a band passes every band below
// it through an allpass with the crossover's denominator, so the bands sum to
// the input through one allpass per crossover (a flat magnitude).
//
// Crossover 1 runs in double precision on a four-lane block (LP, LP, HP, HP)
// through two guarded quad sections; every further crossover s runs one
// guarded float section over 2s + 2 lanes (AP below the split band, LP on it,
// HP on its copy) and one over the four lanes of the split pair. The block
// length scales with N; nothing here counts time.
#pragma once

#include <cstdint>

#include "core/isa.h"
#include "dsp/band_block.h"
#include "dsp/biquad.h"
#include "dsp/chunk_table.h"
#include "params/param_tree.h"

namespace brelvox {

// The lowest normalised crossover frequency (20 Hz) and the highest (43.2 kHz).
constexpr double kCrossoverMinNormalised = 0.00020833333333333335;
constexpr double kCrossoverMaxNormalised = 0.45;
// The Butterworth damping of the crossover sections, as the sections use it.
constexpr double kCrossoverDamping = 1.414227126;

struct QuadCrossover {
  float normalised;  // -1 until designed
  BiquadQuadCoeffs sections[2];
};
template <int Wide>
struct LaneCrossover {
  float normalised;  // -1 until designed
  BiquadLaneCoeffs<Wide> wide;
  BiquadLaneCoeffs<4> narrow;
};

// Crossover records of the band limiter's three-band split.
struct BandSplitCoeffs3 {
  uint8_t enabled;
  uint8_t matrix;
  QuadCrossover x1;
  LaneCrossover<6> x2;
};
struct BandSplitState3 {
  BiquadQuadCascadeState<1> x1[2];
  BandSplitSectionState<6> x2Wide;
  BandSplitSectionState<4> x2Narrow;
};

// Crossover records of the six-band section.
struct BandSplitCoeffs6 {
  uint8_t enabled;
  uint8_t matrix;
  uint8_t stereoLink;
  QuadCrossover x1;
  LaneCrossover<6> x2;
  LaneCrossover<8> x3;
  LaneCrossover<10> x4;
  LaneCrossover<12> x5;
};
struct BandSplitState6 {
  BiquadQuadCascadeState<1> x1[2];
  BandSplitSectionState<6> x2Wide;
  BandSplitSectionState<4> x2Narrow;
  BandSplitSectionState<8> x3Wide;
  BandSplitSectionState<4> x3Narrow;
  BandSplitSectionState<10> x4Wide;
  BandSplitSectionState<4> x4Narrow;
  BandSplitSectionState<12> x5Wide;
  BandSplitSectionState<4> x5Narrow;
};

// The six-band stage's coefficient record: the split, then the band
// balance read-out's settings and the stage's own fields.
struct SixBandStageCoeffs {
  BandSplitCoeffs6 split;
  int32_t listen;
  uint8_t fidelityOn;
  float fidelitySmoothing;  // 1 - exp(-ln 100 / (96000 fidelity_speed))
  float fidelity[kBandRecordFloats];
  float scale;  // 20
  uint8_t flag;
};

// Records with every crossover undesigned (normalised frequency -1) and
// every flag clear.
BandSplitCoeffs3 MakeBandSplitCoeffs3();
BandSplitCoeffs6 MakeBandSplitCoeffs6();
SixBandStageCoeffs MakeSixBandStageCoeffs();

// Designs one crossover at f Hz unless its clamped normalised frequency is
// the one already stored.
void DesignCrossover(QuadCrossover& x, double frequency);
template <int Wide>
void DesignCrossover(LaneCrossover<Wide>& x, double frequency);

// The band limiter's split: enabled, matrix flag, crossovers at freq[0..1].
void DesignThreeBandSplit(BandSplitCoeffs3& coeffs, bool enabled, bool matrix, const double (&freq)[2]);

// The six-band stage's settings step: enabled when bandexp.on or
// bandprocess.on is set and the chain is ready; the split's crossovers at
// bandprocess.freq, the stereo-link rule of the stage and the balance fields.
void DesignStageFilters(SixBandStageCoeffs& coeffs, const BandexpParams& bandexp, const BandprocessParams& bandprocess,
                        const SetupParams& setup, bool chainReady);

// The split trees of one build for chunks of N frames; the guarded
// sections are those of dsp/iir.h.
template <int N>
struct BandSplitKernels {
  void (*splitThreeBands)(const StereoBlock<N>& in, BandSplitState3& state, const BandSplitCoeffs3& coeffs,
                          BandBlock<N, 3>& out);
  void (*splitSixBands)(const StereoBlock<N>& in, BandSplitState6& state, const BandSplitCoeffs6& coeffs,
                        BandBlock<N>& out);
  // The stage chain's step around the six-band split: disabled, the input
  // goes to band 0, every other lane and every history is zeroed; enabled,
  // the input is split, as mid and side when the matrix flag is set.
  void (*splitStageBands)(const StereoBlock<N>& in, BandSplitState6& state, const BandSplitCoeffs6& coeffs,
                          BandBlock<N>& out);
};

using BandSplitKernelTable = PerChunkSize<BandSplitKernels>;

}  // namespace brelvox

BRELVOX_DECLARE_ISA_TABLE(brelvox::BandSplitKernelTable, kBandSplitKernels)
