// Build-time generator of the built-in process description.
//
//   process_xml_gen <template> <process.xml> <source.cpp>
//
// Reads the hand-written template and completes it from the field tables of
// the parameter, settings and status trees: each preset variable's default,
// scale-min, scale-max and scale-precision where the field's range differs
// from its scale's, dims and channel of array members, and the values of the
// enumeration scales that a field enumeration binds. Writes the document and
// a source file that embeds it as the text behind GetProcessXml(). Fails (exit
// status 1, one line per fault on stderr) when a template variable is not a
// client-visible member of its block, when such a member is missing or out of
// order, or when a reference, a scale or an attribute does not fit.
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "core/json.h"
#include "params/param_fields.h"
#include "params/settings_fields.h"
#include "params/status_fields.h"

namespace brelvox {
namespace {

// --- what the field tables say about a member ---------------------------------------

struct FieldInfo {
  std::string key;
  bool numeric = false;
  double min = 0, max = 0;
  int decimals = -1;  // -1: integer field
  int size = 0;       // 0 scalar, N fixed array, -1 list
  const EnumTexts* texts = nullptr;
  std::string defaultText;
};

template <class M>
struct ArraySize : std::integral_constant<int, 0> {};
template <class T, size_t N>
struct ArraySize<std::array<T, N>> : std::integral_constant<int, int(N)> {};
template <class T>
struct ArraySize<std::vector<T>> : std::integral_constant<int, -1> {};
template <class V>
struct ArraySize<HoldMeterOf<V>> : ArraySize<V> {};
template <class V>
struct ArraySize<VuHoldMeterOf<V>> : ArraySize<V> {};

void SetRange(FieldInfo& info, const NumberRange& range) {
  info.numeric = true;
  info.min = range.min;
  info.max = range.max;
  info.decimals = range.decimals;
}

template <class Kind>
void DescribeKind(FieldInfo& info, const Kind& kind) {
  if constexpr (std::is_same_v<Kind, NumberKind> || std::is_same_v<Kind, NumberListKind>) {
    SetRange(info, kind.range);
  } else if constexpr (requires { kind.range.decimals; }) {  // number arrays
    SetRange(info, kind.range);
  } else if constexpr (std::is_same_v<Kind, IntKind>) {
    info.numeric = true;
    info.min = kind.range.min;
    info.max = kind.range.max;
  } else if constexpr (std::is_same_v<Kind, EnumKind>) {
    info.texts = kind.texts;
  }
}

// The number as the writers write it, without a redundant ".0"; empty for a
// non-finite number, which has no text form.
std::string NumberText(const JsonValue& value) {
  std::string text = JsonToText(value).value_or(std::string());
  if (text.size() > 2 && text.compare(text.size() - 2, 2, ".0") == 0) text.resize(text.size() - 2);
  return text;
}

std::string ValueText(const JsonValue& value) {
  if (value.IsBool()) return value.GetBool() ? "true" : "false";
  if (value.IsNumber()) return NumberText(value);
  if (value.IsString()) return std::string(value.GetString(), value.GetStringLength());
  if (value.IsArray()) {
    std::vector<std::string> items;
    for (const JsonValue& item : value.GetArray()) items.push_back(ValueText(item));
    bool same = true;
    for (const std::string& item : items) same = same && item == items.front();
    if (same && !items.empty()) return items.front();
    std::string text;
    for (size_t i = 0; i < items.size(); ++i) text += (i ? "," : "") + items[i];
    return text;
  }
  return {};
}

// Client-visible members of S in table order; with defaults when S is a
// block of the preset or of the settings.
template <class S>
std::vector<FieldInfo> VisibleFields(bool withDefaults) {
  const S record{};
  JsonValue written;
  if (withDefaults) WriteJsonRecord(written, record, BindNone);
  std::vector<FieldInfo> fields;
  std::apply(
      [&](const auto&... row) {
        (
            [&] {
              if (row.group != BindGroup::kAlways) return;
              FieldInfo info;
              info.key = row.key;
              using Member = std::remove_cvref_t<decltype(record.*row.member)>;
              info.size = ArraySize<Member>::value;
              DescribeKind(info, row.kind);
              if (withDefaults) {
                if (info.texts) {
                  if constexpr (std::is_same_v<Member, int32_t>)
                    info.defaultText = std::string(info.texts->values[size_t(record.*row.member)].key);
                } else if (written.IsObject() && written.HasMember(row.key)) {
                  info.defaultText = ValueText(written[row.key]);
                }
              }
              fields.push_back(std::move(info));
            }(),
            ...);
      },
      JsonFields<S>::kList);
  return fields;
}

// Every enumeration of S's table, visible or not, by the name of its scale.
template <class S>
void CollectEnums(std::map<std::string, const EnumTexts*>& enums) {
  std::apply(
      [&](const auto&... row) {
        (
            [&] {
              if constexpr (std::is_same_v<std::remove_cvref_t<decltype(row.kind)>, EnumKind>)
                enums[std::string(row.kind.texts->name)] = row.kind.texts;
            }(),
            ...);
      },
      JsonFields<S>::kList);
}

struct Block {
  std::vector<FieldInfo> preset;
  std::vector<FieldInfo> vu;
  const char* bandDefine = nullptr;  // the define that counts the block's bands
};

struct None {};

template <class P, class V>
Block MakeBlock(const char* bandDefine, std::map<std::string, const EnumTexts*>& enums) {
  Block block;
  block.bandDefine = bandDefine;
  if constexpr (!std::is_same_v<P, None>) {
    block.preset = VisibleFields<P>(true);
    CollectEnums<P>(enums);
  }
  if constexpr (!std::is_same_v<V, None>) {
    block.vu = VisibleFields<V>(false);
    CollectEnums<V>(enums);
  }
  return block;
}

std::map<std::string, Block> Blocks(std::map<std::string, const EnumTexts*>& enums) {
  std::map<std::string, Block> b;
  b["preset_setup"] = MakeBlock<SetupParams, SetupStatus>(nullptr, enums);
  b["input"] = MakeBlock<None, InStatus>(nullptr, enums);
  b["agc"] = MakeBlock<AgcParams, AgcStatus>("NB_BAND_AGC", enums);
  b["agcwide"] = MakeBlock<AgcwideParams, AgcwideStatus>(nullptr, enums);
  b["tonefx"] = MakeBlock<TonefxParams, TonefxStatus>("NB_EQ", enums);
  b["stereofx"] = MakeBlock<StereofxParams, StereofxStatus>("NB_BAND_PROC", enums);
  b["bandexp"] = MakeBlock<BandexpParams, BandexpStatus>("NB_BAND_PROC", enums);
  b["bandprocess"] = MakeBlock<BandprocessParams, BandprocessStatus>("NB_BAND_PROC", enums);
  b["bandlook"] = MakeBlock<BandlookParams, BandlookStatus>("NB_BAND_PROC", enums);
  b["bandlim"] = MakeBlock<BandlimParams, BandlimStatus>("NB_BAND_LIM", enums);
  b["parameq"] = MakeBlock<ParameqParams, None>("NB_EQ", enums);
  b["optidrive"] = MakeBlock<OptidriveParams, OptidriveStatus>("NB_EQ_OPTI_SIDECHAIN", enums);
  b["bassclip"] = MakeBlock<BassclipParams, BassclipStatus>(nullptr, enums);
  b["hflimiter"] = MakeBlock<HflimiterParams, HflimiterStatus>("NB_BAND_HFLIM", enums);
  b["clipper_hp"] = MakeBlock<ClipperHpParams, ClipperHpStatus>(nullptr, enums);
  b["clipper"] = MakeBlock<ClipperParams, ClipperStatus>(nullptr, enums);
  b["limiter"] = MakeBlock<LimiterParams, LimiterStatus>(nullptr, enums);
  b["output"] = MakeBlock<None, OutStatus>(nullptr, enums);
  b["mpx"] = MakeBlock<MpxParams, MpxStatus>(nullptr, enums);
  b["mpxpwr"] = MakeBlock<MpxpwrParams, MpxpwrStatus>(nullptr, enums);
  b["r128"] = MakeBlock<R128Params, R128Status>(nullptr, enums);
  b["settings_gain"] = MakeBlock<GainSettings, None>(nullptr, enums);
  b["monodetect"] = MakeBlock<MonoDetectSettings, MonodetectStatus>(nullptr, enums);
  b["r128_settings"] = MakeBlock<R128Settings, None>(nullptr, enums);
  b["settings_general"] = MakeBlock<GeneralSettings, SettingsGeneralStatus>(nullptr, enums);
  b["settings_delay"] = MakeBlock<DelaySettings, DelayStatus>(nullptr, enums);
  b["stereo_generator"] = MakeBlock<StereoGenSettings, None>(nullptr, enums);
  b["mpxpower"] = MakeBlock<MpxPowerSettings, MpxpowerStatus>(nullptr, enums);
  b["dft"] = MakeBlock<DftSettings, DftStatus>(nullptr, enums);
  b["rds"] = MakeBlock<RdsSettings, RdsStatus>(nullptr, enums);
  b["metadata"] = MakeBlock<MetadataSettings, MetadataStatus>(nullptr, enums);
  CollectEnums<RdsAfEntry>(enums);
  // Scales whose id is not the enumeration's own name.
  enums["rds_itu_region_vu"] = enums.at("itu_region_detect");
  enums.erase("itu_region_detect");
  enums["metadata_status"] = enums.at("metadata_state");
  enums.erase("metadata_state");
  return b;
}

// --- the document ----------------------------------------------------------------------

const xmlChar* X(const char* text) { return reinterpret_cast<const xmlChar*>(text); }

std::string Attr(xmlNode* node, const char* name) {
  xmlChar* value = xmlGetProp(node, X(name));
  if (!value) return {};
  std::string text(reinterpret_cast<const char*>(value));
  xmlFree(value);
  return text;
}

bool Is(xmlNode* node, const char* name) {
  return node->type == XML_ELEMENT_NODE && xmlStrcmp(node->name, X(name)) == 0;
}

std::vector<xmlNode*> Children(xmlNode* node, const char* name) {
  std::vector<xmlNode*> nodes;
  for (xmlNode* child = node->children; child; child = child->next)
    if (Is(child, name)) nodes.push_back(child);
  return nodes;
}

xmlNode* Child(xmlNode* node, const char* name) {
  std::vector<xmlNode*> nodes = Children(node, name);
  return nodes.empty() ? nullptr : nodes.front();
}

std::string Shortest(double value) {
  char buffer[32];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, end);
}

bool SameNumber(const std::string& text, double value) {
  if (text.empty()) return false;
  double parsed = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), parsed);
  return ec == std::errc() && end == text.data() + text.size() && parsed == value;
}

