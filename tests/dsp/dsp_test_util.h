// Helpers of the DSP tests.
#pragma once

#include <cmath>
#include <cstring>
#include <vector>

#include "dsp/blocks.h"
#include "dsp/fir_design.h"
#include "tests/support/cross_build.h"

namespace brelvox::test {

// Block number index of a long interleaved stereo signal.
template <class Block>
Block BlockAt(const std::vector<float>& signal, int index) {
  Block block;
  constexpr size_t kCount = sizeof block.s / sizeof block.s[0];
  std::memcpy(block.s, signal.data() + size_t(index) * kCount, sizeof block.s);
  return block;
}

template <class Block>
void AppendBlock(std::vector<float>& signal, const Block& block) {
  signal.insert(signal.end(), block.s, block.s + Block::kFloats);
}

template <class Block>
bool AllFinite(const Block& block) {
  for (float v : block.s)
    if (!std::isfinite(v)) return false;
  return true;
}

template <class Block>
bool AllZero(const Block& block) {
  for (float v : block.s)
    if (v != 0.0f) return false;
  return true;
}

template <class T>
void AppendBytes(Bytes& bytes, const T& value) {
  const auto* p = reinterpret_cast<const uint8_t*>(&value);
  bytes.insert(bytes.end(), p, p + sizeof(T));
}

// The chain's two resampler tables.
struct ResamplerTables {
  UpsamplerCoeffTable up;
  DownsamplerCoeffTable down;
  ResamplerTables() {
    InitSineTable160(up, kResamplerCutoff);
    InitSineTable128(down, kResamplerCutoff);
  }
};

// An interleaved stereo sine of the given frames: left at amplitude, right
// at amplitude too (phase shifted by a quarter period when quadrature).
inline std::vector<float> StereoSine(int frames, double frequency, double rate, double amplitude,
                                     bool quadrature = false) {
  std::vector<float> signal(2 * size_t(frames));
  for (int n = 0; n < frames; ++n) {
    const double phase = 2.0 * M_PI * frequency * n / rate;
    signal[2 * n] = float(amplitude * std::sin(phase));
    signal[2 * n + 1] = float(amplitude * (quadrature ? std::cos(phase) : std::sin(phase)));
  }
  return signal;
}

}  // namespace brelvox::test
