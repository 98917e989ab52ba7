// The factory preset table.
//
// Each row gives a preset's name, display name, family, tag and five telling
// values. Only "Kalmeric - Natural" is known value by value; every other
// preset is derived from its name by one rule, not tuned by ear:
//   1. The block: "Kalmeric" presets start from Natural's block (NaturalBlock),
//      the other families from the default block with Natural's tone
//      equaliser frequencies and Qs.
//   2. The row's five values, the family values and the name rules
//      (FamilyAndNameRules).
//   3. The sound family, the first word of the name found in kSoundFamilies
//      (none: "Natural", all zero), adds its EQ tilt (half at 3 kHz, whole at
//      11 kHz), bass, band drive (bands 1-2, 3-4, 5-6) and stereo width.
//   4. The strength, the sum of the strength words of kStrengthWords, the last
//      number word 1 to 4 (n - 1) and a version "vN" (N - 1), takes per step:
//      AGC release x1.5 (faster), AGC drive +1 dB, final clipper drive
//      +1.5 dB and band drive +0.5 dB (loudness).
//   5. Qualifiers: the series "NW16", "NW19", "NW34" add 0, 0.5 and 1 dB of
//      band drive; "Revelation" adds 0.5 dB of tilt and 4 of width;
//      "0 dBr" starts the final clipper drive from 0 dB; outside "Kalmeric"
//      the wide-band AGC leads unless the name says "2B AGC".
// Every value is then clamped to its field's range and rounded to its
// decimals, so that a stored copy of a preset reads back the same. Natural
// itself has no family, strength or qualifier word, so its block stays as
// specified. The tests check that every preset sounds different and that the
// loudness rises with the strength within each family.
#include "presets/factory_presets.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <tuple>

#include "core/ascii.h"
#include "params/json_primitives.h"
#include "params/param_fields.h"

