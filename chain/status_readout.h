// The status read-out's conversions: each stage's published meter record
// into its part of the status tree (update side, chain lock held). One
// function per stage, called by CStageChain::ReadStatus in the fixed order.
//
// Levels: amplitude dB = 20 log10(max(v, 1e-7f)), power dB =
// 10 log10(max(v, 1e-14f)); readings without a floor take -9999.
#pragma once

#include <cstdint>

#include "chain/stages/band_section.h"
#include "chain/stages/limiter_stage.h"
#include "chain/stages/loudness_control.h"
#include "chain/stages/stereo_encoder.h"
#include "dsp/agc_two_band.h"
#include "dsp/agc_wide.h"
#include "dsp/audio_spectrum.h"
#include "dsp/loudness.h"
#include "dsp/meter.h"
#include "params/param_tree.h"
#include "params/settings.h"
#include "params/status_records.h"

namespace brelvox {

struct BandLookReport;
struct BassClipperReport;
struct HistoryState;
struct HighPowerClipReport;
struct HfLimiter4xReport;
struct StereoBandReport;
struct StereoEnhancerReport;
struct ToneFxMeters;

namespace chain {
struct BandLimiterReport;
struct DriveOptimiserReport;
struct MpxPowerSettings;
struct MpxPowerState;
}

// The input loudness readings that the body publishes with the meters.
struct InputLoudnessReading {
  float momentary;
  float shortTerm;
  float gated;
  float peak3s;
  float peakWindow;
};

// Readings the body publishes beside the stages' meter records.
struct ChainStatusExtras {
  InputLoudnessReading input;
  float loudnessGainDb;
  CStatisticsHistory inputHistory;  // of the input loudness
};

double AmplitudeDb(float v);
double PowerDb(float v);
// 20 log10(v) rounded to single precision, -9999 when v is not above 0.
double SentinelDb(float v);

void InputStatusRead(const CPeakMeterReading& input, const InputLoudnessReading& loudness,
                     const CPeakMeterReading& afterInput, int32_t vutype, InStatus& status);
void AgcStatusRead(const TwoBandAgcMeters& meters, const AgcParams& params, AgcStatus& status);
void AgcWideStatusRead(const WideBandAgcMeters& meters, const AgcwideParams& params, AgcwideStatus& status);
// The enhancer's added side signal in percent.
void StereoEnhancerStatusRead(const StereoEnhancerReport& meters, StereofxStatus& status);
// The two bass sections' gains (sentinel dB) and the three display maxima.
void TonefxStatusRead(const ToneFxMeters& meters, const TonefxParams& params, TonefxStatus& status);
// The six-band section: the split's band peaks, the expander's gains, the
// band processing's gates, levels and gains.
void BandSplitStatusRead(const chain::FidelityRecord& meters, const BandprocessParams& params,
                         BandprocessStatus& status);
void BandExpStatusRead(const chain::BandExpanderReport& meters, BandexpStatus& status);
void BandProcessStatusRead(const chain::BandProcessReport& meters, const BandprocessParams& params,
                           BandprocessStatus& status);
// The stereo band limiter's gain reduction in percent of a 50 dB range; the
// cleaner's as 100 - 100 x gain.
void StereoLimitStatusRead(const StereoBandReport& meters, StereofxStatus& status);
void StereoCleanStatusRead(const StereoBandReport& meters, StereofxStatus& status);
void BandLookStatusRead(const BandLookReport& meters, const BandlookParams& params, BandlookStatus& status);
// The three-band limiter: the split's and the combiner's band peaks, the gains.
void BandLimSplitStatusRead(const chain::BandLimiterReport& meters, BandlimStatus& status);
void BandLimGainStatusRead(const chain::BandLimiterReport& meters, BandlimStatus& status);
void R128StatusRead(const chain::LoudnessControlMeters& control, float gainDb, const R128Params& params,
                    const R128Settings& settings, bool on, R128Status& status);
void OptidriveStatusRead(const chain::DriveOptimiserReport& meters, bool active, OptidriveStatus& status);
void BassclipStatusRead(const BassClipperReport& meters, const SetupParams& setup, bool active,
                        BassclipStatus& status);
void ClipperHpStatusRead(const ParamTree& params, ClipperHpStatus& status);
void HflimiterStatusRead(const HfLimiter4xReport& meters, const ParamTree& params, HflimiterStatus& status);
void ClipperStatusRead(const ParamTree& params, ClipperStatus& status);
void LimiterStatusRead(const LimiterStageReport& meters, const LimiterParams& params, LimiterStatus& status);
void MpxStatusRead(const chain::StereoEncoderMeters& meters, const SpectrumDisplay& spectrum, bool analysis, bool clipOn,
                   MpxStatus& status);
// The MPX power controller: its target, powers (10 log10 of twice the ratio),
// loop gains and standby.
void MpxpwrStatusRead(const chain::MpxPowerState& meters, const chain::MpxPowerSettings& settings,
                      MpxpwrStatus& status);
void OutStatusRead(const CPeakMeterReading& output, OutStatus& status);
void DftStatusRead(const SpectrumRecord& in, const SpectrumRecord& out, DftStatus& status);
// r128VuOn: the r128 status read before.
// The two display history slots: the output and input loudness statistics
// while vu_shown is r128_history, else the MPX power's long and fast ones.
void HistoryStatusRead(HistoryState& history, const GeneralSettings& general, CStatisticsHistory& outputLoudness,
                       CStatisticsHistory& inputLoudness, CStatisticsHistory& mpxPower,
                       CStatisticsHistory& mpxPowerFast);
void GeneralStatusRead(const ProcessorSettings& settings, bool r128VuOn, SettingsGeneralStatus& status);

}  // namespace brelvox
