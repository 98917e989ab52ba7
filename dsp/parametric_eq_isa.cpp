/*
 * Runs the equaliser stage on one block: a plain copy while inactive, otherwise the four-section
 * cascade over both channels.
 */
#include <cstring>

#include "dsp/iir_isa.h"
#include "dsp/parametric_eq.h"

namespace brelvox::BRELVOX_ISA_NS {

namespace {

template <int N>
void ParametricEqBlock(StereoBlock<N>& out, const StereoBlock<N>& in, ParametricEqState& state,
                       const ParametricEqSettingsRecord& s) {
  if (!s.eq.active) {
    state.wasActive = false;
    out = in;
    return;
  }
  // The filter memory is not updated during bypass, so the first active block starts from zeroed
  // sections, not old signal.
  if (!state.wasActive) std::memset(&state.eq.sections, 0, sizeof state.eq.sections);
  state.wasActive = true;
  GuardedIirStereoCascadeEq<N>(out, in, state.eq, s.eq.coeffs.sections);
}

template <int N>
constexpr ParametricEqKernels<N> MakeParametricEqKernels() {
  return {&ParametricEqBlock<N>};
}

}  // namespace

constinit const ParametricEqKernelTable kParametricEqKernels BRELVOX_PER_CHUNK_SIZE(MakeParametricEqKernels);

}  // namespace brelvox::BRELVOX_ISA_NS
