// Helpers of the band stage tests.
#pragma once

#include <xmmintrin.h>

#include <cstring>

#include "dsp/band_block.h"

namespace brelvox::test {

// Flush-to-zero and denormals-are-zero, as on the audio thread, for the
// scope of a test.
class ScopedAudioFpMode {
 public:
  ScopedAudioFpMode() : saved_(_mm_getcsr()) { _mm_setcsr(saved_ | 0x8040u); }
  ~ScopedAudioFpMode() { _mm_setcsr(saved_); }
  ScopedAudioFpMode(const ScopedAudioFpMode&) = delete;
  ScopedAudioFpMode& operator=(const ScopedAudioFpMode&) = delete;

 private:
  unsigned saved_;
};

// A band block with every frame of every lane set by value(frame, lane).
template <int N, class Value>
BandBlock<N> MakeBandBlock(Value value) {
  BandBlock<N> block;
  for (int n = 0; n < 2 * N; ++n)
    for (int l = 0; l < kBandRecordFloats; ++l) block.s[kBandRecordFloats * n + l] = value(n, l);
  return block;
}

}  // namespace brelvox::test
