// The field tables of the meter and status tree: keys, output order and
// number formats of every record. Rows marked Storage() are extended members,
// written and reported only with ExtendedMembers (flag bit 2); clients are
// served without it. Formats read Fmt(decimals, min, max); minimum and maximum
// are display ranges, writing only rounds (0 decimals: unrounded).
#pragma once

#include "params/json_record.h"
#include "params/status_lists.h"
#include "params/status_meters.h"
#include "params/status_records.h"

namespace brelvox {

namespace status_fields {

// Puts the decimals first, whereas NumberFormat takes them last. All arguments are plain numbers,
// so a call in the other order still compiles: Fmt(-36, 0, 1) would mean -36 decimals and a range
// from 0 to 1.
constexpr NumberFormat Fmt(int32_t decimals, double min, double max) { return NumberFormat(min, max, decimals); }

// Written as the keys; the display texts are what the interface shows.
inline constexpr EnumText kItuRegionTexts[] = {
    {"ITU Region 1", "ITU1"}, {"ITU Region 2", "ITU2"}, {"ITU Region 3", "ITU3"}, {"Unknown ITU Region", "ITUx"}};
// The two texts of a row differ in this table, so their order within the pair matters. The
// enumeration's own name is not the JSON key either: the member that uses it is written as
// "detect_region".
inline constexpr EnumTexts kItuRegionDetect{"itu_region_detect", kItuRegionTexts, true};
// Both texts are the same in each row, so unlike in the region table a swapped pair would go
// unnoticed here.
inline constexpr EnumText kMetadataStateTexts[] = {
    {"Off", "Off"}, {"Running", "Running"}, {"Error", "Error"}, {"Automatic", "Automatic"}};
// Used by the member "status" of MetadataStatus; "metadata_state" names the enumeration, not a
// key.
inline constexpr EnumTexts kMetadataState{"metadata_state", kMetadataStateTexts};

}  // namespace status_fields

template <>
struct JsonFields<SetupStatus> {
  using S = SetupStatus;
  // The key strings and the member pointers are independent. Renaming a C++ member leaves the
  // document as it was, while editing a string changes the key that clients look up. No row here
  // is extended, so clients receive the whole record.
  static constexpr auto kList = FieldList(
      Field("has_tonefx", &S::has_tonefx), Field("has_bandexp", &S::has_bandexp),
      Field("has_bandlook", &S::has_bandlook), Field("has_bandlim", &S::has_bandlim),
      Field("has_bassclip", &S::has_bassclip), Field("has_optidrive", &S::has_optidrive),
      Field("show_stereolink", &S::show_stereolink), Field("show_2bagc", &S::show_2bagc),
      Field("show_agcwide", &S::show_agcwide), Field("displayvu_agc", &S::displayvu_agc),
      Field("displayvu_tonefx", &S::displayvu_tonefx), Field("displayvu_stereofx", &S::displayvu_stereofx),
      Field("displayvu_bandexp", &S::displayvu_bandexp), Field("displayvu_bandprocess", &S::displayvu_bandprocess),
      Field("displayvu_bandlook", &S::displayvu_bandlook), Field("displayvu_bandlim", &S::displayvu_bandlim),
      Field("displayvu_bassclip", &S::displayvu_bassclip), Field("displayvu_optidrive", &S::displayvu_optidrive),
      Field("displayvu_agcattack", &S::displayvu_agcattack), Field("displayvu_agcsustain", &S::displayvu_agcsustain),
      Field("displayvu_bassfx", &S::displayvu_bassfx), Field("displayvu_bass2fx", &S::displayvu_bass2fx),
      Field("displayvu_treblefx", &S::displayvu_treblefx), Field("displayvu_bandbrelvox", &S::displayvu_bandbrelvox),
      Field("displayvu_bandattack", &S::displayvu_bandattack), Field("displayvu_bandratio", &S::displayvu_bandratio),
      Field("displayvu_bandsustain", &S::displayvu_bandsustain),
      Field("displayvu_bandthickness", &S::displayvu_bandthickness),
      Field("displayvu_bandmatricing", &S::displayvu_bandmatricing),
      Field("displayvu_bdlk_fidelity", &S::displayvu_bdlk_fidelity), Field("stage_stereolinks", &S::stage_stereolinks),
      Field("show_stlink_agc", &S::show_stlink_agc), Field("show_stlink_agcwide", &S::show_stlink_agcwide),
      Field("show_stlink_bandprocess", &S::show_stlink_bandprocess),
      Field("show_stlink_bandlook", &S::show_stlink_bandlook));
};

template <>
struct JsonFields<InStatus> {
  using S = InStatus;
  // Clients get "vu", "standby", "vuout", "bs_long" and "bs_user"; the other loudness rows need
  // ExtendedMembers. The range does not clamp: a "vu" of -50.26 is written as -50.3 although the
  // range starts at -36.
  static constexpr auto kList =
      FieldList(Field("vu", &S::vu, status_fields::Fmt(1, -36, 0)), Field("standby", &S::standby),
                Field("vuout", &S::vuout, status_fields::Fmt(1, -80, 0)),
                Field("bs_moment", &S::bs_moment, status_fields::Fmt(1, -36, 0)).Storage(),
                Field("bs_short", &S::bs_short, status_fields::Fmt(1, -36, 0)).Storage(),
                Field("bs_long", &S::bs_long, status_fields::Fmt(1, -36, 0)),
                Field("bs_user", &S::bs_user, status_fields::Fmt(1, -36, 0)),
                Field("bs_psr", &S::bs_psr, status_fields::Fmt(1, 0, 18)).Storage(),
                Field("bs_plr", &S::bs_plr, status_fields::Fmt(1, 0, 18)).Storage());
};

template <>
struct JsonFields<AgcStatus> {
  using S = AgcStatus;
  // Attack limits and "vu_freq" have 0 decimals and go out unrounded, while release and sustain
  // limits are rounded to a tenth. An attack limit of 12.34 is therefore written as 12.34 and a
  // release limit of 12.34 as 12.3. The averages, "mes_in", "fidel" and "attack_vu" are extended.
  static constexpr auto kList = FieldList(
      Field("in", &S::in, status_fields::Fmt(1, -60, 0)), Field("gated", &S::gated),
      Field("fidel", &S::fidel, status_fields::Fmt(1, -20, 20)).Storage(),
      Field("mes_in", &S::mes_in, status_fields::Fmt(1, -60, 0)).Storage(),
      Field("in_avg", &S::in_avg, status_fields::Fmt(1, -60, 0)).Storage(),
      Field("gain", &S::gain, status_fields::Fmt(1, -30, 0)), Field("out", &S::out, status_fields::Fmt(1, -60, 0)),
      Field("gain_avg", &S::gain_avg, status_fields::Fmt(1, -30, 0)).Storage(),
      Field("attack_vu", &S::attack_vu, status_fields::Fmt(1, 0, 50)).Storage(),
      Field("attack_min_vu", &S::attack_min_vu, status_fields::Fmt(0, 1, 32000)),
      Field("attack_max_vu", &S::attack_max_vu, status_fields::Fmt(0, 1, 32000)),
      Field("release_min_vu", &S::release_min_vu, status_fields::Fmt(1, 0, 320)),
      Field("release_max_vu", &S::release_max_vu, status_fields::Fmt(1, 0, 320)),
      Field("sustain_max_vu", &S::sustain_max_vu, status_fields::Fmt(1, 0, 600)), Field("vu_on", &S::vu_on),
      Field("vu_freq", &S::vu_freq, status_fields::Fmt(0, 20, 22000)));
};

template <>
struct JsonFields<AgcwideStatus> {
  using S = AgcwideStatus;
  // Close to the AgcStatus table but not interchangeable with it: there is no "fidel" and no
  // "vu_freq", and the release limits have 0 decimals. A release limit of 12.34 is written as
  // 12.34 here and as 12.3 there.
  static constexpr auto kList = FieldList(
      Field("in", &S::in, status_fields::Fmt(1, -60, 0)), Field("gated", &S::gated),
      Field("mes_in", &S::mes_in, status_fields::Fmt(1, -60, 0)).Storage(),
      Field("in_avg", &S::in_avg, status_fields::Fmt(1, -60, 0)).Storage(),
      Field("gain", &S::gain, status_fields::Fmt(1, -30, 0)), Field("out", &S::out, status_fields::Fmt(1, -60, 0)),
      Field("gain_avg", &S::gain_avg, status_fields::Fmt(1, -30, 0)).Storage(),
      Field("attack_vu", &S::attack_vu, status_fields::Fmt(1, 0, 50)).Storage(),
      Field("attack_min_vu", &S::attack_min_vu, status_fields::Fmt(0, 1, 32000)),
      Field("attack_max_vu", &S::attack_max_vu, status_fields::Fmt(0, 1, 32000)),
      Field("release_min_vu", &S::release_min_vu, status_fields::Fmt(0, 1, 320)),
      Field("release_max_vu", &S::release_max_vu, status_fields::Fmt(0, 1, 320)),
      Field("sustain_max_vu", &S::sustain_max_vu, status_fields::Fmt(1, 0, 600)), Field("vu_on", &S::vu_on));
};

template <>
struct JsonFields<TonefxStatus> {
  using S = TonefxStatus;
  // No row is extended, so clients see the full record. The two bass stages each have a level and
  // a maximum, while treble has the maximum alone, so a reader cannot treat the three alike.
  static constexpr auto kList =
      FieldList(Field("bass_vu", &S::bass_vu, status_fields::Fmt(1, 0, 20)),
                Field("bass_gain_max_vu", &S::bass_gain_max_vu, status_fields::Fmt(1, 0, 20)),
                Field("bass2_vu", &S::bass2_vu, status_fields::Fmt(1, 0, 20)),
                Field("bass2_gain_max_vu", &S::bass2_gain_max_vu, status_fields::Fmt(1, 0, 20)),
                Field("treble_value_max_vu", &S::treble_value_max_vu, status_fields::Fmt(1, 0, 20)));
};

template <>
struct JsonFields<StereofxStatus> {
  using S = StereofxStatus;
  // The two "clean" rows are extended; clients receive the "enh" and "lim" rows. All five share
  // one format, so 33.37 is written as 33.4 in whichever row it appears.
  static constexpr auto kList = FieldList(Field("enh_vu", &S::enh_vu, status_fields::Fmt(1, 0, 100)),
                                          Field("lim_bdvu", &S::lim_bdvu, status_fields::Fmt(1, 0, 100)),
                                          Field("lim_vu", &S::lim_vu, status_fields::Fmt(1, 0, 100)),
                                          Field("clean_bdvu", &S::clean_bdvu, status_fields::Fmt(1, 0, 100)).Storage(),
                                          Field("clean_vu", &S::clean_vu, status_fields::Fmt(1, 0, 100)).Storage());
};

template <>
struct JsonFields<BandexpStatus> {
  using S = BandexpStatus;
  // The two client rows lie on opposite sides of zero, "down" from -60 to 0 and "up" from 0 to 15,
  // so their signs must be kept when the values are filled in. "mes_in" is extended.
  static constexpr auto kList = FieldList(Field("down", &S::down, status_fields::Fmt(1, -60, 0)),
                                          Field("up", &S::up, status_fields::Fmt(1, 0, 15)),
                                          Field("mes_in", &S::mes_in, status_fields::Fmt(1, -60, 0)).Storage());
};

template <>
struct JsonFields<BandprocessStatus> {
  using S = BandprocessStatus;
  // The release limits are rounded to a tenth, so a value of 0.04 is written as 0, below the
  // range's own minimum of 0.1. The attack limits, "vu_freq", "vu_attack" and "vu_threshold" have
  // 0 decimals and keep their full precision. "vu_attack" and "vu_threshold" are extended,
  // although "vu_freq" beside them is not.
  static constexpr auto kList =
      FieldList(Field("splitin", &S::splitin, status_fields::Fmt(1, -50, 10)),
                Field("fidel", &S::fidel, status_fields::Fmt(1, -20, 20)).Storage(),
                Field("splitout", &S::splitout, status_fields::Fmt(1, -60, 0)), Field("gated", &S::gated),
                Field("in", &S::in, status_fields::Fmt(1, -60, 0)),
                Field("gain_avg", &S::gain_avg, status_fields::Fmt(1, -40, 0)).Storage(),
                Field("gain", &S::gain, status_fields::Fmt(1, -40, 0)),
                Field("attack_min_vu", &S::attack_min_vu, status_fields::Fmt(0, 1, 5000)),
                Field("attack_max_vu", &S::attack_max_vu, status_fields::Fmt(0, 1, 5000)),
                Field("release_min_vu", &S::release_min_vu, status_fields::Fmt(1, 0.1, 32000)),
                Field("release_max_vu", &S::release_max_vu, status_fields::Fmt(1, 0.1, 32000)),
                Field("vu_on", &S::vu_on), Field("vu_freq", &S::vu_freq, status_fields::Fmt(0, 20, 20000)),
                Field("vu_attack", &S::vu_attack, status_fields::Fmt(0, 1, 5000)).Storage(),
                Field("vu_threshold", &S::vu_threshold, status_fields::Fmt(0, -150, 20)).Storage());
};

template <>
struct JsonFields<BandlookStatus> {
  using S = BandlookStatus;
  // Attack and release limits are both unrounded here, unlike BandprocessStatus, which rounds its
  // release limits to a tenth. "fidel" is the one extended row.
  static constexpr auto kList = FieldList(Field("gain", &S::gain, status_fields::Fmt(1, -24, 0)),
                                          Field("fidel", &S::fidel, status_fields::Fmt(1, -20, 20)).Storage(),
                                          Field("attack_min_vu", &S::attack_min_vu, status_fields::Fmt(0, 1, 32000)),
                                          Field("attack_max_vu", &S::attack_max_vu, status_fields::Fmt(0, 1, 32000)),
                                          Field("release_min_vu", &S::release_min_vu, status_fields::Fmt(0, 1, 32000)),
                                          Field("release_max_vu", &S::release_max_vu, status_fields::Fmt(0, 1, 32000)));
};

template <>
struct JsonFields<BandlimStatus> {
  using S = BandlimStatus;
  // "in" is extended in this record, while BandprocessStatus gives clients a member of the same
  // name. Code that reads both records must not expect it here; clients get "splitin", "splitout"
  // and "gain".
  static constexpr auto kList = FieldList(Field("splitin", &S::splitin, status_fields::Fmt(1, -50, 10)),
                                          Field("splitout", &S::splitout, status_fields::Fmt(1, -60, 0)),
                                          Field("in", &S::in, status_fields::Fmt(1, -60, 0)).Storage(),
                                          Field("fidel", &S::fidel, status_fields::Fmt(1, -20, 20)).Storage(),
                                          Field("gain", &S::gain, status_fields::Fmt(1, -24, 0)));
};

template <>
struct JsonFields<OptidriveStatus> {
  // The single row is not extended, so the client form of this record always has a member to
  // write, unlike that of ClipperStatus.
  static constexpr auto kList = FieldList(Field("gain", &OptidriveStatus::gain, status_fields::Fmt(1, -12, 0)));
};

template <>
struct JsonFields<BassclipStatus> {
  using S = BassclipStatus;
  // "show" and "show_user" are separate members and neither is extended, so clients receive both
  // and neither replaces the other. They take no number format; only "gain" is rounded, so -3.27
  // becomes -3.3.
  static constexpr auto kList = FieldList(Field("gain", &S::gain, status_fields::Fmt(1, -20, 0)),
                                          Field("show", &S::show), Field("show_user", &S::show_user));
};

template <>
struct JsonFields<HflimiterStatus> {
  using S = HflimiterStatus;
  // This is the one table where "gain" itself is extended. Clients get just "showthres",
  // "showcontrol" and "showpost"; a client display that needs the gain of this stage would require
  // dropping Storage() from that row.
  static constexpr auto kList =
      FieldList(Field("show", &S::show).Storage(), Field("showlook", &S::showlook).Storage(),
                Field("shownotlook", &S::shownotlook).Storage(), Field("showclip", &S::showclip).Storage(),
                Field("showthres", &S::showthres), Field("showcontrol", &S::showcontrol),
                Field("showpost", &S::showpost), Field("gain", &S::gain, status_fields::Fmt(1, -30, 0)).Storage());
};

template <>
struct JsonFields<ClipperHpStatus> {
  // "show" is a client row here, but the row of the same name in ClipperStatus is extended. Only
  // "showfilt" is held back, so this record keeps one member in the client form.
  static constexpr auto kList =
      FieldList(Field("show", &ClipperHpStatus::show), Field("showfilt", &ClipperHpStatus::showfilt).Storage());
};

// With bit 2 clear a full write gives "clipper":null.
template <>
struct JsonFields<ClipperStatus> {
  // The null follows from the only row being extended. Adding any row without Storage() would turn
  // the member into an object for clients, so readers that expect null would be affected.
  static constexpr auto kList = FieldList(Field("show", &ClipperStatus::show).Storage());
};

template <>
struct JsonFields<LimiterStatus> {
  using S = LimiterStatus;
  // The drive limits span zero from both sides, the minimum from -20 to 0 and the maximum from 0
  // to 20. "over" and "vu_driveless" are extended, which leaves clients the gain and the two drive
  // limits.
  static constexpr auto kList =
      FieldList(Field("gain", &S::gain, status_fields::Fmt(1, -20, 0)),
                Field("over", &S::over, status_fields::Fmt(1, -20, 0)).Storage(),
                Field("vu_driveless", &S::vu_driveless, status_fields::Fmt(1, -6, 0)).Storage(),
                Field("drive_min_vu", &S::drive_min_vu, status_fields::Fmt(1, -20, 0)),
                Field("drive_max_vu", &S::drive_max_vu, status_fields::Fmt(1, 0, 20)));
};

template <>
struct JsonFields<OutStatus> {
  // One decimal, as for "vu" of InStatus and with the same range, so input and output levels are
  // written alike.
  static constexpr auto kList = FieldList(Field("vu", &OutStatus::vu, status_fields::Fmt(1, -36, 0)));
};

template <>
struct JsonFields<MpxStatus> {
  using S = MpxStatus;
  // "pilot", "rds" and "rds_baseband" keep two decimals, the other numbers one: 9.046 is written
  // as 9.05 in the former and as 9 in the latter. Those three are extended, so clients see
  // one-decimal numbers only. JSON keys are case-sensitive, so the capital in "tx_Stg" is part of
  // the key.
  static constexpr auto kList =
      FieldList(Field("tx", &S::tx, status_fields::Fmt(1, 0, 100)), Field("active", &S::active),
                Field("active_clip", &S::active_clip), Field("clip", &S::clip, status_fields::Fmt(1, -20, 0)),
                Field("fft", &S::fft, status_fields::Fmt(1, -6, 6)),
                Field("lr_in", &S::lr_in, status_fields::Fmt(1, 0, 100)).Storage(),
                Field("tx_Stg", &S::tx_Stg, status_fields::Fmt(1, 0, 100)).Storage(),
                Field("mono", &S::mono, status_fields::Fmt(1, 0, 100)).Storage(),
                Field("stereo", &S::stereo, status_fields::Fmt(1, 0, 100)).Storage(),
                Field("pilot", &S::pilot, status_fields::Fmt(2, 0, 15)).Storage(),
                Field("rds", &S::rds, status_fields::Fmt(2, 0, 15)).Storage(),
                Field("rds_baseband", &S::rds_baseband, status_fields::Fmt(2, 0, 110)).Storage());
};

template <>
struct JsonFields<MpxpwrStatus> {
  using S = MpxpwrStatus;
  // The target and the rows from "norm" to "fast" have two decimals; the standby level, "att",
  // "corr_slow" and the two gains have one. The extended rows do not follow the names: "fast"
  // reaches clients while "slow" and "normfast" do not. Without ExtendedMembers the record is
  // "vu_target", "norm", "predict", "fast" and "att".
  static constexpr auto kList = FieldList(
      Field("vu_target", &S::vu_target, status_fields::Fmt(2, 0, 12)),
      Field("stdby_lvl", &S::stdby_lvl, status_fields::Fmt(1, -80, 10)).Storage(), Field("stdby", &S::stdby).Storage(),
      Field("norm", &S::norm, status_fields::Fmt(2, -12, 12)),
      Field("normfast", &S::normfast, status_fields::Fmt(2, -12, 12)).Storage(),
      Field("predict", &S::predict, status_fields::Fmt(2, -12, 12)),
      Field("slow", &S::slow, status_fields::Fmt(2, -12, 12)).Storage(),
      Field("fast", &S::fast, status_fields::Fmt(2, -12, 12)), Field("att", &S::att, status_fields::Fmt(1, -10, 0)),
      Field("corr_slow", &S::corr_slow, status_fields::Fmt(1, -10, 0)).Storage(),
      Field("fast_gain", &S::fast_gain, status_fields::Fmt(1, -10, 0)).Storage(),
      Field("slow_gain", &S::slow_gain, status_fields::Fmt(1, -10, 0)).Storage());
};

template <>
struct JsonFields<R128Status> {
  using S = R128Status;
  // The "bs_" rows that InStatus also has carry the same formats and the same Storage() marks
  // there, so a change to one table usually calls for the other. The peaks differ from their
  // current values: "bs_long" goes to clients but "bs_long_pk" does not, and "bs_user_pk" is the
  // only peak they receive.
  static constexpr auto kList =
      FieldList(Field("vu_on", &S::vu_on), Field("vu_target", &S::vu_target, status_fields::Fmt(1, -36, 0)),
                Field("bs_moment", &S::bs_moment, status_fields::Fmt(1, -36, 0)).Storage(),
                Field("bs_short", &S::bs_short, status_fields::Fmt(1, -36, 0)).Storage(),
                Field("bs_long", &S::bs_long, status_fields::Fmt(1, -36, 0)),
                Field("bs_user", &S::bs_user, status_fields::Fmt(1, -36, 0)),
                Field("gain", &S::gain, status_fields::Fmt(1, -12, 0)),
                Field("bs_psr", &S::bs_psr, status_fields::Fmt(1, 0, 18)).Storage(),
                Field("bs_plr", &S::bs_plr, status_fields::Fmt(1, 0, 18)).Storage(),
                Field("bs_moment_pk", &S::bs_moment_pk, status_fields::Fmt(1, -36, 0)).Storage(),
                Field("bs_short_pk", &S::bs_short_pk, status_fields::Fmt(1, -36, 0)).Storage(),
                Field("bs_long_pk", &S::bs_long_pk, status_fields::Fmt(1, -36, 0)).Storage(),
                Field("bs_user_pk", &S::bs_user_pk, status_fields::Fmt(1, -36, 0)));
};

template <>
struct JsonFields<SettingsGeneralStatus> {
  using S = SettingsGeneralStatus;
  // "show_r128_history" and "has_r128_history" are distinct keys, as are the two for "mpxpwr", and
  // "show_r128_nohistory" is a member of its own. A reader should take each as sent and not derive
  // one from another. Nothing here is extended.
  static constexpr auto kList = FieldList(
      Field("show_r128_history", &S::show_r128_history), Field("show_mpxpwr_history", &S::show_mpxpwr_history),
      Field("show_out_spectrum", &S::show_out_spectrum), Field("show_mpx_spectrum", &S::show_mpx_spectrum),
      Field("show_mpx_power", &S::show_mpx_power), Field("show_r128_nohistory", &S::show_r128_nohistory),
      Field("has_r128_history", &S::has_r128_history), Field("has_mpxpwr_history", &S::has_mpxpwr_history));
};

template <>
struct JsonFields<MonodetectStatus> {
  using S = MonodetectStatus;
  // "vucount" takes an IntRange instead of Fmt, so it has no decimals setting. "avgpan" and "pan"
  // share a range and a format, but only "avgpan" reaches clients; "pan" and "dev" are extended.
  static constexpr auto kList =
      FieldList(Field("active", &S::active), Field("avgpan", &S::avgpan, status_fields::Fmt(1, -15, 15)),
                Field("vucount", &S::vucount, IntRange{-100, 100}),
                Field("pan", &S::pan, status_fields::Fmt(1, -15, 15)).Storage(),
                Field("dev", &S::dev, status_fields::Fmt(1, 0, 15)).Storage());
};

template <>
struct JsonFields<DelayStatus> {
  // The record is a single member, yet it stays an object in the document: a reader finds it as
  // "show" inside "delay", not as a bare value.
  static constexpr auto kList = FieldList(Field("show", &DelayStatus::show));
};

template <>
struct JsonFields<RdsStatus> {
  using S = RdsStatus;
  // Only "detect_region" is written through an enumeration table. "known_region" and the two
  // country rows are passed without one, so a new region text belongs in kItuRegionTexts and
  // affects that single key.
  static constexpr auto kList =
      FieldList(Field("show_kind", &S::show_kind), Field("ps_vu", &S::ps_vu), Field("lps_vu", &S::lps_vu),
                Field("rt_vu", &S::rt_vu), Field("rtplus_tags", &S::rtplus_tags), Field("show_ebu_rt", &S::show_ebu_rt),
                Field("known_country", &S::known_country), Field("detect_country", &S::detect_country),
                Field("known_region", &S::known_region),
                Field("detect_region", &S::detect_region, status_fields::kItuRegionDetect),
                Field("date_time_sent", &S::date_time_sent));
};

template <>
struct JsonFields<MetadataStatus> {
  using S = MetadataStatus;
  // "status" can carry the text "Error", but "error" is a row of its own, as are "source_error"
  // and "script_error"; the table does not tie them together. Likewise "has_title" and
  // "has_artist" are sent beside the texts, so filling one does not update the other.
  static constexpr auto kList = FieldList(
      Field("show", &S::show), Field("status", &S::status, status_fields::kMetadataState), Field("error", &S::error),
      Field("error_string", &S::error_string), Field("source_error", &S::source_error),
      Field("script_error", &S::script_error), Field("title", &S::title), Field("has_title", &S::has_title),
      Field("artist", &S::artist), Field("has_artist", &S::has_artist),
      Field("has_known_scripts", &S::has_known_scripts), Field("known_scripts", &S::known_scripts),
      Field("show_title", &S::show_title), Field("show_path", &S::show_path), Field("show_port", &S::show_port),
      Field("show_poll", &S::show_poll), Field("show_user", &S::show_user));
};

template <>
struct JsonFields<MpxpowerStatus> {
  using S = MpxpowerStatus;
  // "stats" has 0 decimals because its range goes down to 1e-07: rounded to a tenth, a value of
  // 0.0004 would be written as 0. "pwr" keeps two decimals, so 1.237 becomes 1.24, while "time"
  // and "over_ref" keep one.
  static constexpr auto kList = FieldList(Field("stats", &S::stats, status_fields::Fmt(0, 1e-07, 1)),
                                          Field("time", &S::time, status_fields::Fmt(1, 0, 3)),
                                          Field("pwr", &S::pwr, status_fields::Fmt(2, -3, 12)),
                                          Field("over_ref", &S::over_ref, status_fields::Fmt(1, 0, 100)));
};

template <>
struct JsonFields<DftStatus> {
  // Both rows have the format of "fft" in MpxStatus, one decimal with a range from -6 to 6.
  // Changing one of the three would make values that are now written alike differ in precision.
  static constexpr auto kList = FieldList(Field("in", &DftStatus::in, status_fields::Fmt(1, -6, 6)),
                                          Field("out", &DftStatus::out, status_fields::Fmt(1, -6, 6)));
};

template <>
struct JsonFields<SettingsStatus> {
  using S = SettingsStatus;
  // Stands after the records it nests, because C++ requires a specialization to be declared before
  // its first implicit use. Of these sub-records only "monodetect" holds extended rows, so the
  // others look the same with and without ExtendedMembers.
  static constexpr auto kList = FieldList(
      Field("general", &S::general), Field("monodetect", &S::monodetect), Field("delay", &S::delay),
      Field("rds", &S::rds), Field("metadata", &S::metadata), Field("mpxpower", &S::mpxpower), Field("dft", &S::dft));
};

template <>
struct JsonFields<StatusTree> {
  using S = StatusTree;
  // The root is also declared after all its records, for the same reason as SettingsStatus. No row
  // is extended at this level; the filtering happens inside the records, so "clipper" stays listed
  // even when it is null. Two keys are easily confused: "mpxpwr" here is MpxpwrStatus, while
  // "mpxpower" under "settings" is MpxpowerStatus, with different members. The list order is the
  // output order, so moving a row changes the document's layout.
  static constexpr auto kList =
      FieldList(Field("setup", &S::setup), Field("in", &S::in), Field("agc", &S::agc), Field("agcwide", &S::agcwide),
                Field("tonefx", &S::tonefx), Field("stereofx", &S::stereofx), Field("bandexp", &S::bandexp),
                Field("bandprocess", &S::bandprocess), Field("bandlook", &S::bandlook), Field("bandlim", &S::bandlim),
                Field("optidrive", &S::optidrive), Field("bassclip", &S::bassclip), Field("hflimiter", &S::hflimiter),
                Field("clipper_hp", &S::clipper_hp), Field("clipper", &S::clipper), Field("limiter", &S::limiter),
                Field("out", &S::out), Field("mpx", &S::mpx), Field("mpxpwr", &S::mpxpwr), Field("r128", &S::r128),
                Field("settings", &S::settings));
};

}  // namespace brelvox
