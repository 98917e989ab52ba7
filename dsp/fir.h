// Fixed-size single-precision FIR kernels in correlation form:
// out[n] = sum over k of h[k] * x[n + k], x being the caller's history
// followed by the new block (oldest first). The kernels keep no state.
#pragma once

#include "core/isa.h"

namespace brelvox {

constexpr int kFir128Taps = 253;
constexpr int kFir128History = kFir128Taps - 1;
constexpr int kFirBankTaps = 261;
constexpr int kFirBankHistory = kFirBankTaps - 1;  // stereo frames
constexpr int kFirCountTaps = 77;
constexpr int kFirCountHistory = kFirCountTaps - 1;

struct FirKernels {
  // 128 outputs from 380 inputs (252 history + 128 new), 253 taps.
  void (*firConvolve128)(float* out, const float* x, const float* h);
  // 128 interleaved stereo frames from 388 frames (260 history + 128 new), 261
  // taps; each tap weighs both channels of a frame alike.
  void (*firConvolveBank)(float* out, const float* x, const float* h);
  // count outputs rounded up to a multiple of 8 from that many + 76 inputs, 77
  // taps; nothing when count <= 0.
  void (*firConvolveCount)(float* out, const float* x, int count, const float* h);
};

}  // namespace brelvox

BRELVOX_DECLARE_ISA_TABLE(brelvox::FirKernels, kFirKernels)
