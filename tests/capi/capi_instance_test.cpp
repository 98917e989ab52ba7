// Instance creation and release through the C interface.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "brelvoxa.h"
#include "core/log.h"
#include "instance/static_init.h"
#include "tests/capi/capi_fixture.h"
#include "tests/support/log_capture.h"

namespace brelvox {
namespace {

using test::InstanceHandle;

// One creation attempt with its expected outcome. The first fields are passed to
// brelvoxa_InitProcess3 and the rest are compared with the handle, the log and the initialisation
// steps.
struct CreationCase {
  const char* name;
  // Null and "" both stand for no storage, and both rows expect the warning about volatile memory.
  const char* storage;
  std::vector<std::pair<std::string, std::string>> options;
  // 0 is accepted and gives chunks of 64 frames, while 100 is refused as not being in the allowed
  // list.
  int32_t frames;
  bool created;
  // Compared only when an instance exists, so the refused rows just carry 0.
  int32_t chunk;          // frames per chunk of the instance made
  int32_t severity;       // of the expected line
  const char* line;       // the whole expected line; "" for none expected
  // Bad frame counts, bad FILE_MODE values and an unconvertible path are refused before any step
  // runs. A missing storage directory is noticed only afterwards.
  bool staticInitRuns;    // the one-time initialisation is reached
  // The missing storage row turns this off, so further error lines beside its fatal one are
  // tolerated there.
  bool onlyFailureLine = true;  // no other ERROR or FATAL line
};

TEST(InstanceCreation, Table) {
  // The byte 0xff cannot occur in UTF-8, which makes the path conversion throw.
  const std::string invalid = "\xff";
  const std::string missing = ::testing::TempDir() + "brelvoxa-no-such-storage/state";
  const std::string existing = ::testing::TempDir() + "brelvoxa-storage";
  std::filesystem::create_directories(existing + "/state");
  // FILE_MODE follows C number prefixes: "0x10" gives 16 and " 010", leading blank included, gives
  // 8. Trailing text as in "10s" is refused, and so is a negative number.
  const CreationCase cases[] = {
      {"frames 0", nullptr, {}, 0, true, 64, kWarn, "No storage path, will work on volatile memory", true},
      {"frames 240", "", {}, 240, true, 240, kWarn, "No storage path, will work on volatile memory", true},
      {"frames 100", nullptr, {}, 100, false, 0, kFatal,
       "Can not create the process instance with 100 frames per chunk (allowed:32,48,64,128,240,256)", false},
      {"file mode 0", nullptr, {{"FILE_MODE", "0"}}, 64, true, 64, kVerb3,
       "FILE_MODE with unknown length, using 1800 seconds", true},
      {"file mode hex", nullptr, {{"FILE_MODE", "0x10"}}, 64, true, 64, kVerb3, "FILE_MODE with 16 seconds", true},
      {"file mode octal", nullptr, {{"FILE_MODE", " 010"}}, 64, true, 64, kVerb3, "FILE_MODE with 8 seconds", true},
      {"file mode 10s", nullptr, {{"FILE_MODE", "10s"}}, 64, false, 0, kError, "FILE_MODE needs a number of seconds",
       false},
      {"file mode -5", nullptr, {{"FILE_MODE", "-5"}}, 64, false, 0, kError,
       "FILE_MODE needs a positive number of seconds", false},
      {"file mode empty", nullptr, {{"FILE_MODE", ""}}, 64, true, 64, kVerb, "TEVORA BRELVOXA Version 2.0.2 ", true},
      {"file mode banner", nullptr, {{"FILE_MODE", "30"}}, 64, true, 64, kVerb,
       "TEVORA BRELVOXA Version 2.0.2  (File mode)", true},
      {"invalid storage", invalid.c_str(), {}, 64, false, 0, kError,
       "brelvoxa_InitProcess3: unexpected exception: Cannot convert character sequence", false},
      {"missing storage", missing.c_str(), {}, 64, false, 0, kFatal, "Error accessing the save path directory, aborting",
       true, false},
      {"storage", existing.c_str(), {{"STORAGE_RO", "1"}}, 128, true, 128, kVerb, "TEVORA BRELVOXA Version 2.0.2 ",
       true},
  };
  for (const CreationCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The initialisation runs once per process. Without this reset, only the first row to reach it
    // would count any steps.
    ResetStaticInitializeOnceForTesting();
    int steps = 0;
    StaticInitTestHooks hooks;
    hooks.onStep = [&](std::string_view) { ++steps; };
    SetStaticInitTestHooks(&hooks);
    test::LogCapture capture;
    test::ParametersHandle parameters = test::MakeParameters(c.options);
    InstanceHandle instance(brelvoxa_InitProcess3(c.storage, parameters.get(), c.frames));
    // The hooks are local to this pass of the loop, so the pointer is withdrawn before they go out
    // of scope.
    SetStaticInitTestHooks(nullptr);
    EXPECT_EQ(bool(instance), c.created);
    if (instance) {
      EXPECT_EQ(brelvoxa_GetProcessChunkFrames(instance.get()), c.chunk);
    }
    EXPECT_EQ(steps > 0, c.staticInitRuns);
    int matching = 0;
    for (const test::CapturedRecord& record : capture.Records())
      if (record.message == c.line) {
        ++matching;
        EXPECT_EQ(record.severity, c.severity);
      }
    // The full text must match, and exactly once, so a repeated line fails too.
    EXPECT_EQ(matching, 1) << c.line;
    // The "frames 100" row has no storage either but is refused, so it expects no warning.
    EXPECT_EQ(capture.Count(kWarn, "No storage path, will work on volatile memory"),
              c.created && (c.storage == nullptr || c.storage[0] == 0) ? 1 : 0);
    if (!c.created && c.onlyFailureLine) {
      EXPECT_EQ(capture.Count(kError, "") + capture.Count(kFatal, ""), 1);
    }
  }
}

TEST(InstanceCreation, LogHeaderStaysTheCallersTag) {
  log::SetThreadLogTag("before");
  InstanceHandle instance = test::MakeInstance(64, {{"LOG_HEADER", "A"}});
  ASSERT_TRUE(instance);
  // Creation leaves the new instance's header as the tag of the calling thread, in place of
  // "before".
  EXPECT_STREQ(log::ThreadLogTag(), "A");
  // Calls on the instance restore the caller's tag, whatever it is.
  log::SetThreadLogTag("host");
  brelvoxa_GetEstimatedDelay(instance.get());
  EXPECT_STREQ(log::ThreadLogTag(), "host");
  log::SetThreadLogTag("");
}

TEST(InstanceRelease, WithoutALoopAtOnce) {
  InstanceHandle instance = test::MakeInstance(64);
  ASSERT_TRUE(instance);
  EXPECT_EQ(brelvoxa_TerminateProcess(instance.get()), 0);
  test::LogCapture capture;
  const auto start = std::chrono::steady_clock::now();
  // release() gives up ownership first, so the handle is not freed a second time at the end of the
  // test.
  brelvoxa_ExitProcess(instance.release());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
  EXPECT_EQ(capture.Count(kError, "brelvoxa_ExitProcess"), 0);
  EXPECT_EQ(capture.Count(kWarn, ""), 0);
}

TEST(InstanceRelease, FileModeLogsTheSpeed) {
  InstanceHandle instance = test::MakeInstance(64, {{"FILE_MODE", "0"}});
  ASSERT_TRUE(instance);
  // With a value of 0, file mode is still on, at 1800 seconds. These 100 chunks of 64 frames give
  // the speed line something to measure.
  for (int i = 0; i < 100; ++i) brelvoxa_ProcessAudio(instance.get(), nullptr, nullptr);
  test::LogCapture capture;
  // The speed line is written during the release, so the capture has to be in place before this.
  instance.reset();
  EXPECT_EQ(capture.Count(kInfo, " Processing speed was "), 1);
}

}  // namespace
}  // namespace brelvox
