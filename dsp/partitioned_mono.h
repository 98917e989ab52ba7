// A mono FIR run as partitioned fast convolution (dsp/partitioned_fir.h) in
// pairs of windows: windows W(2p) and W(2p + 1) go through one transform as
// Z(p) = W(2p) + i W(2p + 1). With
//   A(p) = sum over even q of Z(p - q/2) H(q),
//   B(p) = sum over odd q of Z(p - (q + 1)/2) H(q),
// and a, b their inverse transforms (last 32 points), sub-block 2p is
// Re a(p) + Im b(p) and sub-block 2p + 1 is Im a(p) + Re b(p + 1). B(p + 1)
// needs only Z(p) and older, so each pair gives its own two sub-blocks and
// leaves Im b(p + 1) for the next pair. The latency is that of the direct
// form.
#pragma once

#include <cstdint>

#include "dsp/partitioned_fir.h"

namespace brelvox {

// The partitions' spectra by parity: even[r] = H(2r), odd[r] = H(2r + 1),
// zero past the table; id tells the table from every other one.
template <int Taps>
struct FirPairSpectra {
  static constexpr int kTaps = Taps;
  static constexpr int kPairs = (FirPartSpectra<Taps>::kParts + 1) / 2;
  FirSpectrum64 even[kPairs];
  FirSpectrum64 odd[kPairs];
  uint64_t id;
};

// Settings side only (baseline code): the spectra of a count-tap table as
// MakeFirPartSpectra makes them, sorted by parity; returns a new id (never
// 0, never the same twice).
uint64_t MakeFirPairSpectra(FirSpectrum64* even, FirSpectrum64* odd, int pairs, const float* taps, int count);

template <int Taps>
void SetFirPairSpectra(FirPairSpectra<Taps>& spectra, const float* taps) {
  spectra.id = MakeFirPairSpectra(spectra.even, spectra.odd, FirPairSpectra<Taps>::kPairs, taps, Taps);
}

// A mono filter's memory: the newest pair spectra (a ring, newest at the
// slot `newest`), the last sub-block, Im b of the next pair and the id of the
// table it was made with (made anew with a new table from the ring, which
// still holds the pairs it needs). A zeroed state is silence; once the last
// kReach inputs before a call are zero it is all zero again (every value in
// it +0 or -0).
template <int Taps>
struct PartitionedFirMonoState {
  static constexpr int kPairs = FirPairSpectra<Taps>::kPairs;
  static constexpr int kReach = (2 * kPairs + 1) * kFirPartition;
  FirSpectrum64 line[kPairs];
  float previous[kFirPartition];
  float pending[kFirPartition];
  uint64_t table;
  int32_t newest;
};

}  // namespace brelvox
