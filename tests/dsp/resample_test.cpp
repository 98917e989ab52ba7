#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "dsp/resample.h"
#include "tests/dsp/dsp_test_util.h"

namespace brelvox {
namespace {

using Tables = test::ResamplerTables;

template <int N>
const ResampleKernels<N>& Kernels() {
  return BRELVOX_ISA_TABLE(kResampleKernels, SelectedBuild()).template For<N>();
}

// Runs a 48 kHz signal (a whole number of chunks) through the up-sampler,
// and optionally the down-sampler after it.
template <int N>
std::vector<float> Resample(const std::vector<float>& input, bool down, const Tables& tables) {
  UpsamplerState upState{};
  DownsamplerState downState{};
  std::vector<float> out;
  for (size_t c = 0; c < input.size() / StereoChunk<N>::kFloats; ++c) {
    const StereoChunk<N> chunk = test::BlockAt<StereoChunk<N>>(input, int(c));
    StereoBlock<N> body;
    Kernels<N>().upsample2x(body, chunk, upState, tables.up);
    if (down) {
      StereoChunk<N> back;
      Kernels<N>().downsample2x(back, body, downState, tables.down);
      test::AppendBlock(out, back);
    } else {
      test::AppendBlock(out, body);
    }
  }
  return out;
}

// Amplitude of one channel's component at a frequency (cycles per sample)
// over count frames from first; a whole number of periods fits.
double Amplitude(const std::vector<float>& signal, int channel, size_t first, size_t count, double cycles) {
  std::complex<double> sum = 0;
  for (size_t n = first; n < first + count; ++n)
    sum += double(signal[2 * n + channel]) * std::polar(1.0, -2.0 * M_PI * cycles * double(n));
  return 2.0 * std::abs(sum) / double(count);
}

TEST(Upsample2x, ImpulseResponseIsTheDoubledPrototype) {
  const Tables tables;
  const std::array<float, 161> h = DesignBlackmanFir160(kResamplerCutoff);
  std::vector<float> input(2 * 32 * 8, 0.0f);
  input[0] = 1.0f;   // left
  input[1] = -0.5f;  // right
  const std::vector<float> out = Resample<32>(input, false, tables);
  int peak = 0;
  for (int j = 0; j < 512; ++j) {
    // The oldest history frame takes tap 0: the response runs through the
    // taps backwards, which for the symmetric h is h itself.
    const float expected = j <= 160 ? 2.0f * h[160 - j] : 0.0f;
    EXPECT_EQ(out[2 * j], expected) << j;
    EXPECT_EQ(out[2 * j + 1], -0.5f * expected) << j;
    if (j <= 160) {
      EXPECT_NEAR(out[2 * j], 2.0f * h[j], 1e-5f) << j;
    }
    if (std::fabs(out[2 * j]) > std::fabs(out[2 * peak])) peak = j;
  }
  EXPECT_EQ(peak, 80);
  EXPECT_EQ(out[2 * 161], 0.0f);
}

TEST(Upsample2x, ConstantInputSettlesToThePhaseSums) {
  const Tables tables;
  double even = 0, odd = 0;
  for (int k = 0; k <= 80; ++k) even += tables.up.c[2 * k], odd += tables.up.c[2 * k + 1];
  const std::vector<float> out = Resample<32>(std::vector<float>(2 * 32 * 6, 1.0f), false, tables);
  for (int j = 0; j < 384; ++j) {
    if (j < 2 * 80) continue;  // input frame 80 on
    EXPECT_NEAR(out[2 * j], j % 2 ? odd : even, 1e-6) << j;
  }
}

TEST(Upsample2x, RemovesTheImagesOfTheInput) {
  const Tables tables;
  for (double frequency : {1000.0, 10000.0, 19000.0}) {
    SCOPED_TRACE(frequency);
    const std::vector<float> input = test::StereoSine(48 * 125, frequency, 48000, 0.5, true);
    const std::vector<float> out = Resample<48>(input, false, tables);
    // 9600 frames at 96 kHz: 10 Hz bins, each frequency on a bin.
    const double wanted = Amplitude(out, 0, 400, 9600, frequency / 96000);
    const double image = Amplitude(out, 0, 400, 9600, (48000 - frequency) / 96000);
    EXPECT_NEAR(20 * std::log10(wanted / 0.5), 0.0, 0.01);
    EXPECT_LT(20 * std::log10(image / 0.5), -74.0);
  }
}

TEST(Downsample2x, ConstantInputSettlesToUnity) {
  const Tables tables;
  DownsamplerState state{};
  StereoBlock<32> block;
  for (float& v : block.s) v = 1.0f;
  StereoChunk<32> out{};
  for (int b = 0; b < 4; ++b) Kernels<32>().downsample2x(out, block, state, tables.down);
  for (float v : out.s) EXPECT_NEAR(v, 1.0, 1e-6);
}

// Output m of block b is the ascending float sum c[0] H[2m] + c[1] H[2m + 1]
// + ... + c[160] H[2m + 160], H the 160 frames before the block followed by
// it (zeros before the stream), bit for bit, across blocks, at every chunk size.
TEST(Downsample2x, OutputsEqualTheirAscendingSumsAcrossBlocks) {
  ForEachChunkSize([]<int N>() {
    DownsamplerCoeffTable table{};
    const std::vector<float> taps = test::RandomFloats(161, 31, -0.5f, 1.0f);
    for (int t = 0; t < 161; ++t) table.c[t] = taps[size_t(t)];
    constexpr int kBlocks = 6;
    const std::vector<float> stream = test::RandomFloats(size_t(4 * N * kBlocks), 32);
    DownsamplerState state{};
    for (int b = 0; b < kBlocks; ++b) {
      const StereoBlock<N> block = test::BlockAt<StereoBlock<N>>(stream, b);
      StereoChunk<N> out;
      Kernels<N>().downsample2x(out, block, state, table);
      for (int m = 0; m < N; ++m)
        for (int ch = 0; ch < 2; ++ch) {
          float sum = 0.0f;
          for (int t = 0; t < 161; ++t) {
            const int frame = 2 * N * b + 2 * m + t - 160;
            sum += table.c[t] * (frame >= 0 ? stream[size_t(2 * frame + ch)] : 0.0f);
          }
          ASSERT_EQ(out.s[2 * m + ch], sum) << "chunk " << N << " block " << b << " output " << m;
        }
    }
  });
}

TEST(RoundTrip, DelaysByEightyFramesAndPassesDCAtUnity) {
  const Tables tables;
  ForEachChunkSize([&]<int N>() {
    SCOPED_TRACE(N);
    // 48 kHz white noise: the cross-correlation of output and input peaks
    // at the delay.
    const int frames = 4 * 1536;
    std::vector<float> input = test::RandomFloats(2 * size_t(frames), 5);
    input.resize(2 * size_t(frames / N * N));
    const std::vector<float> out = Resample<N>(input, true, tables);
    int best = -1;
    double bestValue = 0;
    for (int lag = 0; lag <= 200; ++lag) {
      double sum = 0;
      for (size_t n = 0; 2 * (n + lag) < out.size(); ++n) sum += double(input[2 * n]) * out[2 * (n + lag)];
      if (sum > bestValue) bestValue = sum, best = lag;
    }
    EXPECT_EQ(best, 80);

    const std::vector<float> dc = Resample<N>(std::vector<float>(2 * 4 * 256, 0.25f), true, tables);
    for (size_t i = 2 * 200; i < dc.size(); ++i) ASSERT_NEAR(dc[i], 0.25, 1e-6) << i;
  });
}

TEST(RoundTrip, ImpulseComesOutSymmetricAroundTheDelay) {
  const Tables tables;
  std::vector<float> input(2 * 64 * 4, 0.0f);
  input[2 * 10] = input[2 * 10 + 1] = 1.0f;
  const std::vector<float> out = Resample<64>(input, true, tables);
  for (int k = 1; k <= 80; ++k) EXPECT_NEAR(out[2 * (90 - k)], out[2 * (90 + k)], 1e-5) << k;
  EXPECT_GT(out[2 * 90], 0.8f);
  for (int j = 0; j < 10; ++j) EXPECT_EQ(out[2 * j], 0.0f);
}

}  // namespace
}  // namespace brelvox
