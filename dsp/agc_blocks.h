// Building blocks of the AGC stages and the gain meters of the chain: half-wave
// envelope detectors, the per-sample control step (averages, gate, automatic
// attack), the log-domain gain law and the meter ballistics for gains and
// levels. Blocks hold 2N frames at 96 kHz of L interleaved float lanes.
//
// Time and counts: the gain law, the detectors, the hold counters (sustain)
// and the 96-sample control period count samples, so their meaning in time
// is the same at every N. The control phase advances by 2N modulo 96 per
// block, so a control point falls at its exact frame at any N, several per
// block when 2N > 96. Meter factors and the hold-time step are per block and
// derived from the blocks per second at N; the hold counter holds seconds
// (2.0 at the start of a hold). Detector memories count half-waves.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/isa.h"
#include "dsp/biquad.h"
#include "dsp/blocks.h"
#include "dsp/chunk_table.h"

namespace brelvox {

// The applied gain of an AGC lane at the start: -7 dB, gate closed.
inline constexpr float kAgcStartGain = 0.4466836f;
// Samples per control period (1 ms at 96 kHz).
inline constexpr int kAgcControlPeriod = 96;
// The detectors remember at most this many completed half-waves.
inline constexpr int kAgcDetectorHistory = 10;

// Written by the chain's mono detector earlier in the block: mono now, mono
// in the previous block, and the frame (0..2N) at which the state changed in
// this block, 2N when it did not.
struct MonoDetectorState {
  bool monoNow;
  bool monoBefore;
  int32_t changeFrame;
};

// Written by the chain's input stage earlier in the block: the block's
// standby flag, whether the per-frame flags are valid, and one standby bit
// per frame (bit k of word k / 64 for frame k; 2N <= 512 frames).
struct InputStandbyState {
  std::atomic<bool> standby;
  bool frameFlagsValid;
  uint64_t frames[8];

