// What plugins own and receive: their auxiliary outputs in the instance's
// table (through the C interface) and the metadata routed to them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "capi/brelvoxa.h"
#include "tests/chain/chain_test_util.h"
#include "tests/plugins/plugin_host_fixture.h"
#include "tests/support/log_capture.h"

namespace brelvox {
namespace {

using test::PluginOptions;
using test::PluginProcessing;
using test::TestPlug;

// Follows two paths between host and plugins: an auxiliary buffer that a plugin offers, reached
// first through the C interface and then through a PluginProcessing, and metadata, which the
// processing object divides between its store and the loaded plugins. The test plugins record the
// calls they get, and Received filters those records so they can be compared with the store's
// content. The records carry over from one step to the next, so both are reset before a new step
// is judged.
brelvoxa_instance* CreateWithOutput(const char* activateAnswer) {
  brelvoxa_parameters* parameters = brelvoxa_NewParameters();
  brelvoxa_SetParameter(parameters, "TEVORA_PLUGINS_DIR", test::PluginDir().c_str());
  brelvoxa_SetParameter(parameters, "TEVORA_PLUGINS_NODEFAULT", "1");
  brelvoxa_SetParameter(parameters, "TEVORA_PLUGINS", "tp=testplug");
  brelvoxa_SetParameter(parameters, "aux", "1");
  brelvoxa_SetParameter(parameters, "aux_delay", "480");
  brelvoxa_SetParameter(parameters, "aux_activate", activateAnswer);
  brelvoxa_instance* instance = brelvoxa_InitProcess3(nullptr, parameters, 64);
  brelvoxa_FreeParameters(parameters);
  return instance;
}

TEST(PluginRouting, APluginOutputJoinsTheTable) {
  test::LogCapture capture;
  // The plugin's answer reaches the C caller unchanged: "0" gives 0 and "1" gives 1.
  for (const auto& [answer, result] : {std::pair<const char*, int32_t>{"0", 0}, {"1", 1}}) {
    brelvoxa_instance* instance = CreateWithOutput(answer);
    ASSERT_NE(instance, nullptr);
    brelvoxa_aux_output_info** infos = brelvoxa_GetAuxiliaryAudioOutputInfos(instance);
    std::vector<std::string> ids;
    for (brelvoxa_aux_output_info** info = infos; *info; ++info) ids.push_back((*info)->id);
    // The plugin's output follows the three of the instance, so it stands at index 3. The size
    // assertion below ends the test before infos[3] could be the closing null.
    EXPECT_EQ(ids, (std::vector<std::string>{"FM", "DMPX", "MPX", "TESTAUX"}));
    ASSERT_EQ(ids.size(), 4u);
    EXPECT_EQ(infos[3]->sample_rate, 48000u);
    EXPECT_EQ(infos[3]->channels, 2u);
    EXPECT_STREQ(infos[3]->name, "Test auxiliary output");
    ASSERT_NE(infos[3]->buffer, nullptr);
    // Only the list of infos is freed next. The pointer is kept because the buffer belongs to the
    // plugin and is read again after the chunks.
    float* buffer = infos[3]->buffer;
    brelvoxa_FreeAuxiliaryAudioInfos(infos);
    EXPECT_EQ(brelvoxa_ActivateAuxiliaryAudioID(instance, "TESTAUX"), result) << answer;
    EXPECT_EQ(brelvoxa_GetAuxiliaryAudioEstimatedDelay(instance, "TESTAUX"), 480);
    // After a chunk the buffer holds what the plugin wrote at its tap.
    const std::vector<float> noise = test::ProgrammeNoise(64 * 40, 0.1f, 2);
    // One chunk is 64 stereo frames, so 128 floats, and the 40 blocks of noise pass through these
    // aligned arrays one at a time.
    alignas(64) float in[128], out[128];
    for (size_t f = 0; f < noise.size(); f += 128) {
      std::memcpy(in, noise.data() + f, sizeof in);
      brelvoxa_ProcessAudio(instance, in, out);
    }
    float sum = 0.0f;
    for (int i = 0; i < 128; ++i) sum += std::fabs(buffer[i]);
    EXPECT_GT(sum, 0.0f);
    brelvoxa_ExitProcess(instance);
  }
  // The buffer is the plugin's own: a tap block appears in it as written.
  test::PrepareProcessTables();
  // No tap is given for this entry, so the plugin's own position, 16, decides where it runs.
  PluginProcessing processing(false, PluginOptions({{"aux", "1"}}));
  processing.defaults = {PluginEntry("tp", "testplug")};
  processing.CreateStages(64);
  processing.BuildAuxiliaryOutputTable(256, 48000);
  ASSERT_TRUE(processing.Load(64));
  ASSERT_EQ(processing.AuxiliaryOutputs().size(), 4u);
  const AuxiliaryOutput& aux = processing.AuxiliaryOutputs()[3];
  // The table entry holds a handle that can expire. It is alive here because processing still
  // keeps the plugin loaded.
  EXPECT_FALSE(aux.owner.expired());
  alignas(64) float block[128];
  // A ramp of distinct values, 0, 1/128, 2/128 and so on, each exact in a float, so a shifted or
  // swapped sample would show in the byte comparison.
  for (int i = 0; i < 128; ++i) block[i] = float(i) / 128.0f;
  processing.ProcessPluginTap(block, 64, 16);
  EXPECT_EQ(std::memcmp(aux.buffer, block, sizeof block), 0);
}

// The values each plugin received since the reset, as "entry:args".
std::vector<std::string> Received(const TestPlug& plug) {
  std::vector<std::string> received;
  for (const test::PluginCall& call : plug.Calls())
    if (call.entry == "SetMetadata" || call.entry == "SetMetadataList") received.push_back(call.entry + ":" + call.args);
  return received;
}

TEST(PluginRouting, MetadataGoesWhereItsNameSends) {
  PluginProcessing processing(false, PluginOptions({}));
  // The two versions differ on purpose: testplug_v3 takes several values in one list call,
  // testplug_v2 only one value per call.
  processing.defaults = {PluginEntry("tp", "testplug_v3"), PluginEntry("tq", "testplug_v2")};
  // No stages are created, since this test sends no audio and needs just the loaded plugins and
  // the store.
  ASSERT_TRUE(processing.Load(64));
  ASSERT_EQ(processing.LoadedPlugins().size(), 2u);
  TestPlug tp("testplug_v3"), tq("testplug_v2");
  CMetadataStore& store = processing.MetadataStore();
  struct Row {
    const char* name;
    const char* storeName;  // null: the store is not touched
    std::vector<std::string> tp, tq;
  };
  // A plain name goes to the store and to both plugins. A leading dot means the store alone, with
  // the dot removed. The name of a loaded plugin as prefix means that plugin alone, and an unknown
  // prefix such as zz is dropped and the rest treated as a plain name.
  const Row rows[] = {
      {"title", "title", {"SetMetadata:title=v"}, {"SetMetadata:title=v"}},
      {".x", "x", {}, {}},
      {"tp.x", nullptr, {"SetMetadata:x=v"}, {}},
      {"zz.x", "x", {"SetMetadata:x=v"}, {"SetMetadata:x=v"}},
  };
  for (const Row& row : rows) {
    tp.Reset();
    tq.Reset();
    // Values left by an earlier row would otherwise defeat the check that "tp.x" leaves the store
    // empty.
    for (const std::string& name : store.ListNames()) store.Clear(name);
    processing.ParseMetadataKey(row.name, "v");
    EXPECT_EQ(Received(tp), row.tp) << row.name;
    EXPECT_EQ(Received(tq), row.tq) << row.name;
    if (row.storeName)
      EXPECT_EQ(store.Find(row.storeName).value_or("none"), "v") << row.name;
    else
      EXPECT_TRUE(store.ListNames().empty()) << row.name;
  }
  // A cleared value: the whole name leaves the store and every plugin hears of it.
  store.Set("tp.x", "old");
  tp.Reset();
  tq.Reset();
  // The name is not split here: both plugins hear "tp.x" in full, where ParseMetadataKey would
  // send "x" to tp alone.
  processing.SetMetadataValue("tp.x");
  EXPECT_FALSE(store.Find("tp.x").has_value());
  EXPECT_EQ(Received(tp), std::vector<std::string>{"SetMetadata:tp.x=(null)"});
  EXPECT_EQ(Received(tq), std::vector<std::string>{"SetMetadata:tp.x=(null)"});
  // Several values: one batch for the store, one list call for tp, one call per value for tq.
  for (const std::string& name : store.ListNames()) store.Clear(name);
  tp.Reset();
  tq.Reset();
  // For tp the addressed value replaces the general one, so its list holds title=B and no title=A.
  // tq gets title=A, and ".artist" reaches neither plugin.
  processing.SetMetadataMulti({{"title", "A"}, {"tp.title", "B"}, {".artist", "C"}});
  EXPECT_EQ(store.Find("title").value_or("none"), "A");
  EXPECT_EQ(store.Find("artist").value_or("none"), "C");
  EXPECT_EQ(Received(tp), std::vector<std::string>{"SetMetadataList:title=B;"});
  EXPECT_EQ(Received(tq), std::vector<std::string>{"SetMetadata:title=A"});
  // The plugins' variables follow the instance's own.
  const std::vector<MetadataVariableInfo> infos = processing.CollectMetadataInfos();
  // Four variables of the instance come first, then one per plugin in load order. The plugin
  // itself reports "station"; the prefix with the entry's name is added by the host.
  ASSERT_EQ(infos.size(), 6u);
  EXPECT_EQ(infos[4].name, "tp.station");
  EXPECT_EQ(infos[5].name, "tq.station");
  EXPECT_EQ(infos[5].description, "The station of the test plugin");
}

}  // namespace
}  // namespace brelvox
