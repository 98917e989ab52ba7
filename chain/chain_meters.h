// Copies of the stages' published meter records, for readers on the update
// side (the status read-out); the chain takes them under its lock.
#pragma once

#include "chain/stages/stereo_enhancer.h"
#include "dsp/tone_fx.h"

namespace brelvox {

struct ChainMeterCopy {
  ToneFxMeters toneFx;
  StereoEnhancerReport stereoEnhancer;
};

}  // namespace brelvox
