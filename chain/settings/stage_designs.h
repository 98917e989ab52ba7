// The filter designs and conversions that the stage settings share. Design
// code: it runs on the settings side at baseline, never per block.
#pragma once

#include <cstdint>

#include "dsp/biquad.h"

namespace brelvox {

// Damping constants, as the designs use them (not the closed forms).
inline constexpr double kCrossoverDampingC = 1.414227126;
inline constexpr double kButterworth4C1 = 0.765345172;
inline constexpr double kButterworth4C2 = 1.84774575;
// ln(100) / 96000: the one-pole coefficient reaching 99 % after t seconds.
inline constexpr double kLn100Per96k = 4.797052277070929e-05;

enum class SectionKind { kLowPass, kHighPass, kAllPass };

// One Butterworth-type section of damping c at the normalised frequency fn
// (f / 96000), K = tan(2 pi fn / 2), D = K^2 + c K + 1.
struct SectionCoeffs {
  double b0, b1, b2, a1, a2;
};
SectionCoeffs ButterworthSection(SectionKind kind, double fn, double c);
// The same with K given.
SectionCoeffs ButterworthSectionK(SectionKind kind, double k, double c);
// Both channels of record take the section.
void StoreSection(BiquadPairCoeffs& record, const SectionCoeffs& s);

// The twelfth-order Butterworth high-pass at f Hz (96 kHz) as six sections:
// the input and the output high-pass.
inline constexpr int kHighPass12Sections = 6;
void DesignHighPass12(BiquadCascadeCoeffs<kHighPass12Sections>& coeffs, double f);

// Crossover frequency in Hz to its normalised value, clamped to 20 Hz .. 0.45.
double NormaliseCrossover(double hz);
// Fourth-order Butterworth (two sections at the same K) at fn.
void DesignButterworth4(BiquadPairCoeffs (&sections)[2], SectionKind kind, double fn);

// 10^(db / 20).
double DbToLinear(double db);
// A rate in dB per second to a per-sample factor at 96 kHz (rising or falling).
double RatePerSample(double dbPerSecond, bool rising);
// 1 - exp(-ln 100 / (96000 t)).
double SmoothingCoeff(double seconds);
// The redesign test: true when value differs from the single-precision value
// designed last (an unordered comparison counts as a difference).
inline bool NeedsRedesign(double value, float designed) {
  const float v = static_cast<float>(value);
  return !(v == designed);
}

// MurmurHash2, 32 bits, seed 0xc70f6907.
uint32_t MurmurHash2(const void* data, int length, uint32_t seed = 0xc70f6907u);

}  // namespace brelvox
