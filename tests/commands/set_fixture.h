// An instance with a stand-in chain, a client of its own, a clock for the
// undo engine that the test moves, and in-test plugins that keep values.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "commands/set_command.h"
#include "commands/undo_engine.h"
#include "params/json_values.h"
#include "services/json_client.h"
#include "services/plugin_json.h"
#include "tests/instance/processing_fixture.h"
#include "tests/support/json_text.h"

namespace brelvox::test {

// What one in-test plugin holds: an object of values. "get" answers them
// (only the members the template names, when it names any), "set" merges
// into them unless the value holds the member "refuse".
struct PluginValues {
  JsonValue values{rapidjson::kObjectType};
  std::vector<std::string> requests;
};

class ValuesPluginContext : public PluginClientContext {
 public:
  ValuesPluginContext(std::string pluginName, std::shared_ptr<PluginValues> shared) : plugin(std::move(shared)) {
    name = std::move(pluginName);
  }
  std::string Exchange(std::string_view text) override {
    plugin->requests.emplace_back(text);
    const JsonValue request = Json(text);
    const auto& first = *request.MemberBegin();
    const std::string_view command(first.name.GetString(), first.name.GetStringLength());
    if (command == "set") {
      if (first.value.IsObject() && first.value.HasMember("refuse"))
        return R"({"ERROR":{"command":"set","message":"refused"}})";
      MergeJsonValue(first.value, plugin->values);
      return R"({"OK":{"command":"set"}})";
    }
    JsonValue answer(rapidjson::kObjectType);
    if (first.value.IsObject()) {
      for (auto it = first.value.MemberBegin(); it != first.value.MemberEnd(); ++it)
        if (const auto held = plugin->values.FindMember(it->name); held != plugin->values.MemberEnd())
          answer.AddMember(JsonValue(it->name, JsonAlloc()), JsonValue(held->value, JsonAlloc()), JsonAlloc());
    } else {
      answer.CopyFrom(plugin->values, JsonAlloc());
    }
    JsonValue reply(rapidjson::kObjectType);
    reply.AddMember(JsonValue(command.data(), JsonAlloc()), answer, JsonAlloc());
    return Text(reply);
  }

  std::shared_ptr<PluginValues> plugin;
};

class SetCommandTest : public ::testing::Test {
 protected:
  SetCommandTest() {
    processing_.UndoEngine().SetClock([this] { return now_; });
  }

  // The whole live document as a client's "get" sees it, without the status
  // refresh.
  std::string WholeTree() {
    JsonValue whole;
    EXPECT_TRUE(processing_.GetJSON(whole, BindNoStatusRefresh).ok);
    return Text(whole);
  }
  // The current value of one member path, as JSON text ({"preset":{"agcwide":{"drive":null}}}).
  std::string Current(std::string_view shape) {
    JsonValue value = Json(shape);
    EXPECT_TRUE(processing_.GetJSON(value, BindExistingOnly | BindNoStatusRefresh).ok);
    return Text(value);
  }
  CJsonResult Set(std::string_view request) {
    return processing_.ApplySet(&client_, Json(request), kSetRequestFlags, false);
  }
  void AdvanceSeconds(double seconds) { now_ += static_cast<int64_t>(seconds * 1e9); }
  const UndoRedoHistory& History() { return processing_.State().undoredo; }
  // Registers an in-test plugin with the client and with the undo engine.
  std::shared_ptr<PluginValues> AddPlugin(const std::string& name, std::string_view values) {
    auto plugin = std::make_shared<PluginValues>();
    plugin->values = Json(values);
    client_.pluginContexts.push_back(std::make_shared<ValuesPluginContext>(name, plugin));
    plugins_.emplace_back(name, plugin);
    processing_.SetUndoIncludesPlugins(true);
    UndoRedoContext::PluginSource source;
    source.names = [this] {
      std::vector<std::string> names;
      for (const auto& entry : plugins_) names.push_back(entry.first);
      return names;
    };
    source.contexts = [this] {
      std::vector<std::shared_ptr<PluginClientContext>> contexts;
      for (const auto& [pluginName, values] : plugins_)
        contexts.push_back(std::make_shared<ValuesPluginContext>(pluginName, values));
      return contexts;
    };
    processing_.UndoEngine().SetPluginSource(std::move(source));
    return plugin;
  }

  ProcessingHooksScope hooks_{true};
  CProcessingInstance processing_{false, CParameters(), 64};
  services::CJsonClientContext client_;
  int64_t now_ = 1'000'000'000'000;
  std::vector<std::pair<std::string, std::shared_ptr<PluginValues>>> plugins_;
};

}  // namespace brelvox::test
