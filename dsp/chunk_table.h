// One object per chunk size: kernel tables of the processing builds hold one
// entry per size N of kChunkSizes, each made from templates over N.
#pragma once

#include "dsp/blocks.h"

// Expands X(N) for every chunk size, in the order of kChunkSizes.
#define BRELVOX_FOR_EACH_CHUNK_SIZE(X) X(32) X(48) X(64) X(128) X(240) X(256)

// `{Make<32>(), Make<48>(), ...}`: the initialiser of a PerChunkSize from a
// constexpr function template.
#define BRELVOX_PER_CHUNK_SIZE(Make) {Make<32>(), Make<48>(), Make<64>(), Make<128>(), Make<240>(), Make<256>()}

namespace brelvox {

template <template <int> class K>
struct PerChunkSize {
  K<32> n32;
  K<48> n48;
  K<64> n64;
  K<128> n128;
  K<240> n240;
  K<256> n256;

  template <int N>
  constexpr const K<N>& For() const {
    static_assert(N == 32 || N == 48 || N == 64 || N == 128 || N == 240 || N == 256, "not a chunk size");
    if constexpr (N == 32) return n32;
    else if constexpr (N == 48) return n48;
    else if constexpr (N == 64) return n64;
    else if constexpr (N == 128) return n128;
    else if constexpr (N == 240) return n240;
    else return n256;
  }
};

}  // namespace brelvox

namespace brelvox {

// Calls f.template operator()<N>() for every chunk size, in order.
template <class F>
void ForEachChunkSize(F&& f) {
#define BRELVOX_CALL_FOR_SIZE_(N) f.template operator()<N>();
  BRELVOX_FOR_EACH_CHUNK_SIZE(BRELVOX_CALL_FOR_SIZE_)
#undef BRELVOX_CALL_FOR_SIZE_
}

}  // namespace brelvox
