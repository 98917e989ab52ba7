#include "dsp/rds_bit_shape.h"

#include <algorithm>
#include <cmath>

#include "core/aligned.h"

namespace brelvox {

namespace {

constexpr double kBitRate = 1187.5;
constexpr double kSampleRate = 192000.0;

int32_t Period(int j) { return kRdsBitPattern[(j % kRdsBitPeriods + kRdsBitPeriods) % kRdsBitPeriods]; }

}  // namespace

double RdsBitPulse(double t) {
  const double u = t * kBitRate / kSampleRate;  // time in bits
  const double w = 8.0 * u;
  const double w2 = w * w;
  // (w^2 - 1)(w^2 - 9) vanishes where cos(4 pi u) does.
  return 7.5 * std::cos(12.566370614359172954 * u) * w / (w2 * w2 - 10.0 * w2 + 9.0);
}

bool RdsBitShapeTable(IsaBuild build) {
  RdsBitShape& shape = *BRELVOX_ISA_TABLE(kRdsBitShape, build);

  // Every read of the modulator (index and index + 1) stays inside the table.
  int32_t longest = 0;
  for (int j = 0; j < kRdsBitPeriods; ++j) longest = std::max(longest, Period(j) + Period(j + 1) + Period(j + 2) + Period(j + 3));
  const int32_t length = longest + 1;
  if (length != shape.length) {
    ReleaseRdsBitShape(shape);
    shape.table = static_cast<float*>(AlignedAlloc64(sizeof(float) * static_cast<size_t>(length)));
    shape.length = length;
  }

  // Offset of each period's first sample from the ideal start of its bit,
  // folded to within a quarter bit, two bits early.
  const double bit = kSampleRate / kBitRate;
  double offset[kRdsBitPeriods];
  offset[0] = -2.0 * bit;
  for (int k = 0; k + 1 < kRdsBitPeriods; ++k) {
    double phase = (Period(k) + offset[k]) * kBitRate / kSampleRate;
    while (phase <= -0.25) phase += 0.5;
    while (phase > 0.25) phase -= 0.5;
    offset[k + 1] = (phase - 2.0) * kSampleRate / kBitRate;
  }
  const double lowest = *std::min_element(offset, offset + kRdsBitPeriods);
  double fraction[kRdsBitPeriods];
  for (int j = 0; j < kRdsBitPeriods; ++j) fraction[j] = offset[j] - lowest;

  for (int j = 0; j < kRdsBitPeriods; ++j) {
    RdsBitPeriod& period = shape.periods[j];
    int32_t delay = 0;
    for (int m = 0; m < 4; ++m) {
      period.delays[m] = delay;
      period.fractions[m] = static_cast<float>(fraction[((j - m) % kRdsBitPeriods + kRdsBitPeriods) % kRdsBitPeriods]);
      delay += Period(j - m - 1);
    }
    period.samples = Period(j);
  }

  // The largest sum of four pulse magnitudes one bit apart scales the table
  // so that four overlapping unit pulses never exceed 1.
  double largest = 0.0;
  for (int32_t i = 0; i < length; ++i) {
    const double t = lowest + i;
    const double p = RdsBitPulse(t);
    shape.table[i] = static_cast<float>(p);
    const double sum = std::fabs(p) + std::fabs(RdsBitPulse(t + 161.68421052631578948)) +
                       std::fabs(RdsBitPulse(t + 323.36842105263157895)) +
                       std::fabs(RdsBitPulse(t + 485.05263157894736842));
    largest = std::max(largest, sum);
  }
  const double scale = 1.0 / largest;
  for (int32_t i = 0; i < length; ++i) shape.table[i] = static_cast<float>(shape.table[i] * scale);
  return true;
}

void ReleaseRdsBitShape(RdsBitShape& shape) {
  AlignedFree64(shape.table);
  shape.table = nullptr;
  shape.length = 0;
}

namespace {

// Baseline code releases every build's table at unload; tables never built free nothing.
struct ReleaseAtUnload {
  ~ReleaseAtUnload() {
    for (int b = kIsaBuildCount - 1; b >= 0; --b) ReleaseRdsBitShape(*BRELVOX_ISA_TABLE(kRdsBitShape, static_cast<IsaBuild>(b)));
  }
} g_releaseAtUnload;

}  // namespace

}  // namespace brelvox
