// The mono pair form of partitioned fast convolution (dsp/partitioned_mono.h)
// for the per-build kernels, on the transforms and products of
// dsp/partitioned_fir_isa.h: one forward and two inverse 64-point transforms
// per pair of sub-blocks.
#pragma once

#ifndef BRELVOX_ISA_NS
#error "processing code: include only from sources listed with brelvox_isa_sources()"
#endif

#include <cstring>

#include "dsp/partitioned_fir_isa.h"
#include "dsp/partitioned_mono.h"

namespace brelvox::BRELVOX_ISA_NS {

namespace partitioned {

// a = sum over q ascending of line[newest - q] (a ring of Pairs slots) times
// h.even[q], b likewise with h.odd[q], side by side.
template <class V = V8, int Taps>
inline void SumPairProducts(FirSpectrum64& a, FirSpectrum64& b, const FirSpectrum64* line, int newest,
                            const FirPairSpectra<Taps>& h) {
  FirSpectrum64* const out[2] = {&a, &b};
  const FirSpectrum64* const tables[2] = {h.even, h.odd};
  SumProductsOf<FirPairSpectra<Taps>::kPairs, 2, kFirTransform, V>(out, line, newest, tables);
}

#if defined(__AVX512F__)
// Pairs p and p + 1 of PartitionedFirMono (x and o at pair p): Z(p) and
// Z(p + 1) through one pair of forward transforms, the products of each over
// its own window of the ring, a(p), a(p + 1) and b(p), b(p + 1) as two pairs
// of inverse transforms.
template <int Taps>
__attribute__((always_inline)) inline void MonoPair(float* o, const float* x, PartitionedFirMonoState<Taps>& st,
                                                    const FirPairSpectra<Taps>& h) {
  constexpr int kP = kFirPartition;
  constexpr int kPairs = FirPairSpectra<Taps>::kPairs;
  const int newest0 = st.newest + 1 == kPairs ? 0 : st.newest + 1;
  const int newest1 = newest0 + 1 == kPairs ? 0 : newest0 + 1;
  st.newest = newest1;
  // Z(p) = [previous, x0] + i [x0, x1] in the low halves, Z(p + 1) =
  // [x1, x2] + i [x2, x3] in the high ones.
  V16 re[8], im[8];
  for (int r = 0; r < 8; ++r) JoinLoad(im[r], x + 8 * r, x + 2 * kP + 8 * r);
  for (int r = 0; r < 4; ++r) {
    JoinLoad(re[r], st.previous + 8 * r, x + kP + 8 * r);
    re[4 + r] = im[r];
  }
  std::memcpy(st.previous, x + 3 * kP, sizeof(float) * kP);
  // p's products still read the slot of p + 1 (the oldest).
  V16 nextRe[4], nextIm[4];
  FftPair(st.line[newest0], nextRe, nextIm, re, im);
  FirSpectrum64 a0, b0, a1, b1;
  SumPairProducts<V16>(a0, b0, st.line, newest0, h);
  StoreSpectrum(st.line[newest1], nextRe, nextIm);
  SumPairProducts<V16>(a1, b1, st.line, newest1, h);
  V16 ar[4], ai[4], br[4], bi[4];
  InverseFftLastPair(ar, ai, a0, a1);
  InverseFftLastPair(br, bi, b0, b1);
  for (int k = 0; k < 4; ++k) {
    V8 pending;
    Load(pending, st.pending + 8 * k);
    V16 carried;
    Join(carried, pending, Low(bi[k]));
    const V16 first = ar[k] + carried;
    const V16 second = ai[k] + br[k];
    StoreHalves(o + 8 * k, o + 2 * kP + 8 * k, first);
    StoreHalves(o + kP + 8 * k, o + 3 * kP + 8 * k, second);
    Store(st.pending + 8 * k, High(bi[k]));
  }
}
#endif

}  // namespace partitioned

// Frames samples (a multiple of 64) through the table whose spectra are h:
// out[n] = sum t = 0..Taps-1 of c[t] x[n - (Taps - 1) + t]. out may be in.
// With the memory all zero a block of zeros gives +0 (the products' sums
// start from +0).
template <int Frames, int Taps>
void PartitionedFirMono(float* out, const float* in, PartitionedFirMonoState<Taps>& st,
                        const FirPairSpectra<Taps>& h) {
  constexpr int kP = kFirPartition;
  constexpr int kPairs = FirPairSpectra<Taps>::kPairs;
  constexpr size_t kBytes = sizeof(float) * kP;
  static_assert(Frames % (2 * kP) == 0, "whole pairs of sub-blocks");
  using partitioned::V8;
  if (st.table != h.id) {
    // Im b of the first pair with this table: its odd partitions over the
    // ring's pairs, the newest first.
    FirSpectrum64 b;
    partitioned::SumProducts<kPairs, partitioned::VBins>(b, st.line, st.newest, h.odd);
    V8 br[4], bi[4];
    partitioned::InverseFft64Last(br, bi, b);
    for (int k = 0; k < 4; ++k) partitioned::Store(st.pending + 8 * k, bi[k]);
    st.table = h.id;
  }
  int p = 0;
#if defined(__AVX512F__)
  for (; p + 2 <= Frames / (2 * kP); p += 2) partitioned::MonoPair(out + 2 * kP * p, in + 2 * kP * p, st, h);
#endif
  for (; p < Frames / (2 * kP); ++p) {
    const float* x = in + 2 * kP * p;
    const int newest = st.newest + 1 == kPairs ? 0 : st.newest + 1;
    st.newest = newest;
    // Z = [previous, x0] + i [x0, x1].
    V8 re[8], im[8];
    for (int r = 0; r < 4; ++r) {
      partitioned::Load(re[r], st.previous + 8 * r);
      partitioned::Load(re[4 + r], x + 8 * r);
    }
    for (int r = 0; r < 8; ++r) partitioned::Load(im[r], x + 8 * r);
    std::memcpy(st.previous, x + kP, kBytes);
    partitioned::Fft64(st.line[newest], re, im);
    FirSpectrum64 a, b;
    partitioned::SumPairProducts<partitioned::VBins>(a, b, st.line, newest, h);
    V8 ar[4], ai[4], br[4], bi[4];
    partitioned::InverseFft64Last(ar, ai, a);
    partitioned::InverseFft64Last(br, bi, b);
    float* o = out + 2 * kP * p;
    for (int k = 0; k < 4; ++k) {
      V8 pending;
      partitioned::Load(pending, st.pending + 8 * k);
      partitioned::Store(o + 8 * k, ar[k] + pending);
      partitioned::Store(o + kP + 8 * k, ai[k] + br[k]);
      partitioned::Store(st.pending + 8 * k, bi[k]);
    }
  }
}

}  // namespace brelvox::BRELVOX_ISA_NS
