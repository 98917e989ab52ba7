/*
 * Puts the final limiter's state at its start, connected to the given records.
 */
#include "chain/stages/limiter_stage.h"

namespace brelvox {

template <int N>
void LimiterStageStateInit(LimiterStageState<N>& state, const LimiterStageLinks<N>& links) {
  state = LimiterStageState<N>{};
  // Must follow the reset, which sets the links to null.
  state.links = links;
  state.mono = chain::MonoStepGainStart();
}

#define BRELVOX_LIMITER_STATE_INIT_(N) \
  template void LimiterStageStateInit<N>(LimiterStageState<N>&, const LimiterStageLinks<N>&);
// The template body is visible only here, so each chunk size is instantiated here.
BRELVOX_FOR_EACH_CHUNK_SIZE(BRELVOX_LIMITER_STATE_INIT_)
#undef BRELVOX_LIMITER_STATE_INIT_

}  // namespace brelvox
