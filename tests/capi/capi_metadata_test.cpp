// Metadata routing, auxiliary outputs, the health reply and the web-server
// start functions through the C interface.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "brelvoxa.h"
#include "capi/instance_access.h"
#include "capi/web_server.h"
#include "core/aligned.h"
#include "instance/metadata_routing.h"
#include "tests/capi/capi_fixture.h"
#include "tests/support/log_capture.h"

namespace brelvox {
namespace {

using test::InstanceHandle;
using test::MakeInstance;

// Counts wake-ups instead of acting on them. The counter is atomic, so a Schedule that runs on
// another thread is still counted correctly.
class CountingListener final : public CMetadataListener {
 public:
  void Schedule() override { ++scheduled; }
  std::atomic<int> scheduled{0};
};

// Goes past the C interface to the store inside the instance, so that the tests can compare what
// an export left there. The reference is valid only while the instance lives.
CMetadataStore& StoreOf(brelvoxa_instance* handle) { return capi::FromHandle(handle)->Processing().MetadataStore(); }

// The routing of names, with and without a loaded plugin of that name.
TEST(MetadataRouting, Table) {
  // "p" is listed twice on purpose: the rows for "p.x" and "p.b.c" expect index 1, so the first
  // plugin of a name gets the value.
  const std::vector<std::string> plugins = {"rds", "p", "p"};
  // The key splits at its first dot, so "p.b.c" gives plugin "p" and name "b.c". The prefix match
  // is case-sensitive: "P.x" finds no plugin, loses its prefix and goes to the store and the
  // plugins as "x".
  const struct {
    const char* key;
    MetadataTarget target;
    size_t plugin;
    const char* name;
  } cases[] = {
      {"title", MetadataTarget::kStoreAndPlugins, 0, "title"},
      {"", MetadataTarget::kStoreAndPlugins, 0, ""},
      {".x", MetadataTarget::kStoreOnly, 0, "x"},
      {"p.x", MetadataTarget::kOnePlugin, 1, "x"},
      {"p.b.c", MetadataTarget::kOnePlugin, 1, "b.c"},
      {"P.x", MetadataTarget::kStoreAndPlugins, 0, "x"},
      {"q.x", MetadataTarget::kStoreAndPlugins, 0, "x"},
      {"q.b.c", MetadataTarget::kStoreAndPlugins, 0, "b.c"},
      {"rds.", MetadataTarget::kOnePlugin, 0, ""},
  };
  for (const auto& c : cases) {
    const MetadataRoute route = RouteMetadataKey(c.key, plugins);
    EXPECT_EQ(route.target, c.target) << c.key;
    // The index has a meaning only for a single plugin; in the other rows the 0 is a filler and is
    // not compared.
    if (c.target == MetadataTarget::kOnePlugin) {
      EXPECT_EQ(route.plugin, c.plugin) << c.key;
    }
    EXPECT_EQ(route.name, c.name) << c.key;
  }
  // A batch: the store takes everyone's names and the store-only names they
  // lack; a plugin its own names and everyone's it lacks.
  const char* one = "1";
  const char* two = "2";
  const char* three = "3";
  const char* four = "4";
  const char* five = "5";
  // "x" reaches the store with "1", since the plain name beats ".x". The plugin takes "4" for "x"
  // from its own "p.x", and receives the null of "p.z" as an entry, not as an omission. No plugin
  // is called "q", so "q.w" goes to both sides as "w".
  const MetadataRouting routing = RouteMetadata(
      {{"x", one}, {".x", two}, {".y", three}, {"p.x", four}, {"p.z", nullptr}, {"q.w", five}}, {"p"});
  EXPECT_EQ(routing.store, (MetadataValueMap{{"x", one}, {"y", three}, {"w", five}}));
  ASSERT_EQ(routing.plugins.size(), 1u);
  EXPECT_EQ(routing.plugins[0], (MetadataValueMap{{"x", four}, {"z", nullptr}, {"w", five}}));
  // A key addressed to a loaded plugin leaves no trace in the store.
  EXPECT_TRUE(RouteMetadata({{"p.x", four}}, {"p"}).store.empty());
}

// What the exports leave in the instance's store, and the wake-ups they cause.
TEST(MetadataEntry, StoreAndWakeUps) {
  InstanceHandle instance = MakeInstance(64);
  ASSERT_TRUE(instance);
  brelvoxa_instance* handle = instance.get();
  CMetadataStore& store = StoreOf(handle);
  auto listener = std::make_shared<CountingListener>();
  store.AddListener(listener);
  // The batch export takes names and values in turn up to a null name, so this list ends before
  // its first pair.
  const char* const empty[] = {nullptr};
  const char* const duplicates[] = {"a", "1", "a", "2", nullptr};
  const char* const prefixed[] = {"x", "1", ".x", "2", nullptr};
  // The rows share one store and depend on their order: the "clear p.x" row still expects the "v"
  // that the ".x" row stored under "x".
  const struct {
    const char* name;
    std::function<void()> call;
    std::map<std::string, std::optional<std::string>> expect;  // nullopt: absent or cleared
    int wakeUps;
  } cases[] = {
      {"title", [&] { brelvoxa_SetMetadata(handle, "title", "Song"); }, {{"title", "Song"}}, 1},
      {".x", [&] { brelvoxa_SetMetadata(handle, ".x", "v"); }, {{"x", "v"}, {".x", std::nullopt}}, 1},
      {"p.x without p", [&] { brelvoxa_SetMetadata(handle, "p.y", "w"); }, {{"y", "w"}, {"p.y", std::nullopt}}, 1},
      {"clear p.x",
       [&] {
         // Only the leading dot is removed, so this stores an entry whose name is "p.x". The null
         // value that follows clears that whole name, and "x" keeps its "v". Both calls change the
         // store, hence two wake-ups.
         brelvoxa_SetMetadata(handle, ".p.x", "kept");
         brelvoxa_SetMetadata(handle, "p.x", nullptr);
       },
       {{"p.x", std::nullopt}, {"x", "v"}},
       2},
      {"clear absent", [&] { brelvoxa_SetMetadata(handle, "none", nullptr); }, {{"none", std::nullopt}}, 0},
      {"multi duplicates", [&] { brelvoxa_SetMetadataMulti(handle, duplicates); }, {{"a", "1"}}, 1},
      {"multi prefixed", [&] { brelvoxa_SetMetadataMulti(handle, prefixed); }, {{"x", "1"}}, 1},
      {"multi empty", [&] { brelvoxa_SetMetadataMulti(handle, empty); }, {}, 0},
  };
  for (const auto& c : cases) {
    // Reset for each row, so that wakeUps counts that row's calls alone. A batch wakes the
    // listener once however many pairs it holds, and clearing an absent name does not wake it.
    listener->scheduled = 0;
    c.call();
    EXPECT_EQ(listener->scheduled.load(), c.wakeUps) << c.name;
    for (const auto& [name, value] : c.expect) EXPECT_EQ(store.Find(name, false), value) << c.name << " " << name;
  }
  // The cleared entry stands for the removal until a reader sees it.
  const std::vector<std::string> unread = store.ListNames();
  // Find already answers nullopt for "p.x", yet the name must still be listed, or a reader could
  // not learn that it was removed.
  EXPECT_NE(std::find(unread.begin(), unread.end(), "p.x"), unread.end());
  store.RemoveListener(listener);
}

// The reply is a flat array of name and description in turn: four pairs fill the indexes 0 to 7,
// and a null pointer at 8 ends it.
TEST(MetadataEntry, Infos) {
  InstanceHandle instance = MakeInstance(64);
  ASSERT_TRUE(instance);
  char** infos = brelvoxa_GetMetadataInfos(instance.get());
  ASSERT_NE(infos, nullptr);
  const std::vector<std::string> expected = {
      "title",        "The title of the current song",
      "artist",       "The name of the artist of the current song",
      "DURATION",     "Validity duration of current data, in seconds. accept also HH:MM:SS format",
      "xml_metadata", "The metadata in XML form. See documentation for expected fields"};
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_STREQ(infos[i], expected[i].c_str());
  EXPECT_EQ(infos[8], nullptr);
  // The list is freed with a null instance, so freeing must not depend on a handle.
  brelvoxa_FreeMetadataInfos(nullptr, infos);
}

TEST(AuxiliaryOutputs, ListActivateAndFill) {
  InstanceHandle instance = MakeInstance(64);
  ASSERT_TRUE(instance);
  brelvoxa_instance* handle = instance.get();
  brelvoxa_aux_output_info** infos = brelvoxa_GetAuxiliaryAudioOutputInfos(handle);
  ASSERT_NE(infos, nullptr);
  const struct {
    const char* id;
    uint32_t rate, channels;
  } expected[] = {{"FM", 96000, 2}, {"DMPX", 96000, 2}, {"MPX", 192000, 1}};
  // Both the order and the formats are fixed here: a host that picks an output by its index relies
  // on them.
  for (size_t i = 0; i < 3; ++i) {
    ASSERT_NE(infos[i], nullptr);
    EXPECT_STREQ(infos[i]->id, expected[i].id);
    EXPECT_GT(std::strlen(infos[i]->name), 0u);
    EXPECT_EQ(infos[i]->sample_rate, expected[i].rate);
    EXPECT_EQ(infos[i]->channels, expected[i].channels);
    EXPECT_TRUE(infos[i]->buffer && IsAligned64(infos[i]->buffer));
  }
  EXPECT_EQ(infos[3], nullptr);
  // The pointer is used long after the list is freed, so the sample buffer has to belong to the
  // instance and not to the list.
  float* fm = infos[0]->buffer;
  brelvoxa_FreeAuxiliaryAudioInfos(infos);

  test::LogCapture capture;
  // Identifiers are case-sensitive: "fm" is unknown and gives 1, a null gives -1, and "FM"
  // succeeds with 0. None of the three may log anything.
  EXPECT_EQ(brelvoxa_ActivateAuxiliaryAudioID(handle, "fm"), 1);
  EXPECT_EQ(brelvoxa_ActivateAuxiliaryAudioID(handle, nullptr), -1);
  EXPECT_EQ(brelvoxa_ActivateAuxiliaryAudioID(handle, "FM"), 0);
  EXPECT_TRUE(capture.Messages().empty());
  // A snapshot of 600 floats, more than one call writes, shows later whether processing went past
  // its 256.
  std::vector<float> before(fm, fm + 600);
  float* in = brelvoxa_GetBufferIn(handle);
  for (int chunk = 0; chunk < 40; ++chunk) {
    // The input is interleaved stereo, so i / 2 is the frame and both channels get the same value.
    // Adding chunk * 64 keeps the sine continuous: chunk 0 ends at sample 63 and chunk 1 starts at
    // 64.
    for (int i = 0; i < 128; ++i) in[i] = 0.5f * std::sin(0.3f * float(chunk * 64 + i / 2));
    brelvoxa_ProcessAudio(handle, nullptr, nullptr);
  }
  // 64 frames at 48 kHz give 128 stereo frames at 96 kHz: 256 floats.
  int written = 0;
  for (int i = 0; i < 256; ++i) written += fm[i] != 0.0f && std::isfinite(fm[i]);
  // The limit lies below 256 because single samples of a correct signal may be exactly zero.
  EXPECT_GT(written, 200);
  // Forty calls have run by now, so an unchanged tail also shows that each call writes from the
  // start of the buffer again and does not append.
  for (int i = 256; i < 600; ++i) ASSERT_EQ(fm[i], before[i]) << i;
  // A null identifier asks for no particular output and gets the instance's general delay.
  EXPECT_EQ(brelvoxa_GetAuxiliaryAudioEstimatedDelay(handle, nullptr), brelvoxa_GetEstimatedDelay(handle));
}

// An output listed without a buffer is never activated.
TEST(AuxiliaryOutputs, NoBufferNoActivation) {
  InstanceHandle instance = MakeInstance(64);
  ASSERT_TRUE(instance);
  CProcessingInstance& processing = capi::FromHandle(instance.get())->Processing();
  // The list is const to its users; the cast lets the test take the buffer from the third entry,
  // "MPX", while the entry itself stays listed.
  auto& outputs = const_cast<std::vector<AuxiliaryOutput>&>(processing.AuxiliaryOutputs());
  ReleaseAlignedBuffer(outputs[2]);
  // Gives the same answer as an unknown identifier. "DMPX" still has its buffer and is activated,
  // and the processing call then runs with one output of each kind.
  EXPECT_EQ(brelvoxa_ActivateAuxiliaryAudioID(instance.get(), "MPX"), 1);
  EXPECT_EQ(brelvoxa_ActivateAuxiliaryAudioID(instance.get(), "DMPX"), 0);
  brelvoxa_ProcessAudio(instance.get(), nullptr, nullptr);
}

TEST(AppHealth, GetAndSet) {
  InstanceHandle instance = MakeInstance(64);
  ASSERT_TRUE(instance);
  brelvoxa_instance* handle = instance.get();
  int32_t code = 0;
  char* type = nullptr;
  char* body = nullptr;
  brelvoxa_Webserver_GetAppHealth(handle, &code, &type, &body);
  EXPECT_EQ(code, 200);
  EXPECT_STREQ(type, "text/plain; charset=UTF-8");
  EXPECT_STREQ(body, "OK");
  // Each non-null string pointer receives its own allocation, which the caller gives back through
  // this function.
  brelvoxa_Webserver_FreeString(type);
  brelvoxa_Webserver_FreeString(body);
  // Null type and body are accepted and read back as empty strings, never as null pointers.
  brelvoxa_Webserver_SetAppHealth(handle, 503, nullptr, nullptr);
  brelvoxa_Webserver_GetAppHealth(handle, &code, &type, &body);
  EXPECT_EQ(code, 503);
  EXPECT_STREQ(type, "");
  EXPECT_STREQ(body, "");
  brelvoxa_Webserver_FreeString(type);
  brelvoxa_Webserver_FreeString(body);
  brelvoxa_Webserver_SetAppHealth(handle, 200, "application/json", "{}");
  // A value that is neither the old nor the new status proves that the next call writes the code
  // even when both string pointers are null.
  code = 7;
  brelvoxa_Webserver_GetAppHealth(handle, &code, nullptr, nullptr);  // allocates nothing: ASan would see a leak
  EXPECT_EQ(code, 200);
  brelvoxa_Webserver_GetAppHealth(handle, nullptr, nullptr, nullptr);
}

// Records what the C side hands to the web server.
class RecordingWebServer final : public capi::IWebServerEntry {
 public:
  // Map numbers start at 1, so 0 in startedMap means that no server was started.
  int64_t NewParams() override { return ++lastMap; }
  void ParamsAdd(int64_t map, const char* key, const char* value) override { maps[map][key] = value; }
  void ParamsFree(int64_t map) override { freed.push_back(map); }
  // Returns 4 where Ws returns 5, so a test can tell from the handle which start function was
  // reached.
  int64_t Internal(int32_t http, int32_t https, brelvoxa_instance* instance, int64_t map, const char* name) override {
    calls.push_back("internal " + std::to_string(http) + " " + std::to_string(https) + " " + name);
    lastInstance = instance;
    startedMap = map;
    return 4;
  }
  // The address comes with a length, and the text is built from both without relying on a
  // terminator.
  int64_t Ws(int32_t http, int32_t https, const char* ip, size_t length, int32_t port, int64_t map) override {
    calls.push_back("ws " + std::to_string(http) + " " + std::to_string(https) + " " + std::string(ip, length) + " " +
                    std::to_string(port));
    startedMap = map;
    return 5;
  }
  // Knows server 4 alone, which gives the test one stop that succeeds and one that fails.
  bool Stop(int64_t server, int32_t) override { return server == 4; }
  void GetStatus(int64_t server, bool& http, bool& https) override {
    // Server numbers 1 to 3 serve as bit masks: 1 is http, 2 is https and 3 is both.
    http = server == 1 || server == 3;
    https = server == 2 || server == 3;
  }
  void StopInstanceServers(brelvoxa_instance* instance) override { released.push_back(instance); }

