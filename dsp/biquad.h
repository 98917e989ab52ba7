// Stereo biquad sections: coefficients and states as (left, right) pairs.
#pragma once

#include <cstdint>

namespace brelvox {

// Coefficient slots of a section, in storage order. The feedback
// coefficients are stored negated.
enum BiquadSlot : int { kB2 = 0, kB1 = 1, kB0 = 2, kMinusA2 = 3, kMinusA1 = 4 };

// State slots, relative to the first frame of the next block. kX3 is written
// and never read.
enum BiquadStateSlot : int { kX3 = 0, kX2 = 1, kX1 = 2, kY2 = 3, kY1 = 4 };

// One stereo section: c[slot][channel].
struct BiquadPairCoeffs {
  double c[5][2];
};
struct BiquadPairState {
  double s[5][2];
};
struct BiquadPairCoeffsFloat {
  float c[5][2];
};
struct BiquadPairStateFloat {
  float s[5][2];
};

// Coefficients of a cascade: its sections back to back.
template <int Sections>
struct BiquadCascadeCoeffs {
  BiquadPairCoeffs sections[Sections];
};
template <int Sections>
struct BiquadCascadeCoeffsFloat {
  BiquadPairCoeffsFloat sections[Sections];
};

// State of a guarded cascade: the fault latch, then the section states.
template <int Sections>
struct BiquadCascadeState {
  uint8_t faultLatched;
  alignas(16) BiquadPairState sections[Sections];
};
template <int Sections>
struct BiquadCascadeStateFloat {
  uint8_t faultLatched;
  BiquadPairStateFloat sections[Sections];
};

// Stores the section {b2, b1, b0, -a2, -a1} into the channels selected by
// mask (bit 0 first channel, bit 1 second); other channels keep their values.
void SetBiquadCoeffsStereo(int mask, BiquadPairCoeffs& record, double a2, double a1, double b2, double b1, double b0);

}  // namespace brelvox
