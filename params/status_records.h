// The meter and status tree: plain value records that the stage chain's
// status read-out and the instance fill, and that the status binding
// (params/status_tree.h) writes to clients. No JSON here: include this header
// to publish into the tree.
//
// Units as the read-out stores them: levels and gains in dB (amplitudes as
// 20*log10 floored at 1e-7, powers as 10*log10 floored at 1e-14, so nothing
// reads below -140 dB), loudness in LUFS, some meters in percent, MPX levels
// in kHz of deviation (1.0 reads 75). Multiband meters hold six bands, lowest
// first. A member no read-out fills keeps its initial value.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace brelvox {

// --- hold meters ---------------------------------------------------------------
// pk: the running peak (follows a new extreme at once, falls back block by
// block); hold: the held peak (kept for the meter's hold time); vu: the level
// from the signal's power. Element i belongs to channel or band i.

template <class Value>
struct HoldMeterOf {
  Value hold{};
  Value pk{};
};

template <class Value>
struct VuHoldMeterOf {
  Value hold{};
  Value pk{};
  Value vu{};
};

using HoldMeter = HoldMeterOf<double>;
using HoldMeter2 = HoldMeterOf<std::array<double, 2>>;
using HoldMeter3 = HoldMeterOf<std::array<double, 3>>;
using HoldMeter4 = HoldMeterOf<std::array<double, 4>>;
using HoldMeter6 = HoldMeterOf<std::array<double, 6>>;
using HoldMeter12 = HoldMeterOf<std::array<double, 12>>;
using VuHoldMeter = VuHoldMeterOf<std::array<double, 2>>;
using HoldMeterVector = VuHoldMeterOf<std::vector<double>>;  // each member its own length

// --- the root's input group and the blocks ----------------------------------------------

// Member `setup`: which blocks the preset's structure holds and which meters
// and stereo-link controls to show; set when the chain applies its parameters.
struct SetupStatus {
  bool has_tonefx = false;
  bool has_bandexp = false;
  bool has_bandlook = false;
  bool has_bandlim = false;
  bool has_bassclip = false;
  bool has_optidrive = false;
  bool show_stereolink = false;
  bool show_2bagc = false;
  bool show_agcwide = false;
  bool displayvu_agc = false;
  bool displayvu_tonefx = false;
  bool displayvu_stereofx = false;
  bool displayvu_bandexp = false;
  bool displayvu_bandprocess = false;
  bool displayvu_bandlook = false;
  bool displayvu_bandlim = false;
  bool displayvu_bassclip = false;
  bool displayvu_optidrive = false;
  bool displayvu_agcattack = false;
  bool displayvu_agcsustain = false;
  bool displayvu_bassfx = false;
  bool displayvu_bass2fx = false;
  bool displayvu_treblefx = false;
  bool displayvu_bandbrelvox = false;
  bool displayvu_bandattack = false;
  bool displayvu_bandratio = false;
  bool displayvu_bandsustain = false;
  bool displayvu_bandthickness = false;
  bool displayvu_bandmatricing = false;
  bool displayvu_bdlk_fidelity = false;
  bool stage_stereolinks = false;
  bool show_stlink_agc = false;
  bool show_stlink_agcwide = false;
  bool show_stlink_bandprocess = false;
  bool show_stlink_bandlook = false;
};

// Member `in`: the input meters and the input loudness.
struct InStatus {
  VuHoldMeter vu;  // input level of the two channels
  bool standby = false;
  HoldMeter2 vuout;  // the level meter after the input stage
  double bs_moment = 0.0;
  double bs_short = 0.0;
  double bs_long = 0.0;
  double bs_user = 0.0;  // the loudness the display setting picks
  double bs_psr = 0.0;   // short-term peak minus bs_short
  double bs_plr = 0.0;   // long-term peak minus bs_long
};

// Member `agc`: the two-band AGC, one value per band (two for the four-value
// meters, in the order the AGC reports them).
struct AgcStatus {
  HoldMeter2 in;
  std::array<bool, 2> gated{};
  HoldMeter4 fidel;
  HoldMeter4 mes_in;
  HoldMeter2 in_avg;
  HoldMeter2 gain;
  HoldMeter2 out;
  HoldMeter2 gain_avg;
  HoldMeter4 attack_vu;
  double attack_min_vu = 0.0;  // copies of the AGC settings
  double attack_max_vu = 0.0;
  double release_min_vu = 0.0;
  double release_max_vu = 0.0;
  double sustain_max_vu = 0.0;
  bool vu_on = false;
  double vu_freq = 0.0;  // the band split frequency
};

// Member `agcwide`: the wide-band AGC, the members of AgcStatus for one band.
struct AgcwideStatus {
  HoldMeter in;
  bool gated = false;
  HoldMeter2 mes_in;
  HoldMeter in_avg;
  HoldMeter gain;
  HoldMeter out;
  HoldMeter gain_avg;
  HoldMeter2 attack_vu;
  double attack_min_vu = 0.0;
  double attack_max_vu = 0.0;
  double release_min_vu = 0.0;
  double release_max_vu = 0.0;
  double sustain_max_vu = 0.0;
  bool vu_on = false;
};

