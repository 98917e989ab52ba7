// The encoder on its own thread: no allocation or free while it pulls, a
// held lock never blocks a pull, and text sets are never freed there.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/log_ring.h"
#include "rds/group_encoder.h"
#include "rds/static_init.h"
#include "tests/rds/allocation_count.h"
#include "tests/rds/encoder_fixture.h"
#include "tests/rds/module_fixture.h"
#include "tests/support/log_capture.h"

namespace brelvox {
namespace {

std::shared_ptr<RdsTextSet> Set(int build) {
  auto set = std::make_shared<RdsTextSet>();
  const std::string text = "Song " + std::to_string(build) + " by someone\r";
  FieldSpans spans;
  spans.Set(1, {0, 4 + build % 7});
  spans.Set(4, {13, 7});
  spans.Set(2, {0, 40});
  set->rt.static_text = {text, spans, true};
  set->rt.dynamic_text = {"Now " + text, spans, true};
  set->rt.dynamic_valid = build % 2 == 0;
  set->ert.static_text = {text + "\r\r", spans, true};
  return set;
}

class EncoderRealTime : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(StaticInitializeRdsTables()); }
  void SetUp() override { state.text_sets = &handover; }

  RdsTextSetHandover handover;
  RdsEncoderState state;
  RdsEncoderStatus status;
};

// One settings pass with a metadata update between the pulls: new texts,
// new AF list, switches that change the sequence, a new song.
void UpdatePass(test::ModuleFixture& f, int pass) {
  const std::string n = std::to_string(pass);
  const bool ert = pass % 5 == 1, lps = pass % 2 == 0;
  const std::string json = R"({"rds":{"rt":"Pass )" + n + R"( [+title[T]+]",)" +  //
                           R"("af":[{"value":")" + std::to_string(88 + pass % 19) + R"(.1"}],)" +
                           R"("ert_mode":)" + (ert ? "true" : "false") + "," +  //
                           R"("lps_on":)" + (lps ? "true" : "false") + "," +    //
                           R"("pty":"pty)" + std::to_string(10 + pass % 10) + R"("}})";
  EXPECT_TRUE(f.Read(json).ok) << json;
  if (pass % 3 == 0) {
    f.owner.store.Set("title", "Song " + n);
    f.owner.store.Set("DURATION", "0:02");
    f.module->RdsDuration(f.owner.store);
  }
  f.ApplyChanged();
  std::lock_guard lock(f.chain_lock);
  f.module->ReadStatus();
}

// The audio thread of a chain: chunk steps around group pulls, while settings
// passes, metadata updates and status read-outs run on the update thread.
void RunChain(const char* log_rds, int groups) {
  test::LogCapture capture(kVerb);
  test::ModuleFixture f(log_rds);
  f.clock.ns = test::kMarch5At090659950;
  f.Set(test::kReferenceRds, true);
  EXPECT_TRUE(f.Read(R"({"rds":{"ct_on":true,"rt_dyn_on":true,"rt_dyn":"{title} [+artist[A]+]"}})").ok);
  f.ApplyAll();
  std::atomic<bool> done{false};
  std::atomic<int> passes{0};
  int allocations = -1, frees = -1;
  std::thread audio([&] {
    const auto chunk = [&] {
      f.ChunkStart();
      f.module->NextGroup();
      f.clock.ns.fetch_add(87'600'000, std::memory_order_relaxed);
      f.ChunkEnd();
    };
    for (int i = 0; i < 200; ++i) chunk();  // first pass through each path, not counted
    test::StartCountingAllocations();
    // At least the given groups, and on until several passes ran between pulls
    // (a loaded machine may starve the update thread).
    for (int i = 0; i < groups || passes.load() < 6; ++i) chunk();
    const test::AllocationCounts counts = test::StopCountingAllocations();
    allocations = counts.allocations;
    frees = counts.frees;
    done = true;
  });
  int pass = 1;
  while (!done) {
    UpdatePass(f, pass++);
    passes.fetch_add(1);
    log::CLogCallbackRing::Flush();
  }
  audio.join();
  EXPECT_EQ(allocations, 0);
  EXPECT_EQ(frees, 0);
  EXPECT_GT(pass, 5);
  capture.FlushRing();
  if (log_rds != nullptr) {
    EXPECT_GT(capture.Count(kVerb, " \x1B["), 0);
  } else {
    EXPECT_EQ(capture.Count(kVerb, " \x1B["), 0);
  }
}

