// Gain ramps and crossfades of the chain body. A changing gain moves along a
// fixed exponential ramp of 1/480 dB per 96 kHz frame (0.13333 dB per
// 64-frame block); a path switch crossfades linearly over 19200 frames (200 ms).
// The kernels work on blocks of 2N stereo frames (chunks of N frames).
#pragma once

#include "core/isa.h"
#include "dsp/blocks.h"
#include "dsp/chunk_table.h"

namespace brelvox {

// Ramp factors for a block of 2N frames: 4N floats, the pair (2i, 2i+1) holds
// the factor of frame i for both channels, 10^(+-(i+1)/9600).
template <int N>
struct GainRampTable {
  alignas(64) float factors[4 * N];
};
template <int N>
struct GainRampTablePair {
  GainRampTable<N> up;
  GainRampTable<N> down;
};
// The tables of every chunk size, built while the library loads (so never on
// the audio thread) and read-only afterwards. No initialiser of another
// object at load may read them.
extern const PerChunkSize<GainRampTablePair> kGainRampTables;

template <int N>
const float* GainRampTables(bool rising);
inline const float* GainRampTables64(bool rising) { return GainRampTables<32>(rising); }

// The same for the 192 kHz blocks of 4N frames, 10^(+-(i+1)/19200) for
// frame i (1/960 dB per frame, 200 dB per second): stereo pairs (8N floats)
// and one channel (4N floats).
template <int N>
const float* GainRampTables128(bool rising);
template <int N>
const float* GainRampTables128Mono(bool rising);

// Target position first, current position second; 1 selects the first input.
struct CrossfadeState {
  float target;
  float position;
};

struct GainRampKernels {
  // dst and src hold 2N interleaved stereo frames; dst may be src. Moves
  // *current towards *target and returns dst.
  float* (*applyGainRamp)(float* dst, const float* src, float* current, const float* target);
  // Mono crossfade of 2N samples.
  float* (*applyRampSegmentsA)(float* dst, const float* first, const float* second, CrossfadeState* state);
  // Stereo crossfade of 2N frames.
  float* (*applyRampSegmentsB)(float* dst, const float* first, const float* second, CrossfadeState* state);
};
using GainRampKernelSet = GainRampKernels[kChunkSizeCount];

}  // namespace brelvox

BRELVOX_DECLARE_ISA_TABLE(brelvox::GainRampKernelSet, kGainRampKernels)
