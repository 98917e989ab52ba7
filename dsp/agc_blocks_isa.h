// AGC building blocks of one processing build (see dsp/agc_blocks.h). Maxima
// and minima follow the vector rule: the second operand wins when either is
// NaN.
#pragma once

#include <cmath>

#include "dsp/agc_blocks.h"
#include "dsp/block_math_isa.h"
#include "dsp/fast_math.h"
#include "dsp/fast_math_kernels.h"
#include "dsp/gain_ramp_kernels.h"
#include "dsp/meter_kernels.h"
#include "params/param_tree.h"

namespace brelvox::BRELVOX_ISA_NS {

inline float MaxPs(float a, float b) { return a > b ? a : b; }
inline float MinPs(float a, float b) { return a < b ? a : b; }

namespace agc {

constexpr float kEnvelopeFloor = 1e-7f;

template <int N>
constexpr float GainFastRise() {  // 10^(10/B): +200 dB per second
  return static_cast<float>(__builtin_pow(10.0, 10.0 / meter::BlocksPerSecond<N>()));
}
template <int N>
constexpr float GainHeldRise() {  // 10^(20/B): +400 dB per second
  return static_cast<float>(__builtin_pow(10.0, 20.0 / meter::BlocksPerSecond<N>()));
}

// Frames of the block at which a control period ends, for the phase p at the
// block's start: 95 - p, then every 96 frames. Returns the count.
template <int N>
inline int ControlFrames(int32_t phase, int (&frames)[2 * N / kAgcControlPeriod + 1]) {
  int count = 0;
  for (int k = kAgcControlPeriod - 1 - phase; k < 2 * N; k += kAgcControlPeriod) frames[count++] = k;
  return count;
}

template <int N>
inline int32_t AdvancePhase(int32_t phase) {
  return (phase + 2 * N) % kAgcControlPeriod;
}

}  // namespace agc

// --- meter ballistics ----------------------------------------------------------------

template <int Lanes, int Frames>
void MeterBallisticsGainLanes(const float* block, LaneMeterState<Lanes>& state, float* out, float fastRise,
                              float heldRise, float step) {
  float m[Lanes];
  for (int l = 0; l < Lanes; ++l) m[l] = std::fabs(block[l]);
  for (int i = 1; i < Frames; ++i)
    for (int l = 0; l < Lanes; ++l) m[l] = MinPs(m[l], std::fabs(block[Lanes * i + l]));
  for (int l = 0; l < Lanes; ++l) {
    const float fast = MinPs(m[l], state.fast[l] * fastRise);
    const float f = state.counter[l] == 0.0f ? heldRise : 1.0f;
    const float candidate = state.held[l] * f;
    if (fast < candidate) {
      state.held[l] = fast;
      state.counter[l] = meter::kHoldSeconds;
    } else {
      state.held[l] = candidate;
      state.counter[l] = fast == candidate ? meter::kHoldSeconds : MaxPs(state.counter[l] - step, 0.0f);
    }
    state.fast[l] = fast;
    out[l] = fast;
    out[Lanes + l] = state.held[l];
  }
}

template <int Lanes, int Frames>
void MeterBallisticsPeakLanes(const float* block, LaneMeterState<Lanes>& state, float* out, float decay,
                              float heldDecay, float step) {
  float m[Lanes];
  for (int l = 0; l < Lanes; ++l) m[l] = 0.0f;
  for (int i = 0; i < Frames; ++i)
    for (int l = 0; l < Lanes; ++l) m[l] = MaxPs(m[l], std::fabs(block[Lanes * i + l]));
  for (int l = 0; l < Lanes; ++l) {
    const float fast = MaxPs(m[l], state.fast[l] * decay);
    const float f = state.counter[l] == 0.0f ? heldDecay : 1.0f;
    const float held = MaxPs(fast, state.held[l] * f);
    state.counter[l] = held <= fast ? meter::kHoldSeconds : MaxPs(state.counter[l] - step, 0.0f);
    state.fast[l] = fast;
    state.held[l] = held;
    out[l] = fast;
    out[Lanes + l] = held;
  }
}

template <int N>
void MeterBallisticsGain(const float* block, LaneMeterState<2>& state, float* out) {
  MeterBallisticsGainLanes<2, 2 * N>(block, state, out, agc::GainFastRise<N>(), agc::GainHeldRise<N>(),
                                     meter::HoldDecrement<N>());
}
template <int N>
void MeterBallisticsGain4(const float* block, LaneMeterState<4>& state, float* out) {
  MeterBallisticsGainLanes<4, 2 * N>(block, state, out, agc::GainFastRise<N>(), agc::GainHeldRise<N>(),
                                     meter::HoldDecrement<N>());
}
template <int N>
void MeterBallisticsPeakGain(const float* block, LaneMeterState<1>& state, float* out) {
  MeterBallisticsPeakLanes<1, 2 * N>(block, state, out, meter::PeakDecay<N>(), meter::HeldRelease<N>(),
                                     meter::HoldDecrement<N>());
}
template <int N>
void MeterBallisticsPeak4(const float* block, LaneMeterState<4>& state, float* out) {
  MeterBallisticsPeakLanes<4, 2 * N>(block, state, out, meter::PeakDecay<N>(), meter::HeldRelease<N>(),
                                     meter::HoldDecrement<N>());
}

// --- detectors -------------------------------------------------------------------------

// Completed half-waves enter the history newest first; the envelope is the
// largest of the newest `memory` completed values (and of the running peak in
// peak mode), floored at 1e-7, linked per band when asked.
template <int Lanes, int Frames, bool kPeak>
void HalfWaveDetector(float* out, const float* in, HalfWaveDetectorState<Lanes>& state, const AgcDetectorParams& params,
                      const AgcDetectorMemory& memory) {
  const int32_t periods = params.periods;
  const int32_t before = periods > memory.before ? periods : memory.before;
  const int32_t after = periods > memory.after ? periods : memory.after;
  for (int i = 0; i < Frames; ++i) {
    const int32_t count = i < memory.changeFrame ? before : after;
    for (int l = 0; l < Lanes; ++l) {
      const float x = in[Lanes * i + l];
      const float a = std::fabs(x);
      if (state.sign[l] * x < 0.0f) {
        for (int j = kAgcDetectorHistory - 1; j > 0; --j) state.history[j][l] = state.history[j - 1][l];
        if constexpr (kPeak) {
          state.history[0][l] = state.running[l];
        } else {
          // A half-wave that ends before its first sample counts as silence.
          const int32_t n = state.count[l];
          state.history[0][l] = n > 0 ? state.running[l] / static_cast<float>(n) : 0.0f;
          state.count[l] = 1;
        }
        state.running[l] = a;
        state.sign[l] = -state.sign[l];
      } else if constexpr (kPeak) {
        state.running[l] = MaxPs(state.running[l], a);
      } else {
        state.running[l] = state.running[l] + a;
        state.count[l] += 1;
      }
      float e = kPeak ? state.running[l] : state.history[0][l];
      for (int j = kPeak ? 0 : 1; j < count; ++j) e = MaxPs(e, state.history[j][l]);
      out[Lanes * i + l] = MaxPs(e, agc::kEnvelopeFloor);
    }
    if (params.link)
      for (int l = 0; l < Lanes; l += 2) {
        const float m = MaxPs(out[Lanes * i + l], out[Lanes * i + l + 1]);
        out[Lanes * i + l] = out[Lanes * i + l + 1] = m;
      }
  }
}

template <int N>
void HalfWavePeakDetector(float* out, const float* in, HalfWaveDetectorState<2>& state, const AgcDetectorParams& params,
                          const AgcDetectorMemory& memory) {
  HalfWaveDetector<2, 2 * N, true>(out, in, state, params, memory);
}
template <int N>
void HalfWaveMeanDetector(float* out, const float* in, HalfWaveDetectorState<2>& state, const AgcDetectorParams& params,
                          const AgcDetectorMemory& memory) {
  HalfWaveDetector<2, 2 * N, false>(out, in, state, params, memory);
}
template <int N>
void HalfWavePeakDetector4(float* out, const float* in, HalfWaveDetectorState<4>& state,
                           const AgcDetectorParams& params, const AgcDetectorMemory& memory) {
  HalfWaveDetector<4, 2 * N, true>(out, in, state, params, memory);
}
template <int N>
void HalfWaveMeanDetector4(float* out, const float* in, HalfWaveDetectorState<4>& state,
                           const AgcDetectorParams& params, const AgcDetectorMemory& memory) {
  HalfWaveDetector<4, 2 * N, false>(out, in, state, params, memory);
}

// --- gain ramps ---------------------------------------------------------------------------

// One ramp value per band of two lanes, 2N frames of 2 * Bands lanes, along
// the 1/480 dB-per-frame tables. A NaN value takes the target at once. out
// may be in.
template <int Bands, int N>
void GainRampBands(float* out, const float* in, float* current, const float* target) {
  constexpr int kLanes = 2 * Bands;
  for (int b = 0; b < Bands; ++b) {
    float c = current[b];
    const float t = target[b];
    if (c == t || std::isnan(c)) {
      for (int i = 0; i < 2 * N; ++i)
        for (int ch = 0; ch < 2; ++ch) out[kLanes * i + 2 * b + ch] = t * in[kLanes * i + 2 * b + ch];
      current[b] = t;
      continue;
    }
    if (c < kGainRampFloor && t > kGainRampFloor) c = kGainRampFloor;
    const bool rising = t > c;
    const float* factors = GainRampTables<N>(rising);
    float g = c;
    for (int i = 0; i < 2 * N; ++i) {
      const float r = c * factors[2 * i];
      g = rising ? MinPs(t, r) : MaxPs(t, r);
      for (int ch = 0; ch < 2; ++ch) out[kLanes * i + 2 * b + ch] = g * in[kLanes * i + 2 * b + ch];
    }
    current[b] = g;
  }
}

template <int N>
void GainRamp4(float* out, const float* in, float* current, const float* target) {
  GainRampBands<2, N>(out, in, current, target);
}

// --- gain computer --------------------------------------------------------------------

// The per-sample control step after the gains of sample k: averages of the
// open lanes, the period maximum while the gate is on, and at the end of each
// 96-sample period the automatic attack and the gate decision.
template <int Bands>
inline void AgcControlStep(const float* envelope, AgcGainState<Bands>& state, const AgcGainSettings<Bands>& s,
                           float* attackMeter) {
  constexpr int kLanes = 2 * Bands;
  AgcControlState<kLanes>& c = state.control;
  for (int l = 0; l < kLanes; ++l) {
    const float d = envelope[l];
    if (!state.gated[l]) {
      c.reference[l] += s.referenceCoeff[l] * (d - c.reference[l]);
      c.inputAverage[l] += s.inputAverageCoeff[l] * (d - c.inputAverage[l]);
      c.gainAverage[l] += s.gainAverageCoeff[l] * (state.gain[l] - c.gainAverage[l]);
    }
    if (s.gateOn) c.periodMax[l] = MaxPs(c.periodMax[l], d);
  }
  if (++c.counter < kAgcControlPeriod) return;
  c.counter = 0;
  if (s.autoattMode != kAutoattOff) {
    for (int l = 0; l < kLanes; ++l) {
      float w;
      if (s.autoattMode == kAutoattInput) {
        const float divisor = c.inputAverage[l] < 1e-12f ? 1e-12f : c.inputAverage[l];
        w = c.reference[l] / divisor;
      } else {
        w = c.gainAverage[l] / state.gain[l];
      }
      float d = w < 1e-12f ? -240.0f : 20.0f * std::log10(w);
      if (s.autoattSym) d = std::fabs(d);
      const float u = MinPs(MaxPs((d - s.autoattStart[l]) * s.autoattScale[l], 0.0f), 1.0f);
      const float speed = s.attackSpeed[l] + s.autoattRange[l] * u;
      attackMeter[l] = speed;
      c.attackFactor[l] = std::exp(-speed * 1.1992631e-6f);
    }
  }
  if (s.gateOn)
    for (int l = 0; l < kLanes; ++l) {
      state.gated[l] = s.gateLevel[l] > c.periodMax[l];
      c.periodMax[l] = 0.0f;
    }
}

// One step of a mono-dependent gain g at a 1 ms boundary: a new target t is
// adopted with its steps when it is lower than the current one, or once g has
// reached the current one (or when either is not a number); then g moves by
// one step toward the target while mono, toward 1 otherwise, never past it.
inline void MonoStepMove(float& g, float& target, float& up, float& down, float t, float tUp, float tDown,
                         bool mono) {
  if (t != t || target != target || (t != target && (t < target || g == target))) {
    target = t;
    up = tUp;
    down = tDown;
  }
  const float goal = mono ? target : 1.0f;
  if (g < goal)
    g = MinPs(g * up, goal);
  else if (g > goal)
    g = MaxPs(g * down, goal);
}

// Moves the voice factor of every band once, at control frame k.
template <int Bands>
inline void AgcVoiceStep(AgcGainState<Bands>& state, const AgcGainSettings<Bands>& s, bool mono) {
  for (int b = 0; b < Bands; ++b)
    MonoStepMove(state.voice[b], state.voiceTarget[b], state.voiceUp[b], state.voiceDown[b], s.voiceTarget[b],
                 s.voiceUp[b], s.voiceDown[b], mono);
}

// The gain computer of one block of 2N frames of 2 * Bands lanes: the side
// chain (after drive) gives the envelope, threshold[k][lane] the threshold
// before the voice factor; writes the applied gains and the gated flags and
// attack speeds of the meter record, runs the gain meter (gainMeter: fast
// lanes, then held lanes) and advances the control phase.
template <int Bands, int N>
void AgcGainBlock(float* gains, const float* side, const float* threshold, AgcGainState<Bands>& state,
                  const AgcGainSettings<Bands>& s, const MonoDetectorState& mono, bool* gatedOut, float* attackMeter,
                  float* gainMeter) {
  constexpr int kLanes = 2 * Bands;
  constexpr int kValues = 2 * N * kLanes;
  static_assert(kValues % 16 == 0);
  alignas(64) float t[kValues];
  alignas(64) float envelope[kValues];

  // Threshold per frame: the voice factor moves once at each control frame,
  // which still uses the old factor.
  int frames[2 * N / kAgcControlPeriod + 1] = {};
  const int controls = agc::ControlFrames<N>(state.phase, frames);
  int next = 0;
  for (int k = 0; k < 2 * N; ++k) {
    for (int l = 0; l < kLanes; ++l) t[kLanes * k + l] = threshold[kLanes * k + l] * state.voice[l / 2];
    if (next < controls && frames[next] == k) {
      AgcVoiceStep(state, s, k < mono.changeFrame ? mono.monoBefore : mono.monoNow);
      ++next;
    }
  }
  state.phase = agc::AdvancePhase<N>(state.phase);

  const AgcDetectorMemory memory{mono.monoBefore ? s.smoothCount : 1, mono.monoNow ? s.smoothCount : 1,
                                 mono.changeFrame};
  if (s.peakMode)
    HalfWaveDetector<kLanes, 2 * N, true>(envelope, side, state.peakDetector, s.detector, memory);
  else
    HalfWaveDetector<kLanes, 2 * N, false>(envelope, side, state.meanDetector, s.detector, memory);

  // Target t = clamp(T / D)^r = 2^(r log2 x).
  for (int i = 0; i < kValues; i += 16) {
    alignas(64) float x[16];
    for (int j = 0; j < 16; ++j) {
      const float ratio = t[i + j] / envelope[i + j];
      x[j] = MaxPs(MinPs(ratio, kFastPowRatioMax), kFastPowRatioMin);
    }
    FastLog2x16(x, x);
    for (int j = 0; j < 16; ++j) x[j] = x[j] * s.exponent[(i + j) % kLanes];
    FastExp2x16(x, t + i);
  }

  if (!s.gateOn)
    for (int l = 0; l < kLanes; ++l) state.gated[l] = false;
  if (s.autoattMode == kAutoattOff) {
    state.control.autoattStarted = false;
    for (int l = 0; l < kLanes; ++l) attackMeter[l] = s.attackSpeed[l];
  } else if (!state.control.autoattStarted) {
    state.control.autoattStarted = true;
    for (int l = 0; l < kLanes; ++l) {
      state.control.attackFactor[l] = s.attackFactor[l];
      attackMeter[l] = s.attackSpeed[l];
    }
  }
  const float* attack = s.autoattMode == kAutoattOff ? s.attackFactor : state.control.attackFactor;
  for (int k = 0; k < 2 * N; ++k) {
    for (int l = 0; l < kLanes; ++l) {
      const float target = t[kLanes * k + l];
      float g = state.gain[l];
      bool attacking;
      if (g <= target) {
        state.hold[l] = state.hold[l] > 0 ? state.hold[l] - 1 : 0;
        attacking = false;
      } else {
        state.hold[l] = s.sustain[l];
        attacking = true;
      }
      const bool open = !state.gated[l];
      const float release = open && target > g * s.deadBandUp[l] && state.hold[l] == 0 ? g * s.releaseFactor[l] : g;
      const float fall = open && target < g * s.deadBandDown[l] ? g * attack[l] : g;
      g = attacking ? MaxPs(target, fall) : MinPs(target, release);
      g = MinPs(g, 1.0f);
      state.gain[l] = g;
      gains[kLanes * k + l] = g;
    }
    AgcControlStep(envelope + kLanes * k, state, s, attackMeter);
  }
  for (int l = 0; l < kLanes; ++l) gatedOut[l] = state.gated[l];
  MeterBallisticsGainLanes<kLanes, 2 * N>(gains, state.gainMeter, gainMeter, agc::GainFastRise<N>(),
                                          agc::GainHeldRise<N>(), meter::HoldDecrement<N>());
}

}  // namespace brelvox::BRELVOX_ISA_NS
