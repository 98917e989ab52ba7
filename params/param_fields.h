// Field tables of the parameter tree: member order, number formats, storage
// groups and enumeration texts of every block (params/json_record.h explains
// the tables). Storage members (Storage()) are those that presets and the
// state file carry and clients never see.
#pragma once

#include "params/json_record.h"
#include "params/param_tree.h"

namespace brelvox {

// --- enumerations ---------------------------------------------------------------------

inline constexpr EnumText kPresetModeTexts[] = {
    {"Kalmeric", "kalm"}, {"VD", "vd1"}, {"VD II", "vd2"}, {"VD III", "vd3"}, {"VD V", "vd5"}};
// An alias names its constant directly instead of relying on its place in a list, so "VD II/IV"
// reads as kPresetModeVd2 wherever it stands in this table.
inline constexpr EnumAlias kPresetModeAliases[] = {{"VD II/IV", kPresetModeVd2}};
// The two false values fill the positions between the texts and the aliases; tables without
// aliases leave these positions to their defaults. Being inline constexpr, the table is one object
// for all source files that include it.
inline constexpr EnumTexts kPresetModeEnum{"preset_mode", kPresetModeTexts, false, false, kPresetModeAliases};

// An entry carries two texts and no number, so its place in the list is what ties it to a value.
// Inserting a mode before "Gain" would shift the meaning of numbers already in use; new modes
// belong at the end.
inline constexpr EnumText kAutoattModeTexts[] = {{"Off", "off"}, {"Gain", "gain"}, {"Input", "input"}};
// Shared by both AGC blocks and by the separate autoatt_mode operations in
// params/param_blocks.cpp.
inline constexpr EnumTexts kAutoattModeEnum{"autoatt_mode", kAutoattModeTexts};

// Both texts of an entry are the same here, capital letter included.
inline constexpr EnumText kLimRelease3Texts[] = {{"Slow", "Slow"}, {"Medium", "Medium"}, {"Fast", "Fast"}};
// The three-step table, used for the release of OptidriveParams. It is not a subset of
// kLimReleaseEnum: "Fast" is the third entry here, but there it is the second text of the fifth
// entry, "Super Fast".
inline constexpr EnumTexts kLimRelease3Enum{"lim_release_3", kLimRelease3Texts};

inline constexpr EnumText kHflimKindTexts[] = {
    {"Hilbert", "hilbert"}, {"Lookahead", "lookahead"}, {"Clipper", "clipper"}};
// Used by the kind member of HflimiterParams.
inline constexpr EnumTexts kHflimKindEnum{"hflim_kind", kHflimKindTexts};

// Older names and the titles are read too.
inline constexpr EnumText kHfSectTexts[] = {{"mode1", "mode1"}, {"mode2", "mode2"}};
// Several texts may lead to one constant: "mode5" and "in O4" read as kHfSectMode1, while "mode3",
// "mode4" and "in O2 out O2" read as kHfSectMode2. The digit in an older name does not tell which
// mode it becomes, so the pairs have to be kept as they are. The field stores the constant alone,
// so the spelling that was read is not remembered.
inline constexpr EnumAlias kHfSectAliases[] = {{"mode5", kHfSectMode1},
                                               {"mode3", kHfSectMode2},
                                               {"mode4", kHfSectMode2},
                                               {"in O4", kHfSectMode1},
                                               {"in O2 out O2", kHfSectMode2}};
inline constexpr EnumTexts kHfSectEnum{"hfsect", kHfSectTexts, false, false, kHfSectAliases};

// The second text cannot be worked out from the first: "Medium Slow" gets an underscore, but
// "Medium Fast+" goes with "FastLow" and "Super Fast" with "Fast". Changing either text alters
// what is exchanged under that name.
inline constexpr EnumText kLimReleaseTexts[] = {{"Slow", "Slow"},
                                                {"Medium Slow", "Medium_Slow"},
                                                {"Medium Fast", "Medium_Fast"},
                                                {"Medium Fast+", "FastLow"},
                                                {"Super Fast", "Fast"}};
// The five-step table, used for lk_release of HflimiterParams.
inline constexpr EnumTexts kLimReleaseEnum{"lim_release", kLimReleaseTexts};

// "Kalmeric" goes with "kalmeric" here but with "kalm" in kPresetModeTexts, so the two tables
// cannot stand in for each other.
inline constexpr EnumText kHighPowerModeTexts[] = {{"Kalmeric", "kalmeric"}, {"Vandrelle II", "vd2"}};
inline constexpr EnumTexts kHighPowerModeEnum{"highpowermode", kHighPowerModeTexts};

// The titles are read too.
inline constexpr EnumText kHighPowerFiltTexts[] = {{"FIR1", "FIR1"}, {"FIR4", "FIR4"}};
// Both texts of each entry in kHighPowerFiltTexts are the short name, so the long titles exist
// nowhere but in this alias list. "1k1 sinc 2.0" reads as kHighPowerFir1.
inline constexpr EnumAlias kHighPowerFiltAliases[] = {{"1k1 sinc 2.0", kHighPowerFir1},
                                                      {"1k1 kayser 6.0", kHighPowerFir4}};
inline constexpr EnumTexts kHighPowerFiltEnum{"highpowerfilt", kHighPowerFiltTexts, false, false,
                                              kHighPowerFiltAliases};

inline constexpr EnumText kClipperModeTexts[] = {{"High Power", "highpower"}, {"Low Power", "lowpower"}};
inline constexpr EnumTexts kClipperModeEnum{"clippermode", kClipperModeTexts};

// The bandwidth is a choice between two texts, not a number with a range, so a further bandwidth
// needs an entry here. The second text of each entry has no space and no "Hz": "15 kHz" goes with
// "15k".
inline constexpr EnumText kBandwidthTexts[] = {{"15 kHz", "15k"}, {"16 kHz", "16k"}};
inline constexpr EnumTexts kBandwidthEnum{"bandwidth", kBandwidthTexts};

// --- the blocks -------------------------------------------------------------------------
// Number formats are {min, max, decimals}; both bounds are accepted.

template <>
struct JsonFields<SetupParams> {
  using S = SetupParams;
  // Each entry ties a JSON name to a struct member. The name is a separate text, so renaming the
  // struct member leaves the JSON name, and with it existing presets, unchanged. What follows the
  // member pointer sets the form: a number format, an integer range, an enumeration, or nothing,
  // as for gate_on. Storage() applies to its own entry alone: hd_preclip_on is hidden although its
  // neighbours are visible.
  static constexpr auto kList = FieldList(
      Field("gate_on", &S::gate_on),
      Field("gate", &S::gate, {-100, 0, 1}),
      Field("hp_on", &S::hp_on),
      Field("hp_freq", &S::hp_freq, {10, 200, 0}),
      Field("hp_out_on", &S::hp_out_on),
      Field("hp_out_freq", &S::hp_out_freq, {10, 200, 0}),
      Field("stereo_link", &S::stereo_link),
      Field("hd_preclip_on", &S::hd_preclip_on).Storage(),
      Field("agc_matricing", &S::agc_matricing),
      Field("band_matricing", &S::band_matricing),
      Field("agc_usewide", &S::agc_usewide),
      Field("changespeed", &S::changespeed, {0.1, 4, 1}),
      Field("smoothagc_on", &S::smoothagc_on),
      Field("smoothband_on", &S::smoothband_on),
      Field("preset_mode", &S::preset_mode, kPresetModeEnum).Storage(),
      Field("display_agc", &S::display_agc).Storage(),
      Field("display_tonefx", &S::display_tonefx).Storage(),
      Field("display_stereofx", &S::display_stereofx).Storage(),
      Field("display_bandexp", &S::display_bandexp).Storage(),
      Field("display_bandprocess", &S::display_bandprocess).Storage(),
      Field("display_bandlook", &S::display_bandlook).Storage(),
      Field("display_bandlim", &S::display_bandlim).Storage(),
      Field("display_bassclip", &S::display_bassclip).Storage(),
      Field("display_optidrive", &S::display_optidrive).Storage(),
      Field("display_agcattack", &S::display_agcattack).Storage(),
      Field("display_agcsustain", &S::display_agcsustain).Storage(),
      Field("display_bassfx", &S::display_bassfx).Storage(),
      Field("display_bass2fx", &S::display_bass2fx).Storage(),
      Field("display_treblefx", &S::display_treblefx).Storage(),
      Field("display_bandbrelvox", &S::display_bandbrelvox).Storage(),
      Field("display_bandattack", &S::display_bandattack).Storage(),
      Field("display_bandratio", &S::display_bandratio).Storage(),
      Field("display_bandsustain", &S::display_bandsustain).Storage(),
      Field("display_bandthickness", &S::display_bandthickness).Storage(),
      Field("display_bandmatricing", &S::display_bandmatricing).Storage(),
      Field("display_bdlk_fidelity", &S::display_bdlk_fidelity).Storage());
};

// An explicit specialization must be declared before the first use that would instantiate the
// template for the same type. Code that reads or writes AgcParams as a record therefore needs this
// header first.
template <>
struct JsonFields<AgcParams> {
  using S = AgcParams;
  // The decimals must be enough to show the minimum. avg_speed_gain starts at 0.01 and has two
  // decimals; with one, 0.01 would come out as 0.0 and lie below its own range. fidelity_speed
  // needs three for its 0.001. The stored limits attack_min and attack_max have the format of
  // attack, and release_min and release_max that of release, so each limit can take any value the
  // member itself can. Widening one range calls for widening the others.
  static constexpr auto kList = FieldList(
      Field("on", &S::on),
      Field("freq", &S::freq, {20, 22000, 0}),
      Field("hp_on", &S::hp_on).Storage(),
      Field("hp_freq", &S::hp_freq, {10, 200, 0}).Storage(),
      Field("gate_on", &S::gate_on),
      Field("gate", &S::gate, {-100, 0, 1}),
      Field("drive_on", &S::drive_on),
      Field("drive", &S::drive, {-30, 30, 1}),
      Field("threshold", &S::threshold, {-146, 16, 1}).Storage(),
      Field("postgain", &S::postgain, {-30, 50, 1}).Storage(),
      Field("ratio", &S::ratio, {0, 100, 1}).Storage(),
      Field("attack", &S::attack, {1, 32000, 0}),
      Field("release", &S::release, {1, 320, 1}),
      Field("sustain", &S::sustain, {0, 600, 1}),
      Field("autoatt_mode", &S::autoatt_mode, kAutoattModeEnum).Storage(),
      Field("autoatt_max", &S::autoatt_max, {1, 32000, 0}).Storage(),
      Field("autoatt_start", &S::autoatt_start, {0, 10, 1}).Storage(),
      Field("autoatt_stop", &S::autoatt_stop, {0, 30, 1}).Storage(),
      Field("autoatt_sym", &S::autoatt_sym).Storage(),
      Field("nbperiod", &S::nbperiod, IntRange{1, 10}).Storage(),
      Field("smooth_agc", &S::smooth_agc, IntRange{1, 10}).Storage(),
      Field("brelvox", &S::brelvox, {0, 10, 1}).Storage(),
      Field("avg_speed_gain", &S::avg_speed_gain, {0.01, 300, 2}).Storage(),
      Field("avg_speed_in", &S::avg_speed_in, {0.01, 300, 2}).Storage(),
      Field("ref_speed_in", &S::ref_speed_in, {0.01, 1, 2}).Storage(),
      Field("fidelity_on", &S::fidelity_on),
      Field("fidelity_speed", &S::fidelity_speed, {0.001, 60, 3}).Storage(),
      Field("fidelity", &S::fidelity, {0, 100, 1}),
      Field("attack_min", &S::attack_min, {1, 32000, 0}).Storage(),
      Field("attack_max", &S::attack_max, {1, 32000, 0}).Storage(),
      Field("release_min", &S::release_min, {1, 320, 1}).Storage(),
      Field("release_max", &S::release_max, {1, 320, 1}).Storage(),
      Field("sustain_max", &S::sustain_max, {0, 600, 1}).Storage(),
      Field("voicethres", &S::voicethres, {-30, 10, 1}),
      Field("peak_mode", &S::peak_mode),
      Field("stereo_link", &S::stereo_link));
};

// Holds the members of AgcParams except freq and the three fidelity members, with the same formats
// and the same storage marks.
template <>
struct JsonFields<AgcwideParams> {
  using S = AgcwideParams;
  // The two tables are independent, so a range changed in AgcParams does not carry over. A value
  // copied between the blocks fits as long as both are changed together; today a drive of -30 to
  // 30 is valid in each.
  static constexpr auto kList = FieldList(
      Field("on", &S::on),
      Field("hp_on", &S::hp_on).Storage(),
      Field("hp_freq", &S::hp_freq, {10, 200, 0}).Storage(),
      Field("gate_on", &S::gate_on),
      Field("gate", &S::gate, {-100, 0, 1}),
      Field("drive_on", &S::drive_on),
      Field("drive", &S::drive, {-30, 30, 1}),
      Field("threshold", &S::threshold, {-146, 16, 1}).Storage(),
      Field("postgain", &S::postgain, {-30, 50, 1}).Storage(),
      Field("ratio", &S::ratio, {0, 100, 1}).Storage(),
      Field("attack", &S::attack, {1, 32000, 0}),
      Field("release", &S::release, {1, 320, 1}),
      Field("sustain", &S::sustain, {0, 600, 1}),
      Field("autoatt_mode", &S::autoatt_mode, kAutoattModeEnum).Storage(),
      Field("autoatt_max", &S::autoatt_max, {1, 32000, 0}).Storage(),
      Field("autoatt_start", &S::autoatt_start, {0, 10, 1}).Storage(),
      Field("autoatt_stop", &S::autoatt_stop, {0, 30, 1}).Storage(),
      Field("autoatt_sym", &S::autoatt_sym).Storage(),
      Field("nbperiod", &S::nbperiod, IntRange{1, 10}).Storage(),
      Field("smooth_agc", &S::smooth_agc, IntRange{1, 10}).Storage(),
      Field("brelvox", &S::brelvox, {0, 10, 1}).Storage(),
      Field("avg_speed_gain", &S::avg_speed_gain, {0.01, 300, 2}).Storage(),
      Field("avg_speed_in", &S::avg_speed_in, {0.01, 300, 2}).Storage(),
      Field("ref_speed_in", &S::ref_speed_in, {0.01, 1, 2}).Storage(),
      Field("attack_min", &S::attack_min, {1, 32000, 0}).Storage(),
      Field("attack_max", &S::attack_max, {1, 32000, 0}).Storage(),
      Field("release_min", &S::release_min, {1, 320, 1}).Storage(),
      Field("release_max", &S::release_max, {1, 320, 1}).Storage(),
      Field("sustain_max", &S::sustain_max, {0, 600, 1}).Storage(),
      Field("voicethres", &S::voicethres, {-30, 10, 1}),
      Field("peak_mode", &S::peak_mode),
      Field("stereo_link", &S::stereo_link));
};

// The bass and bass2 groups mirror each other member by member, in format and in storage mark, so
// a change to one normally belongs in both.
template <>
struct JsonFields<TonefxParams> {
  using S = TonefxParams;
  // Clients get the switches and main amounts, such as bass_gain and treble_value, while the
  // matching bass_gain_max and treble_value_max are stored only. Each pair shares the range 0 to
  // 20, so the stored maximum can reach as far as the visible value. The JSON name eq_Q keeps its
  // capital letter.
  static constexpr auto kList = FieldList(
      Field("on", &S::on),
      Field("eq_on", &S::eq_on),
      Field("eq_freq", &S::eq_freq, {20, 22000, 0}),
      Field("eq_Q", &S::eq_Q, {0.01, 60, 2}),
      Field("eq_gain", &S::eq_gain, {-20, 20, 1}),
      Field("bass_on", &S::bass_on),
      Field("bass_gain", &S::bass_gain, {0, 20, 1}),
      Field("bass_gain_max", &S::bass_gain_max, {0, 20, 1}).Storage(),
      Field("bass_freq", &S::bass_freq, {10, 20000, 0}).Storage(),
      Field("bass_fix_mode", &S::bass_fix_mode).Storage(),
      Field("bass_efficiency", &S::bass_efficiency, {0, 100, 1}).Storage(),
      Field("bass_threshold", &S::bass_threshold, {-60, 60, 1}).Storage(),
      Field("bass_attack", &S::bass_attack, {0.01, 320, 2}).Storage(),
      Field("bass_release", &S::bass_release, {0.01, 320, 2}).Storage(),
      Field("bass2_on", &S::bass2_on),
      Field("bass2_gain", &S::bass2_gain, {0, 20, 1}),
      Field("bass2_gain_max", &S::bass2_gain_max, {0, 20, 1}).Storage(),
      Field("bass2_freq", &S::bass2_freq, {10, 20000, 0}).Storage(),
      Field("bass2_fix_mode", &S::bass2_fix_mode).Storage(),
      Field("bass2_efficiency", &S::bass2_efficiency, {0, 100, 1}).Storage(),
      Field("bass2_threshold", &S::bass2_threshold, {-60, 60, 1}).Storage(),
      Field("bass2_attack", &S::bass2_attack, {0.01, 320, 2}).Storage(),
      Field("bass2_release", &S::bass2_release, {0.01, 320, 2}).Storage(),
      Field("treble_on", &S::treble_on),
      Field("treble_value", &S::treble_value, {0, 20, 1}),
      Field("treble_value_max", &S::treble_value_max, {0, 20, 1}).Storage(),
      Field("treble_range", &S::treble_range, {0, 100, 1}).Storage());
};

// Of the enh, lim and clean groups, the last is entirely storage, its switch included.
template <>
struct JsonFields<StereofxParams> {
  using S = StereofxParams;
  // Similar names do not imply similar scales. enh_threshold runs from -100 to 0 but lim_threshold
  // from 0 to 100, so 0 is the one value they share. An attack of 0.5 fits enh_attack, which
  // starts at 0.01, but lies below lim_attack, which holds whole numbers from 1.
  static constexpr auto kList = FieldList(
      Field("on", &S::on),
      Field("enh_on", &S::enh_on),
      Field("enh_width", &S::enh_width, {0, 100, 1}),
      Field("enh_attack", &S::enh_attack, {0.01, 100, 2}).Storage(),
      Field("enh_release", &S::enh_release, {0.01, 100, 2}).Storage(),
      Field("enh_threshold", &S::enh_threshold, {-100, 0, 1}).Storage(),
      Field("enh_thresLR", &S::enh_thresLR, {-100, 0, 1}).Storage(),
      Field("lim_on", &S::lim_on),
      Field("lim_threshold", &S::lim_threshold, {0, 100, 1}),
      Field("lim_attack", &S::lim_attack, {1, 32000, 0}).Storage(),
      Field("lim_release", &S::lim_release, {0.01, 320, 2}).Storage(),
      Field("clean_on", &S::clean_on).Storage(),
      Field("clean_threshold", &S::clean_threshold, {0, 100, 1}).Storage(),
      Field("clean_release", &S::clean_release, {0.01, 320, 2}).Storage());
};

// The down and up halves have separate switches and largely the same formats, but they are not
// marked alike: down_ratio is stored only, while up_ratio is visible.
template <>
struct JsonFields<BandexpParams> {
  using S = BandexpParams;
  // The limits point in opposite directions: down_min runs from -90 to 0 and up_max from 0 to 20,
  // so both can be 0 but neither can cross to the other side. The attacks keep one decimal here,
  // so 12.5 can be held, while the attack of AgcParams with the same bounds has none.
  static constexpr auto kList = FieldList(
      Field("on", &S::on),
      Field("down_on", &S::down_on),
      Field("matrix_on", &S::matrix_on),
      Field("stereo_link", &S::stereo_link),
      Field("up_on", &S::up_on),
      Field("drive_on", &S::drive_on),
      Field("drive", &S::drive, {-20, 20, 1}),
      Field("postgain", &S::postgain, {-20, 20, 1}).Storage(),
      Field("down_thres", &S::down_thres, {-60, 0, 1}),
      Field("down_ratio", &S::down_ratio, {0, 100, 1}).Storage(),
      Field("down_attack", &S::down_attack, {1, 32000, 1}),
      Field("down_release", &S::down_release, {0.1, 6400, 1}),
      Field("down_sustain_on", &S::down_sustain_on),
      Field("down_sustain", &S::down_sustain, {0, 2000, 1}),
      Field("down_min", &S::down_min, {-90, 0, 1}),
      Field("up_thres", &S::up_thres, {-60, 0, 1}),
      Field("up_ratio", &S::up_ratio, {0, 100, 1}),
      Field("up_attack", &S::up_attack, {1, 32000, 1}),
      Field("up_release", &S::up_release, {0.1, 6400, 1}),
      Field("up_sustain_on", &S::up_sustain_on),
      Field("up_sustain", &S::up_sustain, {0, 2000, 1}),
      Field("up_max", &S::up_max, {0, 20, 1}),
      Field("up_max_comp", &S::up_max_comp).Storage());
};

// Several members share a name with AgcParams but not its range: attack ends at 5000 instead of
// 32000, and nbperiod at 6 instead of 10. An AGC value is therefore not always valid here.
template <>
struct JsonFields<BandprocessParams> {
  using S = BandprocessParams;
  // attack, voiceattack, attack_min and attack_max share one format, as do release, release_min
  // and release_max; they should change together. threshold covers -6 to 6 and is visible, while
  // base_thres covers -140 to 10 and is stored only. The brelvox value, hidden in the AGC blocks,
  // is visible here and has its own switch. listen starts at 0, unlike the other integer ranges of
  // this block.
  static constexpr auto kList = FieldList(
      Field("on", &S::on),
      Field("freq", &S::freq, {20, 22000, 0}),
      Field("gate_on", &S::gate_on),
      Field("gate_to_avg", &S::gate_to_avg).Storage(),
      Field("gate", &S::gate, {-100, 0, 1}),
      Field("fidelity_on", &S::fidelity_on),
      Field("fidelity_speed", &S::fidelity_speed, {0.001, 60, 3}).Storage(),
      Field("fidelity", &S::fidelity, {0, 100, 1}),
      Field("fidelity_minmax_gain", &S::fidelity_minmax_gain, {0, 20, 1}).Storage(),
      Field("peak_mode", &S::peak_mode),
      Field("drive_on", &S::drive_on),
      Field("drive", &S::drive, {-30, 30, 1}),
      Field("threshold_on", &S::threshold_on),
      Field("threshold", &S::threshold, {-6, 6, 1}),
      Field("base_thres", &S::base_thres, {-140, 10, 1}).Storage(),
      Field("postgain", &S::postgain, {0, 40, 1}).Storage(),
      Field("ratio", &S::ratio, {0, 100, 1}),
      Field("attack", &S::attack, {1, 5000, 0}),
      Field("release", &S::release, {0.1, 6400, 1}),
      Field("releasesustain", &S::releasesustain, {0, 200, 2}),
      Field("sustain_on", &S::sustain_on),
      Field("sustain", &S::sustain, {0, 600, 1}),
      Field("nbperiod", &S::nbperiod, IntRange{1, 6}).Storage(),
      Field("smooth_band", &S::smooth_band, IntRange{1, 6}).Storage(),
      Field("brelvox_on", &S::brelvox_on),
      Field("brelvox", &S::brelvox, {0, 15, 1}),
      Field("mix_on", &S::mix_on),
      Field("mix", &S::mix, {-16, 16, 1}),
      Field("avg_speed_gain", &S::avg_speed_gain, {0.01, 300, 2}).Storage(),
      Field("voicethres", &S::voicethres, {-10, 10, 1}),
      Field("voiceattack_on", &S::voiceattack_on),
      Field("voiceattack", &S::voiceattack, {1, 5000, 0}),
      Field("voicemix", &S::voicemix, {-10, 10, 1}),
      Field("attack_min", &S::attack_min, {1, 5000, 0}).Storage(),
      Field("attack_max", &S::attack_max, {1, 5000, 0}).Storage(),
      Field("release_min", &S::release_min, {0.1, 6400, 1}).Storage(),
      Field("release_max", &S::release_max, {0.1, 6400, 1}).Storage(),
      Field("listen", &S::listen, IntRange{0, 6}).Storage(),
      Field("stereo_link", &S::stereo_link));
};

// Unlike BandprocessParams, this block has no separate switches for drive, threshold or mix.
template <>
struct JsonFields<BandlookParams> {
  using S = BandlookParams;
  // The release and its limits are whole numbers from 1 to 32000, whereas AgcParams keeps release
  // between 1 and 320 with one decimal. A release of 1000 is valid here and out of range there,
  // and 2.5 is the other way round.
  static constexpr auto kList = FieldList(
      Field("on", &S::on),
      Field("drive", &S::drive, {-10, 10, 1}),
      Field("base_drive", &S::base_drive, {-20, 20, 1}).Storage(),
      Field("threshold", &S::threshold, {-20, 20, 1}),
      Field("base_thres", &S::base_thres, {-30, 0, 1}).Storage(),
      Field("latency", &S::latency, {0.5, 15, 1}).Storage(),
      Field("attack", &S::attack, {1, 32000, 0}),
      Field("release", &S::release, {1, 32000, 0}),
      Field("mix", &S::mix, {-20, 20, 1}),
      Field("factor", &S::factor, {1, 8, 1}).Storage(),
      Field("fidelity_on", &S::fidelity_on),
      Field("fidelity", &S::fidelity, {0, 100, 1}),
      Field("attack_min", &S::attack_min, {1, 32000, 0}).Storage(),
      Field("attack_max", &S::attack_max, {1, 32000, 0}).Storage(),
      Field("release_min", &S::release_min, {1, 32000, 0}).Storage(),
      Field("release_max", &S::release_max, {1, 32000, 0}).Storage(),
      Field("stereo_link", &S::stereo_link));
};

// The drive, threshold and mix each have an on switch beside them, so a value stays in the JSON
// while its switch is off.
template <>
struct JsonFields<BandlimParams> {
  using S = BandlimParams;
  // listen ends at 3 here but at 6 in BandprocessParams, so the two selections cannot be exchanged
  // freely. base_thres and postgain are stored only, though both have a wider range than the
  // visible threshold.
  static constexpr auto kList = FieldList(
      Field("on", &S::on),
      Field("freq", &S::freq, {20, 22000, 0}),
      Field("drive_on", &S::drive_on),
      Field("drive", &S::drive, {-30, 30, 1}),
      Field("threshold_on", &S::threshold_on),
      Field("threshold", &S::threshold, {-6, 6, 1}),
      Field("base_thres", &S::base_thres, {-30, 30, 1}).Storage(),
      Field("postgain", &S::postgain, {-30, 30, 1}).Storage(),
      Field("mix_on", &S::mix_on),
      Field("mix", &S::mix, {-6, 6, 1}),
      Field("fidelity_on", &S::fidelity_on),
      Field("fidelity_speed", &S::fidelity_speed, {0.001, 60, 3}).Storage(),
      Field("fidelity", &S::fidelity, {0, 100, 1}),
      Field("listen", &S::listen, IntRange{0, 3}).Storage());
};

// Clients see four members: on, drive_on, drive and release. The rest, including the whole
// equalizer group, travels with presets and the state file.
template <>
struct JsonFields<OptidriveParams> {
  using S = OptidriveParams;
  // release is one of the texts of kLimRelease3Enum, not a number as in the band blocks; the
  // number beside it is rel_tab, which is stored only. The eq members have the formats used in
  // TonefxParams and ParameqParams but are hidden here.
  static constexpr auto kList = FieldList(
      Field("on", &S::on),
      Field("drive_on", &S::drive_on),
      Field("drive", &S::drive, {-20, 20, 1}),
      Field("base_drive", &S::base_drive, {-20, 20, 1}).Storage(),
      Field("threshold", &S::threshold, {-20, 20, 1}).Storage(),
      Field("base_thres", &S::base_thres, {-20, 20, 1}).Storage(),
      Field("postgain", &S::postgain, {-20, 20, 1}).Storage(),
      Field("latency", &S::latency, {0.5, 5, 1}).Storage(),
      Field("attack", &S::attack, {1, 32000, 0}).Storage(),
      Field("release", &S::release, kLimRelease3Enum),
      Field("factor", &S::factor, {1, 8, 1}).Storage(),
      Field("rel_tab", &S::rel_tab, {1, 32000, 0}).Storage(),
      Field("eq_on", &S::eq_on).Storage(),
      Field("eq_freq", &S::eq_freq, {20, 22000, 0}).Storage(),
      Field("eq_Q", &S::eq_Q, {0.01, 60, 2}).Storage(),
      Field("eq_gain", &S::eq_gain, {-20, 20, 1}).Storage());
};

// No member is marked as storage, so clients see the same members that presets carry.
template <>
struct JsonFields<ParameqParams> {
  using S = ParameqParams;
  // A new member that clients should not see has to be marked explicitly, since an entry is
  // visible unless Storage() is added.
  static constexpr auto kList = FieldList(
      Field("on", &S::on),
      Field("eq_on", &S::eq_on),
      Field("eq_freq", &S::eq_freq, {20, 22000, 0}),
      Field("eq_Q", &S::eq_Q, {0.01, 60, 2}),
      Field("eq_gain", &S::eq_gain, {-20, 20, 1}));
};

// Clients see on, drive and threshold.
template <>
struct JsonFields<BassclipParams> {
  using S = BassclipParams;
  // drive and threshold each have a stored base member with a wider range: drive covers -10 to 10
  // and base_drive -30 to 30, threshold -8 to 8 and base_thres -50 to 10.
  static constexpr auto kList = FieldList(
      Field("on", &S::on),
      Field("freq", &S::freq, {20, 22000, 0}).Storage(),
      Field("drive", &S::drive, {-10, 10, 1}),
      Field("base_drive", &S::base_drive, {-30, 30, 1}).Storage(),
      Field("threshold", &S::threshold, {-8, 8, 1}),
      Field("base_thres", &S::base_thres, {-50, 10, 1}).Storage(),
      Field("postgain", &S::postgain, {-30, 30, 1}).Storage(),
      Field("highorder", &S::highorder).Storage());
};

// Even the on switch is stored only. Clients see threshold, user_postgain and lk_postgain, so they
// cannot tell from this block whether it is switched on.
template <>
struct JsonFields<HflimiterParams> {
  using S = HflimiterParams;
  // freq uses another scale than in the other blocks: it runs from 0.1 to 22 with one decimal, not
  // from 20 to 22000 in whole numbers. 15.5 fits here, while 15000 is far outside. lk_release is a
  // text from the five-step table, and lk_rel_tab is a plain number.
  static constexpr auto kList = FieldList(
      Field("on", &S::on).Storage(),
      Field("kind", &S::kind, kHflimKindEnum).Storage(),
      Field("freq", &S::freq, {0.1, 22, 1}).Storage(),
      Field("hfsect", &S::hfsect, kHfSectEnum).Storage(),
      Field("drive", &S::drive, {-20, 20, 1}).Storage(),
      Field("threshold", &S::threshold, {-10, 10, 1}),
      Field("base_thres", &S::base_thres, {-30, 30, 1}).Storage(),
      Field("postgain", &S::postgain, {-20, 20, 1}).Storage(),
      Field("user_postgain", &S::user_postgain, {-4, 4, 1}),
      Field("hfthresholdcontrol", &S::hfthresholdcontrol).Storage(),
      Field("lk_drive", &S::lk_drive, {-20, 20, 1}).Storage(),
      Field("lk_base_drive", &S::lk_base_drive, {-20, 20, 1}).Storage(),
      Field("lk_thres", &S::lk_thres, {-20, 20, 1}).Storage(),
      Field("lk_len", &S::lk_len, {0.5, 5, 1}).Storage(),
      Field("lk_attack", &S::lk_attack, {1, 32000, 0}).Storage(),
      Field("lk_release", &S::lk_release, kLimReleaseEnum).Storage(),
      Field("lk_postgain", &S::lk_postgain, {-10, 10, 1}),
      Field("lk_rel_tab", &S::lk_rel_tab, {1, 32000, 0}).Storage());
};

// Both members are enumerations, so this block holds no number format.
template <>
struct JsonFields<ClipperHpParams> {
  using S = ClipperHpParams;
  // mode is visible and filt is stored only. The filt texts accept the long titles as well,
  // through kHighPowerFiltAliases.
  static constexpr auto kList = FieldList(Field("mode", &S::mode, kHighPowerModeEnum),
                                          Field("filt", &S::filt, kHighPowerFiltEnum).Storage());
};

// The single member is stored only, so this block has nothing to show to clients.
template <>
struct JsonFields<ClipperParams> {
  // The block is still a record with a named member, not a bare value, so further members can be
  // added without changing the form of existing presets.
  static constexpr auto kList = FieldList(Field("on", &ClipperParams::on).Storage());
};

// drive_min and drive_max are stored only, while the drive whose range they split is visible.
template <>
struct JsonFields<LimiterParams> {
  using S = LimiterParams;
  // The ranges of drive_min, -10 to 0, and drive_max, 0 to 10, meet at 0. A minimum within its
  // range therefore cannot exceed a maximum within its own: -4 and 6 are possible, 2 and 1 are
  // not. Together they cover exactly the range of drive, so widening drive means widening both.
  // bandwidth and clippermode are enumerations.
  static constexpr auto kList = FieldList(
      Field("drive_in", &S::drive_in, {-30, 30, 1}).Storage(),
      Field("drive", &S::drive, {-10, 10, 1}),
      Field("base_drive", &S::base_drive, {-20, 12, 1}).Storage(),
      Field("drive_min", &S::drive_min, {-10, 0, 1}).Storage(),
      Field("drive_max", &S::drive_max, {0, 10, 1}).Storage(),
      Field("driveless_on", &S::driveless_on),
      Field("driveless", &S::driveless, {-4, 0, 1}),
      Field("clippermode", &S::clippermode, kClipperModeEnum).Storage(),
      Field("bandwidth", &S::bandwidth, kBandwidthEnum));
};

// There is no plain on member; the switches are mpxclip_on and embedpilot.
template <>
struct JsonFields<MpxParams> {
  using S = MpxParams;
  // stlim_ratio runs from 0 to 1 with one decimal, which leaves eleven steps: 0.2 and 0.3 can be
  // told apart, but 0.25 cannot be expressed. The three stlim members are stored only, as are
  // base_drive and mpxclipping_scale.
  static constexpr auto kList = FieldList(
      Field("mpxclip_on", &S::mpxclip_on),
      Field("embedpilot", &S::embedpilot),
      Field("drive", &S::drive, {0, 6, 1}),
      Field("base_drive", &S::base_drive, {-20, 20, 1}).Storage(),
      Field("mpxclipping", &S::mpxclipping, {0, 100, 1}),
      Field("mpxclipping_scale", &S::mpxclipping_scale, {-20, 20, 1}).Storage(),
      Field("stlim_start", &S::stlim_start, {0, 10, 1}).Storage(),
      Field("stlim_ratio", &S::stlim_ratio, {0, 1, 1}).Storage(),
      Field("stlim_max", &S::stlim_max, {0, 10, 1}).Storage());
};

// Clients see target and standby. The fast and slow groups have the same members with the same
// formats, so a change to one usually belongs in the other.
template <>
struct JsonFields<MpxpwrParams> {
  using S = MpxpwrParams;
  // standby lies between -30 and -10, so 0 is not a valid value and a zeroed field would be out of
  // range. The attack and release members of both groups start at 0, while standby_speed starts at
  // 0.001 and so can never be 0. target has two decimals, finer than the single decimal of the
  // offsets.
  static constexpr auto kList = FieldList(
      Field("target", &S::target, {-3, 12, 2}),
      Field("standby", &S::standby, {-30, -10, 1}),
      Field("standby_release", &S::standby_release, {0, 60, 3}).Storage(),
      Field("standby_speed", &S::standby_speed, {0.001, 60, 3}).Storage(),
      Field("slowavg_attack", &S::slowavg_attack, {1, 3600, 1}).Storage(),
      Field("slowavg_release", &S::slowavg_release, {1, 3600, 1}).Storage(),
      Field("fast_on", &S::fast_on).Storage(),
      Field("fast_timeconst", &S::fast_timeconst, {1, 3600, 1}).Storage(),
      Field("fast_attack", &S::fast_attack, {0, 60, 3}).Storage(),
      Field("fast_release", &S::fast_release, {0, 60, 3}).Storage(),
      Field("fast_offset", &S::fast_offset, {-3, 3, 1}).Storage(),
      Field("slow_on", &S::slow_on).Storage(),
      Field("slow_timeconst", &S::slow_timeconst, {1, 3600, 1}).Storage(),
      Field("slow_attack", &S::slow_attack, {0, 60, 3}).Storage(),
      Field("slow_release", &S::slow_release, {0, 60, 3}).Storage(),
      Field("slow_offset", &S::slow_offset, {-3, 3, 1}).Storage());
};

// on and target are visible, the two time members are stored only.
template <>
struct JsonFields<R128Params> {
  using S = R128Params;
  // attack and release have two decimals to match their minimum of 0.01.
  static constexpr auto kList = FieldList(Field("on", &S::on),
                                          Field("target", &S::target, {-70, 0, 1}),
                                          Field("attack", &S::attack, {0.01, 10, 2}).Storage(),
                                          Field("release", &S::release, {0.01, 10, 2}).Storage());
};

// --- the tree ---------------------------------------------------------------------------
// One member per block; a block reader's failure is kept as a detail under
// BindContinueOnError and the next block is read.

template <>
struct JsonFields<ParamTree> {
  using T = ParamTree;
  // The members are records themselves, each with its own table above. No entry is marked as
  // storage; what clients see is decided inside each block. A new block needs a member in
  // ParamTree, a table above this one and an entry here. The names become the keys of the tree's
  // object, so "clipper_hp" and "clipper" are separate members, and renaming one would keep
  // existing presets from finding their block.
  static constexpr auto kList = FieldList(
      Field("setup", &T::setup), Field("agc", &T::agc), Field("agcwide", &T::agcwide),
      Field("tonefx", &T::tonefx), Field("stereofx", &T::stereofx), Field("bandexp", &T::bandexp),
      Field("bandprocess", &T::bandprocess), Field("bandlook", &T::bandlook), Field("bandlim", &T::bandlim),
      Field("optidrive", &T::optidrive), Field("parameq", &T::parameq), Field("bassclip", &T::bassclip),
      Field("hflimiter", &T::hflimiter), Field("clipper_hp", &T::clipper_hp), Field("clipper", &T::clipper),
      Field("limiter", &T::limiter), Field("mpx", &T::mpx), Field("mpxpwr", &T::mpxpwr),
      Field("r128", &T::r128));
};

}  // namespace brelvox
