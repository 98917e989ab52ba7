/*
 * Turns parameters in decibels, seconds and milliseconds into the linear factors, coefficients and
 * sample counts of the gain settings, and designs a high-pass. SetAgcBand fills the two lanes of
 * one band and SetAgcCommon the fields all bands share; they write different fields, so their
 * order does not matter.
 */
#include "dsp/agc_blocks.h"

#include <algorithm>
#include <cmath>

#include "params/param_tree.h"

namespace brelvox {

namespace {

constexpr double kRate = 96000.0;

double DbToLinear(double db) { return std::pow(10.0, db / 20.0); }

}  // namespace

// After seconds * 96000 steps 1 percent of a difference is left. expm1 keeps the digits that 1 -
// exp(x) would lose for tiny x: one second gives about 4.8e-5.
double AgcAverageCoeff(double seconds) { return -std::expm1(-std::log(100.0) / (seconds * kRate)); }

template <int Bands>
void SetAgcBand(AgcGainSettings<Bands>& s, int band, const AgcBandParams& p, const AgcCommonParams& common) {
  // The stop is taken as at least 0.01 above the start, which keeps the divisor positive and the
  // scale at most about 100.
  const double autoattScale = 1.0 / (std::max(p.autoattStop, p.autoattStart + 0.01) - p.autoattStart);
  for (int l = 2 * band; l < 2 * band + 2; ++l) {
    s.gateLevel[l] = float(DbToLinear(p.gate));
    s.threshold[l] = float(DbToLinear(p.threshold));
    s.exponent[l] = float(p.ratio / 100.0);
    s.deadBandUp[l] = float(DbToLinear(p.brelvox));
    s.deadBandDown[l] = float(DbToLinear(-p.brelvox));
    s.attackFactor[l] = float(DbToLinear(-p.attack / kRate));
    s.releaseFactor[l] = float(DbToLinear(p.release / kRate));
    s.sustain[l] = int32_t(std::trunc(p.sustain * kRate / 1000.0));
    s.attackSpeed[l] = float(p.attack);
    s.autoattStart[l] = float(p.autoattStart);
    s.autoattScale[l] = float(autoattScale);
    s.autoattRange[l] = float(p.autoattMax - p.attack);
    s.gainAverageCoeff[l] = float(AgcAverageCoeff(p.avgSpeedGain));
    s.inputAverageCoeff[l] = float(AgcAverageCoeff(p.avgSpeedIn));
    s.referenceCoeff[l] = float(AgcAverageCoeff(p.refSpeedIn));
  }
  // The voice factor covers the whole offset in changespeed seconds (at
  // least 0.1 s), one step per control period.
  const double perPoint = common.changespeed < 0.1 ? 0.01 : (1.0 / common.changespeed) * 96.0 / kRate;
  // With 6 dB and 2 s, perPoint is 0.0005 and the step 0.003 dB, so 2000 control periods of 1 ms
  // cover the offset. The floor of 0.1 dB keeps the factors moving when voicethres is 0.
  const double step = std::max(std::fabs(p.voicethres), 0.1) * perPoint;
  s.voiceTarget[band] = common.smoothagcOn ? float(DbToLinear(p.voicethres)) : 1.0f;
  s.voiceUp[band] = float(DbToLinear(step));
  s.voiceDown[band] = float(DbToLinear(-step));
}

template <int Bands>
void SetAgcCommon(AgcGainSettings<Bands>& s, const AgcCommonParams& c) {
  s.gateOn = c.gateOn;
  s.autoattMode = c.autoattMode;
  s.autoattSym = c.autoattSym;
  s.smoothCount = c.smoothagcOn ? std::clamp(c.smoothAgc, 1, 6) : 1;
  // The upper limit equals kAgcDetectorHistory, the number of rows in a detector's history.
  s.detector = {c.detectorLink, std::clamp(c.nbperiod, 1, 10)};
  s.peakMode = c.peakMode;
}

template void SetAgcBand<1>(AgcGainSettings<1>&, int, const AgcBandParams&, const AgcCommonParams&);
template void SetAgcBand<2>(AgcGainSettings<2>&, int, const AgcBandParams&, const AgcCommonParams&);
template void SetAgcCommon<1>(AgcGainSettings<1>&, const AgcCommonParams&);
template void SetAgcCommon<2>(AgcGainSettings<2>&, const AgcCommonParams&);

void DesignAgcHighPass(BiquadCascadeCoeffs<2>& record, double freq) {
  // The tangent compensates for the frequency warping of the bilinear transform.
  const double k = std::tan(M_PI * freq / kRate);
  const double k2 = k * k;
  const double c[2] = {0.765345172, 1.84774575};
  for (int s = 0; s < 2; ++s) {
    const double a0 = k2 + c[s] * k + 1.0;
    SetBiquadCoeffsStereo(3, record.sections[s], (k2 + 1.0 - c[s] * k) / a0, 2.0 * (k2 - 1.0) / a0, 1.0 / a0, -2.0 / a0,
                          1.0 / a0);
  }
}

}  // namespace brelvox
