// Copies of the stages' published meter records, for readers on the update
// side (the status read-out); the chain takes them under its lock.
#pragma once

#include "chain/stages/band_limiter.h"
#include "chain/stages/band_look_stage.h"
#include "chain/stages/band_section.h"
#include "chain/stages/drive_optimiser_stage.h"
#include "chain/stages/stereo_band_stage.h"
#include "chain/stages/stereo_enhancer.h"
#include "dsp/tone_fx.h"

namespace brelvox {

struct ChainMeterCopy {
  ToneFxMeters toneFx;
  StereoEnhancerReport stereoEnhancer;
  chain::FidelityRecord bandSplit;  // the split's and the combiner's band peaks and balance
  chain::BandExpanderReport bandExpander;
  chain::BandProcessReport bandProcess;
  StereoBandReport stereoLimit;
  StereoBandReport stereoClean;
  BandLookReport bandLook;
  chain::BandLimiterReport bandLimiter;
  chain::DriveOptimiserReport driveOptimiser;
};

}  // namespace brelvox
