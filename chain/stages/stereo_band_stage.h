// The stereo band limiter and the stereo band cleaner: on the six-band block
// each band becomes a sum and a difference lane (or is taken as mid and side
// when the bands are matrixed already), and every lane is held under its
// threshold by a gain that follows its half-wave peak envelope. The limiter
// falls at an attack rate and removes a lane whose threshold is switched
// off; the cleaner falls at once, links each band's two envelopes and drives
// a switched-off lane toward 0. Only the difference lanes have thresholds of
// their own; the sum lanes stay at gain 1.0.
#pragma once

#include <cstdint>

#include "chain/settings/stereo_band_settings.h"
#include "core/isa.h"
#include "dsp/band_block.h"
#include "dsp/band_meter.h"
#include "dsp/chunk_table.h"

namespace brelvox {

struct StereoBandState {
  // Half-wave peak envelope per lane (sign, current and previous peak).
  float sign[kBandRecordFloats];
  float peak[kBandRecordFloats];
  float previousPeak[kBandRecordFloats];
  float gain[kBandRecordFloats];
  uint8_t laneWasOff[kBandRecordFloats];
  BandTroughMeterState meter;
};
// Gains 1.0, envelopes 0, meters at rest.
StereoBandState StereoBandStateStart();

// The gain-reduction meters of the lanes (trough and held trough).
struct StereoBandReport {
  BandMeterRecord gain;
};
StereoBandReport StereoBandReportIdle();

// The gain floor of a lane that is not switched off: -50 dB.
inline constexpr float kStereoBandGainFloor = 0.0031622776f;

template <int N>
struct StereoBandKernels {
  void (*limit)(BandBlock<N>& out, StereoBandState& state, const BandBlock<N>& in, const StereoBandSettings& s,
                StereoBandReport& report);
  void (*clean)(BandBlock<N>& out, StereoBandState& state, const BandBlock<N>& in, const StereoBandSettings& s,
                StereoBandReport& report);
};
using StereoBandKernelTable = PerChunkSize<StereoBandKernels>;

}  // namespace brelvox

BRELVOX_DECLARE_ISA_TABLE(brelvox::StereoBandKernelTable, kStereoBandKernels)
