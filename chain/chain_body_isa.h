// The chain body: one block of 2N frames at 96 kHz through every stage in
// the fixed order, with the settings take-over at its start and the meter
// publication at its end. Audio thread only; the chain lock is only ever
// tried, never waited for.
#pragma once

#include <cmath>
#include <cstring>

#include "chain/stage_chain_isa.h"
#include "dsp/drive_optimiser.h"
#include "dsp/gain_ramp_kernels.h"
#include "dsp/iir_isa.h"
#include "dsp/loudness_isa.h"
#include "dsp/meter_kernels.h"
#include "dsp/resample_isa.h"

namespace brelvox::BRELVOX_ISA_NS {

template <int N>
void CStageChain<N>::RunFront(Block& main, bool takeOver) {
  ChainOwnerValues& values = owner_->Values();
  const StageAvailability& available = values.availability;

  // 0. Settings take-over.
  if (takeOver) TakeOverSettings();
  // 1. The block is in main.
  // 2. Tap 1 (BEFOREINPUT).
  RunPluginTap(kTapBeforeInput, main, 0);
  // 3. Input gain.
  ApplyGainRamp<N>(main.s, main.s, &inputGain_, &input_.active.gain);
  // 4. Input peak meter.
  MeterBallisticsPeakQuad<N>(main.s, &inputMeterState_, &inputMeter_.live);
  // 5. Input loudness and true peak.
  FilterBlock64<N>(block192_, main, inputLoudness_.peakOversampler, inputLoudness_.records[0].frontEnd.packedFir);
  LoudnessMeasureStep<N>(main, block192_, inputLoudness_.running, inputLoudness_.records[0].frontEnd,
                         inputLoudness_.records[0].readings);
  // 6. Gate detection.
  DetectGate(main);
  // 7. Tap 2 (INPUT), then the operate switch for both cross-fades and the
  //    dry copy, unless the operate cross-fade keeps the processed block.
  RunPluginTap(kTapInput, main, 1);
  const bool on = OperateSwitch();
  if (!operateFade_.KeepsProcessed(on)) dry_ = main;
  // 8. Input high-pass and its meter.
  RestWhenSwitchedOn(highPassState_, highPassWasOn_, highPass_.active.enabled);
  if (highPass_.active.enabled) GuardedIirBiquadCascade7<N>(main, main, highPassState_, highPass_.active.sections);
  MeterBallisticsPeak<N>(main.s, &highPassMeterState_, &highPassMeter_.live);
  // 9. Mono detection.
  kMonoDetectKernels.For<N>().process(main, monoState_, main, monoDetect_.active, monoReport_);
  monoMeter_.live = monoState_;
  // 10. AGC: the wide-band AGC when available, else the two-band AGC.
  const bool gated = values.gated.load(std::memory_order_relaxed) != 0;
  const ModeBlocks& blocks = modeBlocks_.active;
  if (blocks.wideAgc)
    kAgcWideStageKernels.For<N>().process(main, agcWideState_, main, agcWide_.active, agcWideMeter_.live,
                                          monoReport_);
  else
    kAgcStageKernels.For<N>().process(main, agcState_, main, agc_.active, agcMeter_.live, monoReport_,
                                      values.gateMask, gated);
  // 11. Tone effects, into the scratch block, which carries the block up to
  //     the parametric equaliser.
  kToneFxKernels.For<N>().block(scratch_, main, toneFxState_, toneFx_.active, toneFxMeter_.live);
  Block& mid = scratch_;
  // 12. Stereo enhancer.
  kStereoEnhancerKernels.For<N>().process(mid, stereoEnhancerState_, mid, stereoEnhancer_.active,
                                          stereoEnhancerMeter_.live);
  // 13-19. The six-band section. The split runs while some band stage needs
  //        the bands (else band 0 carries the block and the combiner passes it).
  RunBandSection(mid, blocks, gated);
  // 20. Band limiter, when available and on (its split is enabled only then):
  //     three-band split, limiter, recombination; otherwise its filters and
  //     meters rest.
  const auto& bandLim = kBandLimiterKernels.For<N>();
  const BandLimCrossoverSettings& bandLimSplit = bandLimCrossover_.active;
  if (bandLimSplit.split.enabled) {
    const chain::BandLimOwnerInputs bandLimOwner{bandLimSplit.stereoLink != 0, bandLimSplit.presetMode,
                                                 &values.gateMask, values.gated.load(std::memory_order_relaxed) != 0};
    bandLim.split(bandLimBlock_, bandLimCrossoverState_, mid, bandLimCrossover_.active, bandLimOwner,
                  bandLimFidelity_, bandLimiterMeter_.live);
    BandLimiterBlock<N>& limited = bandLimBlockOut_;
    bandLim.limit(limited, bandLimiterState_, bandLimBlock_, bandLimiter_.active, bandLimFidelity_,
                  bandLimiterMeter_.live);
    bandLim.combine(mid, bandLimCrossoverState_, limited, bandLimCrossover_.active, bandLimiterMeter_.live);
  } else {
    bandLim.rest(bandLimCrossoverState_, bandLimiterState_, bandLimiterMeter_.live);
  }
  // 21. Low-pass at 22 kHz.
  GuardedIirBiquadCascade9<N>(mid, mid, lowPass22kState_, lowPass22k_);
  // 22. Drive optimiser, when available.
  if (available.driveOptimiser.load(std::memory_order_relaxed))
    kDriveOptimiserKernels.For<N>().block(mid, mid, driveOptimiserState_, driveOptimiser_.active,
                                          driveOptimiserMeter_.live.gain);
  // 23. Parametric equaliser, back into the main block.
  kParametricEqKernels.For<N>().block(main, mid, paramEqState_, paramEq_.active);
  // 24. Tap 4 (BEFORECLIP).
  RunPluginTap(kTapBeforeClip, main, 2);
  // 25. Operate cross-fade to the dry block.
  RunOperateFade(main, on);
  // 26. Loudness cross-fade: the weights and the mode for the final limiter.
  RunLoudnessFade(on);
  ready_ = owner_->IsChainReady();
}

template <int N>
void CStageChain<N>::RunBack(Block& main) {
  ChainOwnerValues& values = owner_->Values();
  const StageAvailability& available = values.availability;
  const bool gated = values.gated.load(std::memory_order_relaxed) != 0;
  // 27. Final limiter: main block into the 192 kHz block.
  kLimiterStageKernels.For<N>().process(block192_, limiterState_, main, limiter_.active, limiterMeter_.live);
  // 28. Stereo encoder: the MPX block and the decoded block.
  if (available.encoderPresent.load(std::memory_order_relaxed)) {
    const StereoEncoderLinks<N> links{&monoReport_,
                                      metadata_.get(),
                                      &mpxPowerState_,
                                      &mpxPower_.active,
                                      &mpxPowerInput_,
                                      &mpxPowerSchedule_,
                                      &values.gateMask,
                                      gated,
                                      routing_.active.decodeMpx != 0};
    StereoEncoderProcess<N>(mpx_, decoded_, encoderState_, block192_.s, encoder_.active, encoderMeter_.live, links);
    // The MPX block for the spectrum and the histogram.
    AnalysisTapChunk<N>& tap = *analysisChunk_;
    std::memcpy(tap.mpx, mpx_, sizeof mpx_);
    tap.histogramFilter = mpxPower_.active.histogramFilter;
    tap.histogramReset = mpxPower_.active.power.resetCount;
    tap.mpxPresent = 1;
    // 29. MPX delay, "MPX" output and the MPX tap (nothing returns from it).
    DelayStageProcess<N, 1>(mpx_, mpxDelay_, mpx_);
    if (aux_.active.mpx != nullptr) std::memcpy(aux_.active.mpx, mpx_, sizeof mpx_);
    if (owner_->PluginTapEnabled(kTapMpx)) owner_->ProcessMpxTap(mpx_, 4 * N);
  }
  // 30. Final limiter down-sampling: the 192 kHz block back into the main block.
  kLimiterStageKernels.For<N>().downsample(main, limiterState_, block192_, limiter_.active);
  // 31. Loudness control at the first point, on the decoded block when the
  //     loudness is measured on the decoded MPX, else on the main block.
  const bool ready = ready_;
  if (!routing_.active.loudnessAtOutput) {
    Block& measured = routing_.active.loudnessAtDecoded ? decoded_ : main;
    kLoudnessControlKernels.For<N>().process(measured, loudnessState_, measured, loudness_.active, loudnessGain_,
                                             loudnessMeter_.live, values.gateMask, gated, ready);
  }
  // 32. "FM" auxiliary output.
  if (aux_.active.fm != nullptr) DelayStageProcess<N>(aux_.active.fm, fmDelay_, main.s);
  // 33. "DMPX" auxiliary output.
  if (aux_.active.dmpx != nullptr) DelayStageProcess<N>(aux_.active.dmpx, dmpxDelay_, decoded_.s);
  // 34. Output selection.
  if (routing_.active.outputMode == 1) main = decoded_;
  // 35. Output gain.
  ApplyGainRamp<N>(main.s, main.s, &outputGain_, &output_.active.gain);
  // 36. Output de-emphasis; switched on, it starts from rest, not from the
  //     audio of its last run.
  RestWhenSwitchedOn(deemphState_, deemphWasOn_, output_.active.deemph.enabled);
  GuardedIirOnePoleStereo64<N>(main, main, deemphState_, output_.active.deemph);
  // 37. Tap 8 (BEFOREOUTPUT).
  RunPluginTap(kTapBeforeOutput, main, 3);
  // 38. Output peak meter.
  MeterBallisticsPeakQuad<N>(main.s, &outputMeterState_, &outputMeter_.live);
  // 39. Loudness control at the second point, at the output.
  if (routing_.active.loudnessAtOutput)
    kLoudnessControlKernels.For<N>().process(main, loudnessState_, main, loudness_.active, loudnessGain_,
                                             loudnessMeter_.live, values.gateMask, gated, ready);
  // 40. Tap 16 (OUTPUT).
  RunPluginTap(kTapOutput, main, 4);
  // 41. Output delay and clamp.
  DelayStageProcess<N>(main.s, outputDelay_, main.s);
  for (float& v : main.s) v = ClampOutput(v);
  // 42. Meter publication.
  PublishMeters();
}

template <int N>
void CStageChain<N>::RunBandSection(Block& main, const ModeBlocks& blocks, bool gated) {
  const chain::BandSectionKernels<N>& k = kBandSectionKernels.For<N>();
  chain::FidelityRecord& fidelity = bandSplitMeter_.live;
  // 13. Band split: the main block becomes the six-band block.
  k.split(bands_, bandSplitState_, main, bandSplit_.active, fidelity, owner_->Values().gateMask, gated);
  // 14. Band expander, where the preset mode offers it; elsewhere its meters
  //     read at rest.
  if (blocks.bandExpander) {
    k.expander(bands_, bandExpanderState_, bands_, bandExpander_.active, bandExpanderMeter_.live);
    bandExpanderAtRest_ = 0;
  } else if (!bandExpanderAtRest_) {
    bandExpanderMeter_.live = bandExpanderIdle_;
    bandExpanderAtRest_ = 1;
  }
  // 15. Band processing.
  k.process(bands_, bandProcessState_, bands_, bandProcess_.active, bandProcessMeter_.live, fidelity, monoReport_);
  // 16, 17. Stereo band limiter and stereo band cleaner. Switched off, each
  //         passes the bands and sets its meters at rest, which it need do
  //         only once until it runs again.
  const StereoBandKernels<N>& stereo = kStereoBandKernels.For<N>();
  if (stereoLimit_.active.enabled || !stereoLimitAtRest_)
    stereo.limit(bands_, stereoLimitState_, bands_, stereoLimit_.active, stereoLimitMeter_.live);
  stereoLimitAtRest_ = !stereoLimit_.active.enabled;
  if (stereoClean_.active.enabled || !stereoCleanAtRest_)
    stereo.clean(bands_, stereoCleanState_, bands_, stereoClean_.active, stereoCleanMeter_.live);
  stereoCleanAtRest_ = !stereoClean_.active.enabled;
  // 18. Band look-ahead, where the preset mode offers it and it is on;
  //     elsewhere its meters read at rest (set once until it runs again).
  if (blocks.bandLook && bandLook_.active.enabled) {
    kBandLookKernels.For<N>().process(bands_, bandLookState_, bands_, bandLook_.active, fidelity.balance,
                                      bandLookMeter_.live);
    bandLookAtRest_ = 0;
  } else if (!bandLookAtRest_) {
    bandLookState_.limiter.meter = UnityTroughMeterState();
    bandLookMeter_.live = bandLookIdle_;
    bandLookAtRest_ = 1;
  }
  // 19. Band combiner: the six bands back into the main block.
  k.combine(main, bandSplitState_, bands_, bandSplit_.active, fidelity);
}

template <int N>
void CStageChain<N>::TakeOverSettings() {
  if (!chainLock_.try_lock()) return;
  input_.TakeOver();
  if (inputLoudness_.pending) {
    inputLoudness_.records[0].frontEnd = inputLoudness_.records[1].frontEnd;
    inputLoudness_.pending = false;
  }
  highPass_.TakeOver();
  monoDetect_.TakeOver();
  agc_.TakeOver();
  agcWide_.TakeOver();
  toneFx_.TakeOver();
  stereoEnhancer_.TakeOver();
  paramEq_.TakeOver();
  bandSplit_.TakeOver();
  bandExpander_.TakeOver();
  bandProcess_.TakeOver();
  stereoLimit_.TakeOver();
  stereoClean_.TakeOver();
  bandLook_.TakeOver();
  routing_.TakeOver();
  modeBlocks_.TakeOver();
  aux_.TakeOver();
  loudness_.TakeOver();
  bandLimCrossover_.TakeOver();
  bandLimiter_.TakeOver();
  driveOptimiser_.TakeOver();
  bassClipper_.TakeOver();
  highPowerClip_.TakeOver();
  lowPowerClip_.TakeOver();
  mpxPower_.TakeOver();
  encoder_.TakeOver();
  mpxSpectrum_.TakeOver();
  limiter_.TakeOver();
  output_.TakeOver();
  metadata_->TakeOverSettings();
  DelayLineMigrate(outputDelay_);
  DelayLineMigrate(fmDelay_);
  DelayLineMigrate(dmpxDelay_);
  DelayLineMigrate(mpxDelay_);
  chainLock_.unlock();
}

template <int N>
void CStageChain<N>::FillStatusExtras(ChainStatusExtras& x) const {
  const LoudnessReadings& in = inputLoudness_.records[0].readings;
  x.input = InputLoudnessReading{in.momentary, in.shortTerm, in.gated, in.peak3s, in.peakWindow};
  x.loudnessGainDb = loudnessGain_.gainDb;
  x.inputHistory = in.history;
}

template <int N>
void CStageChain<N>::PublishMeters() {
  if (!chainLock_.try_lock()) return;
  constexpr int32_t reset = K::kPublishReset;
  inputMeter_.Publish(reset);
  highPassMeter_.Publish(reset);
  monoMeter_.Publish(reset);
  agcMeter_.Publish(reset);
  agcWideMeter_.Publish(reset);
  toneFxMeter_.Publish(reset);
  stereoEnhancerMeter_.Publish(reset);
  bandLimiterMeter_.Publish(reset);
  bandSplitMeter_.Publish(reset);
  bandExpanderMeter_.Publish(reset);
  bandProcessMeter_.Publish(reset);
  stereoLimitMeter_.Publish(reset);
  stereoCleanMeter_.Publish(reset);
  bandLookMeter_.Publish(reset);
  loudnessMeter_.Publish(reset);
  driveOptimiserMeter_.Publish(reset);
  bassClipperMeter_.Publish(reset);
  highPowerClipMeter_.Publish(reset);
  hfLimiterMeter_.Publish(reset);
  encoderMeter_.Publish(reset);
  mpxPowerMeter_.PublishFrom(mpxPowerState_, reset);
  limiterMeter_.Publish(reset);
  outputMeter_.Publish(reset);
  // The tap meters are published by the analysis reader at this chunk.
  analysisChunk_->published = analysisCountdown_ == 0;
  analysisCountdown_ = analysisCountdown_ > 0 ? analysisCountdown_ - 1 : reset;
  if (statusExtras_.countdown == 0) FillStatusExtras(statusExtras_.live);
  statusExtras_.Publish(reset);
  metadata_->SnapshotStatus();  // the RDS encoder's status, on its own countdown
  chainLock_.unlock();
}

template <int N>
bool CStageChain<N>::CopyPublishedMeters(ChainMeterCopy& copy) {
  std::lock_guard lock(chainLock_);
  copy.toneFx = toneFxMeter_.published;
  copy.stereoEnhancer = stereoEnhancerMeter_.published;
  copy.bandSplit = bandSplitMeter_.published;
  copy.bandExpander = bandExpanderMeter_.published;
  copy.bandProcess = bandProcessMeter_.published;
  copy.stereoLimit = stereoLimitMeter_.published;
  copy.stereoClean = stereoCleanMeter_.published;
  copy.bandLook = bandLookMeter_.published;
  copy.bandLimiter = bandLimiterMeter_.published;
  copy.driveOptimiser = driveOptimiserMeter_.published;
  return true;
}

template <int N>
void CStageChain<N>::DetectGate(const Block& block) {
  ChainOwnerValues& values = owner_->Values();
  GateMask& mask = values.gateMask;
  GateDetector& g = gate_;
  const GateSettings& s = input_.active.gate;
  mask.Fill(0, 2 * N, g.gated != 0);
  if (s.enabled) {
    // The sums stay in registers over the frames up to the window's end.
    double left = g.sums[0], right = g.sums[1];
    for (int i = 0; i < 2 * N;) {
      const int end = std::min(2 * N, i + 96 - g.position);
      g.position += end - i;
      for (; i < end; ++i) {
        const double l = block.s[2 * i];
        const double r = block.s[2 * i + 1];
        left += l * l;
        right += r * r;
      }
      if (g.position < 96) break;
      for (int c = 0; c < 2; ++c) {
        const float rms = static_cast<float>(std::sqrt((c == 0 ? left : right) / 96.0));
        const float fall = g.envelope[c] + s.releaseFactor * (rms - g.envelope[c]);
        g.envelope[c] = rms > fall ? rms : fall;
      }
      const uint8_t before = g.gated;
      const float e = g.envelope[0] > g.envelope[1] ? g.envelope[0] : g.envelope[1];
      if (e < s.threshold) {
        g.gated = 1;
        g.release = 1;
      } else if (--g.release < 0) {
        g.gated = 0;
        g.release = 0;
      }
      if (g.gated != before) mask.Fill(i, 2 * N, g.gated != 0);
      left = right = 0.0;
      g.position = 0;
    }
    g.sums[0] = left;
    g.sums[1] = right;
  } else {
    if (g.gated) mask.Fill(0, 2 * N, false);
    g.gated = 0;
    g.release = 0;
    g.sums[0] = g.sums[1] = 0.0;
    g.position = (g.position + 2 * N) % 96;
  }
  mask.present = 1;
  values.gated.exchange(g.gated, std::memory_order_relaxed);
}

// A resampler that did not run in the previous block starts from silence,
// so no audio from before a pause of the tap reaches its first frames.
template <int N>
void CStageChain<N>::RunPluginTap(uint32_t bit, Block& block, int tap) {
  constexpr uint8_t kRead = 1, kWrote = 2;
  const uint8_t before = tapRan_[tap];
  tapRan_[tap] = 0;
  if (!owner_->PluginTapEnabled(bit)) return;
  Chunk chunk{};
  const bool reads = owner_->PluginTapReadsAudio(bit);
  if (reads) {
    if (!(before & kRead)) tapDown_[tap] = DownsamplerState{};
    Downsample2x<N>(chunk, block, tapDown_[tap], downTable_);
    if (bit == kTapBeforeClip)
      for (float& v : chunk.s) v *= 0.125f;
    tapRan_[tap] = kRead;
  }
  owner_->ProcessPluginTap(chunk.s, N, bit);
  if (!owner_->PluginTapWritesAudio(bit)) return;
  if (bit == kTapBeforeClip)
    for (float& v : chunk.s) v *= 8.0f;
  if (!(before & kWrote)) tapUp_[tap] = UpsamplerState{};
  Upsample2x<N>(block, chunk, tapUp_[tap], upTable_);
  tapRan_[tap] |= kWrote;
}

// A settled cross-fade at a position other than 0 leaves the processed block
// as it is.
template <int N>
void CStageChain<N>::RunOperateFade(Block& main, bool on) {
  operateFade_.Step(on);
  const CrossfadeState& weight = operateFade_.weight;
  if (weight.position != weight.target || weight.position == 0.0f)
    ApplyRampSegmentsB<N>(main.s, main.s, dry_.s, &operateFade_.weight);
  operateFade_.Settle();
}

// Settled, the weights would all be 1 (processed) or all 0 (dry), and the
// final limiter reads them only in the fading mode: then only the mode is set.
template <int N>
void CStageChain<N>::RunLoudnessFade(bool on) {
  loudnessFade_.Step(on);
  const CrossfadeState& weight = loudnessFade_.weight;
  if (weight.position == weight.target) {
    loudnessWeights_.mode = weight.position != 0.0f ? 0 : 2;
  } else {
    float* w = loudnessWeights_.weights;
    ApplyRampSegmentsA<N>(w, ones_, zeros_, &loudnessFade_.weight);
    loudnessWeights_.mode = LoudnessFadeMode(w[0], w[2 * N - 1]);
  }
  loudnessFade_.Settle();
}

}  // namespace brelvox::BRELVOX_ISA_NS