// Member `tonefx`: the gains of the two bass sections (-9999 for a gain not
// above zero) and copies of the tone settings.
struct TonefxStatus {
  double bass_vu = 0.0;
  double bass_gain_max_vu = 0.0;
  double bass2_vu = 0.0;
  double bass2_gain_max_vu = 0.0;
  double treble_value_max_vu = 0.0;
};

// Member `stereofx`, in percent: the enhancer, the limiter and the cleaner
// per band and overall.
struct StereofxStatus {
  HoldMeter enh_vu;
  HoldMeter6 lim_bdvu;
  HoldMeter lim_vu;
  HoldMeter6 clean_bdvu;
  HoldMeter clean_vu;
};

// Member `bandexp`: the band expander's gains and measured input per band.
struct BandexpStatus {
  HoldMeter6 down;
  HoldMeter6 up;
  HoldMeter6 mes_in;
};

// Member `bandprocess`: the multiband processor.
struct BandprocessStatus {
  HoldMeter6 splitin;
  HoldMeter12 fidel;  // two values per band
  HoldMeter6 splitout;
  std::array<bool, 6> gated{};
  HoldMeter6 in;
  HoldMeter6 gain_avg;
  HoldMeter6 gain;
  double attack_min_vu = 0.0;
  double attack_max_vu = 0.0;
  double release_min_vu = 0.0;
  double release_max_vu = 0.0;
  bool vu_on = false;
  std::array<double, 5> vu_freq{};  // the five split frequencies
  std::array<double, 6> vu_attack{};
  std::array<double, 6> vu_threshold{};
};

// Member `bandlook`: the band lookahead limiter.
struct BandlookStatus {
  HoldMeter6 gain;
  HoldMeter12 fidel;
  double attack_min_vu = 0.0;  // copies of the band lookahead settings
  double attack_max_vu = 0.0;
  double release_min_vu = 0.0;
  double release_max_vu = 0.0;
};

// Member `bandlim`: the three-band limiter. in and fidel have no source.
struct BandlimStatus {
  HoldMeter3 splitin;
  HoldMeter3 splitout;
  HoldMeter3 in;
  HoldMeter6 fidel;
  HoldMeter3 gain;
};

// Member `optidrive`: both values 0 while the drive optimiser is off.
struct OptidriveStatus {
  HoldMeter gain;
};

// Member `bassclip`.
struct BassclipStatus {
  HoldMeter gain;
  bool show = false;       // the set-up parameter display_bassclip
  bool show_user = false;  // the bass clipper is on
};

// Member `hflimiter`: display flags from the HF limiter's kind and
// threshold control, the final limiter's clipper mode and the MPX clipper;
// gain element 0 is always 0, element 1 the HF limiter's gain.
struct HflimiterStatus {
  bool show = false;
  bool showlook = false;
  bool shownotlook = false;
  bool showclip = false;
  bool showthres = false;
  bool showcontrol = false;
  bool showpost = false;
  HoldMeter2 gain;
};

// Member `clipper_hp`: the high-power clipper is in use.
struct ClipperHpStatus {
  bool show = false;
  bool showfilt = false;
};

// Member `clipper`: the low-power clipper is in use.
struct ClipperStatus {
  bool show = false;
};

// Member `limiter`: the final limiter. vu_driveless has no source.
struct LimiterStatus {
  HoldMeter gain;
  HoldMeter over;
  double vu_driveless = 0.0;
  double drive_min_vu = 0.0;  // copies of the limiter's drive bounds
  double drive_max_vu = 0.0;
};

// Member `out`: the processed output level of the two channels.
struct OutStatus {
  VuHoldMeter vu;
};

// Member `mpx`: the MPX block. fft holds 321 bins in each vector while active
// and is empty otherwise; lr_in to rds_baseband have no source.
struct MpxStatus {
  HoldMeter tx;  // kHz: the readings times 75
  bool active = false;
  bool active_clip = false;
  HoldMeter clip;
  HoldMeterVector fft;
  HoldMeter2 lr_in;
  HoldMeter6 tx_Stg;
  HoldMeter mono;
  HoldMeter stereo;
  HoldMeter pilot;
  HoldMeter rds;
  HoldMeter rds_baseband;
};

// Member `mpxpwr`: the MPX power controller, powers in dBr (-9999 for a
// reading not above zero), gains in dB.
struct MpxpwrStatus {
  double vu_target = 0.0;
  double stdby_lvl = 0.0;
  bool stdby = false;
  double norm = 0.0;
  double normfast = 0.0;
  double predict = 0.0;
  double slow = 0.0;
  double fast = 0.0;
  double att = 0.0;
  double corr_slow = 0.0;
  double fast_gain = 0.0;
  double slow_gain = 0.0;
};

