/*
 * Holds the XML that GetProcessXml returns against literal tables and against the parameter code
 * it describes. The fixture parses the text with libxml2 for every test and indexes the top-level
 * objects and scales by id; small helpers then walk the tree and give plain strings to compare.
 * References are followed by id: an entry of the preset or settings list names an object, the
 * object's var elements name a scale, and the scale tells how a value is written. The later tests
 * take their expected side from the code itself: enumeration texts, JSON written for
 * default-constructed state, and the text patterns for RDS fields.
 */
#include <gtest/gtest.h>

#include <array>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <re2/re2.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/text.h"
#include "instance/process_description.h"
#include "params/param_fields.h"
#include "params/programme_types.h"
#include "params/rds_text_patterns.h"
#include "params/settings_fields.h"
#include "params/settings_json.h"
#include "params/status_fields.h"

namespace brelvox {
namespace {

using Doc = std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)>;

// The text must be non-null and zero-terminated, since its length comes from strlen; SetUp checks
// for null first. Malformed XML gives a null document, because the parser is not asked to recover,
// and a null Doc never calls its deleter.
Doc Parse(const char* text) {
  // NOBLANKS drops the indentation between elements, and NONET keeps the parser from fetching
  // anything over the network.
  return Doc(xmlReadMemory(text, int(std::strlen(text)), "process.xml", "UTF-8", XML_PARSE_NOBLANKS | XML_PARSE_NONET),
             xmlFreeDoc);
}

std::string Name(xmlNode* node) { return reinterpret_cast<const char*>(node->name); }

// A missing attribute and an empty one both give an empty string. Where the difference matters,
// ask HasAttr.
std::string Attr(xmlNode* node, const char* name) {
  xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
  if (!value) return {};
  std::string text(reinterpret_cast<const char*>(value));
  // xmlGetProp hands out an allocated copy that the caller owns, so it is released here, after the
  // text has been copied into the string.
  xmlFree(value);
  return text;
}

bool HasAttr(xmlNode* node, const char* name) { return xmlHasProp(node, reinterpret_cast<const xmlChar*>(name)); }

// Gives direct children in document order, leaving out text and comments; without a name it takes
// elements of any name. A null node gives an empty list, so Elements(Element(...)) can be chained
// over a part that does not exist and simply counts zero.
std::vector<xmlNode*> Elements(xmlNode* node, const char* name = nullptr) {
  std::vector<xmlNode*> nodes;
  for (xmlNode* child = node ? node->children : nullptr; child; child = child->next)
    if (child->type == XML_ELEMENT_NODE && (!name || Name(child) == name)) nodes.push_back(child);
  return nodes;
}

// Returns a child only if it is the sole one of that name. Two sections of the same name therefore
// look just like a missing one: both give null.
xmlNode* Element(xmlNode* node, const char* name) {
  std::vector<xmlNode*> nodes = Elements(node, name);
  return nodes.size() == 1 ? nodes.front() : nullptr;
}

// Depth first, so matches come in document order, and the search goes on inside a match. The node
// itself is not tested. Results are appended, so a caller reusing a vector must clear it first.
void Descendants(xmlNode* node, const char* name, std::vector<xmlNode*>& found) {
  for (xmlNode* child : Elements(node)) {
    if (Name(child) == name) found.push_back(child);
    Descendants(child, name, found);
  }
}

// Keeps order and duplicates, and an element without an id shows up as an empty string, so
// comparing with a literal list catches all three kinds of change.
std::vector<std::string> Ids(const std::vector<xmlNode*>& nodes) {
  std::vector<std::string> ids;
  for (xmlNode* node : nodes) ids.push_back(Attr(node, "id"));
  return ids;
}

// The document owns the nodes; root_ and both maps hold bare pointers into it and are valid only
// as long as doc_ is. Every test gets a fresh fixture, hence its own parse.
class ProcessDescription : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests may use doc_ and
    // root_ without checking them again.
    ASSERT_NE(GetProcessXml(), nullptr);
    doc_ = Parse(GetProcessXml());
    ASSERT_NE(doc_, nullptr);
    root_ = xmlDocGetRootElement(doc_.get());
    // With a repeated id the last element wins in the map. The tests that compare the whole id
    // lists in order are what would reveal the repetition.
    for (xmlNode* object : Elements(Element(root_, "objects"), "object")) objects_[Attr(object, "id")] = object;
    for (xmlNode* scale : Elements(Element(root_, "scales"), "scale")) scales_[Attr(scale, "id")] = scale;
  }

  // A unique_ptr with a function pointer as deleter cannot be default-constructed, so the deleter
  // is given even for the empty document.
  Doc doc_{nullptr, xmlFreeDoc};
  xmlNode* root_ = nullptr;
  std::map<std::string, xmlNode*> objects_;
  std::map<std::string, xmlNode*> scales_;
};

