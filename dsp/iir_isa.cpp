#include "dsp/iir_isa.h"

namespace brelvox::BRELVOX_ISA_NS {

namespace {

template <int N>
constexpr IirKernels<N> MakeIirKernels() {
  IirKernels<N> k{};
  k.guardedOnePole = &GuardedIirOnePoleStereo64<N>;
  k.guardedCascade4 = &GuardedIirBiquadCascade4<N>;
  k.guardedCascade7 = &GuardedIirBiquadCascade7<N>;
  k.guardedCascade9 = &GuardedIirBiquadCascade9<N>;
  k.guardedQuadCascade = &GuardedIirQuadCascade<N>;
  k.guardedStereoCascade = &GuardedIirStereoCascade<N>;
  k.guardedStereoCascadeEq = &GuardedIirStereoCascadeEq<N>;
  k.guardedStereoCascadeWideband = &GuardedIirStereoCascadeWideband<N>;
  k.guardedQuadCascadeB9 = &GuardedIirQuadCascadeB9<N>;
  k.guardedQuadCascade128 = &GuardedIirQuadCascade128<N>;
  k.guardedStereoCascade6x128 = &GuardedIirStereoCascade6x128<N>;
  k.guardedBandSplit = &GuardedIirBandSplitLanes<4, N>;
  k.guardedBandSplitB = &GuardedIirBandSplitLanes<6, N>;
  k.guardedBandSplitC = &GuardedIirBandSplitLanes<8, N>;
  k.guardedBandSplitD = &GuardedIirBandSplitLanes<10, N>;
  k.guardedBandSplitE = &GuardedIirBandSplitLanes<12, N>;
  k.biquad = &BiquadStereo64<N>;
  k.biquadFromDouble = &BiquadStereo64FromDouble<N>;
  k.biquadFloat = &BiquadStereo64Float<N>;
  k.biquadStereo64Double = &BiquadStereo64Double<N>;
  k.biquadStereo64DoubleX3 = &BiquadStereo64DoubleX3<N>;
  k.biquadStereo64DoubleX4 = &BiquadStereo64DoubleX4<N>;
  k.cascade6 = &BiquadCascade6Stereo64<N>;
  k.cascade8 = &BiquadCascade8Stereo64<N>;
  k.storeFloatFrames = &StoreFloatFrames64<N>;
  k.biquadStereo128FromFloat = &BiquadStereo128FromFloat<N>;
  k.biquadStereo128Double = &BiquadStereo128Double<N>;
  k.biquadStereo128DoubleX6 = &BiquadStereo128DoubleX6<N>;
  k.biquadQuad64FromDouble = &BiquadQuad64FromDouble<N>;
  k.biquadQuad64FromFloat = &BiquadQuad64FromFloat<N>;
  k.biquadQuad64FromDoubleX2 = &BiquadQuad64FromDoubleX2<N>;
  k.biquadQuad128FromDouble = &BiquadQuad128FromDouble<N>;
  k.biquadQuad128FromFloat = &BiquadQuad128FromFloat<N>;
  k.biquadLaneSection6 = &BiquadLaneSection<6, N>;
  k.biquadLaneSection8 = &BiquadLaneSection<8, N>;
  k.biquadLaneSection10 = &BiquadLaneSection<10, N>;
  k.biquadLaneSection12 = &BiquadLaneSection<12, N>;
  return k;
}

}  // namespace

constinit const IirKernelTable kIirKernels BRELVOX_PER_CHUNK_SIZE(MakeIirKernels);

}  // namespace brelvox::BRELVOX_ISA_NS
