// Field tables of the processor settings (params/settings.h): one table per
// record gives its writer, reader and change report (params/json_record.h).
// Storage-group rows travel only with BindStorageMembers.
#pragma once

#include <atomic>
#include <string_view>

#include "params/json_record.h"
#include "params/programme_types.h"
#include "params/rds_text_patterns.h"
#include "params/settings.h"

namespace brelvox {

// --- enumerations ----------------------------------------------------------------
// Unless said otherwise written as the key, and read comparing whole texts
// with the keys first (the two trailing true).

inline constexpr EnumText kHistoryUnitTexts[] = {
    {"Second", "Second"}, {"Minute", "Minute"}, {"Hour", "Hour"}, {"Day", "Day"}};
inline constexpr EnumTexts kHistoryUnit{"history_unit", kHistoryUnitTexts, true, true};

inline constexpr EnumText kVuShownTexts[] = {{"Audio Spectrum", "out_spectrum"},
                                             {"R128 history", "r128_history"},
                                             {"MPX Power history", "mpxpwr_history"},
                                             {"MPX Power", "mpx_power"},
                                             {"MPX Spectrum", "mpx_spectrum"}};
inline constexpr EnumTexts kVuShown{"vu_shown", kVuShownTexts, true, true};

inline constexpr EnumText kOutputModeTexts[] = {{"FM", "fm"}, {"D-MPX", "dmpx"}};
inline constexpr EnumTexts kOutputMode{"output", kOutputModeTexts, true, true};

inline constexpr EnumText kMpxModeTexts[] = {
    {"Stereo", "stereo"}, {"Stereo SSB", "ssb"}, {"Mono", "mono"}, {"L on R", "lonr"}, {"R on L", "ronl"}};
inline constexpr EnumTexts kMpxMode{"mpx_mode", kMpxModeTexts, true, true};

inline constexpr EnumText kPreemphTexts[] = {{"none", "none"}, {"50\u00b5s", "50"}, {"75\u00b5s", "75"}};
inline constexpr EnumTexts kPreemph{"preemph", kPreemphTexts, true, true};

inline constexpr EnumText kDftChannelTexts[] = {
    {"L+R", "Mono"}, {"L-R", "Stereo"}, {"Left", "Left"}, {"Right", "Right"}};
inline constexpr EnumTexts kDftChannel{"dft_channel", kDftChannelTexts, true, true};

inline constexpr EnumText kMpxPowerRefTexts[] = {{"10%", "1em1"},  {"1%", "1em2"},   {"0.1%", "1em3"}, {"1e-4", "1em4"},
                                                 {"1e-5", "1em5"}, {"1e-6", "1em6"}, {"1e-7", "1em7"}};
inline constexpr EnumTexts kMpxPowerRef{"mpx_power_ref", kMpxPowerRefTexts, true, true};

// Written as the display text; whole texts are compared with the display
// texts first.
inline constexpr EnumText kVuTypeTexts[] = {
    {"Momentary", "Momentary"}, {"Short-Term", "ShortTerm"}, {"Long-Term", "LongTerm"}};
inline constexpr EnumTexts kVuType{"bs1770_vutype", kVuTypeTexts};

// Display texts exactly as clients know them; the last one marks a fill that
// the RDS standard does not foresee (its literal is split in two pieces).
inline constexpr EnumText kRtStrategyTexts[] = {{"Cut and CR (Normative)", "CUT_CR"},
                                                {"Cut and pad with spaces", "CUT_SPC"},
                                                {"Cut and pad with NUL", "CUT_NUL"},
                                                {"Full with spaces (Compatibility)", "SPC"},
                                                {"Full with NUL (Off speci" "fication)", "NUL"}};
inline constexpr EnumTexts kRtStrategy{"rds_rt_strategy", kRtStrategyTexts, true, true};

inline constexpr EnumText kItuRegionTexts[] = {
    {"ITU Region 1", "ITU1"}, {"ITU Region 2", "ITU2"}, {"ITU Region 3", "ITU3"}};
inline constexpr EnumTexts kItuRegion{"rds_itu_region", kItuRegionTexts, true, true};

// The display texts of same and variant begin with U+2937 and a blank.
inline constexpr EnumText kRdsAfModeTexts[] = {
    {"Tuning Frequency", "main"}, {"\u2937 Same Program", "same"}, {"\u2937 Regional Variant", "variant"}};
inline constexpr EnumTexts kRdsAfMode{"rds_af_mode", kRdsAfModeTexts, true, true};

// Written as the display text; whole texts are compared with the display
// texts first.
inline constexpr EnumText kMetaModeTexts[] = {{"TCP Server", "tcp_server"}, {"File", "file"}, {"URL", "url"}};
inline constexpr EnumTexts kMetaMode{"metamode", kMetaModeTexts};

// --- number ranges -------------------------------------------------------------------

inline constexpr NumberRange kMonoDetectRange{0, 15, 1};
inline constexpr NumberRange kGainRange{-30, 30, 1};             // dB
inline constexpr NumberRange kDelayRange{0, 20, 3};              // seconds
inline constexpr NumberRange kStereoLevelRange{0, 20, 1};        // kHz
inline constexpr NumberRange kTargetMaxRange{-3, 12, 2};         // dBr
inline constexpr NumberRange kPowerOffsetRange{-3, 3, 2};        // dB
inline constexpr NumberRange kLongTermRange{4, 120, 1};          // seconds
inline constexpr NumberRange kLoudnessTargetRange{-36, 0, 1};    // LUFS
inline constexpr NumberRange kClockOffsetRange{-15.5, 15.5, 1};  // hours
inline constexpr NumberRange kPollTimeRange{0.1, 20, 1};         // seconds

// --- kinds of their own ----------------------------------------------------------------

// What clients see in place of a password that is not empty.
inline constexpr std::string_view kPasswordMarker = "\u2463password hidden\u2463";

// A password. Written and reported as the marker (or "" when empty) unless
// BindFileForm asks for the text itself; a received marker leaves the
// password as it is, so that a client sending back what it was shown (or an
// undo step captured from an answer) never replaces the password by it.
struct PasswordKind {
  void MakeDifferent(const std::string& source, std::string& target) const { MakeAllDifferentHelper(source, target); }
  CJsonResult Write(JsonValue& target, BindFlags flags, const char* key, const std::string& password) const;
  CJsonResult Read(const JsonValue& object, BindFlags flags, const char* key, std::string& password) const;
  CJsonResult Diff(JsonValue& target, BindFlags flags, const char* key, const std::string& current,
                   std::string& previous) const;
};

// The metadata source's path. A URL's password ("scheme://user:password@host")
// is written and reported as kPasswordMarker like the password itself; a
// received path whose URL password is the marker takes the password of the
// path held.
struct MetadataPathKind {
  void MakeDifferent(const std::string& source, std::string& target) const { MakeAllDifferentHelper(source, target); }
  CJsonResult Write(JsonValue& target, BindFlags flags, const char* key, const std::string& path) const;
  CJsonResult Read(const JsonValue& object, BindFlags flags, const char* key, std::string& path) const;
  CJsonResult Diff(JsonValue& target, BindFlags flags, const char* key, const std::string& current,
                   std::string& previous) const;
};

// The processing switch, which the audio thread reads from the live record
// (std::atomic_ref): a read stores it the same way.
struct LiveSwitchKind : BoolKind {
  CJsonResult Read(const JsonValue& object, BindFlags flags, const char* key, bool& field) const {
    bool value = field;
    CJsonResult result = ReadJsonBool(object, flags, key, value);
    std::atomic_ref<bool>(field).store(value, std::memory_order_relaxed);
    return result;
  }
};

// The alternative frequencies: an array of {"value", "kind"} objects, or one
// element through a member af[i]. Writers: with BindExistingOnly the member's
// value is the template of every element (an object gets only the members it
// holds). Readers resize the list to the array first; af[i] past the end
// fails unless BindIgnoreBadIndex. Change reports send the whole list when
// any entry differs and refuse af[i].
struct RdsAfListKind {
  using List = std::vector<RdsAfEntry>;
  void MakeDifferent(const List& source, List& target) const { AllDifferentVector(source, target); }
  CJsonResult Write(JsonValue& target, BindFlags flags, const char* key, const List& list) const;
  CJsonResult Read(const JsonValue& object, BindFlags flags, const char* key, List& list) const;
  CJsonResult Diff(JsonValue& target, BindFlags flags, const char* key, const List& current, List& previous) const;
};

// --- the tables ------------------------------------------------------------------------

template <>
struct JsonFields<GeneralSettings> {
  using S = GeneralSettings;
  static constexpr auto kList =
      FieldList(Field("operate", &S::operate, LiveSwitchKind{}), Field("history_unit", &S::history_unit, kHistoryUnit),
                Field("vu_shown", &S::vu_shown, kVuShown));
};

template <>
struct JsonFields<GainSettings> {
  using S = GainSettings;
  static constexpr auto kList =
      FieldList(Field("in", &S::in, kGainRange), Field("out", &S::out, kGainRange),
                Field("deemph_auto", &S::deemph_auto), Field("output", &S::output, kOutputMode));
};

template <>
struct JsonFields<MonoDetectSettings> {
  using S = MonoDetectSettings;
  static constexpr auto kList =
      FieldList(Field("avgpan_max", &S::avgpan_max, kMonoDetectRange), Field("count", &S::count, IntRange{5, 30}),
                Field("panmax", &S::panmax, kMonoDetectRange).Storage(),
                Field("threshold_m", &S::threshold_m, kMonoDetectRange).Storage(),
                Field("threshold_s", &S::threshold_s, kMonoDetectRange).Storage(), Field("forcemono", &S::forcemono));
};

template <>
struct JsonFields<DelaySettings> {
  using S = DelaySettings;
  static constexpr auto kList = FieldList(Field("fm_on", &S::fm_on), Field("fm_delay", &S::fm_delay, kDelayRange),
                                          Field("mpx_on", &S::mpx_on), Field("mpx_delay", &S::mpx_delay, kDelayRange));
};

template <>
struct JsonFields<StereoGenSettings> {
  using S = StereoGenSettings;
  static constexpr auto kList =
      FieldList(Field("pilot", &S::pilot, kStereoLevelRange), Field("mode", &S::mode, kMpxMode),
                Field("preemph", &S::preemph, kPreemph), Field("autopilot", &S::autopilot),
                Field("rds_level", &S::rds_level, kStereoLevelRange));
};

template <>
struct JsonFields<RdsAfEntry> {
  static constexpr auto kList =
      FieldList(Field("value", &RdsAfEntry::value, RdsAfValuePattern), Field("kind", &RdsAfEntry::kind, kRdsAfMode));
};

template <>
struct JsonFields<RdsSettings> {
  using S = RdsSettings;
  static constexpr auto kList =
      FieldList(Field("on", &S::on), Field("pi", &S::pi, RdsPiPattern), Field("ps", &S::ps, RdsPsPattern),
                Field("ecc", &S::ecc, RdsEccPattern), Field("pty", &S::pty, kRdsPty), Field("tp", &S::tp),
                Field("ta", &S::ta), Field("di_dynpty", &S::di_dynpty), Field("rbds_mode", &S::rbds_mode),
                Field("use_ebu_chars", &S::use_ebu_chars), Field("rt_on", &S::rt_on), Field("rt", &S::rt),
                Field("rds_rt_strategy", &S::rds_rt_strategy, kRtStrategy), Field("rt_dyn_on", &S::rt_dyn_on),
                Field("rt_dyn", &S::rt_dyn), Field("af_methodb", &S::af_methodb), Field("af", &S::af, RdsAfListKind{}),
                Field("itu_region", &S::itu_region, kItuRegion), Field("rtplus_on", &S::rtplus_on),
                Field("ert_mode", &S::ert_mode), Field("lps_on", &S::lps_on), Field("lps", &S::lps, RdsLpsPattern),
                Field("ct_on", &S::ct_on), Field("ct_offset", &S::ct_offset, kClockOffsetRange));
};

template <>
struct JsonFields<MetadataSettings> {
  using S = MetadataSettings;
  static constexpr auto kList =
      FieldList(Field("on", &S::on), Field("metamode", &S::metamode, kMetaMode), Field("path", &S::path, MetadataPathKind{}),
                Field("port", &S::port, IntRange{0, 65535}), Field("polltime", &S::polltime, kPollTimeRange),
                Field("user", &S::user), Field("password", &S::password, PasswordKind{}), Field("script", &S::script),
                Field("set_known_scripts", &S::set_known_scripts));
};

template <>
struct JsonFields<MpxPowerSettings> {
  using S = MpxPowerSettings;
  static constexpr auto kList =
      FieldList(Field("usemax", &S::usemax), Field("targetmax", &S::targetmax, kTargetMaxRange),
                Field("offset", &S::offset, kPowerOffsetRange), Field("stats_on", &S::stats_on).Storage(),
                Field("stats_reset", &S::stats_reset), Field("stats_ref", &S::stats_ref, kMpxPowerRef));
};

template <>
struct JsonFields<R128Settings> {
  using S = R128Settings;
  static constexpr auto kList =
      FieldList(Field("longterm_time", &S::longterm_time, kLongTermRange), Field("vutype", &S::vutype, kVuType),
                Field("on", &S::on), Field("truepeak_protect", &S::truepeak_protect),
                Field("target", &S::target, kLoudnessTargetRange), Field("output", &S::output, kOutputMode));
};

template <>
struct JsonFields<DftSettings> {
  using S = DftSettings;
  static constexpr auto kList = FieldList(Field("dft_on", &S::dft_on).Storage(), Field("fft_on", &S::fft_on).Storage(),
                                          Field("dft_channel", &S::dft_channel, kDftChannel));
};

template <>
struct JsonFields<ProcessorSettings> {
  using S = ProcessorSettings;
  static constexpr auto kList = FieldList(
      Field("general", &S::general), Field("gain", &S::gain), Field("monodetect", &S::monodetect),
      Field("delay", &S::delay), Field("stereo_gen", &S::stereo_gen), Field("rds", &S::rds),
      Field("metadata", &S::metadata), Field("mpxpower", &S::mpxpower), Field("r128", &S::r128), Field("dft", &S::dft));
};

}  // namespace brelvox