  bool Frame(int k) const {
    return frameFlagsValid ? ((frames[k >> 6] >> (k & 63)) & 1u) != 0 : standby.load(std::memory_order_relaxed);
  }
};

// Fast and held value and hold counter (seconds) per lane. Gain meters start
// at 1 with the counter 0 (MeterStateInit), level meters at 0.
template <int Lanes>
struct LaneMeterState {
  float fast[Lanes];
  float held[Lanes];
  float counter[Lanes];
};

template <int Lanes>
constexpr LaneMeterState<Lanes> GainMeterIdle() {
  LaneMeterState<Lanes> s{};
  for (int l = 0; l < Lanes; ++l) s.fast[l] = s.held[l] = 1.0f;
  return s;
}

// Per lane: sign of the current half-wave (+1 at the start), its running
// value (the peak, or the sum of |x| and its sample count) and the completed
// half-wave values, newest first.
template <int Lanes>
struct HalfWaveDetectorState {
  float sign[Lanes];
  float running[Lanes];
  int32_t count[Lanes];
  float history[kAgcDetectorHistory][Lanes];
};

template <int Lanes>
constexpr HalfWaveDetectorState<Lanes> HalfWaveDetectorStart() {
  HalfWaveDetectorState<Lanes> s{};
  for (int l = 0; l < Lanes; ++l) s.sign[l] = 1.0f;
  return s;
}

// Link: the two lanes of a band take the larger envelope. periods: the
// detector memory in half-waves, 1..10.
struct AgcDetectorParams {
  bool link;
  int32_t periods;
};

// The gain settings of an AGC with Bands bands of two lanes (lane 2b + c is
// channel c of band b). Lane values are per lane, band values per band.
template <int Bands>
struct AgcGainSettings {
  static constexpr int kLanes = 2 * Bands;
  bool gateOn;
  float gateLevel[kLanes];
  float threshold[kLanes];
  float exponent[kLanes];
  float deadBandUp[kLanes];
  float deadBandDown[kLanes];
  float attackFactor[kLanes];  // per sample
  float releaseFactor[kLanes];
  int32_t sustain[kLanes];    // samples
  float attackSpeed[kLanes];  // dB per second
  float autoattStart[kLanes];
  float autoattScale[kLanes];
  float autoattRange[kLanes];
  int32_t autoattMode;  // AutoattMode
  bool autoattSym;
  float gainAverageCoeff[kLanes];
  float inputAverageCoeff[kLanes];
  float referenceCoeff[kLanes];
  int32_t smoothCount;  // detector memory while the programme is mono
  AgcDetectorParams detector;
  bool peakMode;
  float voiceTarget[Bands];
  float voiceUp[Bands];
  float voiceDown[Bands];
};

// The per-sample control step: averages, the largest envelope of the
// current control period, the sample counter of the period and the running
// attack factor of the automatic attack.
template <int Lanes>
struct AgcControlState {
  float reference[Lanes];
  float inputAverage[Lanes];
  float gainAverage[Lanes];
  float periodMax[Lanes];
  float attackFactor[Lanes];
  int32_t counter;
  bool autoattStarted;
};

// The gain computer of an AGC: detectors, control step, applied gain, hold
// counter, gate, voice factor and the control phase of the block.
template <int Bands>
struct AgcGainState {
  static constexpr int kLanes = 2 * Bands;
  HalfWaveDetectorState<kLanes> peakDetector;
  HalfWaveDetectorState<kLanes> meanDetector;
  AgcControlState<kLanes> control;
  float gain[kLanes];
  int32_t hold[kLanes];
  bool gated[kLanes];
  float voice[Bands];
  float voiceTarget[Bands];
  float voiceUp[Bands];
  float voiceDown[Bands];
  int32_t phase;  // 0..95
  LaneMeterState<kLanes> gainMeter;
};

template <int Bands>
constexpr AgcGainState<Bands> AgcGainStart() {
  AgcGainState<Bands> s{};
  s.peakDetector = HalfWaveDetectorStart<2 * Bands>();
  s.meanDetector = HalfWaveDetectorStart<2 * Bands>();
  for (int l = 0; l < 2 * Bands; ++l) {
    s.gain[l] = kAgcStartGain;
    s.gated[l] = true;
  }
  for (int b = 0; b < Bands; ++b) s.voice[b] = s.voiceTarget[b] = s.voiceUp[b] = s.voiceDown[b] = 1.0f;
  s.gainMeter = GainMeterIdle<2 * Bands>();
  return s;
}

// --- settings (baseline) ---

// The per-band parameters of an AGC, as the parameter tree gives them.
struct AgcBandParams {
  double gate, threshold, ratio, brelvox;  // dB, dB, percent, dB
  double attack, release;                  // dB per second
  double sustain;                          // ms
  double autoattMax, autoattStart, autoattStop;
  double avgSpeedGain, avgSpeedIn, refSpeedIn;  // s
  double voicethres;                            // dB
};

// The settings shared by all bands.
struct AgcCommonParams {
  bool gateOn;
  int32_t autoattMode;
  bool autoattSym;
  int32_t nbperiod;
  int32_t smoothAgc;
  bool peakMode;
  bool detectorLink;
  bool smoothagcOn;    // setup
  double changespeed;  // setup, s
};

// The one-pole coefficient 1 - exp(-ln 100 / (t 96000)).
double AgcAverageCoeff(double seconds);
// Band b's lanes of the gain settings.
template <int Bands>
void SetAgcBand(AgcGainSettings<Bands>& settings, int band, const AgcBandParams& params, const AgcCommonParams& common);
template <int Bands>
void SetAgcCommon(AgcGainSettings<Bands>& settings, const AgcCommonParams& common);
// Fourth-order Butterworth high-pass at freq (Hz, no clamp), both channels.
void DesignAgcHighPass(BiquadCascadeCoeffs<2>& record, double freq);

// Detector memories of one block: before and after the mono change frame.
struct AgcDetectorMemory {
  int32_t before;
  int32_t after;
  int32_t changeFrame;
};

template <int N>
struct AgcBlockKernels {
  // Gain meter, two lanes (4N floats): the fast value rises 200 dB/s toward
  // the block's smallest |x|, the held value holds 2 s, then rises 400 dB/s.
  // out: fast lane 0, fast lane 1, held lane 0, held lane 1.
  void (*meterBallisticsGain)(const float* block, LaneMeterState<2>& state, float* out);
  // The same on four lanes (8N floats); out: four fast, then four held.
  void (*meterBallisticsGain4)(const float* block, LaneMeterState<4>& state, float* out);
  // Level meter of 2N floats: falls 20 dB/s, holds 2 s, then falls 40 dB/s.
  void (*meterBallisticsPeakGain)(const float* block, LaneMeterState<1>& state, float* out);
  // The same on four lanes (8N floats); out: four fast, then four held.
  void (*meterBallisticsPeak4)(const float* block, LaneMeterState<4>& state, float* out);
  // Half-wave envelopes of 2N frames of two or four lanes.
  void (*halfWavePeakDetector)(float* out, const float* in, HalfWaveDetectorState<2>& state,
                               const AgcDetectorParams& params, const AgcDetectorMemory& memory);
  void (*halfWaveMeanDetector)(float* out, const float* in, HalfWaveDetectorState<2>& state,
                               const AgcDetectorParams& params, const AgcDetectorMemory& memory);
  void (*halfWavePeakDetector4)(float* out, const float* in, HalfWaveDetectorState<4>& state,
                                const AgcDetectorParams& params, const AgcDetectorMemory& memory);
  void (*halfWaveMeanDetector4)(float* out, const float* in, HalfWaveDetectorState<4>& state,
                                const AgcDetectorParams& params, const AgcDetectorMemory& memory);
  // Four lanes (8N floats), one ramp value and target per band (lanes 2b,
  // 2b + 1) along the 200 dB/s ramp tables; out may be in.
  void (*gainRamp4)(float* out, const float* in, float* current, const float* target);
  // The gain law's targets of 2N frames of two or four lanes, in place over
  // the thresholds, from the envelopes and one exponent per lane.
  void (*gainLawTargets2)(float* t, const float* envelope, const float* exponents);
  void (*gainLawTargets4)(float* t, const float* envelope, const float* exponents);
};

using AgcBlockKernelTable = PerChunkSize<AgcBlockKernels>;

}  // namespace brelvox

BRELVOX_DECLARE_ISA_TABLE(brelvox::AgcBlockKernelTable, kAgcBlockKernels)