  int64_t lastMap = 0, startedMap = 0;
  std::map<int64_t, std::map<std::string, std::string>> maps;
  std::vector<int64_t> freed;
  std::vector<std::string> calls;
  brelvoxa_instance* lastInstance = nullptr;
  std::vector<brelvoxa_instance*> released;
};

TEST(WebServerControl, WithAndWithoutAWebServer) {
  InstanceHandle instance = MakeInstance(64, {{"LOG_HEADER", "[W]"}, {"COOKIE_PATH", "/x"}});
  ASSERT_TRUE(instance);
  brelvoxa_instance* handle = instance.get();
  // The entry is global to the process, so the one found here is kept and put back at the end for
  // the other tests.
  capi::IWebServerEntry* const registered = capi::WebServerEntry();
  capi::SetWebServerEntry(nullptr);
  {
    test::LogCapture capture;
    EXPECT_EQ(brelvoxa_Webserver(8080, 8443, handle), -1);
    EXPECT_EQ(brelvoxa_Webserver_tcp(8080, 0, "127.0.0.1", 5010), -1);
    EXPECT_EQ(brelvoxa_Webserver_tcp2(8080, 0, "127.0.0.1", 5010, nullptr), -1);
    // Status and stop answer without a web server too, but log nothing: the message list below
    // holds the three start functions only.
    EXPECT_EQ(brelvoxa_Webserver_Status(0), 0);
    EXPECT_EQ(brelvoxa_Webserver_Stop(0, 100), -1);
    EXPECT_EQ(capture.Messages(), (std::vector<std::string>{"brelvoxa_Webserver without web server",
                                                            "brelvoxa_Webserver_tcp without web server",
                                                            "brelvoxa_Webserver_tcp2 without web server"}));
    EXPECT_EQ(capture.Count(kError, "without web server"), 3);
  }
  RecordingWebServer web;
  capi::SetWebServerEntry(&web);
  EXPECT_EQ(brelvoxa_Webserver(8080, 8443, handle), 4);
  EXPECT_EQ(web.lastInstance, handle);
  // The server is given all options of the instance plus the two software entries, so the
  // expectation is built from the live options and not from a fixed list.
  std::map<std::string, std::string> expected = capi::FromHandle(handle)->Options().options.Entries();
  expected["_#${SOFTWARE_VERSION}"] = "2.0.2";
  expected["_#${SOFTWARE_PROJECT}"] = "TEVORA BRELVOXA";
  EXPECT_EQ(web.maps[web.startedMap], expected);
  EXPECT_EQ(web.maps[web.startedMap]["COOKIE_PATH"], "/x");
  // This start function takes no instance, and with null parameters the map holds the software
  // entries alone.
  EXPECT_EQ(brelvoxa_Webserver_tcp2(80, 443, "10.0.0.2", 5010, nullptr), 5);
  EXPECT_EQ(web.maps[web.startedMap],
            (std::map<std::string, std::string>{{"_#${SOFTWARE_VERSION}", "2.0.2"},
                                                {"_#${SOFTWARE_PROJECT}", "TEVORA BRELVOXA"}}));
  EXPECT_EQ(web.calls, (std::vector<std::string>{"internal 8080 8443 [W]", "ws 80 443 10.0.0.2 5010"}));
  // Each start frees its own map after use, in the order of creation; the server must have taken
  // what it needs by then.
  EXPECT_EQ(web.freed, (std::vector<int64_t>{1, 2}));
  for (int64_t server : {0, 1, 2, 3}) EXPECT_EQ(brelvoxa_Webserver_Status(server), int32_t(server)) << server;
  EXPECT_EQ(brelvoxa_Webserver_Stop(4, 1000), 0);
  EXPECT_EQ(brelvoxa_Webserver_Stop(5, 1000), -1);
  // The release stops the instance's servers before anything else.
  instance.reset();
  // The handle is compared as an address only; the instance behind it no longer exists.
  EXPECT_EQ(web.released, std::vector<brelvoxa_instance*>{handle});
  // Must follow the release, which still calls the recorder, and must come before the recorder
  // goes out of scope, or the global entry would dangle.
  capi::SetWebServerEntry(registered);
}

}  // namespace
}  // namespace brelvox
