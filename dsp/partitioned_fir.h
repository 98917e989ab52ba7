// Long FIR tables run as uniformly partitioned fast convolution
// (overlap-save). The table is cut into partitions of 32 taps; the input
// into sub-blocks of 32 frames. Window j is sub-blocks j - 1 and j (64
// points); the output of sub-block j is the last 32 points of the inverse
// transform of sum over q of W(j - q) H(q), with H(q) the 64-point transform
// of taps 32q .. 32q + 31 of the impulse response (the table reversed, as the
// direct form reads it), zero-padded and scaled by 1/64. A call has its whole
// block at once, so the latency is that of the direct form.
//
// Stereo runs as one complex signal, L + i R: with real taps, one forward and
// one inverse transform per sub-block give both channels.
//
// Spectra are in the order the forward transform gives them (natural bin
// order), in float. The table spectra are made where the taps are set, in
// double, rounded to float, by baseline code, never on the audio thread.
// Zero input gives exactly zero output once the delay line holds only zero
// spectra, (parts + 1) x 32 frames after the last non-zero input.
#pragma once

#include <cstdint>

namespace brelvox {

inline constexpr int kFirPartition = 32;  // taps per partition, frames per sub-block
inline constexpr int kFirTransform = 64;  // points of the transforms

// One 64-point spectrum (or window) in split form.
struct alignas(32) FirSpectrum64 {
  float re[kFirTransform];
  float im[kFirTransform];
};

// The spectra of the partitions of a Taps-tap table.
template <int Taps>
struct FirPartSpectra {
  static constexpr int kTaps = Taps;
  static constexpr int kParts = (Taps + kFirPartition - 1) / kFirPartition;
  FirSpectrum64 part[kParts];
};

// part[q] for q < parts: the spectrum of taps[count - 1 - (32 q + n)],
// n = 0 .. 31 (zero past the table), padded to 64 points with zeros, scaled
// by 1/64; transformed in double, rounded to float.
void MakeFirPartSpectra(FirSpectrum64* part, int parts, const float* taps, int count);
void MakeFirPartSpectra(FirSpectrum64* part, int parts, const double* taps, int count);

template <int Taps>
void SetFirPartSpectra(FirPartSpectra<Taps>& spectra, const float* taps) {
  MakeFirPartSpectra(spectra.part, FirPartSpectra<Taps>::kParts, taps, Taps);
}

// A stereo filter's memory: the delay line of the newest window spectra (a
// ring, newest at the slot `newest`) and the last sub-block's frames. A
// zeroed state is silence.
template <int Taps>
struct PartitionedFirStereoState {
  static constexpr int kParts = FirPartSpectra<Taps>::kParts;
  FirSpectrum64 line[kParts];
  float previous[2][kFirPartition];  // L, then R
  int32_t newest;
};

}  // namespace brelvox
