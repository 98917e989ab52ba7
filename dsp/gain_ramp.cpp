#include "dsp/gain_ramp.h"

#include <Eigen/Core>

#include "dsp/chunk_table.h"

namespace brelvox {

namespace {

template <int Frames, int Channels>
struct RampTable {
  alignas(64) float factors[Frames * Channels];
};

// x runs evenly from +-1/perDb dB to +-Frames/perDb dB; the factor is
// 10^(x/20), repeated for each channel of a frame.
template <int Frames, int Channels>
RampTable<Frames, Channels> MakeRampTable(float sign, float perDb) {
  using Values = Eigen::Array<float, Frames, 1>;
  const Values x = Values::LinSpaced(Frames, sign * (1.0f / perDb), sign * (float(Frames) / perDb));
  const Values factor = Eigen::pow(10.0f, x / 20.0f);
  RampTable<Frames, Channels> table;
  for (int i = 0; i < Frames; ++i)
    for (int c = 0; c < Channels; ++c) table.factors[Channels * i + c] = factor[i];
  return table;
}

template <int Frames, int Channels, int PerDb>
const float* RampTables(bool rising) {
  if (rising) {
    static const RampTable<Frames, Channels> up = MakeRampTable<Frames, Channels>(1.0f, float(PerDb));
    return up.factors;
  }
  static const RampTable<Frames, Channels> down = MakeRampTable<Frames, Channels>(-1.0f, float(PerDb));
  return down.factors;
}

}  // namespace

template <int N>
const float* GainRampTables(bool rising) {
  return RampTables<2 * N, 2, 480>(rising);
}
template <int N>
const float* GainRampTables128(bool rising) {
  return RampTables<4 * N, 2, 960>(rising);
}
template <int N>
const float* GainRampTables128Mono(bool rising) {
  return RampTables<4 * N, 1, 960>(rising);
}

#define BRELVOX_RAMP_TABLES_(N)                      \
  template const float* GainRampTables128<N>(bool); \
  template const float* GainRampTables128Mono<N>(bool);
BRELVOX_FOR_EACH_CHUNK_SIZE(BRELVOX_RAMP_TABLES_)
#undef BRELVOX_RAMP_TABLES_

template const float* GainRampTables<32>(bool);
template const float* GainRampTables<48>(bool);
template const float* GainRampTables<64>(bool);
template const float* GainRampTables<128>(bool);
template const float* GainRampTables<240>(bool);
template const float* GainRampTables<256>(bool);

}  // namespace brelvox
