/*
 * Holds the Blackman-windowed FIR designs, the resampler tables made from them and the starting
 * state of the loudness front end to values worked out or listed here. ResponseDb and Sum measure
 * a table, ExpectLinearPhaseLowPass checks its shape, and ExpectResponse adds the frequency limits
 * of a LowPassResponse. The layout test ties packed slots to the prototype taps they come from.
 * The loudness tests derive the K-weighting again from its analogue form, then inspect a stage
 * that was initialized over deliberately dirty memory.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <memory>
#include <vector>

#include "dsp/fir_design.h"
#include "dsp/loudness.h"

namespace brelvox {
namespace {

// Frequency is given as a fraction of the sample rate, 0 to 0.5: 36 kHz at 192 kHz is 0.1875.
template <size_t L>
double ResponseDb(const std::array<float, L>& h, double cyclesPerSample) {
  std::complex<double> sum = 0;
  for (size_t n = 0; n < L; ++n) sum += double(h[n]) * std::polar(1.0, -2.0 * M_PI * cyclesPerSample * double(n));
  return 20.0 * std::log10(std::abs(sum));
}

template <size_t L>
double Sum(const std::array<float, L>& h, size_t first = 0, size_t step = 1) {
  double sum = 0;
  for (size_t n = first; n < L; n += step) sum += h[n];
  return sum;
}

template <size_t L>
void ExpectLinearPhaseLowPass(const std::array<float, L>& h) {
  // Needs an odd L, so that one tap is the centre: 80 for 161 taps, 24 for 49.
  constexpr size_t kCentre = (L - 1) / 2;
  EXPECT_NEAR(Sum(h), 1.0, 1e-6);
  for (size_t k = 1; k <= kCentre; ++k) {
    EXPECT_NEAR(h[kCentre - k], h[kCentre + k], 1e-5f) << k;  // the float argument sequence
    EXPECT_LT(h[kCentre + k], h[kCentre]);
  }
  // The end taps carry the window's end value, about -1.5e-8, so they are tiny but need not be
  // exactly zero.
  EXPECT_LT(std::fabs(h[0]), 1e-9f);
  EXPECT_LT(std::fabs(h[L - 1]), 1e-9f);
}

TEST(BlackmanDesign, WindowEndsAreTheFloatResidueOfTheCosineSum) {
  // The Blackman sum 0.42 - 0.5 + 0.08 is zero on paper but leaves -2^-26 in float. The exact
  // comparison pins that arithmetic: clamping the ends to zero or computing in double would fail
  // here.
  EXPECT_EQ(BlackmanWindow49().front(), -1.4901161e-08f);
  EXPECT_EQ(BlackmanWindow49().back(), -1.4901161e-08f);
  EXPECT_EQ(BlackmanWindow161().front(), -1.4901161e-08f);
  EXPECT_EQ(BlackmanWindow161().back(), -1.4901161e-08f);
  EXPECT_NEAR(BlackmanWindow49()[24], 1.0f, 1e-6f);
  EXPECT_NEAR(BlackmanWindow161()[80], 1.0f, 1e-6f);
}

// Flat to passEnd (0.01 dB), half amplitude at the cut-off, at most
// stopLimit dB from stopStart to half the rate.
struct LowPassResponse {
  // All in Hz except stopLimit, in dB. passEnd must be above zero, because ExpectResponse steps by
  // passEnd / 40 and would otherwise never leave f = 0.
  double rate, passEnd, cutoff, stopStart, stopLimit;
};

template <size_t L>
void ExpectResponse(const std::array<float, L>& h, const LowPassResponse& r) {
  ExpectLinearPhaseLowPass(h);
  for (double f = 0; f <= r.passEnd; f += r.passEnd / 40) EXPECT_NEAR(ResponseDb(h, f / r.rate), 0.0, 0.01) << f;
  // -6.02 dB is 20 log10(0.5), the point where a windowed sinc passes through its cut-off.
  EXPECT_NEAR(ResponseDb(h, r.cutoff / r.rate), -6.02, 0.05);
  for (double f = r.stopStart; f <= r.rate / 2; f += 50) EXPECT_LT(ResponseDb(h, f / r.rate), r.stopLimit) << f;
}

// An image lies at the input rate minus the signal frequency: doubling 96 kHz to 192 kHz mirrors
// content up to 22 kHz to 96 - 22 = 74 kHz and above.
TEST(BlackmanDesign, LowPassesMeetTheirResponses) {
  // The peak oversampler at 192 kHz: flat over the audio band, images from 74 kHz removed.
  ExpectResponse(DesignBlackmanFir48(kPeakOversamplerCutoff), {192000, 22000, 36000, 74000, -90});
  // The resamplers at 96 kHz: 22 kHz cut-off, images from 24 kHz removed.
  ExpectResponse(DesignBlackmanFir160(kResamplerCutoff), {96000, 20000, 22000, 24000, -74});
}

TEST(BlackmanDesign, RepeatedDesignsAreBitIdentical) {
  const auto a = DesignBlackmanFir160(kResamplerCutoff);
  const auto b = DesignBlackmanFir160(kResamplerCutoff);
  // Comparing bytes is stricter than comparing floats: even a zero with the other sign would count
  // as a difference.
  EXPECT_EQ(std::memcmp(a.data(), b.data(), sizeof a), 0);
  const auto c = DesignBlackmanFir48(kPeakOversamplerCutoff);
  const auto d = DesignBlackmanFir48(kPeakOversamplerCutoff);
  EXPECT_EQ(std::memcmp(c.data(), d.data(), sizeof c), 0);
}

TEST(ResamplerTables, PolyphaseLayoutOfThePrototype) {
  const std::array<float, 161> h = DesignBlackmanFir160(kResamplerCutoff);
  UpsamplerCoeffTable up;
  DownsamplerCoeffTable down;
  InitSineTable160(up, kResamplerCutoff);
  InitSineTable128(down, kResamplerCutoff);
  // The upsampler table interleaves two phases. Even slots hold the even taps in place, while odd
  // slots hold the odd taps one pair late behind a zero: slot 3 holds h[1] and slot 161 holds
  // h[159].
  EXPECT_EQ(up.c[1], 0.0f);
  for (int k = 0; k <= 80; ++k) EXPECT_EQ(up.c[2 * k], 2.0f * h[2 * k]) << k;
  for (int k = 1; k <= 80; ++k) EXPECT_EQ(up.c[2 * k + 1], 2.0f * h[2 * k - 1]) << k;
  EXPECT_EQ(up.c[161], 2.0f * h[159]);
  EXPECT_EQ(up.c[160], 2.0f * h[160]);
  // Each phase produces every other output alone, so both must sum to 1 for a constant to keep its
  // level.
  double even = 0, odd = 0;
  for (int k = 0; k <= 80; ++k) even += up.c[2 * k], odd += up.c[2 * k + 1];
  EXPECT_NEAR(even, 1.0, 1e-4);
  EXPECT_NEAR(odd, 1.0, 1e-4);
  // The downsampler table is the prototype as it is, not doubled, because decimation drops frames
  // and inserts no zeros.
  for (int n = 0; n <= 160; ++n) EXPECT_EQ(down.c[n], h[n]) << n;

  const std::array<float, 49> g = DesignBlackmanFir48(kPeakOversamplerCutoff);
  const std::array<float, 50> packed = PackFirCoefficients(g);
  EXPECT_EQ(packed[1], 0.0f);
  for (int k = 0; k <= 24; ++k) EXPECT_EQ(packed[2 * k], 2.0f * g[2 * k]);
  for (int k = 1; k <= 24; ++k) EXPECT_EQ(packed[2 * k + 1], 2.0f * g[2 * k - 1]);
}

// The K-weighting for a rate by the bilinear transform of the analogue
// prototypes (shelf f0 1681.97 Hz, 4 dB, Q 0.7072; high-pass f0 38.14 Hz,
// Q 0.5003), each section as {b2, b1, b0, -a2, -a1}.
void KWeighting(double rate, double out[2][5]) {
  // The tangent prewarps the corner so that the bilinear transform puts it exactly at f0; at 96
  // kHz K is about 0.0551.
  double K = std::tan(M_PI * 1681.974450955533 / rate);
  const double Q = 0.7071752369554196;
  const double Vh = std::pow(10.0, 3.999843853973347 / 20.0);
  // Vh is the shelf gain as a factor, about 1.585 for 4 dB, and Vb the middle term's gain, close
  // to the square root of Vh.
  const double Vb = std::pow(Vh, 0.4996667741545416);
  double a0 = 1.0 + K / Q + K * K;
  out[0][0] = (Vh - Vb * K / Q + K * K) / a0;
  out[0][1] = 2.0 * (K * K - Vh) / a0;
  out[0][2] = (Vh + Vb * K / Q + K * K) / a0;
  // Feedback terms are stored negated, so a section can add all five products.
  out[0][3] = -(1.0 - K / Q + K * K) / a0;
  out[0][4] = -2.0 * (K * K - 1.0) / a0;
  K = std::tan(M_PI * 38.13547087602444 / rate);
  const double Qh = 0.5003270373238773;
  a0 = 1.0 + K / Qh + K * K;
  // The high-pass numerator stays 1, -2, 1 and is not divided by a0. At half the sample rate the
  // gain is therefore 4 / (1 + 1.99502 + 0.99502), about 1.0025, not exactly 1.
  out[1][0] = 1.0;
  out[1][1] = -2.0;
  out[1][2] = 1.0;
  out[1][3] = -(1.0 - K / Qh + K * K) / a0;
  out[1][4] = -2.0 * (K * K - 1.0) / a0;
}

TEST(LoudnessFrontEnd, KWeightingFor96kHz) {
  const struct {
    int section, slot;
    double value;
    float single;
  } golden[] = {
      {0, kB2, 1.3782612023158187, 1.3782612f},    {0, kB1, -2.926741578251083, -2.9267416f},
      {0, kB0, 1.5597142289757968, 1.5597142f},    {0, kMinusA2, -0.8558433229306415, -0.8558433f},
      {0, kMinusA1, 1.844609469890109, 1.8446095f}, {1, kB2, 1.0, 1.0f},
      {1, kB1, -2.0, -2.0f},                        {1, kB0, 1.0, 1.0f},
      {1, kMinusA2, -0.9950237590409233, -0.99502379f}, {1, kMinusA1, 1.9950175447247156, 1.9950175f},
  };
  double derived[2][5];
  KWeighting(96000.0, derived);
  auto frontEnd = std::make_unique<LoudnessFrontEnd>();
  InitFirStage48(*frontEnd);
  for (const auto& g : golden) {
    SCOPED_TRACE(testing::Message() << "section " << g.section << " slot " << g.slot);
    // derived is indexed with the slot constants, so kB2 to kMinusA1 must keep the order b2, b1,
    // b0, -a2, -a1. The formula only has to come close; the stored coefficients must match
    // exactly, in both precisions and for both channels.
    EXPECT_NEAR(derived[g.section][g.slot], g.value, 1e-12);
    for (int ch = 0; ch < 2; ++ch) {
      EXPECT_EQ(frontEnd->kWeighting.sections[g.section].c[g.slot][ch], g.value);
      EXPECT_EQ(frontEnd->kWeightingFloat.sections[g.section].c[g.slot][ch], g.single);
    }
  }
}

TEST(LoudnessFrontEnd, StageStartsAtItsInitialReadings) {
  auto stage = std::make_unique<CLoudnessMeasureStage>();
  // Filling the memory with a nonzero pattern exposes any checked field that the initializer
  // leaves alone, which fresh zeroed memory could hide.
  std::memset(static_cast<void*>(stage.get()), 0x5A, sizeof *stage);
  // These ints only lend their addresses. The owner pointer is compared and must not be
  // dereferenced, as no such object exists behind it.
  int owner = 0, p0 = 0, p1 = 0, p2 = 0;
  InitStatisticsStage(*stage, reinterpret_cast<CCloudProcessing*>(&owner), &p0, &p1, &p2);
  EXPECT_EQ(stage->owner, reinterpret_cast<CCloudProcessing*>(&owner));
  EXPECT_EQ(stage->parameters[0], &p0);
  EXPECT_EQ(stage->parameters[2], &p2);
  EXPECT_FALSE(stage->pending);
  EXPECT_EQ(stage->running.ringIndex, 0);
  EXPECT_EQ(stage->running.subBlockFrames, 0);
  EXPECT_EQ(stage->running.momentaryRing[2399], 0.0);
  EXPECT_EQ(stage->running.kWeighting.faultLatched, 0);

  const std::array<float, 50> packed = PackFirCoefficients(DesignBlackmanFir48(kPeakOversamplerCutoff));
  for (const LoudnessMeasureRecord& record : stage->records) {
    const LoudnessReadings& r = record.readings;
    for (float reading : {r.momentary, r.shortTerm, r.gated, r.peak400ms, r.peak3s, r.peakWindow})
      EXPECT_EQ(reading, -70.0f);
    EXPECT_EQ(r.history.Unit(), kHistorySecond);
    EXPECT_EQ(r.history.MeanValues().count, 0u);
    // pushed starts at 120 although count is 0, so a nonzero pushed does not mean that the history
    // holds values.
    EXPECT_EQ(r.history.MeanValues().pushed, 120u);
    EXPECT_EQ(record.frontEnd.gateWindowBlocks, 100);
    EXPECT_EQ(record.frontEnd.historyUnit, 1);
    EXPECT_EQ(record.frontEnd.secondCount, 1);
    EXPECT_FALSE(record.frontEnd.optionFlag);
    EXPECT_EQ(std::memcmp(record.frontEnd.packedFir, packed.data(), sizeof packed), 0);
  }
}

TEST(LoudnessFrontEnd, CopyCoeffs160CopiesOnlyTheDoubleSections) {
  auto source = std::make_unique<LoudnessFrontEnd>();
  auto destination = std::make_unique<LoudnessFrontEnd>();
  InitFirStage48(*source);
  // Zeroing makes untouched members recognizable: the source holds 1.5597142 in the float slot
  // checked below, so a 0 there shows that it was not copied.
  std::memset(static_cast<void*>(destination.get()), 0, sizeof *destination);
  CopyCoeffs160(*destination, *source);
  EXPECT_EQ(std::memcmp(&destination->kWeighting, &source->kWeighting, sizeof source->kWeighting), 0);
  EXPECT_EQ(destination->kWeightingFloat.sections[0].c[kB0][0], 0.0f);
  EXPECT_EQ(destination->gateWindowBlocks, 0);
}

}  // namespace
}  // namespace brelvox
