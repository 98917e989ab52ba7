/*
 * Turns limiter, clipper and MPX settings into the numbers the clip kernels read: filter sections,
 * residue taps, threshold and gain target. Running state is kept apart, so a settings change
 * leaves filter histories alone. InitChainMember32 must run before the first settings call,
 * because the cutoffs stored in the record decide whether filters are designed again.
 */
#include "dsp/final_clipper.h"

#include <cmath>
#include <complex>
#include <cstring>
#include <limits>

#include "params/param_tree.h"

namespace brelvox {

namespace {

// The prototype's sections: pole and zero (upper half-plane members), all
// with the same gain; band edge at a quarter of the prototype's rate.
struct PrototypeSection {
  double poleRe, poleIm, zeroRe, zeroIm;
};
constexpr PrototypeSection kPrototype[kEllipticSections] = {
    {0.3342552286229699, 0.2065897494512848, -0.943914506618775, 0.3301899516863508},
    {0.2396149328148532, 0.5527333316260836, -0.6385768982741367, 0.7695580192490902},
    {0.1282027318621358, 0.7703991966305815, -0.3664897594655763, 0.9304220849737307},
    {0.04844892828395651, 0.8880171293290056, -0.2119932961387013, 0.9772711202078207},
    {0.003779104742079851, 0.9496172742408669, -0.1368461704072693, 0.9905923105116781},
    {-0.01556735033035921, 0.9854232674115138, -0.1069415338270151, 0.9942653108414903},
};
constexpr double kPrototypeGain = 0.4541983714904623;

}  // namespace

double TransformedPrototypeAlpha(float f) {
  constexpr double kPi = 3.14159265358979323846;
  const double fd = f;
  // f = 0.25 gives 0, which leaves the prototype unmoved; f = 1/12 gives sin 30° / sin 60°, about
  // 0.577.
  return std::sin(kPi * (0.25 - fd)) / std::sin(kPi * (0.25 + fd));
}

void TransformedPrototypeDesign(BiquadCascadeCoeffs<kEllipticSections>& coeffs, float f, unsigned mask) {
  using Complex = std::complex<double>;
  const double a = TransformedPrototypeAlpha(f);
  for (int s = 0; s < kEllipticSections; ++s) {
    const Complex p(kPrototype[s].poleRe, kPrototype[s].poleIm);
    const Complex z(kPrototype[s].zeroRe, kPrototype[s].zeroIm);
    // z^-1 -> (z^-1 - a) / (1 - a z^-1) moves a point w to (w + a) / (1 + a w).
    const double g = kPrototypeGain * std::norm(1.0 + a * z) / std::norm(1.0 + a * p);
    const Complex zm = (z + a) / (1.0 + a * z);
    const Complex pm = (p + a) / (1.0 + a * p);
    // Each point stands for a conjugate pair, so its squared magnitude and minus twice its real
    // part are the real z^-2 and z^-1 coefficients. The denominator goes first, its leading 1
    // implied.
    SetBiquadCoeffsStereo(static_cast<int>(mask & 3u), coeffs.sections[s], std::norm(pm), -2.0 * pm.real(),
                          g * std::norm(zm), -2.0 * g * zm.real(), g);
  }
}

void SetResidueFilterCutoff(ResidueFilterRecord& record, float f, int32_t mode) {
  if (!(f == record.cutoff)) {
    record.cutoff = f;
    DesignSineTables(record.taps, f);
  }
  record.shapingMode = mode;
}

void InitChainMember32(ClipperSettingsRecord& record) {
  record.cutoff = 0.0f;
  record.threshold = 1.0f;
  record.targetGain = 0.0f;
  record.lowpass = {};
  for (ResidueFilterRecord* r : {&record.residueFilterA, &record.residueFilterB, &record.residueFilterC}) {
    r->shapingMode = 1;
    r->cutoff = 0.0f;
    for (float& t : r->taps) t = 0.0f;
    DesignHalfSampleInterpolator(r->interp);
  }
}

void ResetStageStates(BandLimitedClipperState& state) {
  state.gain = std::numeric_limits<float>::quiet_NaN();
  state.lowpassIn = {};
  state.lowpassOut = {};
  state.passA = {};
  state.passB = {};
  state.passC = {};
}

void BandLimitedClipperSettings(ClipperSettingsRecord& record, const LimiterParams& limiter,
                                const ClipperParams& clipper, const MpxParams& mpx) {
  const float f = limiter.bandwidth == kBandwidth16k ? kClipperCutoff16k : kClipperCutoff15k;
  // f is one of two nonzero constants, so the start value 0 forces a design on the first call.
  if (!(f == record.cutoff)) {
    record.cutoff = f;
    TransformedPrototypeDesign(record.lowpass, f, 3u);
  }
  const bool mpxClipsAll = mpx.mpxclip_on && mpx.mpxclipping >= 100.0;
  record.threshold = clipper.on && !mpxClipsAll ? 1.0f : 10.0f;
  float e = 0.0f;
  if (mpx.mpxclip_on && limiter.clippermode == kClipperModeLowPower) {
    // Drive 6, mpxclipping 50 and scale 4 give a reduction of 2, e = 4 and a gain of about 1.585.
    // In other modes e stays 0 and the gain is 1.
    const float reduction = static_cast<float>(mpx.mpxclipping) / 100.0f * static_cast<float>(mpx.mpxclipping_scale);
    e = static_cast<float>(limiter.drive) - reduction;
  }
  record.targetGain = static_cast<float>(std::pow(10.0, double(e) / 20.0));
  // Pass A has second-difference shaping built into its kernel, so mode 0 keeps the fourth
  // difference out of it; B and C get that through mode 1.
  SetResidueFilterCutoffA(record.residueFilterA, f, 0);
  SetResidueFilterCutoffB(record.residueFilterB, f, 1);
  SetResidueFilterCutoffC(record.residueFilterC, f, 1);
}

}  // namespace brelvox
