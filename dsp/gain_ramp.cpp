#include "dsp/gain_ramp.h"

#include <Eigen/Core>

namespace brelvox {

namespace {

// x runs evenly from +-1/480 dB to +-2N/480 dB; the factor is 10^(x/20).
template <int N>
GainRampTable<N> MakeRampTable(float sign) {
  constexpr int kFrames = 2 * N;
  using Frames = Eigen::Array<float, kFrames, 1>;
  const Frames x = Frames::LinSpaced(kFrames, sign * (1.0f / 480.0f), sign * (float(kFrames) / 480.0f));
  const Frames factor = Eigen::pow(10.0f, x / 20.0f);
  GainRampTable<N> table;
  for (int i = 0; i < kFrames; ++i) table.factors[2 * i] = table.factors[2 * i + 1] = factor[i];
  return table;
}

template <int N>
GainRampTablePair<N> MakeRampTablePair() {
  return {MakeRampTable<N>(1.0f), MakeRampTable<N>(-1.0f)};
}

}  // namespace

const PerChunkSize<GainRampTablePair> kGainRampTables BRELVOX_PER_CHUNK_SIZE(MakeRampTablePair);

template <int N>
const float* GainRampTables(bool rising) {
  const GainRampTablePair<N>& pair = kGainRampTables.For<N>();
  return rising ? pair.up.factors : pair.down.factors;
}

template const float* GainRampTables<32>(bool);
template const float* GainRampTables<48>(bool);
template const float* GainRampTables<64>(bool);
template const float* GainRampTables<128>(bool);
template const float* GainRampTables<240>(bool);
template const float* GainRampTables<256>(bool);

}  // namespace brelvox
