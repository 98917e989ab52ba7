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
  ProcessChunk(in, out);
}

template <int N>
void CStageChain<N>::ProcessPlanar(const float* const in[2], float* const out[2]) {
  Chunk input;
  Chunk output;
  for (int i = 0; i < N; ++i) {
    input.s[2 * i] = in[0][i];
    input.s[2 * i + 1] = in[1][i];
  }
  ProcessChunk(input.s, output.s);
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

// The front reads all of in before the back writes out, so out may be in.
template <int N>
void CStageChain<N>::ProcessChunk(const float* in, float* out) {
  Block& main = cuts_[0].main;
  if (FrontChunk(in, main, 0, true)) BackChunk(out, main);
  else std::memset(out, 0, sizeof(float) * 2 * N);
}

// Up to a publication of the meters, at most a publication period, and one
// chunk at a time while a plugin tap runs (its calls keep their order).
template <int N>
int CStageChain<N>::BatchLength(int chunks) {
  constexpr uint32_t kAnyTap = kTapBeforeInput | kTapInput | kTapBeforeClip | kTapBeforeOutput | kTapOutput | kTapMpx;
  if (owner_->PluginTapEnabled(kAnyTap)) return 1;
  int length = chunks < K::kPublishPeriod ? chunks : K::kPublishPeriod;
  const int untilPublication = inputMeter_.countdown + 1;
  return length < untilPublication ? length : untilPublication;
}

template <int N>
void CStageChain<N>::ProcessChunks(const float* in, float* out, int /*frames*/, int chunks, ChunkDone done,
                                   void* context) {
  constexpr int kFloats = 2 * N;
  for (int first = 0; first < chunks;) {
    const int length = BatchLength(chunks - first);
    uint32_t ahead = 0;
    // Every front reads its input before any back writes an output, so
    // out may be in.
    for (int j = 0; j < length; ++j) {
      BodyCut& cut = cuts_[j];
      cut.running = FrontChunk(in + size_t(first + j) * kFloats, cut.main, ahead, j == 0);
      if (!cut.running) continue;
      ahead += analysisClaimed_;
      if (length > 1) SaveCut(cut);
    }
    for (int j = 0; j < length; ++j) {
      BodyCut& cut = cuts_[j];
      float* chunk = out + size_t(first + j) * kFloats;
      if (cut.running) {
        if (length > 1) RestoreCut(cut);
        BackChunk(chunk, cut.main);
      } else {
        std::memset(chunk, 0, sizeof(float) * kFloats);
      }
      if (done) done(context, first + j);
    }
    first += length;
  }
}

template <int N>
void CStageChain<N>::SaveCut(BodyCut& cut) {
  const ChainOwnerValues& values = owner_->Values();
  // The final limiter reads the weights only while the cross-fade runs.
  cut.weights.mode = loudnessWeights_.mode;
  if (loudnessWeights_.mode == 1) std::memcpy(cut.weights.weights, loudnessWeights_.weights, sizeof cut.weights.weights);
  cut.gate = values.gateMask;
  cut.mono = monoReport_;
  cut.analysis = analysisChunk_;
  cut.claimed = analysisClaimed_;
  cut.gated = values.gated.load(std::memory_order_relaxed);
  cut.ready = ready_;
}

template <int N>
void CStageChain<N>::RestoreCut(const BodyCut& cut) {
  ChainOwnerValues& values = owner_->Values();
  loudnessWeights_.mode = cut.weights.mode;
  if (cut.weights.mode == 1) std::memcpy(loudnessWeights_.weights, cut.weights.weights, sizeof cut.weights.weights);
  values.gateMask = cut.gate;
  monoReport_ = cut.mono;
  analysisChunk_ = cut.analysis;
  analysisClaimed_ = cut.claimed;
  values.gated.store(cut.gated, std::memory_order_relaxed);
  ready_ = cut.ready;
}

// The chunk in (2N floats) up to the back of the body in main, into the slot
// ahead chunks after the next one the ring commits; false (nothing run) while
// a direct pass holds off the first block.
template <int N>
bool CStageChain<N>::FrontChunk(const float* in, Block& main, uint32_t ahead, bool takeOver) {
  if (!running_ && !StartRunning()) return false;
  AnalysisTapChunk<N>* slot = analysisRing_.Claim(ahead);
  analysisClaimed_ = slot != nullptr;
  analysisChunk_ = slot ? slot : &analysisSpare_;
  analysisChunk_->mpxPresent = 0;
  analysisChunk_->published = 0;
  const float sum = FourLaneSum(in, 2 * N);
  const bool valid = std::fabs(sum) <= 3.40282347e+38f;  // false for NaN and an overflowing sum
  // An invalid chunk reaches the tap as the silence that replaces it: an
  // infinity would stay in the analyser's peaks for good.
  InputOutputTap(valid ? in : zeros_, analysisChunk_->input);
  if (valid) {
    if (invalidCount_ != 0) {
      invalidCount_ = 0;
      BVX_RTLOG(kInfo) << " Process input is OK now -> stop injecting silence";
    }
    Upsample2x<N>(main, in, up_, upTable_);
  } else {
    if (++invalidCount_ == 1) BVX_RTLOG(kWarn) << " Got invalid process input -> injecting silence";
    main = Block{};
    up_ = UpsamplerState{};
  }
  RunFront(main, takeOver);
  return true;
}

// The back of the body from main, into the chunk out (2N floats).
template <int N>
void CStageChain<N>::BackChunk(float* out, Block& main) {
  RunBack(main);
  Downsample2x<N>(out, main, down_, downTable_);
  InputOutputTap(out, analysisChunk_->output);
  if (analysisClaimed_) analysisRing_.Commit();
  else analysisRing_.Drop();
  for (int i = 0; i < 2 * N; ++i) out[i] = ClampOutput(out[i]);
}

// The spectrum channel of the chunk s (2N floats) into the analysis slot.
template <int N>
void CStageChain<N>::InputOutputTap(const float* s, float* mono) {
  // 0 (L+R)/2, 1 (L-R)/2, 2 L, 3 R; anything else as 0.
  switch (mpxSpectrum_.active.channel) {
    case 1:
      for (int i = 0; i < N; ++i) {
        const float d = s[2 * i] - s[2 * i + 1];
        mono[i] = d * 0.5f;
      }
      break;
    case 2:
      for (int i = 0; i < N; ++i) mono[i] = s[2 * i];
      break;
    case 3:
      for (int i = 0; i < N; ++i) mono[i] = s[2 * i + 1];
      break;
    default:
      for (int i = 0; i < N; ++i) {
        const float m = s[2 * i] + s[2 * i + 1];
        mono[i] = m * 0.5f;
      }
      break;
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