TEST_F(EncoderRealTime, PullsNeitherAllocateNorFreeWithGroupLog) { RunChain("1", 20000); }
TEST_F(EncoderRealTime, PullsNeitherAllocateNorFreeWithoutGroupLog) { RunChain(nullptr, 20000); }

TEST_F(EncoderRealTime, HeldLocksNeverBlockAPull) {
  test::ModuleFixture f;
  f.Set(test::kReferenceRds, true);
  // In the update side's order: the chain lock, then the hand-over mutex.
  std::unique_lock chain_lock(f.chain_lock);
  std::unique_lock text_lock(f.module->text_sets.text_set_mutex);
  auto pulls = std::async(std::launch::async, [&] {
    for (int i = 0; i < 1000; ++i) {
      f.ChunkStart();
      f.module->NextGroup();
      f.ChunkEnd();
    }
    return f.module->encoder_state.encoder_text_set == nullptr && f.module->encoder_settings->pi == 0;
  });
  ASSERT_EQ(pulls.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(pulls.get());  // busy locks: the previous record and no text set yet
  text_lock.unlock();
  chain_lock.unlock();
  f.ChunkStart();
  EXPECT_EQ(f.module->NextGroup().a, 0xF201);
  EXPECT_NE(f.module->encoder_state.encoder_text_set, nullptr);
}

// Three builds while the encoder keeps the first set: the second is freed by
// the third build, the first by the build after the encoder let it go; every
// set is freed on the update thread.
TEST_F(EncoderRealTime, TextSetsAreFreedOnTheUpdateSide) {
  std::mutex freed_lock;
  std::vector<std::pair<int, std::thread::id>> freed;
  const auto tracked = [&](int id) {
    return std::shared_ptr<RdsTextSet>(new RdsTextSet(*Set(id)), [&freed, &freed_lock, id](RdsTextSet* set) {
      std::lock_guard guard(freed_lock);
      freed.emplace_back(id, std::this_thread::get_id());
      delete set;
    });
  };
  RdsEncoderSettings settings;
  RebuildRdsGroupSequence(settings);
  std::thread::id puller_id;
  const auto pull = [&] {
    std::thread([&] {
      puller_id = std::this_thread::get_id();
      RdsNextGroup(state, settings, status);
    }).join();
  };
  PublishRdsTextSet(handover, tracked(1));
  pull();
  ASSERT_NE(state.encoder_text_set, nullptr);
  {
    std::lock_guard busy(handover.text_set_mutex);  // the encoder cannot take sets 2 and 3 meanwhile
    std::thread([&] { RdsNextGroup(state, settings, status); }).join();
  }
  PublishRdsTextSet(handover, tracked(2));
  PublishRdsTextSet(handover, tracked(3));
  {
    std::lock_guard guard(freed_lock);
    ASSERT_EQ(freed.size(), 1u);
    EXPECT_EQ(freed[0].first, 2);
  }
  pull();  // takes set 3, lets set 1 go
  EXPECT_EQ(freed.size(), 1u);
  PublishRdsTextSet(handover, tracked(4));
  ASSERT_EQ(freed.size(), 2u);
  EXPECT_EQ(freed[1].first, 1);
  EXPECT_NE(puller_id, std::this_thread::get_id());
  // The sets still held go with the module, on the update side too.
  state.encoder_text_set.reset();
  handover.current_text_set.reset();
  handover.retired_text_sets.clear();
  ASSERT_EQ(freed.size(), 4u);
  for (const auto& [id, thread] : freed) EXPECT_EQ(thread, std::this_thread::get_id()) << id;
}

}  // namespace
}  // namespace brelvox
