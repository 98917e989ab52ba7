// The whole chain gives the same output bytes in every build this CPU runs,
// for the small and the large chunks, through both clip paths, a settings
// change, an operate fade and an invalid chunk.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/chain/chain_test_util.h"
#include "tests/chain/test_owner.h"
#include "tests/support/cross_build.h"
#include "tests/support/sanitizer_build.h"

namespace brelvox {
namespace {

using test::Bytes;

class ChainCrossBuild : public test::CrossBuildTest {};

Bytes RunChain(IsaBuild build, int n, int clipperMode) {
  test::PrepareBuild(build);
  test::TestOwner owner;
  owner.params.limiter.clippermode = clipperMode;
  owner.settings.gain.in = 12.0;
  owner.settings.r128.on = true;
  // The band limiter (in kalm, until the mode change) with matrix and
  // fidelity, and the drive optimiser with its side-chain equaliser.
  owner.params.bandlim.on = true;
  owner.params.setup.band_matricing = true;
  owner.params.bandlim.base_thres = {-6, -9, -12};
  owner.params.optidrive.on = true;
  owner.params.optidrive.threshold = -6;
  owner.params.optidrive.eq_on[1] = true;
  owner.params.optidrive.eq_gain[1] = 6;
  owner.params.bandexp.on = true;
  owner.params.bandprocess.on = true;
  owner.params.stereofx.on = owner.params.stereofx.lim_on = owner.params.stereofx.clean_on = true;
  owner.params.stereofx.lim_threshold = {20, 100, 60, 40, 80, 95};
  owner.params.bandlook.on = owner.params.bandlook.fidelity_on = true;
  // Tone effects with their equaliser and dynamic bass, a wide stereo
  // enhancer and the parametric equaliser.
  owner.params.tonefx.eq_gain[0] = 4.0;
  owner.params.tonefx.bass_fix_mode = false;
  owner.params.stereofx.enh_width = 60.0;
  owner.params.parameq.eq_freq[1] = 1000.0;
  owner.params.parameq.eq_gain[1] = -5.0;
  owner.Create(n, build);
  owner.ApplyAll();
  // One second; a third under the sanitizers.
  const int chunks = int(test::FullOrSanitized(48000, 16000)) / n;
  std::vector<float> in = test::ProgrammeNoise(size_t(n) * chunks, 0.25f, 21);
  in[2 * n * (chunks / 2) + 3] = NAN;
  std::vector<float> out(in.size());
  for (int k = 0; k < chunks; ++k) {
    if (k == chunks / 4) {
      owner.params.setup.hp_freq = 80.0;
      owner.params.setup.preset_mode = kPresetModeVd5;
      owner.settings.stereo_gen.preemph = 2;
      owner.params.setup.band_matricing = true;
      owner.ApplyChanged();
    }
    if (k == chunks / 3) owner.SetOperate(false);
    if (k == chunks / 3 + 40) owner.SetOperate(true);
    owner.Chain().Process(in.data() + 2 * n * k, out.data() + 2 * n * k);
  }
  return test::BytesOf(out);
}

TEST_P(ChainCrossBuild, WholeChainSameBytes) {
  for (int n : {32, 240, 256})
    for (int mode : {kClipperModeHighPower, kClipperModeLowPower}) {
      SCOPED_TRACE(::testing::Message() << "N " << n << " clipper mode " << mode);
      ExpectSameAsBaseline([&](IsaBuild build) { return RunChain(build, n, mode); });
    }
}

BRELVOX_CROSS_BUILD_SUITE(ChainCrossBuild);

}  // namespace
}  // namespace brelvox
