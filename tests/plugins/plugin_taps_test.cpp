// Plugins at the taps of the real chain at N = 64 on programme-like noise,
// against the same chain without plugins: bit identity where nothing is
// taken back, the delay terms and the measured lag, the gain, the
// non-finite and exception bypass with their hourly lines, and the MPX tap.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "tests/chain/chain_test_util.h"
#include "tests/plugins/plugin_host_fixture.h"
#include "tests/support/log_capture.h"

namespace brelvox {
namespace {

using test::LogCapture;
using test::PluginOptions;
using test::PluginProcessing;
using test::TestPlug;

// Runs the chain block by block with plugins at chosen taps and compares output, delay and call
// counters with those of a chain that has none. At describes an entry, Make builds and loads the
// chain, and Chunks sends the shared noise through it. Taps are bits of a mask, so 17 means taps 1
// and 16. Samples are interleaved stereo, so a block of kN frames takes 2 * kN floats. The
// plugins' counters are reset after Make, so that they cover only the blocks that follow.
constexpr int kN = 64;
// 300 blocks, or 19200 frames: 0.4 seconds at 48000 Hz.
constexpr size_t kFrames = 64 * 300;

// Built once on first use, so that the chains under comparison get the very same samples.
const std::vector<float>& Noise() {
  static const std::vector<float> noise = test::ProgrammeNoise(kFrames, 0.1f, 5);
  return noise;
}

// A processing object with the chain at N and the entries as its plugins.
std::unique_ptr<PluginProcessing> Make(std::vector<PluginEntry> entries) {
  // The order matters: the entries must be in defaults before Load reads them, and the settings
  // are applied last, when stages, output table and plugins exist.
  test::PrepareProcessTables();
  auto processing = std::make_unique<PluginProcessing>(false, PluginOptions({}));
  processing->defaults = std::move(entries);
  processing->CreateStages(kN);
  processing->BuildAuxiliaryOutputTable(256, 48000);
  // EXPECT and not ASSERT, because a failing ASSERT returns without a value and cannot stand in a
  // function that returns one.
  EXPECT_TRUE(processing->Load(kN));
  processing->ApplyAllSettings();
  return processing;
}

// Only whole blocks are processed; a shorter rest at the end stays zero in the result. The chain
// keeps its state, so a second call continues where the first one stopped.
std::vector<float> Chunks(CCloudProcessing& processing, const std::vector<float>& in = Noise()) {
  std::vector<float> out(in.size());
  for (size_t f = 0; f + 2 * kN <= in.size(); f += 2 * kN) processing.ProcessAudio(in.data() + f, out.data() + f);
  return out;
}

// The entry is always named "tp", so a second plugin in the same chain needs another name set by
// the caller.
PluginEntry At(const std::string& library, uint8_t taps, std::vector<std::string> options = {}) {
  PluginEntry entry("tp", library);
  for (const std::string& option : options) {
    // Each option is written key=value and split at the first equals sign: "gain=0.5" becomes the
    // key gain with the value 0.5.
    const size_t equals = option.find('=');
    entry.options[option.substr(0, equals)] = option.substr(equals + 1);
  }
  entry.insert_pos_override = taps;
  return entry;
}

// Made from a fresh chain, so it starts from the same state as the chains compared with it.
const std::vector<float>& Reference() {
  static const std::vector<float> out = Chunks(*Make({}));
  return out;
}

// Here from counts frames, hence the factor 2 for floats. It skips the start of the signal and
// must lie before its end, or the division has nothing to divide by.
double Rms(const std::vector<float>& x, size_t from) {
  double energy = 0.0;
  for (size_t i = 2 * from; i < x.size(); ++i) energy += double(x[i]) * x[i];
  return std::sqrt(energy / double(x.size() - 2 * from));
}

TEST(PluginTaps, NothingTakenBackLeavesTheOutputBitIdentical) {
  struct Case {
    const char* library;
    uint8_t tap;
    std::vector<std::string> options;
  };
  // Nothing is taken back for three reasons: the plugin only listens, it reports that it has no
  // audio output, or its result is dropped because each block is non-finite or ends in a throw.
  const Case cases[] = {
      {"testplug_listen", 1, {}},  {"testplug_listen", 2, {}},  {"testplug_listen", 4, {}},
      {"testplug_listen", 8, {}},  {"testplug_listen", 16, {}}, {"testplug_v4", 16, {"has_audio_output=0"}},
      {"testplug", 4, {"nan_every=1"}}, {"testplug", 4, {"overflow_every=1"}}, {"testplug", 8, {"throw_in=ProcessAudio"}},
  };
  for (const Case& c : cases) {
    LogCapture capture;
    auto processing = Make({At(c.library, c.tap, c.options)});
    ASSERT_EQ(processing->LoadedPlugins().size(), 1u);
    TestPlug plug(c.library);
    plug.Reset();
    const std::vector<float> out = Chunks(*processing);
    // Bypassing drops the result, not the call: even a plugin that fails in every block is called
    // 300 times.
    EXPECT_EQ(plug.Counter(("process" + std::to_string(c.tap)).c_str()), int64_t(kFrames / kN)) << c.library;
    EXPECT_EQ(std::memcmp(out.data(), Reference().data(), out.size() * sizeof(float)), 0)
        << c.library << " at " << int(c.tap);
    // The audio side puts its lines in a ring, so they must be flushed before they can be counted.
    test::LogCapture::FlushRing();
    const bool bypassed = !c.options.empty() && c.options[0] != "has_audio_output=0";
    // An overflow is reported with the same line as a NaN; only options that begin with "throw"
    // expect the other text.
    const char* line = c.options.empty() || c.options[0].rfind("throw", 0) != 0
                           ? "Plugin 'tp' returned non-finite audio -> bypassing it (suppressed since last: 0)"
                           : "Plugin 'tp' threw in ProcessAudio -> bypassing it (suppressed since last: 0)";
    EXPECT_EQ(capture.Count(kWarn, line), bypassed ? 1 : 0) << c.library;
    // Counting the common ending as well shows that no bypass line with a different reason was
    // written.
    EXPECT_EQ(capture.Count(kWarn, "bypassing it"), bypassed ? 1 : 0) << c.library;
  }
}

TEST(PluginTaps, AWritingPluginAddsItsDelayExactly) {
  const DelayFraction base = Make({})->GetEstimatedDelay("");
  auto passThrough = Make({At("testplug", 16)});
  const DelayFraction through = passThrough->GetEstimatedDelay("");
  // Taking audio back costs a fixed 160/96000 s, which is 80 frames at 48000 Hz, even if the
  // plugin adds no delay of its own.
  EXPECT_NEAR(through.Seconds() - base.Seconds(), 160.0 / 96000.0, 1e-15);
  auto delayed = Make({At("testplug", 16, {"delay_samples=480"})});
  const DelayFraction late = delayed->GetEstimatedDelay("");
  EXPECT_NEAR(late.Seconds() - through.Seconds(), 1.0 / 100.0, 1e-15);
  // 480 samples at 48000 Hz, given as the reduced fraction 1/100.
  EXPECT_EQ(delayed->PluginDelay(16).numerator, 1);
  EXPECT_EQ(delayed->PluginDelay(16).denominator, 100);
  // The lag the signal shows is the estimate's, within one sample.
  const std::vector<float> out = Chunks(*delayed);
  // 80 frames for taking the audio back plus 480 of the plugin give 560, so the measured lag may
  // be 559 to 561.
  const double estimate = (late.Seconds() - base.Seconds()) * 48000.0;
  const int lag = test::BestLag(Reference(), out, 700, 2000);
  std::printf("estimate %.2f frames, measured lag %d frames\n", estimate, lag);
  EXPECT_NEAR(double(lag), estimate, 1.0);
  // The pass-through itself is level-true.
  const std::vector<float> plain = Chunks(*passThrough);
  // Bits cannot be compared here because the output is 80 frames late, so the levels are, from
  // frame 4000 on.
  EXPECT_NEAR(20.0 * std::log10(Rms(plain, 4000) / Rms(Reference(), 4000)), 0.0, 0.05);
  // Two plugins of 240 and 480 samples at one tap.
  PluginEntry second = At("testplug_v5", 16, {"delay_samples=480"});
  second.name = "tq";
  auto two = Make({At("testplug", 16, {"delay_samples=240"}), second});
  ASSERT_EQ(two->LoadedPlugins().size(), 2u);
  // Delays at one tap add up: 240 + 480 = 720 samples, and 720/48000 reduces to 3/200.
  EXPECT_EQ(two->PluginDelay(16).numerator, 3);
  EXPECT_EQ(two->PluginDelay(16).denominator, 200);
}

TEST(PluginTaps, GainHalvesTheLevel) {
  // Compared with a pass-through plugin, not with the bare chain, so the gain is the only
  // difference. Half the amplitude is 20 * log10(2) = 6.02 dB.
  const std::vector<float> plain = Chunks(*Make({At("testplug", 16)}));
  const std::vector<float> half = Chunks(*Make({At("testplug", 16, {"gain=0.5"})}));
  EXPECT_NEAR(20.0 * std::log10(Rms(plain, 4000) / Rms(half, 4000)), 6.02, 0.05);
}

// A clock in nanoseconds that the test moves by hand, so that an hour passes at once.
std::atomic<int64_t> g_now{1'000'000'000};
int64_t TestClock() { return g_now.load(); }

TEST(PluginTaps, BypassLinesComeOncePerHour) {
  for (const char* option : {"nan_every=1", "throw_in=ProcessAudio"}) {
    ProcessingTestHooks hooks;
    hooks.clock = &TestClock;
    // The hooks are installed before the chain is made. At the end of the pass the chain goes
    // first and the hooks after it, so nothing is left using this local object.
    SetProcessingTestHooks(&hooks);
    g_now = 1'000'000'000;
    LogCapture capture;
    auto processing = Make({At("testplug", 4, {option})});
    const std::string head = std::string("Plugin 'tp' ") +
                             (option[0] == 'n' ? "returned non-finite audio" : "threw in ProcessAudio") +
                             " -> bypassing it (suppressed since last: ";
    std::vector<float> in(Noise().begin(), Noise().begin() + 2 * kN * 10), out(in.size());
    auto chunks = [&](int count) {
      for (int i = 0; i < count; ++i) processing->ProcessAudio(in.data() + 2 * kN * (i % 10), out.data());
      LogCapture::FlushRing();
    };
    // The first block writes the line with 0 suppressed, and the other nine are counted as
    // suppressed.
    chunks(10);
    EXPECT_EQ(capture.Count(kWarn, head + "0)"), 1);
    // One hour and 999999 ns: still no new line. The nanosecond added below completes the next
    // millisecond, and then the line is due.
    g_now += 3'600'000'999'999;
    chunks(1);
    EXPECT_EQ(capture.Count(kWarn, head), 1) << option;
    g_now += 1;
    chunks(1);
    // Nine blocks of the first run and the one just before the limit make 10.
    EXPECT_EQ(capture.Count(kWarn, head + "10)"), 1) << option;
    EXPECT_EQ(capture.Count(kWarn, head), 2) << option;
    processing.reset();
    SetProcessingTestHooks(nullptr);
  }
}

TEST(PluginTaps, TapRows) {
  // insert_pos 17 runs at taps 1 and 16 in every block.
  {
    auto processing = Make({At("testplug", 17)});
    TestPlug plug("testplug");
    plug.Reset();
    Chunks(*processing, std::vector<float>(Noise().begin(), Noise().begin() + 2 * kN * 10));
    EXPECT_EQ(plug.Counter("process1"), 10);
    EXPECT_EQ(plug.Counter("process16"), 10);
  }
  // Entry flag bit 0: never called, its delay still counts.
  {
    PluginEntry bypassed = At("testplug_v5", 16, {"delay_samples=480"});
    bypassed.name = "tq";
    bypassed.flags = 1;
    auto processing = Make({At("testplug", 16), bypassed});
    ASSERT_EQ(processing->LoadedPlugins().size(), 2u);
    TestPlug plug("testplug_v5");
    plug.Reset();
    Chunks(*processing, std::vector<float>(Noise().begin(), Noise().begin() + 2 * kN * 10));
    EXPECT_EQ(plug.Counter("process16"), 0);
    // The bypassed plugin's 480 samples remain in the sum, so the delay reported does not depend
    // on the flag.
    EXPECT_EQ(processing->PluginDelay(16).numerator, 1);
    EXPECT_EQ(processing->PluginDelay(16).denominator, 100);
  }
  // Before the first chunk an active plugin's tap counts as written; a
  // version-3 plugin that ran counts as written.
  {
    auto processing = Make({At("testplug_v3", 16)});
    EXPECT_TRUE(processing->PluginTapWritesAudio(16));
    EXPECT_TRUE(processing->PluginTapRan(16));
    // No plugin sits at tap 8, so the optimistic answer before the first chunk does not extend to
    // it.
    EXPECT_FALSE(processing->PluginTapWritesAudio(8));
    Chunks(*processing, std::vector<float>(Noise().begin(), Noise().begin() + 2 * kN * 2));
    EXPECT_TRUE(processing->PluginTapWritesAudio(16));
    EXPECT_TRUE(processing->PluginTapRan(16));
  }
  {
    auto processing = Make({At("testplug_v4", 16, {"has_audio_output=0"})});
    // From version 4 on the plugin is asked, so the answer is already no before a block has run.
    // Having run and having written are separate facts.
    EXPECT_FALSE(processing->PluginTapWritesAudio(16));
    Chunks(*processing, std::vector<float>(Noise().begin(), Noise().begin() + 2 * kN * 2));
    EXPECT_FALSE(processing->PluginTapWritesAudio(16));
    EXPECT_TRUE(processing->PluginTapRan(16));
  }
  // A misaligned reading block is handed over aligned and copied back.
  {
    auto processing = Make({At("testplug", 16, {"gain=2"})});
    TestPlug plug("testplug");
    plug.Reset();
    alignas(64) float storage[2 * kN + 16];
    // One float past a 64-byte boundary, so the host has to go through an aligned copy, and the
    // doubled values must still end up in this block.
    float* block = storage + 1;
    for (int i = 0; i < 2 * kN; ++i) block[i] = float(i);
    processing->ProcessPluginTap(block, kN, 16);
    EXPECT_EQ(plug.Counter("misaligned"), 0);
    EXPECT_EQ(plug.Counter("process16"), 1);
    for (int i = 0; i < 2 * kN; ++i) ASSERT_EQ(block[i], 2.0f * float(i)) << i;
  }
}

TEST(PluginTaps, TheMpxTapListensToTheComposite) {
  auto reference = Make({});
  ASSERT_TRUE(reference->ActivateAuxiliaryOutput("MPX", true));
  // Both chains activate the output and apply the settings again, so that the plugin remains the
  // only difference between them.
  reference->ApplyAllSettings();
  auto processing = Make({At("testplug", 32)});
  ASSERT_TRUE(processing->ActivateAuxiliaryOutput("MPX", true));
  processing->ApplyAllSettings();
  TestPlug plug("testplug");
  plug.Reset();
  const float* mine = nullptr;
  const float* theirs = nullptr;
  for (const AuxiliaryOutput& output : processing->AuxiliaryOutputs())
    if (output.name == "MPX") mine = output.buffer;
  for (const AuxiliaryOutput& output : reference->AuxiliaryOutputs())
    if (output.name == "MPX") theirs = output.buffer;
  ASSERT_TRUE(mine && theirs);
  std::vector<float> out(2 * kN);
  for (size_t f = 0; f < 2 * kN * 50; f += 2 * kN) {
    processing->ProcessAudio(Noise().data() + f, out.data());
    reference->ProcessAudio(Noise().data() + f, out.data());
    // Four composite samples per frame, 256 for each block. The counter holds the size of the last
    // block, not a running total.
    ASSERT_EQ(plug.Counter("mpx_samples"), 4 * kN);
    ASSERT_EQ(std::memcmp(plug.LastMpx(), mine, 4 * kN * sizeof(float)), 0) << f;
    // The plugin would write audio at another tap, yet here the composite stays equal to that of
    // the chain without it.
    ASSERT_EQ(std::memcmp(mine, theirs, 4 * kN * sizeof(float)), 0) << f;
  }
  EXPECT_EQ(plug.Counter("process32"), 50);
}

TEST(PluginTaps, BlockActivityPrecedesEachBlockWhileSet) {
  auto processing = Make({At("testplug", 16)});
  TestPlug plug("testplug");
  plug.Reset();
  const std::vector<float> in(Noise().begin(), Noise().begin() + 2 * kN * 5);
  Chunks(*processing, in);
  EXPECT_EQ(plug.Counter("block_activities"), 0);
  const brelvoxa_activity_id activity{{3, 4}};
  SetTraceActivityId(processing->AudioTrace(), activity);
  processing->SetPluginsBlockActivity(activity);
  EXPECT_EQ(plug.Counter("block_activities"), 1);  // at once
  Chunks(*processing, in);
  // One call when the activity was set and one before each of the five blocks.
  EXPECT_EQ(plug.Counter("block_activities"), 6);
  EXPECT_EQ(plug.Counter("activity_before_process"), 5);
  const brelvoxa_activity_id none{};
  SetTraceActivityId(processing->AudioTrace(), none);
  processing->SetPluginsBlockActivity(none);
  Chunks(*processing, in);
  // Clearing the activity is itself announced once; the five blocks after it bring no more calls.
  EXPECT_EQ(plug.Counter("block_activities"), 7);
  // Counts blocks directly preceded by an activity call: the five before, and now the first block
  // after the clearing call.
  EXPECT_EQ(plug.Counter("activity_before_process"), 6);
}


// A plugin made for more floats per block than a tap hands it (twice the
// rate, so twice the frames) is not called there: it would write past the
// block's end. The standard plugin at the same tap still is.
TEST(PluginTaps, APluginMadeForALargerBlockIsNotCalledPastTheBlock) {
  struct Case {
    const char* library;
    bool called;
  };
  for (const Case& c : {Case{"testplug_96k", false}, Case{"testplug", true}}) {
    LogCapture capture;
    auto processing = Make({At(c.library, 16, {"gain=0.5"})});
    ASSERT_EQ(processing->LoadedPlugins().size(), 1u) << c.library;
    // The warning comes while Make loads the plugin, so the capture has to exist before it.
    EXPECT_EQ(capture.Count(kWarn, "more than a block of its audio taps holds: it is not called there"),
              c.called ? 0 : 1)
        << c.library;
    // Twice the size of a tap block. The upper half must keep its 0.25, which shows a write past
    // the end without leaving the array.
    alignas(64) float block[4 * kN];
    std::fill(std::begin(block), std::end(block), 0.25f);
    processing->ProcessPluginTap(block, kN, 16);
    int beyond = 0, halved = 0;
    // 0.25 * 0.5 is exactly 0.125, so equality is a fair test: 128 halved samples if the plugin
    // was called, otherwise none.
    for (int i = 0; i < 2 * kN; ++i) halved += block[i] == 0.125f;
    for (int i = 2 * kN; i < 4 * kN; ++i) beyond += block[i] != 0.25f;
    EXPECT_EQ(beyond, 0) << c.library;
    EXPECT_EQ(halved, c.called ? 2 * kN : 0) << c.library;
  }
}

}  // namespace
}  // namespace brelvox

