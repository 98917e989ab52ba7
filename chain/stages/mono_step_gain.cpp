/*
 * Supplies the neutral start: unity gain at a period's first frame.
 */
#include "chain/stages/mono_step_gain.h"

namespace brelvox::chain {

MonoStepGainState MonoStepGainStart() { return {1.0f, 1.0f, 1.0f, 1.0f, 0}; }

}  // namespace brelvox::chain
