// Element-wise larger and smaller of float vectors as the max/min
// instructions: a > b ? a : b and a < b ? a : b, the second operand when
// either is NaN or both are zeros. The compiler forms these selects as a
// compare and a blend (two steps of latency); the instructions take one.
#pragma once

#ifndef BRELVOX_ISA_NS
#error "processing code: include only from sources listed with brelvox_isa_sources()"
#endif

#include <immintrin.h>

namespace brelvox::BRELVOX_ISA_NS {

template <class V>
[[gnu::always_inline]] inline V MaxOrSecondLanes(V a, V b) {
  static_assert(sizeof(a[0]) == sizeof(float));
  if constexpr (sizeof(V) == 16) {
    return (V)_mm_max_ps((__m128)a, (__m128)b);
#ifdef __AVX__
  } else if constexpr (sizeof(V) == 32) {
    return (V)_mm256_max_ps((__m256)a, (__m256)b);
#endif
  } else {
    return a > b ? a : b;
  }
}

template <class V>
[[gnu::always_inline]] inline V MinOrSecondLanes(V a, V b) {
  static_assert(sizeof(a[0]) == sizeof(float));
  if constexpr (sizeof(V) == 16) {
    return (V)_mm_min_ps((__m128)a, (__m128)b);
#ifdef __AVX__
  } else if constexpr (sizeof(V) == 32) {
    return (V)_mm256_min_ps((__m256)a, (__m256)b);
#endif
  } else {
    return a < b ? a : b;
  }
}

}  // namespace brelvox::BRELVOX_ISA_NS