TEST_F(ProcessDescription, IsTheGeneratedDocument) {
  // Binary mode keeps line ends as they are, so the comparison is byte for byte. A file that
  // cannot be opened reads as empty text and fails the comparison.
  std::ifstream file(BRELVOX_PROCESS_XML_PATH, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  EXPECT_EQ(text.str(), GetProcessXml());
}

TEST_F(ProcessDescription, RootAndText) {
  const std::string text = GetProcessXml();
  EXPECT_TRUE(IsWellFormedUtf8(text));
  // The only characters beyond ASCII: the micro sign, the AF-mode arrow and the warning sign.
  std::set<std::string> wide;
  for (size_t i = 0; i < text.size();) {
    const size_t n = WellFormedUtf8Prefix(std::string_view(text).substr(i));
    // A result of zero would leave i where it is and loop for ever, so the test stops there.
    ASSERT_GT(n, 0u);
    if (n > 1) wide.insert(text.substr(i, n));
    i += n;
  }
  EXPECT_EQ(wide, (std::set<std::string>{"\u00b5", "\u2937", "\u26a0"}));
  // Moves on by one byte after a hit, so overlapping occurrences would count too.
  auto count = [&](const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  };
  // Without this the next check would also pass with no sign at all, as 0 equals 0. Each matching
  // title holds one sign, so equal counts leave none for any other place.
  EXPECT_GT(count("\u26a0"), 0u);
  EXPECT_EQ(count("\u26a0"), count("title=\"TA \u26a0\""));  // the TA switch's title alone

  ASSERT_EQ(Name(root_), "process");
  std::vector<std::pair<std::string, std::string>> attributes;
  // Walks the attribute list itself rather than asking for known names, so an added attribute or a
  // changed order fails as well.
  for (xmlAttr* a = root_->properties; a; a = a->next) {
    const std::string name = reinterpret_cast<const char*>(a->name);
    attributes.emplace_back(name, Attr(root_, name.c_str()));
  }
  EXPECT_EQ(attributes, (std::vector<std::pair<std::string, std::string>>{
                            {"title", "BRELVOXA"}, {"default_name", ""}, {"preset_extension", "quorvel"}}));
  std::vector<std::string> sections;
  for (xmlNode* section : Elements(root_)) sections.push_back(Name(section));
  EXPECT_EQ(sections, (std::vector<std::string>{"defines", "scales", "structs", "objects", "preset", "settings",
                                                "presetbar", "statusbar", "vutable", "channelbar", "options"}));
  for (const char* empty : {"vutable", "channelbar", "options"}) {
    // Existence is checked first because Element gives null for a missing section, which the next
    // line would dereference.
    ASSERT_NE(Element(root_, empty), nullptr) << empty;
    EXPECT_EQ(Element(root_, empty)->children, nullptr) << empty;
  }
}

TEST_F(ProcessDescription, DefinesScalesAndStructs) {
  std::vector<std::pair<std::string, std::string>> defines;
  // Values are compared as text and in document order, so a reordered or reformatted define fails
  // even if its number is the same.
  for (xmlNode* d : Elements(Element(root_, "defines"))) defines.emplace_back(Attr(d, "id"), Attr(d, "value"));
  EXPECT_EQ(defines, (std::vector<std::pair<std::string, std::string>>{
                         {"NB_EQ", "4"}, {"NB_BAND_AGC", "2"}, {"NB_BAND_PROC", "6"}, {"NB_BAND_LIM", "3"},
                         {"AGC2B_MAX_PERIOD", "10"}, {"BANDPROC_MAX_PERIOD", "6"},
                         {"MAX_DIVERSITY_DELAY_SECONDS", "20"}, {"BANDLOOK_MAX_TIME_MS", "15"},
                         {"NB_BAND_HFLIM", "2"}, {"HFBANDLOOK_MAX_TIME_MS", "5"}, {"FFTMPX_NFFT", "1024"},
                         {"DFT_MINFREQ", "20"}, {"DFT_MAXFREQ", "19782"}, {"NB_EQ_OPTI_SIDECHAIN", "3"}}));

  const std::vector<xmlNode*> scales = Elements(Element(root_, "scales"));
  EXPECT_EQ(Ids(scales),
            (std::vector<std::string>{
                "dB", "%", "dB/s", "Hz", "kHz", "sec", "secfine", "ms", "Q", "x", "int", "nbperiod", "on", "operate",
                "matricing", "stereo_link", "lim_mode", "lim_release", "lim_release_3", "LUFS", "bs1770_vutype",
                "string", "PSR", "PLR", "dBTP", "lk_mode", "preset_mode", "peak_mode", "monodetect_active",
                "monodetect_pan", "monodetect_dev", "monodetect_count", "monodetect_countvu", "smoothspeed",
                "history_unit", "history_var", "lim_hilbert_filter", "hilbert_window", "hilbert_param_s",
                "hilbert_param_k", "autoatt_mode", "delay", "mpx_mode", "preemph", "mpxkHz", "bandwidth",
                "clippermode", "highpowermode", "highpowerfilt", "hflim_kind", "hfsect", "output", "highorder", "dBr",
                "vu_shown", "hfthresholdcontrol", "dft_channel", "mpx_meas", "mpx_power_ref", "metadata_status",
                "port", "polltime", "password", "metamode", "rds_pi", "rds_ecc", "rds_ps", "rds_lps", "rds_rt",
                "rds_di_dynpty", "rds_af", "rbs_af_methodB", "rds_af_mode", "rbds_mode", "use_ebu_chars", "rds_pty",
                "rbds_pty", "rds_rt_strategy", "rds_itu_region", "rds_itu_region_vu", "ert_mode", "ct_offset"}));
  // The counts per mode add up to 25 + 5 + 14 + 30 + 7 + 1 = 82, the number of ids in the list
  // above. A new scale therefore needs a change in both places.
  std::map<std::string, int> modes;
  int regexps = 0;
  for (xmlNode* scale : scales) {
    ++modes[Attr(scale, "mode")];
    regexps += HasAttr(scale, "regexp");
  }
  EXPECT_EQ(modes, (std::map<std::string, int>{
                       {"float", 25}, {"int", 5}, {"bool", 14}, {"enum", 30}, {"string", 7}, {"password", 1}}));
  // The same five scales have samples in RegexpsFollowTheTextRules. A sixth regexp fails here, a
  // reminder to give it samples there too.
  EXPECT_EQ(regexps, 5);
  // A row checks just the attributes it names; others on the same scale are not looked at. The
  // values are texts, so "-70.0" would not match "-70".
  struct Row {
    const char* id;
    std::vector<std::pair<const char*, const char*>> attributes;
  };
  const Row rows[] = {
      {"dB", {{"unit", "dB"}, {"step", "0.1"}, {"min", "-6"}, {"max", "6"}, {"precision", "1"}, {"stepvminor", "1"},
              {"stepvmajor", "2"}}},
      {"Hz", {{"unit", "Hz"}, {"step", "1"}, {"min", "20"}, {"max", "20000"}, {"precision", "0"}, {"log", "true"}}},
      {"LUFS", {{"unit", "LUFS"}, {"step", "0.1"}, {"min", "-70.0"}, {"max", "0.0"}, {"precision", "1"}}},
      {"delay", {{"unit", "sec"}, {"step", "0.001"}, {"min", "0.0"}, {"max", "20"}, {"precision", "3"}}},
      {"ct_offset", {{"unit", "h"}, {"step", "0.5"}, {"min", "-15.5"}, {"max", "15.5"}, {"precision", "1"}}},
      {"port", {{"step", "1"}, {"min", "0"}, {"max", "65535"}}},
      {"operate", {{"checked", "Operate"}, {"unchecked", "FULL BYPASS"}}},
      {"use_ebu_chars", {{"checked", "EBU chars"}, {"unchecked", "ASCII only"}}},
  };
  for (const Row& row : rows)
    for (const auto& [name, value] : row.attributes) EXPECT_EQ(Attr(scales_.at(row.id), name), value) << row.id;

  EXPECT_EQ(Ids(Elements(Element(root_, "structs"))),
            (std::vector<std::string>{"peakhold", "peakhold_stereo", "vupeakhold_stereo", "peak_percent",
                                      "agc_peakhold", "agc_stereo_peakhold", "band_peakhold", "band_stereo_peakhold",
                                      "band_peak_percent", "bandlim_peakhold", "bandlim_stereo_peakhold",
                                      "bandlim_peak_percent", "peak_kHz", "peak_stereo_kHz", "peak_stages_kHz",
                                      "hf_peakhold", "fftmpx_vupeakhold", "dft_vupeakhold", "rds_af", "rds_rttag"}));
}

TEST_F(ProcessDescription, ObjectsWithTheirCounts) {
  const struct {
    const char* id;
    // Numbers of var elements in the preset and vu blocks, and of workspace elements directly
    // under the object. A zero fits an empty block and an absent one alike, since Elements accepts
    // null.
    size_t preset, vu, workspaces;
  } table[] = {
      {"preset_setup", 13, 35, 1}, {"input", 0, 5, 1},          {"agc", 14, 11, 2},
      {"agcwide", 11, 10, 2},      {"tonefx", 11, 5, 1},        {"stereofx", 5, 3, 1},
      {"bandexp", 20, 2, 1},       {"bandprocess", 26, 11, 2},  {"bandlook", 9, 5, 1},
      {"bandlim", 10, 3, 1},       {"parameq", 5, 0, 1},        {"optidrive", 4, 1, 2},
      {"bassclip", 3, 3, 0},       {"hflimiter", 3, 3, 0},      {"clipper_hp", 1, 1, 0},
      {"clipper", 0, 0, 0},        {"limiter", 4, 3, 2},        {"output", 0, 1, 1},
      {"mpx", 4, 5, 1},            {"mpxpwr", 2, 5, 0},         {"r128", 2, 6, 1},
      {"settings_gain", 4, 0, 1},  {"monodetect", 3, 3, 1},     {"r128_settings", 6, 0, 1},
      {"settings_general", 3, 8, 0}, {"settings_delay", 4, 1, 1}, {"stereo_generator", 5, 0, 1},
      {"mpxpower", 5, 4, 1},       {"dft", 1, 2, 1},            {"rds", 24, 11, 3},
      {"metadata", 9, 17, 1},
  };
  const std::vector<xmlNode*> objects = Elements(Element(root_, "objects"));
  // Must stop the test on a mismatch, because the loop below indexes the table with the position
  // of the object.
  ASSERT_EQ(objects.size(), std::size(table));
  for (size_t i = 0; i < objects.size(); ++i) {
    xmlNode* object = objects[i];
    EXPECT_EQ(Attr(object, "id"), table[i].id);
    EXPECT_EQ(Elements(Element(object, "preset"), "var").size(), table[i].preset) << table[i].id;
    EXPECT_EQ(Elements(Element(object, "vu"), "var").size(), table[i].vu) << table[i].id;
    EXPECT_EQ(Elements(object, "workspace").size(), table[i].workspaces) << table[i].id;
    ASSERT_NE(Element(object, "vupanel"), nullptr) << table[i].id;
    EXPECT_EQ(Element(object, "vupanel")->children, nullptr);
  }
  EXPECT_EQ(Ids(Elements(Element(objects_.at("hflimiter"), "preset"))),
            (std::vector<std::string>{"threshold", "user_postgain", "lk_postgain"}));

  // The local meter scales of output and mpx.
  for (const auto& [object, ids] : std::map<std::string, std::vector<std::string>>{
           {"output", {"LUFS1", "LUFS2", "LUFS3", "LUFS4"}}, {"mpx", {"DBR1", "DBR2", "DBR3", "DBR4", "DBR5"}}}) {
    // These scales are nested inside the objects, so scales_, filled from the top-level section,
    // does not hold them. A var cannot refer to them by its scale attribute:
    // ReferencesNameDefinedScalesAndStructs looks only in scales_.
    std::vector<xmlNode*> local;
    Descendants(objects_.at(object), "scale", local);
    EXPECT_EQ(Ids(local), ids) << object;
    for (xmlNode* scale : local) EXPECT_EQ(Attr(scale, "mode"), "float");
  }

  // The final limiter's page and its configurations.
  std::vector<xmlNode*> configs;
  Descendants(objects_.at("limiter"), "config", configs);
  std::vector<std::string> modes;
  for (xmlNode* config : configs) modes.push_back(Attr(config, "mode"));
  EXPECT_EQ(modes, (std::vector<std::string>{"Basic", "Advanced", "Voice Smoother"}));
  EXPECT_EQ(Attr(configs[2], "varinfo"), "/vu.settings.monodetect.active");
}

TEST_F(ProcessDescription, VariablesCarryTheirTitles) {
  const struct {
    const char* object;
    const char* part;
    const char* var;
    const char* title;
  } table[] = {
      {"mpx", "preset", "mpxclip_on", "Mode MPXClipping"},
      {"mpx", "preset", "embedpilot", "Embed Pilot"},
      {"mpx", "preset", "drive", "MPX Clipper Drive"},
      {"mpx", "preset", "mpxclipping", "MPX Clipping"},
      {"mpxpwr", "preset", "target", "Preset Power Target"},
      {"mpxpwr", "preset", "standby", "MPX Power StandBy"},
      {"mpxpwr", "vu", "norm", "Norm PWR"},
      {"mpxpwr", "vu", "predict", "Predict PWR"},
      {"mpxpwr", "vu", "fast", "Predic Fast PWR"},
      {"limiter", "preset", "drive", "Limiter Drive"},
      {"limiter", "preset", "bandwidth", "FM Filter"},
  };
  for (const auto& row : table) {
    // Stays in place if no var has the id, so the failure text tells a missing variable from one
    // with an empty title.
    std::string title = "(missing)";
    for (xmlNode* var : Elements(Element(objects_.at(row.object), row.part), "var"))
      if (Attr(var, "id") == row.var) title = Attr(var, "title");
    EXPECT_EQ(title, row.title) << row.object << "." << row.part << "." << row.var;
  }
}

TEST_F(ProcessDescription, PresetAndSettingsLists) {
  // Renders an entry as id=object:title, for example "in=input:Input", where the id is the key
  // within the list and the object names the shared definition. An insertpoint has just its id.
  // Position counts, as the rows are compared as a sequence.
  auto entries = [&](const char* list) {
    std::vector<std::string> rows;
    for (xmlNode* entry : Elements(Element(root_, list))) {
      rows.push_back(Name(entry) == "insertpoint" ? Attr(entry, "id")
                                                  : Attr(entry, "id") + "=" + Attr(entry, "object") + ":" +
                                                        Attr(entry, "title"));
    }
    return rows;
  };
  EXPECT_EQ(entries("preset"),
            (std::vector<std::string>{"setup=preset_setup:Preset Setup", "PLUGIN_INSERTPOS_BEFOREINPUT",
                                      "in=input:Input", "PLUGIN_INSERTPOS_INPUT", "agc=agc:2-Band AGC",
                                      "agcwide=agcwide:Wide-Band AGC", "tonefx=tonefx:Tone FX",
                                      "stereofx=stereofx:Stereo FX",
                                      "bandexp=bandexp:6-Band Expander & De-Clipper",
                                      "bandprocess=bandprocess:6-Band Process", "bandlook=bandlook:6-Band Limiter",
                                      "bandlim=bandlim:3-Band Limiter", "optidrive=optidrive:Opti-Drive",
                                      "parameq=parameq:4-Band Param EQ", "PLUGIN_INSERTPOS_BEFORECLIP",
                                      "bassclip=bassclip:Bass Clipper", "hflimiter=hflimiter:HF Limiter",
                                      "clipper_hp=clipper_hp:Clipper (High power)", "clipper=clipper:Clipper",
                                      "limiter=limiter:Final Limiter", "PLUGIN_INSERTPOS_BEFOREOUTPUT",
                                      "out=output:Output", "mpx=mpx:MPX", "mpxpwr=mpxpwr:MPX Power",
                                      "PLUGIN_INSERTPOS_MPX", "PLUGIN_INSERTPOS_OUTPUT", "r128=r128:R128 (Preset)"}));
  // The six insert points stand in the same order here as in the preset list, though with other
  // objects between them.
  EXPECT_EQ(entries("settings"),
            (std::vector<std::string>{"general=settings_general:General Setup", "gain=settings_gain:Input/Output",
                                      "PLUGIN_INSERTPOS_BEFOREINPUT", "monodetect=monodetect:Voice/Mono Detect",
                                      "PLUGIN_INSERTPOS_INPUT", "PLUGIN_INSERTPOS_BEFORECLIP",
                                      "PLUGIN_INSERTPOS_BEFOREOUTPUT", "delay=settings_delay:Diversity Delay",
                                      "stereo_gen=stereo_generator:Stereo Generator", "rds=rds:RDS",
                                      "metadata=metadata:Metadata", "mpxpower=mpxpower:MPX Power Control (BS-412)",
                                      "PLUGIN_INSERTPOS_MPX", "PLUGIN_INSERTPOS_OUTPUT", "r128=r128_settings:R128",
                                      "dft=dft:Audio analyzer"}));

  xmlNode* presetbar = Element(root_, "presetbar");
  ASSERT_NE(presetbar, nullptr);
  EXPECT_EQ(Attr(presetbar, "id"), "process");
  ASSERT_EQ(Elements(presetbar).size(), 1u);
  xmlNode* alert = Elements(presetbar)[0];
  EXPECT_EQ(Name(alert) + " " + Attr(alert, "var") + " " + Attr(alert, "object_path"),
            "onoffalert operate settings.general");

  // The fields are joined by single spaces, so an absent showvar leaves two spaces in a row, as in
  // "vu.r128  Loudness (LUFS)". Those double spaces in the expected rows are meaningful.
  std::vector<std::string> meters;
  for (xmlNode* m : Elements(Element(root_, "statusbar")))
    meters.push_back(Name(m) + " " + Attr(m, "var") + " " + Attr(m, "object_path") + " " + Attr(m, "showvar") + " " +
                     Attr(m, "title"));
  EXPECT_EQ(meters, (std::vector<std::string>{
                        "metertext bs_user vu.r128  Loudness (LUFS)",
                        "metertext fast vu.mpxpwr /vu.mpx.active Instant Power (dBr)",
                        "metertext norm vu.mpxpwr /vu.mpx.active MPX Power (dBr)",
                        "metertext active vu.settings.monodetect  Voice/Mono Detect"}));
}

TEST_F(ProcessDescription, ReferencesNameDefinedScalesAndStructs) {
  std::set<std::string> structs;
  for (xmlNode* s : Elements(Element(root_, "structs"))) structs.insert(Attr(s, "id"));
  std::vector<xmlNode*> vars;
  Descendants(root_, "var", vars);
  // Guards against a search that finds nothing, which would let the loop pass unnoticed. The
  // counts in ObjectsWithTheirCounts give 211 preset and 164 vu variables, 375 together, so the
  // limit also demands var elements outside those blocks.
  ASSERT_GT(vars.size(), 400u);
  for (xmlNode* var : vars) {
    const std::string scale = Attr(var, "scale"), structure = Attr(var, "struct");
    // Exactly one of the two must be given: the check fails when both are empty and when both are
    // set.
    EXPECT_NE(scale.empty(), structure.empty()) << Attr(var, "id");
    if (!scale.empty()) {
      EXPECT_TRUE(scales_.count(scale)) << scale;
    }
    if (!structure.empty()) {
      EXPECT_TRUE(structs.count(structure)) << structure;
    }
  }
}

TEST_F(ProcessDescription, EnumScalesListTheirEnumerationsInValueOrder) {
  // Ties scale ids to the enumerations the code uses. An enum scale without an entry here only has
  // to list at least one value, so a new enumeration should be added to get its texts compared.
  const std::map<std::string, const EnumTexts*> bound = {
      {"lim_release", &kLimReleaseEnum},    {"lim_release_3", &kLimRelease3Enum},
      {"bs1770_vutype", &kVuType},          {"preset_mode", &kPresetModeEnum},
      {"history_unit", &kHistoryUnit},      {"autoatt_mode", &kAutoattModeEnum},
      {"mpx_mode", &kMpxMode},              {"preemph", &kPreemph},
      {"bandwidth", &kBandwidthEnum},       {"clippermode", &kClipperModeEnum},
      {"highpowermode", &kHighPowerModeEnum}, {"highpowerfilt", &kHighPowerFiltEnum},
      {"hflim_kind", &kHflimKindEnum},      {"hfsect", &kHfSectEnum},
      {"output", &kOutputMode},             {"vu_shown", &kVuShown},
      {"dft_channel", &kDftChannel},        {"mpx_power_ref", &kMpxPowerRef},
      {"metadata_status", &status_fields::kMetadataState}, {"metamode", &kMetaMode},
      {"rds_af_mode", &kRdsAfMode},         {"rds_pty", &kRdsPty},
      {"rds_rt_strategy", &kRtStrategy},    {"rds_itu_region", &kItuRegion},
      {"rds_itu_region_vu", &status_fields::kItuRegionDetect},
  };
  for (const auto& [id, scale] : scales_) {
    if (Attr(scale, "mode") != "enum") continue;
    // Each value becomes id, name and title. The lists are compared whole, so a missing, extra or
    // swapped value fails.
    std::vector<std::array<std::string, 3>> values;
    for (xmlNode* v : Elements(scale, "value")) values.push_back({Attr(v, "id"), Attr(v, "name"), Attr(v, "title")});
    EXPECT_FALSE(values.empty()) << id;
    auto texts = bound.find(id);
    if (texts == bound.end()) continue;
    // The name is the text the processing writes for the value; an
    // enumeration written as its keys shows its display texts as titles.
    std::vector<std::array<std::string, 3>> expected;
    for (const EnumText& t : texts->second->values) {
      // With writeKey the key serves as both id and name and the display text becomes the title:
      // the second rds_pty value has name "pty01" and title "01- News". Otherwise the display text
      // is the name and the title must be empty or absent.
      if (texts->second->writeKey)
        expected.push_back({std::string(t.key), std::string(t.key), std::string(t.display)});
      else
        expected.push_back({std::string(t.key), std::string(t.display), ""});
    }
    EXPECT_EQ(values, expected) << id;
  }
  // This scale is not in the map above, so its size and both ends, pty00 and pty31, are checked by
  // hand.
  std::vector<xmlNode*> rbds = Elements(scales_.at("rbds_pty"), "value");
  ASSERT_EQ(rbds.size(), 32u);
  EXPECT_EQ(Attr(rbds[0], "id") + " " + Attr(rbds[0], "name"), "pty00 00- No program definition type");
  EXPECT_EQ(Attr(rbds[31], "id"), "pty31");
  xmlNode* news = Elements(scales_.at("rds_pty"), "value")[1];
  EXPECT_EQ(Attr(news, "name") + " " + Attr(news, "title"), "pty01 01- News");
  std::vector<std::string> regions;
  for (xmlNode* v : Elements(scales_.at("rds_itu_region_vu"), "value"))
    regions.push_back(Attr(v, "name") + " " + Attr(v, "title"));
  EXPECT_EQ(regions, (std::vector<std::string>{"ITU1 ITU Region 1", "ITU2 ITU Region 2", "ITU3 ITU Region 3",
                                               "ITUx Unknown ITU Region"}));
}

// The labels of RDS variables as the setup and status show them.
TEST_F(ProcessDescription, RdsLabels) {
  std::vector<xmlNode*> nodes;
  Descendants(objects_.at("rds"), "var", nodes);
  std::map<std::string, std::string> titles;
  for (xmlNode* var : nodes) titles[Attr(var, "id")] = Attr(var, "title");
  // Descendants appends, so without this the var elements would be gone through again as items.
  nodes.clear();
  Descendants(objects_.at("rds"), "item", nodes);
  // The label of an item is filed under each control in it that names a variable. The "item "
  // prefix keeps it apart from the variable's own title, so "use_ebu_chars" and "item
  // use_ebu_chars" are checked separately.
  for (xmlNode* item : nodes)
    for (xmlNode* control : Elements(item))
      if (HasAttr(control, "var")) titles["item " + Attr(control, "var")] = Attr(item, "title");
  const std::pair<const char*, const char*> table[] = {
      {"use_ebu_chars", "Char set"},
      {"item use_ebu_chars", "Char set"},
      {"detect_country", "Deduced Country"},
      {"detect_region", "Deduced Region"},
  };
  // Looking up an id that was not found inserts an empty title, which then fails the comparison.
  for (const auto& [id, title] : table) EXPECT_EQ(titles[id], title) << id;
}

// The default of a variable against what the writers give for a default state.
void ExpectDefault(const std::string& where, const std::string& text, const JsonValue& value, xmlNode* scale) {
  // An array default is a comma-separated list, or one item that stands for every element: "5"
  // fits [5,5,5], "1,2" fits [1,2], but "1,2" against three elements fails.
  if (value.IsArray()) {
    std::vector<std::string> items;
    std::stringstream stream(text);
    for (std::string item; std::getline(stream, item, ',');) items.push_back(item);
    // ASSERT returns from this call alone, so the caller goes on with the next variable. It also
    // keeps items[i] below within range.
    ASSERT_TRUE(items.size() == 1 || items.size() == value.Size()) << where << " " << text;
    for (rapidjson::SizeType i = 0; i < value.Size(); ++i)
      ExpectDefault(where + "[" + std::to_string(i) + "]", items.size() == 1 ? items[0] : items[i], value[i], scale);
    // A single item passes the size check even against an empty array, and the loop then compares
    // nothing. This is where such a leftover text is caught.
    if (value.Empty()) {
      EXPECT_EQ(text, "") << where;
    }
  } else if (value.IsBool()) {
    EXPECT_EQ(text, value.GetBool() ? "true" : "false") << where;
  } else if (value.IsNumber()) {
    char* end = nullptr;
    // Compared exactly, with no tolerance: the text must parse to the very double the writer gave.
    // The check on end then refuses trailing characters, such as a unit after the number.
    EXPECT_EQ(std::strtod(text.c_str(), &end), value.GetDouble()) << where << " " << text;
    EXPECT_EQ(*end, '\0') << where << " " << text;
  } else if (value.IsString()) {
    std::string expected = value.GetString();
    // The writer may give a value's name or its id, depending on the enumeration, so either is
    // turned into the id before comparing. A string that matches no value is left as it is and
    // compared directly.
    if (Attr(scale, "mode") == "enum") {  // the default names the value by its id
      for (xmlNode* item : Elements(scale, "value"))
        if (Attr(item, "name") == expected || Attr(item, "id") == expected) expected = Attr(item, "id");
    }
    EXPECT_EQ(text, expected) << where;
  } else {
    ADD_FAILURE() << where << " holds an unexpected JSON value";
  }
}

TEST_F(ProcessDescription, PresetDefaultsAreThoseOfADefaultState) {
  JsonValue preset, settings;
  // Default-constructed state written with BindNone is the reference, so changing a default in the
  // code fails here until the document follows.
  ASSERT_TRUE(WriteJsonRecord(preset, ParamTree{}, BindNone).ok);
  ASSERT_TRUE(WriteJsonProcessorSettings(settings, ProcessorSettings{}, BindNone).ok);
  size_t checked = 0;
  for (const auto& [list, tree] : {std::pair<const char*, JsonValue*>{"preset", &preset}, {"settings", &settings}}) {
    // Asking for "object" passes over the insert points, which have no variables.
    for (xmlNode* entry : Elements(Element(root_, list), "object")) {
      const std::string id = Attr(entry, "id");
      // Two names are in play: the entry's id is the key in the JSON, while its object attribute
      // finds the definition. For "in=input" the values lie under "in" and the variables under
      // "input".
      xmlNode* object = objects_.at(Attr(entry, "object"));
      for (xmlNode* var : Elements(Element(object, "preset"), "var")) {
        const std::string key = Attr(var, "id"), where = std::string(list) + "." + id + "." + key;
        // Checked before the lookups below, which need both members to exist. The failure also
        // names the variable, as in "preset.limiter.drive".
        ASSERT_TRUE(tree->HasMember(id.c_str()) && (*tree)[id.c_str()].HasMember(key.c_str())) << where;
        ASSERT_TRUE(HasAttr(var, "default")) << where;
        xmlNode* scale = HasAttr(var, "scale") ? scales_.at(Attr(var, "scale")) : nullptr;
        ExpectDefault(where, Attr(var, "default"), (*tree)[id.c_str()][key.c_str()], scale);
        ++checked;
      }
    }
  }
  // 147 variables from the preset list and 64 from the settings list, matching the preset column
  // in ObjectsWithTheirCounts. It shows that the loops really reached them all.
  EXPECT_EQ(checked, 211u);
  // Literal values, so these three fail even if the code and the document change together. They
  // are found by position, which makes the order of the variables matter.
  EXPECT_EQ(Attr(Elements(Element(objects_.at("preset_setup"), "preset"))[1], "default"), "-80");
  EXPECT_EQ(Attr(Elements(Element(objects_.at("clipper_hp"), "preset"))[0], "default"), "kalmeric");
  EXPECT_EQ(Attr(Elements(Element(objects_.at("limiter"), "preset"))[3], "default"), "16k");
}

TEST_F(ProcessDescription, RegexpsFollowTheTextRules) {
  const struct {
    const char* scale;
    const TextPattern* pattern;
    // Samples lie on both sides of the limits: "#25" passes and "#26" fails. "K\xC3\xB6ln FM!" is
    // nine bytes but eight characters and passes, while the next sample has nine characters and
    // fails. That one is split into two literals because a hex escape would otherwise take the
    // following 3 as another digit.
    std::vector<std::pair<std::string, bool>> samples;
  } cases[] = {
      {"rds_pi", &RdsPiPattern, {{"a1B2", true}, {"12G4", false}, {"123", false}, {"12345", false}}},
      {"rds_ecc", &RdsEccPattern, {{"E1", true}, {"e", false}, {"G1", false}}},
      // Characters, not UTF-8 bytes: each is one byte on air.
      {"rds_ps",
       &RdsPsPattern,
       {{"", true}, {"12345678", true}, {"123456789", false}, {"a\nb", false}, {"K\xC3\xB6ln FM!", true},
        {"Radio \xC3\x96" "3x", false}}},
      {"rds_lps", &RdsLpsPattern, {{std::string(32, 'x'), true}, {std::string(33, 'x'), false}, {"a\rb", false}}},
      {"rds_af",
       &RdsAfValuePattern,
       {{"98.5 MHz", true}, {"279 kHz", true}, {"#25", true}, {"", true}, {"87.6mhz", true}, {"1700", true},
        {"98,5", false}, {"#05", false}, {"152", false}, {"#26", false}, {"87.5", false}}},
  };
  for (const auto& c : cases) {
    const std::string regexp = Attr(scales_.at(c.scale), "regexp");
    RE2 expression(regexp);
    // An expression that does not compile matches nothing, so without this stop the samples meant
    // to be refused would appear to pass.
    ASSERT_TRUE(expression.ok()) << c.scale << " " << regexp;
    for (const auto& [sample, accepted] : c.samples) {
      // The document's expression and the code's pattern are held to the same verdict, so neither
      // can drift from the other on these samples. FullMatch needs the whole text to fit, not just
      // a part of it.
      EXPECT_EQ(RE2::FullMatch(sample, expression), accepted) << c.scale << " '" << sample << "'";
      EXPECT_EQ(c.pattern->Matches(sample), accepted) << c.scale << " '" << sample << "'";
    }
  }
}

}  // namespace
}  // namespace brelvox
