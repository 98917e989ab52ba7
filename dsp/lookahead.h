// The lookahead peak limiter. It delays its lanes by n frames, looks at the
// half-wave peaks about to leave the delay and lowers each lane's gain in the
// log2 domain so that the gain has reached its target when the peak leaves:
// no output sample exceeds the ceiling of 1.0 (0 dBFS after the drive gain).
//
// One component in three instances, each with its own lane count, block and
// capacity (see the instance records below). The capacity, the lookahead
// length n and every other count here are counts of samples, fixed for every
// chunk size N; only the block length (2N frames at 96 kHz, 4N at 192 kHz)
// scales with N.
//
// This file also holds the six-band instance and the per-band gain ramp that
// the six-band stages share (BandGainRampStep).
#pragma once

#include <cstdint>

#include "core/isa.h"
#include "core/log_rate_limiter.h"
#include "dsp/band_meter.h"
#include "dsp/chunk_table.h"

namespace brelvox {

struct BandlookParams;
struct SetupParams;

// Settings of an instance with Lanes lanes and Gains output gains (one per
// band, or one for both channels). Written by the settings operation,
// published between blocks by the stage chain.
template <int Lanes, int Gains>
struct LookaheadSettings {
  float outputGain[Gains];  // linear, the target of the output ramp
  int32_t length;           // n in frames, 1..capacity; 0 before the first settings
  float attackFactor[Lanes];   // smallest per-sample gain factor; 0: no limit
  float releaseFactor[Lanes];  // largest per-sample gain factor
  float factor;                // speed multiplier of the fall
  int32_t linkFlag;            // 0: lanes 2b and 2b + 1 share one peak
};

// The component's state for Lanes lanes and a capacity of Capacity frames.
// Rings are frame-interleaved; both rings share writeIndex. Start values:
// LookaheadCoreInit.
template <int Lanes, int Capacity>
struct LookaheadCore {
  static constexpr int kLanes = Lanes;
  static constexpr int kCapacity = Capacity;
  // Half-wave peak envelope per lane: sign of the last non-zero sample,
  // peak of the current half-wave, peak of the previous one.
  float sign[Lanes];
  float peak[Lanes];
  float previousPeak[Lanes];
  int32_t writeIndex;   // 0..Capacity - 1
  int32_t runCount;     // values of the current run of the peak window
  int32_t builtLength;  // length the window was built for; 0: not built
  uint8_t missingSettingsLogged;
  float runningMax[Lanes];
  float logGain[Lanes];  // Y: log2 of the gain, at most 0
  float logStep[Lanes];  // Z: the current per-sample step of Y
  alignas(64) float delayRing[Capacity * Lanes];
  alignas(64) float envelopeRing[Capacity * Lanes];
  alignas(64) float runValues[Capacity * Lanes];
  alignas(64) float suffixMax[Capacity * Lanes];
};

// Construction values: signs +1, peaks 0, delay ring 0 (the first n output
// frames are silent), envelope ring and window 1.0, not built, gain 1.0.
template <int Lanes, int Capacity>
void LookaheadCoreInit(LookaheadCore<Lanes, Capacity>& core) {
  for (int l = 0; l < Lanes; ++l) {
    core.sign[l] = 1.0f;
    core.peak[l] = core.previousPeak[l] = 0.0f;
    core.runningMax[l] = 1.0f;
    core.logGain[l] = core.logStep[l] = 0.0f;
  }
  core.writeIndex = core.runCount = core.builtLength = 0;
  core.missingSettingsLogged = 0;
  for (int i = 0; i < Capacity * Lanes; ++i) {
    core.delayRing[i] = 0.0f;
    core.envelopeRing[i] = core.runValues[i] = core.suffixMax[i] = 1.0f;
  }
}

// Settings helpers shared by the instances. samplesPerMs: 96 or 192.
// n = ceil(ms x samplesPerMs) in double; 0 gives 1; above capacity, negative
// or NaN gives capacity.
int32_t LookaheadLength(double ms, double samplesPerMs, int32_t capacity);
// 0 when dbPerSecond >= 32000 (an unlimited fall), else 10^((-v / rate) / 20).
float LookaheadAttackFactor(double dbPerSecond, double rate);
// 10^((v / rate) / 20).
float LookaheadReleaseFactor(double dbPerSecond, double rate);

// The text of a block that arrives before the first settings.
constexpr char kLookaheadNoSettingsText[] = "INTERNAL ERROR: Lookahead process has been called before UpdateSettings !";

// --- the six-band instance ------------------------------------------------------

inline constexpr int kBandLookaheadBands = 6;
inline constexpr int kBandLookaheadLanes = 12;
inline constexpr int kBandLookaheadCapacity = 1444;  // 15.04 ms at 96 kHz

using BandLookaheadSettings = LookaheadSettings<kBandLookaheadLanes, kBandLookaheadBands>;

struct BandLookaheadState {
  float outputRamp[kBandLookaheadBands];  // output gains reached; NaN at construction
  LookaheadCore<kBandLookaheadLanes, kBandLookaheadCapacity> core;
  BandTroughMeterState meter;  // the band gain meter
  log::LogRateLimiter sizeChangeLog{3, 10000};  // the length change lines: 3 per 10 s
};
void BandLookaheadStateInit(BandLookaheadState& state);
// The WARN line of a length change of a built window, rate limited.
void ReportLookaheadSizeChange(log::LogRateLimiter& limiter, int32_t length);

// The settings operation of the six-band instance: latency in ms, attack and
// release per band in dB/s, output level per band in dB, factor, link flag.
void LookaheadBandSettings(BandLookaheadSettings& out, double latencyMs, const double* attack,
                           const double* release, const double* levelDb, double factor, int32_t linkFlag);
// The same from the parameter tree: level of band b = threshold + base_thres
// + mix; linked (flag 0) when band_matricing is on and preset_mode > 2, else
// 1 - (bandlook.stereo_link when preset_mode > 3, setup.stereo_link otherwise).
void LookaheadBandSettings(BandLookaheadSettings& out, const BandlookParams& bandlook, const SetupParams& setup);
// The stage's drive gains: 10^((drive + base_drive - threshold - base_thres) / 20).
void BandLookaheadDriveTargets(float* targets, const BandlookParams& bandlook);

// The exponents of the six-band curves, lane for lane.
struct LookaheadCurveTable {
  float exponent[kBandLookaheadLanes];
};
void LookaheadCurveTables(LookaheadCurveTable& table, const float* exponents);

// Blocks are 2N frames of 12 lanes (lane 2b + c: channel c of band b).
template <int N>
struct BandLookaheadKernels {
  // Limits audio by the peaks of sidechain (both may be one block) into out
  // and meters the limiting gain (without the output gain) into meters;
  // gain, when not null, receives that gain for every sample. Returns out.
  float* (*lookaheadProcess)(float* out, const float* sidechain, const float* audio, BandLookaheadState& state,
                             const BandLookaheadSettings& settings, BandMeterRecord& meters, float* gain);
  // Per band: both lanes times the band's gain, ramped at 1/480 dB per frame
  // towards target; a NaN current gain snaps all six to their targets. out
  // may be in. Returns out.
  float* (*bandGainRampStep)(float* out, const float* in, float* current, const float* target);
};

using BandLookaheadKernelTable = PerChunkSize<BandLookaheadKernels>;

}  // namespace brelvox

BRELVOX_DECLARE_ISA_TABLE(brelvox::BandLookaheadKernelTable, kBandLookaheadKernels)
