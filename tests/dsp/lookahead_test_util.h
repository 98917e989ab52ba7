// Helpers of the lookahead and final-section tests.
#pragma once

#include <xmmintrin.h>

#include <cstddef>
#include <stdexcept>
#include <vector>

namespace brelvox::test {

// Flush-to-zero and denormals-are-zero, as on the audio thread, for the
// scope of a test.
class ScopedFlushDenormals {
 public:
  ScopedFlushDenormals() : saved_(_mm_getcsr()) { _mm_setcsr(saved_ | 0x8040u); }
  ~ScopedFlushDenormals() { _mm_setcsr(saved_); }
  ScopedFlushDenormals(const ScopedFlushDenormals&) = delete;
  ScopedFlushDenormals& operator=(const ScopedFlushDenormals&) = delete;

 private:
  unsigned saved_;
};

// Runs a signal of whole blocks of frame-interleaved lanes through a block
// kernel; process(out, in, block index) handles blockValues floats.
template <class Process>
std::vector<float> RunBlocks(const std::vector<float>& in, size_t blockValues, Process&& process) {
  if (in.size() % blockValues != 0) throw std::invalid_argument("not a whole number of blocks");
  std::vector<float> out(in.size());
  for (size_t b = 0; b * blockValues < in.size(); ++b)
    process(out.data() + b * blockValues, in.data() + b * blockValues, b);
  return out;
}

}  // namespace brelvox::test
