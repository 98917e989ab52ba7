// The chain's status read-out: every stage's published meters into the
// status tree, the delay-line housekeeping and the display flags. Update side
// only, under the chain lock; reads only published records.
#pragma once

#include <chrono>

#include "chain/stage_chain_isa.h"
#include "chain/status_readout.h"

namespace brelvox::BRELVOX_ISA_NS {

template <int N>
void CStageChain<N>::ReadStatus() {
  std::lock_guard lock(chainLock_);
  std::lock_guard analysisLock(analysisLock_);
  DrainAnalysis();
  const AnalysisRecords& analyses = analysisRecords_;
  StatusTree& st = *record_.status;
  const ParamTree& p = *record_.params;
  const ProcessorSettings& s = *record_.settings;
  const ChainStatusExtras& extras = statusExtras_.published;
  // 2. Input meters and loudness; the level after the input stage.
  InputStatusRead(inputMeter_.published, extras.input, highPassMeter_.published, input_.active.meterType, st.in);
  // 3. The stages, in their fixed order.
  chain::MonoDetectToStatus(monoMeter_.published, monoDetect_.active.count, st.settings.monodetect);
  AgcStatusRead(agcMeter_.published, p.agc, st.agc);
  AgcWideStatusRead(agcWideMeter_.published, p.agcwide, st.agcwide);
  StereoEnhancerStatusRead(stereoEnhancerMeter_.published, st.stereofx);
  TonefxStatusRead(toneFxMeter_.published, p.tonefx, st.tonefx);
  BandSplitStatusRead(bandSplitMeter_.published, p.bandprocess, st.bandprocess);
  BandExpStatusRead(bandExpanderMeter_.published, st.bandexp);
  BandProcessStatusRead(bandProcessMeter_.published, p.bandprocess, st.bandprocess);
  StereoLimitStatusRead(stereoLimitMeter_.published, st.stereofx);
  StereoCleanStatusRead(stereoCleanMeter_.published, st.stereofx);
  BandLookStatusRead(bandLookMeter_.published, p.bandlook, st.bandlook);
  BandLimSplitStatusRead(bandLimiterMeter_.published, st.bandlim);
  BandLimGainStatusRead(bandLimiterMeter_.published, st.bandlim);
  // parameq: no meters.
  R128StatusRead(loudnessMeter_.published, extras.loudnessGainDb, p.r128, s.r128, loudness_.active.controlOn != 0,
                 st.r128);
  OptidriveStatusRead(driveOptimiserMeter_.published, driveOptimiser_.active.enabled, st.optidrive);
  BassclipStatusRead(bassClipperMeter_.published, p.setup, bassClipper_.active.enabled, st.bassclip);
  ClipperHpStatusRead(p, st.clipper_hp);
  HflimiterStatusRead(hfLimiterMeter_.published, p, st.hflimiter);
  ClipperStatusRead(p, st.clipper);
  LimiterStatusRead(limiterMeter_.published, p.limiter, st.limiter);
  const bool analysis = owner_->Values().mpxAnalysis.load(std::memory_order_relaxed) != 0;
  MpxStatusRead(encoderMeter_.published, analyses.mpxPublished, analysis, encoder_.active.clipper.clipOn != 0, st.mpx);
  metadata_->ReadStatus();
  MpxpwrStatusRead(mpxPowerMeter_.published, mpxPower_.active.power, st.mpxpwr);
  chain::MpxPowerStatsToStatus(analyses.histogramPublished, mpxPower_.active.power.statsRef, analysis,
                               st.settings.mpxpower);
  // 4, 5. Output meters and the two spectra.
  OutStatusRead(outputMeter_.published, st.out);
  DftStatusRead(analyses.tapPublished.side[0], analyses.tapPublished.side[1], st.settings.dft);
  // 6. Delay lines: allocation and release happen here, at most once per line per 60 s.
  const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now().time_since_epoch())
                          .count();
  StatusDelayLineMigrate(outputDelay_, now);
  StatusDelayLineMigrate(fmDelay_, now);
  StatusDelayLineMigrate(dmpxDelay_, now);
  StatusDelayLineMigrate(mpxDelay_, now, 192000);
  // 7. Display histories: the loudness statistics, or the MPX power's.
  if (record_.history != nullptr)
    HistoryStatusRead(*record_.history, s.general, loudnessMeter_.published.meter.history,
                      statusExtras_.published.inputHistory, mpxPowerMeter_.published.longHistory,
                      mpxPowerMeter_.published.fastHistory);
  // 8. Display flags.
  GeneralStatusRead(s, st.r128.vu_on, st.settings.general);
}

}  // namespace brelvox::BRELVOX_ISA_NS
