#include "dsp/highband.h"

#include "core/aligned.h"

namespace brelvox {

void ReleaseHighBandFilters(HighBandFilterArray& filters) {
  for (int i = kHighBandFilterCount - 1; i >= 0; --i) {
    HighBandFilter& filter = filters[i];
    AlignedFree64(filter.cosineTaps);
    AlignedFree64(filter.sineTaps);
    filter = HighBandFilter{};
  }
}

namespace {

// Baseline code releases every build's array at unload.
struct ReleaseAtUnload {
  ~ReleaseAtUnload() {
    for (int b = kIsaBuildCount - 1; b >= 0; --b)
      ReleaseHighBandFilters(*BRELVOX_ISA_TABLE(kHighBandFilters, static_cast<IsaBuild>(b)));
  }
} g_releaseAtUnload;

}  // namespace

}  // namespace brelvox
