#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <latch>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "core/isa.h"
#include "dsp/highband.h"
#include "dsp/rds_bit_shape.h"
#include "instance/static_init.h"
#include "rds/rds_country.h"
#include "services/library_setup.h"

namespace brelvox {
namespace {

constexpr std::string_view kBuildStep = "StaticInitializeBuildTables";

// What a build's tables point at; equal snapshots mean the build was not touched.
struct BuildSnapshot {
  const float* rdsTable;
  const float* sineTaps;
  float lowpassCentre;
  bool operator==(const BuildSnapshot&) const = default;
  bool Filled() const { return rdsTable && sineTaps; }
};

BuildSnapshot Snapshot(IsaBuild build) {
  return {BRELVOX_ISA_TABLE(kRdsBitShape, build)->table, (*BRELVOX_ISA_TABLE(kHighBandFilters, build))[0].sineTaps,
          (*BRELVOX_ISA_TABLE(kMeterLowpass77, build))[38]};
}

std::vector<BuildSnapshot> SnapshotAll() {
  std::vector<BuildSnapshot> all;
  for (int b = 0; b < kIsaBuildCount; ++b) all.push_back(Snapshot(IsaBuild(b)));
  return all;
}

// Records the steps that run; a fresh once-per-process state for each test.
class StaticInit : public ::testing::Test {
 protected:
  void SetUp() override {
    hooks_.onStep = [this](std::string_view step) {
      std::lock_guard lock(mutex_);
      steps_.emplace_back(step);
    };
    SetStaticInitTestHooks(&hooks_);
    ResetStaticInitializeOnceForTesting();
  }
  void TearDown() override {
    SetStaticInitTestHooks(nullptr);
    SetCpuLevelOverrideForTesting(0);
    ResetStaticInitializeOnceForTesting();
  }
  size_t Count(std::string_view step) {
    std::lock_guard lock(mutex_);
    return std::count(steps_.begin(), steps_.end(), step);
  }

  StaticInitTestHooks hooks_;
  std::mutex mutex_;
  std::vector<std::string> steps_;
};

TEST_F(StaticInit, RacingThreadsShareOneRun) {
  constexpr int kThreads = 8;
  std::latch start(kThreads);
  std::atomic<int> succeeded{0};
  const int uses = services::LibraryUseCountB();
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&] {
      start.arrive_and_wait();
      if (StaticInitializeOnce()) succeeded.fetch_add(1);
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(succeeded.load(), kThreads);
  EXPECT_EQ(Count(kBuildStep), 1u);
  EXPECT_EQ(services::LibraryUseCountB(), uses + 1);
  EXPECT_TRUE(Snapshot(SelectedBuild()).Filled());
  EXPECT_TRUE(StaticInitializeOnce());
  EXPECT_EQ(Count(kBuildStep), 1u);
}

TEST_F(StaticInit, FillsOnlyTheSelectedBuildsTables) {
  for (int b = 0; b < kIsaBuildCount; ++b)
    if (!BuildCompiled(IsaBuild(b))) GTEST_SKIP() << "this binary does not hold the " << IsaBuildName(IsaBuild(b)) << " build";
  const std::vector<BuildSnapshot> before = SnapshotAll();
  for (int level : {7, 10, 11}) {
    ResetStaticInitializeOnceForTesting();
    SetCpuLevelOverrideForTesting(level);
    EXPECT_TRUE(StaticInitializeOnce()) << level;
  }
  const std::vector<BuildSnapshot> after = SnapshotAll();
  for (IsaBuild filled : {IsaBuild::kSse2, IsaBuild::kAvx, IsaBuild::kAvx2Fma})
    EXPECT_TRUE(after[int(filled)].Filled()) << IsaBuildName(filled);
  for (IsaBuild untouched : {IsaBuild::kSse42, IsaBuild::kAvx512})
    EXPECT_EQ(after[int(untouched)], before[int(untouched)]) << IsaBuildName(untouched);
  EXPECT_EQ(Count(kBuildStep), 3u);
}

TEST_F(StaticInit, StepsRunInTheirFixedOrder) {
  EXPECT_TRUE(StaticInitializeOnce());
  EXPECT_EQ(steps_, (std::vector<std::string>{"FillMetadataFieldRegistry", "FillRdsGroupKindMap",
                                              "BuildRdsCountryIndex", "BuildEbuReverseMap",
                                              std::string(kBuildStep)}));
  EXPECT_EQ(LookupRdsCountry(0xF201, 0xE1).size(), 1u);
  EXPECT_EQ(FindRdsCountryByName("France").iso_code, "FR");
}

TEST_F(StaticInit, AFailingStepStopsTheRunAndIsRemembered) {
  hooks_.failStep = "BuildRdsCountryIndex";
  const std::vector<BuildSnapshot> before = SnapshotAll();
  const int uses = services::LibraryUseCountB();
  EXPECT_FALSE(StaticInitializeOnce());
  EXPECT_EQ(services::LibraryUseCountB(), uses + 1);
  EXPECT_EQ(steps_, (std::vector<std::string>{"FillMetadataFieldRegistry", "FillRdsGroupKindMap",
                                              "BuildRdsCountryIndex"}));
  EXPECT_EQ(SnapshotAll(), before);
  hooks_.failStep = {};
  EXPECT_FALSE(StaticInitializeOnce());
  EXPECT_EQ(steps_.size(), 3u);
}

// The first caller gets the allocation failure; nobody waits for a result
// that never comes, and later callers are refused.
TEST_F(StaticInit, ARunThatThrowsIsRememberedAsFailed) {
  hooks_.throwStep = kBuildStep;
  EXPECT_THROW(StaticInitializeOnce(), std::bad_alloc);
  hooks_.throwStep = {};
  std::atomic<bool> answer{true};
  std::thread later([&] { answer = StaticInitializeOnce(); });
  later.join();
  EXPECT_FALSE(answer.load());
  EXPECT_EQ(Count(kBuildStep), 1u);
}

}  // namespace
}  // namespace brelvox
