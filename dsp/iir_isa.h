// Guarded IIR sections of one processing build (see dsp/iir.h). The kernel
// names carry the 64 frames of the block for 32-frame chunks; the templates
// take the chunk size N and work on blocks of 2N frames. Every guarded
// section reads its whole input before it writes out, so out may be in.
#pragma once

#include <cfloat>
#include <cmath>
#include <cstring>

#include "core/log.h"
#include "dsp/block_math_isa.h"
#include "dsp/iir.h"

namespace brelvox::BRELVOX_ISA_NS {

namespace iir_detail {

// One section over `frames` interleaved stereo frames, per channel:
// y = b2 x[n-2] + b1 x[n-1] + b0 x[n] + (-a2) y[n-2] + (-a1) y[n-1], summed
// left to right in T. out may be in.
template <class T, class Out, class In, class State, class Coeffs>
inline void RunSection(Out* out, const In* in, int frames, State& state, const Coeffs& coeffs) {
  T c[5][2], x3[2], x2[2], x1[2], y2[2], y1[2];
  for (int ch = 0; ch < 2; ++ch) {
    for (int k = 0; k < 5; ++k) c[k][ch] = coeffs.c[k][ch];
    x3[ch] = state.s[kX3][ch];
    x2[ch] = state.s[kX2][ch];
    x1[ch] = state.s[kX1][ch];
    y2[ch] = state.s[kY2][ch];
    y1[ch] = state.s[kY1][ch];
  }
  for (int n = 0; n < frames; ++n) {
    for (int ch = 0; ch < 2; ++ch) {
      const T x0 = static_cast<T>(in[2 * n + ch]);
      T y = c[kB2][ch] * x2[ch];
      y = y + c[kB1][ch] * x1[ch];
      y = y + c[kB0][ch] * x0;
      y = y + c[kMinusA2][ch] * y2[ch];
      y = y + c[kMinusA1][ch] * y1[ch];
      out[2 * n + ch] = y;
      x3[ch] = x2[ch];
      x2[ch] = x1[ch];
      x1[ch] = x0;
      y2[ch] = y1[ch];
      y1[ch] = y;
    }
  }
  for (int ch = 0; ch < 2; ++ch) {
    state.s[kX3][ch] = x3[ch];
    state.s[kX2][ch] = x2[ch];
    state.s[kX1][ch] = x1[ch];
    state.s[kY2][ch] = y2[ch];
    state.s[kY1][ch] = y1[ch];
  }
}

enum class Verdict { kGood, kFpuException, kInvalidInput, kOverflow };

inline bool FloatFinite(float sum) { return std::fabs(sum) <= FLT_MAX; }

// The guard's decision after a block has been filtered. inputOk and outputOk
// are evaluated only when the last-frame test failed.
template <class InputOk, class OutputOk>
inline Verdict Judge(bool lastFrameOk, InputOk inputOk, OutputOk outputOk, uint8_t& faultLatched) {
  if (lastFrameOk) {
    faultLatched = 0;
    return Verdict::kGood;
  }
  if (!inputOk()) {
    if (!faultLatched) {
      faultLatched = 1;
      BVX_RTLOG(kWarn) << kIirInvalidInputText;
    }
    return Verdict::kInvalidInput;
  }
  if (outputOk()) {
    BVX_RTLOG(kVerb) << kIirFpuExceptionText;
    return Verdict::kFpuException;
  }
  if (!faultLatched) {
    faultLatched = 1;
    BVX_RTLOG(kWarn) << kIirOverflowText;
  }
  return Verdict::kOverflow;
}

template <class Values>
inline bool LastFrameInFloatRange(const Values& block) {
  constexpr int kLast = sizeof(block.s) / sizeof(block.s[0]) - 2;
  return std::fabs(block.s[kLast]) <= FLT_MAX && std::fabs(block.s[kLast + 1]) <= FLT_MAX;
}

template <class Block>
inline void SaturateInPlace(Block& block) {
  for (float& v : block.s) v = SaturateToFloat(v);
}

template <class State>
inline void ZeroSections(State& state) {
  std::memset(&state.sections, 0, sizeof state.sections);
}

}  // namespace iir_detail

// First section of a double cascade: float block in, double frames out.
template <int N>
void BiquadStereo64(StereoBlockDouble<N>& out, const StereoBlock<N>& in, BiquadPairState& state,
                    const BiquadPairCoeffs& coeffs) {
  iir_detail::RunSection<double>(out.s, in.s, 2 * N, state, coeffs);
}

template <int N>
void BiquadStereo64FromDouble(StereoBlockDouble<N>& out, const StereoBlockDouble<N>& in, BiquadPairState& state,
                              const BiquadPairCoeffs& coeffs) {
  iir_detail::RunSection<double>(out.s, in.s, 2 * N, state, coeffs);
}

// Single precision, every product and partial sum rounded to float; out may be in.
template <int N>
void BiquadStereo64Float(StereoBlock<N>& out, const StereoBlock<N>& in, BiquadPairStateFloat& state,
                         const BiquadPairCoeffsFloat& coeffs) {
  iir_detail::RunSection<float>(out.s, in.s, 2 * N, state, coeffs);
}

// Sections run frame by frame in one pass; the same numbers as running
// BiquadStereo64FromDouble over each section in turn.
template <int Sections, int N>
void BiquadCascadeStereo64(StereoBlockDouble<N>& out, const StereoBlockDouble<N>& in, BiquadPairState* states,
                           const BiquadPairCoeffs* coeffs) {
  double c[Sections][5][2], x3[Sections][2], x2[Sections][2], x1[Sections][2], y2[Sections][2], y1[Sections][2];
  for (int s = 0; s < Sections; ++s)
    for (int ch = 0; ch < 2; ++ch) {
      for (int k = 0; k < 5; ++k) c[s][k][ch] = coeffs[s].c[k][ch];
      x3[s][ch] = states[s].s[kX3][ch];
      x2[s][ch] = states[s].s[kX2][ch];
      x1[s][ch] = states[s].s[kX1][ch];
      y2[s][ch] = states[s].s[kY2][ch];
      y1[s][ch] = states[s].s[kY1][ch];
    }
  for (int n = 0; n < 2 * N; ++n) {
    for (int ch = 0; ch < 2; ++ch) {
      double v = in.s[2 * n + ch];
      for (int s = 0; s < Sections; ++s) {
        double y = c[s][kB2][ch] * x2[s][ch];
        y = y + c[s][kB1][ch] * x1[s][ch];
        y = y + c[s][kB0][ch] * v;
        y = y + c[s][kMinusA2][ch] * y2[s][ch];
        y = y + c[s][kMinusA1][ch] * y1[s][ch];
        x3[s][ch] = x2[s][ch];
        x2[s][ch] = x1[s][ch];
        x1[s][ch] = v;
        y2[s][ch] = y1[s][ch];
        y1[s][ch] = y;
        v = y;
      }
      out.s[2 * n + ch] = v;
    }
  }
  for (int s = 0; s < Sections; ++s)
    for (int ch = 0; ch < 2; ++ch) {
      states[s].s[kX3][ch] = x3[s][ch];
      states[s].s[kX2][ch] = x2[s][ch];
      states[s].s[kX1][ch] = x1[s][ch];
      states[s].s[kY2][ch] = y2[s][ch];
      states[s].s[kY1][ch] = y1[s][ch];
    }
}

template <int N>
void BiquadCascade6Stereo64(StereoBlockDouble<N>& out, const StereoBlockDouble<N>& in, BiquadPairState* states,
                            const BiquadPairCoeffs* coeffs) {
  BiquadCascadeStereo64<6, N>(out, in, states, coeffs);
}

template <int N>
void BiquadCascade8Stereo64(StereoBlockDouble<N>& out, const StereoBlockDouble<N>& in, BiquadPairState* states,
                            const BiquadPairCoeffs* coeffs) {
  BiquadCascadeStereo64<8, N>(out, in, states, coeffs);
}

// Double frames to floats, saturating at the float range; NaN becomes 0.
template <int N>
void StoreFloatFrames64(StereoBlock<N>& out, const StereoBlockDouble<N>& in) {
  for (int i = 0; i < 4 * N; ++i) out.s[i] = SaturateToFloat(in.s[i]);
}

template <int N>
void GuardedIirOnePoleStereo64(StereoBlock<N>& out, const StereoBlock<N>& in, OnePolePairState& state,
                               const OnePolePairCoeffs& coeffs) {
  using namespace iir_detail;
  if (!coeffs.enabled) {
    out = in;
    return;
  }
  StereoBlock<N> y;
  float w1[2] = {state.w1[0], state.w1[1]};
  for (int n = 0; n < 2 * N; ++n)
    for (int ch = 0; ch < 2; ++ch) {
      const float t1 = coeffs.gain[ch] * in.s[2 * n + ch];
      const float t2 = coeffs.pole[ch] * w1[ch];
      const float w = t1 + t2;
      const float t3 = coeffs.zero[ch] * w1[ch];
      y.s[2 * n + ch] = w + t3;
      w1[ch] = w;
    }
  const float lastSum = y.s[4 * N - 2] + y.s[4 * N - 1];
  switch (Judge(
      FloatFinite(lastSum), [&] { return FloatFinite(FourLaneSum(in.s, 4 * N)); },
      [&] { return FloatFinite(FourLaneSum(y.s, 4 * N)); }, state.faultLatched)) {
    case Verdict::kGood:
    case Verdict::kFpuException:
      state.w1[0] = w1[0];
      state.w1[1] = w1[1];
      // The output is not fed back: a frame may overflow while the state
      // and the last frame stay finite.
      SaturateInPlace(y);
      out = y;
      return;
    case Verdict::kInvalidInput:
    case Verdict::kOverflow:
      break;
  }
  state.w1[0] = state.w1[1] = 0.0f;
  out = StereoBlock<N>{};
}

template <int N>
void GuardedIirBiquadCascade4(StereoBlock<N>& out, const StereoBlock<N>& in, BiquadCascadeStateFloat<2>& state,
                              const BiquadCascadeCoeffsFloat<2>& coeffs) {
  using namespace iir_detail;
  const StereoBlock<N> snapshot = in;
  StereoBlock<N> y;
  auto run = [&](const StereoBlock<N>& source) {
    BiquadStereo64Float<N>(y, source, state.sections[0], coeffs.sections[0]);
    BiquadStereo64Float<N>(y, y, state.sections[1], coeffs.sections[1]);
  };
  run(snapshot);
  switch (Judge(
      LastFrameInFloatRange(y), [&] { return FloatFinite(FourLaneSum(snapshot.s, 4 * N)); },
      [&] { return FloatFinite(FourLaneSum(y.s, 4 * N)); }, state.faultLatched)) {
    case Verdict::kGood:
    case Verdict::kFpuException:
      break;
    case Verdict::kInvalidInput:
      ZeroSections(state);
      run(StereoBlock<N>{});
      break;
    case Verdict::kOverflow:
      ZeroSections(state);
      run(snapshot);
      if (!LastFrameInFloatRange(y)) {
        ZeroSections(state);
        y = StereoBlock<N>{};
      }
      break;
  }
  // A non-finite output feeds back through the states into every later
  // frame, so a block with a finite last frame is finite throughout.
  out = y;
}

// The six- and eight-section cascades in double precision.
template <int Sections, int N>
void GuardedIirBiquadCascadeDouble(StereoBlock<N>& out, const StereoBlock<N>& in,
                                   BiquadCascadeState<Sections>& state, const BiquadCascadeCoeffs<Sections>& coeffs) {
  using namespace iir_detail;
  StereoBlockDouble<N> x, y;
  for (int i = 0; i < 4 * N; ++i) x.s[i] = in.s[i];
  BiquadCascadeStereo64<Sections, N>(y, x, state.sections, coeffs.sections);
  StereoBlock<N> result;
  StoreFloatFrames64<N>(result, y);
  auto inputOk = [&] {
    double sum = 0.0;
    for (float v : in.s) sum += v;
    return std::fabs(sum) <= DBL_MAX;
  };
  switch (Judge(LastFrameInFloatRange(y), inputOk, [&] { return FloatFinite(FourLaneSum(result.s, 4 * N)); },
                state.faultLatched)) {
    case Verdict::kGood:
    case Verdict::kFpuException:
      break;
    case Verdict::kInvalidInput:
      ZeroSections(state);
      x = StereoBlockDouble<N>{};
      BiquadCascadeStereo64<Sections, N>(y, x, state.sections, coeffs.sections);
      StoreFloatFrames64<N>(result, y);
      break;
    case Verdict::kOverflow:
      // Refilter the input from zero states, section by section.
      ZeroSections(state);
      BiquadStereo64<N>(y, in, state.sections[0], coeffs.sections[0]);
      for (int s = 1; s < Sections; ++s) BiquadStereo64FromDouble<N>(y, y, state.sections[s], coeffs.sections[s]);
      if (LastFrameInFloatRange(y)) {
        StoreFloatFrames64<N>(result, y);
      } else {
        ZeroSections(state);
        result = StereoBlock<N>{};
      }
      break;
  }
  out = result;
}

template <int N>
void GuardedIirBiquadCascade7(StereoBlock<N>& out, const StereoBlock<N>& in, BiquadCascadeState<6>& state,
                              const BiquadCascadeCoeffs<6>& coeffs) {
  GuardedIirBiquadCascadeDouble<6, N>(out, in, state, coeffs);
}

template <int N>
void GuardedIirBiquadCascade9(StereoBlock<N>& out, const StereoBlock<N>& in, BiquadCascadeState<8>& state,
                              const BiquadCascadeCoeffs<8>& coeffs) {
  GuardedIirBiquadCascadeDouble<8, N>(out, in, state, coeffs);
}

}  // namespace brelvox::BRELVOX_ISA_NS
