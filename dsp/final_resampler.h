// Two-times resampling between the 96 kHz chain body and the 192 kHz final
// section: one 39-tap linear-phase low-pass designed for 192 kHz, applied
// polyphase on interleaved stereo floats (2N frames at 96 kHz, 4N at
// 192 kHz). Each direction delays by 19 frames at 192 kHz; up then down
// delays by 19 frames at 96 kHz.
#pragma once

#include <array>

#include "core/isa.h"
#include "dsp/chunk_table.h"

namespace brelvox {

inline constexpr int kResampler39Taps = 39;

// The constant table c[0..38], symmetric, DC gain 0.99996.
const std::array<float, kResampler39Taps>& ResamplerTaps39();

struct alignas(64) ResamplerTaps39Record {
  float c[kResampler39Taps];
};
// Pair k = (2 c[2k], 2 c[2k - 1]) with c[-1] = 0: the even- and odd-phase
// taps that multiply the same input frame.
struct alignas(64) PackedResamplerTaps {
  float c[kResampler39Taps + 1];
};
// The records the settings application shares with the kernels.
void CopyResamplerTaps39(ResamplerTaps39Record& record);
void PackFirCoefficients128(PackedResamplerTaps& packed, const std::array<float, kResampler39Taps>& taps);

// The last 19 input frames (96 kHz) and the last 38 (192 kHz), oldest first;
// zero at construction.
struct Upsampler39State {
  float frames[19][2];
};
struct Decimator39State {
  float frames[38][2];
};

template <int N>
struct FinalResamplerKernels {
  // 2N stereo frames at 96 kHz to 4N at 192 kHz.
  void (*upsample2x39)(float* out, const float* in, Upsampler39State& state, const PackedResamplerTaps& packed);
  // 4N stereo frames at 192 kHz to 2N at 96 kHz; the symmetric taps summed in pairs.
  void (*decimate2x39)(float* out, const float* in, Decimator39State& state, const ResamplerTaps39Record& taps);
};

using FinalResamplerKernelTable = PerChunkSize<FinalResamplerKernels>;

}  // namespace brelvox

BRELVOX_DECLARE_ISA_TABLE(brelvox::FinalResamplerKernelTable, kFinalResamplerKernels)
