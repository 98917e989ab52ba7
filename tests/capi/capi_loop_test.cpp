// The update-loop exports, the process activity and, in child processes, the
// release of an instance whose loop does not end in time.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "brelvoxa.h"
#include "capi/library_state.h"
#include "services/library_setup.h"
#include "tests/capi/capi_fixture.h"
#include "capi/instance_access.h"
#include "instance/instance_handle.h"
#include "tests/instance/processing_fixture.h"
#include "tests/instance/tracing_fixture.h"
#include "tests/instance/update_thread_fixture.h"
#include "tests/services/loop_fixture.h"
#include "tests/support/held_port.h"
#include "tests/support/log_capture.h"
#include "tests/support/sanitizer_build.h"

namespace brelvox {
namespace {

using Clock = std::chrono::steady_clock;
using test::InstanceHandle;

// Uses the steady clock, so changes of the system time do not disturb the bounds. The result is
// cut to whole milliseconds: 999.9 gives 999.
int64_t MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

TEST(UpdateLoopExports, StatesAndMessages) {
  test::LogCapture capture;
  InstanceHandle instance = test::MakeInstance(64, {{"LOG_HEADER", "[L]"}});
  ASSERT_TRUE(instance);
  brelvoxa_instance* handle = instance.get();
  capture.Clear();
  // No loop has been started, so the wait runs its full 200 ms and then fails with a warning.
  EXPECT_EQ(brelvoxa_WaitUpdateThreadReady(handle, 200), -1);
  EXPECT_EQ(capture.Count(kWarn, "brelvoxa_WaitUpdateThreadReady timeout waiting thread started"), 1);
  // The export runs the loop on the calling thread and returns only when the loop ends, hence a
  // thread of its own.
  std::thread loop([handle] { brelvoxa_StartUpdateThread(handle, 0); });
  EXPECT_EQ(brelvoxa_WaitUpdateThreadReady(handle, 5000), 0);
  capture.Clear();
  // Called on the test's own thread while the first loop runs. It must return at once, or the stop
  // below would never be reached.
  brelvoxa_StartUpdateThread(handle, 0);
  EXPECT_EQ(capture.Messages(), std::vector<std::string>{"brelvoxa_StartUpdateThread but already created"});
  brelvoxa_StopUpdateThread(handle);
  loop.join();
  capture.Clear();
  // Having been ready once still counts after an orderly stop, so the answer is 0 although the
  // loop has ended. A second stop is accepted silently.
  EXPECT_EQ(brelvoxa_WaitUpdateThreadReady(handle, 200), 0);
  brelvoxa_StopUpdateThread(handle);
  EXPECT_EQ(capture.Count(kWarn, "") + capture.Count(kError, ""), 0);
  const auto start = Clock::now();
  instance.reset();
  EXPECT_LT(MillisecondsSince(start), 1000);
}

TEST(UpdateLoopExports, NeverStarted) {
  InstanceHandle instance = test::MakeInstance(64);
  ASSERT_TRUE(instance);
  test::LogCapture capture;
  brelvoxa_StopUpdateThread(instance.get());
  EXPECT_TRUE(capture.Messages().empty());
  const auto start = Clock::now();
  // The earlier stop request must not make the release wait for a loop that never existed.
  brelvoxa_ExitProcess(instance.release());
  EXPECT_LT(MillisecondsSince(start), 300);
}

TEST(UpdateLoopExports, PortInUse) {
  // Keeps the port taken for the whole test, so the listener's attempt has to fail.
  test::HeldPort held;
  const uint16_t port = held.Port();
  ASSERT_NE(port, 0);
  InstanceHandle instance = test::MakeInstance(64);
  ASSERT_TRUE(instance);
  test::LogCapture capture;
  brelvoxa_StartUpdateThread(instance.get(), port);  // returns: the loop never runs
  EXPECT_EQ(capture.Count(kError, "Failed to listen JSON on port " + std::to_string(port)), 1);
  EXPECT_EQ(brelvoxa_WaitUpdateThreadReady(instance.get(), 200), -1);
}

// A command over the JSON port that asks for a save reaches the stored state
// through the loop's delayed save, while the loop runs.
TEST(UpdateLoopExports, ThePortsDelayedSaveWritesTheState) {
  // mkdtemp writes the final name over the X characters, so this must be a writable array and not
  // a literal.
  char pattern[] = "/tmp/bvx_delayed_save_XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::filesystem::path root(pattern);
  test::ParametersHandle parameters = test::MakeParameters();
  InstanceHandle instance(brelvoxa_InitProcess3(root.c_str(), parameters.get(), 64));
  ASSERT_TRUE(instance);
  CInstance& inst = *capi::FromHandle(instance.get());
  // A short delay lets the save come soon after the command.
  inst.Services().delayedSaveMs = 50;
  // Replaced before the loop starts, so the loop's thread does not meet a half-changed entry.
  // Whatever the command text, the new entry changes the name, asks for a save and answers "{}".
  inst.Services().SetCommandEntry([&inst](std::string_view, services::CJsonClientContext&, bool& needsSave) {
    inst.Processing().State().processorname = "Studio B";
    needsSave = true;
    return std::string("{}");
  });
  // Reads the file afresh at each call. A file that does not exist yet gives an empty text, not a
  // failure.
  const auto stateText = [&] {
    std::ifstream file(root / "state.json");
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  };
  // The name must be absent at first, or finding it later would prove nothing about the save.
  ASSERT_EQ(stateText().find("Studio B"), std::string::npos);
  const uint16_t port = test::FreePort();
  brelvoxa_instance* handle = instance.get();
  std::thread loop([handle, port] { brelvoxa_StartUpdateThread(handle, port); });
  ASSERT_EQ(brelvoxa_WaitUpdateThreadReady(handle, 5000), 0);
  {
    test::Client client(port);
    ASSERT_TRUE(client.Send("{\"x\":1}\n"));
    EXPECT_EQ(client.ReadLines(1), std::vector<std::string>{"{}"});
  }
  // The answer arrives before the delayed save is written, so the file is polled. The quotes in
  // the search text make sure that a complete JSON string is found.
  EXPECT_TRUE(test::WaitFor([&] { return stateText().find("\"Studio B\"") != std::string::npos; }));
  brelvoxa_StopUpdateThread(handle);
  loop.join();
  // The instance goes before its directory is removed, so it no longer uses the files.
  instance.reset();
  std::filesystem::remove_all(root);
}

// An exception out of the loop's start-up ends the loop for every waiter;
// an instance its owner already left to the update thread is freed there.
TEST(UpdateLoopExports, AnExceptionEndsTheLoopForWaitersAndFreesAnOrphan) {
  test::ProcessingHooksScope hooks{true};
  for (const bool orphan : {false, true}) {
    SCOPED_TRACE(orphan ? "orphaned" : "owned");
    // Built directly instead of through the creation export, so that the test holds a unique_ptr
    // it can give up in the orphaned pass.
    auto owned = std::make_unique<CInstance>("Studio A", -1, CHostParameters(), 64);
    brelvoxa_instance* handle = capi::ToHandle(owned.get());
    test::Latch inStartUp, release;
    // Runs on the loop's thread during start-up. It reports its arrival, holds the loop there
    // until the test has arranged waiter and ownership, and then throws.
    hooks.chain->onMetadataContext = [&] {
      inStartUp.Open();
      release.Wait();
      throw std::runtime_error("start-up failure");
    };
    test::LogCapture capture;
    const int32_t orphansBefore = capi::OrphanCount();
    std::thread loop([handle] { brelvoxa_StartUpdateThread(handle, 0); });
    // Starts at 1, a value the test expects from neither success nor failure, so the -1 below must
    // have been stored by the waiter.
    std::atomic<int32_t> waited{1};
    // The limit of 20 s lies far above the 5 s bound checked below, so a waiter that merely timed
    // out would fail the test.
    std::thread waiter([&] { waited = brelvoxa_WaitUpdateThreadReady(handle, 20000); });
    inStartUp.Wait();
    // The waiter is inside its wait before the loop can end and free an orphan.
    ASSERT_TRUE(test::WaitFor([&] {
      // The count of waiters may only be read with the loop's mutex held, as the name of the
      // method called next says.
      std::lock_guard<std::mutex> lock(capi::FromHandle(handle)->LoopMutex());
      return capi::FromHandle(handle)->ReadyWaitersLocked() == 1;
    }));
    if (orphan) {
      // Whoever frees the orphan lowers this count again, which is why it must be back at its
      // earlier value after the join.
      capi::RaiseOrphanCount();
      ASSERT_TRUE(owned->LeaveToUpdateThread());
      // Gives up the pointer without deleting it. A unique_ptr that kept it would free the
      // instance a second time.
      owned.release();  // the update thread owns it now
    }
    const auto start = Clock::now();
    release.Open();
    waiter.join();
    // In the orphaned pass the instance has been freed once this returns, so from here the handle
    // is used only in the owned branch.
    loop.join();
    EXPECT_EQ(waited.load(), -1);
    EXPECT_LT(MillisecondsSince(start), 5000);
    EXPECT_EQ(capture.Count(kError, "brelvoxa_StartUpdateThread: unexpected exception: start-up failure"), 1);
    EXPECT_EQ(capi::OrphanCount(), orphansBefore);
    EXPECT_EQ(capture.Count(kError, "brelvoxa_orphaned instance: late self-cleanup"), orphan ? 1 : 0);
    if (!orphan) {
      EXPECT_EQ(owned->LoopState(), UpdateLoopState::Ended);
      EXPECT_EQ(brelvoxa_WaitUpdateThreadReady(handle, 5000), -1);
      // No loop is left to serve a request: it is refused at once, not kept.
      brelvoxa_client* client = brelvoxa_NewClient(handle);
      const auto asked = Clock::now();
      char* answer = brelvoxa_ProcessJson(client, R"({"get":null})", nullptr);
      EXPECT_STREQ(answer, R"({"ERROR":"Client dead"})");
      EXPECT_LT(MillisecondsSince(asked), 1000);
      brelvoxa_FreeJsonAnswer(answer);
      brelvoxa_DeleteClient(client);
    }
  }
}

TEST(UpdateLoopExports, TracingActivities) {
  test::RecordingTraceProvider provider;
  brelvoxa_activity_id creation{};
  // A byte unlike the one set in the processing activity below, so the two ids cannot be confused.
  creation.bytes[0] = 0xc1;
  test::ParametersHandle parameters = test::MakeParameters({{"LOG_HEADER", "[trace]"}});
  // Goes into the parameters before creation, since the instance is built from them.
  brelvoxa_SetInstanceTracing(parameters.get(), provider.Get(), creation);
  InstanceHandle instance(brelvoxa_InitProcess3(nullptr, parameters.get(), 64));
  ASSERT_TRUE(instance);
  brelvoxa_instance* handle = instance.get();
  std::thread loop([handle] { brelvoxa_StartUpdateThread(handle, 0); });
  ASSERT_EQ(brelvoxa_WaitUpdateThreadReady(handle, 5000), 0);
  brelvoxa_StopUpdateThread(handle);
  // The loop has finished all its phases once this returns, so the list of events read next is
  // complete.
  loop.join();
  std::vector<std::string> phases;
  for (const test::RecordedTraceEvent& event : provider.Events()) {
    // Other events may have been recorded too, and only those with exactly this keyword count as
    // phases.
    if (event.keyword != 0x2) continue;
    phases.push_back(event.name + (event.opcode == BRELVOXA_TRACE_START ? " start" : " stop"));
    EXPECT_EQ(event.instName, "[trace]");
    if (event.name == "brelvoxa update thread" && event.opcode == BRELVOXA_TRACE_START) {
      ASSERT_TRUE(event.related);
      EXPECT_TRUE(test::SameActivity(*event.related, creation));
    }
  }
  // The three phases follow one another, each closed before the next opens, inside the start and
  // stop of the thread.
  EXPECT_EQ(phases, (std::vector<std::string>{"brelvoxa update thread start", "brelvoxa Pre-running start",
                                              "brelvoxa Pre-running stop", "brelvoxa Running start",
                                              "brelvoxa Running stop", "brelvoxa Post-Running start",
                                              "brelvoxa Post-Running stop", "brelvoxa update thread stop"}));
  // Empties the record so that the audio events start at index 0.
  provider.Clear();
  brelvoxa_activity_id process{};
  process.bytes[1] = 0x77;
  brelvoxa_SetInstanceTracingProcessActivity(handle, process);
  brelvoxa_ProcessAudio(handle, nullptr, nullptr);
  // A value-initialised id removes the link again, so the second call is recorded without a
  // related activity.
  brelvoxa_SetInstanceTracingProcessActivity(handle, brelvoxa_activity_id{});
  brelvoxa_ProcessAudio(handle, nullptr, nullptr);
  const std::vector<test::RecordedTraceEvent> audio = provider.Events();
  // Each ProcessAudio call adds two events: indices 0 and 1 belong to the linked call, 2 and 3 to
  // the unlinked one.
  ASSERT_EQ(audio.size(), 4u);
  EXPECT_TRUE(audio[0].related && test::SameActivity(*audio[0].related, process));
  EXPECT_FALSE(audio[2].related);
}

// The child processes: each runs one case of OrphanChild with its
// environment and reports through its exit status and standard error.
struct ChildRun {
  // The raw value from std::system, in which 0 means a normal exit with code 0.
  int status;
  // The lifetime of the whole child process, including the work it does at exit.
  int64_t milliseconds;
  std::string output;
};

// Runs one OrphanChild test in a fresh process and waits for it, so that process exit itself can
// be observed. The environment string is placed in front of the command as shell assignments, for
// example "VQ_EXITPROCESS_WAIT_MS=200".
ChildRun RunChild(const std::string& test, const std::string& environment) {
  // Together with the process id, this counter gives each run its own log file.
  static int runs = 0;
  const std::string log = ::testing::TempDir() + "orphan_child_" + std::to_string(getpid()) + "_" +
                          std::to_string(++runs) + ".log";
  // Names the test's own process id, because /proc/self would mean the shell that std::system
  // starts.
  const std::string command = environment + " BRELVOX_ORPHAN_CHILD=1 /proc/" + std::to_string(getpid()) +
                              "/exe --gtest_filter=OrphanChild." + test + " > " + log + " 2>&1";
  const auto start = Clock::now();
  const int status = std::system(command.c_str());
  ChildRun run{status, MillisecondsSince(start), {}};
  std::ifstream file(log);
  std::stringstream text;
  text << file.rdbuf();
  run.output = text.str();
  std::remove(log.c_str());
  return run;
}

// Only the presence of the variable counts. OrphanChild tests skip without it and Orphaning tests
// skip with it, so a child does not start children of its own.
bool InChild() { return std::getenv("BRELVOX_ORPHAN_CHILD") != nullptr; }

// An instance whose loop is stopping slowly (VQ_TEST_TEARDOWN_DELAY_MS) is
// released; the child reports how long the release took.
void ReleaseWhileStopping(bool joinLoop) {
  InstanceHandle instance = test::MakeInstance(64, {{"LOG_HEADER", "[orphan]"}});
  ASSERT_TRUE(instance);
  // Ownership leaves the wrapper here, since ExitProcess or the update thread will free the
  // instance.
  brelvoxa_instance* handle = instance.release();
  std::thread loop([handle] { brelvoxa_StartUpdateThread(handle, 0); });
  // The loop must be running before the release, or there would be nothing to wait for.
  ASSERT_EQ(brelvoxa_WaitUpdateThreadReady(handle, 5000), 0);
  const auto start = Clock::now();
  brelvoxa_ExitProcess(handle);
  // ReportedExitMs searches for this wording, so the two must change together.
  fprintf(stderr, "exit took %lld ms\n", static_cast<long long>(MillisecondsSince(start)));
  if (joinLoop) {
    // The update thread frees an orphan before it ends, so the count printed next is 0.
    loop.join();
    fprintf(stderr, "orphans %d\n", capi::OrphanCount());
    // Reading the use count around two shutdowns shows how many uses each gave back. The parent
    // expects "1 then 0".
    const int users = services::LibraryUseCountB();
    capi::ShutdownLibrary();
    const int afterFirst = services::LibraryUseCountB();
    capi::ShutdownLibrary();  // the cleanups ran once: nothing more
    fprintf(stderr, "event library releases %d then %d\n", users - afterFirst,
            afterFirst - services::LibraryUseCountB());
  } else {
    // Destroying a thread that is still joinable would terminate the process. Detached, it keeps
    // running while the child goes on to exit.
    loop.detach();
  }
}

TEST(OrphanChild, LateSelfCleanup) {
  if (!InChild()) GTEST_SKIP() << "runs in a child process";
  ReleaseWhileStopping(true);
}

TEST(OrphanChild, ExitWhileOrphaned) {
  if (!InChild()) GTEST_SKIP() << "runs in a child process";
  ReleaseWhileStopping(false);
}

// Reads the number after "exit took ", which is 10 characters long: "exit took 203 ms" gives 203.
// Without that line it gives -1, which fails the callers' lower bounds.
int64_t ReportedExitMs(const std::string& output) {
  const size_t at = output.find("exit took ");
  return at == std::string::npos ? -1 : std::atoll(output.c_str() + at + 10);
}

TEST(Orphaning, LateSelfCleanup) {
  if (InChild()) GTEST_SKIP();
  // The release may wait 200 ms but the loop needs 1500 ms to end, so the instance has to be left
  // to its thread.
  const ChildRun run = RunChild("LateSelfCleanup", "VQ_EXITPROCESS_WAIT_MS=200 VQ_TEST_TEARDOWN_DELAY_MS=1500");
  EXPECT_EQ(run.status, 0) << run.output;
  const int64_t exitMs = ReportedExitMs(run.output);
  EXPECT_GE(exitMs, 150) << run.output;
  // The window from 150 to 400 ms surrounds the 200 ms limit and stays far below the 1500 ms of
  // the teardown.
  EXPECT_LT(exitMs, 400) << run.output;
  const size_t orphaned = run.output.find(
      "brelvoxa_ExitProcess timeout waiting thread stopped: instance ORPHANED (will free itself when its update "
      "thread ends)");
  const size_t late = run.output.find("brelvoxa_orphaned instance: late self-cleanup");
  ASSERT_NE(orphaned, std::string::npos) << run.output;
  ASSERT_NE(late, std::string::npos) << run.output;
  EXPECT_LT(orphaned, late);
  EXPECT_NE(run.output.find("orphans 0"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("event library releases 1 then 0"), std::string::npos) << run.output;
  // The child joined the loop before it exited, so no orphan is left to hold back the library
  // cleanup.
  EXPECT_EQ(run.output.find("library cleanup skipped"), std::string::npos);
}

TEST(Orphaning, ExitWaitsForTheOrphanThenSkipsTheCleanup) {
  if (InChild()) GTEST_SKIP();
  // The process ends while the orphan still runs, so its memory is still in
  // use at exit: no leak check in this child.
  const ChildRun run = RunChild("ExitWhileOrphaned",
                                "ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 VQ_EXITPROCESS_WAIT_MS=200 "
                                "VQ_TEST_TEARDOWN_DELAY_MS=10000");
  EXPECT_EQ(run.status, 0) << run.output;
  // The release accounts for only about 200 ms, so this bound shows that the exit gave the orphan
  // some time before it went on.
  EXPECT_GE(run.milliseconds, 2000);
  // The sanitizer runtimes' own exit work can outlast the orphan's 10 s, so
  // only the optimised build shows that the exit does not wait for it.
  if (!test::kSanitizerBuild) {
    EXPECT_LT(run.milliseconds, 9000);
  }
  EXPECT_NE(run.output.find("orphaned instances still running, library cleanup skipped"), std::string::npos)
      << run.output;
}

TEST(Orphaning, InvalidWaitTimesMeanTenSeconds) {
  if (InChild()) GTEST_SKIP();
  // Both a zero and a text that is not a number must fall back to the default wait.
  for (const char* wait : {"0", "abc"}) {
    const ChildRun run = RunChild("LateSelfCleanup", std::string("VQ_EXITPROCESS_WAIT_MS=") + wait +
                                                         " VQ_TEST_TEARDOWN_DELAY_MS=1500");
    EXPECT_EQ(run.status, 0) << run.output;
    // With a wait longer than the 1500 ms teardown, the release lasts until the loop has ended.
    // The bound leaves 100 ms of slack.
    EXPECT_GE(ReportedExitMs(run.output), 1400) << wait << run.output;
    EXPECT_EQ(run.output.find("ORPHANED"), std::string::npos) << wait;
  }
}

}  // namespace
}  // namespace brelvox
