// Blackman-windowed sinc low-pass designs (unity gain at DC) and the
// coefficient tables of the two-times resamplers made from them. Design code:
// it runs when a chain is built, in the baseline build only.
#pragma once

#include <array>

namespace brelvox {

// Cut-offs in cycles per sample: the resamplers' 22 kHz at 96 kHz and the
// peak oversampler's 36 kHz at 192 kHz (flat over the 96 kHz signal's audio
// band, so that a true peak never reads below the sample peak; its images
// from 74 kHz on removed).
constexpr float kResamplerCutoff = 11.0f / 48.0f;
constexpr float kPeakOversamplerCutoff = 9.0f / 48.0f;

// Taps of the ideal low-pass 2 fc sinc(2 fc (n - M)) under a Blackman window,
// normalised to sum 1; centre tap M = 24 and 80.
std::array<float, 49> DesignBlackmanFir48(float fc);
std::array<float, 161> DesignBlackmanFir160(float fc);

// The Blackman windows of the two designs, built on first use.
const std::array<float, 49>& BlackmanWindow49();
const std::array<float, 161>& BlackmanWindow161();

// Polyphase table of two-times interpolation with gain 2: entry 2k = 2 h[2k],
// entry 2k + 1 = 2 h[2k - 1], entry 1 = 0.
std::array<float, 50> PackFirCoefficients(const std::array<float, 49>& taps);
// The same layout for the 39-tap resampler of the 192 kHz section.
std::array<float, 40> PackFirCoefficients128(const std::array<float, 39>& taps);

struct alignas(64) UpsamplerCoeffTable {
  float c[162];
};
// Entries 0..160 are the prototype's taps; entry 161 is not used.
struct alignas(64) DownsamplerCoeffTable {
  float c[162];
};

// The up-sampler's polyphase table (layout of PackFirCoefficients) from the
// 161 taps for fc.
void InitSineTable160(UpsamplerCoeffTable& table, float fc);
// The down-sampler's table: the 161 taps for fc.
void InitSineTable128(DownsamplerCoeffTable& table, float fc);

}  // namespace brelvox
