// An instance made through the C interface watches its storage directory
// while its update loop runs: files changed by other processes are followed
// and a deleted state file is written again by the delayed save it asks for.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "brelvoxa.h"
#include "capi/instance_access.h"
#include "core/json.h"
#include "instance/instance_handle.h"
#include "services/file_watch.h"
#include "tests/capi/capi_fixture.h"
#include "tests/services/loop_fixture.h"
#include "tests/support/file_writers.h"
#include "tests/support/log_capture.h"

namespace brelvox {
namespace {

std::string ReadText(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

TEST(StorageWatchThroughTheLoop, FollowsOtherProcessesAndRewritesADeletedState) {
  char pattern[] = "/tmp/bvx_storage_watch_XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::filesystem::path root(pattern);
  test::ParametersHandle parameters = test::MakeParameters();
  test::InstanceHandle instance(brelvoxa_InitProcess3(root.c_str(), parameters.get(), 64));
  ASSERT_TRUE(instance);
  CInstance& inst = *capi::FromHandle(instance.get());
  ASSERT_TRUE(inst.Services().SaveStateIfChanged());
  ASSERT_TRUE(std::filesystem::exists(root / "state.json"));
  test::LogCapture capture(kDebug);
  inst.Services().delayedSaveMs = 50;
  brelvoxa_instance* handle = instance.get();
  std::thread loop([handle] { brelvoxa_StartUpdateThread(handle, 0); });
  ASSERT_EQ(brelvoxa_WaitUpdateThreadReady(handle, 5000), 0);
  EXPECT_NE(inst.Processing().StorageWatch(), nullptr);

  std::filesystem::remove(root / "state.json");
  EXPECT_TRUE(test::WaitFor([&] { return capture.Count(kWarn, "State has been deleted on storage") == 1; }));
  ASSERT_TRUE(test::WaitFor([&] { return std::filesystem::exists(root / "state.json"); }));

  JsonValue state;
  ASSERT_TRUE(ParseJson(ReadText(root / "state.json"), state));
  state["settings"]["gain"]["in"].SetDouble(4.5);
  test::RewriteInPlace(root / "state.json", JsonToText(state, JsonTextForm::kFile).value());
  EXPECT_TRUE(test::WaitFor([&] { return capture.Count(kVerb, "State update from storage change") == 1; }));

  brelvoxa_StopUpdateThread(handle);
  loop.join();
  EXPECT_EQ(inst.Processing().StorageWatch(), nullptr) << "the stop hook ends the watch";
  EXPECT_EQ(inst.Processing().State().settings.gain.in, 4.5);
  // The deletion is the only warning; a read that meets the file half
  // rewritten is retried, and its retry lines may come under load.
  std::vector<std::string> warnings;
  for (const test::CapturedRecord& record : capture.Records()) {
    if (record.severity == kWarn && record.message.find("retrying in") == std::string::npos)
      warnings.push_back(record.message);
  }
  EXPECT_EQ(warnings, std::vector<std::string>{"State has been deleted on storage"});
  instance.reset();
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace brelvox
