/*
 * Walks the option tree twice: once into flat template values, once into a JSON object.
 * FillProcessOptions drives both, with FillTexts setting one value per text and ProcessOptionsJson
 * serialising what ObjectOf builds. Both walks recurse wherever an entry is a list.
 */
#include "web/server/template_options.h"

#include <set>
#include <string_view>

#include "core/json.h"
#include "web/server/json/json_writer.h"
#include "web/server/template_dictionary.h"
#include "web/server/template_engine.h"

namespace brelvox::web {

namespace {

JsonValue ObjectOf(const std::vector<OptionJs>& list) {
  JsonValue object(rapidjson::kObjectType);
  for (const OptionJs& entry : list) {
    // Passing the allocator makes rapidjson copy the characters, so the tree does not point into
    // the option strings.
    JsonValue value = entry.value.is_list ? ObjectOf(entry.value.list)
                                          : JsonValue(entry.value.text.data(),
                                                      static_cast<rapidjson::SizeType>(entry.value.text.size()),
                                                      JsonAlloc());
    object.AddMember(JsonValue(entry.name.data(), static_cast<rapidjson::SizeType>(entry.name.size()), JsonAlloc()),
                     value, JsonAlloc());
  }
  return object;
}

// The first entry of each name at each level, as the dotted look-up finds it.
void FillTexts(ctemplate::TemplateDictionary& data, const std::vector<OptionJs>& list, const std::string& prefix) {
  std::set<std::string_view> seen;
  for (const OptionJs& entry : list) {
    // A later duplicate is skipped even when the first entry is a list and the later one a text.
    if (!seen.insert(entry.name).second) continue;
    // A text "b" inside the list "a" becomes "OPTION_a_b".
    const std::string name = prefix + entry.name;
    if (entry.value.is_list)
      FillTexts(data, entry.value.list, name + "_");
    else
      data.SetValue(name, entry.value.text);
  }
}

}  // namespace

std::string ProcessOptionsJson(const ProcessXmlOptions& options) {
  // If the writer yields nothing, the page still gets a parsable empty object.
  return WriteJson(ObjectOf(options.Options())).value_or("{}");
}

void FillProcessOptions(ctemplate::TemplateDictionary& data, const ProcessXmlOptions& options) {
  FillTexts(data, options.Options(), std::string(dictionary::kOptionPrefix));
  data.SetValue(std::string(dictionary::kProcessOptionsJson), ProcessOptionsJson(options));
}

}  // namespace brelvox::web
