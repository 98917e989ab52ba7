// Spectrum analyser of the 192 kHz composite signal: every 384 samples the
// newest 1024 are windowed and transformed (a 512-point complex FFT with the
// real-input split step), and the magnitudes of bins 0 to 320 (0 to 60 kHz
// in steps of 187.5 Hz) update a falling peak, a held peak and a power
// average per bin.
#pragma once

#include <cstdint>
#include <vector>

#include "core/isa.h"
#include "dsp/chunk_table.h"

namespace brelvox {

inline constexpr int kMpxSpectrumBins = 321;
inline constexpr int kMpxFftLength = 1024;
inline constexpr int kMpxComplexFftLength = 512;
inline constexpr int kMpxSpectrumHop = 384;
inline constexpr int kMpxSpectrumRing = 2432;  // 19 blocks of 128

// Twiddles of the 512-point transform, e^(-2 pi i j / 512), and of the split
// step, e^(-i pi (k / 512 + 1/2)) for k = 0 .. 256, (re, im) in float; and
// the input order of the decimation in time (radices 4, 4, 4, 4, 2): slot j
// of the first stage takes input order[j].
// The radix-4 stages combine four transforms of m = 2, 8, 32, 128 points.
inline constexpr int kMpxRadix4Twiddles = 6 * (2 + 8 + 32 + 128);

struct SpectrumFftTables {
  float twiddle[kMpxComplexFftLength][2];
  // Per radix-4 stage, smallest first: the twiddles of its inputs 1, 2, 3
  // (twiddle[q k stride], k = 0 .. m - 1), each as m real parts then m
  // imaginary parts.
  float radix4[kMpxRadix4Twiddles];
  float split[kMpxComplexFftLength / 2 + 1][2];
  int16_t order[kMpxComplexFftLength];
};

// Per bin: falling peak and held peak (amplitudes), hold time left (s),
// average of the squared magnitude.
struct alignas(64) SpectrumDisplayState {
  float peak[kMpxSpectrumBins];
  float held[kMpxSpectrumBins];
  float holdTimer[kMpxSpectrumBins];
  float average[kMpxSpectrumBins];
};

// The record that the status read-out converts.
struct alignas(64) SpectrumDisplay {
  float peak[kMpxSpectrumBins];
  float held[kMpxSpectrumBins];
  float average[kMpxSpectrumBins];
};

struct SpectrumAnalyzerState {
  float ring[kMpxSpectrumRing];  // the newest input samples
  int32_t writeIndex;            // where the next sample goes
  int32_t filled;                // valid samples in the ring
  int32_t hopCounter;            // samples since the last analysis boundary
  alignas(64) float work[kMpxFftLength];  // the windowed frame
  float spectrum[kMpxFftLength / 2 + 1][2];  // bins 0 .. 512
  SpectrumDisplayState smoothing;
  SpectrumFftTables tables;
};

// Everything zero and the FFT tables built: the analyser at construction,
// so that no table is made on the audio thread.
void InitSpectrumAnalyzerState(SpectrumAnalyzerState& state);
void BuildSpectrumFftTables(SpectrumFftTables& tables);

// The stereo encoder's window: the five-term cosine sum over 1024 points of
// period 1023, scaled to sum 2, so that a full-scale sine on a bin reads 1.
void FillMpxSpectrumWindow(float (&window)[kMpxFftLength]);

// Status read-out: hold = 20 log10(max(floor, held)), pk likewise from peak;
// vu = 10 log10(max(floor, average)). Each vector becomes 321 values.
void SpectrumBinsToDb(const SpectrumDisplay& display, std::vector<double>& hold, std::vector<double>& pk,
                      double floor);
void SpectrumBinsPowerToDb(const float* averages, std::vector<double>& vu, double floor);

template <int N>
struct MpxSpectrumKernels {
  // 4N samples at 192 kHz; runs an analysis at every 384-sample boundary for
  // which the ring holds the whole frame, and then updates the display.
  void (*spectrumFftStage)(const float* input, SpectrumAnalyzerState& state, const float* window,
                           SpectrumDisplay& display);
};

struct MpxSpectrumKernelTable {
  PerChunkSize<MpxSpectrumKernels> blocks;
  // X[k], k = 0 .. 512, of 1024 real samples, unnormalised.
  void (*realFft1024)(const float* input, float (*out)[2], const SpectrumFftTables& tables);
  // One display update from 321 magnitudes.
  void (*spectrumBinsSmooth)(const float* magnitudes, SpectrumDisplayState& state, SpectrumDisplay& display);
};

}  // namespace brelvox

BRELVOX_DECLARE_ISA_TABLE(brelvox::MpxSpectrumKernelTable, kMpxSpectrumKernels)
