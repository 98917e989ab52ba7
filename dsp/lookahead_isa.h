// The lookahead component of one processing build (see dsp/lookahead.h),
// shared by its three instances. Maxima and minima take their second operand
// when either is NaN (the rule of the vector max/min instructions), in every
// build.
#pragma once

#ifndef BRELVOX_ISA_NS
#error "processing code: include only from sources listed with brelvox_isa_sources()"
#endif

#include <cstring>

#include "core/log.h"
#include "dsp/agc_blocks_isa.h"
#include "dsp/fast_math_kernels.h"
#include "dsp/lookahead.h"

namespace brelvox::BRELVOX_ISA_NS {

namespace lookahead {

// Linked lanes: both lanes of a pair take the larger value.
template <int Lanes>
inline void LinkPairs(float* x) {
  for (int l = 0; l < Lanes; l += 2) x[l] = x[l + 1] = MaxPs(x[l], x[l + 1]);
}

// One frame into the running-maximum window of length n (van Herk /
// Gil-Werman): values of the current run and their maximum; when a run is
// complete its suffix maxima replace the previous run's and a new run starts.
template <int Lanes, int Capacity>
inline void Feed(LookaheadCore<Lanes, Capacity>& s, const float* x, int32_t n) {
  float* value = s.runValues + s.runCount * Lanes;
  for (int l = 0; l < Lanes; ++l) {
    value[l] = x[l];
    s.runningMax[l] = MaxPs(s.runningMax[l], x[l]);
  }
  if (++s.runCount < n) return;
  const float* v = s.runValues;
  float* suffix = s.suffixMax;
  for (int l = 0; l < Lanes; ++l) suffix[(n - 1) * Lanes + l] = v[(n - 1) * Lanes + l];
  for (int j = n - 2; j >= 0; --j)
    for (int l = 0; l < Lanes; ++l) suffix[j * Lanes + l] = MaxPs(v[j * Lanes + l], suffix[(j + 1) * Lanes + l]);
  for (int l = 0; l < Lanes; ++l) s.runningMax[l] = 1.0f;
  s.runCount = 0;
}

// The lowest log2 gain that reaches the exp2: 2^-126, the smallest normal
// float. FastExp2x16 adds the exponent to the float's exponent field without
// a guard, so a log gain further down (a sidechain near the float range, a
// fall that overshoots) would wrap into negative, infinite or NaN gains.
constexpr float kLowestLogGain = -126.0f;

// log2 of count values (a multiple of 16) in place.
inline void Log2InPlace(float* v, int count) {
  for (int i = 0; i < count; i += 16) FastLog2x16(v + i, v + i);
}

}  // namespace lookahead

// One block of Frames frames: envelope is the half-wave peak envelope of the
// sidechain, audio the signal to delay. Writes the delayed audio times the
// limiting gain to limited and the limiting gain to gain; settings.length
// must be 1 or more. Answers whether a window built before was rebuilt for
// a new length.
template <int Frames, int Lanes, int Capacity, int Gains>
bool LookaheadRun(float* limited, float* gain, const float* envelope, const float* audio,
                  LookaheadCore<Lanes, Capacity>& s, const LookaheadSettings<Lanes, Gains>& settings) {
  using namespace lookahead;
  constexpr int kValues = Frames * Lanes;
  static_assert(kValues % 16 == 0 && Lanes <= 16);
  const int32_t n = settings.length < Capacity ? settings.length : Capacity;
  const bool linked = settings.linkFlag == 0;
  const int32_t idx = s.writeIndex;

  alignas(64) float e[kValues];
  for (int i = 0; i < kValues; ++i) e[i] = MaxPs(envelope[i], 1.0f);

  // A new length rebuilds the window from the n newest frames of the history.
  const bool rebuilt = s.builtLength != 0 && s.builtLength != n;
  if (s.builtLength != n) {
    s.builtLength = n;
    s.runCount = 0;
    for (int l = 0; l < Lanes; ++l) s.runningMax[l] = 1.0f;
    int32_t pos = idx - n < 0 ? idx - n + Capacity : idx - n;
    for (int32_t j = 0; j < n; ++j) {
      float x[Lanes];
      std::memcpy(x, s.envelopeRing + pos * Lanes, sizeof x);
      if (linked) LinkPairs<Lanes>(x);
      Feed(s, x, n);
      if (++pos == Capacity) pos = 0;
    }
  }

  // The audio delayed by exactly n frames, and its envelope (linked).
  alignas(64) float d[kValues];
  alignas(64) float ceiling[kValues];
  {
    const int direct = Frames < n ? Frames : n;
    int32_t pos = idx - n < 0 ? idx - n + Capacity : idx - n;
    for (int f = 0; f < direct; ++f) {
      std::memcpy(d + f * Lanes, s.delayRing + pos * Lanes, sizeof(float) * Lanes);
      std::memcpy(ceiling + f * Lanes, s.envelopeRing + pos * Lanes, sizeof(float) * Lanes);
      if (++pos == Capacity) pos = 0;
    }
    if (Frames > n) {
      std::memcpy(d + n * Lanes, audio, sizeof(float) * Lanes * (Frames - n));
      std::memcpy(ceiling + n * Lanes, e, sizeof(float) * Lanes * (Frames - n));
    }
    if (linked)
      for (int f = 0; f < Frames; ++f) LinkPairs<Lanes>(ceiling + f * Lanes);
  }

  // G[f]: the largest linked envelope value of the n frames before f.
  alignas(64) float a[kValues];
  for (int f = 0; f < Frames; ++f) {
    const float* suffix = s.suffixMax + s.runCount * Lanes;
    for (int l = 0; l < Lanes; ++l) a[f * Lanes + l] = MaxPs(s.runningMax[l], suffix[l]);
    float x[Lanes];
    std::memcpy(x, e + f * Lanes, sizeof x);
    if (linked) LinkPairs<Lanes>(x);
    Feed(s, x, n);
  }

  // Both rings take the block (the envelope before the link).
  {
    int32_t pos = idx;
    for (int f = 0; f < Frames; ++f) {
      std::memcpy(s.envelopeRing + pos * Lanes, e + f * Lanes, sizeof(float) * Lanes);
      std::memcpy(s.delayRing + pos * Lanes, audio + f * Lanes, sizeof(float) * Lanes);
      if (++pos == Capacity) pos = 0;
    }
    s.writeIndex = pos;
  }

  // Log-domain target and step limits.
  alignas(64) float g[kValues];
  std::memcpy(g, a, sizeof g);
  Log2InPlace(a, kValues);
  alignas(64) float att[16], rel[16];
  for (int l = 0; l < 16; ++l) {
    att[l] = l < Lanes ? settings.attackFactor[l] : 1.0f;
    rel[l] = l < Lanes ? settings.releaseFactor[l] : 1.0f;
  }
  FastLog2x16(att, att);
  FastLog2x16(rel, rel);
  const float slope = -(settings.factor / static_cast<float>(n));

  // The step keeps its direction and its largest magnitude until the wanted
  // step changes sign. Unless the attack limit holds the fall back, the log
  // gain never stays above the ceiling of the sample it is applied to (-log2
  // of the delayed envelope): a persisting rise would otherwise pass the
  // target by up to one release step, and a fall of n float steps can stop a
  // few units in the last place short of it.
  alignas(64) float b[kValues];
  float y[Lanes], z[Lanes];
  for (int l = 0; l < Lanes; ++l) y[l] = s.logGain[l], z[l] = s.logStep[l];
  for (int f = 0; f < Frames; ++f) {
    for (int l = 0; l < Lanes; ++l) {
      const float wanted = (y[l] + a[f * Lanes + l]) * slope;
      const float step = MinPs(rel[l], MaxPs(att[l], wanted));
      const float kept = step * z[l] > 0.0f ? z[l] : step;
      z[l] = kept > 0.0f ? MaxPs(kept, step) : MinPs(kept, step);
      y[l] = MinPs(0.0f, y[l] + z[l]);
      // The sample's envelope is one of the window's, so its ceiling lies at
      // or below A: only a gain above -A needs it.
      const int i = f * Lanes + l;
      if (z[l] > att[l] && y[l] > -a[i]) y[l] = MinPs(-(ceiling[i] == g[i] ? a[i] : FastLog2(ceiling[i])), y[l]);
      b[f * Lanes + l] = MaxPs(y[l], kLowestLogGain);
    }
  }
  for (int l = 0; l < Lanes; ++l) s.logGain[l] = y[l], s.logStep[l] = z[l];

  for (int i = 0; i < kValues; i += 16) FastExp2x16(b + i, gain + i);
  for (int i = 0; i < kValues; ++i) limited[i] = d[i] * gain[i];
  return rebuilt;
}

// The path of a block that arrives before the first settings: the audio
// passes undelayed with gain 1, logged once until settings arrive.
template <int Values>
bool LookaheadMissingSettings(float* out, float* gain, const float* audio, int32_t length, uint8_t& logged) {
  if (length > 0) {
    logged = 0;
    return false;
  }
  std::memmove(out, audio, sizeof(float) * Values);
  for (int i = 0; i < Values; ++i) gain[i] = 1.0f;
  if (!logged) {
    logged = 1;
    BVX_RTLOG(kFatal) << kLookaheadNoSettingsText;
  }
  return true;
}

}  // namespace brelvox::BRELVOX_ISA_NS
