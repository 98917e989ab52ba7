// The JSON exchange with plugins: the answer's first member, the channel's
// handle, and the commands a JSON plugin receives through a running instance.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "plugins/plugin.h"
#include "services/plugin_json.h"
#include "tests/commands/station_fixture.h"
#include "tests/plugins/plugin_host_fixture.h"
#include "tests/services/loop_fixture.h"
#include "tests/support/free_port.h"
#include "tests/plugins/testplug_access.h"
#include "tests/presets/temp_directory.h"
#include "tests/support/log_capture.h"

namespace brelvox {
namespace {

using test::Ask;
using test::LogCapture;
using test::TestPlug;

const HostInterfaceTable kHost{};

// A JSON plugin record with an instance, named "tp".
std::shared_ptr<CPlugin> JsonPlugin(const std::vector<std::pair<std::string, std::string>>& options = {}) {
  auto plugin = std::make_shared<CPlugin>("tp", std::unordered_map<std::string, std::string>{}, 0, 0, &kHost);
  EXPECT_TRUE(plugin->LoadLibrary("tevora.testplug_json.so", test::PluginDir()));
  for (const auto& [key, value] : options) plugin->SetOption(key, value);
  EXPECT_TRUE(plugin->CreateInstance("", 64));
  return plugin;
}

TEST(PluginJson, TheAnswersFirstMemberDecides) {
  struct Case {
    const char* answer;  // "(null)": the plugin gives none
    bool ok;
    std::string text;
    bool loggedRaw;  // "  message was: " at VERB3
  };
  const std::string bom = "\xEF\xBB\xBF";
  const std::vector<Case> cases = {
      {R"({"ERROR":"s"})", false, "s", false},
      {R"({"ERROR":3})", false, "", false},
      {R"({"ERROR":{"command":"get","message":"not now"}})", false, "not now", false},
      {R"({"OK":5,"get":1})", true, "", false},
      {R"({"get":{"a":[1, 2]},"ERROR":"later"})", true, R"({"a":[1,2]})", false},
      {R"({"set":{"a":1}})", false, R"(bad plugin answer: {"set":{"a":1}})", false},
      {"[]", false, "bad plugin answer: []", true},
      {"{", false, "ProcessJson parse error: Missing a name for object member.", true},
      {"", false, "ProcessJson parse error: The document is empty.", true},
      {"(null)", false, "ProcessJson parse error: The document is empty.", true},
      {"{}", false, "bad plugin answer: {}", false},
  };
  LogCapture capture(kVerb3);
  for (const Case& c : cases) {
    for (const std::string& prefix : {std::string(), bom}) {
      if (!prefix.empty() && (std::string(c.answer).empty() || std::string(c.answer) == "(null)")) continue;
      const std::string scripted = prefix + c.answer;
      std::shared_ptr<CPlugin> plugin = JsonPlugin({{"json_answer", scripted}});
      capture.Clear();
      const PluginCallResult result = CallPluginJson(*plugin->NewClientContext(), "get", JsonValue());
      EXPECT_EQ(result.ok, c.ok) << scripted;
      EXPECT_EQ(result.text, prefix.empty() || result.text.rfind("bad plugin answer: ", 0) != 0
                                 ? c.text
                                 : "bad plugin answer: " + scripted)
          << scripted;
      EXPECT_EQ(capture.Count(kVerb3, "  message was: "), c.loggedRaw ? 1 : 0) << scripted;
    }
  }
}

TEST(PluginJson, AThrowingPluginGivesItsTextAndTheChannelStaysUsable) {
  LogCapture capture;
  std::shared_ptr<CPlugin> plugin = JsonPlugin({{"json_throw", "boom"}});
  std::shared_ptr<PluginClientContext> channel = plugin->NewClientContext();
  for (int i = 0; i < 2; ++i) {
    const PluginCallResult result = CallPluginJson(*channel, "get", JsonValue());
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.text, "plugin exception: boom");
  }
  EXPECT_EQ(capture.Count(kError, "Plugin 'tp' ProcessJson: unexpected exception: boom"), 2);
}

TEST(PluginJson, EachChannelOpensItsHandleOnceAndClosesItOnce) {
  std::shared_ptr<CPlugin> plugin = JsonPlugin();
  TestPlug plug("testplug_json");
  plug.Reset();
  {
    std::shared_ptr<PluginClientContext> first = plugin->NewClientContext();
    std::shared_ptr<PluginClientContext> second = plugin->NewClientContext();
    std::shared_ptr<PluginClientContext> idle = plugin->NewClientContext();
    EXPECT_EQ(first->name, "tp");
    for (int i = 0; i < 2; ++i) EXPECT_TRUE(CallPluginJson(*first, "get", JsonValue()).ok);
    EXPECT_EQ(plug.Count("OpenJson"), 1);
    EXPECT_TRUE(CallPluginJson(*second, "get", JsonValue()).ok);
    EXPECT_EQ(plug.Count("OpenJson"), 2);
    EXPECT_EQ(plug.Count("CloseJson"), 0);
    const std::vector<std::string> opened = plug.Args("OpenJson");
    first.reset();
    EXPECT_EQ(plug.Args("CloseJson"), std::vector<std::string>{opened[0]});
    second.reset();
    EXPECT_EQ(plug.Args("CloseJson"), opened);
  }
  EXPECT_EQ(plug.Count("CloseJson"), 2);
  // The record's own channel is closed before the instance goes.
  EXPECT_TRUE(CallPluginJson(plugin->OwnChannel(), "setsaved", JsonValue()).ok);
  plugin->Release();
  EXPECT_EQ(plug.Entries({"CloseJson", "DestroyInstance"}),
            (std::vector<std::string>{"CloseJson", "CloseJson", "CloseJson", "DestroyInstance"}));
}

TEST(PluginJson, APluginWithoutTheJsonFlagHasNoClientChannel) {
  auto plugin = std::make_shared<CPlugin>("tp", std::unordered_map<std::string, std::string>{}, 0, 0, &kHost);
  ASSERT_TRUE(plugin->LoadLibrary("tevora.testplug.so", test::PluginDir()));
  EXPECT_EQ(plugin->NewClientContext(), nullptr);
}

// The "plugins" member of a stored preset or state's preset, as compact JSON;
// "null" when it has none.
std::string PluginsSection(const test::TempDirectory& storage, const char* file) {
  JsonValue document = test::Parsed(storage.Get(file));
  const JsonValue* preset = &document;
  if (document.IsObject() && document.HasMember("preset")) preset = &document["preset"];
  if (!preset->IsObject() || !preset->HasMember("plugins")) return "null";
  return *JsonToText((*preset)["plugins"]);
}

// An instance with the loop running and the given plugin variant as "tp".
class PluginStation : public test::Station {
 public:
  explicit PluginStation(const std::filesystem::path& storage = {}, const std::string& variant = "testplug_json",
                         std::vector<std::pair<std::string, std::string>> options = {})
      : Station(storage, WithPlugin(variant, std::move(options))) {}

