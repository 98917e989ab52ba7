/*
 * Checks a CProcessingInstance from the choice of its chain through construction, settings passes,
 * status refresh and the plugin tap and loudness queries. Tests that need real class names or real
 * audio fill the process tables first and run the real chain. Tests that need a throw, counted
 * calls or chosen delays put a small chain in place through ProcessingHooksScope, whose clock
 * moves only when the test advances it. The hooks and the CPU level override act while the object
 * is constructed, so they are set before it. A log tag that a test sets on its thread is cleared
 * at its end.
 */
#include "instance/processing.h"

#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include "chain/stage_chain.h"
#include "core/cpu.h"
#include "core/cpu_cap.h"
#include "core/log.h"
#include "instance/process_description.h"
#include "tests/instance/processing_fixture.h"
#include "tests/support/cpu_flags.h"
#include "tests/support/log_capture.h"

namespace brelvox {
namespace {

using test::FixtureChain;
using test::LogCapture;
using test::PrepareProcessTables;
using test::ProcessingHooksScope;

// Makes one Set call per entry in list order, so a case table can state its options inline.
CParameters Options(std::initializer_list<std::pair<const char*, const char*>> entries) {
  CParameters options;
  for (const auto& [key, value] : entries) options.Set(key, value);
  return options;
}

// The mangled namespace of each build's chain classes.
const char* BuildNamespace(IsaBuild build) {
  // Itanium mangling writes the length before each name: isa_avx has 7 characters and isa_avx2 has
  // 8. The length is kept in the text because a search for plain isa_avx would also match isa_avx2
  // and isa_avx512.
  switch (build) {
    case IsaBuild::kSse2: return "8isa_sse2";
    case IsaBuild::kSse42: return "9isa_sse42";
    case IsaBuild::kAvx: return "7isa_avx";
    case IsaBuild::kAvx2Fma: return "8isa_avx2";
    case IsaBuild::kAvx512: return "10isa_avx512";
  }
  // Reached only for a value outside the cases above. No mangled name contains this text, so the
  // caller's find fails instead of matching by chance.
  return "?";
}

// Dereferencing the pointer makes typeid report the dynamic class, not IStageChain. A null chain
// would throw std::bad_typeid.
std::string ChainClassName(IStageChain* chain) { return typeid(*chain).name(); }

// --- Chain choice -----------------------------------------------------------

class LevelOverride {
 public:
  // The override has to exist before the processing object, which picks its build in the
  // constructor. The destructor passes 0 even when an ASSERT leaves the test early, so no level
  // leaks into the next test. It does not bring back an earlier override, so these scopes must not
  // be nested.
  explicit LevelOverride(int level) { SetCpuLevelOverrideForTesting(level); }
  ~LevelOverride() { SetCpuLevelOverrideForTesting(0); }
};

// Forces one CPU level after another and reads the build that was picked from two independent
// places: the mangled class name of the chain and the log line written during construction.
TEST(ChainChoice, LevelOverridePicksTheBuild) {
  struct Case {
    int level;
    IsaBuild build;
  };
  const Case cases[] = {{7, IsaBuild::kSse2},
                        {8, IsaBuild::kSse42},
                        {10, IsaBuild::kAvx},
                        {11, IsaBuild::kAvx2Fma},
                        {12, IsaBuild::kAvx512}};
  std::vector<std::string> skipped;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    // Running a build above the CPU's abilities could end the process with an illegal instruction.
    // Such a case is noted and passed over, so the remaining cases still run.
    if (!BuildRunsOnThisCpu(c.build)) {
      skipped.push_back(IsaBuildName(c.build));
      continue;
    }
    // The build is named explicitly because the default argument asks SelectedBuild, and the
    // override for this case is not yet in place.
    PrepareProcessTables(c.build);
    LevelOverride level(c.level);
    // Capture starts before the object is made, since the line counted below is logged in the
    // constructor.
    LogCapture capture;
    CProcessingInstance processing(false, CParameters(), 64);
    ASSERT_NE(processing.CurrentChain(), nullptr);
    const std::string name = ChainClassName(processing.CurrentChain());
    EXPECT_NE(name.find(BuildNamespace(c.build)), std::string::npos) << name;
    EXPECT_NE(name.find("11CStageChainILi64E"), std::string::npos) << name;
    EXPECT_EQ(capture.Count(kVerb5, std::string("Vectorize using :") + ChainVectorizeText(c.build)), 1);
    EXPECT_EQ(processing.IoFrameCount(), 64);
  }
  // The skip comes after the loop so that the builds this CPU can run have been checked by then.
  // The message names just the first one left out.
  if (!skipped.empty()) GTEST_SKIP() << "this CPU does not run the " << skipped.front() << " build";
}

TEST(ChainChoice, WithoutOverrideTheCpuLevelDecides) {
  const std::set<std::string> flags = test::ProcCpuFlags();
  if (flags.empty()) GTEST_SKIP() << "no /proc/cpuinfo";
  // The expected level is worked out from the CPU flags the kernel lists, independently of the
  // library's own detection, and then limited by the cap.
  const int level = std::min(test::LevelFromProcFlags(flags), CpuLevelCap());
  // The CPU's build, or the richest below it that this binary holds.
  const IsaBuild build = CompiledBuildAtOrBelow(BuildForLevel(level));
  PrepareProcessTables(build);
  LogCapture capture;
  CProcessingInstance processing(false, CParameters(), 256);
  const std::string name = ChainClassName(processing.CurrentChain());
  EXPECT_NE(name.find(BuildNamespace(build)), std::string::npos) << name;
  EXPECT_NE(name.find("11CStageChainILi256E"), std::string::npos) << name;
  EXPECT_EQ(capture.Count(kVerb5, std::string("Vectorize using :") + ChainVectorizeText(build)), 1);
  // The logged level is the CPU's capped level, even where the binary holds no build for it and a
  // lower build is used.
  EXPECT_EQ(capture.Count(kVerb5, std::string("Active optimizations :") + CpuLevelName(level)), 1);
}

TEST(ChainChoice, UnsupportedFrameCountThrowsBeforeBuilding) {
  PrepareProcessTables();
  ProcessingHooksScope hooks(true);
  // A try block is used instead of EXPECT_THROW because the message is compared too. FAIL returns
  // from the test if the constructor accepts 96.
  try {
    CProcessingInstance processing(false, CParameters(), 96);
    FAIL() << "constructed";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "CreateStages with unsupported IO Frame Count");
  }
  EXPECT_EQ(hooks.chain, nullptr);  // the factory never ran