struct Scale {
  std::string mode, min, max, precision, step;
};

class Generator {
 public:
  explicit Generator(xmlDoc* doc) : doc_(doc) {}

  bool Run();

 private:
  void Fault(const std::string& text) {
    std::fprintf(stderr, "process description: %s\n", text.c_str());
    ok_ = false;
  }
  void FillEnumScales(xmlNode* scales);
  void FillPart(const std::string& object, const char* part, xmlNode* list, const std::vector<FieldInfo>& fields,
                const Block& block);
  void FillVar(const std::string& where, xmlNode* var, const FieldInfo& field, const Block& block, bool preset);
  std::string SizeExpression(int size, const Block& block) const;

  xmlDoc* doc_;
  bool ok_ = true;
  std::map<std::string, const EnumTexts*> enums_;
  std::map<std::string, Scale> scales_;
  std::set<std::string> structs_;
  std::map<std::string, int> defines_;
};

// Generated attributes follow the hand-written ones in one fixed order.
constexpr const char* kVarAttributeOrder[] = {"id",          "scale",           "struct",           "default",
                                              "scale-min",   "scale-max",       "scale-step",       "scale-precision",
                                              "scale-stepvminor", "scale-stepvmajor", "scale-log", "title",
                                              "dims",        "channel",         "channels",         "type",
                                              "invert",      "warnth"};
