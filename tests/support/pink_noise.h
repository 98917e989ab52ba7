// Stereo pink noise for tests that need a programme-like spectrum: Kellet's
// filter on uniform white noise, independent channels, deterministic per seed.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace brelvox::test {

class PinkNoise {
 public:
  explicit PinkNoise(uint32_t seed) : rng_(seed) {}
  // count interleaved stereo frames, scaled by gain.
  void Fill(float* frames, int count, float gain) {
    for (int i = 0; i < 2 * count; ++i) frames[i] = gain * Next(i & 1);
  }

 private:
  float Next(int ch) {
    double* b = b_[ch];
    const double white = dist_(rng_);
    b[0] = 0.99886 * b[0] + white * 0.0555179;
    b[1] = 0.99332 * b[1] + white * 0.0750759;
    b[2] = 0.96900 * b[2] + white * 0.1538520;
    b[3] = 0.86650 * b[3] + white * 0.3104856;
    b[4] = 0.55000 * b[4] + white * 0.5329522;
    b[5] = -0.7616 * b[5] - white * 0.0168980;
    const double pink = b[0] + b[1] + b[2] + b[3] + b[4] + b[5] + b[6] + white * 0.5362;
    b[6] = white * 0.115926;
    return static_cast<float>(pink * 0.05);
  }
  std::mt19937 rng_;
  std::uniform_real_distribution<double> dist_{-1.0, 1.0};
  double b_[2][7] = {};
};

// frames of interleaved stereo pink noise scaled to the given RMS in dBFS.
inline std::vector<float> PinkNoiseAt(size_t frames, double rmsDb, uint32_t seed) {
  PinkNoise noise(seed);
  std::vector<float> x(2 * frames);
  noise.Fill(x.data(), int(frames), 1.0f);
  double energy = 0.0;
  for (float v : x) energy += double(v) * v;
  const double scale = std::pow(10.0, rmsDb / 20.0) / std::sqrt(energy / double(x.size()));
  for (float& v : x) v = float(v * scale);
  return x;
}

}  // namespace brelvox::test
