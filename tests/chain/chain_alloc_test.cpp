// No allocation and no free on the audio thread: the global allocation
// functions count calls made while the calling thread is marked as the audio
// thread, during ten seconds of audio with settings passes between every few
// chunks (filter redesigns, delay changes, mode and clip-path changes).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "tests/chain/chain_test_util.h"
#include "tests/chain/test_owner.h"

// The replacements allocate with malloc and free with free; GCC's pairing
// check cannot see that through the inlined operators.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {
thread_local bool tAudioThread = false;
std::atomic<long> gAudioAllocations{0};
void Count() {
  if (tAudioThread) gAudioAllocations.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace

void* operator new(std::size_t size) {
  Count();
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void* operator new(std::size_t size, std::align_val_t align) {
  Count();
  const std::size_t a = static_cast<std::size_t>(align);
  if (void* p = std::aligned_alloc(a, (size + a - 1) / a * a)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t align) { return ::operator new(size, align); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  Count();
  return std::malloc(size ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return ::operator new(size, std::nothrow); }
void operator delete(void* p) noexcept {
  if (p) Count();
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

TEST(AudioThread, NeverAllocates) {
  test::PrepareBuild(SelectedBuild());
  constexpr int kN = 64;
  test::TestOwner owner;
  owner.fm.resize(4 * kN);
  owner.dmpx.resize(4 * kN);
  owner.params.bandexp.on = true;
  owner.params.bandprocess.on = true;
  owner.params.stereofx.on = owner.params.stereofx.lim_on = owner.params.stereofx.clean_on = true;
  owner.params.bandlook.on = owner.params.bandlook.fidelity_on = true;
  owner.Create(kN);
  owner.ApplyAll();
  const int chunks = 48000 * 10 / kN;
  const std::vector<float> in = test::ProgrammeNoise(size_t(kN) * 500, 0.2f, 8);
  std::vector<float> out(2 * kN);
  // The counter counts: one allocation on the marked thread shows.
  tAudioThread = true;
  ::operator delete(::operator new(16));
  tAudioThread = false;
  ASSERT_EQ(gAudioAllocations.exchange(0), 2);
  for (int k = 0; k < chunks; ++k) {
    if (k % 5 == 0) {
      const int pass = k / 5;
      owner.settings.gain.in = (pass % 7) - 3.0;
      owner.settings.gain.out = -(pass % 3);
      owner.params.setup.hp_freq = 20.0 + pass % 50;
      owner.params.setup.hp_on = pass % 11 != 0;
      owner.params.setup.preset_mode = pass % 5;
      owner.params.limiter.clippermode = pass % 2;
      owner.settings.delay.fm_on = pass % 3 != 0;
      owner.settings.delay.fm_delay = 0.5 * (pass % 9);
      owner.settings.delay.mpx_on = pass % 4 != 0;
      owner.settings.delay.mpx_delay = 0.25 * (pass % 13);
      owner.settings.stereo_gen.preemph = pass % 3;
      owner.settings.r128.on = pass % 6 < 3;
      owner.params.setup.band_matricing = pass % 4 == 1;
      owner.params.bandprocess.freq[2] = 1000.0 + 10.0 * (pass % 8);
      owner.params.bandprocess.listen = pass % 9 == 0 ? 3 : 0;
      owner.params.stereofx.lim_threshold[1] = pass % 3 == 0 ? 100.0 : 50.0;
      owner.params.bandlook.latency = 0.5 + 0.25 * (pass % 7);
      owner.params.bandlook.fidelity_on = pass % 5 != 0;
      owner.SetOperate(pass % 100 < 70);
      owner.ApplyChanged();
    }
    tAudioThread = true;
    owner.Chain().Process(in.data() + 2 * kN * (k % 500), out.data());
    tAudioThread = false;
  }
  EXPECT_EQ(gAudioAllocations.load(), 0);
}

}  // namespace
}  // namespace brelvox
