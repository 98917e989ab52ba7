// Helpers of the AGC and tone stage tests.
#pragma once

#include <xmmintrin.h>

#include <cmath>
#include <vector>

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

}  // namespace brelvox::test
