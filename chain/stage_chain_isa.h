// The stage chain of one processing build for chunks of N frames. Included
// only by chain/stage_chain_isa.cpp (per-build code, inside the build's
// namespace). The per-chunk frame is in chain/process_chunk_isa.h, the body
// in chain/chain_body_isa.h, the settings passes in chain/chain_settings_isa.h.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "chain/analysis_tap.h"
#include "chain/body_state.h"
#include "chain/chain_meters.h"
#include "chain/chain_records.h"
#include "chain/output_clamp.h"
#include "chain/owner.h"
#include "chain/settings/band_limiter_settings.h"
#include "chain/settings/drive_bass_settings.h"
#include "chain/settings/io_settings.h"
#include "chain/settings/limiter_drive_split.h"
#include "chain/settings/low_power_clip_settings.h"
#include "chain/settings/settings_link.h"
#include "chain/stage_chain.h"
#include "chain/stage_slot.h"
#include "chain/stages/agc_stage.h"
#include "chain/stages/agc_wide_stage.h"
#include "core/polling_mutex.h"
#include "chain/stages/band_limiter.h"
#include "chain/stages/band_look_stage.h"
#include "chain/stages/band_section.h"
#include "chain/stages/drive_optimiser_stage.h"
#include "chain/stages/limiter_stage.h"
#include "chain/stages/loudness_control.h"
#include "chain/stages/mono_detect.h"
#include "chain/stages/mpx_power.h"
#include "chain/stages/stereo_band_stage.h"
#include "chain/stages/stereo_encoder_isa.h"
#include "chain/stages/stereo_enhancer.h"
#include "chain/status_readout.h"
#include "dsp/audio_spectrum.h"
#include "dsp/blocks.h"
#include "dsp/delay_line.h"
#include "dsp/fir_design.h"
#include "dsp/iir.h"
#include "dsp/loudness.h"
#include "dsp/meter.h"
#include "dsp/parametric_eq.h"
#include "dsp/resample.h"
#include "dsp/tone_fx.h"
#include "metadata/metadata_module.h"

namespace brelvox::BRELVOX_ISA_NS {

// Constants that depend on the chunk size.
template <int N>
struct ChainConstants {
  static constexpr int kFrames96 = 2 * N;   // frames of a body block
  static constexpr int kFrames192 = 4 * N;  // frames of a 192 kHz block
  // Meter publication: every P-th block, P = 384 / N but at least 1.
  static constexpr int32_t kPublishPeriod = 384 / N > 0 ? 384 / N : 1;
  static constexpr int32_t kPublishReset = kPublishPeriod - 1;
};

// The auxiliary output buffers the body writes; null: not bound.
struct AuxOutputBindings {
  float* fm = nullptr;
  float* dmpx = nullptr;
  float* mpx = nullptr;
};

template <int N>
class CStageChain final : public IStageChain {
 public:
  using Block = StereoBlock<N>;
  using Block192 = StereoBlock192<N>;
  using Chunk = StereoChunk<N>;
  using K = ChainConstants<N>;

  CStageChain(IChainOwner& owner, const ChainRecord& record);
  ~CStageChain() override;
  CStageChain(const CStageChain&) = delete;
  CStageChain& operator=(const CStageChain&) = delete;

  void Process(const float* in, float* out) override;
  void ProcessChunks(const float* in, float* out, int /*frames*/, int chunks, ChunkDone done, void* context) override;
  void ProcessPlanar(const float* const in[2], float* const out[2]) override;
  void ApplyAllSettings() override;
  void ApplyChangedSettings() override;
  bool SetMetadataContext(std::shared_ptr<void> context) override {
    return metadata_->SetContext(std::static_pointer_cast<services::CEventServices>(std::move(context)));
  }
  void RefreshMetadataContext() override { metadata_->Refresh(); }
  // The metadata module rebuilds its document from the owner's store; the
  // text argument is not read.
  void SetMetadataDocument(const char* /*document*/) override { metadata_->RdsDuration(owner_->MetadataStore()); }
  MetadataModule* Metadata() override { return metadata_.get(); }
  bool IsReady() override { return operateFade_.Ready(); }
  bool CopyPublishedMeters(ChainMeterCopy& copy) override;
  DelayFraction GetEstimatedDelay(std::string_view id) override;
  void ReadStatus() override;

