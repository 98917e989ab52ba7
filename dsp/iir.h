// Guarded IIR sections on the blocks of the 96 kHz chain body (2N stereo
// frames per block). A guarded section recovers from invalid input and from
// a runaway state by resetting itself; it never returns a non-finite sample
// (only a disabled one-pole section passes its input through as it is).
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

// A block of the chain body held in double precision.
template <int N>
struct alignas(64) StereoBlockDouble {
  static constexpr int kFrames = 2 * N;
  static constexpr int kValues = 4 * N;
  double s[kValues];
};

// The texts of a fault episode (internal linkage: no data shared between builds).
constexpr char kIirInvalidInputText[] = " Got invalid IIR input, resetting input and filter";
constexpr char kIirOverflowText[] = " Ran into IIR overflow, resetting";
constexpr char kIirFpuExceptionText[] = " IIR FPU exception, but not error";

// The kernels of one build for chunks of N frames. Blocks are written
// through out-parameters, never returned by value: a caller allocates a
// return temporary aligned only to its own build's widest vector, and a
// wider build's kernel would store to it with aligned instructions.
template <int N>
struct IirKernels {
  using Block = StereoBlock<N>;
  using BlockD = StereoBlockDouble<N>;
  // out may be in.
  void (*guardedOnePole)(Block& out, const Block& in, OnePolePairState& state, const OnePolePairCoeffs& coeffs);
  void (*guardedCascade4)(Block& out, const Block& in, BiquadCascadeStateFloat<2>& state,
                          const BiquadCascadeCoeffsFloat<2>& coeffs);
  void (*guardedCascade7)(Block& out, const Block& in, BiquadCascadeState<6>& state,
                          const BiquadCascadeCoeffs<6>& coeffs);
  void (*guardedCascade9)(Block& out, const Block& in, BiquadCascadeState<8>& state,
                          const BiquadCascadeCoeffs<8>& coeffs);
  void (*biquad)(BlockD& out, const Block& in, BiquadPairState& state, const BiquadPairCoeffs& coeffs);
  void (*biquadFromDouble)(BlockD& out, const BlockD& in, BiquadPairState& state, const BiquadPairCoeffs& coeffs);
  void (*biquadFloat)(Block& out, const Block& in, BiquadPairStateFloat& state, const BiquadPairCoeffsFloat& coeffs);
  void (*cascade6)(BlockD& out, const BlockD& in, BiquadPairState* states, const BiquadPairCoeffs* coeffs);
  void (*cascade8)(BlockD& out, const BlockD& in, BiquadPairState* states, const BiquadPairCoeffs* coeffs);
  void (*storeFloatFrames)(Block& out, const BlockD& in);
};

using IirKernelTable = PerChunkSize<IirKernels>;

}  // namespace brelvox

BRELVOX_DECLARE_ISA_TABLE(brelvox::IirKernelTable, kIirKernels)
