// The analyses that only feed the status: the input and output spectra, the
// MPX spectrum and the MPX deviation histogram. The audio thread only writes
// each chunk's tap samples into a ring of one writer and one reader, without
// a lock; the reader (the chain's analysis worker, and the status read-out
// before it reads) runs the analyses chunk by chunk in the order the audio
// thread ran them and copies the live records into the published ones at the
// chunks where the chain published its meters. So the published records hold
// what they would hold had the audio thread computed them, as long as the
// ring does not overflow; a full ring drops the chunk and counts it.
#pragma once

#include <atomic>
#include <cstdint>

#include "chain/stages/mpx_power.h"
#include "core/isa.h"
#include "dsp/audio_spectrum.h"
#include "dsp/block_delay.h"
#include "dsp/chunk_table.h"
#include "dsp/mpx_spectrum.h"

namespace brelvox {

// The input and output spectrum tap's meters, input side first.
struct SpectrumTapMeters {
  SpectrumRecord side[2];
};

template <int N>
struct AnalysisTapChunk {
  float input[N];    // the spectrum channel of the input chunk
  float output[N];   // and of the output chunk
  float mpx[4 * N];  // the MPX block, when mpxPresent
  Interpolate4Coefficients histogramFilter;
  int32_t histogramReset;
  uint8_t mpxPresent;
  uint8_t published;  // the chain published its meters after this chunk's MPX block
};

// Single writer (the audio thread), single reader (under the reader's lock).
template <int N>
struct AnalysisTapRing {
  // A quarter of a second of chunks.
  static constexpr uint32_t kSlots = (12000 + N - 1) / N;
  std::atomic<uint64_t> written{0};  // chunks committed, counted by the writer (never wraps)
  std::atomic<uint64_t> taken{0};    // chunks finished, counted by the reader
  std::atomic<uint64_t> dropped{0};  // chunks the writer found no room for
  AnalysisTapChunk<N> slots[kSlots];

  // Writer: the slot of the chunk ahead chunks after the next one to commit,
  // or null while the ring has no room for it.
  AnalysisTapChunk<N>* Claim(uint32_t ahead = 0) {
    const uint64_t w = written.load(std::memory_order_relaxed) + ahead;
    if (w - taken.load(std::memory_order_acquire) >= kSlots) return nullptr;
    return &slots[w % kSlots];
  }
  void Commit() { written.store(written.load(std::memory_order_relaxed) + 1, std::memory_order_release); }
  void Drop() { dropped.store(dropped.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed); }
  // Reader: the oldest committed chunk, or null; Release hands it back.
  const AnalysisTapChunk<N>* Oldest() const {
    const uint64_t t = taken.load(std::memory_order_relaxed);
    return written.load(std::memory_order_acquire) == t ? nullptr : &slots[t % kSlots];
  }
  void Release() { taken.store(taken.load(std::memory_order_relaxed) + 1, std::memory_order_release); }
};

// The reader's states and records.
struct AnalysisRecords {
  SpectrumFilterBankState tapAnalysis[2];
  SpectrumBallisticsState tapBallistics[2];
  SpectrumTapMeters tapLive;
  SpectrumTapMeters tapPublished;
  SpectrumAnalyzerState mpxSpectrum;
  alignas(64) float mpxWindow[kMpxFftLength];
  SpectrumDisplay mpxLive;
  SpectrumDisplay mpxPublished;
  chain::MpxHistogramState histogram;
  chain::MpxHistogramState histogramPublished;
};

// Everything zero, the FFT tables and the window built.
void AnalysisRecordsStart(AnalysisRecords& records);

template <int N>
struct AnalysisTapKernels {
  // Runs every committed chunk of the ring into the records.
  void (*drain)(AnalysisTapRing<N>& ring, AnalysisRecords& records);
};
using AnalysisTapKernelTable = PerChunkSize<AnalysisTapKernels>;

}  // namespace brelvox

BRELVOX_DECLARE_ISA_TABLE(brelvox::AnalysisTapKernelTable, kAnalysisTapKernels)
