// Every factory preset through the whole chain gives the same audio, MPX and
// FM bytes in every build this CPU runs. The presets set the stage modes the
// defaults leave alone (clipper kinds, high-band limiter kinds, look-ahead
// lengths, the preset modes); the stereo mode, pre-emphasis and chunk size
// rotate with the preset so each of their values is run too.
#include <gtest/gtest.h>

#include <iterator>

#include "presets/factory_presets.h"
#include "tests/chain/chain_test_util.h"
#include "tests/chain/test_owner.h"
#include "tests/support/cross_build.h"
#include "tests/support/sanitizer_build.h"

namespace brelvox {
namespace {

using test::Bytes;

class FactoryPresetCrossBuild : public test::CrossBuildTest {};

constexpr int kChunkSizes[] = {32, 48, 64, 128, 240, 256};

Bytes RunPreset(IsaBuild build, size_t index) {
  const int n = kChunkSizes[index % std::size(kChunkSizes)];
  test::PrepareBuild(build);
  test::TestOwner owner;
  owner.params = FactoryPresetAt(index).params;
  owner.settings.gain.in = 6.0;
  owner.settings.stereo_gen.mode = int32_t(index % 5);
  owner.settings.stereo_gen.preemph = int32_t(index % 3);
  owner.mpx.assign(4 * n, 0.0f);
  owner.fm.assign(4 * n, 0.0f);
  owner.Create(n, build);
  owner.ApplyAll();
  const int chunks = int(test::FullOrSanitized(9600, 3200)) / n;
  const std::vector<float> in = test::ProgrammeNoise(size_t(n) * chunks, 0.3f, 7 + uint32_t(index));
  std::vector<float> out(2 * n);
  Bytes bytes;
  for (int k = 0; k < chunks; ++k) {
    owner.Chain().Process(in.data() + 2 * n * k, out.data());
    for (const std::vector<float>* block : {&out, &owner.mpx, &owner.fm}) {
      const Bytes part = test::BytesOf(*block);
      bytes.insert(bytes.end(), part.begin(), part.end());
    }
  }
  return bytes;
}

TEST_P(FactoryPresetCrossBuild, EveryPresetSameBytes) {
  for (size_t i = 0; i < kFactoryPresetCount; ++i) {
    SCOPED_TRACE(FactoryPresetAt(i).info.name);
    ExpectSameAsBaseline([&](IsaBuild build) { return RunPreset(build, i); });
  }
}

BRELVOX_CROSS_BUILD_SUITE(FactoryPresetCrossBuild);

}  // namespace
}  // namespace brelvox
