// The parameter tree: every processing parameter of one preset, as plain
// value records with their default values. The stage chain reads these
// records; the JSON binding of them is in params/param_json.h.
//
// Every field is a bool, a double, a signed 32-bit integer, an enumeration
// held as a signed 32-bit code (the codes below; 0 is the first value) or a
// fixed array of bools or doubles. The records own nothing and are copied as
// whole values. Equality is exact: doubles by IEEE equality (a NaN equals
// nothing, +0 equals -0), arrays element by element.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace brelvox {

// --- enumeration codes ------------------------------------------------------------

enum PresetMode : int32_t { kPresetModeKalmeric, kPresetModeVd, kPresetModeVd2, kPresetModeVd3, kPresetModeVd5 };
// The fixed int32_t base lets an enumerator initialise an int32_t field without a cast; going back
// needs one. Codes follow position, here 0, 1 and 2, so inserting or reordering names changes what
// a number already held in a record means.
enum AutoattMode : int32_t { kAutoattOff, kAutoattGain, kAutoattInput };
// Codes 0 to 2, held by OptidriveParams::release. They do not line up with the five codes of
// LimRelease: 2 is kLimRelease3Fast here but kLimReleaseMediumFast there, and since both are held
// as int32_t the compiler does not catch a mix-up.
enum LimRelease3 : int32_t { kLimRelease3Slow, kLimRelease3Medium, kLimRelease3Fast };
enum HflimKind : int32_t { kHflimHilbert, kHflimLookahead, kHflimClipper };
enum HfSect : int32_t { kHfSectMode1, kHfSectMode2 };
// Codes 0 to 4 serve as indices into HflimiterParams::lk_rel_tab, so the order of the names is
// also the order of that table, and a sixth name would need a sixth entry there.
enum LimRelease : int32_t {
  kLimReleaseSlow,
  kLimReleaseMediumSlow,
  kLimReleaseMediumFast,
  kLimReleaseMediumFastPlus,
  kLimReleaseSuperFast,
};
enum HighPowerMode : int32_t { kHighPowerKalmeric, kHighPowerVandrelle2 };
enum HighPowerFilt : int32_t { kHighPowerFir1, kHighPowerFir4 };
enum ClipperMode : int32_t { kClipperModeHighPower, kClipperModeLowPower };
enum Bandwidth : int32_t { kBandwidth15k, kBandwidth16k };

// The values lie inside the record, so copying a record copies them too. The length is part of the
// type: a six-band array cannot be assigned to a three-band one.
template <size_t N>
using Doubles = std::array<double, N>;
// Each element is a real bool that can be bound by reference, unlike the packed elements of
// std::vector<bool>.
template <size_t N>
using Bools = std::array<bool, N>;

// Arrays of one value per element.
template <size_t N>
constexpr Doubles<N> EachDouble(double value) {
  // The braces give every element a value before fill replaces it. The helper exists because a
  // short brace list does not repeat its value: EachDouble<2>(-70) is {-70, -70}, while
  // Doubles<2>{-70} would be {-70, 0}.
  Doubles<N> values{};
  values.fill(value);
  return values;
}
template <size_t N>
constexpr Bools<N> EachBool(bool value) {
  // The same reasoning as in EachDouble: EachBool<4>(true) sets all four, whereas Bools<4>{true}
  // would leave the last three false.
  Bools<N> values{};
  values.fill(value);
  return values;
}

// --- the nineteen blocks ------------------------------------------------------------

struct SetupParams {
  // The initialisers here and in the other blocks are the defaults: a record created as
  // SetupParams{} starts from them, with no constructor involved. The record stays an aggregate,
  // so positional or designated initialisation depends on the declaration order.
  bool gate_on = true;
  double gate = -80;
  bool hp_on = true;
  double hp_freq = 30;
  bool hp_out_on = false;
  double hp_out_freq = 10;
  bool stereo_link = true;
  bool hd_preclip_on = false;
  bool agc_matricing = true;
  bool band_matricing = true;
  bool agc_usewide = false;
  double changespeed = 1;
  bool smoothagc_on = false;
  bool smoothband_on = false;
  // Holds a PresetMode code. The type is a plain int32_t, so the record itself does not confine
  // the value to the five codes.
  int32_t preset_mode = kPresetModeKalmeric;
  bool display_agc = true;
  bool display_tonefx = true;
  bool display_stereofx = true;
  bool display_bandexp = false;
  bool display_bandprocess = true;
  bool display_bandlook = false;
  bool display_bandlim = true;
  bool display_bassclip = false;
  bool display_optidrive = false;
  bool display_agcattack = true;
  bool display_agcsustain = true;
  bool display_bassfx = true;
  bool display_bass2fx = false;
  bool display_treblefx = true;
  bool display_bandbrelvox = true;
  bool display_bandattack = true;
  bool display_bandratio = true;
  bool display_bandsustain = true;
  bool display_bandthickness = true;
  bool display_bandmatricing = true;
  bool display_bdlk_fidelity = true;

