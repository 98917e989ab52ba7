// Guarded IIR sections on the blocks of the 96 kHz chain body (2N frames per
// block) and of the 192 kHz stages (4N frames). A guarded section recovers
// from invalid input and from a runaway state by resetting itself, logs one
// warning per fault episode, and never returns a non-finite sample (only a
// disabled one-pole section passes its input through as it is).
#pragma once

#include <cstdint>

#include "core/isa.h"
#include "dsp/biquad.h"
#include "dsp/blocks.h"
#include "dsp/chunk_table.h"

namespace brelvox {

// H(z) = gain (1 + zero z^-1) / (1 - pole z^-1) per channel.
struct OnePolePairCoeffs {
  float gain[2];
  float pole[2];
  float zero[2];
  uint8_t enabled;
};
struct OnePolePairState {
  uint8_t faultLatched;
  float w1[2];
};
// Before a block: a filter switched on after a block without it starts from
// rest, not from the history its last run left. wasOn is the caller's record
// of whether the filter ran in the previous block.
template <class State>
inline void RestWhenSwitchedOn(State& state, uint8_t& wasOn, bool on) {
  if (on && !wasOn) state = State{};
  wasOn = on;
}

// The texts of a fault episode (internal linkage: no data shared between builds).
constexpr char kIirInvalidInputText[] = " Got invalid IIR input, resetting input and filter";
constexpr char kIirOverflowText[] = " Ran into IIR overflow, resetting";
constexpr char kIirFpuExceptionText[] = " IIR FPU exception, but not error";

// The kernels of one build for chunks of N frames. Blocks are written
// through out-parameters, never returned by value: a caller allocates a
// return temporary aligned only to its own build's widest vector, and a
// wider build's kernel would store to it with aligned instructions.
//
// Unguarded kernels run their sections frame by frame in one pass and
// update every history; a section array holds the cascade's sections first
// to last. Guarded members read their whole input before they write out, so
// out may be in.
template <int N>
struct IirKernels {
  using Block = StereoBlock<N>;
  using Block192 = StereoBlock192<N>;
  using BlockD = StereoBlockDouble<N>;
  using BlockD192 = StereoBlockDouble192<N>;
  using Quad = QuadBlock<N>;
  using Quad192 = QuadBlock192<N>;
  using QuadD = QuadBlockDouble<N>;
  using QuadD192 = QuadBlockDouble192<N>;

  // Guarded sections of the chain body.
  void (*guardedOnePole)(Block& out, const Block& in, OnePolePairState& state, const OnePolePairCoeffs& coeffs);
  void (*guardedCascade4)(Block& out, const Block& in, BiquadCascadeStateFloat<2>& state,
                          const BiquadCascadeCoeffsFloat<2>& coeffs);
  void (*guardedCascade7)(Block& out, const Block& in, BiquadCascadeState<6>& state,
                          const BiquadCascadeCoeffs<6>& coeffs);
  void (*guardedCascade9)(Block& out, const Block& in, BiquadCascadeState<8>& state,
                          const BiquadCascadeCoeffs<8>& coeffs);

  // The guarded cascades of the processing blocks (double precision inside).
  void (*guardedQuadCascade)(Quad& out, const Quad& in, BiquadQuadCascadeState<1>& state,
                             const BiquadQuadCoeffs* coeffs);
  void (*guardedStereoCascade)(Block& out, const Block& in, BiquadCascadeState<2>& state,
                               const BiquadPairCoeffs* coeffs);
  void (*guardedStereoCascadeEq)(Block& out, const Block& in, BiquadCascadeState<4>& state,
                                 const BiquadPairCoeffs* coeffs);
  void (*guardedStereoCascadeWideband)(Block& out, const Block& in, BiquadCascadeState<3>& state,
                                       const BiquadPairCoeffs* coeffs);
  void (*guardedQuadCascadeB9)(Quad& out, const Quad& in, BiquadQuadCascadeState<2>& state,
                               const BiquadQuadCoeffs* coeffs);
  void (*guardedQuadCascade128)(Quad192& out, const Quad192& in, BiquadQuadCascadeState<1>& state,
                                const BiquadQuadCoeffs* coeffs);
  void (*guardedStereoCascade6x128)(Block192& out, const Block192& in, BiquadCascadeState<6>& state,
                                    const BiquadPairCoeffs* coeffs);

  // The guarded single-precision sections of the band split: 4, 6, 8, 10
  // and 12 lanes.
  void (*guardedBandSplit)(LaneBlock<4, N>& out, const LaneBlock<4, N>& in, BandSplitSectionState<4>& state,
                           const BiquadLaneCoeffs<4>& coeffs);
  void (*guardedBandSplitB)(LaneBlock<6, N>& out, const LaneBlock<6, N>& in, BandSplitSectionState<6>& state,
                            const BiquadLaneCoeffs<6>& coeffs);
  void (*guardedBandSplitC)(LaneBlock<8, N>& out, const LaneBlock<8, N>& in, BandSplitSectionState<8>& state,
                            const BiquadLaneCoeffs<8>& coeffs);
  void (*guardedBandSplitD)(LaneBlock<10, N>& out, const LaneBlock<10, N>& in, BandSplitSectionState<10>& state,
                            const BiquadLaneCoeffs<10>& coeffs);
  void (*guardedBandSplitE)(LaneBlock<12, N>& out, const LaneBlock<12, N>& in, BandSplitSectionState<12>& state,
                            const BiquadLaneCoeffs<12>& coeffs);

