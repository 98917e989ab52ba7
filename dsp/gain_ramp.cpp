/*
 * Computes the fixed decibel-linear factors that gain ramps multiply by, for every chunk size,
 * while static objects are initialised. FillRampTable writes one table, the Make functions gather
 * those of one N, and the two PerChunkSize constants keep them. The GainRampTables functions
 * afterwards only pick a table by direction, so a lookup per block costs no computation, but it
 * must not happen before those constants are built.
 */
#include "dsp/gain_ramp.h"

#include <Eigen/Core>

namespace brelvox {

namespace {

template <int Frames, int Channels>
struct RampTable {
  alignas(64) float factors[Frames * Channels];
};

// x runs evenly from +-1/perDb dB to +-Frames/perDb dB; the factor is
// 10^(x/20), repeated for each channel of a frame.
template <int Frames, int Channels>
void FillRampTable(float* factors, float sign, float perDb) {
  using Values = Eigen::Array<float, Frames, 1>;
  // The first value is one step, not 0 dB, because factor i is the gain after i + 1 steps; the
  // next block then continues from the last factor without repeating a frame. With 64 frames at
  // 480 steps per dB, x ends at 64/480 = 0.1333 dB and the last factor is about 1.0155.
  const Values x = Values::LinSpaced(Frames, sign * (1.0f / perDb), sign * (float(Frames) / perDb));
  const Values factor = Eigen::pow(10.0f, x / 20.0f);
  for (int i = 0; i < Frames; ++i)
    for (int c = 0; c < Channels; ++c) factors[Channels * i + c] = factor[i];
}

template <int N>
GainRampTablePair<N> MakeRampTablePair() {
  GainRampTablePair<N> pair;
  FillRampTable<2 * N, 2>(pair.up.factors, 1.0f, 480.0f);
  FillRampTable<2 * N, 2>(pair.down.factors, -1.0f, 480.0f);
  return pair;
}

// The 192 kHz tables: 4N frames of 1/960 dB, stereo and mono.
template <int N>
struct Ramp192Tables {
  // For N = 32 a stereo table has 256 floats and a mono one 128.
  RampTable<4 * N, 2> stereoUp, stereoDown;
  RampTable<4 * N, 1> monoUp, monoDown;
};

template <int N>
Ramp192Tables<N> MakeRamp192Tables() {
  Ramp192Tables<N> t;
  FillRampTable<4 * N, 2>(t.stereoUp.factors, 1.0f, 960.0f);
  FillRampTable<4 * N, 2>(t.stereoDown.factors, -1.0f, 960.0f);
  FillRampTable<4 * N, 1>(t.monoUp.factors, 1.0f, 960.0f);
  FillRampTable<4 * N, 1>(t.monoDown.factors, -1.0f, 960.0f);
  return t;
}

// Built while the library loads, never on the audio thread.
const PerChunkSize<Ramp192Tables> kRamp192Tables BRELVOX_PER_CHUNK_SIZE(MakeRamp192Tables);

}  // namespace

const PerChunkSize<GainRampTablePair> kGainRampTables BRELVOX_PER_CHUNK_SIZE(MakeRampTablePair);

template <int N>
const float* GainRampTables(bool rising) {
  const GainRampTablePair<N>& pair = kGainRampTables.For<N>();
  return rising ? pair.up.factors : pair.down.factors;
}
template <int N>
const float* GainRampTables128(bool rising) {
  const Ramp192Tables<N>& t = kRamp192Tables.For<N>();
  return rising ? t.stereoUp.factors : t.stereoDown.factors;
}
template <int N>
const float* GainRampTables128Mono(bool rising) {
  const Ramp192Tables<N>& t = kRamp192Tables.For<N>();
  return rising ? t.monoUp.factors : t.monoDown.factors;
}

#define BRELVOX_RAMP_TABLES_(N)                       \
  template const float* GainRampTables<N>(bool);     \
  template const float* GainRampTables128<N>(bool); \
  template const float* GainRampTables128Mono<N>(bool);
// The function templates are defined only here, so other sources can link only the sizes
// instantiated by this list.
BRELVOX_FOR_EACH_CHUNK_SIZE(BRELVOX_RAMP_TABLES_)
#undef BRELVOX_RAMP_TABLES_

}  // namespace brelvox