  // Compares the fields in declaration order and ends at the first difference; != comes from the
  // same declaration. A field added to the struct joins the comparison without further work,
  // provided its type has == too.
  bool operator==(const SetupParams&) const = default;
};

// Two-band AGC: pairs are {low band, high band}.
struct AgcParams {
  bool on = true;
  double freq = 1530;
  bool hp_on = true;
  double hp_freq = 200;
  bool gate_on = true;
  // Index 0 is the low band and index 1 the high one, while gate_on is a single switch for both.
  // The arrays below follow the same index.
  Doubles<2> gate = EachDouble<2>(-70);
  bool drive_on = true;
  Doubles<2> drive = EachDouble<2>(0);
  Doubles<2> threshold = EachDouble<2>(-55);
  Doubles<2> postgain = EachDouble<2>(12);
  Doubles<2> ratio = EachDouble<2>(0);
  Doubles<2> attack = EachDouble<2>(1);
  Doubles<2> release = EachDouble<2>(1);
  Doubles<2> sustain = EachDouble<2>(0);
  int32_t autoatt_mode = kAutoattGain;
  Doubles<2> autoatt_max = EachDouble<2>(12);
  Doubles<2> autoatt_start = EachDouble<2>(0);
  Doubles<2> autoatt_stop = EachDouble<2>(6);
  bool autoatt_sym = false;
  int32_t nbperiod = 1;
  int32_t smooth_agc = 1;
  Doubles<2> brelvox = EachDouble<2>(0);
  Doubles<2> avg_speed_gain = EachDouble<2>(1.6);
  Doubles<2> avg_speed_in = EachDouble<2>(1.6);
  Doubles<2> ref_speed_in = EachDouble<2>(0.1);
  bool fidelity_on = true;
  double fidelity_speed = 2.4;
  Doubles<2> fidelity = EachDouble<2>(50);
  // The limits are single values, while attack and release hold one value per band. The defaults
  // start on the lower edge: attack 1 equals attack_min and release 1 equals release_min. Nothing
  // in the record clamps one to the other, so keep them consistent when changing a default.
  double attack_min = 1;
  double attack_max = 32000;
  double release_min = 1;
  double release_max = 15;
  double sustain_max = 600;
  Doubles<2> voicethres = EachDouble<2>(0);
  bool peak_mode = false;
  bool stereo_link = true;

  bool operator==(const AgcParams&) const = default;
};

// The single-value counterpart of AgcParams: same names and same defaults, with one double where
// that block has a pair. It has no freq and no fidelity fields. A default changed in one block
// does not follow in the other.
struct AgcwideParams {
  bool on = true;
  bool hp_on = true;
  double hp_freq = 200;
  bool gate_on = true;
  double gate = -70;
  bool drive_on = true;
  double drive = 0;
  double threshold = -55;
  double postgain = 12;
  double ratio = 0;
  double attack = 1;
  double release = 1;
  double sustain = 0;
  // Uses the same codes as AgcParams::autoatt_mode, and both go through the one set of AutoattMode
  // functions in params/param_json.h.
  int32_t autoatt_mode = kAutoattGain;
  double autoatt_max = 12;
  double autoatt_start = 0;
  double autoatt_stop = 6;
  bool autoatt_sym = false;
  int32_t nbperiod = 1;
  int32_t smooth_agc = 1;
  double brelvox = 0;
  double avg_speed_gain = 1.6;
  double avg_speed_in = 1.6;
  double ref_speed_in = 0.1;
  double attack_min = 1;
  double attack_max = 32000;
  double release_min = 1;
  double release_max = 15;
  double sustain_max = 600;
  double voicethres = 0;
  bool peak_mode = false;
  bool stereo_link = true;

  bool operator==(const AgcwideParams&) const = default;
};