 private:
  // Per-chunk frame (chain/process_chunk_isa.h): the front of a chunk (up
  // to the loudness cross-fade), then its back. Several chunks run all their
  // fronts before their backs; what a front leaves for its back is cut into
  // one BodyCut per chunk, whose block the chunk's body runs in.
  struct BodyCut {
    Block main;
    LoudnessFadeRecord<N> weights;
    GateMask gate;
    MonoDetectReport mono;
    AnalysisTapChunk<N>* analysis;
    uint8_t claimed;
    uint8_t gated;
    uint8_t ready;
    uint8_t running;
  };
  void ProcessChunk(const float* in, float* out);
  bool FrontChunk(const float* in, Block& main, uint32_t ahead, bool takeOver);
  void BackChunk(float* out, Block& main);
  int BatchLength(int chunks);
  void SaveCut(BodyCut& cut);
  void RestoreCut(const BodyCut& cut);
  bool StartRunning();
  void InputOutputTap(const float* s, float* mono);
  // The analysis worker's loop, and the reader's pass over the ring (under
  // analysisLock_).
  void RunAnalysisWorker();
  void DrainAnalysis();
  // Body (chain/chain_body_isa.h).
  // The front takes the block in main, the back leaves the clamped block
  // for the down-sampling there.
  void RunFront(Block& main, bool takeOver);
  void RunBack(Block& main);
  void TakeOverSettings();
  void PublishMeters();
  // The body's own readings (input loudness, loudness gain) into x.
  void FillStatusExtras(ChainStatusExtras& x) const;
  void DetectGate(const Block& block);
  void RunPluginTap(uint32_t bit, Block& block, int tap);
  void RunBandSection(Block& main, const ModeBlocks& blocks, bool gated);
  void RunOperateFade(Block& main, bool on);
  void RunLoudnessFade(bool on);
  // Settings (chain/chain_settings_isa.h); complete: the full pass.
  void ApplySettings(bool complete);
  bool BeginDirectPass();
  void ApplyDelaySettings();
  void ApplyFinalSectionSettings(const StageSettingsLink& link, bool complete, bool direct);
  // Delay estimate (chain/delay_estimate_isa.h).
  DelayFraction PluginTapDelay(uint32_t bit);
  DelayFraction EncoderDelay(int part);
  // general.operate, the one live-record field the audio thread reads; while
  // a set may still put the record back, the value read before it opened.
  bool OperateSwitch() {
    const LiveRecordHolds& holds = owner_->Values().liveHolds;
    uint32_t mark;
    if (holds.Begin(mark) || !operateRead_) {
      const bool on = std::atomic_ref<bool>(record_.settings->general.operate).load(std::memory_order_relaxed);
      if (holds.Unchanged(mark) || !operateRead_) {
        operateSwitch_ = on;
        operateRead_ = true;
      }
    }
    return operateSwitch_;
  }
  StageSettingsLink Link() { return StageSettingsLink{owner_, record_.params, record_.settings, record_.status}; }

  // --- header ---
  uint32_t magic_ = 0xcafebabe;
  // The audio thread only try_locks it, and its unlock must never have to
  // wake a waiter (a system call): the other threads poll for it.
  PollingMutex chainLock_;
  // A complete pass installs records at once only before the first block:
  // blocksStarted_ is raised by the first block, directPass_ by such a pass;
  // running_ (audio thread) once a block has passed that check.
  std::atomic<bool> blocksStarted_{false};
  std::atomic<bool> directPass_{false};
  bool running_ = false;
  IChainOwner* owner_;
  ChainRecord record_;

