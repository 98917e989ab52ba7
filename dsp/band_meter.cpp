/*
 * Converts the float meter records of the stages to doubles in dB or percent, reducing each
 * channel pair to its larger or smaller value, and supplies the unity start state of the trough
 * meters.
 */
#include "dsp/band_meter.h"

#include "dsp/chain_helpers.h"

namespace brelvox {

BandTroughMeterState UnityTroughMeterState() {
  BandTroughMeterState state{};
  for (int l = 0; l < kBandRecordFloats; ++l) state.trough[l] = state.held[l] = 1.0f;
  return state;
}

namespace {

template <bool kLarger>
float PairValue(const float* pair) {
  return kLarger ? (pair[0] > pair[1] ? pair[0] : pair[1]) : (pair[0] < pair[1] ? pair[0] : pair[1]);
}

}  // namespace

template <int K, bool kLarger>
void StageMetersToDb(const float* record, double* first, double* second) {
  for (int i = 0; i < K; ++i) {
    // With K = 6 the second group starts at record[12], which is the held half of a
    // BandMeterRecord.
    first[i] = MeterDb(PairValue<kLarger>(record + 2 * K + 2 * i));
    second[i] = MeterDb(PairValue<kLarger>(record + 2 * i));
  }
}

template void StageMetersToDb<2, true>(const float*, double*, double*);
template void StageMetersToDb<2, false>(const float*, double*, double*);
template void StageMetersToDb<3, true>(const float*, double*, double*);
template void StageMetersToDb<6, true>(const float*, double*, double*);
template void StageMetersToDb<6, false>(const float*, double*, double*);

void StageMetersToPercent(const float* record, double* first, double* second) {
  constexpr int kPairs = kBandCount;
  for (int i = 0; i < kPairs; ++i) {
    // The smaller gain of a pair gives the larger reduction: 0.5 and 0.8 read 50 percent.
    first[i] = 100.0 - 100.0 * static_cast<double>(PairValue<false>(record + 2 * kPairs + 2 * i));
    second[i] = 100.0 - 100.0 * static_cast<double>(PairValue<false>(record + 2 * i));
  }
}

}  // namespace brelvox
