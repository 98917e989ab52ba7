// Signals and helpers of the chain tests.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "chain/stage_chain.h"
#include "core/cpu.h"
#include "dsp/build_tables.h"

namespace brelvox::test {

// Uniform white noise in [-1, 1) from a linear congruential generator.
class WhiteNoise {
 public:
  explicit WhiteNoise(uint32_t seed) : r_(seed) {}
  float operator()() {
    r_ = r_ * 1664525u + 1013904223u;
    return float(r_ >> 8) / 8388608.0f - 1.0f;
  }

 private:
  uint32_t r_;
};

// Programme-like noise: pink-ish stereo noise (a one-pole low-passed white
// noise mixed with white noise, partly correlated between the channels) at
// the given RMS, interleaved, frames frames.
inline std::vector<float> ProgrammeNoise(size_t frames, float rms, uint32_t seed) {
  std::vector<float> x(2 * frames);
  WhiteNoise white(seed);
  float lowL = 0.0f, lowR = 0.0f;
  double energy = 0.0;
  for (size_t i = 0; i < frames; ++i) {
    const float common = white();
    lowL += 0.05f * (0.7f * common + 0.3f * white() - lowL);
    lowR += 0.05f * (0.7f * common + 0.3f * white() - lowR);
    x[2 * i] = 4.0f * lowL + 0.3f * white();
    x[2 * i + 1] = 4.0f * lowR + 0.3f * white();
    energy += double(x[2 * i]) * x[2 * i] + double(x[2 * i + 1]) * x[2 * i + 1];
  }
  const float scale = rms / float(std::sqrt(energy / double(2 * frames)));
  for (float& v : x) v *= scale;
  return x;
}

// Runs the interleaved input through the chain in chunks of n frames.
inline std::vector<float> ProcessAll(IStageChain& chain, const std::vector<float>& in, int n) {
  std::vector<float> out(in.size());
  for (size_t f = 0; f + 2 * size_t(n) <= in.size(); f += 2 * size_t(n)) chain.Process(in.data() + f, out.data() + f);
  return out;
}

// The lag (frames, 0 to maxLag) at which the interleaved stereo y best
// matches x on the first channel, from frame from of x on.
inline int BestLag(const std::vector<float>& x, const std::vector<float>& y, int maxLag, size_t from = 0) {
  int best = 0;
  double bestValue = -1.0;
  for (int lag = 0; lag <= maxLag; ++lag) {
    double c = 0.0;
    for (size_t f = from; f + size_t(lag) < x.size() / 2; ++f) c += double(x[2 * f]) * y[2 * (f + size_t(lag))];
    if (c > bestValue) bestValue = c, best = lag;
  }
  return best;
}

// The build's tables (spectrum analyser), once per build and process.
inline void PrepareBuild(IsaBuild build) {
  static bool done[kIsaBuildCount] = {};
  if (!done[int(build)]) done[int(build)] = StaticInitializeBuildTables(build);
}

}  // namespace brelvox::test
