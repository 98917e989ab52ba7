// No allocation and no free on the audio thread: the global allocation
// functions count calls made while the calling thread is marked as the audio
// thread, during ten seconds of audio (two under the sanitizers) with settings
// passes between every few chunks (filter redesigns, delay changes, mode and
// clip-path changes).
#include <gtest/gtest.h>

#include <vector>

#include "tests/chain/chain_test_util.h"
#include "tests/chain/test_owner.h"
#include "tests/support/audio_thread_allocations.h"
#include "tests/support/sanitizer_build.h"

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
  const int chunks = int(48000 * test::FullOrSanitized(10, 2) / kN);
  const std::vector<float> in = test::ProgrammeNoise(size_t(kN) * 500, 0.2f, 8);
  std::vector<float> out(2 * kN);
  // The counter counts: one allocation on the marked thread shows.
  test::MarkAudioThread(true);
  ::operator delete(::operator new(16));
  test::MarkAudioThread(false);
  ASSERT_EQ(test::AudioThreadAllocations() + test::AudioThreadFrees(), 2);
  test::ResetAudioThreadCounts();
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
      owner.params.tonefx.eq_gain[1] = pass % 3;
      owner.params.tonefx.bass_freq = 60.0 + pass % 40;
      owner.params.tonefx.bass_fix_mode = pass % 2 == 0;
      owner.params.stereofx.enh_width = 20.0 * (pass % 4);
      owner.params.parameq.eq_gain[2] = pass % 4 - 1.0;
      owner.params.bandlim.on = pass % 4 != 1;
      owner.params.bandlim.freq[0] = 100.0 + pass % 40;
      owner.params.bandlim.listen = pass % 7 == 3 ? 2 : 0;
      owner.params.optidrive.on = pass % 3 != 2;
      owner.params.optidrive.latency = 0.5 + pass % 5;
      owner.params.optidrive.eq_on[0] = pass % 2 == 0;
      owner.params.optidrive.eq_gain[0] = 3.0 + pass % 4;
      owner.params.setup.band_matricing = pass % 4 == 1;
      owner.params.bandprocess.freq[2] = 1000.0 + 10.0 * (pass % 8);
      owner.params.bandprocess.listen = pass % 9 == 0 ? 3 : 0;
      owner.params.stereofx.lim_threshold[1] = pass % 3 == 0 ? 100.0 : 50.0;
      owner.params.bandlook.latency = 0.5 + 0.25 * (pass % 7);
      owner.params.bandlook.fidelity_on = pass % 5 != 0;
      owner.SetOperate(pass % 100 < 70);
      owner.ApplyChanged();
    }
    test::MarkAudioThread(true);
    owner.Chain().Process(in.data() + 2 * kN * (k % 500), out.data());
    test::MarkAudioThread(false);
  }
  EXPECT_EQ(test::AudioThreadAllocations(), 0);
  EXPECT_EQ(test::AudioThreadFrees(), 0);
}

}  // namespace
}  // namespace brelvox
