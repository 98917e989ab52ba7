/*
 * Compares the built-in presets with expectations written out by hand: a row per preset,
 * worked-out values for selected names, and the exact set of fields in which Natural leaves the
 * defaults. The generic checks share one walker, WalkPair, which steps through two records side by
 * side along the field tables and hands each leaf to a functor that collects paths, so a failure
 * names the field. Records are often compared by address, which shows that lookups by name and by
 * index end at the same object. The last test changes the process-wide default index and puts a
 * valid value back when it is done.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "params/param_fields.h"
#include "params/param_json.h"
#include "presets/factory_presets.h"

namespace brelvox {
namespace {

// Calls f(path, kind, a_field, b_field) for every leaf field of two records,
// walking the field tables.
template <class S, class F>
void WalkPair(const std::string& prefix, const S& a, const S& b, F& f);

// General case: the field is a leaf, so the functor gets the table's kind along with both values
// and can choose its overload by that kind.
template <class Kind, class V, class F>
void VisitLeaf(const std::string& path, const Kind& kind, const V& a, const V& b, F& f) {
  // The functor is passed by reference all the way down, so what it collects survives the
  // recursion.
  f(path, kind, a, b);
}
// Overload ranking prefers this version for a RecordKind because it is the more specialised
// template. It does not report the nested record itself but recurses into it with a dotted prefix,
// so release inside agc arrives as "agc.release".
template <class R, class F>
void VisitLeaf(const std::string& path, const RecordKind<R>&, const R& a, const R& b, F& f) {
  WalkPair(path + ".", a, b, f);
}

template <class S, class F>
void WalkPair(const std::string& prefix, const S& a, const S& b, F& f) {
  // The fold over the comma operator visits the rows in table order. Each row holds a pointer to
  // member, so one row reads the same field from both records. A field without a row is never
  // visited, and no functor can report it.
  std::apply([&](const auto&... row) { (VisitLeaf(prefix + row.key, row.kind, a.*row.member, b.*row.member, f), ...); },
             JsonFields<S>::kList);
}

// Paths of the fields whose values differ.
struct Differences {
  // A set, so that the result can be compared with an expected set whatever the order of the walk.
  std::set<std::string> paths;
  template <class Kind, class V>
  void operator()(const std::string& path, const Kind&, const V& a, const V& b) {
    // Array fields are compared whole: one differing band reports the path once, without its
    // index.
    if (!(a == b)) paths.insert(path);
  }
};

// Paths of the fields whose values lie outside their ranges.
struct OutOfRange {
  // An array with several bad elements adds its path once for each of them, each time with the
  // offending value.
  std::vector<std::string> paths;
  void Number(const std::string& path, const NumberRange& range, double v) {
    // Both bounds are allowed. Testing for "not inside" rather than "below or above" also catches
    // NaN, for which every ordered comparison is false.
    if (!(v >= range.min && v <= range.max)) paths.push_back(path + " = " + std::to_string(v));
  }
  // The walker supplies a pair of values, but a range check needs just one, so the second is
  // ignored in these overloads.
  void operator()(const std::string& path, const NumberKind& kind, double v, double) { Number(path, kind.range, v); }
  template <size_t N>
  void operator()(const std::string& path, const NumberArrayKind<N>& kind, const Doubles<N>& v, const Doubles<N>&) {
    // One range holds for all elements of the array.
    for (double x : v) Number(path, kind.range, x);
  }
  void operator()(const std::string& path, const IntKind& kind, int32_t v, int32_t) {
    // The bounds are inclusive, as for the floating-point kinds.
    if (v < kind.range.min || v > kind.range.max) paths.push_back(path);
  }
  void operator()(const std::string& path, const EnumKind& kind, int32_t v, int32_t) {
    // An enum field holds an index into its table of texts, so with three texts the codes 0, 1 and
    // 2 pass while -1 and 3 are reported.
    if (v < 0 || static_cast<size_t>(v) >= kind.texts->values.size()) paths.push_back(path);
  }
  // Takes the leaves for which no overload above fits exactly and leaves them unchecked. The ones
  // above win only on an exact match of kind and value type: a number field whose value needed a
  // conversion to double would land here and drop out of the range check.
  template <class Kind, class V>
  void operator()(const std::string&, const Kind&, const V&, const V&) {}
};

// An unknown code becomes "?", so a bad value in a preset fails the comparison with a readable
// text instead of indexing past the table.
std::string_view Text(const EnumTexts& texts, int32_t code) {
  return code >= 0 && static_cast<size_t>(code) < texts.values.size() ? texts.values[code].display : "?";
}

// One expected preset. The settings are held as display texts rather than codes, so the table also
// fails when a code keeps its number but its text changes.
struct Row {
  // The position the preset must have in kFactoryPresets; the Natural and default checks further
  // down rely on 18.
  size_t index;
  const char* name;
  // Empty for the rows outside the Kalmeric library, and the empty string is then the expected
  // value, not a wildcard.
  const char* displayname;
  const char* library;
  // At most one tag; an empty text stands for an empty tag list.
  const char* tag;
  const char* preset_mode;
  const char* autoatt_mode;
  const char* kind;
  const char* clippermode;
  const char* bandwidth;
};

// clang-format off
const Row kTable[] = {
    {0, "Kalmeric - AC Loud", "AC Loud", "Kalmeric", "", "Kalmeric", "Gain", "Hilbert", "High Power", "15 kHz"},
    {1, "Kalmeric - AC", "AC", "Kalmeric", "", "Kalmeric", "Gain", "Hilbert", "High Power", "15 kHz"},
    {2, "Kalmeric - AC Soft", "AC Soft", "Kalmeric", "", "Kalmeric", "Gain", "Hilbert", "High Power", "15 kHz"},
    {3, "Kalmeric - All Program Loud", "All Program Loud", "Kalmeric", "", "Kalmeric", "Gain", "Hilbert", "High Power", "15 kHz"},
    {4, "Kalmeric - All Program", "All Program", "Kalmeric", "", "Kalmeric", "Gain", "Hilbert", "High Power", "15 kHz"},
    {5, "Kalmeric - CHR 1", "CHR 1", "Kalmeric", "", "Kalmeric", "Gain", "Hilbert", "High Power", "15 kHz"},
    {6, "Kalmeric - CHR 2", "CHR 2", "Kalmeric", "", "Kalmeric", "Gain", "Hilbert", "High Power", "15 kHz"},
    {7, "Kalmeric - CHR 3", "CHR 3", "Kalmeric", "", "Kalmeric", "Gain", "Hilbert", "High Power", "15 kHz"},
    {8, "Kalmeric - Classical Leveled (6B Only)", "Classical Leveled (6B Only)", "Kalmeric", "", "Kalmeric", "Gain", "Hilbert", "High Power", "15 kHz"},
    {9, "Kalmeric - Classical Purist (6B Only)", "Classical Purist (6B Only)", "Kalmeric", "", "Kalmeric", "Gain", "Hilbert", "High Power", "15 kHz"},
    {10, "Kalmeric - Classical Purist Leveld (6B Only)", "Classical Purist Leveld (6B Only)", "Kalmeric", "", "Kalmeric", "Gain", "Hilbert", "High Power", "15 kHz"},
    {11, "Kalmeric - Country", "Country", "Kalmeric", "", "Kalmeric", "Gain", "Hilbert", "High Power", "15 kHz"},
    {12, "Kalmeric - Country Soft", "Country Soft", "Kalmeric", "", "Kalmeric", "Gain", "Hilbert", "High Power", "15 kHz"},
    {13, "Kalmeric - Dance - Electro Loud", "Dance - Electro Loud", "Kalmeric", "", "Kalmeric", "Gain", "Hilbert", "High Power", "15 kHz"},
    {14, "Kalmeric - Dance - Electro", "Dance - Electro", "Kalmeric", "", "Kalmeric", "Gain", "Hilbert", "High Power", "15 kHz"},
    {15, "Kalmeric - Jazz Hot", "Jazz Hot", "Kalmeric", "", "Kalmeric", "Gain", "Hilbert", "High Power", "15 kHz"},
    {16, "Kalmeric - Jazz Soft", "Jazz Soft", "Kalmeric", "", "Kalmeric", "Gain", "Hilbert", "High Power", "15 kHz"},
    {17, "Kalmeric - Natural loud", "Natural loud", "Kalmeric", "", "Kalmeric", "Gain", "Hilbert", "High Power", "15 kHz"},
    {18, "Kalmeric - Natural", "Natural", "Kalmeric", "", "Kalmeric", "Gain", "Hilbert", "High Power", "15 kHz"},
    {19, "Kalmeric - Plutonic! 1", "Plutonic! 1", "Kalmeric", "", "Kalmeric", "Gain", "Hilbert", "High Power", "15 kHz"},
    {20, "Kalmeric - Plutonic! 2", "Plutonic! 2", "Kalmeric", "", "Kalmeric", "Gain", "Hilbert", "High Power", "15 kHz"},
    {21, "Kalmeric - Plutonic! 3", "Plutonic! 3", "Kalmeric", "", "Kalmeric", "Gain", "Hilbert", "High Power", "15 kHz"},
    {22, "Kalmeric - Plutonic! 4", "Plutonic! 4", "Kalmeric", "", "Kalmeric", "Gain", "Hilbert", "High Power", "15 kHz"},
    {23, "Kalmeric - Rock hot", "Rock hot", "Kalmeric", "", "Kalmeric", "Gain", "Hilbert", "High Power", "15 kHz"},
    {24, "Kalmeric - Rock", "Rock", "Kalmeric", "", "Kalmeric", "Gain", "Hilbert", "High Power", "15 kHz"},
    {25, "VD II - NW16 - Classical", "", "Vandrelle II", "NW16", "VD II", "Off", "Hilbert", "High Power", "16 kHz"},
    {26, "VD II - NW16 - Classical Purist", "", "Vandrelle II", "NW16", "VD II", "Off", "Hilbert", "High Power", "16 kHz"},
    {27, "VD II - NW16 - Deep", "", "Vandrelle II", "NW16", "VD II", "Off", "Hilbert", "High Power", "16 kHz"},
    {28, "VD II - NW16 - Deep & Loud", "", "Vandrelle II", "NW16", "VD II", "Off", "Hilbert", "High Power", "16 kHz"},
    {29, "VD II - NW16 - High density 1", "", "Vandrelle II", "NW16", "VD II", "Off", "Hilbert", "High Power", "16 kHz"},
    {30, "VD II - NW16 - Natural", "", "Vandrelle II", "NW16", "VD II", "Off", "Hilbert", "High Power", "16 kHz"},
    {31, "VD II - NW 19 - Country 2", "", "Vandrelle II", "NW19", "VD II", "Off", "Hilbert", "High Power", "16 kHz"},
    {32, "VD II - NW 19 - Jazz Exp Thunder 1", "", "Vandrelle II", "NW19", "VD II", "Gain", "Hilbert", "High Power", "16 kHz"},
    {33, "VD II - NW 19 - Jazz Hot v2", "", "Vandrelle II", "NW19", "VD II", "Off", "Hilbert", "High Power", "16 kHz"},
    {34, "VD II - NW19 - Jazz v1", "", "Vandrelle II", "", "VD II", "Off", "Hilbert", "High Power", "16 kHz"},
    {35, "VD II - NW 19 - Metal 1", "", "Vandrelle II", "NW19", "VD II", "Off", "Hilbert", "High Power", "16 kHz"},
    {36, "VD II - NW 19 - Metal 1 (2B AGC)", "", "Vandrelle II", "NW19", "VD II", "Off", "Hilbert", "High Power", "16 kHz"},
    {37, "VD II - NW 19 - Natural", "", "Vandrelle II", "NW19", "VD II", "Off", "Hilbert", "High Power", "16 kHz"},
    {38, "VD II - NW 19 - Open Sound (2B AGC)", "", "Vandrelle II", "NW19", "VD II", "Off", "Hilbert", "High Power", "16 kHz"},
    {39, "VD II - NW 19 - Pour Tramesk 3 - Exp Thunder - AGC Wide 2 (le bon !)", "", "Vandrelle II", "NW19", "VD II", "Gain", "Hilbert", "High Power", "16 kHz"},
    {40, "VD II - NW 19 - Rap US 1", "", "Vandrelle II", "NW19", "VD II", "Off", "Hilbert", "High Power", "16 kHz"},
    {41, "VD II - NW 19 - the thunder v1", "", "Vandrelle II", "NW19", "VD II", "Gain", "Hilbert", "High Power", "16 kHz"},
    {42, "VD II - NW34 - 0 dBr - PUNCH FULL", "", "Vandrelle II", "NW34", "VD II", "Gain", "Hilbert", "Low Power", "16 kHz"},
    {43, "VD II - NW34 - PUNCH FULL", "", "Vandrelle II", "NW34", "VD II", "Gain", "Hilbert", "Low Power", "16 kHz"},
    {44, "VD III - 2x6 - BASE - HF V3", "", "Vandrelle III", "", "VD III", "Input", "Hilbert", "Low Power", "15 kHz"},
    {45, "VD II - 3x6 - Base 1", "", "Vandrelle II", "", "VD II", "Input", "Clipper", "Low Power", "15 kHz"},
    {46, "VD III - 3x6 - Beautiful 1", "", "Vandrelle III", "", "VD III", "Input", "Hilbert", "Low Power", "15 kHz"},
    {47, "VD III - 3x6 - Classical Leveled +", "", "Vandrelle III", "", "VD III", "Input", "Hilbert", "Low Power", "15 kHz"},
    {48, "VD III - 3x6 - Classical Leveled", "", "Vandrelle III", "", "VD III", "Input", "Hilbert", "Low Power", "15 kHz"},
    {49, "VD III - 3x6 - Classical Soft", "", "Vandrelle III", "", "VD III", "Input", "Hilbert", "Low Power", "15 kHz"},
    {50, "VD III - 3x6 - Classical Soft - High Relief", "", "Vandrelle III", "", "VD III", "Input", "Hilbert", "Low Power", "15 kHz"},
    {51, "VD III - 3x6 - HF V3", "", "Vandrelle III", "", "VD III", "Input", "Hilbert", "Low Power", "15 kHz"},
    {52, "VD III - The SiXX - BIG !!! - HF V3", "", "Vandrelle III", "", "VD III", "Input", "Hilbert", "Low Power", "15 kHz"},
    {53, "VD IV - 3x6 - Base Revelation 1", "", "Vandrelle IV", "", "VD II", "Input", "Clipper", "Low Power", "15 kHz"},
    {54, "VD IV - 3x6 - Revelation - Classical 1", "", "Vandrelle IV", "", "VD II", "Input", "Clipper", "Low Power", "15 kHz"},
    {55, "VD IV - 3x6 - Revelation - Country", "", "Vandrelle IV", "", "VD II", "Input", "Clipper", "Low Power", "15 kHz"},
    {56, "VD IV - 3x6 - Revelation - Country - 31-01-24 V2", "", "Vandrelle IV", "", "VD II", "Input", "Clipper", "Low Power", "15 kHz"},
    {57, "VD IV - 3x6 - Revelation - Jazz 1", "", "Vandrelle IV", "", "VD II", "Input", "Clipper", "Low Power", "15 kHz"},
};
// clang-format on

// The fields set by the family and name rules or by the row's columns.
void TakeRuleFields(const ParamTree& from, ParamTree& to) {
  // Copying these from the preset under test into the expected tree takes them out of the
  // whole-tree comparison. That loses nothing, because the row test checks each of them by itself
  // first. A field added here needs such a check as well, or a wrong value in it would pass
  // unseen.
  to.setup.preset_mode = from.setup.preset_mode;
  to.agc.autoatt_mode = from.agc.autoatt_mode;
  to.hflimiter.kind = from.hflimiter.kind;
  to.limiter.clippermode = from.limiter.clippermode;
  to.limiter.bandwidth = from.limiter.bandwidth;
  to.bandlim.on = from.bandlim.on;
  to.bandexp.on = from.bandexp.on;
  to.setup.hp_on = from.setup.hp_on;
  to.setup.changespeed = from.setup.changespeed;
  to.clipper_hp.mode = from.clipper_hp.mode;
  to.mpxpwr.standby = from.mpxpwr.standby;
  to.agc.on = from.agc.on;
  to.agcwide.on = from.agcwide.on;
  to.bandlook.on = from.bandlook.on;
}

// The fields the name's family, strength and qualifiers set.
void TakeNameFields(const ParamTree& from, ParamTree& to) {
  // These vary with the wording of the name, so the row test leaves them out of its whole-tree
  // comparison. NamesGiveTheirFamilyStrengthAndQualifiers has hand-worked expectations for nine of
  // the presets instead.
  to.tonefx.eq_freq = from.tonefx.eq_freq;
  to.tonefx.eq_Q = from.tonefx.eq_Q;
  to.tonefx.eq_gain = from.tonefx.eq_gain;
  to.tonefx.bass_gain = from.tonefx.bass_gain;
  to.stereofx.enh_width = from.stereofx.enh_width;
  to.bandprocess.drive = from.bandprocess.drive;
  to.agc.release = from.agc.release;
  to.agc.drive = from.agc.drive;
  to.limiter.drive = from.limiter.drive;
  to.setup.agc_usewide = from.setup.agc_usewide;
}

// Works in two steps for each row: first the columns and the rules shared by a family are checked
// one at a time, then everything that is left is compared in one go with a base tree.
TEST(FactoryPresets, EveryRowCarriesItsColumnsFamilyValuesAndNameRules) {
  // A preset added without a row, or a row without a preset, stops the test here before any index
  // is used.
  ASSERT_EQ(std::size(kTable), kFactoryPresetCount);
  const ParamTree& natural = FindFactoryPreset("Kalmeric - Natural").params;
  for (const Row& row : kTable) {
    SCOPED_TRACE(row.name);
    const FactoryPreset& preset = FactoryPresetAt(row.index);
    // Comparing addresses shows that the name leads back to this very record. Two presets with the
    // same name would fail, since one lookup can return only one of them.
    EXPECT_EQ(&FindFactoryPreset(row.name), &preset);
    EXPECT_EQ(preset.info.name, row.name);
    EXPECT_EQ(preset.info.displayname, row.displayname);
    EXPECT_EQ(preset.info.library, std::vector<std::string>{row.library});
    // The tag is a column of its own and does not follow from the name: row 34 has "NW19" in its
    // name but expects no tag, while the rows spelled "NW 19" expect "NW19".
    EXPECT_EQ(preset.info.tags, *row.tag ? std::vector<std::string>{row.tag} : std::vector<std::string>{});

    const ParamTree& t = preset.params;
    // Text returns a string_view, so these comparisons go by content and not by pointer.
    EXPECT_EQ(Text(kPresetModeEnum, t.setup.preset_mode), row.preset_mode);
    EXPECT_EQ(Text(kAutoattModeEnum, t.agc.autoatt_mode), row.autoatt_mode);
    EXPECT_EQ(Text(kHflimKindEnum, t.hflimiter.kind), row.kind);
    EXPECT_EQ(Text(kClipperModeEnum, t.limiter.clippermode), row.clippermode);
    EXPECT_EQ(Text(kBandwidthEnum, t.limiter.bandwidth), row.bandwidth);

    // The library column decides between the two sets of family values. The preset_mode column
    // could not stand in for it beyond that split, as the Vandrelle IV rows carry the mode "VD
    // II".
    const bool kalmeric = std::string_view(row.library) == "Kalmeric";
    EXPECT_EQ(t.bandlim.on, kalmeric);
    EXPECT_EQ(t.bandexp.on, !kalmeric);
    EXPECT_EQ(t.setup.hp_on, kalmeric);
    EXPECT_EQ(t.setup.changespeed, kalmeric ? 2 : 1);
    // The rows of Vandrelle II, III and IV all expect the same text here.
    EXPECT_EQ(Text(kHighPowerModeEnum, t.clipper_hp.mode), kalmeric ? "Kalmeric" : "Vandrelle II");
    EXPECT_EQ(t.mpxpwr.standby, kalmeric ? -18 : -30);

    const std::string_view name = row.name;
    // True for rows 8, 9 and 10, which must have both AGC stages off.
    const bool six_bands_only = name.ends_with("(6B Only)");
    EXPECT_EQ(t.agc.on, !six_bands_only);
    EXPECT_EQ(t.agcwide.on, !six_bands_only);
    // The name alone decides: rows 45 to 57 match, row 52 through "The SiXX" and the others
    // through "3x6". Row 44 has "2x6" and must stay off.
    EXPECT_EQ(t.bandlook.on, name.find("3x6") != name.npos || name.find("The SiXX") != name.npos);

    // Everything else comes from Natural's block or from the defaults.
    ParamTree base = kalmeric ? natural : ParamTree();
    // Both copies must come before the comparison; without them the base would still hold
    // Natural's or the default values in fields that are meant to differ.
    TakeRuleFields(t, base);
    TakeNameFields(t, base);
    // Comparing whole trees also covers fields nobody listed, so a preset that changes an
    // unrelated setting by accident fails here.
    EXPECT_EQ(t, base);
  }
}

// The values the name gives, worked out by hand from the rule for presets
// that each show a part of it: the family (tilt, bass, band drive, width),
// strength words, numbers and versions, the series, "0 dBr", "2B AGC" and
// "Revelation", and the clamping to a field's range and decimals.
TEST(FactoryPresets, NamesGiveTheirFamilyStrengthAndQualifiers) {
  // Expected results for one name. The AGC release and drive are single numbers because both AGC
  // bands must hold the same value, whereas the band drive is given for all six bands.
  struct Case {
    const char* name;
    double tilt;          // tonefx.eq_gain[3]
    double halfTilt;      // tonefx.eq_gain[2], to 0.1 dB
    double bass;          // tonefx.bass_gain
    double width;         // stereofx.enh_width
    Doubles<6> drive;     // bandprocess.drive
    double agcRelease;    // agc.release, each
    double agcDrive;      // agc.drive, each
    double clipperDrive;  // limiter.drive
    bool usewide;         // setup.agc_usewide
  };
  // clang-format off
  const Case cases[] = {
      // Natural: no family, strength 0.
      {"Kalmeric - Natural", 0, 0, 3.2, 24, EachDouble<6>(0), 1, 0, 3.5, false},
      // "CHR", "3": strength 2; the release of 2.25 is held to 2.2 (ties to even).
      {"Kalmeric - CHR 3", 2, 1, 4.7, 32, {2, 2, 2, 2, 2.5, 2.5}, 2.2, 2, 6.5, false},
      // "Soft": strength -1; the release stops at its minimum of 1.
      {"Kalmeric - AC Soft", 1, 0.5, 3.7, 28, {-0.5, -0.5, 0, 0, 0, 0}, 1, -1, 2, false},
      // "Purist" -1 and "Leveld" +1; half the tilt, -0.25, is held to -0.2.
      {"Kalmeric - Classical Purist Leveld (6B Only)", -0.5, -0.2, 2.2, 20, EachDouble<6>(-1), 1, 0, 3.5, false},
      // Default block: "Classical", "Soft" -1, "Relief" -1; the width stops at 0.
      {"VD III - 3x6 - Classical Soft - High Relief", -0.5, -0.2, 3, 0, EachDouble<6>(1.6), 1, -2, -7, true},
      // "PUNCH", "FULL" +1, series NW34 +1 dB, "0 dBr".
      {"VD II - NW34 - 0 dBr - PUNCH FULL", 1, 0.5, 6, 6, {6.6, 6.6, 6.6, 6.6, 6.1, 6.1}, 1.5, 1, 1.5, true},
      // "Metal", series NW19, "2B AGC".
      {"VD II - NW 19 - Metal 1 (2B AGC)", 2, 1, 5, 6, {5.1, 5.1, 6.1, 6.1, 5.6, 5.6}, 1, 0, -4, false},
      // "Thunder" +1 and the last number "2" +1; no family.
      {"VD II - NW 19 - Pour Tramesk 3 - Exp Thunder - AGC Wide 2 (le bon !)", 0, 0, 4, 0, EachDouble<6>(5.1), 2.2, 2, -1, true},
      // "Country", version "V2" +1 (the date is no number word), "Revelation".
      {"VD IV - 3x6 - Revelation - Country - 31-01-24 V2", 1, 0.5, 4, 6, {4.1, 4.1, 5.1, 5.1, 4.6, 4.6}, 1.5, 1, -2.5, true},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ParamTree& t = FindFactoryPreset(c.name).params;
    // The derived numbers get EXPECT_DOUBLE_EQ, which tolerates a few units in the last place, so
    // a sum such as 3.2 + 1.5 need not hit the literal 4.7 bit for bit.
    EXPECT_DOUBLE_EQ(t.tonefx.eq_gain[3], c.tilt);
    EXPECT_DOUBLE_EQ(t.tonefx.eq_gain[2], c.halfTilt);
    EXPECT_EQ(t.tonefx.eq_gain[0], 0);
    // Natural's eq_freq differs from the defaults, yet the Vandrelle cases built on the defaults
    // expect the same four frequencies. The name rules therefore have to set them for both groups.
    EXPECT_EQ(t.tonefx.eq_freq, (Doubles<4>{90, 80, 3000, 11000}));
    EXPECT_DOUBLE_EQ(t.tonefx.bass_gain, c.bass);
    EXPECT_DOUBLE_EQ(t.stereofx.enh_width, c.width);
    for (size_t band = 0; band < 6; ++band) EXPECT_DOUBLE_EQ(t.bandprocess.drive[band], c.drive[band]) << band;
    for (size_t band = 0; band < 2; ++band) {
      // The release grows by a factor of 1.5 per step of strength: 1 at strength 0, 1.5 at 1, and
      // 2.25 at 2, which the field holds as 2.2.
      EXPECT_DOUBLE_EQ(t.agc.release[band], c.agcRelease);
      EXPECT_DOUBLE_EQ(t.agc.drive[band], c.agcDrive);
    }
    // Each step of strength moves this by 1.5. Natural has 3.5 at strength 0, so CHR 3 gets 3.5 +
    // 2 * 1.5 = 6.5 and AC Soft 3.5 - 1.5 = 2. Metal has -4 at strength 0, so Classical Soft -
    // High Relief at -2 ends at -7.
    EXPECT_DOUBLE_EQ(t.limiter.drive, c.clipperDrive);
    EXPECT_EQ(t.setup.agc_usewide, c.usewide);
  }
}

TEST(FactoryPresets, EveryValueLiesInItsRange) {
  for (const FactoryPreset& preset : kFactoryPresets) {
    // A new collector for each preset, so the paths in the message belong to that preset alone.
    OutOfRange check;
    // The walker needs two records, so the preset is passed as its own partner.
    WalkPair("", preset.params, preset.params, check);
    // The streamed message is evaluated only when the expectation fails, so front() is not called
    // on an empty list.
    EXPECT_TRUE(check.paths.empty()) << preset.info.name << ": " << check.paths.front();
  }
}

// A factory preset saved as a user preset and loaded again keeps every value,
// but for the default MPX drive of 2.04, which is held with one decimal.
TEST(FactoryPresets, EveryPresetComesBackUnchangedFromItsStoredForm) {
  for (const FactoryPreset& preset : kFactoryPresets) {
    SCOPED_TRACE(preset.info.name);
    JsonValue stored;
    // ASSERT rather than EXPECT, as reading back a half-written value would only add misleading
    // failures.
    ASSERT_TRUE(WriteJsonParamTree(stored, preset.params, BindStorageMembers).ok);
    PresetData loaded;
    // The target is filled before the read so that a field lost from the stored form shows up as a
    // difference. In a target holding plain defaults, a lost field whose preset value is the
    // default would go unnoticed.
    MakeAllDifferentParamTree(preset.params, loaded.tree);
    const CJsonResult result = ReadJsonParamTree(stored, loaded, BindStorageMembers);
    EXPECT_TRUE(result.ok) << result.ToString();
    ParamTree expected = preset.params;
    // Just the exact value 2.04 is adjusted, to 2.0 at one decimal; any other drive has to survive
    // the round trip as it is.
    if (expected.mpx.drive == 2.04) expected.mpx.drive = 2;
    Differences diff;
    // Walking the fields instead of comparing the trees with == puts the paths of the changed
    // fields into the failure message.
    WalkPair("", loaded.tree, expected, diff);
    std::string paths;
    for (const std::string& path : diff.paths) paths += " " + path;
    EXPECT_TRUE(diff.paths.empty()) << paths;
  }
}

TEST(FactoryPresets, NaturalDiffersFromTheDefaultsInTheListedFieldsOnly) {
  // Paths as WalkPair builds them, an array field appearing once however many of its elements
  // differ. When Natural or a default changes, this list has to change with it.
  const std::set<std::string> listed = {
      "setup.gate", "setup.hp_freq", "setup.hp_out_on", "setup.hp_out_freq", "setup.agc_matricing",
      "setup.band_matricing", "setup.changespeed", "setup.display_bassclip", "setup.display_agcsustain",
      "setup.display_bandratio", "setup.display_bandsustain", "setup.display_bandthickness",
      "agc.hp_on", "agc.gate", "agc.threshold", "agc.postgain", "agc.ratio", "agc.attack", "agc.smooth_agc",
      "agc.fidelity_speed", "agc.fidelity", "agc.attack_min", "agc.attack_max",
      "agcwide.hp_on", "agcwide.gate", "agcwide.threshold", "agcwide.postgain", "agcwide.ratio", "agcwide.attack",
      "agcwide.smooth_agc", "agcwide.attack_min", "agcwide.attack_max",
      "tonefx.eq_freq", "tonefx.eq_Q", "tonefx.bass_gain", "tonefx.bass_freq", "tonefx.bass_fix_mode",
      "tonefx.bass_efficiency", "tonefx.bass_threshold", "tonefx.bass_attack", "tonefx.bass_release",
      "tonefx.bass2_gain", "tonefx.bass2_freq", "tonefx.bass2_fix_mode", "tonefx.bass2_efficiency",
      "tonefx.bass2_threshold", "tonefx.bass2_attack", "tonefx.bass2_release", "tonefx.treble_on",
      "tonefx.treble_value", "tonefx.treble_range",
      "stereofx.enh_width", "stereofx.enh_release", "stereofx.lim_threshold", "stereofx.lim_release",
      "stereofx.clean_on", "stereofx.clean_threshold", "stereofx.clean_release",
      "bandexp.on", "bandexp.matrix_on", "bandexp.down_thres", "bandexp.down_ratio", "bandexp.down_attack",
      "bandexp.down_release", "bandexp.down_sustain", "bandexp.down_min", "bandexp.up_thres", "bandexp.up_ratio",
      "bandexp.up_attack", "bandexp.up_release", "bandexp.up_sustain",
      "bandprocess.freq", "bandprocess.gate_to_avg", "bandprocess.gate", "bandprocess.fidelity_speed",
      "bandprocess.fidelity", "bandprocess.peak_mode", "bandprocess.drive", "bandprocess.postgain",
      "bandprocess.ratio", "bandprocess.release", "bandprocess.releasesustain", "bandprocess.sustain_on",
      "bandprocess.smooth_band", "bandprocess.brelvox_on", "bandprocess.brelvox", "bandprocess.mix",
      "bandprocess.avg_speed_gain", "bandprocess.attack_min",
      "bandlook.on", "bandlook.base_thres", "bandlook.latency", "bandlook.attack", "bandlook.release",
      "bandlook.fidelity_on", "bandlook.fidelity",
      "bandlim.freq", "bandlim.drive", "bandlim.threshold", "bandlim.base_thres", "bandlim.fidelity_on",
      "bandlim.fidelity_speed", "bandlim.fidelity",
      "optidrive.latency", "optidrive.attack", "optidrive.release", "optidrive.factor", "optidrive.rel_tab",
      "optidrive.eq_on", "optidrive.eq_freq",
      "parameq.eq_freq", "parameq.eq_Q",
      "bassclip.threshold",
      "hflimiter.lk_rel_tab",
      "limiter.drive_in", "limiter.drive", "limiter.bandwidth",
      "mpx.embedpilot", "mpx.drive",
      "mpxpwr.fast_on", "mpxpwr.slow_on", "mpxpwr.slow_timeconst", "mpxpwr.slow_attack",
      "r128.target", "r128.attack", "r128.release",
  };
  const FactoryPreset& natural = FactoryPresetAt(18);
  // Guards the fixed index: if the table is reordered, the test stops here instead of listing the
  // differences of some other preset.
  ASSERT_EQ(natural.info.name, "Kalmeric - Natural");
  const ParamTree defaults;
  Differences diff;
  WalkPair("", natural.params, defaults, diff);
  // Equality of the sets works both ways: an unlisted difference fails, and so does a listed field
  // that has come to equal its default.
  EXPECT_EQ(diff.paths, listed);

  // A few values of the list, one per kind of field.
  const ParamTree& t = natural.params;
  // The set above shows only that a field differs, not what it holds, so these lines pin actual
  // values. They use EXPECT_EQ, which allows no rounding slack.
  EXPECT_EQ(t.agc.fidelity_speed, 5.401);
  EXPECT_EQ(t.tonefx.eq_Q, (Doubles<4>{2.05, 3.57, 0.89, 2.5}));
  EXPECT_EQ(t.bandprocess.mix, (Doubles<6>{0.9, 0, 0, 0, 0, 0}));
  EXPECT_EQ(t.bandlim.threshold, (Doubles<3>{-1.5, 0.2, 0.5}));
  EXPECT_EQ(t.optidrive.release, kLimRelease3Slow);
  EXPECT_EQ(t.optidrive.eq_on, EachBool<3>(true));
  EXPECT_EQ(t.hflimiter.lk_rel_tab, (Doubles<5>{3, 50, 6000, 12000, 32000}));
}

TEST(FactoryPresets, LookupsAreByteExactAndMissesGiveTheInvalidRecord) {
  EXPECT_EQ(&FindFactoryPreset("Kalmeric - Natural"), &kFactoryPresets[18]);
  EXPECT_EQ(&FactoryPresetAt(57), &FindFactoryPreset("VD IV - 3x6 - Revelation - Jazz 1"));
  // This name is spelled "NW19" without a space, unlike its neighbours; the spelling with a space
  // is among the misses below.
  EXPECT_EQ(&FindFactoryPreset("VD II - NW19 - Jazz v1"), &kFactoryPresets[34]);
  // Near misses: wrong case, a trailing space, the display name alone, an empty name, and a space
  // added to or missing from the series.
  const std::string_view misses[] = {"natural", "kalmeric - natural", "Kalmeric - Natural ", "Natural",
                                     "", "VD II - NW 19 - Jazz v1", "VD II - NW19 - Metal 1"};
  for (std::string_view name : misses) EXPECT_EQ(&FindFactoryPreset(name), &kInvalidFactoryPreset) << name;
  // The name has 18 characters and the length of 19 takes in the NUL after it. A comparison that
  // stopped at the NUL would wrongly find Natural.
  EXPECT_EQ(&FindFactoryPreset(std::string_view("Kalmeric - Natural\0", 19)), &kInvalidFactoryPreset);
  // 58 is the first index past the end.
  EXPECT_EQ(&FactoryPresetAt(58), &kInvalidFactoryPreset);
  // The largest size_t; a bounds check that added one to the index would wrap to 0 and let it
  // through.
  EXPECT_EQ(&FactoryPresetAt(size_t(-1)), &kInvalidFactoryPreset);

  EXPECT_EQ(kInvalidFactoryPreset.info.name, "(invalid)");
  EXPECT_TRUE(kInvalidFactoryPreset.info.displayname.empty());
  EXPECT_TRUE(kInvalidFactoryPreset.info.library.empty());
  EXPECT_TRUE(kInvalidFactoryPreset.info.tags.empty());
  // A caller that goes on with the invalid record after a miss therefore works with the default
  // parameters.
  EXPECT_EQ(kInvalidFactoryPreset.params, ParamTree());
  EXPECT_EQ(kDefaultStateFileName, std::filesystem::path("state.json"));
}

// The order of the steps matters: the check for record 57 holds only while nothing in the process
// has resolved the default, so it has to come before the threads are started, and no earlier test
// may resolve it.
TEST(FactoryPresets, ListsAndTheDefaultRecord) {
  const std::vector<FactoryPresetInfo> all = CopyGlobalRecordTable();
  ASSERT_EQ(all.size(), kFactoryPresetCount);
  // The copied list must keep the table's order, so an index into it is also valid for
  // FactoryPresetAt.
  for (size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i].name, kTable[i].name);

  const std::vector<FactoryPresetInfo> state = StateFactoryList();
  // The state list holds just the Kalmeric presets, rows 0 to 24, which is why it ends with Rock
  // and not with the last preset of the table.
  ASSERT_EQ(state.size(), 25u);
  EXPECT_EQ(state.front().name, "Kalmeric - AC Loud");
  EXPECT_EQ(state.back().name, "Kalmeric - Rock");
  for (const FactoryPresetInfo& info : state) EXPECT_EQ(info.library, std::vector<std::string>{"Kalmeric"});

  // Before the first resolution the default is the last record.
  EXPECT_EQ(&DefaultFactoryPreset(), &kFactoryPresets[57]);
  // Resolved from several threads at once, as every instance's state load does.
  std::vector<std::thread> loads;
  // Whichever thread comes first, each of the four must get Natural back and none may see the
  // value from before the resolution.
  for (int i = 0; i < 4; ++i)
    loads.emplace_back([] { EXPECT_EQ(&ResolveDefaultFactoryPreset(), &kFactoryPresets[18]); });
  // The joins come before the index is read below, so every resolution has finished by then.
  for (std::thread& load : loads) load.join();
  EXPECT_EQ(DefaultFactoryPresetIndex.load(), 18);
  EXPECT_EQ(DefaultFactoryPreset().info.displayname, "Natural");

  // One past the last record: the default lookup has to check the stored index and give the
  // invalid record instead of reading beyond the table.
  DefaultFactoryPresetIndex = 58;
  EXPECT_EQ(&DefaultFactoryPreset(), &kInvalidFactoryPreset);
  // The index is shared by the whole process, so the resolved value is put back for whatever runs
  // after this test.
  DefaultFactoryPresetIndex = 18;
}

}  // namespace
}  // namespace brelvox