  CProcessingInstance processing(false, CParameters(), 48);
  // A plain pointer for comparison only; the processing object owns the chain. Had the refused
  // CreateStages built a new one first, hooks.chain and CurrentChain would no longer both be this
  // object.
  FixtureChain* first = hooks.chain;
  EXPECT_THROW(processing.CreateStages(96), std::invalid_argument);
  EXPECT_EQ(processing.CurrentChain(), first);  // the chain in place is kept
  EXPECT_EQ(processing.IoFrameCount(), 48);
}

// --- Construction -----------------------------------------------------------

TEST(Construction, Cases) {
  PrepareProcessTables();
  struct Case {
    const char* name;
    CParameters options;
    bool fileMode;
    std::function<void(CProcessingInstance&)> check;
  };
  // Set before the loop because an object without LOG_HEADER takes its name from the constructing
  // thread's tag. The second case shows that an empty LOG_HEADER still counts as given and yields
  // an empty name, not this tag.
  log::SetThreadLogTag("creator-7");
  const Case cases[] = {
      {"no LOG_HEADER: the thread's tag", CParameters(), false,
       [](CProcessingInstance& p) { EXPECT_EQ(p.InstanceName(), "creator-7"); }},
      {"empty LOG_HEADER", Options({{"LOG_HEADER", ""}}), false,
       [](CProcessingInstance& p) { EXPECT_EQ(p.InstanceName(), ""); }},
      {"LOG_HEADER", Options({{"LOG_HEADER", "Studio A"}}), false,
       [](CProcessingInstance& p) { EXPECT_EQ(p.InstanceName(), "Studio A"); }},
      {"file mode", CParameters(), true,
       [](CProcessingInstance& p) {
         EXPECT_TRUE(p.FileMode());
         EXPECT_EQ(p.Values().fileMode.load(), 1);
       }},
      {"live: flags clear, defaults", CParameters(), false,
       [](CProcessingInstance& p) {
         EXPECT_FALSE(p.FileMode());
         ChainOwnerValues& v = p.Values();
         EXPECT_EQ(v.fileMode.load(), 0);
         EXPECT_EQ(v.gated.load(), 0);
         EXPECT_EQ(v.mpxAnalysis.load(), 0);
         EXPECT_EQ(v.stereoLink.load(), 0);
         EXPECT_EQ(v.presetMode.load(), 0);
         EXPECT_EQ(v.availability.bandSection.load(), 0);
         for (uint64_t word : v.gateMask.words) EXPECT_EQ(word, 0u);
         EXPECT_FALSE(p.TakeRefreshRequest());
         CProcessorState& s = p.State();
         EXPECT_EQ(s.processorname, "My Processor Name");
         EXPECT_EQ(s.presetinfo.factory_name, "invalid");
         EXPECT_EQ(s.status.version, "2.0.2");
         EXPECT_EQ(s.selectedPreset, -1);
         EXPECT_EQ(s.preset.tree.agc.release_max, 15);
         EXPECT_EQ(s.vu.agc.release_max_vu, 320);
         EXPECT_EQ(p.TraceName(), "");
         EXPECT_EQ(p.AudioTrace().provider, nullptr);
         EXPECT_FALSE(p.AudioTrace().nonZero);
         EXPECT_TRUE(p.AuxiliaryOutputs().empty());
         EXPECT_EQ(p.ProcessDescription(), GetProcessXml());  // byte for byte
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CProcessingInstance processing(c.fileMode, c.options, 64);
    c.check(processing);
  }
  // gtest runs the tests on one thread, so a tag left here would reach the tests that follow.
  log::SetThreadLogTag("");
}

TEST(Construction, FlushToZeroOnTheConstructingThreadOnly) {
  PrepareProcessTables();
  const unsigned before = _mm_getcsr();
  // 0x8040 is flush-to-zero (bit 15, 0x8000) plus denormals-are-zero (bit 6, 0x40). Both are
  // cleared here so that the check on the outer thread after the join means something.
  _mm_setcsr(before & ~0x8040u);
  unsigned inThread = 0, inThreadBefore = 0;
  std::thread([&] {
    // A new thread may start with its creator's control word, so the bits are cleared here as
    // well. Only the constructor can then have set them.
    _mm_setcsr(_mm_getcsr() & ~0x8040u);
    inThreadBefore = _mm_getcsr();
    CProcessingInstance processing(false, CParameters(), 32);
    inThread = _mm_getcsr();
  }).join();
  // Both bits set, the other control bits unchanged (the low six are status flags).
  EXPECT_EQ(inThread & 0x8040u, 0x8040u);
  // Of the low 16 bits the masks leave 0x7F80: the exception masks and the rounding mode. The six
  // sticky status flags are left out because ordinary arithmetic in the constructor may raise
  // them.
  EXPECT_EQ(inThread & ~0x803Fu & ~0x40u, inThreadBefore & ~0x803Fu & ~0x40u);
  EXPECT_EQ(_mm_getcsr() & 0x8040u, 0u);
  _mm_setcsr(before);
}

TEST(Construction, MissingCpuFeatureIsReportedOnceAndTheObjectWorks) {
  PrepareProcessTables();
  ProcessingHooksScope hooks;
  // Starts from the real features and takes away FMA alone, so the report has a single feature to
  // name.
  CpuFeatures features = HostCpuFeatures();
  features.fma = false;
  // The hook holds a pointer to this local. The processing object is declared later and so
  // destroyed first, which keeps the pointer valid for its whole life.
  hooks.hooks.cpuFeatures = &features;
  // A level that presumes FMA; the chain of the build the CPU runs.
  LevelOverride level(LevelFromFeatures(HostCpuFeatures()) >= 11 ? LevelFromFeatures(HostCpuFeatures()) : 11);
  if (!BuildRunsOnThisCpu(SelectedBuild())) GTEST_SKIP() << "this CPU does not run the AVX2+FMA build";
  // Repeated because the override can change the answer of SelectedBuild since the call at the
  // top; a build that is already prepared costs nothing.
  PrepareProcessTables(SelectedBuild());
  LogCapture capture;
  CProcessingInstance processing(false, CParameters(), 64);
  EXPECT_EQ(capture.Count(kFatal, "Your CPU is not supported"), 1);
  EXPECT_EQ(capture.Count(kFatal, " Your CPU is not supported (miss fma)"), 1);
  processing.ApplyAllSettings();
  // The output starts as NaN, so a sample the chain never writes fails the finite check.
  std::vector<float> in(128, 0.25f), out(128, NAN);
  for (int i = 0; i < 20; ++i) processing.ProcessAudio(in.data(), out.data());
  for (float v : out) EXPECT_TRUE(std::isfinite(v));
}

// The chain's owner side: the copied options, the refresh request, the store.
TEST(Construction, OwnerInterface) {
  PrepareProcessTables();
  CParameters source = Options({{"LOG_RDS", "1"}, {"Metadata_no_ui", "yes"}});
  CProcessingInstance processing(false, source, 64);
  // Changed after construction: the object must still answer 1, which shows that it holds a copy
  // and not a reference to the caller's options.
  source.Set("LOG_RDS", "0");
  IChainOwner& owner = processing;
  EXPECT_EQ(owner.Options().Find("LOG_RDS"), "1");
  EXPECT_EQ(owner.Options().GetBool("Metadata_no_ui"), true);
  EXPECT_EQ(&owner.ParameterLock(), &processing.ParameterLock());
  // Two requests before a take collapse into one. The request is a flag that TakeRefreshRequest
  // reads and clears, not a count.
  owner.RequestSettingsRefresh();
  owner.RequestSettingsRefresh();
  EXPECT_TRUE(processing.TakeRefreshRequest());
  EXPECT_FALSE(processing.TakeRefreshRequest());
  owner.MetadataStore().Set("title", "Song");
  EXPECT_EQ(processing.MetadataStore().Find("title"), "Song");
}

// --- Settings and status ----------------------------------------------------

TEST(SettingsAndStatus, DelayToFrames) {
  struct Case {
    int32_t numerator, denominator;
    int64_t frames;
  };
  // The result is numerator * 48000 / denominator, rounded up: 4097/96000 gives 2048.5 and so
  // 2049, and 100/44100 gives 108.84 and so 109. A zero denominator gives 0 instead of dividing.
  // The last case needs a product of about 1.03e14, which fails if the multiplication is done in
  // 32 bits.
  const Case cases[] = {{4096, 96000, 2048}, {4097, 96000, 2049}, {100, 44100, 109}, {64, 48000, 64},
                        {1, 1000, 48},       {1, 44100, 2},       {0, 1, 0},         {1234, 0, 0},
                        {0, 0, 0},           {2147483647, 1, 2147483647LL * 48000}};
  for (const Case& c : cases)
    EXPECT_EQ(DelayToFrames48k({c.numerator, c.denominator}), c.frames) << c.numerator << "/" << c.denominator;
}

TEST(SettingsAndStatus, RefreshIsLimitedTo16Milliseconds) {
  ProcessingHooksScope hooks(true);
  CProcessingInstance processing(false, CParameters(), 64);
  processing.BuildAuxiliaryOutputTable(256, 48000);
  FixtureChain& chain = *hooks.chain;
  chain.mainDelay = {4096, 96000};
  chain.fmDelay = {100, 44100};
  chain.mpxDelay = {1, 44100};

  // The first refresh runs without being forced, as there is no earlier one to be limited by.
  processing.RefreshStatus(false);
  EXPECT_EQ(chain.readStatus, 1);
  const CProcessorStatus& status = processing.State().status;
  EXPECT_EQ(status.delay_frames, 2048u);
  ASSERT_EQ(status.auxiliary_audio.size(), 3u);
  EXPECT_EQ(status.auxiliary_audio[0], (AuxiliaryAudioEntry{"FM", 109}));
  // The test sets no DMPX delay, so the fixture's default of 0/1 gives 0 frames. The entry is
  // still listed.
  EXPECT_EQ(status.auxiliary_audio[1], (AuxiliaryAudioEntry{"DMPX", 0}));
  EXPECT_EQ(status.auxiliary_audio[2], (AuxiliaryAudioEntry{"MPX", 2}));

  // The delay changes before the limited call, so a refresh that wrongly ran would show 64 frames
  // instead of 2048.
  chain.mainDelay = {64, 48000};
  ProcessingHooksScope::Advance(10000000);  // 10 ms: the first refresh stands
  processing.RefreshStatus(false);
  EXPECT_EQ(chain.readStatus, 1);
  EXPECT_EQ(status.delay_frames, 2048u);
  ProcessingHooksScope::Advance(10000000);  // 20 ms after the first
  // The limit counts from the last refresh that ran. This call comes only 10 ms after the refused
  // one but 20 ms after the first, so it goes through; a refused call must not restart the
  // interval.
  processing.RefreshStatus(false);
  EXPECT_EQ(chain.readStatus, 2);
  EXPECT_EQ(status.delay_frames, 64u);
  processing.RefreshStatus(true);  // forced: no limit
  EXPECT_EQ(chain.readStatus, 3);
  EXPECT_EQ(status.auxiliary_audio.size(), 3u);  // refilled, not appended
}

TEST(SettingsAndStatus, NoAuxiliaryOutputsGiveAnEmptyList) {
  ProcessingHooksScope hooks(true);
  CProcessingInstance processing(false, CParameters(), 64);
  // No output table was built here. The planted entry tells a refresh that clears the list from
  // one that merely adds nothing.
  processing.State().status.auxiliary_audio.push_back({"stale", 1});
  processing.RefreshStatus(false);
  EXPECT_TRUE(processing.State().status.auxiliary_audio.empty());
}

TEST(SettingsAndStatus, ThrowingChainLeavesTheLockFree) {
  ProcessingHooksScope hooks(true);
  CProcessingInstance processing(false, Options({{"LOG_HEADER", "inst-9"}}), 64);
  // Set after construction, because the factory makes the fixture chain inside the constructor.
  hooks.chain->throwInSettings = true;
  log::SetThreadLogTag("update");
  EXPECT_THROW(processing.ApplyAllSettings(), std::runtime_error);
  // try_lock reports a mutex left locked, where lock would hang the test. ASSERT is needed because
  // the unlock below requires ownership.
  ASSERT_TRUE(processing.ParameterLock().try_lock());
  processing.ParameterLock().unlock();
  EXPECT_THROW(processing.ApplyChangedSettings(), std::runtime_error);
  ASSERT_TRUE(processing.ParameterLock().try_lock());
  processing.ParameterLock().unlock();
  EXPECT_STREQ(log::ThreadLogTag(), "update");  // the tag is restored
  // The fixture counts before it throws, so 1 proves that each exception came from the chain and
  // not from an earlier step.
  EXPECT_EQ(hooks.chain->applyAll, 1);
  EXPECT_EQ(hooks.chain->applyChanged.load(), 1);
  log::SetThreadLogTag("");
}

// The changed pass sees the instance name as the thread's tag and the
// parameter lock held; the caller's tag is back afterwards.
TEST(SettingsAndStatus, ChangedSettingsRunUnderTheInstanceTag) {
  struct Probe : IStageChain {
    std::string tag;
    bool locked = false;
    std::mutex* lock = nullptr;
    void Process(const float*, float*) override {}
    void ProcessPlanar(const float* const*, float* const*) override {}
    void ApplyChangedSettings() override {
      tag = log::ThreadLogTag();
      locked = !lock->try_lock();
      if (!locked) lock->unlock();
    }
    bool IsReady() override { return true; }
  };
  ProcessingHooksScope hooks;
  Probe* probe = nullptr;
  hooks.hooks.chainFactory = [&probe](IsaBuild, int, IChainOwner& owner, const ChainRecord&) {
    auto made = std::make_unique<Probe>();
    // The factory runs while the processing object is still being constructed, so the lock is
    // taken from the owner argument.
    made->lock = &owner.ParameterLock();
    probe = made.get();
    return std::unique_ptr<IStageChain>(std::move(made));
  };
  CProcessingInstance processing(false, Options({{"LOG_HEADER", "inst-9"}}), 64);
  log::SetThreadLogTag("update");
  processing.ApplyChangedSettings();
  EXPECT_EQ(probe->tag, "inst-9");
  EXPECT_TRUE(probe->locked);
  EXPECT_STREQ(log::ThreadLogTag(), "update");
  log::SetThreadLogTag("");
}

// What the chain interface does for a chain that replaces only the required
// operations.
TEST(SettingsAndStatus, ChainInterfaceDefaults) {
  struct Minimal : IStageChain {
    int changed = 0;
    void Process(const float*, float*) override {}
    void ProcessPlanar(const float* const*, float* const*) override {}
    void ApplyChangedSettings() override { ++changed; }
    bool IsReady() override { return true; }
  } chain;
  // The default complete pass forwards to ApplyChangedSettings, which is why the count rises to 1.
  // The calls below must leave it there.
  chain.ApplyAllSettings();
  EXPECT_EQ(chain.changed, 1);
  EXPECT_TRUE(chain.SetMetadataContext(nullptr));
  chain.RefreshMetadataContext();
  chain.ReadStatus();
  const DelayFraction delay = chain.GetEstimatedDelay("MPX");
  EXPECT_EQ(delay.numerator, 0);
  EXPECT_EQ(delay.denominator, 1);
  EXPECT_EQ(chain.Metadata(), nullptr);
  EXPECT_EQ(chain.changed, 1);
}

TEST(SettingsAndStatus, ReadinessAndBaseAnswers) {
  ProcessingHooksScope hooks(true);
  CProcessingInstance processing(false, CParameters(), 64);
  EXPECT_TRUE(processing.IsReady());
  hooks.chain->ready = false;
  EXPECT_FALSE(processing.ChainReady());
  EXPECT_FALSE(processing.IsChainReady());
  // A processing object without a chain: not ready, delay 0/1.
  CCloudProcessing bare(false, CParameters());
  EXPECT_FALSE(bare.IsReady());
  EXPECT_FALSE(bare.ChainReady());
  const DelayFraction d = bare.GetEstimatedDelay("");
  EXPECT_EQ(d.numerator, 0);
  EXPECT_EQ(d.denominator, 1);
  // There is no result to compare; the test only needs the call to return.
  LibraryCleanupHook();
}

TEST(SettingsAndStatus, LoudnessTarget) {
  PrepareProcessTables();
  CProcessingInstance processing(false, CParameters(), 64);
  // Starts at 0 so that the NaN below can only come from the call, which writes the target even
  // when it returns false.
  float target = 0.0f;
  EXPECT_FALSE(processing.GetLoudnessTarget(target));
  EXPECT_TRUE(std::isnan(target));
  {
    std::lock_guard<std::mutex> lock(processing.ParameterLock());
    processing.State().settings.r128.on = true;
    processing.State().settings.r128.target = -14;
  }
  EXPECT_TRUE(processing.GetLoudnessTarget(target));
  EXPECT_EQ(target, -14.0f);
  // -23.5 is exact in binary, so the comparison needs no tolerance. It also shows that the
  // fraction is kept and not rounded to a whole number.
  processing.State().settings.r128.target = -23.5;
  EXPECT_TRUE(processing.GetLoudnessTarget(target));
  EXPECT_EQ(target, -23.5f);
}

TEST(SettingsAndStatus, NoTapQueryAnswersTrue) {
  PrepareProcessTables();
  CProcessingInstance processing(false, CParameters(), 64);
  processing.BuildAuxiliaryOutputTable(256, 48000);
  processing.ApplyAllSettings();
  auto check = [&processing] {
    // Walks the eight single bits from 0x01 to 0x80, one query per tap.
    for (uint32_t bit = 1; bit <= 0x80; bit <<= 1) {
      EXPECT_FALSE(processing.PluginTapEnabled(bit)) << bit;
      EXPECT_FALSE(processing.PluginTapReadsAudio(bit)) << bit;
      EXPECT_FALSE(processing.PluginTapWritesAudio(bit)) << bit;
    }
  };
  check();  // before the first chunk
  std::vector<float> in(128), out(128);
  for (int i = 0; i < 128; ++i) in[i] = 0.3f * std::sin(0.05f * float(i));
  for (int i = 0; i < 10; ++i) processing.ProcessAudio(in.data(), out.data());
  check();
  std::vector<float> block(128, 0.5f);
  // With no tap enabled the block must come back sample for sample as it went in.
  processing.ProcessPluginTap(block.data(), 64, kTapBeforeClip);
  EXPECT_EQ(block, std::vector<float>(128, 0.5f));
}

// The refresh fills the state's display histories in the settings' unit: the
// output and input loudness statistics while the R128 history is shown, else
// the MPX power's.
TEST(SettingsAndStatus, RefreshFillsTheDisplayHistories) {
  const struct {
    int32_t vuShown;
    int32_t var1, var2;  // statistics sources
  } cases[] = {{1, 1, 0}, {2, 2, 3}, {4, 2, 3}};
  // The three cases cover both sides of the choice: value 1 selects the loudness sources 1 and 0,
  // while 2 and 4 both fall to the pair 2 and 3.
  PrepareProcessTables();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.vuShown);
    CProcessingInstance processing(false, CParameters(), 128);
    processing.State().settings.general.vu_shown = c.vuShown;
    processing.State().settings.general.history_unit = 2;  // Hour
    processing.ApplyAllSettings();
    processing.RefreshStatus(true);
    const HistoryState& h = processing.State().history;
    EXPECT_EQ(h.unit, 2);
    EXPECT_EQ(h.var1.unit, 2);
    EXPECT_EQ(h.var2.unit, 2);
    EXPECT_EQ(h.var1.source, c.var1);
    EXPECT_EQ(h.var2.source, c.var2);
  }
}

