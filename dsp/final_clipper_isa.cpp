#include <cmath>
#include <cstring>

#include "dsp/agc_blocks_isa.h"
#include "dsp/final_clipper.h"
#include "dsp/final_gain_kernels.h"
#include "dsp/fir_kernels.h"
#include "dsp/iir_isa.h"

namespace brelvox::BRELVOX_ISA_NS {

namespace {

inline float Clamp(float v, float x) { return MaxPs(-x, MinPs(x, v)); }
inline float Excess(float v, float x) { return v - Clamp(v, x); }
inline int Sign(float v) { return (v > 0.0f) - (v < 0.0f); }
// A shaping difference joins the residue only with the residue's own sign.
inline bool Joins(float d, float v) { return !std::isnan(d) && v != 0.0f && Sign(d) == Sign(v); }

// Pass C's inter-sample step: each residue sample takes the largest excess
// among itself and the half-samples after and before it (the earlier
// candidate on equal magnitudes).
template <int Frames>
void InterSampleExcess(float* r, const float* in, const ResidueFilterRecord& record, ClipPassStateC& c, float x) {
  constexpr int kTail = kResidueTailFrames;
  // The last 8 input frames of the previous block, then this block.
  alignas(64) float stream[2 * (kTail + Frames)];
  std::memcpy(stream, c.inputTail, sizeof c.inputTail);
  std::memcpy(stream + 2 * kTail, in, sizeof(float) * 2 * Frames);
  for (int ch = 0; ch < 2; ++ch) {
    float before = Excess(c.lastHalfSample[ch], x);
    float half = c.lastHalfSample[ch];
    for (int k = 0; k < Frames; ++k) {
      // I(k) over u[k - 3 .. k + 4], u[k] being stream frame k + 4.
      half = 0.0f;
      for (int i = 0; i < kHalfSampleTaps; ++i) half += record.interp[i] * stream[2 * (k + 1 + i) + ch];
      const float after = Excess(half, x);
      float& v = r[2 * k + ch];
      float largest = std::fabs(v);
      if (std::fabs(after) > largest) {
        v = after;
        largest = std::fabs(after);
      }
      if (std::fabs(before) > largest) v = before;
      before = after;
    }
    c.lastHalfSample[ch] = half;
  }
  std::memcpy(c.inputTail, stream + 2 * Frames, sizeof c.inputTail);
}

// One residue pass over Frames frames; passC is null for passes A and B.
template <int Frames, bool kSecondDifference>
void ClipPass(float* out, const float* in, const ResidueFilterRecord& record, ClipPassState& state, float x,
              ClipPassStateC* passC) {
  constexpr int kTail = kResidueTailFrames;
  constexpr int kDry = kClipDryFrames;
  constexpr int kHistory = kResidueFirHistory;
  // Working signal: the input, four frames later in pass C.
  alignas(64) float u[2 * Frames];
  if (passC) {
    std::memcpy(u, passC->inputTail + 2 * (kTail - kPassCExtraDelay), sizeof(float) * 2 * kPassCExtraDelay);
    std::memcpy(u + 2 * kPassCExtraDelay, in, sizeof(float) * 2 * (Frames - kPassCExtraDelay));
  } else {
    std::memcpy(u, in, sizeof u);
  }
  // Residue stream: the previous 8 residue frames, then this block's.
  alignas(64) float stream[2 * (kTail + Frames)];
  std::memcpy(stream, state.residueTail, sizeof state.residueTail);
  float* r = stream + 2 * kTail;
  for (int i = 0; i < 2 * Frames; ++i) r[i] = Excess(u[i], x);
  if (passC) InterSampleExcess<Frames>(r, in, record, *passC, x);
  std::memcpy(state.residueTail, stream + 2 * Frames, sizeof state.residueTail);

  // Shaped residue, four frames back, behind the FIR history.
  alignas(64) float fir[2 * (kHistory + Frames)];
  std::memcpy(fir, state.firHistory, sizeof state.firHistory);
  float* q = fir + 2 * kHistory;
  const bool fourth = (record.shapingMode & 0xFF) != 0;
  for (int i = 0; i < 2 * Frames; ++i) {
    const float* c = stream + i + 2 * 4;
    const float v = c[0];
    float shaped = v;
    if (kSecondDifference) {
      const float d = (c[-4] + c[4]) - 2.0f * v;
      if (Joins(d, v)) shaped = shaped + d;
    }
    if (fourth) {
      const float d = ((c[-8] + c[8]) - 4.0f * (c[-4] + c[4])) + 6.0f * v;
      if (Joins(d, v)) shaped = shaped + d;
    }
    q[i] = shaped;
  }
  alignas(64) float filtered[2 * Frames];
  FirAscending<2 * Frames, kResidueTaps, 2>(filtered, fir, record.taps);
  std::memcpy(state.firHistory, fir + 2 * Frames, sizeof state.firHistory);

  // The signal path delayed by 134 frames, minus the filtered residue.
  alignas(64) float dry[2 * (kDry + Frames)];
  std::memcpy(dry, state.dry, sizeof state.dry);
  std::memcpy(dry + 2 * kDry, u, sizeof u);
  for (int i = 0; i < 2 * Frames; ++i) out[i] = dry[i] - filtered[i];
  std::memcpy(state.dry, dry + 2 * Frames, sizeof state.dry);
}

template <int N>
void BandLimitedClipPassA(float* out, const float* in, const ResidueFilterRecord& record, ClipPassState& state,
                          float x) {
  ClipPass<4 * N, true>(out, in, record, state, x, nullptr);
}
template <int N>
void BandLimitedClipPassB(float* out, const float* in, const ResidueFilterRecord& record, ClipPassState& state,
                          float x) {
  ClipPass<4 * N, false>(out, in, record, state, x, nullptr);
}
template <int N>
void BandLimitedClipPassC(float* out, const float* in, const ResidueFilterRecord& record, ClipPassStateC& state,
                          float x) {
  ClipPass<4 * N, false>(out, in, record, state.pass, x, &state);
}

template <int N>
void EllipticLowpass(StereoBlock192<N>& out, const StereoBlock192<N>& in, BiquadCascadeState<kEllipticSections>& state,
                     const BiquadCascadeCoeffs<kEllipticSections>& coeffs) {
  GuardedIirStereoCascade6x128<N>(out, in, state, coeffs.sections);
}

template <int N>
void ClipAfterLimiter(StereoBlock192<N>& out, const StereoBlock192<N>& in, BandLimitedClipperState& state,
                      const ClipperSettingsRecord& settings) {
  const float x = settings.threshold;
  StereoBlock192<N> a, b;
  ApplyGainRamp128<N>(a.s, in.s, &state.gain, &settings.targetGain);
  for (float& v : a.s) v = Clamp(v, x);
  EllipticLowpass<N>(b, a, state.lowpassOut, settings.lowpass);
  BandLimitedClipPassA<N>(a.s, b.s, settings.residueFilterA, state.passA, x);
  BandLimitedClipPassB<N>(b.s, a.s, settings.residueFilterB, state.passB, x);
  BandLimitedClipPassC<N>(out.s, b.s, settings.residueFilterC, state.passC, x);
}

template <int N>
constexpr FinalClipperKernels<N> MakeKernels() {
  return {&EllipticLowpass<N>, &BandLimitedClipPassA<N>, &BandLimitedClipPassB<N>, &BandLimitedClipPassC<N>,
          &ClipAfterLimiter<N>};
}

}  // namespace

constinit const FinalClipperKernelTable kFinalClipperKernels BRELVOX_PER_CHUNK_SIZE(MakeKernels);

}  // namespace brelvox::BRELVOX_ISA_NS
