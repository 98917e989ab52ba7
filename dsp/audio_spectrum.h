// The 200-band audio spectrum analyser: a multirate constant-Q filter bank
// of ten octave stages (48 kHz down to 93.75 Hz, each fed by a decimation by
// two of the stage above) sharing the 20 quadrature band filters of the
// high-band tables (dsp/highband.h), bands 1/20 octave apart from 20 Hz to
// 19.8 kHz. At most one stage is measured per 32 input samples. The
// ballistics turn band amplitudes into peak, held peak and mean square.
#pragma once

#include <cstdint>
#include <vector>

#include "core/isa.h"
#include "dsp/chunk_table.h"

namespace brelvox {

inline constexpr int kSpectrumBands = 200;
inline constexpr int kSpectrumStages = 10;
inline constexpr int kSpectrumWindow = 141;
// Input samples per measurement budget: the analyser's 1500 calls per second.
inline constexpr int kSpectrumCallSamples = 32;
// A stage's stream buffer: when it runs full, its last kSpectrumWindow
// samples move to the front.
inline constexpr int kSpectrumStreamLength = 384;

// A stage's input stream, the source of its window and of the decimation by
// two into the next stage. All zero is the start: kSpectrumWindow zero
// samples before the first one.
struct SpectrumDecimatorState {
  float samples[kSpectrumStreamLength];  // oldest first
  int32_t appended;  // samples after the first kSpectrumWindow: the stream ends there
  int32_t position;  // where the next output's 77-sample window ends, from the next sample to come
};

struct alignas(64) SpectrumFilterBankState {
  float energies[kSpectrumBands];  // band 0 (20 Hz) first
  // Per stage, the window being its latest kSpectrumWindow samples.
  SpectrumDecimatorState streams[kSpectrumStages];
  // Samples since the stage's last measurement; a stage is measured when this
  // reaches its hop: 141 for stages 0 to 3, then 120, 60, 30, 15, 7 and 3.
  int32_t counts[kSpectrumStages];
  int32_t budget;  // measurements still allowed in the current 32 samples
};

struct alignas(64) SpectrumBallisticsState {
  float peak[kSpectrumBands];
  float held[kSpectrumBands];
  float holdTime[kSpectrumBands];  // seconds
  float meanSquare[kSpectrumBands];
};

struct alignas(64) SpectrumRecord {
  float peak[kSpectrumBands];
  float held[kSpectrumBands];
  float meanSquare[kSpectrumBands];
};

// Status read-out: hold and pk = 20 log10(max(x, floor)) of the held peaks
// and peaks; vu = 10 log10(max(x, floor)) of the mean squares; 200 values each.
void CurvePointsToDb(const SpectrumRecord& record, std::vector<double>& hold, std::vector<double>& pk, double floor);
void CurvePointsToDbB(const SpectrumRecord& record, std::vector<double>& vu, double floor);

template <int N>
struct AudioSpectrumKernels {
  // N mono samples at 48 kHz, in pieces of at most 32 samples, each with a
  // budget of one measurement. Needs the build's high-band tables.
  void (*spectrumFilterBankStep)(const float* samples, SpectrumFilterBankState& state);
  // Once per chunk: the ballistics with their times in seconds at N.
  void (*spectrumBallistics)(const float* amplitudes, SpectrumBallisticsState& state, SpectrumRecord& record);
};

struct AudioSpectrumKernelTable {
  PerChunkSize<AudioSpectrumKernels> blocks;
  // sqrt(max(E, 1e-12)) of every band energy.
  void (*spectrumBandAmplitudes)(const float* energies, float* amplitudes);
  // Decimation by 2 of a span of up to 64 samples with the 77-tap half-rate
  // filter: output m = sum_t h[t] x[2m + t] of the continuous stream.
  // Returns the number of outputs.
  int (*slidingWindow76Append)(float* out, const float* samples, int count, SpectrumDecimatorState& state);
};

}  // namespace brelvox

BRELVOX_DECLARE_ISA_TABLE(brelvox::AudioSpectrumKernelTable, kAudioSpectrumKernels)