// Member `r128`: the loudness control. bs_user and bs_user_pk are the pair
// that the loudness settings' vutype picks.
struct R128Status {
  bool vu_on = false;
  double vu_target = 0.0;
  double bs_moment = 0.0;
  double bs_short = 0.0;
  double bs_long = 0.0;
  double bs_user = 0.0;
  double gain = 0.0;
  double bs_psr = 0.0;
  double bs_plr = 0.0;
  double bs_moment_pk = 0.0;
  double bs_short_pk = 0.0;
  double bs_long_pk = 0.0;
  double bs_user_pk = 0.0;
};

// --- the settings status -------------------------------------------------------------

struct SettingsGeneralStatus {
  bool show_r128_history = false;
  bool show_mpxpwr_history = false;
  bool show_out_spectrum = false;
  bool show_mpx_spectrum = false;
  bool show_mpx_power = false;
  bool show_r128_nohistory = false;
  bool has_r128_history = false;
  bool has_mpxpwr_history = false;
};

// The mono detector: angles in degrees; vucount is the decision counter as
// a whole percentage of the configured count.
struct MonodetectStatus {
  bool active = false;
  double avgpan = 0.0;
  int32_t vucount = 0;
  double pan = 0.0;
  double dev = 0.0;
};

struct DelayStatus {
  bool show = false;
};

// One RT+ tag: the metadata field it carries and the part of the RadioText
// it marks.
struct TagEntry {
  std::string tag;
  std::string value;
  friend bool operator==(const TagEntry&, const TagEntry&) = default;
};

// Values of RdsStatus::detect_region.
enum ItuRegionDetect : int32_t { kItuRegion1 = 0, kItuRegion2 = 1, kItuRegion3 = 2, kItuRegionUnknown = 3 };

// What the RDS encoder holds for sending, and the country detection.
struct RdsStatus {
  bool show_kind = false;
  std::string ps_vu;
  std::string lps_vu;
  std::string rt_vu;
  std::vector<TagEntry> rtplus_tags;
  bool show_ebu_rt = false;
  bool known_country = false;
  std::string detect_country;  // the candidates joined by ","
  bool known_region = false;
  int32_t detect_region = kItuRegion1;  // ItuRegionDetect
  std::string date_time_sent;           // "2026-12-18 20:05 UTC+01", "" while none was sent
};

// Values of MetadataStatus::status.
enum MetadataState : int32_t { kMetadataOff = 0, kMetadataRunning = 1, kMetadataError = 2, kMetadataAutomatic = 3 };

struct MetadataStatus {
  bool show = false;
  int32_t status = kMetadataOff;  // MetadataState
  bool error = false;
  std::string error_string;
  std::string source_error;
  std::string script_error;
  std::string title;
  bool has_title = false;
  std::string artist;
  bool has_artist = false;
  bool has_known_scripts = false;
  std::vector<std::string> known_scripts;
  bool show_title = false;
  bool show_path = false;
  bool show_port = false;
  bool show_poll = false;
  bool show_user = false;
};

// The MPX level statistics. While the instance's MPX analysis is off: stats
// empty, time 0, pwr -1000, over_ref 0. While it runs: 401 shares (step 200
// is level 0, a step is 0.5 kHz), the seconds gathered, the power in dB and
// the level in kHz reached by the reference share.
struct MpxpowerStatus {
  std::vector<double> stats;
  double time = 0.0;
  double pwr = 0.0;
  double over_ref = 0.0;
};

// The spectra of the chain's input and output: 200 points per vector from
// the first read-out on.
struct DftStatus {
  HoldMeterVector in;
  HoldMeterVector out;
};

// Member `settings`.
struct SettingsStatus {
  SettingsGeneralStatus general;
  MonodetectStatus monodetect;
  DelayStatus delay;
  RdsStatus rds;
  MetadataStatus metadata;
  MpxpowerStatus mpxpower;
  DftStatus dft;
};

// --- the tree -------------------------------------------------------------------------

// The member `vu` of the processor state document, in output order.
struct StatusTree {
  SetupStatus setup;
  InStatus in;
  AgcStatus agc;
  AgcwideStatus agcwide;
  TonefxStatus tonefx;
  StereofxStatus stereofx;
  BandexpStatus bandexp;
  BandprocessStatus bandprocess;
  BandlookStatus bandlook;
  BandlimStatus bandlim;
  OptidriveStatus optidrive;
  BassclipStatus bassclip;
  HflimiterStatus hflimiter;
  ClipperHpStatus clipper_hp;
  ClipperStatus clipper;
  LimiterStatus limiter;
  OutStatus out;
  MpxStatus mpx;
  MpxpwrStatus mpxpwr;
  R128Status r128;
  SettingsStatus settings;
};

}  // namespace brelvox