namespace brelvox {
namespace {

constexpr const char* kKalmeric = "Kalmeric";
constexpr const char* kVandrelle2 = "Vandrelle II";
constexpr const char* kVandrelle3 = "Vandrelle III";
constexpr const char* kVandrelle4 = "Vandrelle IV";

struct FactoryRow {
  const char* name;
  const char* displayname;  // empty outside "Kalmeric"
  const char* library;
  const char* tag;  // empty: no tag
  int32_t preset_mode;
  int32_t autoatt_mode;  // of agc
  int32_t kind;          // of hflimiter
  int32_t clippermode;   // of limiter
  int32_t bandwidth;     // of limiter
};

constexpr int32_t kKalm = kPresetModeKalmeric;
constexpr int32_t kVd2 = kPresetModeVd2;
constexpr int32_t kVd3 = kPresetModeVd3;
constexpr int32_t kOff = kAutoattOff;
constexpr int32_t kGain = kAutoattGain;
constexpr int32_t kInput = kAutoattInput;
constexpr int32_t kHilbert = kHflimHilbert;
constexpr int32_t kClip = kHflimClipper;
constexpr int32_t kHigh = kClipperModeHighPower;
constexpr int32_t kLow = kClipperModeLowPower;
constexpr int32_t k15 = kBandwidth15k;
constexpr int32_t k16 = kBandwidth16k;

// clang-format off
constexpr FactoryRow kRows[kFactoryPresetCount] = {
    {"Kalmeric - AC Loud", "AC Loud", kKalmeric, "", kKalm, kGain, kHilbert, kHigh, k15},
    {"Kalmeric - AC", "AC", kKalmeric, "", kKalm, kGain, kHilbert, kHigh, k15},
    {"Kalmeric - AC Soft", "AC Soft", kKalmeric, "", kKalm, kGain, kHilbert, kHigh, k15},
    {"Kalmeric - All Program Loud", "All Program Loud", kKalmeric, "", kKalm, kGain, kHilbert, kHigh, k15},
    {"Kalmeric - All Program", "All Program", kKalmeric, "", kKalm, kGain, kHilbert, kHigh, k15},
    {"Kalmeric - CHR 1", "CHR 1", kKalmeric, "", kKalm, kGain, kHilbert, kHigh, k15},
    {"Kalmeric - CHR 2", "CHR 2", kKalmeric, "", kKalm, kGain, kHilbert, kHigh, k15},
    {"Kalmeric - CHR 3", "CHR 3", kKalmeric, "", kKalm, kGain, kHilbert, kHigh, k15},
    {"Kalmeric - Classical Leveled (6B Only)", "Classical Leveled (6B Only)", kKalmeric, "", kKalm, kGain, kHilbert, kHigh, k15},
    {"Kalmeric - Classical Purist (6B Only)", "Classical Purist (6B Only)", kKalmeric, "", kKalm, kGain, kHilbert, kHigh, k15},
    {"Kalmeric - Classical Purist Leveld (6B Only)", "Classical Purist Leveld (6B Only)", kKalmeric, "", kKalm, kGain, kHilbert, kHigh, k15},
    {"Kalmeric - Country", "Country", kKalmeric, "", kKalm, kGain, kHilbert, kHigh, k15},
    {"Kalmeric - Country Soft", "Country Soft", kKalmeric, "", kKalm, kGain, kHilbert, kHigh, k15},
    {"Kalmeric - Dance - Electro Loud", "Dance - Electro Loud", kKalmeric, "", kKalm, kGain, kHilbert, kHigh, k15},
    {"Kalmeric - Dance - Electro", "Dance - Electro", kKalmeric, "", kKalm, kGain, kHilbert, kHigh, k15},
    {"Kalmeric - Jazz Hot", "Jazz Hot", kKalmeric, "", kKalm, kGain, kHilbert, kHigh, k15},
    {"Kalmeric - Jazz Soft", "Jazz Soft", kKalmeric, "", kKalm, kGain, kHilbert, kHigh, k15},
    {"Kalmeric - Natural loud", "Natural loud", kKalmeric, "", kKalm, kGain, kHilbert, kHigh, k15},
    {"Kalmeric - Natural", "Natural", kKalmeric, "", kKalm, kGain, kHilbert, kHigh, k15},
    {"Kalmeric - Plutonic! 1", "Plutonic! 1", kKalmeric, "", kKalm, kGain, kHilbert, kHigh, k15},
    {"Kalmeric - Plutonic! 2", "Plutonic! 2", kKalmeric, "", kKalm, kGain, kHilbert, kHigh, k15},
    {"Kalmeric - Plutonic! 3", "Plutonic! 3", kKalmeric, "", kKalm, kGain, kHilbert, kHigh, k15},
    {"Kalmeric - Plutonic! 4", "Plutonic! 4", kKalmeric, "", kKalm, kGain, kHilbert, kHigh, k15},
    {"Kalmeric - Rock hot", "Rock hot", kKalmeric, "", kKalm, kGain, kHilbert, kHigh, k15},
    {"Kalmeric - Rock", "Rock", kKalmeric, "", kKalm, kGain, kHilbert, kHigh, k15},
    {"VD II - NW16 - Classical", "", kVandrelle2, "NW16", kVd2, kOff, kHilbert, kHigh, k16},
    {"VD II - NW16 - Classical Purist", "", kVandrelle2, "NW16", kVd2, kOff, kHilbert, kHigh, k16},
    {"VD II - NW16 - Deep", "", kVandrelle2, "NW16", kVd2, kOff, kHilbert, kHigh, k16},
    {"VD II - NW16 - Deep & Loud", "", kVandrelle2, "NW16", kVd2, kOff, kHilbert, kHigh, k16},
    {"VD II - NW16 - High density 1", "", kVandrelle2, "NW16", kVd2, kOff, kHilbert, kHigh, k16},
    {"VD II - NW16 - Natural", "", kVandrelle2, "NW16", kVd2, kOff, kHilbert, kHigh, k16},
    {"VD II - NW 19 - Country 2", "", kVandrelle2, "NW19", kVd2, kOff, kHilbert, kHigh, k16},
    {"VD II - NW 19 - Jazz Exp Thunder 1", "", kVandrelle2, "NW19", kVd2, kGain, kHilbert, kHigh, k16},
    {"VD II - NW 19 - Jazz Hot v2", "", kVandrelle2, "NW19", kVd2, kOff, kHilbert, kHigh, k16},
    {"VD II - NW19 - Jazz v1", "", kVandrelle2, "", kVd2, kOff, kHilbert, kHigh, k16},
    {"VD II - NW 19 - Metal 1", "", kVandrelle2, "NW19", kVd2, kOff, kHilbert, kHigh, k16},
    {"VD II - NW 19 - Metal 1 (2B AGC)", "", kVandrelle2, "NW19", kVd2, kOff, kHilbert, kHigh, k16},
    {"VD II - NW 19 - Natural", "", kVandrelle2, "NW19", kVd2, kOff, kHilbert, kHigh, k16},
    {"VD II - NW 19 - Open Sound (2B AGC)", "", kVandrelle2, "NW19", kVd2, kOff, kHilbert, kHigh, k16},
    {"VD II - NW 19 - Pour Tramesk 3 - Exp Thunder - AGC Wide 2 (le bon !)", "", kVandrelle2, "NW19", kVd2, kGain, kHilbert, kHigh, k16},
    {"VD II - NW 19 - Rap US 1", "", kVandrelle2, "NW19", kVd2, kOff, kHilbert, kHigh, k16},
    {"VD II - NW 19 - the thunder v1", "", kVandrelle2, "NW19", kVd2, kGain, kHilbert, kHigh, k16},
    {"VD II - NW34 - 0 dBr - PUNCH FULL", "", kVandrelle2, "NW34", kVd2, kGain, kHilbert, kLow, k16},
    {"VD II - NW34 - PUNCH FULL", "", kVandrelle2, "NW34", kVd2, kGain, kHilbert, kLow, k16},
    {"VD III - 2x6 - BASE - HF V3", "", kVandrelle3, "", kVd3, kInput, kHilbert, kLow, k15},
    {"VD II - 3x6 - Base 1", "", kVandrelle2, "", kVd2, kInput, kClip, kLow, k15},
    {"VD III - 3x6 - Beautiful 1", "", kVandrelle3, "", kVd3, kInput, kHilbert, kLow, k15},
    {"VD III - 3x6 - Classical Leveled +", "", kVandrelle3, "", kVd3, kInput, kHilbert, kLow, k15},
    {"VD III - 3x6 - Classical Leveled", "", kVandrelle3, "", kVd3, kInput, kHilbert, kLow, k15},
    {"VD III - 3x6 - Classical Soft", "", kVandrelle3, "", kVd3, kInput, kHilbert, kLow, k15},
    {"VD III - 3x6 - Classical Soft - High Relief", "", kVandrelle3, "", kVd3, kInput, kHilbert, kLow, k15},
    {"VD III - 3x6 - HF V3", "", kVandrelle3, "", kVd3, kInput, kHilbert, kLow, k15},
    {"VD III - The SiXX - BIG !!! - HF V3", "", kVandrelle3, "", kVd3, kInput, kHilbert, kLow, k15},
    {"VD IV - 3x6 - Base Revelation 1", "", kVandrelle4, "", kVd2, kInput, kClip, kLow, k15},
    {"VD IV - 3x6 - Revelation - Classical 1", "", kVandrelle4, "", kVd2, kInput, kClip, kLow, k15},
    {"VD IV - 3x6 - Revelation - Country", "", kVandrelle4, "", kVd2, kInput, kClip, kLow, k15},
    {"VD IV - 3x6 - Revelation - Country - 31-01-24 V2", "", kVandrelle4, "", kVd2, kInput, kClip, kLow, k15},
    {"VD IV - 3x6 - Revelation - Jazz 1", "", kVandrelle4, "", kVd2, kInput, kClip, kLow, k15},
};
// clang-format on

// "Kalmeric - Natural": the default block with its differences.
ParamTree NaturalBlock() {
  ParamTree t;

  SetupParams& setup = t.setup;
  setup.gate = -55;
  setup.hp_freq = 10;
  setup.hp_out_on = true;
  setup.hp_out_freq = 30;
  setup.agc_matricing = false;
  setup.band_matricing = false;
  setup.changespeed = 2;
  setup.display_bassclip = true;
  setup.display_agcsustain = false;
  setup.display_bandratio = false;
  setup.display_bandsustain = false;
  setup.display_bandthickness = false;

  AgcParams& agc = t.agc;
  agc.hp_on = false;
  agc.gate = EachDouble<2>(-50);
  agc.threshold = EachDouble<2>(-50);
  agc.postgain = EachDouble<2>(25);
  agc.ratio = EachDouble<2>(70);
  agc.attack = EachDouble<2>(2);
  agc.smooth_agc = 6;
  agc.fidelity_speed = 5.401;
  agc.fidelity = EachDouble<2>(81);
  agc.attack_min = 2;
  agc.attack_max = 50;

  AgcwideParams& agcwide = t.agcwide;
  agcwide.hp_on = false;
  agcwide.gate = -50;
  agcwide.threshold = -50;
  agcwide.postgain = 25;
  agcwide.ratio = 70;
  agcwide.attack = 2;
  agcwide.smooth_agc = 6;
  agcwide.attack_min = 2;
  agcwide.attack_max = 50;

  TonefxParams& tonefx = t.tonefx;
  tonefx.eq_freq = {90, 80, 3000, 11000};
  tonefx.eq_Q = {2.05, 3.57, 0.89, 2.5};
  tonefx.bass_gain = 3.2;
  tonefx.bass_freq = 120;
  tonefx.bass_fix_mode = false;
  tonefx.bass_efficiency = 60;
  tonefx.bass_threshold = -13.6;
  tonefx.bass_attack = 48.65;
  tonefx.bass_release = 256;
  tonefx.bass2_gain = 3.2;
  tonefx.bass2_freq = 120;
  tonefx.bass2_fix_mode = false;
  tonefx.bass2_efficiency = 60;
  tonefx.bass2_threshold = -13.6;
  tonefx.bass2_attack = 48.65;
  tonefx.bass2_release = 256;
  tonefx.treble_on = false;
  tonefx.treble_value = 1.4;
  tonefx.treble_range = 5;

  StereofxParams& stereofx = t.stereofx;
  stereofx.enh_width = 24;
  stereofx.enh_release = 0.93;
  stereofx.lim_threshold = EachDouble<6>(10);
  stereofx.lim_release = EachDouble<6>(150);
  stereofx.clean_on = false;
  stereofx.clean_threshold = EachDouble<6>(10);
  stereofx.clean_release = EachDouble<6>(150);

  BandexpParams& bandexp = t.bandexp;
  bandexp.on = false;
  bandexp.matrix_on = false;
  bandexp.down_thres = {-30, -25, -20, -20, -25, -30};
  bandexp.down_ratio = EachDouble<6>(10);
  bandexp.down_attack = EachDouble<6>(32000);
  bandexp.down_release = EachDouble<6>(5000);
  bandexp.down_sustain = EachDouble<6>(6);
  bandexp.down_min = EachDouble<6>(-6);
  bandexp.up_thres = {-30, -25, -20, -20, -25, -30};
  bandexp.up_ratio = EachDouble<6>(10);
  bandexp.up_attack = EachDouble<6>(32000);
  bandexp.up_release = EachDouble<6>(5000);
  bandexp.up_sustain = EachDouble<6>(0);

  BandprocessParams& bandprocess = t.bandprocess;
  bandprocess.freq = {90, 290, 1060, 3790, 8740};
  bandprocess.gate_to_avg = false;
  bandprocess.gate = EachDouble<6>(-55);
  bandprocess.fidelity_speed = 2.401;
  bandprocess.fidelity = EachDouble<6>(54);
  bandprocess.peak_mode = true;
  bandprocess.drive = EachDouble<6>(0);
  bandprocess.postgain = EachDouble<6>(17);
  bandprocess.ratio = EachDouble<6>(50);
  bandprocess.release = EachDouble<6>(4);
  bandprocess.releasesustain = EachDouble<6>(0.01);
  bandprocess.sustain_on = false;
  bandprocess.smooth_band = 6;
  bandprocess.brelvox_on = false;
  bandprocess.brelvox = EachDouble<6>(1.8);
  bandprocess.mix = {0.9, 0, 0, 0, 0, 0};
  bandprocess.avg_speed_gain = {257.7, 259.9, 259.9, 259.9, 259.9, 259.9};
  bandprocess.attack_min = 1;

  BandlookParams& bandlook = t.bandlook;
  bandlook.on = false;
  bandlook.base_thres = EachDouble<6>(0);
  bandlook.latency = 0.5;
  bandlook.attack = EachDouble<6>(32000);
  bandlook.release = EachDouble<6>(900);
  bandlook.fidelity_on = false;
  bandlook.fidelity = EachDouble<6>(0);

  BandlimParams& bandlim = t.bandlim;
  bandlim.freq = {60, 2030};
  bandlim.drive = EachDouble<3>(0);
  bandlim.threshold = {-1.5, 0.2, 0.5};
  bandlim.base_thres = EachDouble<3>(-1.2);
  bandlim.fidelity_on = false;
  bandlim.fidelity_speed = 0.601;
  bandlim.fidelity = EachDouble<3>(36);

  OptidriveParams& optidrive = t.optidrive;
  optidrive.latency = 0.5;
  optidrive.attack = 32000;
  optidrive.release = kLimRelease3Slow;
  optidrive.factor = 4;
  optidrive.rel_tab = {5, 20, 50};
  optidrive.eq_on = EachBool<3>(true);
  optidrive.eq_freq = {60, 150, 1410};

  t.parameq.eq_freq = {60, 150, 1410, 10930};
  t.parameq.eq_Q = {3.32, 2.06, 1.22, 2.39};

  t.bassclip.threshold = 1.4;

  t.hflimiter.lk_rel_tab = {3, 50, 6000, 12000, 32000};

  t.limiter.drive_in = 0;
  t.limiter.drive = 3.5;
  t.limiter.bandwidth = kBandwidth15k;

  t.mpx.embedpilot = true;
  t.mpx.drive = 1;

  MpxpwrParams& mpxpwr = t.mpxpwr;
  mpxpwr.fast_on = true;
  mpxpwr.slow_on = true;
  mpxpwr.slow_timeconst = 60;
  mpxpwr.slow_attack = 4.5;

  t.r128.target = 0;
  t.r128.attack = 0.3;
  t.r128.release = 0.15;
  return t;
}

bool EndsWith(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

void FamilyAndNameRules(const FactoryRow& row, ParamTree& t) {
  const bool kalmeric = std::string_view(row.library) == kKalmeric;
  t.bandlim.on = kalmeric;
  t.bandexp.on = !kalmeric;
  t.setup.hp_on = kalmeric;
  t.setup.changespeed = kalmeric ? 2 : 1;
  t.clipper_hp.mode = kalmeric ? kHighPowerKalmeric : kHighPowerVandrelle2;
  t.mpxpwr.standby = kalmeric ? -18 : -30;

  const std::string_view name = row.name;
  const bool six_bands_only = EndsWith(name, "(6B Only)");
  t.agc.on = !six_bands_only;
  t.agcwide.on = !six_bands_only;
  t.bandlook.on = name.find("3x6") != std::string_view::npos || name == "VD III - The SiXX - BIG !!! - HF V3";
}

// --- the derivation from the name ------------------------------------------------------

struct SoundFamily {
  const char* word;
  double tilt;       // dB at 11 kHz, half of it at 3 kHz
  double bass;       // dB
  double drive[3];   // dB, bands 1-2, 3-4, 5-6
  double width;      // stereo enhancer width
};

// clang-format off
constexpr SoundFamily kSoundFamilies[] = {
    {"ac",        1.0,  0.5, { 0.0,  0.5,  0.5},  4},
    {"program",   0.5,  0.5, { 0.5,  0.5,  0.5},  2},  // "All Program"
    {"chr",       2.0,  1.5, { 1.0,  1.0,  1.5},  8},
    {"classical",-0.5, -1.0, {-1.0, -1.0, -1.0}, -4},
    {"country",   0.5,  0.0, { 0.0,  1.0,  0.5},  2},
    {"dance",     1.5,  3.0, { 2.0,  0.5,  1.0}, 10},
    {"jazz",     -0.5,  0.5, { 0.0,  0.0, -0.5},  1},
    {"plutonic",  2.5,  2.5, { 2.0,  1.5,  2.0}, 12},
    {"rock",      1.5,  1.0, { 1.0,  1.5,  1.0},  6},
    {"deep",     -0.5,  3.0, { 1.5,  0.0,  0.0},  4},
    {"metal",     2.0,  1.0, { 1.0,  2.0,  1.5},  6},
    {"open",      1.0,  0.0, {-0.5,  0.0,  0.5}, 12},  // "Open Sound"
    {"rap",       1.0,  3.5, { 2.0,  1.0,  0.0},  4},
    {"punch",     1.0,  2.0, { 1.5,  1.5,  1.0},  6},
    {"beautiful", 0.5,  1.0, { 0.0,  0.0,  0.0}, 10},
    {"base",      0.0,  0.5, {-0.5, -0.5, -0.5},  0},
};

struct StrengthWord {
  const char* word;
  int steps;
};
constexpr StrengthWord kStrengthWords[] = {
    {"soft", -1}, {"purist", -1}, {"relief", -1},
    {"loud", 1},  {"hot", 1},     {"leveled", 1}, {"leveld", 1}, {"density", 1}, {"thunder", 1}, {"full", 1},
    {"+", 1},     {"big", 2},
};
// clang-format on

// The words of a name in lower case: runs of ASCII letters and digits, and "+".
std::vector<std::string> NameWords(std::string_view name) {
  std::vector<std::string> words;
  std::string word;
  for (const char c : name) {
    if (IsAsciiAlnum(c)) {
      word += AsciiLower(c);
      continue;
    }
    if (!word.empty()) words.push_back(std::move(word));
    word.clear();
    if (c == '+') words.emplace_back("+");
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

bool IsDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

struct NameTraits {
  const SoundFamily* family = nullptr;  // none: Natural
  int strength = 0;
  double seriesDrive = 0;
  bool revelation = false;
  bool zeroDbr = false;
  bool twoBandAgc = false;
};

NameTraits ReadName(std::string_view name) {
  const std::vector<std::string> words = NameWords(name);
  NameTraits traits;
  int number = 0;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    const std::string next = i + 1 < words.size() ? words[i + 1] : "";
    if (!traits.family)
      for (const SoundFamily& f : kSoundFamilies)
        if (w == f.word) traits.family = &f;
    for (const StrengthWord& s : kStrengthWords)
      if (w == s.word) traits.strength += s.steps;
    if (w.size() == 1 && w[0] >= '1' && w[0] <= '4') number = w[0] - '0';
    if (w.size() >= 2 && w[0] == 'v' && IsDigits(std::string_view(w).substr(1))) traits.strength += std::stoi(w.substr(1)) - 1;
    const std::string series = w == "nw" ? next : w.starts_with("nw") ? w.substr(2) : "";
    if (series == "19") traits.seriesDrive = 0.5;
    if (series == "34") traits.seriesDrive = 1.0;
    if (w == "revelation") traits.revelation = true;
    if (w == "0" && next == "dbr") traits.zeroDbr = true;
    if (w == "2b" && next == "agc") traits.twoBandAgc = true;
  }
  if (number > 0) traits.strength += number - 1;
  return traits;
}

// The number format of the field key of block S.
template <class S>
constexpr NumberRange FormatOf(std::string_view key) {
  // By value: a sanitizer build cannot compare the table's addresses in a
  // constant expression.
  NumberRange format(0, 0, 0);
  bool found = false;
  std::apply(
      [&](const auto&... row) {
        (
            [&] {
              if constexpr (requires { row.kind.range.decimals; })
                if (key == row.key) {
                  format = row.kind.range;
                  found = true;
                }
            }(),
            ...);
      },
      JsonFields<S>::kList);
  if (!found) throw "no number field of that name";
  return format;
}

void DeriveFromName(const FactoryRow& row, const ParamTree& natural, ParamTree& t) {
  const bool kalmeric = std::string_view(row.library) == kKalmeric;
  const NameTraits n = ReadName(row.name);
  static constexpr SoundFamily kNatural{"natural", 0, 0, {0, 0, 0}, 0};
  const SoundFamily& f = n.family ? *n.family : kNatural;
  const double s = n.strength;
  // Called while a JsonNumberRun lives (BuildTable).
  auto hold = [](double& value, double x, const NumberRange& format) {
    value = std::clamp(RoundJsonNumber(x, format), format.min, format.max);
  };
  auto add = [&](double& value, double delta, const NumberRange& format) { hold(value, value + delta, format); };
  static constexpr NumberRange kEqGain = FormatOf<TonefxParams>("eq_gain");
  static constexpr NumberRange kBassGain = FormatOf<TonefxParams>("bass_gain");
  static constexpr NumberRange kWidth = FormatOf<StereofxParams>("enh_width");
  static constexpr NumberRange kBandDrive = FormatOf<BandprocessParams>("drive");
  static constexpr NumberRange kAgcRelease = FormatOf<AgcParams>("release");
  static constexpr NumberRange kAgcDrive = FormatOf<AgcParams>("drive");
  static constexpr NumberRange kLimiterDrive = FormatOf<LimiterParams>("drive");

  TonefxParams& tone = t.tonefx;
  if (!kalmeric) {
    tone.eq_freq = natural.tonefx.eq_freq;
    tone.eq_Q = natural.tonefx.eq_Q;
  }
  const double tilt = f.tilt + (n.revelation ? 0.5 : 0.0);
  add(tone.eq_gain[2], tilt / 2, kEqGain);
  add(tone.eq_gain[3], tilt, kEqGain);
  add(tone.bass_gain, f.bass, kBassGain);
  add(t.stereofx.enh_width, f.width + (n.revelation ? 4.0 : 0.0), kWidth);
  for (size_t band = 0; band < 6; ++band)
    add(t.bandprocess.drive[band], f.drive[band / 2] + n.seriesDrive + 0.5 * s, kBandDrive);

  for (size_t band = 0; band < 2; ++band) {
    hold(t.agc.release[band], t.agc.release[band] * std::pow(1.5, s), kAgcRelease);
    add(t.agc.drive[band], s, kAgcDrive);
  }
  if (n.zeroDbr) t.limiter.drive = 0;
  add(t.limiter.drive, 1.5 * s, kLimiterDrive);
  if (!kalmeric) t.setup.agc_usewide = !n.twoBandAgc;
}

FactoryPreset BuildPreset(const FactoryRow& row, const ParamTree& natural) {
  FactoryPreset preset;
  preset.params = std::string_view(row.library) == kKalmeric ? natural : ParamTree();
  ParamTree& t = preset.params;
  t.setup.preset_mode = row.preset_mode;
  t.agc.autoatt_mode = row.autoatt_mode;
  t.hflimiter.kind = row.kind;
  t.limiter.clippermode = row.clippermode;
  t.limiter.bandwidth = row.bandwidth;
  FamilyAndNameRules(row, t);
  DeriveFromName(row, natural, t);
  preset.info.name = row.name;
  preset.info.displayname = row.displayname;
  preset.info.library = {row.library};
  if (*row.tag != '\0') preset.info.tags = {row.tag};
  return preset;
}

std::array<FactoryPreset, kFactoryPresetCount> BuildTable() {
  const ParamTree natural = NaturalBlock();
  std::array<FactoryPreset, kFactoryPresetCount> table;
  const JsonNumberRun run;
  for (size_t i = 0; i < kFactoryPresetCount; ++i) table[i] = BuildPreset(kRows[i], natural);
  return table;
}

const FactoryPreset& InvalidPreset() {
  static const FactoryPreset invalid{{"(invalid)", {}, {}, {}}, {}};
  return invalid;
}

constexpr std::string_view kDefaultFactoryName = "Kalmeric - Natural";

// Built on first use, so that look-ups are safe from other static
// initialisers too.
const std::array<FactoryPreset, kFactoryPresetCount>& Table() {
  static const std::array<FactoryPreset, kFactoryPresetCount> table = BuildTable();
  return table;
}

}  // namespace

const std::array<FactoryPreset, kFactoryPresetCount>& kFactoryPresets = Table();
const FactoryPreset& kInvalidFactoryPreset = InvalidPreset();
const std::filesystem::path kDefaultStateFileName = std::filesystem::path(u8"state.json");
std::atomic<int32_t> DefaultFactoryPresetIndex{static_cast<int32_t>(kFactoryPresetCount - 1)};

const FactoryPreset& FindFactoryPreset(std::string_view name) {
  for (const FactoryPreset& preset : Table())
    if (preset.info.name == name) return preset;
  return InvalidPreset();
}

const FactoryPreset& FactoryPresetAt(size_t index) {
  return index < kFactoryPresetCount ? Table()[index] : InvalidPreset();
}

const FactoryPreset& ResolveDefaultFactoryPreset() {
  for (size_t i = 0; i < kFactoryPresetCount; ++i) {
    const std::string& name = Table()[i].info.name;
    if (name == kDefaultFactoryName) {
      DefaultFactoryPresetIndex.store(static_cast<int32_t>(i), std::memory_order_relaxed);
      break;
    }
  }
  return DefaultFactoryPreset();
}

const FactoryPreset& DefaultFactoryPreset() {
  const int32_t index = DefaultFactoryPresetIndex.load(std::memory_order_relaxed);
  return index >= 0 ? FactoryPresetAt(static_cast<size_t>(index)) : InvalidPreset();
}

std::vector<FactoryPresetInfo> CopyGlobalRecordTable() {
  std::vector<FactoryPresetInfo> list;
  list.reserve(kFactoryPresetCount);
  for (const FactoryPreset& preset : Table()) list.push_back(preset.info);
  return list;
}

std::vector<FactoryPresetInfo> StateFactoryList() {
  std::vector<FactoryPresetInfo> list = CopyGlobalRecordTable();
  std::erase_if(list, [](const FactoryPresetInfo& info) { return info.displayname.empty(); });
  return list;
}

}  // namespace brelvox
