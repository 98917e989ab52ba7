// The mono report of the chain in the form the AGC blocks read.
#pragma once

#include "chain/chain_records.h"
#include "dsp/agc_blocks.h"

namespace brelvox::BRELVOX_ISA_NS {

inline MonoDetectorState AgcMonoState(const MonoDetectReport& r) {
  return {r.monoAtEnd != 0, r.monoAtStart != 0, r.switchIndex};
}

}  // namespace brelvox::BRELVOX_ISA_NS