 private:
  static std::vector<std::pair<std::string, std::string>> WithPlugin(
      const std::string& variant, std::vector<std::pair<std::string, std::string>> options) {
    options.push_back({"TEVORA_PLUGINS_DIR", test::PluginDir()});
    options.push_back({"TEVORA_PLUGINS_NODEFAULT", "1"});
    options.push_back({"TEVORA_PLUGINS", "tp=" + variant});
    return options;
  }
};

// The requests tp received since the last reset, in order.
std::vector<std::string> Received(const TestPlug& plug) { return plug.Args("ProcessJson"); }

bool Has(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

TEST(PluginJsonCommands, GetChangeSetUndoAndInfoReachThePlugin) {
  LogCapture capture;
  PluginStation station;
  ASSERT_TRUE(station.Ready());
  TestPlug plug("testplug_json");
  test::ClientHandle client = station.NewClient();
  plug.Reset();

  const std::string whole = Ask(client.get(), R"({"get":null})");
  EXPECT_TRUE(whole.ends_with(R"(,"tp":{"preset":{"level":0.25}}}})")) << whole.substr(whole.size() - 80);
  EXPECT_EQ(Ask(client.get(), R"({"get":{"tp":null}})"), R"({"get":{"tp":{"preset":{"level":0.25}}}})");
  const std::string first = Ask(client.get(), R"({"change":null})");
  EXPECT_TRUE(first.ends_with(R"(,"tp":{"preset":{"level":0.25}}}})"));
  // Nothing changed since: the plugin's part is empty, and beside it only the
  // display histories may have moved (they take a value every second).
  const JsonValue unchanged = test::Parsed(Ask(client.get(), R"({"change":null})"));
  ASSERT_TRUE(unchanged.HasMember("change") && unchanged["change"].IsObject());
  for (const auto& member : unchanged["change"].GetObject()) {
    const std::string name = member.name.GetString();
    if (name == "tp") EXPECT_EQ(*JsonToText(member.value), "{}");
    else EXPECT_EQ(name, "history");
  }
  EXPECT_TRUE(unchanged["change"].HasMember("tp"));

  int32_t needSave = 0;
  EXPECT_EQ(Ask(client.get(), R"({"set":{"tp":{"preset":{"level":0.5}}}})", &needSave), R"({"OK":{"command":"set"}})");
  EXPECT_EQ(needSave, 1);
  EXPECT_TRUE(Has(Received(plug), R"({"set":{"preset":{"level":0.5}}})"));
  EXPECT_EQ(Ask(client.get(), R"({"get":{"status":{"preset_changed":null}}})"),
            R"({"get":{"status":{"preset_changed":true}}})");
  const std::string changed = Ask(client.get(), R"({"change":null})");
  EXPECT_TRUE(changed.ends_with(R"("tp":{"preset":{"level":0.5}}}})")) << changed;
  EXPECT_EQ(Ask(client.get(), R"({"set":{"tp":{"preset":{"level":5}}}})"),
            R"({"ERROR":{"command":"set","message":"level out of range in tp"}})");

  EXPECT_EQ(Ask(client.get(), R"({"undo":1})"), R"({"OK":{"command":"undo"}})");
  EXPECT_TRUE(Has(Received(plug), R"({"set":{"preset":{"level":0.25}}})"));
  EXPECT_EQ(Ask(client.get(), R"({"get":{"tp":null}})"), R"({"get":{"tp":{"preset":{"level":0.25}}}})");

  EXPECT_EQ(Ask(client.get(), R"({"get":5})"),
            R"j({"ERROR":{"command":"get","message":"Invalid JSON syntax: waiting for an object but has Number (5)"}})j");
  const JsonValue info = test::Parsed(Ask(client.get(), R"({"_info":null})"));
  ASSERT_TRUE(info.HasMember("_info"));
  EXPECT_EQ(*JsonToText(info["_info"]["_modules_"]), R"(["","tp"])");
  EXPECT_EQ(*JsonToText(info["_info"]["_modules_infos_"]), R"({"tp":{"plugin":"testplug","level":0.25}})");
}

TEST(PluginJsonCommands, AJsonPortConnectionHasItsOwnChannel) {
  const uint16_t port = test::FreePort();
  TestPlug::ResetIfLoaded("testplug_json");
  {
    test::Station station({}, {{"TEVORA_PLUGINS_DIR", test::PluginDir()}, {"TEVORA_PLUGINS_NODEFAULT", "1"},
                               {"TEVORA_PLUGINS", "tp=testplug_json"}},
                          port);
    ASSERT_TRUE(station.Ready());
    TestPlug plug("testplug_json");
    plug.Reset();
    test::Client client(port);
    ASSERT_TRUE(client.Connected());
    ASSERT_TRUE(client.Send("{\"get\":{\"tp\":null}}\n{\"change\":{\"tp\":null}}\n"));
    EXPECT_EQ(client.ReadLines(2), (std::vector<std::string>{R"({"get":{"tp":{"preset":{"level":0.25}}}})",
                                                             R"({"change":{"tp":{"preset":{"level":0.25}}}})"}));
    EXPECT_EQ(plug.Count("OpenJson"), 1);
  }
  // Every handle opened meanwhile is closed once (the instance's own
  // channel, opened before, too).
  TestPlug plug("testplug_json");
  const std::vector<std::string> closed = plug.Args("CloseJson");
  for (const std::string& id : plug.Args("OpenJson")) EXPECT_EQ(std::count(closed.begin(), closed.end(), id), 1) << id;
}

TEST(PluginJsonCommands, AClientsChannelIsClosedWhenTheClientGoes) {
  PluginStation station;
  ASSERT_TRUE(station.Ready());
  TestPlug plug("testplug_json");
  plug.Reset();
  test::ClientHandle client = station.NewClient();
  for (int i = 0; i < 2; ++i) Ask(client.get(), R"({"get":{"tp":null}})");
  ASSERT_EQ(plug.Count("OpenJson"), 1);
  EXPECT_EQ(plug.Count("CloseJson"), 0);
  client.reset();
  EXPECT_EQ(plug.Args("CloseJson"), plug.Args("OpenJson"));
}

TEST(PluginJsonCommands, AFailingInfoGivesNull) {
  LogCapture capture;
  PluginStation station({}, "testplug_json", {{"json_fail", "_info"}});
  ASSERT_TRUE(station.Ready());
  test::ClientHandle client = station.NewClient();
  const JsonValue info = test::Parsed(Ask(client.get(), R"({"_info":null})"));
  EXPECT_EQ(*JsonToText(info["_info"]["_modules_infos_"]), R"({"tp":null})");
  EXPECT_EQ(capture.Count(kWarn, "Plugin tp did not answer to _info"), 1);
}

TEST(PluginJsonPresets, SaveLoadAndStateCarryThePluginsSection) {
  test::TempDirectory storage;
  {
    PluginStation station(storage.Root());
    ASSERT_TRUE(station.Ready());
    TestPlug plug("testplug_json");
    test::ClientHandle client = station.NewClient();
    ASSERT_EQ(Ask(client.get(), R"({"save":"Q"})"), R"({"OK":{"command":"save"}})");
    ASSERT_EQ(Ask(client.get(), R"({"set":{"tp":{"preset":{"level":0.5}}}})"), R"({"OK":{"command":"set"}})");
    plug.Reset();
    ASSERT_EQ(Ask(client.get(), R"({"save":"P"})"), R"({"OK":{"command":"save"}})");
    EXPECT_EQ(Received(plug).back(), R"({"setsaved":null})");
    EXPECT_EQ(PluginsSection(storage, "P.pst"), R"({"tp":{"level":0.5}})");

    // A factory preset goes on air with the plugins' factory parts.
    ASSERT_EQ(Ask(client.get(), R"({"factoryload":"Kalmeric - Rock"})"), R"({"OK":{"command":"factoryload"}})");
    EXPECT_EQ(Ask(client.get(), R"({"get":{"tp":null}})"), R"({"get":{"tp":{"preset":{"level":0.25}}}})");
    ASSERT_EQ(Ask(client.get(), R"({"load":"Q"})"), R"({"OK":{"command":"load"}})");
    EXPECT_EQ(Ask(client.get(), R"({"get":{"tp":null}})"), R"({"get":{"tp":{"preset":{"level":0.25}}}})");
    plug.Reset();
    ASSERT_EQ(Ask(client.get(), R"({"load":"P"})"), R"({"OK":{"command":"load"}})");
    EXPECT_TRUE(Has(Received(plug), R"({"setplugin":{"preset":{"level":0.5}}})"));
    EXPECT_EQ(brelvoxa_SaveState(station.Handle()), 0);
  }
  EXPECT_EQ(PluginsSection(storage, "state.json"), R"({"tp":{"level":0.5}})");
  {
    PluginStation station(storage.Root());
    ASSERT_TRUE(station.Ready());
    test::ClientHandle client = station.NewClient();
    EXPECT_EQ(Ask(client.get(), R"({"get":{"tp":null}})"), R"({"get":{"tp":{"preset":{"level":0.5}}}})");
  }
  {
    LogCapture capture;
    PluginStation station(storage.Root(), "testplug_json", {{"json_fail", "setplugin"}});
    ASSERT_TRUE(station.Ready());
    TestPlug plug("testplug_json");
    EXPECT_GE(capture.Count(kError, "Plugin tp update failed :setplugin refused"), 1);
    test::ClientHandle client = station.NewClient();
    EXPECT_EQ(Ask(client.get(), R"({"get":{"presetinfo":{"name":null}}})"), R"({"get":{"presetinfo":{"name":"P"}}})");
  }
}

TEST(PluginJsonPresets, CollectingTakesTheKeyedMemberOfEveryAnswer) {
  struct Case {
    std::vector<std::string> plugins;  // variants, named tp, tq, ...
    std::string answer;                // scripted for every plugin; empty: the plugin's own
    std::string before;
    std::string after;
  };
  const std::vector<Case> cases = {
      {{}, "", "5", "5"},
      {{"testplug_json"}, "", "null", R"({"tp":{"level":0.25}})"},
      {{"testplug_json"}, "", R"({"a":1,"tp":[],"b":2})", R"({"a":1,"tp":{"level":0.25},"b":2})"},
      {{"testplug_json"}, "", "7", R"({"tp":{"level":0.25}})"},
      {{"testplug_json"}, "not json", R"({"a":1})", R"({"a":1})"},
      {{"testplug_json"}, R"({"get":[1]})", R"({"a":1})", R"({"a":1})"},
      {{"testplug_json"}, R"({"get":{"other":1}})", "null", "null"},
      {{"testplug_json"}, R"({"ERROR":"no"})", "null", "null"},
      {{"testplug"}, "", "null", "null"},
  };
  for (const Case& c : cases) {
    std::vector<std::pair<std::string, std::string>> options = {{"TEVORA_PLUGINS_NODEFAULT", "1"}};
    std::string list;
    for (size_t i = 0; i < c.plugins.size(); ++i)
      list += (i ? "|" : "") + std::string(1, char('p' + 4 + i)) + "p=" + c.plugins[i];
    if (!list.empty()) options.push_back({"TEVORA_PLUGINS", list});
    if (!c.answer.empty()) options.push_back({"json_answer", c.answer});
    test::PluginProcessing processing(false, test::PluginOptions(options));
    ASSERT_TRUE(processing.Load(64));
    JsonValue value = test::Parsed(c.before);
    processing.CollectPluginsJson(value, "preset");
    EXPECT_EQ(*JsonToText(value), c.after) << c.answer << " over " << c.before;
  }
}

TEST(PluginJsonPresets, APluginWithoutTheJsonFlagReceivesNothing) {
  test::TempDirectory storage;
  PluginStation station(storage.Root(), "testplug");
  ASSERT_TRUE(station.Ready());
  test::ClientHandle client = station.NewClient();
  ASSERT_EQ(Ask(client.get(), R"({"save":"P"})"), R"({"OK":{"command":"save"}})");
  ASSERT_EQ(Ask(client.get(), R"({"load":"P"})"), R"({"OK":{"command":"load"}})");
  Ask(client.get(), R"({"_info":null})");
  EXPECT_EQ(brelvoxa_SaveState(station.Handle()), 0);
  EXPECT_EQ(TestPlug("testplug").Count("ProcessJson"), 0);
  EXPECT_EQ(PluginsSection(storage, "P.pst"), "null");
}

}  // namespace
}  // namespace brelvox
