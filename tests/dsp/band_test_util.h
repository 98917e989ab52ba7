// Helpers of the band stage tests.
#pragma once

#include <xmmintrin.h>

#include <cstring>
#include <vector>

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

namespace brelvox::test {

// A band signal: frames of 12 lanes, lane l of frame n = value(n, l).
template <class Value>
std::vector<float> BandSignal(int frames, Value value) {
  std::vector<float> x(size_t(frames) * kBandRecordFloats);
  for (int n = 0; n < frames; ++n)
    for (int l = 0; l < kBandRecordFloats; ++l) x[size_t(n) * kBandRecordFloats + l] = value(n, l);
  return x;
}

// Runs process(out, in) over the signal in band blocks of 2N frames (the
// signal's length a multiple of 2N); after(block) runs after each block.
template <int N, class Process, class After>
std::vector<float> RunBandBlocks(const std::vector<float>& signal, Process process, After after) {
  std::vector<float> out(signal.size());
  const size_t floats = BandBlock<N>::kValues;
  for (size_t b = 0; b + floats <= signal.size(); b += floats) {
    BandBlock<N> in, y;
    std::memcpy(in.s, signal.data() + b, sizeof in.s);
    process(y, in);
    std::memcpy(out.data() + b, y.s, sizeof y.s);
    after(b / floats);
  }
  return out;
}

}  // namespace brelvox::test
