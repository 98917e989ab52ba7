#include "dsp/highband.h"

#include <Eigen/Core>
#include <cmath>
#include <vector>

#include "core/aligned.h"
#include "dsp/cosine_window.h"

namespace brelvox {

namespace {

constexpr double kSampleRate = 48000.0;
constexpr double kPi = 3.14159265358979323846;
constexpr double kFirstFrequency = 10240.0;
constexpr int32_t kFirstLength = 141;  // thirty periods of the first frequency
constexpr double kBandStep = 1.0352649238413774;  // 2^(1/20)
constexpr double kBlackmanHarris[4] = {0.35875, -0.48829, 0.14128, -0.01168};

// Taps 0 .. 38 of the symmetric low-pass (DC gain 1.002, about 100 dB down
// from 0.28 of the sample rate).
constexpr float kLowpassHalf[39] = {
    4.82953728e-05f,  0.000296995451f,  0.000627716014f, 0.000492052874f, -0.000293456949f, -0.000718441268f,
    0.000153643909f,  0.00110720145f,   0.000152783992f, -0.00157060823f, -0.000715216622f, 0.00203020289f,
    0.00159674406f,   -0.00238923752f,  -0.00284567615f, 0.00252414448f,  0.00448981766f,   -0.00228269305f,
    -0.00652959803f,  0.00148369372f,   0.00893251691f,  8.48529671e-05f, -0.0116310148f,   -0.00267554121f,
    0.0145240519f,    0.00661022123f,   -0.0174842086f,  -0.0123581141f,  0.0203607958f,    0.0207182821f,
    -0.0229969285f,   -0.0333525464f,   0.0252390876f,   0.0545929894f,   -0.0269503035f,   -0.100490533f,
    0.0280229598f,    0.316409707f,     0.471611649f};

// Makes buffer hold count floats, reallocating only when its count differs.
void EnsureTaps(float*& buffer, int32_t& count, int32_t wanted) {
  if (count == wanted) return;
  AlignedFree64(buffer);
  buffer = nullptr;
  count = 0;
  buffer = static_cast<float*>(AlignedAlloc64(sizeof(float) * static_cast<size_t>(wanted)));
  count = wanted;
}

}  // namespace

void ReleaseHighBandFilters(HighBandFilterArray& filters) {
  for (int i = kHighBandFilterCount - 1; i >= 0; --i) {
    HighBandFilter& filter = filters[i];
    AlignedFree64(filter.cosineTaps);
    AlignedFree64(filter.sineTaps);
    filter = HighBandFilter{};
  }
}

bool BuildHighBandFilterTables(IsaBuild build) {
  HighBandFilterArray& filters = *BRELVOX_ISA_TABLE(kHighBandFilters, build);
  double f = kFirstFrequency;
  int32_t n = kFirstLength;
  std::vector<double> window;
  for (HighBandFilter& filter : filters) {
    // Blackman-Harris window scaled to sum 2: a sinusoid of amplitude A at f
    // then correlates to a (cosine, sine) pair of magnitude close to A.
    window.resize(static_cast<size_t>(n));
    CosineSumWindow(window.data(), n, kBlackmanHarris, 4);
    double sum = 0.0;
    for (double w : window) sum += w;
    const double scale = 2.0 / sum;
    for (double& w : window) w *= scale;

    const Eigen::ArrayXd phase = Eigen::ArrayXd::LinSpaced(n, 0.0, (n - 1) * 2.0 * kPi * f / kSampleRate);
    const Eigen::ArrayXd sine = phase.sin();
    const Eigen::ArrayXd cosine = phase.cos();
    EnsureTaps(filter.sineTaps, filter.sineCount, n);
    EnsureTaps(filter.cosineTaps, filter.cosineCount, n);
    for (int32_t i = 0; i < n; ++i) {
      filter.sineTaps[i] = static_cast<float>(sine[i] * window[i]);
      filter.cosineTaps[i] = static_cast<float>(cosine[i] * window[i]);
    }
    filter.length = n;

    f = f * kBandStep;
    n = static_cast<int32_t>(std::ceil((1.0 / f) * 30.0 * kSampleRate));
  }

  MeterLowpass77Taps& lowpass = *BRELVOX_ISA_TABLE(kMeterLowpass77, build);
  for (int i = 0; i < 39; ++i) lowpass[i] = lowpass[kMeterLowpassTaps - 1 - i] = kLowpassHalf[i];
  return true;
}

namespace {

// Baseline code releases every build's array at unload.
struct ReleaseAtUnload {
  ~ReleaseAtUnload() {
    for (int b = kIsaBuildCount - 1; b >= 0; --b)
      ReleaseHighBandFilters(*BRELVOX_ISA_TABLE(kHighBandFilters, static_cast<IsaBuild>(b)));
  }
} g_releaseAtUnload;

}  // namespace

}  // namespace brelvox
