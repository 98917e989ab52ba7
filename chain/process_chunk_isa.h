// The per-chunk frame of the stage chain: input spectrum tap, validation with
// silence injection, 2x up-sampling, the body, 2x down-sampling, output
// spectrum tap and the final clamp. Audio thread only.
#pragma once

#include <chrono>
#include <cmath>
#include <cstring>

#include "chain/stage_chain_isa.h"
#include "core/log.h"
#include "dsp/block_math_isa.h"
#include "dsp/resample_isa.h"

namespace brelvox::BRELVOX_ISA_NS {

template <int N>
void CStageChain<N>::Process(const float* in, float* out) {
  Chunk input;
  Chunk output;
  std::memcpy(input.s, in, sizeof input.s);
  ProcessChunk(input, output);
  std::memcpy(out, output.s, sizeof output.s);
}

template <int N>
void CStageChain<N>::ProcessPlanar(const float* const in[2], float* const out[2]) {
  Chunk input;
  Chunk output;
  for (int i = 0; i < N; ++i) {
    input.s[2 * i] = in[0][i];
    input.s[2 * i + 1] = in[1][i];
  }
  ProcessChunk(input, output);
  for (int i = 0; i < N; ++i) {
    out[0][i] = output.s[2 * i];
    out[1][i] = output.s[2 * i + 1];
  }
}

// The first block's meeting with a complete pass that installs records at once
// (BeginDirectPass): false while such a pass runs; the block then gives
// silence and reads no record.
template <int N>
bool CStageChain<N>::StartRunning() {
  blocksStarted_.store(true);
  if (directPass_.load()) return false;
  running_ = true;
  return true;
}

template <int N>
void CStageChain<N>::ProcessChunk(const Chunk& in, Chunk& out) {
  if (!running_ && !StartRunning()) {
    out = Chunk{};
    return;
  }
  AnalysisTapChunk<N>* slot = analysisRing_.Claim();
  analysisChunk_ = slot ? slot : &analysisSpare_;
  analysisChunk_->mpxPresent = 0;
  analysisChunk_->published = 0;
  InputOutputTap(in, analysisChunk_->input);
  const float sum = FourLaneSum(in.s, 2 * N);
  Block oversampled;
  Block bodyIn;
  if (std::fabs(sum) <= 3.40282347e+38f) {  // false for NaN and an overflowing sum
    if (invalidCount_ != 0) {
      invalidCount_ = 0;
      BVX_RTLOG(kInfo) << " Process input is OK now -> stop injecting silence";
    }
    Upsample2x<N>(oversampled, in, up_, upTable_);
    bodyIn = oversampled;
  } else {
    if (++invalidCount_ == 1) BVX_RTLOG(kWarn) << " Got invalid process input -> injecting silence";
    bodyIn = Block{};
    up_ = UpsamplerState{};
  }
  RunStages(bodyIn, oversampled);
  Downsample2x<N>(out, oversampled, down_, downTable_);
  InputOutputTap(out, analysisChunk_->output);
  if (slot) analysisRing_.Commit();
  else analysisRing_.Drop();
  for (float& v : out.s) v = ClampOutput(v);
}

// The spectrum channel of the chunk into the analysis slot.
template <int N>
void CStageChain<N>::InputOutputTap(const Chunk& block, float* mono) {
  // 0 (L+R)/2, 1 (L-R)/2, 2 L, 3 R; anything else as 0.
  const int channel = mpxSpectrum_.active.channel;
  for (int i = 0; i < N; ++i) {
    const float l = block.s[2 * i];
    const float r = block.s[2 * i + 1];
    switch (channel) {
      case 1: {
        const float d = l - r;
        mono[i] = d * 0.5f;
        break;
      }
      case 2: mono[i] = l; break;
      case 3: mono[i] = r; break;
      default: {
        const float s = l + r;
        mono[i] = s * 0.5f;
        break;
      }
    }
  }
}

template <int N>
void CStageChain<N>::DrainAnalysis() {
  kAnalysisTapKernels.For<N>().drain(analysisRing_, analysisRecords_);
}

// Keeps the ring from filling while no status is read: a quarter of a
// second of chunks, drained every 5 ms.
template <int N>
void CStageChain<N>::RunAnalysisWorker() {
  std::unique_lock lock(analysisLock_);
  while (!analysisStop_) {
    DrainAnalysis();
    analysisWake_.wait_for(lock, std::chrono::milliseconds(5));
  }
}

template <int N>
CStageChain<N>::~CStageChain() {
  {
    std::lock_guard lock(analysisLock_);
    analysisStop_ = true;
  }
  analysisWake_.notify_all();
  if (analysisWorker_.joinable()) analysisWorker_.join();
}

}  // namespace brelvox::BRELVOX_ISA_NS
