/*
 * Tests three small helpers: conversion of four meter levels to decibels, a limit curve with a
 * floor, and the hand-over of a newly designed filter record. Edge cases with hand-worked results
 * come first, then the two table kernels run on random input and return their results as bytes for
 * comparison between builds.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "dsp/chain_helpers.h"
#include "tests/support/cross_build.h"

namespace brelvox {
namespace {

const ChainHelperKernels& Kernels(IsaBuild build = SelectedBuild()) { return BRELVOX_ISA_TABLE(kChainHelperKernels, build); }

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(MeterDbPair, FloorsAtMinus140AndSwapsThePairs) {
  const float in[4] = {0.0f, 1.0f, 2.0f, kNaN};
  double first[2], second[2];
  Kernels().meterDbPair(in, first, second);
  EXPECT_NEAR(first[0], 6.0206, 1e-4);  // float 2
  EXPECT_TRUE(std::isnan(first[1]));    // float 3
  EXPECT_NEAR(second[0], -140.0, 1e-6);  // float 0
  EXPECT_EQ(second[1], 0.0);             // float 1
  // -140 dB is a level of 1e-7, so 1e-9 is raised to it. The -1.0 gives the floor too, not 0 dB:
  // the sign counts and no magnitude is taken.
  const float tiny[4] = {1e-9f, -1.0f, 1e-7f, 0.5f};
  Kernels().meterDbPair(tiny, first, second);
  EXPECT_NEAR(second[0], -140.0, 1e-6);
  EXPECT_NEAR(second[1], -140.0, 1e-6);
  EXPECT_NEAR(first[0], -140.0, 1e-6);
  EXPECT_NEAR(first[1], -6.0206, 1e-4);
}

// The expected values agree with max(floor, c + k * (a - b)) at index i: 0.5 + 0.5 * (3 - 1) =
// 1.5, while k = -1 gives -1.5 and the floor 0.25 wins.
TEST(LimitOverCurve, FloorOrCurve) {
  const float floor[2] = {0.25f, 0.25f};
  const float a[2] = {3.0f, 1.0f};
  const float b[2] = {1.0f, 1.0f};
  const float c[2] = {0.5f, 0.125f};
  struct Case {
    float k;
    int i;
    float expected;
  } cases[] = {{0.5f, 0, 1.5f}, {-1.0f, 0, 0.25f}, {2.0f, 1, 0.25f} /* a = b: max(floor, c) */};
  for (const Case& x : cases) EXPECT_EQ(Kernels().limitOverCurve(floor, a, b, c, x.k, x.i), x.expected) << x.k << " " << x.i;
  // A NaN on the curve must come through; a maximum that favoured the floor would hide it.
  const float nan[2] = {kNaN, kNaN};
  EXPECT_TRUE(std::isnan(Kernels().limitOverCurve(floor, nan, b, c, 1.0f, 0)));
}

TEST(ApplyStageFilterDesign, DesignsThePendingRecordAndHandsItOver) {
  struct Record {
    double frequency;
    double coefficient;
  };
  Record pending{1000.0, 0.0}, active{0.0, 0.0};
  uint8_t flag = 1;
  // The design has to run before the copy, or active would receive the old coefficient 0.0.
  ApplyStageFilterDesign(pending, flag, active, [](Record& r) { r.coefficient = r.frequency / 96000.0; });
  EXPECT_EQ(pending.coefficient, 1000.0 / 96000.0);
  EXPECT_EQ(active.frequency, 1000.0);
  EXPECT_EQ(active.coefficient, pending.coefficient);
  EXPECT_EQ(flag, 0);
}

class ChainHelperCrossBuild : public test::CrossBuildTest {};

TEST_P(ChainHelperCrossBuild, SameBytesAsBaseline) {
  const std::vector<float> v = test::RandomFloats(400, 41, -0.1f, 4.0f);
  ExpectSameAsBaseline([&](IsaBuild build) {
    std::vector<double> out;
    for (size_t i = 0; i + 4 <= v.size(); i += 4) {
      double first[2], second[2];
      Kernels(build).meterDbPair(&v[i], first, second);
      out.insert(out.end(), {first[0], first[1], second[0], second[1]});
      // Neighbouring floats serve as one-element arrays, hence index 0. Subtracting 2 gives slopes
      // of both signs, and widening to double keeps distinct results distinct.
      out.push_back(Kernels(build).limitOverCurve(&v[i], &v[i + 1], &v[i + 2], &v[i + 3], v[i] - 2.0f, 0));
    }
    return test::BytesOf(out);
  });
}

BRELVOX_CROSS_BUILD_SUITE(ChainHelperCrossBuild);

}  // namespace
}  // namespace brelvox