constexpr const char* kGenerated[] = {"default", "scale-min", "scale-max", "scale-step", "scale-precision", "dims", "channel"};

void Generator::FillEnumScales(xmlNode* scales) {
  for (xmlNode* scale : Children(scales, "scale")) {
    const std::string id = Attr(scale, "id");
    Scale info{Attr(scale, "mode"), Attr(scale, "min"), Attr(scale, "max"), Attr(scale, "precision"), Attr(scale, "step")};
    if (!scales_.emplace(id, info).second) Fault("scale " + id + " defined twice");
    if (info.mode != "enum") continue;
    const bool written = !Children(scale, "value").empty();
    auto bound = enums_.find(id);
    if (bound == enums_.end()) {
      if (!written) Fault("enum scale " + id + " has no values and no field enumeration");
      continue;
    }
    if (written) {
      Fault("enum scale " + id + " lists values that its field enumeration gives");
      continue;
    }
    // The name is the text the processing writes for the value: the key for
    // an enumeration written as its keys, which then shows its display text
    // as the title.
    const bool keys = bound->second->writeKey;
    for (const EnumText& value : bound->second->values) {
      xmlNode* item = xmlNewChild(scale, nullptr, X("value"), nullptr);
      xmlNewProp(item, X("id"), X(std::string(value.key).c_str()));
      xmlNewProp(item, X("name"), X(std::string(keys ? value.key : value.display).c_str()));
      if (keys) xmlNewProp(item, X("title"), X(std::string(value.display).c_str()));
    }
  }
}