struct TonefxParams {
  bool on = true;
  // The four eq arrays run in parallel: index i in each of them describes the same element, so
  // they must keep one length. ParameqParams repeats this group with the same defaults.
  Bools<4> eq_on = EachBool<4>(true);
  Doubles<4> eq_freq = EachDouble<4>(60);
  Doubles<4> eq_Q = EachDouble<4>(1);
  Doubles<4> eq_gain = EachDouble<4>(0);
  bool bass_on = true;
  double bass_gain = 4;
  double bass_gain_max = 20;
  double bass_freq = 90;
  bool bass_fix_mode = true;
  double bass_efficiency = 21;
  double bass_threshold = -24;
  double bass_attack = 100;
  double bass_release = 6;
  // The bass2 fields mirror the bass fields one for one with equal defaults, except that this
  // switch starts false and bass_on starts true.
  bool bass2_on = false;
  double bass2_gain = 4;
  double bass2_gain_max = 20;
  double bass2_freq = 90;
  bool bass2_fix_mode = true;
  double bass2_efficiency = 21;
  double bass2_threshold = -24;
  double bass2_attack = 100;
  double bass2_release = 6;
  bool treble_on = true;
  double treble_value = 4;
  double treble_value_max = 20;
  double treble_range = 14;

  bool operator==(const TonefxParams&) const = default;
};

struct StereofxParams {
  // Clearing a switch changes no other field. The settings of a disabled part stay stored and
  // still count in ==, so two records that are both off but differ in enh_width are unequal.
  bool on = true;
  bool enh_on = true;
  double enh_width = 0;
  double enh_attack = 1;
  double enh_release = 1;
  double enh_threshold = -60;
  double enh_thresLR = -40;
  bool lim_on = true;
  Doubles<6> lim_threshold = EachDouble<6>(50);
  Doubles<6> lim_attack = EachDouble<6>(3000);
  Doubles<6> lim_release = EachDouble<6>(50);
  // The clean group has a threshold and a release per element but, unlike the lim group above, no
  // attack.
  bool clean_on = true;
  Doubles<6> clean_threshold = EachDouble<6>(50);
  Doubles<6> clean_release = EachDouble<6>(50);

  bool operator==(const StereofxParams&) const = default;
};

struct BandexpParams {
  bool on = true;
  bool down_on = true;
  bool matrix_on = true;
  bool stereo_link = false;
  bool up_on = true;
  bool drive_on = true;
  Doubles<6> drive = EachDouble<6>(0);
  Doubles<6> postgain = EachDouble<6>(0);
  // The down and up groups have separate switches and separate arrays, with down_min and up_max as
  // their respective bounds. The defaults differ between the groups, so values cannot be carried
  // over from one to the other unchanged.
  Doubles<6> down_thres = EachDouble<6>(-40);
  Doubles<6> down_ratio = EachDouble<6>(100);
  Doubles<6> down_attack = EachDouble<6>(7000);
  Doubles<6> down_release = EachDouble<6>(50);
  bool down_sustain_on = true;
  Doubles<6> down_sustain = EachDouble<6>(85);
  Doubles<6> down_min = EachDouble<6>(-30);
  Doubles<6> up_thres = EachDouble<6>(-30);
  Doubles<6> up_ratio = EachDouble<6>(50);
  Doubles<6> up_attack = EachDouble<6>(300);
  Doubles<6> up_release = EachDouble<6>(5);
  bool up_sustain_on = true;
  Doubles<6> up_sustain = EachDouble<6>(80);
  Doubles<6> up_max = EachDouble<6>(6);
  bool up_max_comp = false;

  bool operator==(const BandexpParams&) const = default;
};

// Six bands, split at the five frequencies of freq.
struct BandprocessParams {
  bool on = true;
  // Five ascending split points make six bands: up to 80, 80 to 200, 200 to 1000, 1000 to 3000,
  // 3000 to 7000, and above. A value of 500 thus falls in the third. Another band needs another
  // split here and longer Doubles<6> arrays below.
  Doubles<5> freq = {80, 200, 1000, 3000, 7000};
  bool gate_on = true;
  bool gate_to_avg = true;
  Doubles<6> gate = EachDouble<6>(-70);
  bool fidelity_on = true;
  double fidelity_speed = 2.4;
  Doubles<6> fidelity = EachDouble<6>(10);
  double fidelity_minmax_gain = 20;
  bool peak_mode = false;
  bool drive_on = true;
  Doubles<6> drive = EachDouble<6>(3.6);
  bool threshold_on = true;
  Doubles<6> threshold = EachDouble<6>(0);
  Doubles<6> base_thres = EachDouble<6>(-41);
  Doubles<6> postgain = EachDouble<6>(33);
  Doubles<6> ratio = EachDouble<6>(60);
  Doubles<6> attack = EachDouble<6>(361);
  Doubles<6> release = EachDouble<6>(10);
  Doubles<6> releasesustain = EachDouble<6>(0);
  bool sustain_on = true;
  Doubles<6> sustain = EachDouble<6>(0);
  int32_t nbperiod = 1;
  int32_t smooth_band = 1;
  bool brelvox_on = true;
  Doubles<6> brelvox = EachDouble<6>(0);
  bool mix_on = true;
  Doubles<6> mix = EachDouble<6>(0);
  Doubles<6> avg_speed_gain = EachDouble<6>(10);
  Doubles<6> voicethres = EachDouble<6>(0);
  bool voiceattack_on = false;
  // Starts at 361, the same default as attack, but is a separate array: editing attack leaves it
  // as it was.
  Doubles<6> voiceattack = EachDouble<6>(361);
  Doubles<6> voicemix = EachDouble<6>(0);
  // One range for all six bands. The default attack of 361 lies within 5 to 5000 and the default
  // release of 10 within 1 to 400.
  double attack_min = 5;
  double attack_max = 5000;
  double release_min = 1;
  double release_max = 400;
  int32_t listen = 0;
  bool stereo_link = true;

