/*
 * Designs the stereo encoder's constant tables and turns parameters into the levels, gains and
 * filter pointers its process reads. DesignMpxStageTables builds the carriers, low-passes and
 * composite filters; ApplyMpxSettings derives a settings record on them and has SelectMpxFilterSet
 * choose the clipper's filter. The record holds plain pointers into the tables, so their owner
 * must keep them alive while the record is in use. Levels are fractions of full scale, 1.0 being
 * 75 kHz deviation, and the programme gain is what pilot and RDS leave free.
 */
#include "chain/stages/stereo_encoder.h"

#include <algorithm>
#include <cmath>

#include "dsp/kaiser_design.h"
#include "params/param_tree.h"
#include "params/settings.h"

namespace brelvox::chain {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kMpxRate = 192000.0;
constexpr double kCompositeBeta = 8.0;

// The first halves of the two fixed symmetric low-passes.
constexpr float kDecoderLowpassHalf[20] = {
    6.0869563e-05f, 0.0001146975f, -0.00011799727f, -0.00069586909f, -0.00076511811f, 0.00083620165f,
    0.0032251438f,  0.0025517372f, -0.0036855431f,  -0.010201571f,   -0.0058146054f,  0.012185412f,
    0.02605265f,    0.010022693f,  -0.035195358f,   -0.063295312f,   -0.013696744f,   0.12421903f,
    0.27992868f,    0.34850007f};
constexpr float kInterpolationHalf[17] = {
    -0.0011523302f, -0.002885205f, -0.0037007779f, -0.0022918833f, 0.0028747502f, 0.0097260792f,
    0.013997043f,   0.0097767832f, -0.0050175479f, -0.025827037f,  -0.040054597f, -0.032506682f,
    0.006938111f,   0.07515195f,   0.15440005f,    0.21798159f,    0.24234872f};

template <int Taps, int Half>
void Mirror(const float (&half)[Half], float (&taps)[Taps]) {
  // An odd length with one centre tap: 20 values give 39 taps, and i = 19 writes the centre twice
  // with the same value.
  static_assert(Taps == 2 * Half - 1);
  for (int i = 0; i < Half; ++i) taps[i] = taps[Taps - 1 - i] = half[i];
}

// 2 f sinc(2 f t): the ideal low-pass of cut-off f (fraction of the rate).
double IdealLowpass(double f, double t) {
  // The limit at the centre tap, where the quotient below would be 0 / 0.
  if (t == 0.0) return 2.0 * f;
  return std::sin(2.0 * kPi * f * t) / (kPi * t);
}

}  // namespace

StereoEncoderSettings StereoEncoderSettingsStart() {
  StereoEncoderSettings s{};
  s.pilotStep = s.audioStep = s.rdsStep = 1.0f;
  s.clipper.passGain[0] = 1.0f;
  s.clipper.bound = 1.0f;
  return s;
}

void DesignCompositeFilter(float (&taps)[kCompositeTaps], double lowEdge, double bandLow, double bandHigh) {
  constexpr int kCentre = (kCompositeTaps - 1) / 2;
  const double i0 = BesselI0(kCompositeBeta);
  // Exactly symmetric: the clipper sums the taps in pairs.
  for (int n = 0; n <= kCentre; ++n) {
    const double t = n - kCentre;
    const double r = t / kCentre;
    // Kaiser window, 1 at the centre; the max keeps rounding at the ends from putting a negative
    // value under the root.
    const double w = BesselI0(kCompositeBeta * std::sqrt(std::max(0.0, 1.0 - r * r))) / i0;
    double h = IdealLowpass(lowEdge / kMpxRate, t);
    // A band is the difference of two low-passes; the mono kind passes 0, 0 and gets the low band
    // alone.
    if (bandHigh > bandLow) h += IdealLowpass(bandHigh / kMpxRate, t) - IdealLowpass(bandLow / kMpxRate, t);
    taps[n] = taps[kCompositeTaps - 1 - n] = static_cast<float>(h * w);
  }
}

