// The independent reference of the loudness tests: libebur128's integrated
// loudness (LUFS) of interleaved stereo. Tests using it link libebur128.
#pragma once

#include <ebur128.h>

#include <vector>

namespace brelvox::test {

inline double ReferenceIntegratedLoudness(const std::vector<float>& stereo, double rate) {
  ebur128_state* state = ebur128_init(2, unsigned(rate), EBUR128_MODE_I);
  ebur128_add_frames_float(state, stereo.data(), stereo.size() / 2);
  double loudness = 0;
  ebur128_loudness_global(state, &loudness);
  ebur128_destroy(&state);
  return loudness;
}

}  // namespace brelvox::test
