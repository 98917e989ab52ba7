// The export document: the processor name and, per preset, its description
// and its values.
#include <string>

#include "core/log.h"
#include "params/param_json.h"
#include "params/state_document.h"
#include "presets/factory_presets.h"
#include "presets/preset.h"
#include "presets/preset_common.h"

namespace brelvox {

namespace {

constexpr BindFlags kStoredForm = BindPresetTagsOnly | BindStorageMembers | BindFileForm;  // 22

struct ExportTexts {
  const char* readFailed;
  const char* infoFailed;
  const char* valuesFailed;
};
constexpr ExportTexts kExportTexts = {"Error exporting preset ", "Failed to convert presetinfo to JSON while exporting ",
                                      "Failed to convert preset to JSON while exporting "};
constexpr ExportTexts kExportFactoryTexts = {"Error exportfactory preset ",
                                             "Failed to convert presetinfo to JSON while exporting factory ",
                                             "Failed to convert preset to JSON while exporting factory "};

// The values of one exported preset: the difference from its factory preset
// when differences is set and the factory preset exists, else every value.
CJsonResult ExportValues(IPresetHost& host, const PresetInfo& info, const PresetData& values,
                         bool differences, JsonValue& out) {
  const FactoryPreset* factory = nullptr;
  if (differences) {
    factory = &FindFactoryPreset(info.factory_name);
    if (!IsKnownFactory(*factory)) {
      BVX_LOG(kError) << "Can not find factory " << info.factory_name << " to save current preset";
      factory = nullptr;
    }
  }
  if (factory) return StoredDifference(out, values, FactoryReference(host, *factory));
  CJsonResult result = WriteJsonParamTree(out, values.tree, kStoredForm);
  if (!result.ok) return result;
  if (out.IsNull()) out.SetObject();
  result.Merge(WriteJsonPlugins(out, kStoredForm, "plugins", values.plugins));
  if (result.ok && out.ObjectEmpty()) out.SetNull();
  return result;
}

CJsonResult ExportPresets(CPreset& preset, const std::vector<std::string>& names, bool differences,
                          const ExportTexts& texts, std::string& output) {
  output.clear();
  const CProcessorState& state = preset.State();
  JsonValue presets(rapidjson::kObjectType);
  for (const std::string& name : names) {
    ParsedPreset parsed = ParsePresetFile(preset, name);
    if (!parsed.result.ok) {
      BVX_LOG(kError) << texts.readFailed << name << ":" << parsed.result.ToString();
      return parsed.result;
    }
    const bool onAir = name == state.presetinfo.name;
    const PresetInfo& info = onAir ? state.presetinfo : parsed.presetinfo;
    const PresetData& values = onAir ? state.preset : parsed.preset;

    JsonValue exported(rapidjson::kObjectType);
    const CJsonResult written = WriteJsonPresetInfoStored(exported, BindNone, "presetinfo", info);
    if (!written.ok) {
      BVX_LOG(kError) << texts.infoFailed << name << ":" << written.ToString();
      return written;
    }
    JsonValue stored;
    const CJsonResult converted = ExportValues(preset.Host(), info, values, differences, stored);
    if (!converted.ok) {
      BVX_LOG(kError) << texts.valuesFailed << name << ":" << converted.ToString();
      return converted;
    }
    exported.AddMember("preset", std::move(stored), JsonAlloc());
    presets.AddMember(JsonValue(info.name.c_str(), static_cast<rapidjson::SizeType>(info.name.size()), JsonAlloc()),
                      std::move(exported), JsonAlloc());
  }
  JsonValue document(rapidjson::kObjectType);
  document.AddMember("processor",
                     JsonValue(state.processorname.c_str(),
                               static_cast<rapidjson::SizeType>(state.processorname.size()), JsonAlloc()),
                     JsonAlloc());
  document.AddMember("presets", std::move(presets), JsonAlloc());
  std::optional<std::string> text = JsonToText(document);
  if (!text) {
    BVX_LOG(kError) << "Failed to export presets";
    return FailedWith("Failed to export presets");
  }
  output = std::move(*text);
  return {};
}

}  // namespace

CJsonResult CPreset::Export(const std::vector<std::string>& names, std::string& output) {
  return ExportPresets(*this, names, true, kExportTexts, output);
}

CJsonResult CPreset::Export(const std::string& names, std::string& output) {
  return Export(SplitPresetNames(names), output);
}

CJsonResult CPreset::ExportFactory(const std::vector<std::string>& names, std::string& output) {
  return ExportPresets(*this, names, false, kExportFactoryTexts, output);
}

CJsonResult CPreset::ExportFactory(const std::string& names, std::string& output) {
  return ExportFactory(SplitPresetNames(names), output);
}

}  // namespace brelvox