  // --- members in construction order ---
  // 1, 2: input measurement and input stage (gain, meter, high-pass, gate).
  CLoudnessMeasureStage inputLoudness_;
  StageSlot<InputSettings> input_;
  float inputGain_ = 1.0f;  // the ramp's current gain
  CPeakMeterState inputMeterState_{};
  MeterSlot<CPeakMeterReading> inputMeter_;
  StageSlot<InputHighPassSettings> highPass_;
  BiquadCascadeState<6> highPassState_{};
  uint8_t highPassWasOn_ = 0;
  CPeakMeterState highPassMeterState_{};
  MeterSlot<CPeakMeterReading> highPassMeter_;
  GateDetector gate_{};
  // 3: mono detection (mono detection stage) owns the report that the AGC,
  // the band processing, the stereo encoder and the final limiter read.
  MonoDetectReport monoReport_{0, 0, 2 * N};
  StageSlot<chain::MonoDetectSettings> monoDetect_;
  chain::MonoDetectState monoState_{};
  MeterSlot<chain::MonoDetectState> monoMeter_;
  // 4, 5: two-band AGC and wide-band AGC stages.
  StageSlot<chain::AgcStageSettings> agc_;
  chain::AgcStageState agcState_ = TwoBandAgcStart();
  MeterSlot<chain::AgcStageReport> agcMeter_;
  StageSlot<chain::AgcWideStageSettings> agcWide_;
  chain::AgcWideStageState agcWideState_ = WideBandAgcStart();
  MeterSlot<chain::AgcWideStageReport> agcWideMeter_;
  // 6: tone effects (equaliser, treble section, two bass sections).
  StageSlot<ToneFxSettingsRecord> toneFx_;
  ToneFxState toneFxState_ = ToneFxStart();
  MeterSlot<ToneFxMeters> toneFxMeter_;
  // 7: stereo enhancer.
  StageSlot<StereoEnhancerSettings> stereoEnhancer_;
  StereoEnhancerState stereoEnhancerState_;
  MeterSlot<StereoEnhancerReport> stereoEnhancerMeter_;
  // 8-13: the six-band section. The split's record is read by the combiner,
  // its FidelityRecord (the meter slot's live record) by the band processing
  // and the band look-ahead of the same block.
  // 8: six-band split (and the band combiner, which shares its records).
  StageSlot<chain::BandSplitStageSettings> bandSplit_;
  chain::BandSplitStageState bandSplitState_ = chain::BandSplitStageStart();
  MeterSlot<chain::FidelityRecord> bandSplitMeter_;
  // 9: band expander.
  StageSlot<chain::BandExpanderStageSettings> bandExpander_;
  chain::BandExpanderStageState bandExpanderState_ = MakeBandExpanderState();
  MeterSlot<chain::BandExpanderReport> bandExpanderMeter_;
  chain::BandExpanderReport bandExpanderIdle_ = chain::BandExpanderIdleMeters();
  uint8_t bandExpanderAtRest_ = 0;  // the live meters hold the idle ones since the stage last ran
  // 10: band processing.
  StageSlot<chain::BandProcessStageSettings> bandProcess_;
  chain::BandProcessStageState bandProcessState_ = chain::BandProcessStageStart();
  MeterSlot<chain::BandProcessReport> bandProcessMeter_;
  // 11, 12: stereo band limiter and stereo band cleaner.
  StageSlot<StereoBandSettings> stereoLimit_;
  StereoBandState stereoLimitState_ = StereoBandStateStart();
  MeterSlot<StereoBandReport> stereoLimitMeter_;
  StageSlot<StereoBandSettings> stereoClean_;
  StereoBandState stereoCleanState_ = StereoBandStateStart();
  MeterSlot<StereoBandReport> stereoCleanMeter_;
  uint8_t stereoLimitAtRest_ = 0;  // switched off and its rest set since it last ran
  uint8_t stereoCleanAtRest_ = 0;
  // 13: band look-ahead.
  StageSlot<BandLookSettings> bandLook_;
  BandLookState bandLookState_;
  MeterSlot<BandLookReport> bandLookMeter_;
  BandLookReport bandLookIdle_ = BandLookReportIdle();
  uint8_t bandLookAtRest_ = 0;  // the live meters and the trough meter rest since the stage last ran
  // 14, 15: band limiter crossover (owns the three-band block) and band
  // limiter; the crossover's balance snapshots of the block feed the limiter.
  StageSlot<BandLimCrossoverSettings> bandLimCrossover_;
  chain::BandLimCrossoverState bandLimCrossoverState_{};
  BandLimiterBlock<N> bandLimBlock_{};
  BandLimiterBlock<N> bandLimBlockOut_{};
  BandLimiterAnalysisTable bandLimFidelity_{};
  StageSlot<BandLimiterSettings> bandLimiter_;
  SharedRecordKeeper<HilbertBandLimiterDesign> bandLimDesign_;
  HilbertBandLimiterState bandLimiterState_;
  MeterSlot<chain::BandLimiterReport> bandLimiterMeter_;
  // 16: parametric equaliser (no meters).
  StageSlot<ParametricEqSettingsRecord> paramEq_;
  ParametricEqState paramEqState_{};
  // 17: loudness control stage; it writes loudnessGain_ for the final limiter.
  LoudnessGainReport loudnessGain_{UnitySchedule(), 0, 0.0f, 1.0f};
  chain::LoudnessSettings loudnessSettings_{};  // settings side: the de-emphasis in force
  StageSlot<chain::LoudnessControlSettings> loudness_;
  chain::LoudnessControlState loudnessState_;
  MeterSlot<chain::LoudnessControlMeters> loudnessMeter_;
  // 18: final limiter drive split (settings side only; the passes read it).
  LimiterDriveSplit driveSplit_;
  // 19: drive optimiser.
  StageSlot<DriveOptimiserSettings> driveOptimiser_;
  DriveOptimiserState driveOptimiserState_;
  MeterSlot<chain::DriveOptimiserReport> driveOptimiserMeter_;
  // 20: bass clipper, run by the final limiter.
  StageSlot<BassClipperSettings> bassClipper_;
  BassClipperState bassClipperState_;
  MeterSlot<BassClipperReport> bassClipperMeter_;
  // 21: High Power clip; its coefficient sets are kept on the settings side.
  StageSlot<HighPowerClipSettings> highPowerClip_;
  SharedRecordKeeper<HighPowerClipFilterSets> highPowerSets_;
  HighPowerClipState highPowerClipState_;
  MeterSlot<HighPowerClipReport> highPowerClipMeter_;
  // 22, 23: HF limiter at 192 kHz and Low Power clip, one record (steps 25
  // and 26 each write their part).
  StageSlot<LowPowerClipSettings> lowPowerClip_;
  SharedRecordKeeper<HfHilbertSets> hfHilbertSets_;
  LowPowerClipState lowPowerClipState_;
  MeterSlot<HfLimiter4xReport> hfLimiterMeter_;
  // 24: MPX power meter and controller; it writes mpxPowerSchedule_ and reads
  // mpxPowerInput_, which the final limiter fills.
  GainSchedule36 mpxPowerSchedule_ = UnitySchedule();
  MpxPowerInput<N> mpxPowerInput_{};
  StageSlot<chain::MpxPowerStageSettings> mpxPower_;
  chain::MpxPowerState mpxPowerState_;
  MeterSlot<chain::MpxPowerState> mpxPowerMeter_;  // published from mpxPowerState_
  // The channel selection (dft.dft_channel) of the input and output spectrum
  // tap, and of the MPX spectrum analyser that the stereo encoder will run.
  StageSlot<chain::SpectrumChannelSettings> mpxSpectrum_;
  // 25: metadata module: the RDS settings, the group encoder and the metadata
  // document. Its group callable, NextGroup(), is called by the RDS modulator
  // of the stereo encoder (member 26).
  std::unique_ptr<MetadataModule> metadata_;
  // 26: stereo encoder with MPX clipper and RDS modulator; its tables are
  // kept on the settings side. It writes mpx_ and the decoded block.
  StageSlot<chain::StereoEncoderSettings> encoder_;
  SharedRecordKeeper<chain::MpxStageTables> encoderTables_;
  StereoEncoderState<N> encoderState_;
  MeterSlot<chain::StereoEncoderMeters> encoderMeter_;
  // 27: final limiter stage.
  StageSlot<LimiterStageSettings> limiter_;
  SharedRecordKeeper<LimiterResamplerRecords> limiterRecords_;
  LimiterStageState<N> limiterState_;
  MeterSlot<LimiterStageReport> limiterMeter_;
  // 28: output measurement (output meter; its loudness arrives with the status read-out).
  CPeakMeterState outputMeterState_{};
  MeterSlot<CPeakMeterReading> outputMeter_;
  // 29: spectrum tap (its channel selection is mpxSpectrum_) and the other
  // status-only analyses (the MPX spectrum and histogram): the audio thread
  // fills this chunk's slot of the ring (the spare one when the ring is
  // full); the worker and the status read-out run them into the records.
  AnalysisTapRing<N> analysisRing_;
  AnalysisTapChunk<N> analysisSpare_{};
  AnalysisTapChunk<N>* analysisChunk_ = &analysisSpare_;
  int32_t analysisCountdown_ = 0;  // the tap meters' publication countdown
  uint8_t analysisClaimed_ = 0;    // analysisChunk_ is a slot of the ring
  std::mutex analysisLock_;        // the reader's; never taken by the audio thread
  AnalysisRecords analysisRecords_;
  std::condition_variable analysisWake_;
  bool analysisStop_ = false;  // under analysisLock_
  std::thread analysisWorker_;
  // The input loudness and the loudness control's gain, published with the meters.
  MeterSlot<ChainStatusExtras> statusExtras_;