std::string Generator::SizeExpression(int size, const Block& block) const {
  if (size < 0) return "dynamic";
  if (block.bandDefine) {
    const int bands = defines_.at(block.bandDefine);
    const std::string name = block.bandDefine;
    if (size == bands) return name;
    if (size == bands - 1) return name + "-1";
    if (size == 2 * bands) return name + "*2";
  }
  return std::to_string(size);
}

void Generator::FillVar(const std::string& where, xmlNode* var, const FieldInfo& field, const Block& block,
                        bool preset) {
  for (const char* name : kGenerated)
    if (xmlHasProp(var, X(name))) Fault(where + ": attribute " + name + " comes from the field tables");
  std::map<std::string, std::string> attributes;
  for (xmlAttr* a = var->properties; a; a = a->next) attributes[reinterpret_cast<const char*>(a->name)] = Attr(var, reinterpret_cast<const char*>(a->name));
  const std::string scaleId = attributes.count("scale") ? attributes["scale"] : "";
  const std::string structId = attributes.count("struct") ? attributes["struct"] : "";
  if (scaleId.empty() == structId.empty()) Fault(where + ": needs exactly one of scale and struct");
  if (!structId.empty() && !structs_.count(structId)) Fault(where + ": no struct " + structId);
  const Scale* scale = nullptr;
  if (!scaleId.empty()) {
    auto found = scales_.find(scaleId);
    if (found == scales_.end())
      Fault(where + ": no scale " + scaleId);
    else
      scale = &found->second;
  }
  if (field.texts) {
    auto bound = enums_.find(scaleId);
    if (bound == enums_.end() || bound->second != field.texts)
      Fault(where + ": scale " + scaleId + " is not the enumeration " + std::string(field.texts->name));
  }
  if (preset) attributes["default"] = field.defaultText;
  if (scale && field.numeric && (scale->mode == "float" || scale->mode == "int")) {
    if (!SameNumber(scale->min, field.min)) attributes["scale-min"] = Shortest(field.min);
    if (!SameNumber(scale->max, field.max)) attributes["scale-max"] = Shortest(field.max);
    if (field.decimals >= 0 && scale->mode == "float" && !SameNumber(scale->precision, field.decimals)) {
      attributes["scale-precision"] = std::to_string(field.decimals);
      // The step follows the precision, so the control moves by the last digit shown.
      const double step = std::pow(10.0, -field.decimals);
      if (!SameNumber(scale->step, step)) attributes["scale-step"] = Shortest(step);
    }
  }
  if (field.size != 0) attributes["channel"] = SizeExpression(field.size, block);
  if (field.size > 0) attributes["dims"] = attributes["channel"];
  while (var->properties) xmlRemoveProp(var->properties);
  for (const char* name : kVarAttributeOrder) {
    auto found = attributes.find(name);
    if (found == attributes.end()) continue;
    xmlNewProp(var, X(name), X(found->second.c_str()));
    attributes.erase(found);
  }
  for (const auto& [name, value] : attributes) Fault(where + ": unexpected attribute " + name);
}

void Generator::FillPart(const std::string& object, const char* part, xmlNode* list,
                         const std::vector<FieldInfo>& fields, const Block& block) {
  std::vector<xmlNode*> vars = list ? Children(list, "var") : std::vector<xmlNode*>{};
  std::set<std::string> visible;
  for (const FieldInfo& f : fields) visible.insert(f.key);
  size_t next = 0;
  for (xmlNode* var : vars) {
    const std::string id = Attr(var, "id");
    const std::string where = object + "." + part + "." + id;
    if (!visible.count(id)) {
      Fault(where + " is not a client-visible member of the block");
      continue;
    }
    while (next < fields.size() && fields[next].key != id) Fault(object + "." + part + "." + fields[next++].key + " is missing or out of order");
    if (next == fields.size()) continue;
    FillVar(where, var, fields[next++], block, std::string(part) == "preset");
  }
  for (; next < fields.size(); ++next) Fault(object + "." + part + "." + fields[next].key + " is missing");
}

