// Settings of the stages that measure and control whole-programme levels: MPX
// power control, loudness measurement and control, mono detection and the
// channel of the MPX spectrum analyser. They run on the update side and write
// the stages' pending records.
#pragma once

#include <cstdint>

#include "chain/stages/mono_detect.h"

namespace brelvox {
struct DftSettings;
struct GainSettings;
struct GeneralSettings;
struct MonoDetectSettings;
struct MpxPowerSettings;
struct MpxpwrParams;
struct R128Params;
struct R128Settings;
}  // namespace brelvox

namespace brelvox::chain {

struct MpxPowerSettings {
  // The statistics part.
  uint8_t statsSet;
  int32_t resetCount;  // one more for every `stats_reset` request
  float statsRef;      // the share of the histogram the over-reference level leaves out
  int32_t subWindow;          // 192 samples: 1 ms at 192 kHz
  float subWindowsPerSecond;  // 1000
  float followerStart;        // 1
  float standbyPower;
  int32_t shortWindows;  // 300
  float slowCoef;
  float fastCoef;
  float slowTime;  // s
  uint64_t windowSamples;
  uint32_t presetHash;
  float slowAvgAttackMs;
  float slowAvgAttackCoef;
  float slowAvgReleaseCoef;
  int32_t historyLevel;
  float target;  // dB
  float targetWithOffset;
  float slowTarget;
  float fastTarget;
  uint8_t fastOn;
  uint8_t slowOn;
  float slowOffset;
  float fastOffset;
  // Per millisecond.
  float fastAttackRate;
  float slowAttackRate;
  float standbyReleaseRate;
  float fastReleaseRate;
  float slowReleaseRate;
};

struct LoudnessSettings {
  uint8_t active;
  int32_t longTermBlocks;
  int32_t vuType;  // 0 Momentary, 1 ShortTerm, 2 LongTerm
  int32_t historyLevel;
  int32_t historyLevelCopy;
  uint8_t measureOn;
  int32_t blockFrames;  // 96: the control period
  float target;         // LUFS
  float attackRate;     // dB per control period
  float releaseRate;
  float displayTarget;
  float fixedDownRate;  // 0.0007
  float fixedUpRate;    // 0.0004
  int32_t deemphasis;   // in force: 0 none, 1 50 us, 2 75 us
  float deemphasisGain[2];
  float deemphasisPole[2];
  float deemphasisComplement[2];
  uint8_t deemphasisOn;
};

struct SpectrumChannelSettings {
  uint8_t set;
  int32_t channel;  // 0 Mono, 1 Stereo, 2 Left, 3 Right
};

// The statistics part: the reference share for `stats_ref` 0..6 (any other
// value keeps the old one); a `stats_reset` request is cleared in the live
// settings and counted.
void ApplyMpxPowerStats(brelvox::MpxPowerSettings& mpxpower, MpxPowerSettings& record);

// The statistics part, then the rest. presetHash: the 32-bit MurmurHash2 of
// the current preset's name (seed 0xc70f6907), only compared with its
// previous value so that the stage notices a preset change.
void ApplyMpxPowerSettings(const MpxpwrParams& mpxpwr, brelvox::MpxPowerSettings& mpxpower,
                           const GeneralSettings& general, uint32_t presetHash, MpxPowerSettings& record);

// Returns the de-emphasis selection now in force.
int32_t ApplyLoudnessSettings(const R128Params& preset, const R128Settings& r128, const GainSettings& gain,
                              int32_t preemph, const GeneralSettings& general, LoudnessSettings& record);

void ApplyMonoDetectSettings(const brelvox::MonoDetectSettings& monodetect, MonoDetectSettings& record);

void ApplySpectrumSettings(const DftSettings& dft, SpectrumChannelSettings& record);

}  // namespace brelvox::chain