  // 30: body fields.
  BiquadCascadeCoeffs<8> lowPass22k_{};  // active only; a fixed design
  BiquadCascadeState<8> lowPass22kState_{};
  OperateSwitchFade operateFade_;
  OperateSwitchFade loudnessFade_;
  bool operateSwitch_ = true;  // audio thread only: the switch last taken
  bool operateRead_ = false;
  LoudnessFadeRecord<N> loudnessWeights_{};
  float ones_[2 * N];
  float zeros_[2 * N];
  StageSlot<OutputSettings> output_;
  float outputGain_ = 1.0f;  // the ramp's current gain
  OnePolePairState deemphState_{};
  uint8_t deemphWasOn_ = 0;
  StageSlot<OutputRouting> routing_;
  StageSlot<ModeBlocks> modeBlocks_;
  DelayLine<2> outputDelay_;
  DelayLine<2> fmDelay_;
  DelayLine<2> dmpxDelay_;
  DelayLine<1> mpxDelay_;  // 192 kHz, written by the stereo encoder's step
  StageSlot<AuxOutputBindings> aux_;
  uint64_t invalidCount_ = 0;
  uint8_t ready_ = 0;  // the owner's readiness after the front of the block
  BodyCut cuts_[K::kPublishPeriod]{};

  // Body blocks (the main block is the chunk's cut's).
  Block dry_{};
  Block decoded_{};
  Block192 block192_{};
  alignas(64) float mpx_[4 * N]{};  // the MPX block at 192 kHz
  Block scratch_{};
  BandBlock<N> bands_{};  // the six-band block of steps 13 to 19

  // 31: 2x resamplers of the chain and of the six plugin taps.
  UpsamplerCoeffTable upTable_{};
  DownsamplerCoeffTable downTable_{};
  UpsamplerState up_{};
  DownsamplerState down_{};
  UpsamplerState tapUp_[6]{};
  DownsamplerState tapDown_[6]{};
  uint8_t tapRan_[6]{};  // per tap, the resamplers run in the last block: 1 down, 2 up
};

}  // namespace brelvox::BRELVOX_ISA_NS