  bool operator==(const BandprocessParams&) const = default;
};

struct BandlookParams {
  bool on = true;
  Doubles<6> drive = EachDouble<6>(0);
  Doubles<6> base_drive = EachDouble<6>(0);
  Doubles<6> threshold = EachDouble<6>(0);
  Doubles<6> base_thres = EachDouble<6>(-21);
  double latency = 1;
  Doubles<6> attack = EachDouble<6>(50);
  Doubles<6> release = EachDouble<6>(50);
  Doubles<6> mix = EachDouble<6>(0);
  double factor = 4;
  bool fidelity_on = true;
  Doubles<6> fidelity = EachDouble<6>(10);
  double attack_min = 1;
  double attack_max = 32000;
  double release_min = 1;
  double release_max = 32000;
  bool stereo_link = true;

  bool operator==(const BandlookParams&) const = default;
};

// Three bands {low, mid, high}, split at the two frequencies of freq.
struct BandlimParams {
  bool on = true;
  // Two split points make three bands, so the per-band arrays hold three values: 1000 lies between
  // 120 and 2690 and belongs to the mid band, index 1. The numbering of listen is one higher than
  // this index, because 0 there means normal output.
  Doubles<2> freq = {120, 2690};
  bool drive_on = true;
  Doubles<3> drive = EachDouble<3>(3.6);
  bool threshold_on = true;
  Doubles<3> threshold = EachDouble<3>(0);
  Doubles<3> base_thres = EachDouble<3>(0);
  Doubles<3> postgain = EachDouble<3>(0);
  bool mix_on = true;
  Doubles<3> mix = EachDouble<3>(0);
  bool fidelity_on = true;
  double fidelity_speed = 2.4;
  Doubles<3> fidelity = EachDouble<3>(10);
  int32_t listen = 0;  // 0: normal output; 1, 2, 3: the low, mid or high band alone

  bool operator==(const BandlimParams&) const = default;
};

struct OptidriveParams {
  bool on = false;
  bool drive_on = true;
  double drive = 0;
  double base_drive = 0;
  double threshold = 0;
  double base_thres = 0;
  double postgain = 0;
  double latency = 1;
  double attack = 50;
  // A LimRelease3 code, here 2, and not a numeric setting like the release fields held as doubles
  // in other blocks.
  int32_t release = kLimRelease3Fast;
  double factor = 1;
  Doubles<3> rel_tab = EachDouble<3>(50);
  Bools<3> eq_on = EachBool<3>(false);
  // Listed one by one because the three elements start at different frequencies; all three are
  // switched off by eq_on until enabled.
  Doubles<3> eq_freq = {60, 1000, 7000};
  Doubles<3> eq_Q = EachDouble<3>(1);
  Doubles<3> eq_gain = EachDouble<3>(0);

  bool operator==(const OptidriveParams&) const = default;
};

struct ParameqParams {
  bool on = true;
  Bools<4> eq_on = EachBool<4>(true);
  Doubles<4> eq_freq = EachDouble<4>(60);
  Doubles<4> eq_Q = EachDouble<4>(1);
  Doubles<4> eq_gain = EachDouble<4>(0);

  bool operator==(const ParameqParams&) const = default;
};

struct BassclipParams {
  bool on = true;
  double freq = 190;
  double drive = 0;
  double base_drive = 0;
  double threshold = -3;
  double base_thres = 0;
  double postgain = 0;
  bool highorder = false;

  bool operator==(const BassclipParams&) const = default;
};

