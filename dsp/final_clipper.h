// The band-limited final clipper of the 192 kHz section: a twelfth-order
// elliptic low-pass at 15 or 16 kHz (a fixed prototype moved by an all-pass
// frequency transform) and three residue clip passes that subtract only the
// in-band part of what exceeds the threshold. Blocks hold 4N stereo frames
// (128 for N = 32); every delay and filter length here is a count of samples,
// the same at every N: each pass delays by 134 frames (pass C by 138), the
// three together by 406.
#pragma once

#include <cstdint>

#include "core/isa.h"
#include "dsp/biquad.h"
#include "dsp/blocks.h"
#include "dsp/chunk_table.h"
#include "dsp/kaiser_design.h"

namespace brelvox {

struct LimiterParams;
struct ClipperParams;
struct MpxParams;

inline constexpr int kEllipticSections = 6;
inline constexpr int kResidueTaps = kSineTableTaps;        // 261, centre 130
inline constexpr int kResidueFirHistory = kResidueTaps - 1;  // frames
inline constexpr int kClipDryFrames = 134;                 // delay of a pass's signal path
inline constexpr int kResidueTailFrames = 8;
inline constexpr int kPassCExtraDelay = 4;

// Cutoffs as fractions of 192 kHz: 15 kHz and the float nearest 16 kHz.
inline constexpr float kClipperCutoff15k = 5.0f / 64.0f;
inline constexpr float kClipperCutoff16k = 1.0f / 12.0f;

struct ResidueFilterRecord {
  int32_t shapingMode;  // low byte nonzero: the fourth-difference shaping
  float cutoff;         // of taps; 0 before the first design
  float taps[kResidueTaps];
  float interp[kHalfSampleTaps];  // half-sample interpolator (pass C)
};

struct ClipperSettingsRecord {
  float cutoff;      // of the low-pass; 0 before the first design
  float threshold;   // clip level: 1.0 active, 10.0 off
  float targetGain;  // of the gain ramp ahead of the clamp
  BiquadCascadeCoeffs<kEllipticSections> lowpass;
  ResidueFilterRecord residueFilterA;
  ResidueFilterRecord residueFilterB;
  ResidueFilterRecord residueFilterC;
};

// Per pass, zero at construction: the signal-path delay line, the last 8
// residue frames, the last 260 frames into the residue FIR; pass C also the
// last 8 input frames and the half-sample value computed last.
struct ClipPassState {
  float dry[2 * kClipDryFrames];
  float residueTail[2 * kResidueTailFrames];
  float firHistory[2 * kResidueFirHistory];
};
struct ClipPassStateC {
  ClipPassState pass;
  float inputTail[2 * kResidueTailFrames];
  float lastHalfSample[2];
};

// The section's state: the ramp's current gain (NaN at the start), the two
// runs of the low-pass and the three passes.
struct BandLimitedClipperState {
  float gain;
  BiquadCascadeState<kEllipticSections> lowpassIn;
  BiquadCascadeState<kEllipticSections> lowpassOut;
  ClipPassState passA;
  ClipPassState passB;
  ClipPassStateC passC;
};

// The start values of the settings record: cutoffs 0, threshold 1.0, target
// gain 0.0, low-pass zero, modes 1, the half-sample interpolator in all three.
void InitChainMember32(ClipperSettingsRecord& record);
// Gain NaN, low-pass and pass states cleared.
void ResetStageStates(BandLimitedClipperState& state);

// The six sections of the low-pass for cutoff f (fraction of the sample
// rate) into the channels that mask selects (bit 0 first, bit 1 second).
void TransformedPrototypeDesign(BiquadCascadeCoeffs<kEllipticSections>& coeffs, float f, unsigned mask);
// alpha of the transform that moves the prototype's band edge (a quarter of
// its rate) to f.
double TransformedPrototypeAlpha(float f);

// Redesigns the taps when f differs from the record's cutoff (or either is
// NaN); stores mode in every case.
void SetResidueFilterCutoff(ResidueFilterRecord& record, float f, int32_t mode);
inline void SetResidueFilterCutoffA(ResidueFilterRecord& r, float f, int32_t mode) { SetResidueFilterCutoff(r, f, mode); }
inline void SetResidueFilterCutoffB(ResidueFilterRecord& r, float f, int32_t mode) { SetResidueFilterCutoff(r, f, mode); }
inline void SetResidueFilterCutoffC(ResidueFilterRecord& r, float f, int32_t mode) { SetResidueFilterCutoff(r, f, mode); }

// The settings operation: bandwidth, clip threshold, the gain ahead of the
// clamp (10^(e/20), e = drive - mpxclipping/100 x mpxclipping_scale with the
// MPX clipper on in "Low Power" mode, else 0) and the three residue filters.
void BandLimitedClipperSettings(ClipperSettingsRecord& record, const LimiterParams& limiter,
                                const ClipperParams& clipper, const MpxParams& mpx);

template <int N>
struct FinalClipperKernels {
  using Block = StereoBlock192<N>;
  // One run of the guarded elliptic low-pass.
  void (*ellipticLowpass)(Block& out, const Block& in, BiquadCascadeState<kEllipticSections>& state,
                          const BiquadCascadeCoeffs<kEllipticSections>& coeffs);
  // The passes; out and in distinct, x the threshold.
  void (*bandLimitedClipPassA)(float* out, const float* in, const ResidueFilterRecord& record, ClipPassState& state,
                               float x);
  void (*bandLimitedClipPassB)(float* out, const float* in, const ResidueFilterRecord& record, ClipPassState& state,
                               float x);
  void (*bandLimitedClipPassC)(float* out, const float* in, const ResidueFilterRecord& record, ClipPassStateC& state,
                               float x);
  // The steps after the HF limiter: gain ramp to targetGain, hard clamp at
  // the threshold, the low-pass again, passes A, B and C. out may be in.
  void (*clipAfterLimiter)(Block& out, const Block& in, BandLimitedClipperState& state,
                           const ClipperSettingsRecord& settings);
};

using FinalClipperKernelTable = PerChunkSize<FinalClipperKernels>;

}  // namespace brelvox

BRELVOX_DECLARE_ISA_TABLE(brelvox::FinalClipperKernelTable, kFinalClipperKernels)