std::shared_ptr<const MpxStageTables> DesignMpxStageTables() {
  auto tables = std::make_shared<MpxStageTables>();
  CarrierTable& c = tables->carriers;
  c.v[0][0] = 1.0f;
  c.v[1][0] = -8.742278e-08f;
  c.v[2][0] = -1.0f;
  c.v[3][0] = -1.0f;
  for (int i = 1; i < kCarrierEntries; ++i) {
    // The angle is rounded to float before it is widened, so all four lanes are taken from the
    // same rounded angle.
    const float x = static_cast<float>(i) * 0.62177354f + 1.5707964f;
    const double xd = x;
    c.v[0][i] = static_cast<float>(std::sin(xd));
    c.v[1][i] = static_cast<float>(std::sin(2.0 * xd));
    c.v[2][i] = static_cast<float>(std::cos(2.0 * xd));
    c.v[3][i] = static_cast<float>(std::sin(3.0 * xd));
  }
  // 3648 entries are 3648 * 19 / 192 = 361 whole pilot periods, so the repeated run joins on
  // without a phase jump.
  for (float* lane : c.v)
    for (int i = kCarrierEntries; i < kCarrierEntries + kMaxBlockFrames192; ++i) lane[i] = lane[i - kCarrierEntries];
  Mirror(kDecoderLowpassHalf, tables->decoderLowpass);
  float lowpass33[kInterpolationTaps];
  Mirror(kInterpolationHalf, lowpass33);
  for (int i = 0; i < kInterpolationTaps; ++i) {
    // Each interpolated value meets only every fourth tap, and the 33 taps sum to about 1, so the
    // factor 4 restores the level.
    tables->interpolate[i] = 4.0f * lowpass33[kInterpolationTaps - 1 - i];
    tables->combine[i] = lowpass33[i];
  }
  // -6 dB edges in Hz: low band end, subcarrier band start and end.
  constexpr double kEdges[2][3][3] = {{{15000, 23500, 53750}, {15000, 23500, 40000}, {15000, 0, 0}},
                                      {{16000, 22250, 53750}, {16000, 22500, 39500}, {15750, 0, 0}}};
  for (int set = 0; set < 2; ++set)
    for (int kind = 0; kind < 3; ++kind) {
      DesignCompositeFilter(tables->composite[set][kind], kEdges[set][kind][0], kEdges[set][kind][1],
                            kEdges[set][kind][2]);
      // The spectra are taken from the finished taps and must be renewed with them, as the clipper
      // filters with the spectra.
      SetFirPairSpectra(tables->compositeSpectra[set][kind], tables->composite[set][kind]);
    }
  FillMpxSpectrumWindow(tables->window);
  return tables;
}

// Scans the period in tenths of a degree, with the RDS at either sign because its symbols are.
// Pilot 0.09 and RDS 0.04 peak together at 90 degrees, where sin 3u is -1: 0.13, so the gain is
// 0.87.
float MpxAudioGain(float pilot, float rds) {
  float peak = 0.0f;
  for (int i = 1; i <= 3599; ++i) {
    const float u = static_cast<float>(2.0 * kPi * i / 3600.0);
    const float p = pilot * std::sin(u);
    const float r = rds * std::sin(3.0f * u);
    peak = std::max({peak, std::fabs(p - r), std::fabs(p + r)});
  }
  return 1.0f - peak;
}

float MpxEmbeddedPilotBound(float pilot, float rds, float audioGain) {
  if (rds <= 0.0f || audioGain <= 0.0f) return 1.0f;
  // A margin of a few float roundings of the sum below full scale.
  constexpr double kMargin = 1.0 / (1 << 20);
  // Pilot 0.09, RDS 0.04 and gain 0.96 leave 1 - (0.0036 + 0.04) = 0.9564, and 0.9564 / 0.96 gives
  // a bound of about 0.99625.
  const double room = MpxAudioGain((1.0f - audioGain) * pilot, rds);
  return static_cast<float>(std::min(1.0, room / audioGain - kMargin));
}

