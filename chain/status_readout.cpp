/*
 * Turns linear meter readings into the decibel, percent and flag values of the status tree. Small
 * helpers reduce a channel pair to its larger or smaller value and convert it; the read functions
 * apply them to one record each and copy the parameter bounds shown beside the meters. Nothing is
 * kept between calls except what the status structures hold, so a field that a branch does not
 * write shows its earlier value. Several functions fill different fields of the same structure,
 * and the display flags at the end depend on the loudness status having been read first.
 */
#include "chain/status_readout.h"

#include <algorithm>
#include <cmath>

#include "chain/stages/band_limiter.h"
#include "chain/stages/band_look_stage.h"
#include "chain/stages/bass_clipper.h"
#include "chain/stages/drive_optimiser_stage.h"
#include "chain/stages/high_power_clip.h"
#include "chain/stages/low_power_clip.h"
#include "chain/stages/mpx_power.h"
#include "chain/stages/stereo_band_stage.h"
#include "chain/stages/stereo_enhancer.h"
#include "dsp/band_meter.h"
#include "dsp/mpx_spectrum.h"
#include "dsp/tone_fx.h"
#include "params/processor_state.h"
#include "params/statistics_status.h"

namespace brelvox {

namespace {

// The two floors meet at the same reading: 20 log10(1e-7) and 10 log10(1e-14) are both -140 dB, so
// silence looks alike on peak and power meters.
constexpr float kAmplitudeFloor = 1e-7f;
constexpr float kPowerFloor = 1e-14f;

// The copies of the attack, release and sustain bounds that the AGC meters show.
template <class Params, class Status>
void CopyAttackRelease(const Params& p, Status& status) {
  status.attack_min_vu = p.attack_min;
  status.attack_max_vu = p.attack_max;
  status.release_min_vu = p.release_min;
  status.release_max_vu = p.release_max;
}
template <class Params, class Status>
void CopyAgcBounds(const Params& p, Status& status) {
  // Band processing and band look call CopyAttackRelease directly, as they take no sustain bound
  // or on flag from here.
  CopyAttackRelease(p, status);
  status.sustain_max_vu = p.sustain_max;
  status.vu_on = p.on;
}
// K bands of (first, second channel) pairs: held values into hold, the
// running ones into pk, the larger or the smaller of each pair.
template <bool kLarger, int K>
void PairMetersDb(const float (&running)[2 * K], const float (&held)[2 * K], HoldMeterOf<std::array<double, K>>& meter) {
  // StageMetersToDb takes one flat array with the running values first. For K = 3 the running
  // pairs fill 0 to 5 and the held pairs 6 to 11.
  float pairs[4 * K];
  std::copy(running, running + 2 * K, pairs);
  std::copy(held, held + 2 * K, pairs + 2 * K);
  StageMetersToDb<K, kLarger>(pairs, meter.hold.data(), meter.pk.data());
}
template <bool kLarger>
void BandMetersDb(const BandMeterRecord& r, HoldMeter6& meter) {
  PairMetersDb<kLarger, 6>(r.value, r.held, meter);
}

// Clamped to 0..100; a negative zero (no reduction, 0 / -50) reads 0.
double Percent(double v) { return std::min(std::max(0.0, v), 100.0); }
// 10 log10(2 x ratio) of an MPX power ratio (0.5 reads 0 dBr), -9999 when
// not above 0.
double MpxPowerDb(float ratio) {
  // A ratio of 1 reads about 3.01. The test comes before the logarithm, so zero and negative
  // ratios never reach log10.
  const double twice = 2.0 * static_cast<double>(ratio);
  return twice > 0.0 ? 10.0 * std::log10(twice) : -9999.0;
}

// The pair is compared while still linear; the logarithm keeps the order, so one conversion is
// enough. Levels use this one, so the louder channel shows.
double Larger(float a, float b) { return AmplitudeDb(std::max(a, b)); }
// For gains the smaller value is the stronger reduction: 1.0 and 0.5 read -6.02 dB.
double Smaller(float a, float b) { return AmplitudeDb(std::min(a, b)); }

}  // namespace

// Zero and negative input take the floor and read -140 dB, so status fields built on this never
// get minus infinity from silence.
double AmplitudeDb(float v) {
  return 20.0 * std::log10(static_cast<double>(v < kAmplitudeFloor ? kAmplitudeFloor : v));
}

// Takes a mean square, hence the factor 10: 0.25 reads -6.02 dB, the same as an amplitude of 0.5.
double PowerDb(float v) { return 10.0 * std::log10(static_cast<double>(v < kPowerFloor ? kPowerFloor : v)); }

// Without a floor, values under 1e-7 keep their true reading: 1e-8 gives -160 dB. Only zero or
// less takes the sentinel, so a display can tell it from a very small gain.
double SentinelDb(float v) {
  return v > 0.0f ? static_cast<float>(20.0 * std::log10(static_cast<double>(v))) : -9999.0;
}

void InputStatusRead(const CPeakMeterReading& input, const InputLoudnessReading& loudness,
                     const CPeakMeterReading& afterInput, int32_t vutype, InStatus& status) {
  for (int c = 0; c < 2; ++c) {
    status.vu.hold[c] = AmplitudeDb(input.held[c]);
    status.vu.pk[c] = AmplitudeDb(input.peak[c]);
    status.vu.vu[c] = PowerDb(input.meanSquare[c]);
    // After the input stage only held and peak values are reported; vuout.vu is not written here.
    status.vuout.hold[c] = AmplitudeDb(afterInput.held[c]);
    status.vuout.pk[c] = AmplitudeDb(afterInput.peak[c]);
  }
  status.bs_moment = loudness.momentary;
  status.bs_short = loudness.shortTerm;
  status.bs_long = loudness.gated;
  // Must follow the three assignments above, since it copies one of them. Any vutype other than 1
  // or 2 selects the momentary value.
  status.bs_user = vutype == 1 ? status.bs_short : vutype == 2 ? status.bs_long : status.bs_moment;
  // Both ratios are differences of readings that are already logarithmic: a peak of -1 over a
  // short-term loudness of -14 gives 13.
  status.bs_psr = double(loudness.peak3s) - status.bs_short;
  status.bs_plr = double(loudness.peakWindow) - status.bs_long;
}

void AgcStatusRead(const TwoBandAgcMeters& m, const AgcParams& p, AgcStatus& status) {
  // Four values per reading: (band 0: first, second channel), (band 1: ...);
  // the fast readings first, the held ones after them.
  for (int b = 0; b < 2; ++b) {
    // Band 1 reads elements 2 and 3 for the running value and 6 and 7 for the held one. The gain
    // and output arrays share this layout.
    status.in.pk[b] = Larger(m.input[2 * b], m.input[2 * b + 1]);
    status.in.hold[b] = Larger(m.input[4 + 2 * b], m.input[4 + 2 * b + 1]);
    // One gated channel is enough to mark the band as gated.
    status.gated[b] = m.gated[2 * b] || m.gated[2 * b + 1];
    status.gain.pk[b] = Smaller(m.gain[2 * b], m.gain[2 * b + 1]);
    status.gain.hold[b] = Smaller(m.gain[4 + 2 * b], m.gain[4 + 2 * b + 1]);
    status.out.pk[b] = Larger(m.output[2 * b], m.output[2 * b + 1]);
    status.out.hold[b] = Larger(m.output[4 + 2 * b], m.output[4 + 2 * b + 1]);
  }
  CopyAgcBounds(p, status);
  status.vu_freq = p.freq;
}

void AgcWideStatusRead(const WideBandAgcMeters& m, const AgcwideParams& p, AgcwideStatus& status) {
  status.in.hold = Larger(m.input.held[0], m.input.held[1]);
  status.in.pk = Larger(m.input.peak[0], m.input.peak[1]);
  status.gated = m.gated[0] || m.gated[1];
  // Here the gain record is a flat array, running pair then held pair, while input and output keep
  // peak and held as separate arrays.
  status.gain.pk = Smaller(m.gain[0], m.gain[1]);
  status.gain.hold = Smaller(m.gain[2], m.gain[3]);
  status.out.hold = Larger(m.output.held[0], m.output.held[1]);
  status.out.pk = Larger(m.output.peak[0], m.output.peak[1]);
  CopyAgcBounds(p, status);
}

void StereoEnhancerStatusRead(const StereoEnhancerReport& m, StereofxStatus& status) {
  // A linear share, not decibels: 0.3 reads 30. No clamp is applied, so an added signal above 1.0
  // reads over 100.
  status.enh_vu.pk = double(m.added[0]) * 100.0;
  status.enh_vu.hold = double(m.added[1]) * 100.0;
}

void TonefxStatusRead(const ToneFxMeters& m, const TonefxParams& p, TonefxStatus& status) {
  // The sentinel form is used, so a bass gain of 0 reads -9999 instead of -140.
  status.bass_vu = SentinelDb(m.bassGain[0]);
  status.bass2_vu = SentinelDb(m.bassGain[1]);
  status.bass_gain_max_vu = p.bass_gain_max;
  status.bass2_gain_max_vu = p.bass2_gain_max;
  status.treble_value_max_vu = p.treble_value_max;
}

void BandSplitStatusRead(const chain::FidelityRecord& m, const BandprocessParams& p, BandprocessStatus& status) {
  BandMetersDb<true>(m.inputPeaks, status.splitin);
  BandMetersDb<true>(m.outputPeaks, status.splitout);
  // The on flag and the band frequencies of BandprocessStatus are set here, not in
  // BandProcessStatusRead, so both calls are needed to fill the structure.
  status.vu_on = p.on;
  // The copy runs for the length of p.freq, so vu_freq must have at least as many elements.
  std::copy(p.freq.begin(), p.freq.end(), status.vu_freq.begin());
}

void BandExpStatusRead(const chain::BandExpanderReport& m, BandexpStatus& status) {
  // The shown channel is the one with the smaller down gain and the larger up gain.
  BandMetersDb<false>(m.down, status.down);
  BandMetersDb<true>(m.up, status.up);
}

void BandProcessStatusRead(const chain::BandProcessReport& m, const BandprocessParams& p, BandprocessStatus& status) {
  // The gate flags come as channel pairs per band, so band 5 reads elements 10 and 11.
  for (int b = 0; b < 6; ++b) status.gated[size_t(b)] = m.gated[2 * b] || m.gated[2 * b + 1];
  BandMetersDb<true>(m.level, status.in);
  BandMetersDb<false>(m.gain, status.gain);
  CopyAttackRelease(p, status);
}

void StereoLimitStatusRead(const StereoBandReport& m, StereofxStatus& status) {
  HoldMeter6 gain;
  BandMetersDb<false>(m.gain, gain);
  // Percent of a 50 dB range per band; overall the deepest held reduction
  // and the mean of the running ones, each clamped after combining.
  double deepest = 0.0, sum = 0.0;
  for (size_t b = 0; b < 6; ++b) {
    // A gain of -10 dB becomes 20 percent. Dividing by a negative range turns reductions positive,
    // and a gain above 0 dB gives a negative value that Percent cuts to 0 for the band.
    const double hold = gain.hold[b] / -50.0 * 100.0;
    const double pk = gain.pk[b] / -50.0 * 100.0;
    status.lim_bdvu.hold[b] = Percent(hold);
    status.lim_bdvu.pk[b] = Percent(pk);
    deepest = std::max(deepest, hold);
    // The unclamped value is summed: a band at -60 dB shows 100 but adds 120. One band at -30 dB
    // with the others at 0 dB gives an overall 60 / 6 = 10 percent.
    sum += pk;
  }
  status.lim_vu.hold = Percent(deepest);
  status.lim_vu.pk = Percent(sum / 6.0);
}

void StereoCleanStatusRead(const StereoBandReport& m, StereofxStatus& status) {
  // Running values go first and held ones second, the order StageMetersToPercent is given. The
  // gains are converted to percent directly, with no decibel step.
  float pairs[2 * kBandRecordFloats];
  std::copy(m.gain.value, m.gain.value + kBandRecordFloats, pairs);
  std::copy(m.gain.held, m.gain.held + kBandRecordFloats, pairs + kBandRecordFloats);
  StageMetersToPercent(pairs, status.clean_bdvu.hold.data(), status.clean_bdvu.pk.data());
  double deepest = 0.0, sum = 0.0;
  for (size_t b = 0; b < 6; ++b) {
    // The overall values are built from the finished band percentages, so this must follow the
    // conversion. Starting at 0 keeps the overall hold from going negative.
    deepest = std::max(deepest, status.clean_bdvu.hold[b]);
    sum += status.clean_bdvu.pk[b];
  }
  status.clean_vu.hold = deepest;
  status.clean_vu.pk = sum / 6.0;
}

void BandLookStatusRead(const BandLookReport& m, const BandlookParams& p, BandlookStatus& status) {
  BandMetersDb<false>(m.gain, status.gain);
  CopyAttackRelease(p, status);
}

void BandLimSplitStatusRead(const chain::BandLimiterReport& m, BandlimStatus& status) {
  // Only splitin and splitout are written here; the gains of the same structure come from
  // BandLimGainStatusRead.
  PairMetersDb<true, 3>(m.split.peak, m.split.held, status.splitin);
  PairMetersDb<true, 3>(m.combine.peak, m.combine.held, status.splitout);
}

void BandLimGainStatusRead(const chain::BandLimiterReport& m, BandlimStatus& status) {
  // Per band: gain of the first and second channel, then their held values.
  for (size_t b = 0; b < 3; ++b) {
    // This record is grouped by band, not by running and held, so PairMetersDb does not fit its
    // layout.
    const float* g = m.gain.band[b];
    status.gain.pk[b] = Smaller(g[0], g[1]);
    status.gain.hold[b] = Smaller(g[2], g[3]);
  }
}

void R128StatusRead(const chain::LoudnessControlMeters& control, float gainDb, const R128Params& params,
                    const R128Settings& settings, bool on, R128Status& status) {
  LoudnessMeterToStatus(control.meter, settings.vutype, status);
  status.vu_on = on;
  // The target depends on settings.on, while vu_on takes the separate argument on, so the two can
  // come from different sources.
  status.vu_target = settings.on ? settings.target : params.target;
  status.gain = gainDb;
}

void OptidriveStatusRead(const chain::DriveOptimiserReport& m, bool active, OptidriveStatus& status) {
  if (!active) {
    // Resetting the meter keeps the last gain from staying on display while the stage is inactive;
    // the record is not read at all then.
    status.gain = HoldMeter{};
    return;
  }
  status.gain.pk = Smaller(m.gain[0], m.gain[1]);
  status.gain.hold = Smaller(m.gain[2], m.gain[3]);
}

void BassclipStatusRead(const BassClipperReport& m, const SetupParams& setup, bool active, BassclipStatus& status) {
  // The sign is turned after the larger value is chosen: readings of 2.0 and 1.0 show -6.02 dB,
  // the stronger of the two channels.
  status.gain.pk = -Larger(m.meter[0], m.meter[1]);
  status.gain.hold = -Larger(m.meter[2], m.meter[3]);
  status.show = setup.display_bassclip;
  status.show_user = active;
}

void ClipperHpStatusRead(const ParamTree& params, ClipperHpStatus& status) {
  status.show = params.limiter.clippermode == kClipperModeHighPower;
  // The filter flag needs the high power mode as well, so it cannot stay set when the whole panel
  // is hidden.
  status.showfilt = status.show && params.clipper_hp.filt == 1;
}

void HflimiterStatusRead(const HfLimiter4xReport& m, const ParamTree& params, HflimiterStatus& status) {
  const HflimiterParams& p = params.hflimiter;
  status.show = params.limiter.clippermode == kClipperModeLowPower;
  const bool look = p.kind == kHflimLookahead;
  if (status.show) {
    status.showlook = look;
    status.shownotlook = !look;
    status.showclip = p.kind == kHflimClipper;
    // For the kinds without look-ahead, showcontrol and showthres exclude each other:
    // hfthresholdcontrol selects the first, and without it the second still needs the composite
    // clipper on.
    status.showcontrol = !look && p.hfthresholdcontrol;
    status.showthres = !look && params.mpx.mpxclip_on && !p.hfthresholdcontrol;
    status.showpost = look && params.mpx.mpxclip_on;
  } else {
    // Each flag is cleared explicitly, since the status keeps its values from the previous read.
    status.showlook = status.shownotlook = status.showclip = false;
    status.showcontrol = status.showthres = status.showpost = false;
  }
  // Element 0 has no reading of its own and stays at 0 dB; the limiter's gain goes into element 1.
  status.gain.hold[0] = status.gain.pk[0] = 0.0;
  if (look) {
    status.gain.pk[1] = Smaller(m.lookahead[0], m.lookahead[1]);
    status.gain.hold[1] = Smaller(m.lookahead[2], m.lookahead[3]);
  } else if (p.kind == kHflimClipper) {
    // The clipper's record holds one running and one held value, not a channel pair, so no smaller
    // value is chosen.
    status.gain.pk[1] = AmplitudeDb(m.clipper[0]);
    status.gain.hold[1] = AmplitudeDb(m.clipper[1]);
  } else if (status.show) {
    // Reached only in low power mode. In other modes this kind leaves element 1 as it was, while
    // the two kinds above update it in every mode.
    status.gain.pk[1] = Smaller(m.hilbert[0], m.hilbert[1]);
    status.gain.hold[1] = Smaller(m.hilbert[2], m.hilbert[3]);
  }
}

void ClipperStatusRead(const ParamTree& params, ClipperStatus& status) {
  status.show = params.limiter.clippermode == kClipperModeLowPower;
}

void LimiterStatusRead(const LimiterStageReport& m, const LimiterParams& p, LimiterStatus& status) {
  // In both meters element 0 is the running value and element 1 the held one.
  status.gain.pk = AmplitudeDb(m.meter96[0]);
  status.gain.hold = AmplitudeDb(m.meter96[1]);
  status.over.pk = AmplitudeDb(m.meter192[0]);
  status.over.hold = AmplitudeDb(m.meter192[1]);
  status.drive_min_vu = p.drive_min;
  status.drive_max_vu = p.drive_max;
}

void MpxStatusRead(const chain::StereoEncoderMeters& m, const SpectrumDisplay& spectrum, bool analysis, bool clipOn,
                   MpxStatus& status) {
  // Linear scaling without floor or clamp: a held value of 1.2 reads 90.
  status.tx.hold = double(m.held) * 75.0;
  status.tx.pk = double(m.peak) * 75.0;
  status.active = analysis;
  status.active_clip = clipOn;
  status.clip.pk = AmplitudeDb(m.reduction);
  status.clip.hold = AmplitudeDb(m.reductionHeld);
  if (analysis) {
    // The held and peak bins are amplitudes and take the amplitude floor; the average is a power
    // and takes the power floor.
    SpectrumBinsToDb(spectrum, status.fft.hold, status.fft.pk, kAmplitudeFloor);
    SpectrumBinsPowerToDb(spectrum.average, status.fft.vu, kPowerFloor);
  } else {
    // The bins are emptied so that an old spectrum does not stay visible while analysis is off.
    // The level and clip meters above are filled in either case.
    status.fft.hold.clear();
    status.fft.pk.clear();
    status.fft.vu.clear();
  }
}

void MpxpwrStatusRead(const chain::MpxPowerState& m, const chain::MpxPowerSettings& s, MpxpwrStatus& status) {
  status.vu_target = s.target;
  // Converted without the factor two of MpxPowerDb: 0.5 reads -3.01 here but 0 in the power
  // readings below.
  status.stdby_lvl = s.standbyPower > 0.0f ? 10.0 * std::log10(static_cast<double>(s.standbyPower)) : -9999.0;
  status.stdby = m.standby != 0;
  status.norm = MpxPowerDb(m.longPower);        // 60 s
  status.normfast = MpxPowerDb(m.shortPower);   // the short window
  // Mind the crossed names: slowPower feeds predict, and blockPower feeds slow.
  status.predict = MpxPowerDb(m.slowPower);     // of the estimate before the composite clipper
  status.slow = MpxPowerDb(m.blockPower);       // the smoothed block meter
  status.fast = MpxPowerDb(m.fastPower);        // the fast loop's power
  // These four values are copied unchanged, with no conversion.
  status.att = m.controlDb;
  status.corr_slow = m.slow.followerDb;
  status.fast_gain = m.fast.gainDb;
  status.slow_gain = m.slow.gainDb;
}

void OutStatusRead(const CPeakMeterReading& output, OutStatus& status) {
  for (int c = 0; c < 2; ++c) {
    status.vu.hold[c] = AmplitudeDb(output.held[c]);
    status.vu.pk[c] = AmplitudeDb(output.peak[c]);
    status.vu.vu[c] = PowerDb(output.meanSquare[c]);
  }
}

void DftStatusRead(const SpectrumRecord& in, const SpectrumRecord& out, DftStatus& status) {
  // Each record is converted twice, once for the held and peak curves with the amplitude floor and
  // once for the vu curve with the power floor.
  CurvePointsToDb(in, status.in.hold, status.in.pk, kAmplitudeFloor);
  CurvePointsToDbB(in, status.in.vu, kPowerFloor);
  CurvePointsToDb(out, status.out.hold, status.out.pk, kAmplitudeFloor);
  CurvePointsToDbB(out, status.out.vu, kPowerFloor);
}

void HistoryStatusRead(HistoryState& h, const GeneralSettings& general, CStatisticsHistory& outputLoudness,
                       CStatisticsHistory& inputLoudness, CStatisticsHistory& mpxPower,
                       CStatisticsHistory& mpxPowerFast) {
  h.unit = general.history_unit;
  // Both slots take the unit before they are written.
  h.var1.unit = h.var2.unit = h.unit;
  if (general.vu_shown == 1) {
    h.var1.WriteStatisticsStatus(outputLoudness, 1, kStatisticsFormatFirstMode);
    h.var2.WriteStatisticsStatus(inputLoudness, 0, kStatisticsFormatFirstMode);
  } else {
    // Any display choice other than 1 lands here, so the slots carry power data even while a
    // spectrum is shown.
    h.var1.WriteStatisticsStatus(mpxPower, 2, kStatisticsFormatSecondMode);
    h.var2.WriteStatisticsStatus(mpxPowerFast, 3, kStatisticsFormatSecondMode);
  }
}

void GeneralStatusRead(const ProcessorSettings& settings, bool r128VuOn, SettingsGeneralStatus& status) {
  const int32_t shown = settings.general.vu_shown;
  status.show_out_spectrum = shown == 0;
  status.show_r128_history = shown == 1;
  status.show_mpxpwr_history = shown == 2;
  status.show_mpx_power = shown == 3;
  status.show_mpx_spectrum = shown == 4;
  // True next to another view: with vu_shown 0 and the loudness meter on, this and
  // show_out_spectrum are both set. r128VuOn must therefore be the value from the current read.
  status.show_r128_nohistory = shown == 1 ? false : r128VuOn;
  status.has_r128_history = shown == 1;
  // Follows the branch in HistoryStatusRead, not show_mpxpwr_history: it tells which data the
  // slots hold, so it is true for 0, 2, 3 and 4. Change both together.
  status.has_mpxpwr_history = shown != 1;
}

}  // namespace brelvox
