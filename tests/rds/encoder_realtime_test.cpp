// The encoder on its own thread: no allocation or free while it pulls, a
// held lock never blocks a pull, and text sets are never freed there.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/log_ring.h"
#include "rds/group_encoder.h"
#include "rds/static_init.h"
#include "tests/rds/allocation_count.h"
#include "tests/rds/encoder_fixture.h"
#include "tests/support/log_capture.h"

namespace brelvox {
namespace {

RdsEncoderSettings Record(int pass) {
  RdsEncoderSettings r;
  r.pi = 0xF201;
  r.pty = static_cast<uint16_t>(pass % 32);
  r.ecc_on = true;
  r.ecc = 0xE1;
  r.rt_on = true;
  r.rtplus_on = pass % 3 != 0;
  r.ert_on = pass % 4 == 1;
  r.lps_on = pass % 2 == 0;
  r.lps = "Radio Caf\xC3\xA9\r";
  r.ct_on = true;
  r.af_codes.assign(static_cast<size_t>(2 + 2 * (pass % 5)), static_cast<uint8_t>(10 + pass % 100));
  RebuildRdsGroupSequence(r);
  return r;
}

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

// The chain's hand-over of finished records: the update side stages a record,
// the pulling side exchanges pointers under a try-lock; the update side frees
// the record it gets back.
struct Chain {
  std::mutex lock;
  std::unique_ptr<RdsEncoderSettings> staged;
  bool pending = false;
  std::unique_ptr<RdsEncoderSettings> active = std::make_unique<RdsEncoderSettings>(Record(0));

  void Stage(RdsEncoderSettings record) {
    auto fresh = std::make_unique<RdsEncoderSettings>(std::move(record));
    std::lock_guard guard(lock);
    staged = std::move(fresh);  // the previous one is freed here, on the update side
    pending = true;
  }
  void TakeOver() noexcept {
    std::unique_lock guard(lock, std::try_to_lock);
    if (guard.owns_lock() && pending) {
      active.swap(staged);
      pending = false;
    }
  }
};

class EncoderRealTime : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(StaticInitializeRdsTables()); }
  void SetUp() override { state.text_sets = &handover; }

  RdsTextSetHandover handover;
  RdsEncoderState state;
  RdsEncoderStatus status;
};

TEST_F(EncoderRealTime, PullsNeitherAllocateNorFree) {
  test::LogCapture capture(kVerb);
  Chain chain;
  PublishRdsTextSet(handover, Set(0));
  std::atomic<int> pulled{0};
  std::atomic<bool> done{false};
  int allocations = -1, frees = -1;
  std::thread puller([&] {
    // Warm-up outside the count: the first pass through each path.
    for (int i = 0; i < 200; ++i) RdsNextGroup(state, *chain.active, status);
    test::StartCountingAllocations();
    for (int i = 0; i < 20000; ++i) {
      state.log_groups = i < 10000;
      if (i % 12 == 0) chain.TakeOver();
      RdsNextGroup(state, *chain.active, status);
      pulled.store(i + 1, std::memory_order_relaxed);
    }
    const test::AllocationCounts counts = test::StopCountingAllocations();
    allocations = counts.allocations;
    frees = counts.frees;
    done = true;
  });
  int pass = 1;
  while (!done) {
    chain.Stage(Record(pass));
    PublishRdsTextSet(handover, Set(pass));
    ++pass;
    log::CLogCallbackRing::Flush();
    std::this_thread::yield();
  }
  puller.join();
  EXPECT_EQ(allocations, 0);
  EXPECT_EQ(frees, 0);
  EXPECT_GT(pass, 10);
  capture.FlushRing();
  EXPECT_GT(capture.Count(kVerb, " \x1B["), 0);
}

TEST_F(EncoderRealTime, HeldLocksNeverBlockAPull) {
  Chain chain;
  PublishRdsTextSet(handover, Set(1));
  std::unique_lock text_lock(handover.text_set_mutex);
  std::unique_lock chain_lock(chain.lock);
  auto pulls = std::async(std::launch::async, [&] {
    for (int i = 0; i < 1000; ++i) {
      chain.TakeOver();
      RdsNextGroup(state, *chain.active, status);
    }
    return state.encoder_text_set == nullptr;
  });
  ASSERT_EQ(pulls.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(pulls.get());  // the busy hand-over kept the (empty) held set
  text_lock.unlock();
  chain_lock.unlock();
  RdsNextGroup(state, *chain.active, status);
  EXPECT_NE(state.encoder_text_set, nullptr);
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
  const RdsEncoderSettings settings = Record(1);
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