void SelectMpxFilterSet(const ParamTree& params, const MpxStageTables& tables, MpxClipperSettings& clipper,
                        int32_t mode) {
  clipper.clipOn = params.mpx.mpxclip_on ? 1 : 0;
  clipper.embedPilot = params.mpx.embedpilot ? 1 : 0;
  const int set = params.limiter.bandwidth == 0 ? 0 : 1;
  if (mode >= 0 && mode <= 4) {
    // Modes 2 to 4 send the mid channel alone and share the mono filter.
    const int kind = mode == 0 ? 0 : mode == 1 ? 1 : 2;
    clipper.composite = tables.composite[set][kind];
    clipper.compositeSpectra = &tables.compositeSpectra[set][kind];
  }
  clipper.interpolate = tables.interpolate;
  clipper.combine = tables.combine;
  constexpr float kPassGains[kClipperPasses] = {1.0f, 3.0f, 4.0f, 8.0f, 10.0f};
  std::copy(kPassGains, kPassGains + kClipperPasses, clipper.passGain);
}

void ApplyMpxSettings(const ParamTree& params, const ProcessorSettings& settings, const MpxStageTables* tables,
                      StereoEncoderSettings& s) {
  const MpxParams& mpx = params.mpx;
  const StereoGenSettings& gen = settings.stereo_gen;
  // 1. Drive of the mid channel; the difference channel's drive is limited.
  const double b = mpx.drive + mpx.base_drive;
  // Above stlim_start the excess counts only by the ratio: with start 3 and ratio 0.5, 7 dB
  // becomes 5 dB, before the stlim_max cap below.
  const double d = b <= mpx.stlim_start ? b : mpx.stlim_start + (b - mpx.stlim_start) * mpx.stlim_ratio;
  s.driveGain = static_cast<float>(std::pow(10.0, b / 20.0));
  s.stereoGain = static_cast<float>(std::pow(10.0, std::min(mpx.stlim_max, d) / 20.0));
  // 2 - 6. Switches and levels (kHz of 75 kHz deviation).
  s.embedPilot = mpx.embedpilot ? 1 : 0;
  s.autoPilot = gen.autopilot ? 1 : 0;
  s.rdsOn = settings.rds.on ? 1 : 0;
  s.rdsLevel = settings.rds.on ? static_cast<float>(gen.rds_level / 75.0) : 0.0f;
  s.audioGainMono = 1.0f - s.rdsLevel;
  s.pilotLevel = static_cast<float>(gen.pilot / 75.0);
  // An embedded pilot is already inside the level the clipper holds, so only the RDS takes room
  // from the programme here.
  s.audioGain = MpxAudioGain(s.embedPilot ? 0.0f : s.pilotLevel, s.rdsLevel);
  s.pilotLevelMono = 0.0f;
  s.mode = gen.mode;
  // Full scale takes 144000 samples, 0.75 s at 192 kHz; a pilot of 0.09 fades in 67.5 ms. Pilot
  // and gain share the step so that the gain makes room as fast as the pilot rises.
  s.pilotStep = s.audioStep = static_cast<float>(1.0 / 144000.0);
  s.rdsStep = s.audioStep;
  s.tables = tables;
  s.hilbert = &EncoderHilbertTaps();
  s.outputLowpass = &EncoderOutputLowpassTaps();
  // 7. The clipper's filter for the mode.
  if (tables != nullptr) SelectMpxFilterSet(params, *tables, s.clipper, s.mode);
  // Must follow the pilot, RDS and gain assignments above, which it reads.
  s.clipper.bound = s.embedPilot ? MpxEmbeddedPilotBound(s.pilotLevel, s.rdsLevel, s.audioGain) : 1.0f;
  s.filled = 1;
}

}  // namespace brelvox::chain
