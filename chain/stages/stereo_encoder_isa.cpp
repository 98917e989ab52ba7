/*
 * Fills the table of clipper kernels for this build, pairing the whole clipper with its composite
 * filter for each chunk size.
 */
#include "chain/stages/stereo_encoder_isa.h"

namespace brelvox::BRELVOX_ISA_NS {

namespace {

template <int N>
constexpr chain::MpxClipKernels<N> MakeMpxClipKernels() {
  return {&MpxClip<N>, &PartitionedFirMono<4 * N, chain::kCompositeTaps>};
}

}  // namespace

constinit const chain::MpxClipKernelTable kMpxClipKernels BRELVOX_PER_CHUNK_SIZE(MakeMpxClipKernels);

}  // namespace brelvox::BRELVOX_ISA_NS
