/*
 * Checks the tables built at run time for the high-band meter: twenty sine and cosine filter pairs
 * and a symmetric lowpass, held in one global set per instruction-set build. Built() fills the set
 * of a build and returns its filters, and the tests then read taps straight from those globals.
 * Since the tables outlive each test, tests that need them build them first, and the one on static
 * initialization compares against a snapshot instead of expecting empty tables.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include "dsp/build_tables.h"
#include "dsp/highband.h"
#include "dsp/rds_bit_shape.h"
#include "tests/support/cross_build.h"

namespace brelvox {
namespace {

HighBandFilterArray& Filters(IsaBuild build) { return *BRELVOX_ISA_TABLE(kHighBandFilters, build); }
MeterLowpass77Taps& Lowpass(IsaBuild build) { return *BRELVOX_ISA_TABLE(kMeterLowpass77, build); }

// Rebuilds on each call and fills the lowpass of the same build too, so Lowpass() is read after
// it. A failed build is recorded as a test failure, but the array is still returned.
HighBandFilterArray& Built(IsaBuild build = SelectedBuild()) {
  EXPECT_TRUE(BuildHighBandFilterTables(build));
  return Filters(build);
}

TEST(HighBandFilters, LengthsWindowsAndResponse) {
  // Each length is 30 periods of the band's frequency at 48 kHz, rounded up: 30 * 48000 / 10240 =
  // 140.6 gives 141, and the last band, near 19784 Hz, gives 72.8 and so 73.
  const int lengths[kHighBandFilterCount] = {141, 136, 132, 127, 123, 119, 115, 111, 107, 103,
                                             100, 97,  93,  90,  87,  84,  81,  79,  76,  73};
  const HighBandFilterArray& filters = Built();
  int total = 0;
  double frequency = 10240.0;
  for (int k = 0; k < kHighBandFilterCount; ++k) {
    SCOPED_TRACE(testing::Message() << "band " << k);
    const HighBandFilter& f = filters[k];
    EXPECT_EQ(f.length, lengths[k]);
    EXPECT_EQ(f.sineCount, lengths[k]);
    EXPECT_EQ(f.cosineCount, lengths[k]);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(f.sineTaps) % 64, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(f.cosineTaps) % 64, 0u);
    total += f.length;
    // Phase 0 at the first tap: the sine starts at 0, the cosine at w(0).
    EXPECT_EQ(f.sineTaps[0], 0.0f);
    EXPECT_GT(f.cosineTaps[0], 0.0f);
    double windowSum = 0.0;
    // The taps are w(n) sin and w(n) cos, so their hypotenuse gives back the window w(n). Its sum
    // has to be 2 because correlating with a unit sinusoid yields half the window sum, which makes
    // the magnitude below 1.
    for (int n = 0; n < f.length; ++n) windowSum += std::hypot(double(f.sineTaps[n]), double(f.cosineTaps[n]));
    EXPECT_NEAR(windowSum, 2.0, 1e-5);
    // A unit sinusoid at the band's frequency, whatever its phase, gives a
    // (cosine, sine) pair of magnitude 1.
    for (double phase : {0.0, 0.7, 2.1, 4.0}) {
      double c = 0.0, s = 0.0;
      for (int n = 0; n < f.length; ++n) {
        const double x = std::cos(2.0 * std::numbers::pi * frequency * n / 48000.0 + phase);
        c += f.cosineTaps[n] * x;
        s += f.sineTaps[n] * x;
      }
      EXPECT_NEAR(std::hypot(c, s), 1.0, 1e-3) << phase;
    }
    // The factor is 2^(1/20), so the twenty bands divide the octave from 10240 Hz evenly.
    frequency *= 1.0352649238413774;
  }
  EXPECT_EQ(total, 2074);
  // The loop has stepped once past the last band; the division takes that step back.
  EXPECT_LT(frequency / 1.0352649238413774, 20480.0);
}

// Magnitude response in dB, with the frequency in cycles per sample, so 0.5 is half the sample
// rate. Taking the absolute value drops the phase of the filter's delay.
double LowpassDb(const float* h, double frequency) {
  std::complex<double> sum = 0.0;
  for (int k = 0; k < kMeterLowpassTaps; ++k) sum += double(h[k]) * std::polar(1.0, -2.0 * std::numbers::pi * frequency * k);
  return 20.0 * std::log10(std::abs(sum));
}

TEST(HighBandFilters, MeterLowpass) {
  Built();
  const float* h = Lowpass(SelectedBuild());
  // Mirror symmetry about the centre tap gives the filter linear phase, so it delays all
  // frequencies equally.
  for (int i = 0; i < kMeterLowpassTaps; ++i) EXPECT_EQ(h[i], h[kMeterLowpassTaps - 1 - i]) << i;
  EXPECT_EQ(h[0], 4.82953728e-05f);
  EXPECT_EQ(h[38], 0.471611649f);
  double sum = 0.0;
  for (int i = 0; i < kMeterLowpassTaps; ++i) sum += h[i];
  // The tap sum is the gain at frequency 0: 1.0020 is about 0.017 dB, just within the 0.02 dB
  // allowed in the passband.
  EXPECT_NEAR(sum, 1.0020, 1e-4);
  for (double f = 0.0; f <= 0.5; f += 0.0005) {
    if (f <= 0.2) {
      ASSERT_LE(std::fabs(LowpassDb(h, f)), 0.02) << f;
    }
    if (f >= 0.28) {
      ASSERT_LE(LowpassDb(h, f), -100.0) << f;
    }
  }
  // These two points pin the slope between 0.2 and 0.28, which the loop leaves unchecked.
  EXPECT_NEAR(LowpassDb(h, 0.23), -3.0, 0.3);
  EXPECT_NEAR(LowpassDb(h, 0.25), -21.0, 0.3);
}

TEST(HighBandFilters, RebuildingReusesTheBuffers) {
  const HighBandFilterArray& filters = Built();
  std::vector<float*> buffers;
  for (const HighBandFilter& f : filters) buffers.insert(buffers.end(), {f.sineTaps, f.cosineTaps});
  // A copy is needed here: the rebuild writes to the same memory, so comparing through the pointer
  // would compare the taps with themselves.
  const std::vector<float> first(filters[7].cosineTaps, filters[7].cosineTaps + filters[7].length);
  Built();
  for (int k = 0; k < kHighBandFilterCount; ++k) {
    EXPECT_EQ(filters[k].sineTaps, buffers[2 * k]);
    EXPECT_EQ(filters[k].cosineTaps, buffers[2 * k + 1]);
  }
  EXPECT_EQ(std::vector<float>(filters[7].cosineTaps, filters[7].cosineTaps + filters[7].length), first);
}

TEST(StaticInitializeBuildTables, FillsTheBuildsTablesOnly) {
  const IsaBuild selected = SelectedBuild();
  // Two table addresses and one lowpass value stand for a build's tables; a change in any of them
  // shows that the build was touched.
  struct Snapshot {
    const float* rdsTable;
    const float* sineTaps;
    float lowpassCentre;
    bool operator==(const Snapshot&) const = default;
  };
  auto snapshot = [](IsaBuild build) {
    return Snapshot{BRELVOX_ISA_TABLE(kRdsBitShape, build)->table, Filters(build)[0].sineTaps, Lowpass(build)[38]};
  };
  // Other tests in this process may already have filled some builds, so the state before the call
  // is the reference.
  std::vector<Snapshot> before;
  for (int b = 0; b < kIsaBuildCount; ++b) before.push_back(snapshot(IsaBuild(b)));
  EXPECT_TRUE(StaticInitializeBuildTables(selected));
  for (int b = 0; b < kIsaBuildCount; ++b) {
    if (IsaBuild(b) == selected || !BuildCompiled(IsaBuild(b))) continue;
    EXPECT_EQ(snapshot(IsaBuild(b)), before[b]) << IsaBuildName(IsaBuild(b));
  }
  EXPECT_EQ(BRELVOX_ISA_TABLE(kRdsBitShape, selected)->length, 648);
  EXPECT_EQ(Filters(selected)[19].length, 73);
  EXPECT_EQ(Lowpass(selected)[38], 0.471611649f);
}

class HighBandCrossBuild : public test::CrossBuildTest {};

TEST_P(HighBandCrossBuild, EachBuildHoldsTheSameTables) {
  ExpectSameAsBaseline([&](IsaBuild build) {
    const HighBandFilterArray& filters = Built(build);
    // Built(build) has to run before this line, as it fills the lowpass as well. The bytes are
    // then laid out as lowpass, followed by sine and cosine taps band by band, so builds are
    // compared bit for bit with no tolerance.
    test::Bytes bytes = test::BytesOf(Lowpass(build), kMeterLowpassTaps);
    for (const HighBandFilter& f : filters) {
      for (const test::Bytes& part : {test::BytesOf(f.sineTaps, f.sineCount), test::BytesOf(f.cosineTaps, f.cosineCount)})
        bytes.insert(bytes.end(), part.begin(), part.end());
    }
    return bytes;
  });
}

BRELVOX_CROSS_BUILD_SUITE(HighBandCrossBuild);

}  // namespace
}  // namespace brelvox
