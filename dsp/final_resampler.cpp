/*
 * Builds the symmetric 39-tap table at compile time from its first 20 values, then hands it out by
 * reference or copied into the aligned records that the kernels read, plain for decimation and
 * packed in pairs for interpolation.
 */
#include "dsp/final_resampler.h"

#include "dsp/fir_design.h"

namespace brelvox {

namespace {

constexpr std::array<float, kResampler39Taps> MirrorTaps() {
  constexpr float kHalf[20] = {0.0000608695627306588f,  0.00011469750461401418f, -0.0001179972750833258f,
                               -0.000695869093760848f,  -0.0007651181076653302f, 0.000836201652418822f,
                               0.003225143766030669f,   0.002551737241446972f,   -0.003685543080791831f,
                               -0.010201570577919483f,  -0.005814605392515659f,  0.012185411527752876f,
                               0.026052650064229965f,   0.010022693313658237f,   -0.03519535809755325f,
                               -0.06329531222581863f,   -0.013696744106709957f,  0.12421903014183044f,
                               0.27992868423461914f,    0.3485000729560852f};
  std::array<float, kResampler39Taps> c{};
  // Entry i and its mirror 38 - i get the same value, as the folded sums require; i = 19 writes
  // the centre twice.
  for (int i = 0; i < 20; ++i) c[i] = c[kResampler39Taps - 1 - i] = kHalf[i];
  return c;
}

constexpr std::array<float, kResampler39Taps> kTaps = MirrorTaps();

}  // namespace

const std::array<float, kResampler39Taps>& ResamplerTaps39() { return kTaps; }

void CopyResamplerTaps39(ResamplerTaps39Record& record) {
  for (int i = 0; i < kResampler39Taps; ++i) record.c[i] = kTaps[i];
}

void PackFirCoefficients128(PackedResamplerTaps& packed, const std::array<float, kResampler39Taps>& taps) {
  // Resolves to the one-argument overload of fir_design.h, so this does not recurse. Its 40
  // entries start 2 c[0], 0 and end 2 c[38], 2 c[37].
  const std::array<float, kResampler39Taps + 1> p = PackFirCoefficients128(taps);
  for (int i = 0; i <= kResampler39Taps; ++i) packed.c[i] = p[i];
}

}  // namespace brelvox
