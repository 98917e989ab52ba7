/*
 * Checks the FIR coefficient sets of the Hilbert filters and the clipper lowpasses. The design
 * functions write a full antisymmetric array of 1001 or 185 taps; the setters run the same design,
 * demand an exact zero at the centre and store only the odd taps, ending the process on an
 * unsupported window or a bad centre. The later tests skip the design and measure stored tables
 * instead, by symmetry, single taps and response in dB at a 96 kHz rate. Offsets count from the
 * centre tap, which is 500, 92 or 250 for the Hilbert filters and 101 for the lowpasses.
 */
#include "dsp/hilbert_design.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/log.h"
#include "dsp/kaiser_design.h"
#include "tests/dsp/fir_response.h"

namespace brelvox {
namespace {

using test::FirMinDb;
using test::FirPeakDb;
using test::FirResponseDb;

std::vector<float> Design1001(int kind, double parameter) {
  std::vector<float> h(kHilbertTaps1001);
  HilbertFirDesign(h.data(), kind, parameter);
  return h;
}

// The ideal tap -2/(pi m) at offset m.
double Ideal(int m) { return -2.0 / (M_PI * m); }

// Tap 501 has m = 1, which gives -2 / pi = -0.636620, and tap 503 has m = 3. As the centre index
// 500 is even, an even index means an even offset, where the ideal transformer is exactly zero.
TEST(HilbertFirDesign, RectangularIsTheTruncatedIdealTransformer) {
  const std::vector<float> h = Design1001(kHilbertRectangular, 0.0);
  EXPECT_NEAR(h[501], -0.636620, 5e-7);
  EXPECT_NEAR(h[499], 0.636620, 5e-7);
  EXPECT_NEAR(h[503], -0.212207, 5e-7);
  EXPECT_NEAR(h[999], float(Ideal(499)), 1e-9);
  for (int n = 0; n <= 1000; n += 2) EXPECT_EQ(h[n], 0.0f) << n;
}

struct WindowCase {
  int kind;
  double parameter;
};

TEST(HilbertFirDesign, EveryWindowIsAntisymmetricWithZeroEvenTaps) {
  const WindowCase cases[] = {{0, 0.0}, {1, 0.0}, {2, 0.0}, {3, 0.0}, {4, 2.0}, {4, 1.0},
                              {5, 6.0}, {6, 2.5}, {7, 0.0}, {8, 0.0}, {9, 0.0}};
  for (const WindowCase& c : cases) {
    const std::vector<float> h = Design1001(c.kind, c.parameter);
    std::vector<float> s(kHilbertTaps185);
    HilbertFirDesign185(s.data(), c.kind, c.parameter);
    // Pairing n with 1000 - n up to the centre covers every tap. The tolerance is relative, about
    // one float rounding step, so large taps are held tightly; the added 1e-12 only matters where
    // the taps are near zero.
    for (int n = 0; n <= 500; ++n) {
      if (n % 2 == 0) {
        ASSERT_EQ(h[n], 0.0f) << c.kind << " " << n;
      }
      ASSERT_NEAR(h[n], -h[1000 - n], 1e-7 * std::fabs(h[n]) + 1e-12) << c.kind << " " << n;
    }
    for (int n = 0; n <= 92; ++n) {
      if (n % 2 == 0) {
        ASSERT_EQ(s[n], 0.0f) << c.kind << " " << n;
      }
      ASSERT_NEAR(s[n], -s[184 - n], 1e-7 * std::fabs(s[n]) + 1e-12) << c.kind << " " << n;
    }
    // Every window is 1 (or nearly) at the centre: the taps beside it are ideal.
    EXPECT_NEAR(h[501] / Ideal(1), 1.0, 1e-4) << c.kind;
  }
}

// The window value at tap n, read back from the odd taps.
double WindowAt(const std::vector<float>& h, int n) { return h[n] / Ideal(n - 500); }

// WindowAt divides by the ideal tap, so it only makes sense at odd n: even taps are zero, and n =
// 500 would make Ideal divide by zero.
TEST(HilbertFirDesign, WindowEndsAndHalfWidths) {
  // Hann reaches 0 only at the even end taps, so the outermost odd taps are tiny but not zero.
  const std::vector<float> hann = Design1001(kHilbertHann, 0.0);
  EXPECT_NE(hann[1], 0.0f);
  // At tap 1 the window is about 9.9e-6 and the ideal tap 2 / (499 * pi) = 1.28e-3, so the product
  // is about 1.3e-8.
  EXPECT_LT(std::fabs(hann[1]), 1e-7);
  EXPECT_NEAR(WindowAt(hann, 1), 0.5 - 0.5 * std::cos(2 * M_PI / 1000), 1e-6);
  EXPECT_NEAR(WindowAt(Design1001(kHilbertHamming, 0.0), 999), 0.53836 - 0.46164 * std::cos(2 * M_PI * 999 / 1000),
              1e-6);
  // SincPower p = 2: sinc^2 with the half-width 501; the outermost used point would be (1/500)^2.
  EXPECT_NEAR(WindowAt(Design1001(kHilbertSincPower, 2.0), 1), std::pow(std::sin(M_PI * 499 / 501) / (M_PI * 499 / 501), 2),
              1e-9);
  EXPECT_NEAR(std::pow(std::sin(M_PI * 500 / 501) / (M_PI * 500 / 501), 2), 4.0e-6, 1e-7);
  // p = 1 is the plain sinc window.
  EXPECT_NEAR(WindowAt(Design1001(kHilbertSincPower, 1.0), 1), std::sin(M_PI * 499 / 501) / (M_PI * 499 / 501), 1e-8);
  // Kaiser 6 on v = 499/501: the window never reaches its minimum 1/I0(6).
  const double kaiser = WindowAt(Design1001(kHilbertKaiser, 6.0), 1);
  // The root is about 0.0893, so the upper I0 is taken at 0.536 and gives about 1.073: the
  // outermost odd tap stays some 7 percent above the minimum.
  EXPECT_NEAR(kaiser, BesselI0(6.0 * std::sqrt(1.0 - std::pow(499.0 / 501.0, 2))) / BesselI0(6.0), 1e-9);
  EXPECT_GT(kaiser, 1.0 / BesselI0(6.0));
}

TEST(HilbertSetters, PackTheOddTapsOfTheDesign) {
  for (const WindowCase& c : {WindowCase{4, 2.0}, WindowCase{5, 6.0}}) {
    HilbertFirTaps1001 record{};
    record.SetHilbertCoefficients(c.kind, c.parameter);
    const std::vector<float> h = Design1001(c.kind, c.parameter);
    for (int k = 0; k < HilbertFirTaps1001::kCount; ++k) ASSERT_EQ(record.taps[k], h[2 * k + 1]) << k;
    EXPECT_EQ(HilbertFirTaps1001::kCount, 500);
  }
  HilbertFirTaps185 record{};
  record.SetHilbertCoefficients185(4, 2.0);
  float h[kHilbertTaps185];
  HilbertFirDesign185(h, 4, 2.0);
  EXPECT_EQ(HilbertFirTaps185::kCount, 92);
  for (int k = 0; k < HilbertFirTaps185::kCount; ++k) ASSERT_EQ(record.taps[k], h[2 * k + 1]) << k;
  EXPECT_NEAR(record.taps[45], 0.636620, 1e-3);  // tap 91, offset -1
}

TEST(HilbertSetters, BandRecordsAreContiguous) {
  const Fir203Coefficients& lp = ClipperLowpassTable(ClipperLowpass::k7800Hz);
  HilbertBandCoefficients band;
  HilbertDesignAndCheck(band, kHilbertKaiser, 6.0, lp);
  HilbertFirTaps1001 plain;
  plain.SetHilbertCoefficients(kHilbertKaiser, 6.0);
  // Reading the record as one float array shows that the lowpass follows the Hilbert taps without
  // padding. band stores 500 odd taps, so its lowpass starts at 500; fixed stores all 501 taps, so
  // there it starts at 501 and index 602 is the lowpass centre.
  const float* flat = reinterpret_cast<const float*>(&band);
  for (int k = 0; k < 500; ++k) ASSERT_EQ(flat[k], plain.taps[k]);
  for (int k = 0; k < 203; ++k) ASSERT_EQ(flat[500 + k], lp.taps[k]);

  FixedHilbertBandCoefficients fixed;
  HilbertCoefficientsAssign(fixed, StoredFixedHilbertTable(), lp);
  const float* f = reinterpret_cast<const float*>(&fixed);
  EXPECT_EQ(f[250], 0.0f);
  EXPECT_EQ(f[500], StoredFixedHilbertTable().taps[500]);
  EXPECT_EQ(f[501 + 101], lp.taps[101]);
}

using HilbertDeathTest = ::testing::Test;

// EXPECT_DEATH runs the block in a child process and matches the pattern against its stderr, so
// logging is set up inside the block. The kinds lie just above and just below the 0 to 9 used
// earlier, and far outside.
TEST(HilbertDeathTest, UnsupportedWindowKindEndsTheProcess) {
  for (int kind : {10, -1, 1000}) {
    EXPECT_DEATH(
        {
          log::EnsureLogging();
          HilbertFirTaps1001 record;
          record.SetHilbertCoefficients(kind, 2.0);
        },
        "FATAL.*Hilbert coefficients unsupported window")
        << kind;
  }
  EXPECT_DEATH(
      {
        log::EnsureLogging();
        HilbertFirTaps185 record;
        record.SetHilbertCoefficients185(10, 2.0);
      },
      "FATAL.*Hilbert coefficients unsupported window");
}

// For beta = 1000 the I0 in both numerator and denominator overflows to infinity, and infinity /
// infinity is NaN, which compares unequal to zero.
TEST(HilbertDeathTest, NonZeroCentreEndsTheProcess) {
  // Kaiser with an overflowing I0(beta) and a Gaussian with an infinite
  // exponent factor leave a NaN window at the centre.
  EXPECT_DEATH(
      {
        log::EnsureLogging();
        HilbertFirTaps1001 record;
        record.SetHilbertCoefficients(kHilbertKaiser, 1000.0);
      },
      "FATAL.*Hilbert coefficients bad configuration");
  EXPECT_DEATH(
      {
        log::EnsureLogging();
        HilbertFirTaps185 record;
        record.SetHilbertCoefficients185(kHilbertGaussian, 1e20);
      },
      "FATAL.*Hilbert coefficients bad configuration");
  // The centre test is exact, with no tolerance: the other taps are all zero and 1e-30 alone is
  // enough to end the process.
  EXPECT_DEATH(
      {
        log::EnsureLogging();
        std::vector<float> taps(kHilbertTaps1001, 0.0f);
        taps[500] = 1e-30f;
        HilbertFirTaps1001 record;
        HilbertCheckConfiguration(record, taps.data());
      },
      "FATAL.*Hilbert coefficients bad configuration");
}

TEST(HilbertCheckConfiguration, OnlyTheCentreIsChecked) {
  std::vector<float> taps(kHilbertTaps1001);
  // Each tap holds its own index, so the other even taps except tap 0 are non-zero and nothing is
  // antisymmetric, yet the call returns; slot k must then read 2 * k + 1.
  for (int n = 0; n < kHilbertTaps1001; ++n) taps[n] = float(n);
  taps[500] = 0.0f;
  HilbertFirTaps1001 record;
  HilbertCheckConfiguration(record, taps.data());
  for (int k = 0; k < 500; ++k) ASSERT_EQ(record.taps[k], float(2 * k + 1));
}

TEST(FixedHilbertTable, TellingRowsAndResponse) {
  // The stored table has the opposite sign to the designed filters: offset +1 (index 251) is
  // +0.636620, where tap 501 of the rectangular design is negative. Taps at even offsets such as
  // 252 are tiny but not zero, so packing only the odd ones would lose them.
  const float* t = StoredFixedHilbertTable().taps;
  struct Row {
    int index;
    double value;
  };
  const Row rows[] = {{251, 0.636620},    {253, 0.212206},     {255, 0.127323},     {252, -4.71094e-7},
                      {254, -9.42186e-7}, {495, 0.00254122},   {497, 0.00251972},   {499, 0.00249856},
                      {500, -5.83796e-5}};
  for (const Row& r : rows) {
    // digits is one unit in the sixth significant digit. For 0.00254122 the floor of the logarithm
    // is -3, so digits is 1e-8 and the tap must lie within 5e-9.
    const double digits = std::pow(10.0, std::floor(std::log10(std::fabs(r.value))) - 5);
    EXPECT_NEAR(t[r.index], r.value, 0.5 * digits) << r.index;
  }
  EXPECT_EQ(t[250], 0.0f);
  for (int i = 0; i <= 500; ++i) ASSERT_EQ(t[500 - i], -t[i]) << i;

  const double rate = 96000.0;
  // Odd length with exact antisymmetry forces a null at 0 Hz and at half the rate, 48 kHz.
  EXPECT_LT(FirResponseDb(t, 501, 0.0, rate), -200.0);
  EXPECT_LT(FirResponseDb(t, 501, 48000.0, rate), -200.0);
  EXPECT_NEAR(FirResponseDb(t, 501, 50.0, rate), -6.1, 0.05);
  EXPECT_NEAR(FirResponseDb(t, 501, 100.0, rate), -1.0, 0.06);
  EXPECT_NEAR(FirPeakDb(t, 501, 150.0, 250.0, 1.0, rate), 1.4, 0.05);
  EXPECT_NEAR(FirMinDb(t, 501, 300.0, 500.0, 1.0, rate), -0.8, 0.05);
  EXPECT_LT(FirPeakDb(t, 501, 1000.0, 45000.0, 10.0, rate), 0.3);
  EXPECT_GT(FirMinDb(t, 501, 1000.0, 45000.0, 10.0, rate), -0.3);
}

struct LowpassRow {
  ClipperLowpass role;
  double halfDbEdge, minus6, minus40, lobeDb, lobeHz;  // lobeHz 0: anywhere in the stop band
  double centre;
};

// Every figure of each table's row: the centre tap, the response crossing
// -0.5, -6 and -40 dB within 3 Hz of the stated corner, no dip to -0.5 dB
// below the edge, DC gain within -0.05..+0.07 dB, and the largest response
// from the -40 dB corner to 48 kHz at the stated lobe level (to its digit,
// at most 0.01 dB above it) and where stated, within 10 Hz of it.
TEST(ClipperLowpassTables, MeetTheirRows) {
  const LowpassRow rows[] = {
      {ClipperLowpass::k1300Hz, 960, 1270, 1630, -27.7, 1790, 0.026259},
      {ClipperLowpass::k4kHz, 3640, 3960, 4340, -28.0, 4510, 0.082344},
      {ClipperLowpass::k7800Hz, 7440, 7760, 8140, -28.2, 8310, 0.161496},
      {ClipperLowpass::kOutput15kHz, 14970, 15430, 16110, -40.3, 0, 0.321525},
      {ClipperLowpass::kOutput16kHz, 15970, 16430, 17110, -40.2, 0, 0.342355},
  };
  const double rate = 96000.0;
  for (const LowpassRow& r : rows) {
    const float* h = ClipperLowpassTable(r.role).taps;
    const auto db = [&](double hz) { return FirResponseDb(h, 203, hz, rate); };
    SCOPED_TRACE(r.minus6);
    for (int n = 0; n < 203; ++n) ASSERT_EQ(h[n], h[202 - n]);
    EXPECT_EQ(h[101], static_cast<float>(r.centre));
    EXPECT_GE(db(0.0), -0.05);
    EXPECT_LE(db(0.0), 0.07);
    EXPECT_GT(FirMinDb(h, 203, 0.0, r.halfDbEdge - 3.0, 5.0, rate), -0.5);
    EXPECT_NEAR(db(r.halfDbEdge), -0.5, 0.05);
    EXPECT_LT(db(r.halfDbEdge + 3.0), -0.5);
    EXPECT_NEAR(db(r.minus6), -6.0, 0.05);
    EXPECT_GT(db(r.minus6 - 3.0), -6.0);
    EXPECT_LT(db(r.minus6 + 3.0), -6.0);
    EXPECT_GT(db(r.minus40 - 3.0), -40.0);
    EXPECT_LE(db(r.minus40), -40.0);
    double peak = -1e300, peakHz = 0.0;
    // The scan starts at the -40 dB corner because the response climbs again after it: in the
    // first row it reaches the lobe of -27.7 dB near 1790 Hz, 80 steps on from 1630 Hz.
    for (double f = r.minus40; f <= 48000.0; f += 2.0)
      if (const double v = db(f); v > peak) peak = v, peakHz = f;
    EXPECT_LE(peak, r.lobeDb + 0.01);
    EXPECT_GE(peak, r.lobeDb - 0.05);
    if (r.lobeHz > 0.0) {
      EXPECT_NEAR(peakHz, r.lobeHz, 10.0);
    }
  }
}

}  // namespace
}  // namespace brelvox
