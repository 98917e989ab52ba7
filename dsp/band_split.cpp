/*
 * Turns crossover frequencies and stage settings into the biquad coefficients that the band-split
 * kernels read. The settings functions call DesignCrossover once per crossover, which computes one
 * set of low-pass, high-pass and allpass sections and spreads it over the lanes. The normalised
 * frequency stored in each record doubles as a cache key, so an unchanged setting costs no
 * tangent. Records start from the Make functions, whose key of -1 lies below the clamp range and
 * forces the first design.
 */
#include "dsp/band_split.h"

#include <cmath>

namespace brelvox {

namespace {

// The five coefficients (b2, b1, b0, -a2, -a1) of the three lane roles of
// one crossover.
struct CrossoverRoles {
  double lowPass[5];
  double highPass[5];
  double allPass[5];
};

// Clamps f / 96000 to 20 Hz .. 43.2 kHz; false when that is the stored value.
bool CrossoverChanged(float& stored, double frequency, double& normalised) {
  double fn = frequency / 96000.0;
  fn = fn < kCrossoverMinNormalised ? kCrossoverMinNormalised : fn;
  fn = fn > kCrossoverMaxNormalised ? kCrossoverMaxNormalised : fn;
  // The comparison is made in float because the key is stored as float; a change too small to
  // alter the float is ignored. On false, normalised stays unwritten, so callers must return
  // without reading it.
  if (static_cast<float>(fn) == stored) return false;
  stored = static_cast<float>(fn);
  normalised = fn;
  return true;
}

// Bilinear-transform design with k = tan(pi * normalised). At 0.25, k = 1, w = 3.414227, a1 = 0
// and a2 is about 0.1716. The allpass numerator is the denominator reversed, which equals the sum
// of the squared low-pass and squared high-pass.
CrossoverRoles CrossoverSections(double normalised) {
  const double k = std::tan(2.0 * M_PI * normalised * 0.5);
  const double k2 = k * k;
  const double w = k2 + kCrossoverDamping * k + 1.0;
  const double a1 = 2.0 * (k2 - 1.0) / w;
  const double a2 = (k2 - kCrossoverDamping * k + 1.0) / w;
  return {{k2 / w, 2.0 * k2 / w, k2 / w, -a2, -a1}, {1.0 / w, -2.0 / w, 1.0 / w, -a2, -a1}, {1.0, a1, a2, -a2, -a1}};
}

template <int W>
void SetLanes(BiquadLaneCoeffs<W>& c, int first, int count, const double (&role)[5]) {
  for (int slot = 0; slot < 5; ++slot)
    for (int l = first; l < first + count; ++l) c.c[slot][l] = static_cast<float>(role[slot]);
}

template <int Wide>
LaneCrossover<Wide> UndesignedLaneCrossover() {
  LaneCrossover<Wide> x{};
  x.normalised = -1.0f;
  return x;
}

QuadCrossover UndesignedQuadCrossover() {
  QuadCrossover x{};
  x.normalised = -1.0f;
  return x;
}

}  // namespace

void DesignCrossover(QuadCrossover& x, double frequency) {
  double fn;
  if (!CrossoverChanged(x.normalised, frequency, fn)) return;
  const CrossoverRoles r = CrossoverSections(fn);
  // Both sections get the same coefficients: two cascaded Butterworth sections make the
  // fourth-order slope.
  for (BiquadQuadCoeffs& section : x.sections)
    for (int slot = 0; slot < 5; ++slot) {
      section.c[slot][0] = section.c[slot][1] = r.lowPass[slot];
      section.c[slot][2] = section.c[slot][3] = r.highPass[slot];
    }
}

template <int Wide>
void DesignCrossover(LaneCrossover<Wide>& x, double frequency) {
  double fn;
  if (!CrossoverChanged(x.normalised, frequency, fn)) return;
  const CrossoverRoles r = CrossoverSections(fn);
  // For Wide = 12, lanes 0-7 are allpass, 8-9 low-pass and 10-11 high-pass. The narrow section
  // repeats only the split pair, since the matching allpass is already complete after one section.
  SetLanes(x.wide, 0, Wide - 4, r.allPass);
  SetLanes(x.wide, Wide - 4, 2, r.lowPass);
  SetLanes(x.wide, Wide - 2, 2, r.highPass);
  SetLanes(x.narrow, 0, 2, r.lowPass);
  SetLanes(x.narrow, 2, 2, r.highPass);
}

// The template body is visible only here, so each lane width used elsewhere needs its
// instantiation below.
template void DesignCrossover<6>(LaneCrossover<6>&, double);
template void DesignCrossover<8>(LaneCrossover<8>&, double);
template void DesignCrossover<10>(LaneCrossover<10>&, double);
template void DesignCrossover<12>(LaneCrossover<12>&, double);

BandSplitCoeffs3 MakeBandSplitCoeffs3() {
  BandSplitCoeffs3 c{};
  c.x1 = UndesignedQuadCrossover();
  c.x2 = UndesignedLaneCrossover<6>();
  return c;
}

BandSplitCoeffs6 MakeBandSplitCoeffs6() {
  BandSplitCoeffs6 c{};
  c.x1 = UndesignedQuadCrossover();
  c.x2 = UndesignedLaneCrossover<6>();
  c.x3 = UndesignedLaneCrossover<8>();
  c.x4 = UndesignedLaneCrossover<10>();
  c.x5 = UndesignedLaneCrossover<12>();
  return c;
}

SixBandStageCoeffs MakeSixBandStageCoeffs() {
  SixBandStageCoeffs c{};
  c.split = MakeBandSplitCoeffs6();
  return c;
}

void DesignThreeBandSplit(BandSplitCoeffs3& coeffs, bool enabled, bool matrix, const double (&freq)[2]) {
  coeffs.enabled = enabled;
  coeffs.matrix = matrix;
  DesignCrossover(coeffs.x1, freq[0]);
  DesignCrossover(coeffs.x2, freq[1]);
}

void DesignStageFilters(SixBandStageCoeffs& coeffs, const BandexpParams& bandexp, const BandprocessParams& bandprocess,
                        const SetupParams& setup, bool chainReady) {
  BandSplitCoeffs6& split = coeffs.split;
  split.enabled = (bandexp.on || bandprocess.on) && chainReady;
  split.matrix = setup.band_matricing;
  bool link = setup.preset_mode < kPresetModeVd5 ? setup.stereo_link : bandprocess.stereo_link;
  // Matricing forces the link on only for preset modes above kPresetModeKalmeric; it never turns a
  // link off.
  link = link || (setup.band_matricing && setup.preset_mode > kPresetModeKalmeric);
  split.stereoLink = link;
  DesignCrossover(split.x1, bandprocess.freq[0]);
  DesignCrossover(split.x2, bandprocess.freq[1]);
  DesignCrossover(split.x3, bandprocess.freq[2]);
  DesignCrossover(split.x4, bandprocess.freq[3]);
  DesignCrossover(split.x5, bandprocess.freq[4]);
  coeffs.listen = bandprocess.listen;
  coeffs.fidelityOn = bandprocess.fidelity_on;
  // With fidelity_speed = 1 this is about 0.000048, and (1 - value) to the power 96000 leaves 1
  // percent.
  coeffs.fidelitySmoothing = static_cast<float>(1.0 - std::exp(-std::log(100.0) / (96000.0 * bandprocess.fidelity_speed)));
  // Percent becomes a factor on both lanes of a band: 50 for band 3 puts 0.5 in entries 6 and 7.
  for (int b = 0; b < kBandCount; ++b)
    coeffs.fidelity[2 * b] = coeffs.fidelity[2 * b + 1] = static_cast<float>(bandprocess.fidelity[b] / 100.0);
  coeffs.scale = 20.0f;
  coeffs.flag = 1;
}

}  // namespace brelvox
