// No allocation and no free on the audio thread of an instance: the global
// allocation functions count the calls made while the calling thread is
// marked as the audio thread, over ten seconds of chunks through the real
// chain with every auxiliary output on, enabled tracing and a host that
// delivers 44100 frames per second (so the rate warning is written too).
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "instance/instance_handle.h"
#include "tests/instance/processing_fixture.h"
#include "tests/instance/tracing_fixture.h"
#include "tests/support/audio_thread_allocations.h"
#include "tests/support/log_capture.h"
#include "tests/support/sanitizer_build.h"

namespace brelvox {
namespace {

TEST(AllocationFreeAudio, TenSecondsOfChunks) {
  test::PrepareProcessTables();
  // The sanitizer builds run the fixture chain: the stage chain's own audio
  // thread is checked without allocations in its own test.
  test::ProcessingHooksScope hooks(test::kSanitizerBuild);
  test::LogCapture capture;
  test::CountingTraceProvider provider;
  constexpr int kN = 64;
  auto instance = std::make_unique<CInstance>("Studio A", -1, CHostParameters(), kN);
  CCloudProcessing& p = instance->Processing();
  for (const char* name : {"FM", "DMPX", "MPX"}) ASSERT_TRUE(p.ActivateAuxiliaryOutput(name, true));
  p.ApplyAllSettings();
  p.AudioTrace().provider = provider.Get();
  brelvoxa_activity_id process{};
  process.bytes[0] = 1;
  SetTraceActivityId(p.AudioTrace(), process);
  float* in = instance->BufferIn();
  float* out = instance->BufferOut();
  for (int i = 0; i < 2 * kN; ++i) in[i] = 0.3f * std::sin(0.07f * float(i));
  const float* inPlanes[2] = {in, in + kN};
  float* outPlanes[2] = {out, out + kN};

  // The counters count: one allocation and one free on the marked thread show.
  test::MarkAudioThread(true);
  ::operator delete(::operator new(16));
  test::MarkAudioThread(false);
  ASSERT_EQ(test::AudioThreadAllocations(), 1);
  ASSERT_EQ(test::AudioThreadFrees(), 1);
  test::ResetAudioThreadCounts();

  // 10.5 s of chunks at 44100 frames per second, every other one planar.
  const long chunks = long(10.5 * 44100 / kN);
  for (long k = 0; k < chunks; ++k) {
    test::ProcessingHooksScope::now.store(int64_t(double(k) * kN * 1e9 / 44100));
    test::MarkAudioThread(true);
    if (k % 2 == 0)
      p.ProcessAudio(in, out);
    else
      p.ProcessAudioPlanar(inPlanes, outPlanes);
    test::MarkAudioThread(false);
  }
  EXPECT_EQ(test::AudioThreadAllocations(), 0);
  EXPECT_EQ(test::AudioThreadFrees(), 0);
  EXPECT_EQ(provider.Count(), 2 * chunks);
  test::LogCapture::FlushRing();
  EXPECT_EQ(capture.Count(kWarn, " Audio rate is "), 1);
}

}  // namespace
}  // namespace brelvox