struct HflimiterParams {
  bool on = true;
  int32_t kind = kHflimHilbert;
  // 6.6 stands for 6600 Hz, so code working in Hz has to multiply by 1000.
  double freq = 6.6;  // kHz
  int32_t hfsect = kHfSectMode1;
  double drive = 0;
  double threshold = 0;
  double base_thres = -7;
  double postgain = 0;
  double user_postgain = 0;
  bool hfthresholdcontrol = false;
  double lk_drive = 0;
  double lk_base_drive = 0;
  double lk_thres = 0;
  double lk_len = 0.5;
  double lk_attack = 100;
  // The default is code 1 and selects lk_rel_tab[1]. The value must lie within 0 to 4 before it is
  // used as an index. As every entry of the table starts at 50, each code gives 50 until the table
  // is edited.
  int32_t lk_release = kLimReleaseMediumSlow;
  double lk_postgain = 0;
  Doubles<5> lk_rel_tab = EachDouble<5>(50);  // indexed by lk_release

  bool operator==(const HflimiterParams&) const = default;
};

// Two enumeration codes and no switch of its own; both defaults are the first value, code 0.
struct ClipperHpParams {
  int32_t mode = kHighPowerKalmeric;
  int32_t filt = kHighPowerFir1;

  bool operator==(const ClipperHpParams&) const = default;
};

struct ClipperParams {
  bool on = true;

  bool operator==(const ClipperParams&) const = default;
};

struct LimiterParams {
  double drive_in = 8.4;
  double drive = -4;
  double base_drive = -4;
  double drive_min = -10;
  double drive_max = 10;
  bool driveless_on = false;
  double driveless = 0;
  int32_t clippermode = kClipperModeHighPower;
  // The default is code 1, not the first value, so a zero-filled record is not a default one.
  int32_t bandwidth = kBandwidth16k;

  bool operator==(const LimiterParams&) const = default;
};

struct MpxParams {
  bool mpxclip_on = false;
  bool embedpilot = false;
  double drive = 2.04;
  double base_drive = 0;
  // With the scale at 10, a setting of 50 percent means 5. The default 0 gives 0 whatever the
  // scale, and changing the scale shifts the effect of an unchanged percentage.
  double mpxclipping = 0;  // percent of mpxclipping_scale
  double mpxclipping_scale = 10;
  double stlim_start = 10;
  double stlim_ratio = 0.5;
  double stlim_max = 10;

  bool operator==(const MpxParams&) const = default;
};

struct MpxpwrParams {
  double target = 12;
  double standby = -18;
  double standby_release = 45;
  double standby_speed = 10;  // seconds
  double slowavg_attack = 3;
  double slowavg_release = 1620;
  // The fast and slow groups have the same five fields and the same defaults, both switched off;
  // they are set independently.
  bool fast_on = false;
  double fast_timeconst = 8;
  double fast_attack = 4;
  double fast_release = 8;
  double fast_offset = 0;
  bool slow_on = false;
  double slow_timeconst = 8;
  double slow_attack = 4;
  double slow_release = 8;
  double slow_offset = 0;

  bool operator==(const MpxpwrParams&) const = default;
};

struct R128Params {
  bool on = false;
  double target = -14;  // LUFS
  double attack = 0.7;
  double release = 0.4;

  bool operator==(const R128Params&) const = default;
};

// --- the tree -------------------------------------------------------------------------

struct ParamTree {
  // The writer's description in params/param_json.h promises the blocks in tree order, so keep
  // this sequence and the binding in step.
  SetupParams setup;
  AgcParams agc;
  AgcwideParams agcwide;
  TonefxParams tonefx;
  StereofxParams stereofx;
  BandexpParams bandexp;
  BandprocessParams bandprocess;
  BandlookParams bandlook;
  // From this block on, the JSON writers and change reports take the member key and handle the
  // member themselves; for the eight blocks above they work on the member's value. Among the
  // readers, those of bandlim, optidrive and clipper still take the value.
  BandlimParams bandlim;
  OptidriveParams optidrive;
  ParameqParams parameq;
  BassclipParams bassclip;
  HflimiterParams hflimiter;
  ClipperHpParams clipper_hp;
  ClipperParams clipper;
  LimiterParams limiter;
  MpxParams mpx;
  MpxpwrParams mpxpwr;
  R128Params r128;

  // Compares block by block and ends at the first unequal one. A single NaN anywhere makes a tree
  // unequal even to its own copy, so a change test built on == would then report a change each
  // time.
  bool operator==(const ParamTree&) const = default;
};

}  // namespace brelvox
