/*
 * Turns frequencies, damping constants, decibel values and times into coefficients for stages
 * running at 96 kHz. The filter designs reduce a frequency to K, pass it through
 * ButterworthSectionK and hand the result to StoreSection. No function keeps state between calls.
 */
#include "chain/settings/stage_designs.h"

#include <cmath>
#include <cstring>

namespace brelvox {

// The kinds share one denominator, so a1 and a2 are computed once. With K = 1 and c = 1.414227126,
// D is 3.414227, a1 is 0 and a2 about 0.1716; the low-pass b terms then sum to 1.1716 = 1 + a1 +
// a2, which is unity gain at DC.
SectionCoeffs ButterworthSectionK(SectionKind kind, double k, double c) {
  const double k2 = k * k;
  const double d = k2 + c * k + 1.0;
  SectionCoeffs s{};
  s.a1 = 2.0 * (k2 - 1.0) / d;
  s.a2 = (k2 - c * k + 1.0) / d;
  switch (kind) {
    case SectionKind::kLowPass:
      s.b0 = k2 / d;
      s.b1 = 2.0 * k2 / d;
      s.b2 = k2 / d;
      break;
    case SectionKind::kHighPass:
      s.b0 = 1.0 / d;
      s.b1 = -2.0 / d;
      s.b2 = 1.0 / d;
      break;
    case SectionKind::kAllPass:
      // The numerator is the denominator reversed, so only the phase changes.
      s.b0 = s.a2;
      s.b1 = s.a1;
      s.b2 = 1.0;
      break;
  }
  return s;
}

SectionCoeffs ButterworthSection(SectionKind kind, double fn, double c) {
  return ButterworthSectionK(kind, std::tan(2.0 * M_PI * fn * 0.5), c);
}

void DesignHighPass12(BiquadCascadeCoeffs<kHighPass12Sections>& coeffs, double f) {
  static constexpr double kDamping[kHighPass12Sections] = {0.26105571,  0.765345172, 1.217581882,
                                                           1.586797842, 1.84774575,  1.98294666};
  const double k = std::tan(M_PI * f / 96000.0);
  for (int i = 0; i < kHighPass12Sections; ++i)
    StoreSection(coeffs.sections[i], ButterworthSectionK(SectionKind::kHighPass, k, kDamping[i]));
}

void StoreSection(BiquadPairCoeffs& record, const SectionCoeffs& s) {
  // The arguments run in the reverse order of SectionCoeffs; they are all doubles, so a swap would
  // still compile.
  SetBiquadCoeffsStereo(3, record, s.a2, s.a1, s.b2, s.b1, s.b0);
}

double NormaliseCrossover(double hz) {
  constexpr double kMin = 0.00020833333333333335;
  constexpr double kMax = 0.45;
  const double fn = hz / 96000.0;
  // 10 Hz would give 0.000104 and is raised to 20 Hz; 48000 Hz would give 0.5, where the tangent
  // has its pole, and is held at 0.45 (43200 Hz).
  if (fn < kMin) return kMin;
  if (fn > kMax) return kMax;
  return fn;
}

void DesignButterworth4(BiquadPairCoeffs (&sections)[2], SectionKind kind, double fn) {
  const double k = std::tan(2.0 * M_PI * fn * 0.5);
  StoreSection(sections[0], ButterworthSectionK(kind, k, kButterworth4C1));
  StoreSection(sections[1], ButterworthSectionK(kind, k, kButterworth4C2));
}

double DbToLinear(double db) { return std::pow(10.0, db / 20.0); }

double RatePerSample(double dbPerSecond, bool rising) {
  const double r = dbPerSecond / 96000.0;
  return std::pow(10.0, (rising ? r : -r) / 20.0);
}

// A time of 0 gives 1, so the smoother follows its input at once.
double SmoothingCoeff(double seconds) { return 1.0 - std::exp(-kLn100Per96k / seconds); }

uint32_t MurmurHash2(const void* data, int length, uint32_t seed) {
  constexpr uint32_t m = 0x5bd1e995u;
  constexpr int r = 24;
  const auto* bytes = static_cast<const unsigned char*>(data);
  uint32_t h = seed ^ static_cast<uint32_t>(length);
  while (length >= 4) {
    uint32_t k;
    std::memcpy(&k, bytes, 4);  // little-endian, as on x86
    k *= m;
    k ^= k >> r;
    k *= m;
    h *= m;
    h ^= k;
    bytes += 4;
    length -= 4;
  }
  // One to three leftover bytes fall through into h; the multiply is skipped when there are none.
  switch (length) {
    case 3: h ^= uint32_t{bytes[2]} << 16; [[fallthrough]];
    case 2: h ^= uint32_t{bytes[1]} << 8; [[fallthrough]];
    case 1: h ^= uint32_t{bytes[0]}; h *= m;
  }
  h ^= h >> 13;
  h *= m;
  h ^= h >> 15;
  return h;
}

}  // namespace brelvox