  // Stereo kernels of 2N frames. out may be in.
  void (*biquad)(BlockD& out, const Block& in, BiquadPairState& state, const BiquadPairCoeffs& coeffs);
  void (*biquadFromDouble)(BlockD& out, const BlockD& in, BiquadPairState& state, const BiquadPairCoeffs& coeffs);
  void (*biquadFloat)(Block& out, const Block& in, BiquadPairStateFloat& state, const BiquadPairCoeffsFloat& coeffs);
  void (*biquadStereo64Double)(BlockD& out, const BlockD& in, BiquadPairHistory* states,
                               const BiquadPairCoeffs* coeffs);
  void (*biquadStereo64DoubleX3)(BlockD& out, const BlockD& in, BiquadPairHistory* states,
                                 const BiquadPairCoeffs* coeffs);
  void (*biquadStereo64DoubleX4)(BlockD& out, const BlockD& in, BiquadPairHistory* states,
                                 const BiquadPairCoeffs* coeffs);
  void (*cascade6)(BlockD& out, const BlockD& in, BiquadPairState* states, const BiquadPairCoeffs* coeffs);
  void (*cascade8)(BlockD& out, const BlockD& in, BiquadPairState* states, const BiquadPairCoeffs* coeffs);
  void (*storeFloatFrames)(Block& out, const BlockD& in);

  // Stereo kernels of 4N frames.
  void (*biquadStereo128FromFloat)(BlockD192& out, const Block192& in, BiquadPairHistory& state,
                                   const BiquadPairCoeffs& coeffs);
  void (*biquadStereo128Double)(BlockD192& out, const BlockD192& in, BiquadPairHistory& state,
                                const BiquadPairCoeffs& coeffs);
  void (*biquadStereo128DoubleX6)(BlockD192& out, const BlockD192& in, BiquadPairHistory* states,
                                  const BiquadPairCoeffs* coeffs);

  // Four-lane kernels of 2N and 4N frames.
  void (*biquadQuad64FromDouble)(QuadD& out, const QuadD& in, BiquadQuadHistory& state,
                                 const BiquadQuadCoeffs& coeffs);
  void (*biquadQuad64FromFloat)(QuadD& out, const Quad& in, BiquadQuadHistory& state, const BiquadQuadCoeffs& coeffs);
  void (*biquadQuad64FromDoubleX2)(QuadD& out, const QuadD& in, BiquadQuadHistory* states,
                                   const BiquadQuadCoeffs* coeffs);
  void (*biquadQuad128FromDouble)(QuadD192& out, const QuadD192& in, BiquadQuadHistory& state,
                                  const BiquadQuadCoeffs& coeffs);
  void (*biquadQuad128FromFloat)(QuadD192& out, const Quad192& in, BiquadQuadHistory& state,
                                 const BiquadQuadCoeffs& coeffs);

  // Single-precision lane sections of the band split (6, 8, 10, 12 lanes).
  void (*biquadLaneSection6)(LaneBlock<6, N>& out, const LaneBlock<6, N>& in, BiquadLaneHistory<6>& state,
                             const BiquadLaneCoeffs<6>& coeffs);
  void (*biquadLaneSection8)(LaneBlock<8, N>& out, const LaneBlock<8, N>& in, BiquadLaneHistory<8>& state,
                             const BiquadLaneCoeffs<8>& coeffs);
  void (*biquadLaneSection10)(LaneBlock<10, N>& out, const LaneBlock<10, N>& in, BiquadLaneHistory<10>& state,
                              const BiquadLaneCoeffs<10>& coeffs);
  void (*biquadLaneSection12)(LaneBlock<12, N>& out, const LaneBlock<12, N>& in, BiquadLaneHistory<12>& state,
                              const BiquadLaneCoeffs<12>& coeffs);
};

using IirKernelTable = PerChunkSize<IirKernels>;

// The member of IirKernels<N> that holds the guarded band-split section of
// W lanes.
template <int N, int W>
consteval auto GuardedBandSplitMember() {
  if constexpr (W == 4) return &IirKernels<N>::guardedBandSplit;
  else if constexpr (W == 6) return &IirKernels<N>::guardedBandSplitB;
  else if constexpr (W == 8) return &IirKernels<N>::guardedBandSplitC;
  else if constexpr (W == 10) return &IirKernels<N>::guardedBandSplitD;
  else return &IirKernels<N>::guardedBandSplitE;
}

}  // namespace brelvox

BRELVOX_DECLARE_ISA_TABLE(brelvox::IirKernelTable, kIirKernels)
