// Band sum and half-wave peak hold, one instance per block length.
//
// Band record: 12 floats per frame, six stereo pairs in band order
// (L1, R1, ..., L6, R6). Half-wave peak state per lane (a channel of a band):
// sign of the last non-zero sample (0 before the first), running peak of the
// current half-wave, held peak of the previous one; all 0 at the start.
#pragma once

#include "core/isa.h"
#include "dsp/blocks.h"

namespace brelvox {

constexpr int kBandCount = 6;
constexpr int kBandRecordFloats = 2 * kBandCount;

using BandSumKernel = void (*)(const float* bands, float* stereo);
// sign, peak and held hold one float per lane: 2 for stereo, 12 for bands.
using HalfWavePeakKernel = void (*)(const float* in, float* sign, float* peak, float* held, float* out);

// Every array is indexed by ChunkSizeIndex(N) for chunks of N frames.
struct BandSumKernels {
  // 2N band records to 2N stereo frames: L = ((((L6 + L5) + L4) + L3) + L2) + L1, R likewise.
  BandSumKernel sumSixStereoPairs[kChunkSizeCount];
  // Per sample: a sign change starts a new half-wave (held = running peak,
  // running peak = |x|), else running peak = max(|x|, running peak); a
  // non-zero sample sets the sign; the output is max(running peak, held).
  // Maxima take the second operand when either is NaN.
  HalfWavePeakKernel halfWavePeakHold2N[kChunkSizeCount];  // 2N stereo frames (96 kHz)
  HalfWavePeakKernel halfWavePeakHold4N[kChunkSizeCount];  // 4N stereo frames (192 kHz)
  HalfWavePeakKernel halfWavePeakHoldBands[kChunkSizeCount];  // 2N band records, 12 lanes
};

}  // namespace brelvox

BRELVOX_DECLARE_ISA_TABLE(brelvox::BandSumKernels, kBandSumKernels)
