/*
 * Fetches the processing side's description of itself and swaps it in for all readers at once.
 * LoadProcessInfo fills a fresh record from the "_info" answer and the vars XML and publishes it
 * only when both were read, so a failure leaves the previous record in place. The mutex covers
 * just the copy or swap of the pointer; a reader keeps the record it got even after a newer one
 * replaces it.
 */
#include "web/server/global_data.h"

#include <utility>

#include "core/json.h"
#include "web/server/link/json_manager.h"
#include "web/server/web_log.h"

namespace brelvox::web {
namespace {

constexpr std::chrono::seconds kInfoTimeout{5};

// Lenient by design of its helpers: a member that is absent or of another type leaves the field as
// it was.
void ReadInfo(const JsonValue& value, ProcessInfo& info) {
  auto text = [&](const char* key, std::string& out) {
    auto it = value.FindMember(key);
    if (it != value.MemberEnd() && it->value.IsString()) out.assign(it->value.GetString(), it->value.GetStringLength());
  };
  auto flag = [&](const char* key, bool& out) {
    auto it = value.FindMember(key);
    if (it != value.MemberEnd() && it->value.IsBool()) out = it->value.GetBool();
  };
  text("product", info.product);
  text("version", info.version);
  text("title", info.title);
  text("default_name", info.default_name);
  text("preset_extension", info.preset_extension);
  flag("use_presets", info.use_presets);
  flag("use_undoredo", info.use_undoredo);
  flag("devmode", info.devmode);
  if (auto it = value.FindMember("_modules_"); it != value.MemberEnd() && it->value.IsArray()) {
    // Drops the default single empty name. A non-string entry becomes an empty name so that
    // positions hold: ["a", 5, "b"] gives "a", "", "b".
    info.modules.clear();
    for (const JsonValue& name : it->value.GetArray())
      info.modules.push_back(name.IsString() ? std::string(name.GetString(), name.GetStringLength()) : std::string());
  }
  if (auto it = value.FindMember("_modules_infos_"); it != value.MemberEnd() && it->value.IsObject()) {
    for (const auto& member : it->value.GetObject()) {
      if (!member.value.IsObject()) continue;
      // Starts from the struct's defaults, not from the parent's values, and may hold modules of
      // its own through the recursion.
      ProcessInfo module;
      ReadInfo(member.value, module);
      info.module_infos[std::string(member.name.GetString(), member.name.GetStringLength())] = std::move(module);
    }
  }
}

}  // namespace

// Starting with a default record means Process() has one to return before the first load.
GlobalData::GlobalData(std::string version, std::string project)
    : version_(std::move(version)), project_(std::move(project)), record_(std::make_shared<const ProcessRecord>()) {}

std::shared_ptr<const ProcessRecord> GlobalData::Process() const {
  std::lock_guard guard(mx_);
  return record_;
}

void GlobalData::Publish(std::shared_ptr<const ProcessRecord> record) {
  std::lock_guard guard(mx_);
  record_ = std::move(record);
}

std::string InfoRequest() {
  return R"({"_info":{"product":"","version":"","title":"","default_name":"","preset_extension":"",)"
         R"("use_presets":true,"use_undoredo":true,"devmode":false,"_modules_":[""],"_modules_infos_":{}}})";
}

// Both refusals come before info is touched, so false leaves it unchanged.
bool ReadInfoAnswer(const std::string& answer, ProcessInfo& info) {
  JsonValue document;
  if (!ParseJson(answer, document) || !document.IsObject()) return false;
  auto it = document.FindMember("_info");
  if (it == document.MemberEnd() || !it->value.IsObject()) return false;
  ReadInfo(it->value, info);
  return true;
}

std::string LoadProcessInfo(JsonManager& manager, GlobalData& global, const std::string& log_header) {
  auto record = std::make_shared<ProcessRecord>();
  std::string answer;
  std::error_code error = manager.ProcessRequestStringTimed(InfoRequest(), kInfoTimeout, answer);
  std::string failure = error ? error.message() : std::string();
  // The answer is examined only when the request itself succeeded.
  if (!error && (IsErrorAnswer(answer) || !ReadInfoAnswer(answer, record->info)))
    failure = "no information in the answer";
  if (!failure.empty()) {
    WebLog(kError, "%sInfo: Can not get Process information: %v", log_header, failure);
    return failure;
  }
  std::string xml;
  if ((error = GetVarsXML(manager, kInfoTimeout, xml))) {
    WebLog(kError, "%sInfo: Can not get Process description: %v", log_header, error);
    return error.message();
  }
  // A returned value is the reason for failure; an empty optional means the options were read.
  if (std::optional<std::string> parse = record->options.FromVarsXml(xml)) {
    WebLog(kError, "%sInfo: Can not get Process options: %v", log_header, *parse);
    return *parse;
  }
  // The last write to the record is behind it here; from now on it is shared as const.
  global.Publish(std::move(record));
  return {};
}

}  // namespace brelvox::web
