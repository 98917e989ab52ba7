// No allocation and no free on the audio thread of an instance: the global
// allocation functions count the calls made while the calling thread is
// marked as the audio thread, over ten seconds of chunks through the real
// chain with every auxiliary output on, enabled tracing and a host that
// delivers 44100 frames per second (so the rate warning is written too).
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <new>

#include "instance/instance_handle.h"
#include "tests/instance/processing_fixture.h"
#include "tests/instance/tracing_fixture.h"
#include "tests/support/log_capture.h"

// The replacements allocate with malloc and free with free; GCC's pairing
// check cannot see that through the inlined operators.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {
thread_local bool tAudioThread = false;
std::atomic<long> gAudioAllocations{0};
std::atomic<long> gAudioFrees{0};
void CountAllocation() {
  if (tAudioThread) gAudioAllocations.fetch_add(1, std::memory_order_relaxed);
}
void CountFree(void* p) {
  if (p && tAudioThread) gAudioFrees.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace

void* operator new(std::size_t size) {
  CountAllocation();
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void* operator new(std::size_t size, std::align_val_t align) {
  CountAllocation();
  const std::size_t a = static_cast<std::size_t>(align);
  if (void* p = std::aligned_alloc(a, (size + a - 1) / a * a)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t align) { return ::operator new(size, align); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  CountAllocation();
  return std::malloc(size ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return ::operator new(size, std::nothrow); }
void operator delete(void* p) noexcept {
  CountFree(p);
  std::free(p);
}
void operator delete[](void* p) noexcept { ::operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { ::operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { ::operator delete(p); }
void operator delete(void* p, std::align_val_t) noexcept { ::operator delete(p); }
void operator delete[](void* p, std::align_val_t) noexcept { ::operator delete(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { ::operator delete(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { ::operator delete(p); }

namespace brelvox {
namespace {

TEST(AllocationFreeAudio, TenSecondsOfChunks) {
  test::PrepareProcessTables();
  test::ProcessingHooksScope hooks;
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
  tAudioThread = true;
  ::operator delete(::operator new(16));
  tAudioThread = false;
  ASSERT_EQ(gAudioAllocations.exchange(0), 1);
  ASSERT_EQ(gAudioFrees.exchange(0), 1);

  // 10.5 s of chunks at 44100 frames per second, every other one planar.
  const long chunks = long(10.5 * 44100 / kN);
  for (long k = 0; k < chunks; ++k) {
    test::ProcessingHooksScope::now.store(int64_t(double(k) * kN * 1e9 / 44100));
    tAudioThread = true;
    if (k % 2 == 0)
      p.ProcessAudio(in, out);
    else
      p.ProcessAudioPlanar(inPlanes, outPlanes);
    tAudioThread = false;
  }
  EXPECT_EQ(gAudioAllocations.load(), 0);
  EXPECT_EQ(gAudioFrees.load(), 0);
  EXPECT_EQ(provider.Count(), 2 * chunks);
  test::LogCapture::FlushRing();
  EXPECT_EQ(capture.Count(kWarn, " Audio rate is "), 1);
}

}  // namespace
}  // namespace brelvox