// The real chain through the processing object: settings applied, audio out.
TEST(SettingsAndStatus, RealChainAppliesAndReports) {
  PrepareProcessTables();
  CProcessingInstance processing(false, CParameters(), 128);
  processing.BuildAuxiliaryOutputTable(256, 48000);
  processing.ApplyAllSettings();
  std::vector<float> in(256), out(256);
  // The buffer interleaves two channels and i / 2 is the frame, so both channels get the same
  // sample: in[6] and in[7] are both 0.3 * sin(0.15).
  for (int i = 0; i < 256; ++i) in[i] = 0.3f * std::sin(0.05f * float(i / 2));
  // 400 chunks of 128 are 51200 frames, a little over one second at 48 kHz. Only the last chunk
  // stays in out, so the chain's delay has to be filled by then.
  for (int i = 0; i < 400; ++i) processing.ProcessAudio(in.data(), out.data());
  float peak = 0.0f;
  for (float v : out) {
    ASSERT_TRUE(std::isfinite(v));
    peak = std::max(peak, std::fabs(v));
  }
  // Silence is finite too, so this bound is what shows that signal got through.
  EXPECT_GT(peak, 0.01f);
  processing.ApplyChangedSettings();
  processing.RefreshStatus(true);
  ASSERT_EQ(processing.State().status.auxiliary_audio.size(), 3u);
  EXPECT_EQ(processing.State().status.auxiliary_audio[0].id, "FM");
  EXPECT_EQ(processing.State().status.auxiliary_audio[2].id, "MPX");
}

}  // namespace
}  // namespace brelvox
