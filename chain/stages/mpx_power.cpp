#include "chain/stages/mpx_power.h"

#include <cmath>
#include <cstring>

#include "params/settings.h"
#include "params/status_records.h"

namespace brelvox::chain {

namespace {

// The histogram's interpolator: a 33-tap Blackman-windowed sinc with its cut
// at the 192 kHz Nyquist frequency for the four-times rate, centre tap 1/4;
// the taps of each phase in the order of Interpolate4Fir36 (newest sample
// last). Phase 0 meets only the centre tap, so it passes the input samples.
Interpolate4Coefficients HistogramInterpolator() {
  constexpr double kPi = 3.14159265358979323846;
  double h[36] = {};
  for (int k = 0; k <= 32; ++k) {
    const int n = k - 16;
    const double w = 0.42 - 0.5 * std::cos(2.0 * kPi * k / 32.0) + 0.08 * std::cos(4.0 * kPi * k / 32.0);
    const double sinc = n == 0 ? 0.25 : n % 4 == 0 ? 0.0 : std::sin(kPi * n / 4.0) / (kPi * n);
    h[k] = w * sinc;
  }
  Interpolate4Coefficients c{};
  for (int j = 0; j <= 8; ++j)
    for (int p = 0; p < 4; ++p) c.c[4 * j + p] = static_cast<float>(4.0 * h[4 * (8 - j) + p]);
  return c;
}

}  // namespace

MpxPowerStageSettings MpxPowerSettingsStart() {
  MpxPowerStageSettings s{};
  s.power.subWindow = kMpxSubWindow;
  s.power.subWindowsPerSecond = 1000.0f;
  s.power.followerStart = 1.0f;
  s.power.shortWindows = 300;
  s.power.historyLevel = kHistorySecond;
  s.histogramFilter = HistogramInterpolator();
  return s;
}

void MpxPowerStart(MpxPowerState& state) {
  state = MpxPowerState{};
  state.controlGain = 1.0f;
  state.fastHistory.Reset();
  state.longHistory.Reset();
}

void RebuildHistogramFilter(brelvox::MpxPowerSettings& mpxpower, MpxPowerStageSettings& settings) {
  settings.histogramFilter = HistogramInterpolator();
  ApplyMpxPowerStats(mpxpower, settings.power);
}

void MpxPowerStatsToStatus(const MpxHistogramState& state, float statsRef, bool analysis, MpxpowerStatus& status) {
  if (!analysis) {
    status.stats.clear();
    status.time = 0.0;
    status.pwr = -1000.0;
    status.over_ref = 0.0;
    return;
  }
  const uint64_t total = state.histogramCount;
  status.stats.assign(kMpxHistogramBins, 0.0);
  status.time = double(total) / 768000.0;
  if (total == 0) {
    status.pwr = -1000.0;
    status.over_ref = 0.0;
    return;
  }
  for (int i = 0; i < kMpxHistogramBins; ++i) status.stats[i] = double(state.histogram[i]) / double(total);
  status.pwr = 10.0 * std::log10(2.0 * state.histogramEnergy * kMpxPowerScale / double(total));
  // From the outermost bins inward, 0.5 below 100 per pair, until the share
  // outside reaches the reference. The share is single precision, as the
  // reference is: a share of exactly 0.1 % reaches 0.001f.
  double level = 100.0;
  float share = 0.0f;
  for (int i = 0; i < 200; ++i) {
    share = static_cast<float>(share + (status.stats[400 - i] + status.stats[i]));
    if (share >= statsRef) break;
    level -= 0.5;
  }
  status.over_ref = level;
}

}  // namespace brelvox::chain
