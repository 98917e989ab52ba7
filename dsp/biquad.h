// Biquad sections over interleaved lanes: coefficients and histories as
// five groups of per-lane values (a stereo pair, four lanes, or the lanes of
// a band split), and the state record of a guarded cascade.
#pragma once

#include <cstdint>

namespace brelvox {

// Coefficient slots of a section, in storage order. The feedback
// coefficients are stored negated.
enum BiquadSlot : int { kB2 = 0, kB1 = 1, kB0 = 2, kMinusA2 = 3, kMinusA1 = 4 };

// History slots, relative to the first frame of the next block: x[n-3],
// x[n-2], x[n-1], y[n-2], y[n-1]. kX3 is written and never read.
enum BiquadStateSlot : int { kX3 = 0, kX2 = 1, kX1 = 2, kY2 = 3, kY1 = 4 };

// One section over Lanes lanes: c[slot][lane].
template <class T, int Lanes>
struct BiquadSectionCoeffs {
  static constexpr int kLanes = Lanes;
  using Value = T;
  T c[5][Lanes];
};
// The history of one section, laid out like its coefficients: s[slot][lane].
template <class T, int Lanes>
struct BiquadSectionHistory {
  static constexpr int kLanes = Lanes;
  using Value = T;
  T s[5][Lanes];
};

// A stereo pair (lane 0 first channel, lane 1 second) and four lanes in
// double precision; float forms for the single-precision sections.
using BiquadPairCoeffs = BiquadSectionCoeffs<double, 2>;
using BiquadQuadCoeffs = BiquadSectionCoeffs<double, 4>;
using BiquadPairCoeffsFloat = BiquadSectionCoeffs<float, 2>;
template <int Lanes>
using BiquadLaneCoeffs = BiquadSectionCoeffs<float, Lanes>;

using BiquadPairState = BiquadSectionHistory<double, 2>;
using BiquadPairHistory = BiquadPairState;
using BiquadQuadHistory = BiquadSectionHistory<double, 4>;
using BiquadPairStateFloat = BiquadSectionHistory<float, 2>;
template <int Lanes>
using BiquadLaneHistory = BiquadSectionHistory<float, Lanes>;

// Coefficients of a cascade: its sections back to back, first section first.
template <class Coeffs, int Sections>
struct BiquadSections {
  Coeffs sections[Sections];
};
template <int Sections>
using BiquadCascadeCoeffs = BiquadSections<BiquadPairCoeffs, Sections>;
template <int Sections>
using BiquadCascadeCoeffsFloat = BiquadSections<BiquadPairCoeffsFloat, Sections>;

// State of a guarded cascade: the fault latch (set while a fault episode is
// open), then the section histories. Created all zero.
template <class History, int Sections>
struct GuardedIirState {
  uint8_t faultLatched;
  alignas(16) History sections[Sections];
};
template <int Sections>
using BiquadCascadeState = GuardedIirState<BiquadPairState, Sections>;
template <int Sections>
using BiquadCascadeStateFloat = GuardedIirState<BiquadPairStateFloat, Sections>;
template <int Sections>
using BiquadQuadCascadeState = GuardedIirState<BiquadQuadHistory, Sections>;
template <int Lanes>
using BandSplitSectionState = GuardedIirState<BiquadLaneHistory<Lanes>, 1>;

// Stores the section {b2, b1, b0, -a2, -a1} into the channels selected by
// mask (bit 0 first channel, bit 1 second); other channels keep their values.
void SetBiquadCoeffsStereo(int mask, BiquadPairCoeffs& record, double a2, double a1, double b2, double b1, double b0);

}  // namespace brelvox
