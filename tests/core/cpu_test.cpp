/*
 * Checks how CPU features become a level from 1 to 12, how a level or feature set selects an
 * instruction set build, and how overrides and the BRELVOX_CPU_LEVEL_CAP variable limit that
 * choice. Table tests feed invented feature sets to the pure functions, while the host tests
 * compare the detected features with the kernel's list. The level override is process-wide state,
 * so the test using it resets it to 0. Cap tests run their checks in child processes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>

#include "core/cpu_cap.h"
#include "tests/support/cpu_flags.h"
#include "tests/support/log_capture.h"

namespace brelvox {
namespace {

// Every feature up to and including the named one.
CpuFeatures UpTo(const std::string& last) {
  CpuFeatures f;
  // Both arrays must keep the same order and length, because the index that matches a name also
  // selects the flag. UpTo("sse2") sets mmx, sse and sse2 and then stops; a name not in the list
  // would set all eleven flags.
  bool* order[] = {&f.mmx, &f.sse, &f.sse2, &f.sse3, &f.ssse3, &f.sse41, &f.sse42, &f.avx, &f.avx2, &f.fma, &f.avx512f};
  const char* names[] = {"mmx", "sse", "sse2", "sse3", "ssse3", "sse4.1", "sse4.2", "avx", "avx2", "fma", "avx512f"};
  for (size_t i = 0; i < std::size(order); ++i) {
    *order[i] = true;
    if (last == names[i]) break;
  }
  return f;
}

TEST(CpuLevel, FromFeatures) {
  CpuFeatures avx512NoFma = UpTo("avx512f");
  avx512NoFma.fma = false;
  CpuFeatures avx2NoFma = UpTo("avx2");
  // Clearing a lower feature leaves the level at that of the highest one: avx without sse4.2 is
  // still level 9, but the build chosen from the features drops to kSse2.
  CpuFeatures avxNoSse42 = UpTo("avx");
  avxNoSse42.sse42 = false;
  const struct {
    CpuFeatures features;
    int level;
    const char* missing;  // first missing feature, or "" when the check passes
    IsaBuild build;       // chosen from the features
  } cases[] = {
      {CpuFeatures{}, 1, "", IsaBuild::kSse2},
      {UpTo("mmx"), 2, "", IsaBuild::kSse2},
      {UpTo("sse2"), 4, "", IsaBuild::kSse2},
      {UpTo("sse4.1"), 7, "", IsaBuild::kSse2},
      {UpTo("sse4.2"), 8, "", IsaBuild::kSse42},
      {UpTo("avx"), 9, "", IsaBuild::kAvx},
      {avx2NoFma, 10, "", IsaBuild::kAvx},
      {UpTo("fma"), 11, "", IsaBuild::kAvx2Fma},
      {UpTo("avx512f"), 12, "", IsaBuild::kAvx512},
      // A level presumes features it does not test: the build never needs a missing one.
      {avx512NoFma, 12, "fma", IsaBuild::kAvx},
      {avxNoSse42, 9, "sse4.2", IsaBuild::kSse2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LevelFromFeatures(c.features), c.level);
    // The marker text shows that a passing check leaves the output string alone; a failing one
    // replaces it with the first missing feature.
    std::string missing = "untouched";
    bool ok = CheckCpuFeatures(c.features, c.level, missing);
    EXPECT_EQ(ok, *c.missing == 0) << c.level;
    EXPECT_EQ(missing, ok ? "untouched" : c.missing) << c.level;
    EXPECT_EQ(BuildForFeatures(c.features), c.build) << c.level;
    // Levels 1 and 2 lack sse2 and still get kSse2, the lowest choice, so the rule that the chosen
    // build can run is only required from level 4 up.
    EXPECT_TRUE(BuildRunsOn(BuildForFeatures(c.features), c.features) || c.level < 4);
  }
}

TEST(CpuLevel, NamesAndBuilds) {
  const struct {
    int level;
    const char* name;
    IsaBuild build;
  } cases[] = {
      {-1, "invalid", IsaBuild::kSse2}, {0, "invalid", IsaBuild::kSse2},    {1, "default", IsaBuild::kSse2},
      {2, "mmx", IsaBuild::kSse2},      {3, "sse", IsaBuild::kSse2},        {4, "sse2", IsaBuild::kSse2},
      {5, "sse3", IsaBuild::kSse2},     {6, "ssse3", IsaBuild::kSse2},      {7, "sse41", IsaBuild::kSse2},
      {8, "sse42", IsaBuild::kSse42},   {9, "avx", IsaBuild::kAvx},         {10, "avx2", IsaBuild::kAvx},
      {11, "avx2+fma", IsaBuild::kAvx2Fma}, {12, "avx512f", IsaBuild::kAvx512}, {13, "invalid", IsaBuild::kAvx512},
  };
  // Levels outside 1 to 12 are named invalid but still map to a build: 0 and below give the
  // lowest, 13 gives the highest. Level 10 stays on kAvx because the next build also needs fma,
  // which arrives at level 11.
  for (const auto& c : cases) {
    EXPECT_STREQ(CpuLevelName(c.level), c.name) << c.level;
    EXPECT_EQ(BuildForLevel(c.level), c.build) << c.level;
  }
}

// A build left out of the binary gives way to the richest compiled one below it.
TEST(CpuLevel, OverrideSelectsTheBuildOfTheLevel) {
  for (int level : {4, 8, 9, 10, 11, 12}) {
    SetCpuLevelOverrideForTesting(level);
    EXPECT_EQ(CpuLevel(), level);
    const IsaBuild build = BuildForLevel(level);
    if (BuildCompiled(build)) {
      EXPECT_EQ(SelectedBuild(), build) << level;
    } else {
      EXPECT_TRUE(BuildCompiled(SelectedBuild())) << level;
      EXPECT_LT(SelectedBuild(), build) << level;
      // Builds strictly between the selected and the wanted one must be absent too, otherwise the
      // fallback went further down than needed.
      for (int b = static_cast<int>(SelectedBuild()) + 1; b < static_cast<int>(build); ++b)
        EXPECT_FALSE(BuildCompiled(IsaBuild(b))) << level;
    }
  }
  // Zero removes the override, so the level is derived from the host's features again.
  SetCpuLevelOverrideForTesting(0);
  EXPECT_EQ(CpuLevel(), LevelFromFeatures(HostCpuFeatures()));
}

TEST(CpuLevel, HostAgreesWithTheKernel) {
  std::set<std::string> flags = test::ProcCpuFlags();
  if (flags.empty()) GTEST_SKIP() << "no /proc/cpuinfo";
  // Under a CPU level cap the features above it count as missing.
  const int cap = CpuLevelCap();
  const CpuFeatures& f = HostCpuFeatures();
  // The numbers are the levels at which the features appear. With a cap of 8, avx is expected to
  // be false even if the kernel lists it, because 8 is below 9.
  EXPECT_EQ(f.sse2, flags.count("sse2") == 1 && cap >= 4);
  EXPECT_EQ(f.sse42, flags.count("sse4_2") == 1 && cap >= 8);
  EXPECT_EQ(f.avx, flags.count("avx") == 1 && cap >= 9);
  EXPECT_EQ(f.avx2, flags.count("avx2") == 1 && cap >= 10);
  EXPECT_EQ(f.fma, flags.count("fma") == 1 && cap >= 11);
  EXPECT_EQ(f.avx512f, flags.count("avx512f") == 1 && cap >= 12);
  const int expected = std::min(test::LevelFromProcFlags(flags), cap);
  EXPECT_EQ(CpuLevel(), expected);
  EXPECT_EQ(SelectedBuild(), CompiledBuildAtOrBelow(BuildForLevel(expected)));
  std::cout << "CPU level " << CpuLevel() << " \"" << CpuLevelName(CpuLevel()) << "\", build "
            << IsaBuildName(SelectedBuild()) << "\n";
}

// The cap is read once per process, so each case runs in a child started
// with it (the thread-safe death test style runs the program afresh).
class CpuLevelCapDeathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    if (const char* value = std::getenv("BRELVOX_CPU_LEVEL_CAP")) saved_ = value;
  }
  void TearDown() override {
    // A variable that was set but empty is treated like one that was not set, so it ends up
    // removed.
    if (saved_.empty())
      unsetenv("BRELVOX_CPU_LEVEL_CAP");
    else
      setenv("BRELVOX_CPU_LEVEL_CAP", saved_.c_str(), 1);
  }
  std::string saved_;
};

TEST_F(CpuLevelCapDeathTest, BuildsAboveTheCapAreUnavailableAndEnteringOneAborts) {
  // The child runs this test from the top with the cap already in its environment, so it passes
  // this line again; a cap of sse42 still lets it through.
  if (!BuildRunsOnThisCpu(IsaBuild::kSse42)) GTEST_SKIP() << "this CPU cannot run the SSE4.2 build";
  setenv("BRELVOX_CPU_LEVEL_CAP", "sse42", 1);
  // The statement runs in the child. Exit code 0 needs both the capped values and a return from
  // EnterBuild for the SSE4.2 build, which the cap allows.
  EXPECT_EXIT(
      {
        const bool capped = CpuLevelCap() == 8 && CpuLevel() == 8 && SelectedBuild() == IsaBuild::kSse42 &&
                            !HostCpuFeatures().avx && BuildRunsOnThisCpu(IsaBuild::kSse42) &&
                            !BuildRunsOnThisCpu(IsaBuild::kAvx) && !BuildRunsOnThisCpu(IsaBuild::kAvx512);
        EnterBuild(IsaBuild::kSse42);
        std::exit(capped ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_DEATH(EnterBuild(IsaBuild::kAvx),
               "core_test, test CpuLevelCapDeathTest.BuildsAboveTheCapAreUnavailableAndEnteringOneAborts: "
               "entering the AVX build, above the CPU level cap \\(BRELVOX_CPU_LEVEL_CAP=sse42\\)");
}

TEST_F(CpuLevelCapDeathTest, AValueThatNamesNoBuildEndsTheProcess) {
  setenv("BRELVOX_CPU_LEVEL_CAP", "avx2+fma", 1);
  // The pattern is a regular expression, so the plus sign and parentheses are escaped.
  EXPECT_DEATH(CpuLevel(), "BRELVOX_CPU_LEVEL_CAP=avx2\\+fma names no build \\(sse2, sse42, avx, avx2, avx512\\)");
}

TEST(CpuLevel, MissingFeatureIsReportedAtFatal) {
  test::LogCapture capture;
  CpuFeatures avx512NoFma = UpTo("avx512f");
  avx512NoFma.fma = false;
  ReportCpuSupport(avx512NoFma, 12);
  // This set is complete for level 11 and must log nothing, so the single expected message comes
  // from the first call.
  ReportCpuSupport(UpTo("fma"), 11);
  EXPECT_EQ(capture.Messages(), std::vector<std::string>{" Your CPU is not supported (miss fma)"});
  EXPECT_EQ(capture.Records()[0].severity, kFatal);
}

}  // namespace
}  // namespace brelvox
