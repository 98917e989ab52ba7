// Two-times resampling between the 48 kHz interface and the 96 kHz chain body:
// the 161-tap linear-phase low-pass of InitSineTable160 / InitSineTable128,
// applied polyphase to interleaved stereo floats. Up then down delays the
// audio by 80 frames at 48 kHz.
#pragma once

#include "core/isa.h"
#include "dsp/blocks.h"
#include "dsp/chunk_table.h"
#include "dsp/fir_design.h"

namespace brelvox {

// The last 80 input frames, oldest first.
struct UpsamplerState {
  float frames[80][2];
};
// The last 161 high-rate frames, oldest first; the first is never read.
struct DownsamplerState {
  float frames[161][2];
};
static_assert(sizeof(UpsamplerState) == 640 && sizeof(DownsamplerState) == 1288);

// Blocks go through out-parameters (see IirKernels).
template <int N>
struct ResampleKernels {
  void (*upsample2x)(StereoBlock<N>& out, const StereoChunk<N>& in, UpsamplerState& state,
                     const UpsamplerCoeffTable& table);
  void (*downsample2x)(StereoChunk<N>& out, const StereoBlock<N>& in, DownsamplerState& state,
                       const DownsamplerCoeffTable& table);
};

using ResampleKernelTable = PerChunkSize<ResampleKernels>;

}  // namespace brelvox

BRELVOX_DECLARE_ISA_TABLE(brelvox::ResampleKernelTable, kResampleKernels)
