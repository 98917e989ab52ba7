// The drive optimiser stage of the chain is the drive optimiser block of
// dsp/ (drive ramp, side-chain equaliser, look-ahead limiter) on the block
// after the 22 kHz low-pass; this is its published meter record.
#pragma once

namespace brelvox::chain {

// The limiter's gain meter: gain L, R, held L, R (1 = no reduction).
struct DriveOptimiserReport {
  float gain[4] = {1.0f, 1.0f, 1.0f, 1.0f};
};

}  // namespace brelvox::chain
