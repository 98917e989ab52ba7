// Windowed Hilbert-transformer FIR designs and the coefficient records of the
// high-power clipper and the HF limiter. Design code: it runs when settings
// are applied, at baseline, never per block.
//
// A design of odd length L has its centre at c = (L - 1) / 2; every tap at an
// even distance from the centre is zero, so the records keep only the taps of
// odd index 1, 3, ..., L - 2 (c is even for both lengths).
#pragma once

#include <cstdint>

#include "dsp/partitioned_fir.h"

namespace brelvox {

enum HilbertWindowKind : int32_t {
  kHilbertRectangular = 0,
  kHilbertHann = 1,
  kHilbertHamming = 2,
  kHilbertBlackman = 3,
  kHilbertSincPower = 4,  // (sin x / x)^p
  kHilbertKaiser = 5,     // beta = parameter
  kHilbertGaussian = 6,   // a = parameter
  kHilbertBlackmanHarris = 7,
  kHilbertBlackmanNuttall = 8,
  kHilbertCosineSum5 = 9,
};

inline constexpr int kHilbertTaps1001 = 1001;
inline constexpr int kHilbertTaps185 = 185;

// The 500 odd-indexed taps of the 1001-tap design, in index order.
struct HilbertFirTaps1001 {
  static constexpr int kCount = (kHilbertTaps1001 - 1) / 2;
  float taps[kCount];
  // Designs the 1001 taps with the window and packs them; a bad window kind
  // or a centre tap that is not exactly zero is fatal.
  void SetHilbertCoefficients(int32_t kind, double parameter);
};

// The 92 odd-indexed taps of the 185-tap design.
struct HilbertFirTaps185 {
  static constexpr int kCount = (kHilbertTaps185 - 1) / 2;
  float taps[kCount];
  void SetHilbertCoefficients185(int32_t kind, double parameter);
};

// One 203-tap linear-phase low-pass.
struct Fir203Coefficients {
  static constexpr int kCount = 203;
  float taps[kCount];
};

// A fixed 501-tap Hilbert transformer centred on taps[250] = 0 and
// antisymmetric; its sign is that of +2/(pi m) at offset +m.
struct FixedHilbertTable {
  static constexpr int kCount = 501;
  float taps[kCount];
};

// Read as one contiguous array of 703 floats.
struct HilbertBandCoefficients {
  HilbertFirTaps1001 hilbert;
  Fir203Coefficients lowpass;
};
// Read as one contiguous array of 704 floats.
struct FixedHilbertBandCoefficients {
  FixedHilbertTable hilbert;
  Fir203Coefficients lowpass;
};
static_assert(sizeof(HilbertBandCoefficients) == 703 * sizeof(float));
static_assert(sizeof(FixedHilbertBandCoefficients) == 704 * sizeof(float));

// The spectra of the tables' fast-convolution forms (dsp/partitioned_fir.h).
using Fir203Spectra = FirPartSpectra<Fir203Coefficients::kCount>;
using Fir501Spectra = FirPartSpectra<FixedHilbertTable::kCount>;
// A 203-tap low-pass with its spectra.
struct Fir203Table {
  Fir203Coefficients coefficients;
  Fir203Spectra spectra;
};
// A FixedHilbertBandCoefficients record's transformer followed by its
// low-pass, as the spectra of the one table of both: c[t] = sum over
// i + j = t of hilbert[i] lowpass[j], in double.
inline constexpr int kFixedHilbertLowpassTaps = FixedHilbertTable::kCount + Fir203Coefficients::kCount - 1;
using FixedHilbertBandSpectra = FirPartSpectra<kFixedHilbertLowpassTaps>;

// The L taps h[0..L-1] of the windowed transformer: h[n] = w[n] * -2/(pi (n - c))
// for odd n - c, exactly 0 otherwise. A kind outside 0..9 is fatal. Returns out.
float* HilbertFirDesign(float* out, int32_t kind, double parameter);     // 1001 taps
float* HilbertFirDesign185(float* out, int32_t kind, double parameter);  // 185 taps

// Checks that the centre tap is exactly 0 (fatal otherwise) and packs the odd taps.
HilbertFirTaps1001& HilbertCheckConfiguration(HilbertFirTaps1001& record, const float* taps);
// The 1001-tap design packed into the first 500 floats, the low-pass behind.
HilbertBandCoefficients& HilbertDesignAndCheck(HilbertBandCoefficients& record, int32_t kind, double parameter,
                                               const Fir203Coefficients& lowpass);
FixedHilbertBandCoefficients& HilbertCoefficientsAssign(FixedHilbertBandCoefficients& record,
                                                        const FixedHilbertTable& table,
                                                        const Fir203Coefficients& lowpass);
// The taps and their spectra.
Fir203Table& Fir203TableAssign(Fir203Table& record, const Fir203Coefficients& lowpass);
FixedHilbertBandSpectra& HilbertSpectraAssign(FixedHilbertBandSpectra& record, const FixedHilbertTable& table,
                                              const Fir203Coefficients& lowpass);

// The stored 501-tap transformer (built once, read-only).
const FixedHilbertTable& StoredFixedHilbertTable();

// The 203-tap low-passes of the high-power clipper, by role.
enum class ClipperLowpass : int {
  k1300Hz = 0,
  k4kHz = 1,
  k7800Hz = 2,
  kOutput15kHz = 3,  // `bandwidth` 0
  kOutput16kHz = 4,  // `bandwidth` 1
};
inline constexpr int kClipperLowpassCount = 5;
// The stored design, read-only.
const Fir203Coefficients& ClipperLowpassTable(ClipperLowpass role);
// The design itself, which the stored table holds.
Fir203Coefficients DesignClipperLowpassTable(ClipperLowpass role);

// Logs the text at FATAL, flushes the log and ends the process.
[[noreturn]] void HilbertFatal(const char* text);

}  // namespace brelvox
