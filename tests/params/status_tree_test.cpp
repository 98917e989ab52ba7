/*
 * Checks how a StatusTree turns into JSON: which members appear and in what order, how values are
 * rounded, how a request filters or indexes them, and what a change report carries. Most tests
 * fill a tree, write or diff it, and compare text, with At picking one member out of the parsed
 * result. The change reports depend on state kept between calls: a diff brings the previous tree
 * up to date, so a second diff reports only what still differs. MakeAllDifferentStatusTree
 * prepares that previous tree so that the first diff equals a full write.
 */
#include "params/status_tree.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <string_view>

#include "tests/support/json_text.h"

namespace brelvox {
namespace {

using test::Json;
using test::Text;

// Limits output to the members that the request names; it has no effect on a null request.
constexpr BindFlags kFilter = BindExistingOnly;
constexpr BindFlags kExtended = ExtendedMembers;
// JSON has no literal for NaN or infinity, so the expected texts below use 888880000.0 for NaN and
// plus or minus 9999900000.0 for the infinities.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The member at a dotted path ("" is the value itself); null when absent.
const JsonValue& At(const JsonValue& value, std::string_view path) {
  // Points into the caller's value, so that value must outlive the returned reference. This is why
  // the tests keep the parsed document in a named local.
  const JsonValue* at = &value;
  while (!path.empty()) {
    const size_t dot = path.find('.');
    // On the last segment dot is npos, and substr(0, npos) takes the rest. "in.vu.pk" is thus
    // walked as in, vu, pk. The copy supplies the terminating zero that c_str needs and a
    // string_view lacks.
    const std::string key(path.substr(0, dot));
    at = &JsonMemberOrNull(*at, key.c_str());
    path = dot == std::string_view::npos ? std::string_view() : path.substr(dot + 1);
  }
  return *at;
}

// The member names of an object in order, or the JSON text of anything else.
std::string Keys(const JsonValue& value) {
  // Lets a table row expect a non-object too: without extended members clipper is null, so its row
  // expects the word null.
  if (!value.IsObject()) return Text(value);
  std::string keys;
  for (auto it = value.MemberBegin(); it != value.MemberEnd(); ++it) {
    if (!keys.empty()) keys += ' ';
    keys.append(it->name.GetString(), it->name.GetStringLength());
  }
  return keys;
}

// Returns text, so callers that want one member parse it again. The default request is null, which
// asks for the whole tree.
std::string Written(const StatusTree& tree, BindFlags flags, const char* request = "null") {
  JsonValue value = Json(request);
  CJsonResult result = WriteJsonStatusTree(value, tree, flags);
  // Not an ASSERT, because fatal GoogleTest assertions need a function returning void. A failed
  // write is recorded and the text is still returned.
  EXPECT_TRUE(result.ok) << result.ToString();
  return Text(value);
}

// Member order is part of the check, since Keys joins names in document order. Adding, removing or
// moving a member in the tree's description means editing the matching row here, in both columns
// if the member is not extended.
TEST(StatusTree, MembersAndOrderWithAndWithoutExtendedMembers) {
  const struct {
    const char* path;
    const char* keys;
    const char* extendedKeys;  // nullptr: the same
  } cases[] = {
      {"",
       "setup in agc agcwide tonefx stereofx bandexp bandprocess bandlook bandlim optidrive bassclip hflimiter "
       "clipper_hp clipper limiter out mpx mpxpwr r128 settings",
       nullptr},
      {"setup",
       "has_tonefx has_bandexp has_bandlook has_bandlim has_bassclip has_optidrive show_stereolink show_2bagc "
       "show_agcwide displayvu_agc displayvu_tonefx displayvu_stereofx displayvu_bandexp displayvu_bandprocess "
       "displayvu_bandlook displayvu_bandlim displayvu_bassclip displayvu_optidrive displayvu_agcattack "
       "displayvu_agcsustain displayvu_bassfx displayvu_bass2fx displayvu_treblefx displayvu_bandbrelvox "
       "displayvu_bandattack displayvu_bandratio displayvu_bandsustain displayvu_bandthickness "
       "displayvu_bandmatricing displayvu_bdlk_fidelity stage_stereolinks show_stlink_agc show_stlink_agcwide "
       "show_stlink_bandprocess show_stlink_bandlook",
       nullptr},
      {"in", "vu standby vuout bs_long bs_user", "vu standby vuout bs_moment bs_short bs_long bs_user bs_psr bs_plr"},
      {"in.vu", "hold pk vu", nullptr},
      {"in.vuout", "hold pk", nullptr},
      {"agc",
       "in gated gain out attack_min_vu attack_max_vu release_min_vu release_max_vu sustain_max_vu vu_on vu_freq",
       "in gated fidel mes_in in_avg gain out gain_avg attack_vu attack_min_vu attack_max_vu release_min_vu "
       "release_max_vu sustain_max_vu vu_on vu_freq"},
      {"agcwide", "in gated gain out attack_min_vu attack_max_vu release_min_vu release_max_vu sustain_max_vu vu_on",
       "in gated mes_in in_avg gain out gain_avg attack_vu attack_min_vu attack_max_vu release_min_vu release_max_vu "
       "sustain_max_vu vu_on"},
      {"tonefx", "bass_vu bass_gain_max_vu bass2_vu bass2_gain_max_vu treble_value_max_vu", nullptr},
      {"stereofx", "enh_vu lim_bdvu lim_vu", "enh_vu lim_bdvu lim_vu clean_bdvu clean_vu"},
      {"bandexp", "down up", "down up mes_in"},
      {"bandprocess",
       "splitin splitout gated in gain attack_min_vu attack_max_vu release_min_vu release_max_vu vu_on "
       "vu_freq",
       "splitin fidel splitout gated in gain_avg gain attack_min_vu attack_max_vu release_min_vu release_max_vu vu_on "
       "vu_freq vu_attack vu_threshold"},
      {"bandlook", "gain attack_min_vu attack_max_vu release_min_vu release_max_vu",
       "gain fidel attack_min_vu attack_max_vu release_min_vu release_max_vu"},
      {"bandlim", "splitin splitout gain", "splitin splitout in fidel gain"},
      {"optidrive", "gain", nullptr},
      {"bassclip", "gain show show_user", nullptr},
      {"hflimiter", "showthres showcontrol showpost",
       "show showlook shownotlook showclip showthres showcontrol showpost gain"},
      {"clipper_hp", "show", "show showfilt"},
      {"clipper", "null", "show"},
      {"limiter", "gain drive_min_vu drive_max_vu", "gain over vu_driveless drive_min_vu drive_max_vu"},
      {"out", "vu", nullptr},
      {"out.vu", "hold pk vu", nullptr},
      {"mpx", "tx active active_clip clip fft",
       "tx active active_clip clip fft lr_in tx_Stg mono stereo pilot rds rds_baseband"},
      {"mpx.fft", "hold pk vu", nullptr},
      {"mpxpwr", "vu_target norm predict fast att",
       "vu_target stdby_lvl stdby norm normfast predict slow fast att corr_slow fast_gain slow_gain"},
      {"r128", "vu_on vu_target bs_long bs_user gain bs_user_pk",
       "vu_on vu_target bs_moment bs_short bs_long bs_user gain bs_psr bs_plr bs_moment_pk bs_short_pk bs_long_pk "
       "bs_user_pk"},
      {"settings", "general monodetect delay rds metadata mpxpower dft", nullptr},
      {"settings.general",
       "show_r128_history show_mpxpwr_history show_out_spectrum show_mpx_spectrum show_mpx_power "
       "show_r128_nohistory has_r128_history has_mpxpwr_history",
       nullptr},
      {"settings.monodetect", "active avgpan vucount", "active avgpan vucount pan dev"},
      {"settings.delay", "show", nullptr},
      {"settings.rds",
       "show_kind ps_vu lps_vu rt_vu rtplus_tags show_ebu_rt known_country detect_country known_region "
       "detect_region date_time_sent",
       nullptr},
      {"settings.metadata",
       "show status error error_string source_error script_error title has_title artist "
       "has_artist has_known_scripts known_scripts show_title show_path show_port show_poll "
       "show_user",
       nullptr},
      {"settings.mpxpower", "stats time pwr over_ref", nullptr},
      {"settings.dft", "in out", nullptr},
      {"settings.dft.out", "hold pk vu", nullptr},
  };
  const StatusTree tree;
  // A null value is written in full whatever the filter bit says.
  for (BindFlags flags : {BindNone, kFilter, kExtended, kFilter | kExtended}) {
    const JsonValue written = Json(Written(tree, flags));
    for (const auto& c : cases) {
      // A row without its own extended list must give the same names under all four flag sets. For
      // "in" the lists differ: bs_moment, bs_short, bs_psr and bs_plr appear only with the
      // extended flag.
      const char* expected = Has(flags, kExtended) && c.extendedKeys ? c.extendedKeys : c.keys;
      EXPECT_EQ(Keys(At(written, c.path)), expected) << c.path << " flags " << flags;
    }
  }
}

// Comparing text instead of numbers also pins the form: a double prints as 0.0 while the integer
// vucount prints as 0. Fixed arrays show all their elements from the start, whereas vectors start
// as [].
TEST(StatusTree, DefaultValuesAsWritten) {
  const struct {
    const char* path;
    BindFlags flags;
    const char* json;
  } cases[] = {
      {"in", BindNone,
       R"({"vu":{"hold":[0.0,0.0],"pk":[0.0,0.0],"vu":[0.0,0.0]},"standby":false,)"
       R"("vuout":{"hold":[0.0,0.0],"pk":[0.0,0.0]},"bs_long":0.0,"bs_user":0.0})"},
      {"agcwide", kExtended,
       R"({"in":{"hold":0.0,"pk":0.0},"gated":false,"mes_in":{"hold":[0.0,0.0],"pk":[0.0,0.0]},)"
       R"("in_avg":{"hold":0.0,"pk":0.0},"gain":{"hold":0.0,"pk":0.0},"out":{"hold":0.0,"pk":0.0},)"
       R"("gain_avg":{"hold":0.0,"pk":0.0},"attack_vu":{"hold":[0.0,0.0],"pk":[0.0,0.0]},"attack_min_vu":0.0,)"
       R"("attack_max_vu":0.0,"release_min_vu":0.0,"release_max_vu":0.0,"sustain_max_vu":0.0,"vu_on":false})"},
      {"bandlim.fidel", kExtended, R"({"hold":[0.0,0.0,0.0,0.0,0.0,0.0],"pk":[0.0,0.0,0.0,0.0,0.0,0.0]})"},
      {"bandprocess.gated", BindNone, "[false,false,false,false,false,false]"},
      {"mpx.fft", BindNone, R"({"hold":[],"pk":[],"vu":[]})"},
      {"settings.rds", BindNone,
       R"({"show_kind":false,"ps_vu":"","lps_vu":"","rt_vu":"","rtplus_tags":[],"show_ebu_rt":false,)"
       R"("known_country":false,"detect_country":"","known_region":false,"detect_region":"ITU1","date_time_sent":""})"},
      {"settings.metadata.status", BindNone, R"("Off")"},
      {"settings.metadata.known_scripts", BindNone, "[]"},
      {"settings.monodetect", kExtended, R"({"active":false,"avgpan":0.0,"vucount":0,"pan":0.0,"dev":0.0})"},
      {"settings.mpxpower", BindNone, R"({"stats":[],"time":0.0,"pwr":0.0,"over_ref":0.0})"},
  };
  const StatusTree tree;
  for (const auto& c : cases) {
    // The flags come from the row because members such as bandlim.fidel exist in the output only
    // with extended members.
    const JsonValue written = Json(Written(tree, c.flags));
    EXPECT_EQ(Text(At(written, c.path)), c.json) << c.path;
  }
}

// Decimals belong to the member, not to the type: 12.34 becomes 12.3 in agc.release_min_vu but
// stays 12.34 in agcwide.release_min_vu, and mpx.pilot keeps two places. Numbers that stand for
// names give an empty string when out of range, as region 7, region -1 and status 9 do.
TEST(StatusTree, ValuesAreWrittenWithTheDecimalsOfTheirUse) {
  const struct {
    std::function<void(StatusTree&)> set;
    const char* path;
    const char* json;
  } cases[] = {
      {[](StatusTree& t) {
         // Both values round to -3.0 at one decimal, one from below and one from above.
         t.in.vuout.hold = {-3.04, -2.96};
       },
       "in.vuout.hold", "[-3.0,-3.0]"},
      {[](StatusTree& t) {
         // Both values are exact in binary, so these are true ties: 2.5 tenths goes down to 2 and
         // 7.5 tenths goes up to 8.
         t.in.vuout.pk = {0.25, 0.75};
       },
       "in.vuout.pk", "[0.2,0.8]"},  // halves to even
      {[](StatusTree& t) { t.limiter.gain.hold = kNaN; }, "limiter.gain.hold", "888880000.0"},
      {[](StatusTree& t) {
         t.out.vu.vu = {kInf, -kInf};
       },
       "out.vu.vu", "[9999900000.0,-9999900000.0]"},
      {[](StatusTree& t) { t.agc.release_min_vu = 12.34; }, "agc.release_min_vu", "12.3"},
      {[](StatusTree& t) { t.agcwide.release_min_vu = 12.34; }, "agcwide.release_min_vu", "12.34"},  // 0 decimals
      {[](StatusTree& t) { t.bandprocess.release_min_vu = 0.25; }, "bandprocess.release_min_vu", "0.2"},
      {[](StatusTree& t) {
         t.bandprocess.vu_freq = {150.5, 400, 800, 2000, 6000};
       },
       "bandprocess.vu_freq", "[150.5,400.0,800.0,2000.0,6000.0]"},
      {[](StatusTree& t) { t.mpx.pilot.hold = 1.234; }, "mpx.pilot.hold", "1.23"},
      {[](StatusTree& t) { t.mpxpwr.norm = 3.0103; }, "mpxpwr.norm", "3.01"},
      {[](StatusTree& t) { t.mpxpwr.norm = -9999; }, "mpxpwr.norm", "-9999.0"},  // the range is not applied
      {[](StatusTree& t) { t.tonefx.bass_vu = 6.0206; }, "tonefx.bass_vu", "6.0"},
      {[](StatusTree& t) {
         t.settings.mpxpower.stats = {1.5e-05, 0.25};
       },
       "settings.mpxpower.stats", "[0.000015,0.25]"},  // unrounded
      {[](StatusTree& t) { t.settings.mpxpower.pwr = -kInf; }, "settings.mpxpower.pwr", "-9999900000.0"},
      {[](StatusTree& t) { t.settings.monodetect.vucount = -35; }, "settings.monodetect.vucount", "-35"},
      {[](StatusTree& t) { t.bandprocess.gated = {true, false, false, true, false, false}; }, "bandprocess.gated",
       "[true,false,false,true,false,false]"},
      {[](StatusTree& t) {
         t.agc.gated = {true, false};
       },
       "agc.gated", "[true,false]"},
      {[](StatusTree& t) { t.settings.rds.detect_region = kItuRegionUnknown; }, "settings.rds.detect_region",
       R"("ITUx")"},
      {[](StatusTree& t) { t.settings.rds.detect_region = 7; }, "settings.rds.detect_region", R"("")"},
      {[](StatusTree& t) { t.settings.rds.detect_region = -1; }, "settings.rds.detect_region", R"("")"},
      {[](StatusTree& t) { t.settings.metadata.status = kMetadataError; }, "settings.metadata.status", R"("Error")"},
      {[](StatusTree& t) { t.settings.metadata.status = 9; }, "settings.metadata.status", R"("")"},
      {[](StatusTree& t) {
         t.settings.rds.rtplus_tags = {{"title", "Song"}, {"artist", ""}};
       },
       "settings.rds.rtplus_tags", R"([{"tag":"title","value":"Song"},{"tag":"artist","value":""}])"},
  };
  for (const auto& c : cases) {
    // A new tree for each row keeps one row's change out of the next.
    StatusTree tree;
    c.set(tree);
    // Extended members are always on here, because rows such as mpx.pilot.hold would otherwise
    // find nothing.
    const JsonValue written = Json(Written(tree, kExtended));
    EXPECT_EQ(Text(At(written, c.path)), c.json) << c.path;
  }
}

// Requests arrive as the state document; the tree is its member vu.
TEST(StatusTree, RequestsFilterAndAddressElements) {
  enum Op { kGet, kChange };
  StatusTree tree;
  // One true among six makes an indexed answer distinguishable from its neighbours.
  tree.bandprocess.gated[3] = true;
  tree.in.vu.pk = {-6.04, -7};
  tree.mpx.active = true;
  // With 321 elements, index 320 is the last valid one and 321 the first to fail.
  for (auto* v : {&tree.mpx.fft.hold, &tree.mpx.fft.pk, &tree.mpx.fft.vu}) v->assign(321, -20.0);
  // At one decimal this is a tie that goes to the even digit, so the answer below is -1.2, not
  // -1.3.
  tree.mpx.fft.pk[320] = -1.25;
  tree.settings.metadata.known_scripts = {"now_playing.lua"};
  tree.settings.rds.ps_vu = "BRELVOX";
  // Rules the rows pin: members unknown to the tree stay as sent, an object left empty is removed
  // together with parents that become empty, and extended members that were not enabled keep their
  // null. A bad index names the array itself, as in vu.agc.gated, while an index in a change
  // request is refused with the path of the owning object, vu.agc.
  const struct {
    Op op;
    const char* request;
    const char* answer;  // the document afterwards, or the failure text
  } cases[] = {
      {kGet, R"({"vu":{"bandprocess":{"gated[3]":null}}})", R"({"vu":{"bandprocess":{"gated[3]":true}}})"},
      {kGet, R"({"vu":{"bandprocess":{"gated":null}}})",
       R"({"vu":{"bandprocess":{"gated":[false,false,false,true,false,false]}}})"},
      {kGet, R"({"vu":{"bandprocess":{"gated[6]":null}}})",
       "JSON bad index 6 in an array of size 6 in vu.bandprocess.gated"},
      {kGet, R"({"vu":{"agc":{"gated[5]":null}}})", "JSON bad index 5 in an array of size 2 in vu.agc.gated"},
      {kGet, R"({"vu":{"bandprocess":{"vu_freq[5]":null}}})",
       "JSON bad index 5 in an array of size 5 in vu.bandprocess.vu_freq"},
      {kGet, R"({"vu":{"in":{"vu":{"pk[1]":null}}}})", R"({"vu":{"in":{"vu":{"pk[1]":-7.0}}}})"},
      {kGet, R"({"vu":{"in":{"vuout":{"pk[2]":null}}}})", "JSON bad index 2 in an array of size 2 in vu.in.vuout.pk"},
      {kGet, R"({"vu":{"in":{"vu":null}}})",
       R"({"vu":{"in":{"vu":{"hold":[0.0,0.0],"pk":[-6.0,-7.0],"vu":[0.0,0.0]}}}})"},
      {kGet, R"({"vu":{"mpx":{"fft":{"pk[320]":null}}}})", R"({"vu":{"mpx":{"fft":{"pk[320]":-1.2}}}})"},
      {kGet, R"({"vu":{"mpx":{"fft":{"pk[321]":null}}}})",
       "JSON bad index 321 in a vector of size 321 in vu.mpx.fft.pk"},
      {kGet, R"({"vu":{"settings":{"metadata":{"known_scripts[0]":null}}}})",
       R"({"vu":{"settings":{"metadata":{"known_scripts[0]":"now_playing.lua"}}}})"},
      {kGet, R"({"vu":{"settings":{"metadata":{"known_scripts[1]":null}}}})",
       "JSON bad index 1 in a vector of size 1 in vu.settings.metadata.known_scripts"},
      {kGet, R"({"vu":{"settings":{"rds":{"ps_vu":null}}}})", R"({"vu":{"settings":{"rds":{"ps_vu":"BRELVOX"}}}})"},
      {kGet, R"({"vu":{"limiter":{"gain":{"hold[0]":1,"pk":null}}}})",
       R"({"vu":{"limiter":{"gain":{"hold[0]":1,"pk":0.0}}}})"},  // a one-value meter has no elements
      {kGet, R"({"vu":{"mpx":{"pilot":null},"clipper":null,"bandlim":{"in":null}}})",
       R"({"vu":{"mpx":{"pilot":null},"clipper":null,"bandlim":{"in":null}}})"},  // extended members untouched
      {kGet, R"({"vu":{"agc":{},"x":1,"tonefx":{}}})", R"({"vu":{"x":1}})"},
      {kGet, R"({"vu":{}})", "{}"},
      {kGet, R"({"vu":{"in":5}})", "Invalid JSON syntax: waiting for an object but has Number (5) in vu.in"},
      {kGet, R"({"vu":{"settings":{"rds":[1]}}})",
       "Invalid JSON syntax: waiting for an object but has Array ([1]) in vu.settings.rds"},
      {kGet, R"({"vu":5})", "Invalid JSON syntax: waiting for an object but has Number (5) in vu"},
      {kChange, R"({"vu":{"agc":{"gated[0]":null}}})", "Indexing is not possible for checking changes in vu.agc"},
      {kChange, R"({"vu":{"bandprocess":{"gated[0]":null}}})",
       "Indexing is not possible for checking changes in vu.bandprocess"},
      {kChange, R"({"vu":{"in":{"vuout":{"pk[1]":null}}}})",
       "Indexing is not possible for checking changes in vu.in.vuout"},
      {kChange, R"({"vu":{"settings":{"rds":{"rtplus_tags[0]":null}}}})",
       "Indexing is not possible for checking changes in vu.settings.rds"},
      {kChange, R"({"vu":{"agc":{"gated":null}}})", "{}"},  // unchanged: removed, then agc and vu too
      {kChange, R"({"vu":{"mpx":{"pilot":null,"tx":null}}})", R"({"vu":{"mpx":{"pilot":null}}})"},
      {kChange, R"({"vu":{"r128":{}}})", "{}"},
  };
  for (const auto& c : cases) {
    JsonValue document = Json(c.request);
    // The previous tree equals the current one, so a change request finds no difference and named
    // members are removed. mpx survives in one row only because its pilot, an extended member, is
    // left alone.
    StatusTree previous = tree;
    CJsonResult result = c.op == kGet ? StatusTreeKind().Write(document, kFilter, "vu", tree)
                                      : StatusTreeKind().Diff(document, kFilter, "vu", tree, previous);
    EXPECT_EQ(result.ok ? Text(document) : result.ToString(), c.answer) << c.request;
  }
  // Written directly, the tree has no member name around it, so the message ends without an "in"
  // path.
  JsonValue number = Json("5");
  EXPECT_EQ(WriteJsonStatusTree(number, tree, kFilter).ToString(),
            "Invalid JSON syntax: waiting for an object but has Number (5)");
}

// Arrays are reported whole: changing agc.gain.pk[1] to -3 sends [0.0,-3.0]. The comparison uses
// unrounded values, so 0.001 in vuout.hold counts as a change even though it is written as 0.0.
TEST(StatusTree, ChangeReportCarriesOnlyWhatMoved) {
  const struct {
    std::function<void(StatusTree&)> change;
    BindFlags flags;
    const char* report;
    const char* again;  // the report right after it
  } cases[] = {
      {[](StatusTree& t) { t.agc.gain.pk[1] = -3; }, BindNone, R"({"agc":{"gain":{"pk":[0.0,-3.0]}}})", "null"},
      {[](StatusTree& t) { t.in.bs_long = -14.04; }, BindNone, R"({"in":{"bs_long":-14.0}})", "null"},
      {[](StatusTree& t) { t.in.vuout.hold[0] = 0.001; }, BindNone, R"({"in":{"vuout":{"hold":[0.0,0.0]}}})", "null"},
      {[](StatusTree& t) { t.stereofx.enh_vu.pk = 12; }, BindNone, R"({"stereofx":{"enh_vu":{"pk":12.0}}})", "null"},
      {[](StatusTree& t) { t.bandprocess.gated[4] = true; }, BindNone,
       R"({"bandprocess":{"gated":[false,false,false,false,true,false]}})", "null"},
      {[](StatusTree& t) { t.setup.has_bandlim = true; }, BindNone, R"({"setup":{"has_bandlim":true}})", "null"},
      {[](StatusTree& t) {
         // The vector goes from empty to two elements; a change of length is reported with the
         // complete new contents.
         t.mpx.fft.pk = {1, 2};
       },
       BindNone, R"({"mpx":{"fft":{"pk":[1.0,2.0]}}})", "null"},
      {[](StatusTree& t) { t.settings.rds.detect_region = kItuRegionUnknown; }, BindNone,
       R"({"settings":{"rds":{"detect_region":"ITUx"}}})", "null"},
      {[](StatusTree& t) {
         t.settings.rds.rtplus_tags = {{"title", "Song"}};
       },
       BindNone, R"({"settings":{"rds":{"rtplus_tags":[{"tag":"title","value":"Song"}]}}})", "null"},
      {[](StatusTree& t) { t.limiter.gain.hold = kNaN; }, BindNone, R"({"limiter":{"gain":{"hold":888880000.0}}})",
       R"({"limiter":{"gain":{"hold":888880000.0}}})"},                              // a NaN always counts as changed
      {[](StatusTree& t) { t.bandlim.in.pk[2] = kNaN; }, BindNone, "null", "null"},  // extended: never compared
      {[](StatusTree& t) { t.mpxpwr.stdby = true; }, kExtended, R"({"mpxpwr":{"stdby":true}})", "null"},
  };
  for (const auto& c : cases) {
    StatusTree current;
    StatusTree previous;
    // Only current is altered, so the difference between the two trees is exactly this one change.
    c.change(current);
    // Starts as null and becomes an object only when something is reported; with no change the
    // expected text is null, not {}.
    JsonValue report;
    ASSERT_TRUE(DiffJsonStatusTree(report, current, previous, c.flags).ok);
    EXPECT_EQ(Text(report), c.report);
    JsonValue again;
    // The first diff copied the reported values into previous, so this one normally finds nothing.
    // NaN never compares equal, not even to its own copy, hence the one row that repeats.
    ASSERT_TRUE(DiffJsonStatusTree(again, current, previous, c.flags).ok);
    EXPECT_EQ(Text(again), c.again) << c.report;
  }

  // An extended member is neither compared nor copied without the flag: the
  // client's copy keeps its own value until a report with the flag.
  StatusTree current;
  StatusTree previous;
  // One extended and one ordinary member of the same object, so the two reports below can be told
  // apart.
  current.mpx.mono.hold = 5;
  current.mpx.tx.pk = 37.5;
  JsonValue report;
  DiffJsonStatusTree(report, current, previous, BindNone);
  EXPECT_EQ(Text(report), R"({"mpx":{"tx":{"pk":37.5}}})");
  // Still the default: had the first report copied 5 here, the report with the flag would find no
  // difference and the client would never receive the value.
  EXPECT_EQ(previous.mpx.mono.hold, 0.0);
  // Back to null, so the next text shows what the second call alone produced.
  report.SetNull();
  DiffJsonStatusTree(report, current, previous, kExtended);
  // tx is absent because the first report already copied 37.5 into previous.
  EXPECT_EQ(Text(report), R"({"mpx":{"mono":{"hold":5.0}}})");
}

// The function gives target a value that differs from source in every field checked here: booleans
// flip, plain numbers gain one, strings gain "!". Vectors differ by length, being empty if the
// source has elements and holding exactly one element if it has none.
TEST(StatusTree, AllDifferentCopyFollowsTheFieldRules) {
  StatusTree source;
  source.in.standby = true;
  source.in.bs_long = 2.5;
  source.agc.gated = {true, false};
  source.agc.in.hold = {-1, 2};
  source.settings.monodetect.vucount = 7;
  source.settings.rds.detect_region = 0;
  source.settings.metadata.status = 2;
  source.settings.rds.ps_vu = "abc";
  source.mpx.fft.pk = {1, 2};            // non-empty source
  source.settings.rds.rtplus_tags = {};  // empty sources
  StatusTree target;
  target.mpx.fft.pk = {5};
  // Two elements against an empty source, to show that the target is cut to one.
  target.mpx.fft.hold = {7, 8};
  target.settings.rds.rtplus_tags = {{"kept", "x"}, {"dropped", "y"}};
  MakeAllDifferentStatusTree(source, target);
  EXPECT_FALSE(target.in.standby);
  EXPECT_EQ(target.in.bs_long, 3.5);
  EXPECT_EQ(target.agc.gated, (std::array<bool, 2>{false, true}));
  // Fixed arrays change in each element, so -1 and 2 become 0 and 3.
  EXPECT_EQ(target.agc.in.hold, (std::array<double, 2>{0, 3}));
  EXPECT_EQ(target.settings.monodetect.vucount, 8);
  // Numbers that stand for names must land on another value that can be told from the source:
  // region 0 gives 3 here and status 2 gives 0.
  EXPECT_EQ(target.settings.rds.detect_region, 3);
  EXPECT_EQ(target.settings.metadata.status, 0);
  EXPECT_EQ(target.settings.rds.ps_vu, "abc!");
  EXPECT_EQ(target.settings.rds.lps_vu, "!");
  // The source has two elements, so the old 5 is dropped and nothing replaces it.
  EXPECT_TRUE(target.mpx.fft.pk.empty());
  EXPECT_EQ(target.mpx.fft.hold, std::vector<double>{7});  // its first element stays
  EXPECT_EQ(target.mpx.fft.vu, std::vector<double>{0});    // one element added
  EXPECT_EQ(target.settings.rds.rtplus_tags, (std::vector<TagEntry>{{"kept", "x"}}));
  // The added element is an empty string; its content does not matter, as the length already
  // differs from the empty source.
  EXPECT_EQ(target.settings.metadata.known_scripts, std::vector<std::string>{""});
  EXPECT_EQ(target.mpx.rds_baseband.pk, 1.0);  // extended members too
}

// Ties three functions together: after MakeAllDifferentStatusTree, a diff must produce the same
// text as a full write. A field that the copy leaves equal to the live tree would be missing from
// the report and fail the comparison.
TEST(StatusTree, FirstReportToANewClientHoldsEverything) {
  StatusTree live;
  // Adding one to NaN gives NaN, yet the element still counts as different because NaN is unequal
  // to itself.
  live.in.vu.hold = {-12.5, kNaN};
  live.agc.gated = {false, true};
  live.bandprocess.vu_freq = {150, 400, 800, 2000, 6000};
  live.hflimiter.showpost = true;
  live.mpx.active = true;
  for (auto* v : {&live.mpx.fft.hold, &live.mpx.fft.pk, &live.mpx.fft.vu}) v->assign(321, -30.0);
  live.settings.mpxpower.stats.assign(401, 0.0);
  // hold and pk of the same meter stay empty in the live tree. The client's copy gets one element
  // in each, so both are reported as [].
  live.settings.dft.out.vu.assign(200, -140.0);
  live.settings.rds.rtplus_tags = {{"title", "Song"}, {"artist", "Band"}};
  live.settings.rds.detect_region = kItuRegion2;
  live.settings.metadata.known_scripts = {"a.lua", "b.lua"};
  live.settings.monodetect.vucount = -100;
  for (BindFlags flags : {kExtended, BindNone}) {
    StatusTree client;  // a new client's copy
    // A plain default client would not do: live.in.standby is false in both trees, so the diff
    // would skip it and a new client would never be told.
    MakeAllDifferentStatusTree(live, client);
    JsonValue report;
    ASSERT_TRUE(DiffJsonStatusTree(report, live, client, flags).ok);
    // Not const, since the clipper text is cut out below. The length 15 covers the quoted name
    // (9), the colon (1), null (4) and the comma (1), so it has to change along with that text.
    std::string full = Written(live, flags);
    // Without extended members the writer gives "clipper":null, which a
    // change report never carries.
    if (!Has(flags, kExtended)) full.replace(full.find(R"("clipper":null,)"), 15, "");
    EXPECT_EQ(Text(report), full);
    JsonValue again;
    // Same client as before, now up to date through the first diff. The whole hold array returns
    // for its NaN, which brings the unchanged -12.5 with it.
    ASSERT_TRUE(DiffJsonStatusTree(again, live, client, flags).ok);
    EXPECT_EQ(Text(again), R"({"in":{"vu":{"hold":[-12.5,888880000.0]}}})");  // only the NaN
  }
}

}  // namespace
}  // namespace brelvox
