// The two-band AGC: the programme (or its mid and side) split at a crossover
// into a low and a high band by one Butterworth section before the gain and
// the same section after it (together a fourth-order Linkwitz-Riley split),
// each band and channel ridden by the AGC gain computer, the band thresholds
// following the balance between the bands (fidelity).
//
// Lanes: low first, low second, high first, high second. Time and counts:
// see dsp/agc_blocks.h; the band balance is taken every 96 samples (its
// counter counts samples, also through standby frames) and the effective
// thresholds move at most 0.2 dB per 96-sample control period at any N.
#pragma once

#include "dsp/agc_blocks.h"
#include "dsp/biquad.h"
#include "params/param_tree.h"

namespace brelvox {

// Balance entries of one block: entry 0 the balance carried over (frame 0),
// then one per balance taken in the block.
inline constexpr int kTwoBandBalanceEntries = 2 * 256 / kAgcControlPeriod + 2;

struct TwoBandAgcSettingsRecord {
  bool stageOn;
  bool matricing;
  bool highPassActive;
  double crossoverFreq;  // normalised, of the stored design; NaN before the first
  // One section: the low-pass on the low lanes, the high-pass on the high
  // lanes; the same for the half before and the half after the gain.
  BiquadQuadCoeffs crossover;
  double highPassFreq;              // Hz, of the stored design; NaN before the first
  BiquadCascadeCoeffs<2> highPass;  // the low band's side chain
  float sideDrive[2];
  float mainDrive[2];
  float postGain[2];
  AgcGainSettings<2> gain;
  bool fidelityLink;
  bool fidelityOn;
  float fidelityCoeff;
  float fidelityShare[4];
  float fidelityLimit;  // dB
  float thresholdUp;    // +0.2 dB per control period
  float thresholdDown;  // -0.2 dB
};

struct TwoBandAgcState {
  BiquadQuadCascadeState<1> crossoverBefore;
  BiquadQuadCascadeState<1> crossoverAfter;
  BiquadCascadeState<2> highPass;
  bool highPassWasActive;
  LaneMeterState<4> inputMeter;
  LaneMeterState<4> outputMeter;
  float level[4];  // smoothed band magnitudes
  int32_t balanceCounter;
  float balance[4];    // dB relative to the channel's mean
  float threshold[4];  // effective thresholds
  bool thresholdSet;   // set at a control point since the last reset
  float sideDrive[2];  // ramp values, NaN at the start
  float mainDrive[2];
  float postGain[2];
  AgcGainState<2> gain;
};

struct TwoBandAgcMeters {
  float input[8];  // four fast, four held
  int32_t balanceCount;
  int32_t balanceFrame[kTwoBandBalanceEntries];
  float balance[kTwoBandBalanceEntries][4];  // dB
  bool gated[4];
  float attackSpeed[4];  // dB per second
  float gain[8];         // four fast, four held
  float output[8];
};

TwoBandAgcSettingsRecord TwoBandAgcSettingsStart();
TwoBandAgcState TwoBandAgcStart();

// The detector and fidelity links by preset family.
struct TwoBandAgcLinks {
  bool detector;
  bool fidelity;
};
TwoBandAgcLinks TwoBandAgcLink(const SetupParams& setup, const AgcParams& agc);

// Fills the settings; redesigns the crossover and the high-pass only when
// their frequencies changed. freq is clamped to 20 Hz .. 43.2 kHz.
void TwoBandAgcSettings(TwoBandAgcSettingsRecord& settings, const AgcParams& agc, const SetupParams& setup,
                        bool chainReady);

template <int N>
struct TwoBandAgcKernels {
  // out must not be in.
  void (*block)(StereoBlock<N>& out, const StereoBlock<N>& in, TwoBandAgcState& state,
                const TwoBandAgcSettingsRecord& settings, const MonoDetectorState& mono,
                const InputStandbyState& standby, TwoBandAgcMeters& meters);
};

using TwoBandAgcKernelTable = PerChunkSize<TwoBandAgcKernels>;

}  // namespace brelvox

BRELVOX_DECLARE_ISA_TABLE(brelvox::TwoBandAgcKernelTable, kTwoBandAgcKernels)
