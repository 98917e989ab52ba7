// Host preset storage through the C interface: a test host keeps its files in
// memory and records every callback; instances are made with
// brelvoxa_InitProcess3 from a map that carries the host's callbacks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "brelvoxa.h"
#include "capi/instance_access.h"
#include "core/json.h"
#include "core/text.h"
#include "presets/preset.h"
#include "presets/provider_custom.h"
#include "tests/capi/capi_fixture.h"
#include "tests/support/log_capture.h"

namespace brelvox {
namespace {

// Null and empty names both give an empty text. A name that can't be converted, such as one with a
// lone surrogate, gives a fixed marker, so that recorded calls stay readable.
std::string Utf8(const char16_t* name) {
  std::string text;
  if (name && name[0] && !WideToUtf8(name, std::char_traits<char16_t>::length(name), text)) text = "(ill-formed)";
  return text;
}

// Files by UTF-16 name. A write answered non-zero leaves a cut text under the
// name, as a host whose store filled up would.
struct TestHost {
  // Guards the list of calls and nothing else; the files and the texts handed out are used without
  // it.
  std::mutex lock;
  std::map<std::u16string, std::string> files;
  std::vector<std::string> calls;
  std::map<std::string, std::string> written;  // last text given to writeFile, by name
  int32_t writeAnswer = 0;
  int32_t removeAnswer = 0;  // non-zero: every removal is refused with it
  // Makes the listing callback answer null, which differs from an empty list: a null is not
  // released.
  bool nullList = false;
  // A deque, because push_back leaves its existing elements in place. In a vector, growth could
  // move a short string together with the characters a caller still points to.
  std::deque<std::string> handedOut;  // texts given by readFile, valid until the host goes
  // Owns the names that listArray points into, so the two are refilled together and stay valid
  // until the next listing.
  std::vector<std::u16string> listed;
  std::vector<const char16_t*> listArray;

