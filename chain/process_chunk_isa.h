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
  if (FrontChunk(in, 0, true)) BackChunk(out);
  else out = Chunk{};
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
    for (int j = 0; j < length; ++j) {
      Chunk input;
      std::memcpy(input.s, in + size_t(first + j) * kFloats, sizeof input.s);
      BodyCut& cut = cuts_[j];
      cut.running = FrontChunk(input, ahead, j == 0);
      if (!cut.running) continue;
      ahead += analysisClaimed_;
      if (length > 1) SaveCut(cut);
    }
    for (int j = 0; j < length; ++j) {
      Chunk output;
      const BodyCut& cut = cuts_[j];
      if (cut.running) {
        if (length > 1) RestoreCut(cut);
        BackChunk(output);
      } else {
        output = Chunk{};
      }
      std::memcpy(out + size_t(first + j) * kFloats, output.s, sizeof output.s);
      if (done) done(context, first + j);
    }
    first += length;
  }
}

template <int N>
void CStageChain<N>::SaveCut(BodyCut& cut) {
  const ChainOwnerValues& values = owner_->Values();
  cut.main = main_;
  cut.weights = loudnessWeights_;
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
  main_ = cut.main;
  loudnessWeights_ = cut.weights;
  values.gateMask = cut.gate;
  monoReport_ = cut.mono;
  analysisChunk_ = cut.analysis;
  analysisClaimed_ = cut.claimed;
  values.gated.store(cut.gated, std::memory_order_relaxed);
  ready_ = cut.ready;
}

// The chunk up to the back of the body, into the slot ahead chunks after the
// next one the ring commits; false (nothing run) while a direct pass holds off
// the first block.
template <int N>
bool CStageChain<N>::FrontChunk(const Chunk& in, uint32_t ahead, bool takeOver) {
  if (!running_ && !StartRunning()) return false;
  AnalysisTapChunk<N>* slot = analysisRing_.Claim(ahead);
  analysisClaimed_ = slot != nullptr;
  analysisChunk_ = slot ? slot : &analysisSpare_;
  analysisChunk_->mpxPresent = 0;
  analysisChunk_->published = 0;
  const float sum = FourLaneSum(in.s, 2 * N);
  const bool valid = std::fabs(sum) <= 3.40282347e+38f;  // false for NaN and an overflowing sum
  // An invalid chunk reaches the tap as the silence that replaces it: an
  // infinity would stay in the analyser's peaks for good.
  if (valid)
    InputOutputTap(in, analysisChunk_->input);
  else
    InputOutputTap(Chunk{}, analysisChunk_->input);
  if (valid) {
    if (invalidCount_ != 0) {
      invalidCount_ = 0;
      BVX_RTLOG(kInfo) << " Process input is OK now -> stop injecting silence";
    }
    Upsample2x<N>(main_, in, up_, upTable_);
  } else {
    if (++invalidCount_ == 1) BVX_RTLOG(kWarn) << " Got invalid process input -> injecting silence";
    main_ = Block{};
    up_ = UpsamplerState{};
  }
  RunFront(takeOver);
  return true;
}

template <int N>
void CStageChain<N>::BackChunk(Chunk& out) {
  Block body;
  RunBack(body);
  Downsample2x<N>(out, body, down_, downTable_);
  InputOutputTap(out, analysisChunk_->output);
  if (analysisClaimed_) analysisRing_.Commit();
  else analysisRing_.Drop();
  for (float& v : out.s) v = ClampOutput(v);
}

// The spectrum channel of the chunk into the analysis slot.
template <int N>
void CStageChain<N>::InputOutputTap(const Chunk& block, float* mono) {
  // 0 (L+R)/2, 1 (L-R)/2, 2 L, 3 R; anything else as 0.
  const float* s = block.s;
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
