// Helpers of the AGC and tone stage tests.
#pragma once

#include <xmmintrin.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "dsp/blocks.h"

namespace brelvox::test {

// The audio thread's floating-point mode: flush-to-zero and denormals-are-zero.
class AudioThreadFpMode {
 public:
  AudioThreadFpMode() : saved_(_mm_getcsr()) { _mm_setcsr(saved_ | 0x8040u); }
  ~AudioThreadFpMode() { _mm_setcsr(saved_); }
  AudioThreadFpMode(const AudioThreadFpMode&) = delete;
  AudioThreadFpMode& operator=(const AudioThreadFpMode&) = delete;

 private:
  unsigned saved_;
};

inline double Db(double x) { return 20.0 * std::log10(x); }

// Level in dB of the first channel over the last `frames` frames.
inline double TailRmsDb(const std::vector<float>& x, size_t frames) {
  double sum = 0;
  for (size_t n = x.size() / 2 - frames; n < x.size() / 2; ++n) sum += double(x[2 * n]) * x[2 * n];
  return 10.0 * std::log10(sum / double(frames));
}

// Runs f(out, in) over the whole blocks of 2N frames of a signal.
template <int N, class F>
std::vector<float> RunBlocks(const std::vector<float>& in, F&& f) {
  std::vector<float> out(in.size());
  for (size_t b = 0; b + 4 * N <= in.size(); b += 4 * N) {
    StereoBlock<N> x, y;
    std::copy(in.begin() + b, in.begin() + b + 4 * N, x.s);
    f(y, x);
    std::copy(y.s, y.s + 4 * N, out.begin() + b);
  }
  return out;
}

}  // namespace brelvox::test