  void Record(std::string call) {
    std::lock_guard<std::mutex> hold(lock);
    calls.push_back(std::move(call));
  }
  // Hands over the calls so far and leaves the list empty. Tests also use it to drop the calls of
  // the setup before they check one operation.
  std::vector<std::string> TakeCalls() {
    std::lock_guard<std::mutex> hold(lock);
    return std::exchange(calls, {});
  }
  // Matches at the start of a call only: "list" does not count "releaseList", while "releaseList"
  // also counts "releaseList (unknown)".
  int CountOf(const std::string& prefix) {
    std::lock_guard<std::mutex> hold(lock);
    return static_cast<int>(std::count_if(calls.begin(), calls.end(),
                                          [&](const std::string& call) { return call.rfind(prefix, 0) == 0; }));
  }
};

TestHost& HostOf(void* context) { return *static_cast<TestHost*>(context); }

extern "C" {

// A missing file answers null and an empty file answers a valid empty text, so the caller can tell
// the two apart.
static const char* HostRead(const char16_t* name, void* context) {
  TestHost& host = HostOf(context);
  host.Record("read " + Utf8(name));
  auto found = host.files.find(name);
  if (found == host.files.end()) return nullptr;
  host.handedOut.push_back(found->second);
  return host.handedOut.back().c_str();
}

static void HostReleaseText(const char* text, void* context) {
  TestHost& host = HostOf(context);
  // Looks for the very address handed out, not for equal text, so releasing a copy is recorded as
  // unknown. Nothing is freed here.
  const bool ours = std::any_of(host.handedOut.begin(), host.handedOut.end(),
                                [&](const std::string& given) { return given.c_str() == text; });
  host.Record(ours ? "releaseText" : "releaseText (unknown)");
}

static int32_t HostWrite(const char16_t* name, const char* text, void* context) {
  TestHost& host = HostOf(context);
  host.Record("write " + Utf8(name));
  const std::string content(text);
  // Keeps the full text even when the write is refused, while files then receives only the first
  // half of it.
  host.written[Utf8(name)] = content;
  host.files[name] = host.writeAnswer == 0 ? content : content.substr(0, content.size() / 2);
  return host.writeAnswer;
}

static int32_t HostExists(const char16_t* name, void* context) {
  TestHost& host = HostOf(context);
  host.Record("exists " + Utf8(name));
  // As in the other callbacks that answer a number, 0 means yes or success, and 1 that the file is
  // not there.
  return host.files.count(name) ? 0 : 1;
}

static const char16_t* const* HostList(void* context) {
  TestHost& host = HostOf(context);
  host.Record("list");
  if (host.nullList) return nullptr;
  host.listed.clear();
  host.listArray.clear();
  for (const auto& [name, text] : host.files) host.listed.push_back(name);
  // The pointers are taken in a second pass, once listed has its final size; taken during the
  // first, they could dangle when the vector grows.
  for (const std::u16string& name : host.listed) host.listArray.push_back(name.c_str());
  // The null ends the array. A host without files thus returns a list holding just this entry,
  // which still has to be released.
  host.listArray.push_back(nullptr);
  return host.listArray.data();
}

static void HostReleaseList(const char16_t* const* list, void* context) {
  TestHost& host = HostOf(context);
  host.Record(list == host.listArray.data() ? "releaseList" : "releaseList (unknown)");
}

static int32_t HostRemove(const char16_t* name, void* context) {
  TestHost& host = HostOf(context);
  host.Record("remove " + Utf8(name));
  // A refused removal leaves the file where it was.
  if (host.removeAnswer != 0) return host.removeAnswer;
  return host.files.erase(name) ? 0 : 1;
}

static int32_t HostRename(const char16_t* from, const char16_t* to, void* context) {
  TestHost& host = HostOf(context);
  host.Record("rename " + Utf8(from) + " " + Utf8(to));
  auto found = host.files.find(from);
  if (found == host.files.end()) return 1;
  // The text is moved out before the erase, which invalidates the iterator.
  std::string text = std::move(found->second);
  host.files.erase(found);
  // Replaces a file that already has the new name. Saving depends on this: a second save of "P"
  // renames "P.pst.tmp" over the existing "P.pst".
  host.files[to] = std::move(text);
  return 0;
}

}  // extern "C"

HostPresetCallbacks AllCallbacks() {
  // Filled by position, so the order must follow the fields of HostPresetCallbacks.
  return {HostRead, HostReleaseText, HostWrite, HostExists, HostList, HostReleaseList, HostRemove, HostRename};
}

// The host's address travels as the context of every callback, so the host must outlive the
// parameters and each instance made from them. The tests declare it first for that reason. A null
// parameter map is passed on as it is.
void SetHost(brelvoxa_parameters* parameters, TestHost& host, const HostPresetCallbacks& callbacks = AllCallbacks(),
             int32_t readOnly = 0) {
  brelvoxa_SetPresetManager(parameters, callbacks.readFile, callbacks.releaseFileText, callbacks.writeFile,
                            callbacks.fileExists, callbacks.listFiles, callbacks.releaseFileList,
                            callbacks.removeFile, callbacks.renameFile, readOnly, &host);
}

// The parameter map is destroyed on return, while the instance goes on using the callbacks: it
// holds the provider itself.
test::InstanceHandle MakeHostInstance(TestHost& host, const std::vector<std::pair<std::string, std::string>>& options = {},
                                      const HostPresetCallbacks& callbacks = AllCallbacks(), int32_t readOnly = 0) {
  test::ParametersHandle parameters = test::MakeParameters(options);
  SetHost(parameters.get(), host, callbacks, readOnly);
  return test::InstanceHandle(brelvoxa_InitProcess3(nullptr, parameters.get(), 64));
}

// Gives direct access to the presets, so a test can save or scan on its own thread without a
// running update thread.
CPreset& PresetsOf(const test::InstanceHandle& instance) {
  return capi::FromHandle(instance.get())->Processing().Presets();
}

std::vector<std::string> Names(const std::vector<PresetInfo>& list) {
  std::vector<std::string> names;
  for (const PresetInfo& info : list) names.push_back(info.name);
  return names;
}

// Enough for a file to be listed, though it has no "preset" member. For "R" the text starts with
// {"presetinfo":{"name":"R".
std::string PresetText(const std::string& name) {
  return R"({"presetinfo":{"name":")" + name + R"(","factory_name":"Kalmeric - AC"}})";
}

// Gives the host the state file that a first instance wrote for its default
// state, and none of its preset files: a host that holds a state but no presets.
void Seed(TestHost& host) {
  // Made once, on the first use, and then shared by all tests. The inner host is declared before
  // the instance, so it is still there while the instance shuts down.
  static const std::string state = [] {
    TestHost first;
    test::InstanceHandle instance = MakeHostInstance(first);
    return instance ? first.files.at(u"state.json") : std::string();
  }();
  // In a helper, ASSERT leaves the helper only; the calling test goes on with an unseeded host and
  // a recorded failure.
  ASSERT_FALSE(state.empty());
  host.files[u"state.json"] = state;
}

TEST(HostPresetStorage, CreationTakesTheHostsStorage) {
  test::LogCapture capture;
  TestHost host;
  test::InstanceHandle instance = MakeHostInstance(host);
  ASSERT_TRUE(instance);
  EXPECT_EQ(capture.Count(kVerb3, "Using software passed preset provider"), 1);
  EXPECT_EQ(capture.Count(kWarn, "No storage path"), 0);
  // The default state went to the host, committed through its ".tmp" name.
  const std::vector<std::string> calls = host.TakeCalls();
  const auto write = std::find(calls.begin(), calls.end(), "write state.json.tmp");
  ASSERT_NE(write, calls.end());
  // The next call is read below, so it must exist. The rename has to follow the write directly,
  // with nothing in between.
  ASSERT_NE(write + 1, calls.end());
  EXPECT_EQ(*(write + 1), "rename state.json.tmp state.json");
  EXPECT_EQ(host.files.at(u"state.json"), host.written.at("state.json.tmp"));
  EXPECT_FALSE(host.files.count(u"state.json.tmp"));
}

TEST(HostPresetStorage, SaveWritesTheTemporaryNameThenRenames) {
  TestHost host;
  Seed(host);
  test::InstanceHandle instance = MakeHostInstance(host);
  ASSERT_TRUE(instance);
  CPreset& presets = PresetsOf(instance);
  // The second name is "Café" in UTF-8; it checks the conversion to the host's UTF-16 names and
  // back.
  for (const std::string name : {"P", "Caf\xc3\xa9"}) {
    SCOPED_TRACE(name);
    host.TakeCalls();
    ASSERT_TRUE(presets.Save(name, true).ok);
    const std::string file = name + ".pst";
    // The whole list is compared, so a save may not read, list or check for files on the way.
    EXPECT_EQ(host.TakeCalls(), (std::vector<std::string>{"write " + file + ".tmp",
                                                           "rename " + file + ".tmp " + file}));
    const std::u16string hostName = Utf8ToWide(file);
    ASSERT_TRUE(host.files.count(hostName));
    EXPECT_EQ(host.files.at(hostName), host.written.at(file + ".tmp"));
    JsonValue document;
    ASSERT_TRUE(ParseJson(host.files.at(hostName), document));
    EXPECT_TRUE(document.HasMember("presetinfo") && document.HasMember("preset"));
  }
  // The UTF-16 name the host holds lists back as the same preset name.
  EXPECT_TRUE(host.files.count(u"Caf\u00e9.pst"));
  // The host also holds "state.json", which the scan must leave out.
  std::vector<std::string> names = Names(ScanPresetDirectory(presets));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Caf\xc3\xa9", "P"}));
}

TEST(HostPresetStorage, FailedWriteRenamesNothing) {
  TestHost host;
  test::InstanceHandle instance = MakeHostInstance(host);
  ASSERT_TRUE(instance);
  CPreset& presets = PresetsOf(instance);
  ASSERT_TRUE(presets.Save(std::string("P"), true).ok);
  // Kept from a successful save, to prove later that the failed one did not touch the stored file.
  const std::string stored = host.files.at(u"P.pst");
  host.TakeCalls();
  host.writeAnswer = 1;
  test::LogCapture capture;
  // "P" already exists and "Q" does not: a failure must neither damage an old preset nor create a
  // new one.
  for (const std::string name : {"P", "Q"}) {
    SCOPED_TRACE(name);
    capture.Clear();
    EXPECT_FALSE(presets.Save(name, true).ok);
    // One call in all: after the refused write there is no rename, and the cut text stays under
    // the temporary name.
    EXPECT_EQ(host.TakeCalls(), std::vector<std::string>{"write " + name + ".pst.tmp"});
    // The host's answer of 1 is not passed on as an error number; the storage reports EIO for it.
    EXPECT_EQ(capture.Count(kError, "Failed to save  " + name + ".pst.tmp:" + std::strerror(EIO)), 1);
    EXPECT_EQ(capture.Count(kError, "Failed to save preset " + name), 1);
  }
  EXPECT_EQ(host.files.at(u"P.pst"), stored);
  EXPECT_FALSE(host.files.count(u"Q.pst"));
}

// A removal that the host refuses fails the delete command and
// keeps the preset listed and stored.
TEST(HostPresetStorage, RefusedRemovalFailsTheDelete) {
  TestHost host;
  Seed(host);
  host.files[u"P.pst"] = PresetText("P");
  host.removeAnswer = 1;
  test::InstanceHandle instance = MakeHostInstance(host);
  ASSERT_TRUE(instance);
  brelvoxa_instance* handle = instance.get();
  // The start function runs the update loop on the thread that calls it, so it gets a thread of
  // its own.
  std::thread loop([handle] { brelvoxa_StartUpdateThread(handle, 0); });
  // EXPECT and not ASSERT, since leaving the test before the join would destroy a joinable thread
  // and end the whole process.
  EXPECT_EQ(brelvoxa_WaitUpdateThreadReady(handle, 5000), 0);
  brelvoxa_client* client = brelvoxa_NewClient(handle);
  char* answer = brelvoxa_ProcessJson(client, R"({"delete":"P"})", nullptr);
  EXPECT_STREQ(answer,
               R"j({"ERROR":{"command":"delete","message":"Can not delete preset "}})j");
  brelvoxa_FreeJsonAnswer(answer);
  brelvoxa_DeleteClient(client);
  // The loop returns only after this call, so it has to come before the join. The preset list is
  // read after the join, when no other thread can change it.
  brelvoxa_StopUpdateThread(handle);
  loop.join();
  EXPECT_EQ(Names(PresetsOf(instance).State().presetlist), std::vector<std::string>{"P"});
  EXPECT_TRUE(host.files.count(u"P.pst"));
}

TEST(HostPresetStorage, ReadOnlyModes) {
  struct Case {
    const char* name;
    int32_t hostReadOnly;
    // Empty means that the option is not passed at all, which differs from passing "0".
    std::optional<std::string> storageRo;
    bool readOnly;
  };
  // Either source is enough for read-only: STORAGE_RO "0" does not lift the host's flag, and "1"
  // works without it.
  const Case cases[] = {
      {"host flag", 1, std::nullopt, true},
      {"host flag, STORAGE_RO 0", 1, "0", true},
      {"STORAGE_RO 1", 0, "1", true},
      {"writable", 0, "0", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestHost host;
    std::vector<std::pair<std::string, std::string>> options;
    if (c.storageRo) options.emplace_back("STORAGE_RO", *c.storageRo);
    test::InstanceHandle instance = MakeHostInstance(host, options, AllCallbacks(), c.hostReadOnly);
    ASSERT_TRUE(instance);
    CPreset& presets = PresetsOf(instance);
    // A host without a state gets the default one at creation, unless the storage is read-only.
    EXPECT_EQ(host.CountOf("write") > 0, !c.readOnly);  // the default state
    host.TakeCalls();
    JsonValue document(rapidjson::kObjectType);
    EXPECT_EQ(presets.Storage().SaveJsonFileAtomic(document, "x.json"), !c.readOnly);
    // A refused write sets EROFS, and a successful one leaves the error at 0.
    EXPECT_EQ(presets.Storage().LastError(), c.readOnly ? EROFS : 0);
    // A save succeeds in read-only mode too; the preset just never reaches the host.
    EXPECT_TRUE(presets.Save(std::string("P"), true).ok);
    EXPECT_EQ(host.files.count(u"P.pst"), c.readOnly ? 0u : 1u);
    if (c.readOnly) {
      // Not even a lookup may reach the host: the storage turns the writes down before it calls
      // back.
      EXPECT_EQ(host.TakeCalls(), std::vector<std::string>{});
    }
  }
}

TEST(HostPresetStorage, Lists) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::u16string, std::string>> files;
    bool nullList;
    std::vector<std::string> presets;
    int releases;
  };
  // The rows with no names differ in what is released: an empty list is a real array and is
  // released once, a null is not. In the last row a backslash, an upper-case extension and another
  // extension each keep a file out.
  const Case cases[] = {
      {"empty", {}, false, {}, 1},
      {"null", {}, true, {}, 0},
      {"one", {{u"R.pst", PresetText("R")}}, false, {"R"}, 1},
      {"other names", {{u"sub\\R.pst", PresetText("R")}, {u"R.PST", PresetText("R")}, {u"R.json", "{}"}}, false, {}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestHost host;
    Seed(host);
    for (const auto& [name, text] : c.files) host.files[name] = text;
    // Must be set before the instance is made, because creation already lists the files once.
    host.nullList = c.nullList;
    test::InstanceHandle instance = MakeHostInstance(host);
    ASSERT_TRUE(instance);
    CPreset& presets = PresetsOf(instance);
    EXPECT_EQ(Names(presets.State().presetlist), c.presets);
    EXPECT_EQ(host.CountOf("list"), 1);
    EXPECT_EQ(host.CountOf("releaseList"), c.releases);
    // Drops the calls made at creation, so that the counts below belong to the second scan alone.
    host.TakeCalls();
    EXPECT_EQ(Names(ScanPresetDirectory(presets)), c.presets);
    EXPECT_EQ(host.CountOf("list"), 1);
    EXPECT_EQ(host.CountOf("releaseList"), c.releases);
    // The released pointer must be the one the host returned, not a copy of the array.
    EXPECT_EQ(host.CountOf("releaseList (unknown)"), 0);
  }
}

TEST(HostPresetStorage, Reads) {
  for (const bool withRelease : {true, false}) {
    SCOPED_TRACE(withRelease ? "with releaseFileText" : "without releaseFileText");
    TestHost host;
    Seed(host);
    host.files[u"R.pst"] = PresetText("R");
    HostPresetCallbacks callbacks = AllCallbacks();
    // This callback is the one a host may leave out; its texts are then read and simply not
    // released.
    if (!withRelease) callbacks.releaseFileText = nullptr;
    test::InstanceHandle instance = MakeHostInstance(host, {}, callbacks);
    ASSERT_TRUE(instance);
    CPreset& presets = PresetsOf(instance);
    EXPECT_EQ(Names(presets.State().presetlist), std::vector<std::string>{"R"});
    // Added after creation, so the first scan has not seen the empty file.
    host.files[u"E.pst"] = "";
    host.TakeCalls();
    CPreset_Provider& storage = presets.Storage();
    JsonValue document;
    EXPECT_TRUE(storage.ParseJsonFile(document, "R.pst"));
    EXPECT_TRUE(document.HasMember("presetinfo"));
    // An empty text and a missing file both fail, but with different errors: kJsonFileEmpty here
    // and ENOENT for the null answer below.
    EXPECT_FALSE(storage.ParseJsonFile(document, "E.pst"));
    EXPECT_EQ(storage.LastError(), kJsonFileEmpty);
    EXPECT_EQ(storage.LastErrorText(), "File is empty");
    EXPECT_FALSE(storage.ParseJsonFile(document, "missing.pst"));
    EXPECT_EQ(storage.LastError(), ENOENT);
    // The empty text is released like any other, the null answer is not, and no read is preceded
    // by an existence check.
    const std::vector<std::string> expected =
        withRelease ? std::vector<std::string>{"read R.pst", "releaseText", "read E.pst", "releaseText",
                                               "read missing.pst"}
                    : std::vector<std::string>{"read R.pst", "read E.pst", "read missing.pst"};
    EXPECT_EQ(host.TakeCalls(), expected);
  }
}

TEST(HostPresetStorage, RegistrationRefusesMissingCallbacks) {
  using Callbacks = HostPresetCallbacks;
  struct Case {
    const char* name;
    void (*clear)(Callbacks&);
  };
  // One row for each required callback. The release of file texts is absent because it is
  // optional.
  const Case cases[] = {
      {"readFile", [](Callbacks& c) { c.readFile = nullptr; }},
      {"writeFile", [](Callbacks& c) { c.writeFile = nullptr; }},
      {"fileExists", [](Callbacks& c) { c.fileExists = nullptr; }},
      {"listFiles", [](Callbacks& c) { c.listFiles = nullptr; }},
      {"releaseFileList", [](Callbacks& c) { c.releaseFileList = nullptr; }},
      {"removeFile", [](Callbacks& c) { c.removeFile = nullptr; }},
      {"renameFile", [](Callbacks& c) { c.renameFile = nullptr; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestHost host;
    Callbacks callbacks = AllCallbacks();
    c.clear(callbacks);
    test::LogCapture capture;
    test::InstanceHandle instance = MakeHostInstance(host, {}, callbacks);
    EXPECT_EQ(capture.Count(kError, "brelvoxa_SetPresetManager without valid callbacks"), 1);
    // A refused registration does not stop the creation: the instance falls back to volatile
    // memory and never calls the host.
    ASSERT_TRUE(instance);
    EXPECT_EQ(capture.Count(kWarn, "No storage path, will work on volatile memory"), 1);
    EXPECT_EQ(capture.Count(kVerb3, "Using software passed preset provider"), 0);
    EXPECT_EQ(host.TakeCalls(), std::vector<std::string>{});
  }
  test::LogCapture capture;
  TestHost host;
  // A null parameter map is refused with the same message, even with a full set of callbacks.
  SetHost(nullptr, host);
  EXPECT_EQ(capture.Count(kError, "brelvoxa_SetPresetManager without valid callbacks"), 1);
  // A refused set leaves the provider stored before.
  test::ParametersHandle parameters = test::MakeParameters();
  SetHost(parameters.get(), host);
  HostPresetCallbacks incomplete = AllCallbacks();
  incomplete.writeFile = nullptr;
  capture.Clear();
  SetHost(parameters.get(), host, incomplete);
  // The count of 0 shows that the refused call did not destroy the earlier provider, which the new
  // instance then uses.
  EXPECT_EQ(capture.Count(kWarn, "deleting CPreset_Provider_Custom"), 0);
  test::InstanceHandle instance(brelvoxa_InitProcess3(nullptr, parameters.get(), 64));
  ASSERT_TRUE(instance);
  EXPECT_EQ(capture.Count(kVerb3, "Using software passed preset provider"), 1);
}

// The log line of the provider's destructor serves as the counter. Storing the second provider
// destroys the first (1), dropping the map destroys nothing because the instance still holds the
// second (still 1), and releasing the instance destroys it (2).
TEST(HostPresetStorage, ProviderLivesAsLongAsTheMapOrAnInstanceHoldsIt) {
  test::LogCapture capture;
  TestHost first, second;
  test::ParametersHandle parameters = test::MakeParameters();
  SetHost(parameters.get(), first);
  EXPECT_EQ(capture.Count(kWarn, "deleting CPreset_Provider_Custom"), 0);
  SetHost(parameters.get(), second);
  EXPECT_EQ(capture.Count(kWarn, "deleting CPreset_Provider_Custom"), 1);
  test::InstanceHandle instance(brelvoxa_InitProcess3(nullptr, parameters.get(), 64));
  ASSERT_TRUE(instance);
  EXPECT_EQ(first.TakeCalls(), std::vector<std::string>{});
  EXPECT_GT(second.CountOf("read state.json"), 0);
  parameters.reset();
  EXPECT_EQ(capture.Count(kWarn, "deleting CPreset_Provider_Custom"), 1);
  instance.reset();
  EXPECT_EQ(capture.Count(kWarn, "deleting CPreset_Provider_Custom"), 2);
}

// The host's notices reach the instance's storage-change handler on the
// update thread, with the kind and the name as a path.
TEST(HostPresetStorage, InformChangeReachesTheStorageChangeHandler) {
  struct Notice {
    int32_t kind;
    std::string path;
    bool operator==(const Notice&) const = default;
  };
  struct Recorder {
    // Needed because the handler adds notices on the update thread while the test takes them on
    // its own.
    std::mutex lock;
    std::vector<Notice> notices;
    std::vector<Notice> Take() {
      std::lock_guard<std::mutex> hold(lock);
      return std::exchange(notices, {});
    }
  };
  // Installs the handler before the loop starts, so no notice can arrive without it. The recorder
  // is captured by reference and must outlive the loop.
  auto running = [](test::InstanceHandle& instance, Recorder& recorder) {
    capi::FromHandle(instance.get())->Services().SetStorageChangeEntry([&recorder](int32_t kind, const std::string& path) {
      std::lock_guard<std::mutex> hold(recorder.lock);
      recorder.notices.push_back({kind, path});
    });
    brelvoxa_instance* handle = instance.get();
    std::thread loop([handle] { brelvoxa_StartUpdateThread(handle, 0); });
    // The lambda returns the thread, so an ASSERT, which returns without a value, would not
    // compile here.
    EXPECT_EQ(brelvoxa_WaitUpdateThreadReady(handle, 5000), 0);
    return loop;
  };
  TestHost host;
  test::InstanceHandle hosted = MakeHostInstance(host);
  // Has no host storage: the same notices sent to it must have no effect.
  test::InstanceHandle plain = test::MakeInstance();
  ASSERT_TRUE(hosted && plain);
  Recorder hostedNotices, plainNotices;
  std::thread hostedLoop = running(hosted, hostedNotices);
  std::thread plainLoop = running(plain, plainNotices);

  struct Case {
    const char16_t* name;
    int32_t kind;
    std::vector<Notice> expected;
  };
  // Names reach the handler as UTF-8 with forward slashes, so "sub\x.pst" arrives as "sub/x.pst".
  // A null name arrives as an empty path, and a lone surrogate drops the notice.
  const Case cases[] = {
      {u"new.pst", 1, {{1, "new.pst"}}},
      {u"state.json", 2, {{2, "state.json"}}},
      {u"Caf\u00e9.pst", 3, {{3, "Caf\xc3\xa9.pst"}}},
      {u"sub\\x.pst", 1, {{1, "sub/x.pst"}}},
      {nullptr, 2, {{2, ""}}},
      {u"\xD800.pst", 1, {}},
  };
  test::LogCapture capture;
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf8(c.name));
    brelvoxa_PresetManager_InformChange(hosted.get(), c.name, c.kind);
    // Taken right after the call, so this relies on InformChange returning only once the update
    // thread has run the handler.
    EXPECT_EQ(hostedNotices.Take(), c.expected);
    brelvoxa_PresetManager_InformChange(plain.get(), c.name, c.kind);
  }
  // The ill-formed name went to both instances but is logged once: the plain one ignores the
  // notice without looking at the name.
  EXPECT_EQ(capture.Count(kWarn, "brelvoxa_PresetManager_InformChange with a name that is not UTF-16, ignored"), 1);
  EXPECT_EQ(plainNotices.Take(), std::vector<Notice>{});
  capture.Clear();
  brelvoxa_PresetManager_InformChange(nullptr, u"new.pst", 1);
  brelvoxa_PresetManager_InformChange(plain.get(), u"new.pst", 1);
  EXPECT_EQ(capture.Messages(), std::vector<std::string>{});
  // Both loops are told to stop before either is joined; a join without its stop would wait
  // forever.
  for (auto* instance : {&hosted, &plain}) brelvoxa_StopUpdateThread(instance->get());
  hostedLoop.join();
  plainLoop.join();
}

// A notice is followed like a watcher's event: a created preset file joins
// the preset list, a deleted one leaves it, and a deletion notice for a file
// that the host still holds changes nothing. The list is read on the update
// thread right after each notice has been followed.
TEST(HostPresetStorage, NoticesAreFollowedLikeWatcherEvents) {
  TestHost host;
  // With a stored state and no presets, the list starts out empty and every later entry comes from
  // a notice.
  Seed(host);
  test::InstanceHandle instance = MakeHostInstance(host);
  ASSERT_TRUE(instance);
  brelvoxa_instance* handle = instance.get();
  CProcessingInstance& processing = capi::FromHandle(handle)->Processing();
  ASSERT_EQ(Names(processing.State().presetlist), std::vector<std::string>{});
  std::mutex lock;
  std::vector<std::string> listed;
  capi::FromHandle(handle)->Services().SetStorageChangeEntry([&](int32_t kind, const std::string& path) {
    // The handler passes the notice on itself and then copies the list, so the copy shows the
    // state right after this notice.
    processing.OnStorageChanged(kind, path);
    std::lock_guard<std::mutex> hold(lock);
    listed = Names(processing.State().presetlist);
  });
  auto listAfter = [&](const char16_t* name, int32_t kind) {
    brelvoxa_PresetManager_InformChange(handle, name, kind);
    std::lock_guard<std::mutex> hold(lock);
    // Leaves a marker behind, so a later notice that is not followed shows up as "(not followed)"
    // and not as the previous list.
    return std::exchange(listed, {"(not followed)"});
  };
  std::thread loop([handle] { brelvoxa_StartUpdateThread(handle, 0); });
  ASSERT_EQ(brelvoxa_WaitUpdateThreadReady(handle, 5000), 0);
  // The file is put in place first: a notice carries only a name and a kind, and the content is
  // read from the host.
  host.files[u"new.pst"] = PresetText("new");
  EXPECT_EQ(listAfter(u"new.pst", 1), std::vector<std::string>{"new"});
  // The text names the preset "x", but the list is expected to show the file's name.
  host.files[u"Caf\u00e9.pst"] = PresetText("x");
  // A new entry goes last.
  EXPECT_EQ(listAfter(u"Caf\u00e9.pst", 1), (std::vector<std::string>{"new", "Caf\xc3\xa9"}));
  // Still held by the host: nothing changes.
  EXPECT_EQ(listAfter(u"new.pst", 3), (std::vector<std::string>{"new", "Caf\xc3\xa9"}));
  // The same notice as before now removes the entry, since the host no longer has the file.
  host.files.erase(u"new.pst");
  EXPECT_EQ(listAfter(u"new.pst", 3), std::vector<std::string>{"Caf\xc3\xa9"});
  brelvoxa_StopUpdateThread(handle);
  loop.join();
}

}  // namespace
}  // namespace brelvox