bool Generator::Run() {
  xmlNode* root = xmlDocGetRootElement(doc_);
  if (!root || !Is(root, "process")) {
    Fault("the root is not process");
    return false;
  }
  const std::map<std::string, Block> blocks = Blocks(enums_);
  if (xmlNode* defines = Child(root, "defines"))
    for (xmlNode* define : Children(defines, "define")) defines_[Attr(define, "id")] = std::stoi(Attr(define, "value"));
  for (const auto& [id, block] : blocks)
    if (block.bandDefine && !defines_.count(block.bandDefine)) Fault(std::string("no define ") + block.bandDefine);
  if (!ok_) return false;
  if (xmlNode* structs = Child(root, "structs"))
    for (xmlNode* s : Children(structs, "struct")) structs_.insert(Attr(s, "id"));
  if (xmlNode* scales = Child(root, "scales")) FillEnumScales(scales);
  std::set<std::string> seen;
  if (xmlNode* objects = Child(root, "objects")) {
    for (xmlNode* object : Children(objects, "object")) {
      const std::string id = Attr(object, "id");
      auto block = blocks.find(id);
      if (block == blocks.end()) {
        Fault("object " + id + " has no block");
        continue;
      }
      seen.insert(id);
      FillPart(id, "preset", Child(object, "preset"), block->second.preset, block->second);
      FillPart(id, "vu", Child(object, "vu"), block->second.vu, block->second);
    }
  }
  for (const auto& [id, block] : blocks)
    if (!seen.count(id)) Fault("object " + id + " is missing");
  return ok_;
}

// Comments of the template are notes for its authors.
void DropComments(xmlNode* node) {
  for (xmlNode* child = node->children; child;) {
    xmlNode* next = child->next;
    if (child->type == XML_COMMENT_NODE) {
      xmlUnlinkNode(child);
      xmlFreeNode(child);
    } else {
      DropComments(child);
    }
    child = next;
  }
}

bool WriteSource(const std::string& path, const std::string& text) {
  std::ostringstream out;
  out << "// Generated from instance/process_description.xml.in by process_xml_gen; do not edit.\n"
         "#include \"instance/process_description.h\"\n\nnamespace brelvox {\n\nnamespace {\n\n"
         "constexpr char kProcessXml[] = {";
  for (size_t i = 0; i < text.size(); ++i) {
    if (i % 16 == 0) out << "\n   ";
    out << ' ' << int(static_cast<signed char>(text[i])) << ',';
  }
  out << "\n    0};\n\n}  // namespace\n\nconst char* GetProcessXml() { return kProcessXml; }\n\n"
         "}  // namespace brelvox\n";
  std::ofstream file(path, std::ios::binary);
  file << out.str();
  return bool(file);
}

}  // namespace
}  // namespace brelvox

int main(int argc, char** argv) {
  using namespace brelvox;
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s <template> <process.xml> <source.cpp>\n", argv[0]);
    return 2;
  }
  xmlDoc* doc = xmlReadFile(argv[1], "UTF-8", XML_PARSE_NOBLANKS | XML_PARSE_NONET);
  if (!doc) {
    std::fprintf(stderr, "process description: %s is not well-formed\n", argv[1]);
    return 1;
  }
  DropComments(reinterpret_cast<xmlNode*>(doc));
  bool ok = Generator(doc).Run();
  if (ok) {
    xmlChar* buffer = nullptr;
    int size = 0;
    xmlDocDumpFormatMemoryEnc(doc, &buffer, &size, "UTF-8", 1);
    const std::string text(reinterpret_cast<const char*>(buffer), size_t(size));
    xmlFree(buffer);
    std::ofstream xml(argv[2], std::ios::binary);
    xml << text;
    ok = bool(xml) && WriteSource(argv[3], text);
    if (!ok) std::fprintf(stderr, "process description: cannot write the outputs\n");
  }
  xmlFreeDoc(doc);
  xmlCleanupParser();
  return ok ? 0 : 1;
}
