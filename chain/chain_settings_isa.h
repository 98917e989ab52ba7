// Construction and the two settings passes of the stage chain. The passes run
// on the update side with the owner's parameter lock held by the caller; they
// take the chain lock for the whole pass and write pending records, which the
// next block takes over. Only a complete pass on a chain that has not run a
// block yet (construction) installs them at once (see BeginDirectPass).
#pragma once

#include <chrono>
#include <cstring>

#include "chain/settings/mode_settings.h"
#include "chain/settings/stage_designs.h"
#include "chain/stage_chain_isa.h"

namespace brelvox::BRELVOX_ISA_NS {

template <int N>
CStageChain<N>::CStageChain(IChainOwner& owner, const ChainRecord& record) : owner_(&owner), record_(record) {
  // 1, 2: input measurement and input stage.
  InitStatisticsStage(inputLoudness_, nullptr, &record.params->setup, &record.settings->r128, &record.status->in);
  input_.active = input_.pending = StartInputSettings();
  highPass_.active = highPass_.pending = StartInputHighPass();
  // 3-27: the stages' own starting states (each stage's slot).
  agc_.active = agc_.pending = TwoBandAgcSettingsStart();
  agcWide_.active = agcWide_.pending = WideBandAgcSettingsStart();
  toneFx_.active = toneFx_.pending = ToneFxSettingsStart();
  toneFxMeter_.live = toneFxMeter_.published = ToneFxMeters{{1.0f, 1.0f}};
  paramEq_.active = paramEq_.pending = ParametricEqSettingsStart();
  // 8-10: the six-band section, off with every crossover undesigned.
  bandSplit_.active = bandSplit_.pending = MakeSixBandStageCoeffs();
  bandExpanderMeter_.live = bandExpanderMeter_.published = chain::BandExpanderIdleMeters();
  bandProcessMeter_.live = bandProcessMeter_.published = chain::BandProcessIdleMeters();
  // 11-13: stereo band limiter and cleaner, band look-ahead.
  stereoLimit_.active = stereoLimit_.pending = StereoBandSettingsStart(false);
  stereoClean_.active = stereoClean_.pending = StereoBandSettingsStart(true);
  stereoLimitMeter_.live = stereoLimitMeter_.published = StereoBandReportIdle();
  stereoCleanMeter_.live = stereoCleanMeter_.published = StereoBandReportIdle();
  bandLook_.active = bandLook_.pending = BandLookSettingsStart();
  BandLookStateInit(bandLookState_);
  bandLookMeter_.live = bandLookMeter_.published = bandLookIdle_;
  loudnessSettings_.deemphasisGain[0] = loudnessSettings_.deemphasisGain[1] = 1.0f;
  loudness_.active = loudness_.pending = chain::LoudnessControlSettingsStart();
  chain::LoudnessControlStart(loudnessState_, loudnessGain_, loudnessMeter_.live);
  loudnessMeter_.published = loudnessMeter_.live;
  // Until the first publication the body's readings are the starting ones.
  FillStatusExtras(statusExtras_.live);
  statusExtras_.published = statusExtras_.live;
  mpxPower_.active = mpxPower_.pending = chain::MpxPowerSettingsStart();
  chain::MpxPowerStart(mpxPowerState_);
  mpxPowerMeter_.published = mpxPowerState_;
  // 26: stereo encoder (silent until the complete pass builds its tables).
  encoder_.active = encoder_.pending = chain::StereoEncoderSettingsStart();
  StereoEncoderStart(encoderState_);
  // 25: metadata module.
  metadata_ = InitChainMember33(&owner, &record.settings->rds, &record.status->settings.rds, &record.settings->metadata,
                                &record.status->settings.metadata);
  bandLimCrossover_.active = bandLimCrossover_.pending = BandLimCrossoverSettingsStart();
  // The limiter's fixed designs exist from the start (every complete pass
  // builds them anew).
  bandLimiter_.pending = BandLimiterSettingsStart();
  bandLimiter_.pending.design = bandLimDesign_.Install(DesignBandLimHilbert(), true);
  bandLimDesign_.Adopted();
  bandLimiter_.active = bandLimiter_.pending;
  InitHilbertBandLimiterState(bandLimiterState_);
  bandLimiterMeter_.live = bandLimiterMeter_.published = chain::BandLimiterReportIdle();
  driveOptimiser_.active = driveOptimiser_.pending = DriveOptimiserSettingsStart();
  DriveOptimiserStateInit(driveOptimiserState_);
  bassClipper_.active = bassClipper_.pending = BassClipperSettingsStart();
  bassClipperMeter_.live = bassClipperMeter_.published = BassClipperReport{};
  HighPowerClipStateInit(highPowerClipState_);
  highPowerClipMeter_.live = highPowerClipMeter_.published = HighPowerClipReportIdle();
  lowPowerClip_.active = lowPowerClip_.pending = LowPowerClipSettingsStart();
  LowPowerClipStateInit(lowPowerClipState_);
  hfLimiterMeter_.live = hfLimiterMeter_.published = HfLimiter4xReportIdle();
  // The final limiter's resampler records exist from the start.
  limiter_.pending = LimiterStageSettingsStart();
  limiter_.pending.resampler = limiterRecords_.Install(DesignLimiterResamplerRecords(), true);
  limiterRecords_.Adopted();
  limiter_.active = limiter_.pending;
  LimiterStageLinks<N> limiterLinks;
  limiterLinks.bassClipperAvailable = &owner.Values().availability.bassClipper;
  limiterLinks.bass = &bassClipperState_;
  limiterLinks.bassSettings = &bassClipper_.active;
  limiterLinks.bassReport = &bassClipperMeter_.live;
  limiterLinks.highPower = &highPowerClipState_;
  limiterLinks.highPowerSettings = &highPowerClip_.active;
  limiterLinks.highPowerReport = &highPowerClipMeter_.live;
  limiterLinks.lowPower = &lowPowerClipState_;
  limiterLinks.lowPowerSettings = &lowPowerClip_.active;
  limiterLinks.lowPowerReport = &hfLimiterMeter_.live;
  limiterLinks.mono = &monoReport_;
  limiterLinks.loudness = &loudnessGain_;
  limiterLinks.loudnessFade = &loudnessWeights_;
  limiterLinks.mpxPowerSchedule = &mpxPowerSchedule_;
  limiterLinks.mpxPowerInput = &mpxPowerInput_;
  LimiterStageStateInit(limiterState_, limiterLinks);
  // 30: body fields.
  output_.active = output_.pending = StartOutputSettings();
  for (int i = 0; i < 2 * N; ++i) {
    ones_[i] = 1.0f;
    zeros_[i] = 0.0f;
  }
  // The fixed 22 kHz low-pass, so that a chain passes audio before its first
  // settings pass as well (a direct complete pass designs it again).
  DesignLowPass22k(lowPass22k_);
  loudnessWeights_.mode = 0;
  for (float& w : loudnessWeights_.weights) w = 1.0f;
  // 31: resamplers.
  InitSineTable160(upTable_, 0.22916667f);
  InitSineTable128(downTable_, 0.22916667f);
  // 29: the analyses' records, then their worker (last: nothing may throw after it starts).
  AnalysisRecordsStart(analysisRecords_);
  analysisWorker_ = std::thread([this] { RunAnalysisWorker(); });
}

// True when the complete pass may install its records at once: no block has
// started. The first block checks directPass_ after raising blocksStarted_
// (StartRunning), so at least one side sees the other and never does a block
// read a record that a direct pass writes.
template <int N>
bool CStageChain<N>::BeginDirectPass() {
  if (blocksStarted_.load()) return false;
  directPass_.store(true);
  if (!blocksStarted_.load()) return true;
  directPass_.store(false, std::memory_order_release);
  return false;
}

template <int N>
void CStageChain<N>::ApplyAllSettings() {
  ApplySettings(true);
}

template <int N>
void CStageChain<N>::ApplyChangedSettings() {
  ApplySettings(false);
}

// The settings table: one step per stage, in this order.
template <int N>
void CStageChain<N>::ApplySettings(bool complete) {
  std::lock_guard lock(chainLock_);
  const bool direct = complete && BeginDirectPass();
  struct DirectPassEnd {
    std::atomic<bool>* flag;
    ~DirectPassEnd() {
      if (flag != nullptr) flag->store(false, std::memory_order_release);
    }
  } directEnd{direct ? &directPass_ : nullptr};
  const StageSettingsLink link = Link();
  // The complete pass binds the auxiliary outputs (step 2); the mode step
  // already sees them, so that a bound "DMPX" output gets its decoded composite.
  const AuxOutputBindings aux =
      complete ? AuxOutputBindings{owner_->AttachAuxOutputFm(), owner_->AttachAuxOutputDmpx(),
                                   owner_->AttachAuxOutputMpx()}
               : aux_.pending;
  // 1. Preset mode, availability, view; output routing.
  modeBlocks_.pending = ApplyModeSettings(link, aux.dmpx != nullptr, routing_.pending);
  routing_.Publish(direct);
  modeBlocks_.Publish(direct);
  // 2. Auxiliary outputs (complete pass only).
  if (complete) {
    aux_.pending = aux;
    aux_.Publish(direct);
  }
  // 3. 22 kHz low-pass (complete pass only). Its design is fixed, so a chain
  // that runs keeps the one it has.
  if (direct) DesignLowPass22k(lowPass22k_);
  // 4. Input gain, gate and loudness statistics.
  ApplyInputSettings(link, input_.pending);
  input_.Publish(direct);
  LoudnessFrontEnd& frontEnd = inputLoudness_.records[1].frontEnd;
  frontEnd = inputLoudness_.records[0].frontEnd;
  frontEnd.gateWindowBlocks = input_.pending.longTermWindows;
  frontEnd.historyUnit = input_.pending.historyLevel;
  if (direct) {
    inputLoudness_.records[0].frontEnd = frontEnd;
    inputLoudness_.pending = false;
  } else {
    inputLoudness_.pending = true;
  }
  // 5. Input high-pass.
  ApplyInputHighPass(link, highPass_.pending);
  highPass_.Publish(direct);
  // 6. Mono detection.
  chain::ApplyMonoDetectSettings(record_.settings->monodetect, monoDetect_.pending);
  monoDetect_.Publish(direct);
  // 7. Two-band AGC; readiness is asked only while the block is on.
  const ParamTree& params = *record_.params;
  chain::ApplyAgcSettings(params.agc, link.Setup(), link.StereoLink(), params.agc.on && link.Ready(), agc_.pending);
  agc_.Publish(direct);
  // 8. Wide-band AGC.
  chain::ApplyAgcWideSettings(params.agcwide, link.Setup(), link.StereoLink(), params.agcwide.on && link.Ready(),
                              agcWide_.pending);
  agcWide_.Publish(direct);
  // 9. Stereo enhancer.
  const StereofxParams& stereofx = params.stereofx;
  ApplyStereoEnhancerSettings(stereoEnhancer_.pending, stereofx, stereofx.on && stereofx.enh_on && link.Ready());
  stereoEnhancer_.Publish(direct);
  // 10. Tone effects, while the preset mode offers them.
  ToneFxSettings(toneFx_.pending, params.tonefx, link.Setup(), params.tonefx.on && link.Ready(),
                 link.Availability().toneFx.load(std::memory_order_relaxed) != 0);
  toneFx_.Publish(direct);
  // 11. Band split crossovers and balance fields.
  chain::ApplyBandSplitSettings(link, bandSplit_.pending);
  bandSplit_.Publish(direct);
  // 12. Band expander.
  chain::ApplyBandExpSettings(link, bandExpander_.pending);
  bandExpander_.Publish(direct);
  // 13. Band processing.
  chain::ApplyBandProcessSettings(link, bandProcess_.pending);
  bandProcess_.Publish(direct);
  // 14. Stereo band limiter.
  ApplyStereoLimiterSettings(stereoLimit_.pending, stereofx, link.Setup(),
                             stereofx.on && stereofx.lim_on && link.Ready());
  stereoLimit_.Publish(direct);
  // 15. Stereo band cleaner.
  ApplyStereoCleanSettings(stereoClean_.pending, stereofx, link.Setup(),
                           stereofx.on && stereofx.clean_on && link.Ready());
  stereoClean_.Publish(direct);
  // 16. Band look-ahead.
  ApplyBandLookSettings(bandLook_.pending, params.bandlook, link.Setup(), params.bandlook.on && link.Ready());
  bandLook_.Publish(direct);
  // 17. Band limiter split.
  const bool bandLimAvailable = link.Availability().bandLimiter.load(std::memory_order_relaxed) != 0;
  const bool bandLimReady = params.bandlim.on && link.Ready();
  ApplyBandLimCrossovers(bandLimCrossover_.pending, params.bandlim, link.Setup(), bandLimReady, bandLimAvailable);
  bandLimCrossover_.Publish(direct);
  // 18. Band limiter gains; the complete pass first replaces the fixed designs.
  if (complete) bandLimiter_.pending.design = bandLimDesign_.Install(DesignBandLimHilbert(), bandLimiter_.TakenOver());
  ApplyBandLimGains(bandLimiter_.pending, params.bandlim, bandLimReady, bandLimAvailable);
  bandLimiter_.Publish(direct);
  if (direct) bandLimDesign_.Adopted();
  // 19. Parametric equaliser: while it is off its last design stays.
  ParametricEqSettings(paramEq_.pending, params.parameq, params.parameq.on && link.Ready());
  paramEq_.Publish(direct);
  // 20. Loudness control.
  ProcessorSettings& settings = *record_.settings;
  chain::ApplyLoudnessSettings(params.r128, settings.r128, settings.gain, settings.stereo_gen.preemph,
                               settings.general, loudnessSettings_);
  chain::LoudnessControlFrom(loudnessSettings_, loudness_.pending);
  loudness_.Publish(direct);
  // 21. Final limiter drive split.
  ApplyFinalSectionSettings(link, complete, direct);
  // 28. Stereo encoder: the complete pass builds its tables.
  if (complete) encoderTables_.Install(chain::DesignMpxStageTables(), encoder_.TakenOver());
  chain::ApplyMpxSettings(params, settings, encoderTables_.Pending(), encoder_.pending);
  encoder_.Publish(direct);
  if (direct) encoderTables_.Adopted();
  // 29. RDS encoder: the metadata module's settings, taken over by the audio
  // thread at its next block.
  if (complete)
    metadata_->ApplyAllSettings();
  else
    metadata_->ApplyChangedSettings();
  // 30. MPX power control: a change of the target or of the preset's name
  // restarts its start-up averaging.
  if (complete) chain::RebuildHistogramFilter(settings.mpxpower, mpxPower_.pending);
  const std::string* presetName = record_.presetName;
  const uint32_t presetHash = presetName != nullptr ? MurmurHash2(presetName->data(), int(presetName->size()))
                                                     : MurmurHash2("", 0);
  chain::ApplyMpxPowerSettings(params.mpxpwr, settings.mpxpower, settings.general, presetHash,
                               mpxPower_.pending.power);
  mpxPower_.Publish(direct);
  // 31. Output gain and de-emphasis.
  ApplyOutputSettings(link, output_.pending);
  output_.Publish(direct);
  // 32. MPX spectrum channel, in both passes (the complete pass too, so that
  // the first blocks already use the setting).
  chain::ApplySpectrumSettings(settings.dft, mpxSpectrum_.pending);
  mpxSpectrum_.Publish(direct);
  // 33. Delays.
  ApplyDelaySettings();
}

// Steps 21 to 27: drive split, drive optimiser, bass clipper, High Power
// clipper, HF limiter, Low Power clip filters, final limiter. The complete
// pass also builds the coefficient sets and installs them through the keepers.
template <int N>
void CStageChain<N>::ApplyFinalSectionSettings(const StageSettingsLink& link, bool complete, bool direct) {
  const ParamTree& tree = *link.params;
  const StageAvailability& available = link.Availability();
  auto ready = [&link](bool on) { return on && link.Ready(); };
  // 21. Final limiter drive split.
  driveSplit_.Apply(tree);
  // 22. Drive optimiser.
  DesignDriveOptimizer(driveOptimiser_.pending, tree.optidrive, ready(tree.optidrive.on),
                       available.driveOptimiser.load(std::memory_order_relaxed) != 0);
  driveOptimiser_.Publish(direct);
  // 23. Bass clipper.
  ApplyBassClipSettings(bassClipper_.pending, tree.bassclip, ready(tree.bassclip.on),
                        available.bassClipper.load(std::memory_order_relaxed) != 0);
  bassClipper_.Publish(direct);
  // 24. High Power clipper: the complete pass builds the sets, both select.
  if (complete) highPowerSets_.Install(DesignHighPowerClipFilterSets(), highPowerClip_.TakenOver());
  ApplyHighPowerClipSettings(*highPowerSets_.Pending(), highPowerClip_.pending, tree);
  highPowerClip_.Publish(direct);
  // 25. HF limiter: the complete pass builds the Hilbert form's sets.
  LowPowerClipSettings& lowPower = lowPowerClip_.pending;
  if (complete) lowPower.hf.hilbertSets = hfHilbertSets_.Install(DesignHfLimiterHilbertSets(), lowPowerClip_.TakenOver());
  ApplyHfLimiterSettings(lowPower.hf, tree, ready(tree.hflimiter.on));
  // 26. Low Power clip filters.
  ApplyLowPowerClipSettings(lowPower.clip, tree);
  lowPowerClip_.Publish(direct);
  // 27. Final limiter: the complete pass builds the resampler records.
  if (complete) limiter_.pending.resampler = limiterRecords_.Install(DesignLimiterResamplerRecords(), limiter_.TakenOver());
  ApplyLimiterStageSettings(limiter_.pending, driveSplit_, tree, link.settings->stereo_gen, ready(tree.setup.hp_out_on));
  limiter_.Publish(direct);
  if (direct) {
    highPowerSets_.Adopted();
    hfHilbertSets_.Adopted();
    limiterRecords_.Adopted();
  }
}

template <int N>
void CStageChain<N>::ApplyDelaySettings() {
  const ProcessorSettings& s = *record_.settings;
  const DelaySettings& delay = s.delay;
  const bool fileMode = owner_->Values().fileMode.load(std::memory_order_relaxed) != 0;
  const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now().time_since_epoch())
                          .count();
  const auto apply = [&](auto& line, bool on, double seconds, int32_t rate, int32_t margin) {
    if (fileMode) on = false;
    if (on) {
      const int32_t samples = DelaySamples(seconds, rate);
      if (!line.requestedEnabled.load(std::memory_order_relaxed) ||
          line.requestedDelay.load(std::memory_order_relaxed) != samples)
        line.lastChangeTime = now;
      DelayLineRequest(line, true, samples);
      if (samples + margin >= line.preparedSize) DelayLineRealloc(line, DelayRingCapacity(samples, rate));
    } else {
      if (line.requestedEnabled.load(std::memory_order_relaxed)) {
        line.lastChangeTime = now;
        line.disabledTime = now;
      } else if (line.requestedDelay.load(std::memory_order_relaxed) != 0) {
        line.lastChangeTime = now;
      }
      DelayLineRequest(line, false, 0);
      // In file mode every ring is released.
      if (fileMode && line.preparedSize > 0) DelayLineRealloc(line, 0);
    }
  };
  // A ring grows while the delay comes within one block of its end (a block
  // is 2N frames at 96 kHz, 4N samples at 192 kHz): the audio thread applies
  // at most the ring's size less one block.
  constexpr int32_t kBlock96 = 2 * N - 1, kBlock192 = 4 * N - 1;
  const bool dmpxOutput = routing_.pending.outputMode == 1;
  apply(outputDelay_, dmpxOutput ? delay.mpx_on : delay.fm_on, dmpxOutput ? delay.mpx_delay : delay.fm_delay, 96000,
        kBlock96);
  apply(dmpxDelay_, aux_.pending.dmpx != nullptr && delay.mpx_on, delay.mpx_delay, 96000, kBlock96);
  apply(mpxDelay_, delay.mpx_on, delay.mpx_delay, 192000, kBlock192);
  apply(fmDelay_, aux_.pending.fm != nullptr && delay.fm_on, delay.fm_delay, 96000, kBlock96);
  record_.status->settings.delay.show = !fileMode;
}

}  // namespace brelvox::BRELVOX_ISA_NS
