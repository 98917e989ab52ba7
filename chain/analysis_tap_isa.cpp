// The reader of the analysis tap ring (chain/analysis_tap.h) for one build:
// the kernels the audio thread ran before, in its order.
#include "chain/analysis_tap.h"

namespace brelvox::BRELVOX_ISA_NS {

namespace {

template <int N>
void SpectrumTap(const float* mono, AnalysisRecords& r, int side) {
  const AudioSpectrumKernelTable& kernels = kAudioSpectrumKernels;
  kernels.blocks.For<N>().spectrumFilterBankStep(mono, r.tapAnalysis[side]);
  alignas(64) float amplitudes[kSpectrumBands];
  kernels.spectrumBandAmplitudes(r.tapAnalysis[side].energies, amplitudes);
  kernels.blocks.For<N>().spectrumBallistics(amplitudes, r.tapBallistics[side], r.tapLive.side[side]);
}

// Per chunk: the input tap, the MPX block's histogram and spectrum, the
// publication, the output tap (the output tap of a chunk came after the
// chain's publication).
template <int N>
void AnalysisDrain(AnalysisTapRing<N>& ring, AnalysisRecords& r) {
  while (const AnalysisTapChunk<N>* chunk = ring.Oldest()) {
    SpectrumTap<N>(chunk->input, r, 0);
    if (chunk->mpxPresent) {
      kMpxPowerKernels.For<N>().histogram(r.histogram, chunk->histogramReset, chunk->histogramFilter, chunk->mpx);
      kMpxSpectrumKernels.blocks.For<N>().spectrumFftStage(chunk->mpx, r.mpxSpectrum, r.mpxWindow, r.mpxLive);
    }
    if (chunk->published) {
      r.tapPublished = r.tapLive;
      r.mpxPublished = r.mpxLive;
      r.histogramPublished = r.histogram;
    }
    SpectrumTap<N>(chunk->output, r, 1);
    ring.Release();
  }
}

template <int N>
constexpr AnalysisTapKernels<N> MakeAnalysisTapKernels() {
  return {&AnalysisDrain<N>};
}

}  // namespace

constinit const AnalysisTapKernelTable kAnalysisTapKernels BRELVOX_PER_CHUNK_SIZE(MakeAnalysisTapKernels);

}  // namespace brelvox::BRELVOX_ISA_NS
