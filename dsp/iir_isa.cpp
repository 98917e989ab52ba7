#include "dsp/iir_isa.h"

namespace brelvox::BRELVOX_ISA_NS {

namespace {

template <int N>
constexpr IirKernels<N> MakeIirKernels() {
  return {&GuardedIirOnePoleStereo64<N>, &GuardedIirBiquadCascade4<N>, &GuardedIirBiquadCascade7<N>,
          &GuardedIirBiquadCascade9<N>,  &BiquadStereo64<N>,           &BiquadStereo64FromDouble<N>,
          &BiquadStereo64Float<N>,       &BiquadCascade6Stereo64<N>,   &BiquadCascade8Stereo64<N>,
          &StoreFloatFrames64<N>};
}

}  // namespace

constinit const IirKernelTable kIirKernels BRELVOX_PER_CHUNK_SIZE(MakeIirKernels);

}  // namespace brelvox::BRELVOX_ISA_NS
