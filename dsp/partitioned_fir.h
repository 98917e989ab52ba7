// Long FIR tables run as uniformly partitioned fast convolution
// (overlap-save). The table is cut into partitions of P taps, the input into
// sub-blocks of P frames: P = 64 where a call's frame count is a multiple of
// 64 and the table has at least 8 such partitions, 32 otherwise (see
// FirPartitionFor). Window j is sub-blocks j - 1 and j (2P points); the
// output of sub-block j is the last P points of the inverse transform of sum
// over q of W(j - q) H(q), with H(q) the 2P-point transform of taps
// Pq .. Pq + P - 1 of the impulse response (the table reversed, as the direct
// form reads it), zero-padded and scaled by 1/(2P). A call has its whole
// block at once, so the latency is that of the direct form. The cost of the
// products per frame goes with taps / P, that of the transforms with
// log2(2P); below 8 partitions of 64 the longer transforms cost more than the
// products save.
//
// Stereo runs as one complex signal, L + i R: with real taps, one forward and
// one inverse transform per sub-block give both channels.
//
// Spectra are in the order the forward transform gives them (natural bin
// order), in float. The table spectra of the sizes a table runs at are made
// where the taps are set, in double, rounded to float, by baseline code,
// never on the audio thread. Zero input gives exactly zero output once the
// delay line holds only zero spectra, (parts + 1) x P frames after the last
// non-zero input.
#pragma once

#include <cstdint>

namespace brelvox {

inline constexpr int kFirPartition = 32;      // taps per partition, frames per sub-block
inline constexpr int kFirTransform = 64;      // points of the transforms
inline constexpr int kFirWidePartition = 64;  // the same for long tables (FirPartitionFor)
inline constexpr int kFirWideTransform = 128;

constexpr int FirPartCount(int taps, int partition) { return (taps + partition - 1) / partition; }

// Whether a Taps-tap table runs at 64-frame partitions where the frames allow.
template <int Taps>
inline constexpr bool kFirWideTable = FirPartCount(Taps, kFirWidePartition) >= 8;

// The partition size of a call of Frames frames through a Taps-tap table.
template <int Frames, int Taps>
inline constexpr int FirPartitionFor =
    Frames % kFirWidePartition == 0 && kFirWideTable<Taps> ? kFirWidePartition : kFirPartition;

// One Points-point spectrum (or window) in split form.
template <int Points>
struct alignas(32) FirSpectrum {
  float re[Points];
  float im[Points];
};
using FirSpectrum64 = FirSpectrum<kFirTransform>;
using FirSpectrum128 = FirSpectrum<kFirWideTransform>;

// The spectra of the partitions of a Taps-tap table, at both sizes (`wide`
// left unset where the table never runs at 64).
template <int Taps>
struct FirPartSpectra {
  static constexpr int kTaps = Taps;
  static constexpr int kParts = FirPartCount(Taps, kFirPartition);
  static constexpr int kWideParts = FirPartCount(Taps, kFirWidePartition);
  FirSpectrum64 part[kParts];
  FirSpectrum128 wide[kWideParts];
};

// part[q] for q < parts: the spectrum of taps[count - 1 - (P q + n)],
// n = 0 .. P - 1 (zero past the table), padded to 2P points with zeros,
// scaled by 1/(2P); transformed in double, rounded to float.
void MakeFirPartSpectra(FirSpectrum64* part, int parts, const float* taps, int count);
void MakeFirPartSpectra(FirSpectrum64* part, int parts, const double* taps, int count);
void MakeFirPartSpectra(FirSpectrum128* part, int parts, const float* taps, int count);
void MakeFirPartSpectra(FirSpectrum128* part, int parts, const double* taps, int count);

template <int Taps, class Tap>
void SetFirPartSpectra(FirPartSpectra<Taps>& spectra, const Tap* taps) {
  MakeFirPartSpectra(spectra.part, FirPartSpectra<Taps>::kParts, taps, Taps);
  if constexpr (kFirWideTable<Taps>) MakeFirPartSpectra(spectra.wide, FirPartSpectra<Taps>::kWideParts, taps, Taps);
}

// A stereo filter's memory: the delay line of the newest window spectra (a
// ring, newest at the slot `newest`; `wide` at 64-frame partitions, `line` at
// 32) and the last sub-block's frames. A zeroed state is silence. One state
// serves calls of one partition size.
template <int Taps>
struct PartitionedFirStereoState {
  static constexpr int kParts = FirPartSpectra<Taps>::kParts;
  static constexpr int kWideParts = FirPartSpectra<Taps>::kWideParts;
  union {
    FirSpectrum128 wide[kWideParts];  // first: never the smaller, so a zeroed state clears all of it
    FirSpectrum64 line[kParts];
  };
  float previous[2][kFirWidePartition];  // L, then R
  int32_t newest;
};

}  // namespace brelvox
