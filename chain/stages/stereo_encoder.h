// The stereo encoder of the chain at 192 kHz: mid channel, difference
// channel on the 38 kHz subcarrier (double or single sideband), the 19 kHz
// pilot and the RDS subcarrier at 57 kHz, all from one carrier table; the
// composite clipper; the decoder of the composite back to stereo at 96 kHz;
// the MPX power control and the MPX spectrum and peak meters.
//
// The settings side (baseline, this header's functions) designs the shared
// tables once per complete pass and derives the gains and levels; the
// process (chain/stages/stereo_encoder_isa.h) runs per build.
#pragma once

#include <cstdint>
#include <memory>

#include "core/isa.h"
#include "dsp/chunk_table.h"
#include "dsp/encoder_filters.h"
#include "dsp/final_gain.h"
#include "dsp/history_ring.h"
#include "dsp/mpx_spectrum.h"
#include "dsp/partitioned_mono.h"

namespace brelvox {
struct ParamTree;
struct ProcessorSettings;
}  // namespace brelvox

namespace brelvox::chain {

inline constexpr int kCarrierEntries = 3648;  // 361 pilot periods at 192 kHz
inline constexpr int kCompositeTaps = 253;
// The composite filter runs by transforms in pairs of windows.
using CompositeSpectra = FirPairSpectra<kCompositeTaps>;
using CompositeFirState = PartitionedFirMonoState<kCompositeTaps>;
inline constexpr int kInterpolationTaps = 33;
inline constexpr int kDecoderTaps = 39;
inline constexpr int kClipperPasses = 5;
inline constexpr int kClipperPassDelay = 134;
inline constexpr int kClipperDelay = kClipperPasses * kClipperPassDelay;  // 670
// The pilot ring holds the clipper's delay and one block of the largest N.
inline constexpr int kPilotRing = 670 + 1024;
// Delays at 192 kHz: the clipper, the single-sideband branch, the decoder
// (19 at 192 kHz and 55 at 96 kHz).
inline constexpr int kMpxEncoderDelay = kClipperDelay;
inline constexpr int kMpxSsbDelay = kHilbert301Delay;
inline constexpr int kMpxDecoderDelay = 19 + 2 * kOutputLowpassDelay;

// Lane c, entry i: sin x, sin 2x, cos 2x, sin 3x (c = 0 to 3) for
// x = i 2 pi 19000/192000 + pi/2; entries from kCarrierEntries on repeat the
// first ones, so that a block from any phase is one run.
struct CarrierTable {
  float v[4][kCarrierEntries + kMaxBlockFrames192];
};

// The tables of the stage, built by DesignMpxStage and shared by the active
// and pending records.
struct MpxStageTables {
  CarrierTable carriers;
  float decoderLowpass[kDecoderTaps];  // audio low-pass 1, 192 kHz, symmetric
  // Interpolation records of the clipper's block filters: the 33-tap
  // low-pass times 4 in reversed order, and as it is.
  float interpolate[kInterpolationTaps];
  float combine[kInterpolationTaps];
  // Composite filters by bandwidth (0 15 kHz, 1 16 kHz) and kind (0 stereo,
  // 1 SSB, 2 mono).
  float composite[2][3][kCompositeTaps];
  float window[kMpxFftLength];
  // The spectra of the composite filters, by set and kind as above.
  CompositeSpectra compositeSpectra[2][3];
};

struct MpxClipperSettings {
  uint8_t clipOn;      // mpx.mpxclip_on, reported by the status read-out
  uint8_t embedPilot;  // the pilot counts in the overshoot decisions
  const float* composite;       // 253 taps, symmetric (the direct form's table)
  const CompositeSpectra* compositeSpectra;  // of composite, which the clipper runs
  const float* interpolate;     // 33 taps
  const float* combine;         // 33 taps
  float passGain[kClipperPasses];
  // The level the composite (with the pilot when embedded) is held to: 1, or
  // with the pilot embedded and RDS on a little less, so that the RDS added
  // after the clipper still leaves the total inside full scale.
  float bound;
};

struct StereoEncoderSettings {
  float driveGain;
  float stereoGain;
  uint8_t embedPilot;
  uint8_t autoPilot;
  uint8_t rdsOn;
  float pilotLevel;
  float audioGain;
  float pilotLevelMono;
  float audioGainMono;
  float rdsLevel;
  float pilotStep;
  float audioStep;
  float rdsStep;  // of a rising RDS level; a falling one drops at once
  int32_t mode;  // 0 stereo, 1 SSB, 2 mono, 3 L on R, 4 R on L
  MpxClipperSettings clipper;
  const MpxStageTables* tables;
  const HilbertTaps301* hilbert;
  const OutputLowpassTaps111* outputLowpass;
  uint8_t filled;
};

// Gains and levels 0, steps 1, mode 0, no tables: the stage outputs silence.
StereoEncoderSettings StereoEncoderSettingsStart();

// The clipper's bound with the pilot embedded: the programme gain g scales the
// clipped composite c but not the pilot p inside it, so the total is
// g (c + p) + (1 - g) p + RDS, and the bound leaves room for the peak of the
// last two. 1 without RDS.
float MpxEmbeddedPilotBound(float pilot, float rds, float audioGain);

// The tables of the stage.
std::shared_ptr<const MpxStageTables> DesignMpxStageTables();
// The composite filter of a set and kind: passbands 0 .. lowEdge and, for
// the stereo and SSB kinds, bandLow .. bandHigh (-6 dB edges, Hz at 192 kHz).
void DesignCompositeFilter(float (&taps)[kCompositeTaps], double lowEdge, double bandLow, double bandHigh);

// Gains, levels, steps and the clipper's filter from mpx, stereo_gen, rds.on
// and limiter.bandwidth, on the tables given.
void ApplyMpxSettings(const ParamTree& params, const ProcessorSettings& settings, const MpxStageTables* tables,
                      StereoEncoderSettings& s);
// The clipper's switches, composite filter and pass gains for the mode.
void SelectMpxFilterSet(const ParamTree& params, const MpxStageTables& tables, MpxClipperSettings& clipper,
                        int32_t mode);
// 1 - the peak of pilot plus RDS over one pilot period.
float MpxAudioGain(float pilot, float rds);

// The RDS bit source of the modulator: the current group's blocks.
struct RdsBlockSource {
  uint32_t blocks[4];
  int32_t bitCount;
  int32_t blockIndex;
  uint32_t shiftReg;
};
inline RdsBlockSource RdsBlockSourceInit() { return RdsBlockSource{{0, 0, 0, 0}, 25, 3, 0}; }

struct RdsShaperState {
  uint8_t enabled;
  int32_t samplePos;
  int32_t slot;
  float symbols[4];  // newest first
  uint8_t lastBit;
};

// The composite clipper's histories.
struct MpxClipperState {
  float interpHistory[kClipperPasses][8];           // the pass inputs' last 8 samples
  float overshootHistory[kClipperPasses][4][8];     // 4x-rate overshoot, last 8 values of each phase
  CompositeFirState fir[kClipperPasses];
  int32_t firQuiet[kClipperPasses];  // trailing zero inputs of each pass's FIR, up to its reach
  // Delay rings of the passes and of the companions: the last inputs, the
  // oldest at the ring's position.
  float delayHistory[kClipperPasses][kClipperPassDelay];
  int32_t delayPosition;  // of every pass's ring
  float pilotRing[kPilotRing];
  int32_t pilotWrite;
  float carrierHistory[kClipperDelay];
  float rdsHistory[kClipperDelay];
  int32_t companionPosition;  // of the carrier's and the RDS block's rings
  ClipGainMeterState meter;  // trough = reduction, held = reductionHeld
};

struct StereoEncoderMeters {
  float peak;
  float held;
  float holdTimer;
  float reduction;
  float reductionHeld;
};

// The composite clipper alone, as the stage runs it on 4N samples: the
// composite in place, the pilot, carrier and RDS blocks as late.
template <int N>
struct MpxClipKernels {
  void (*clip)(float* composite, float* pilot, float* carrier, float* rds, MpxClipperState& state,
               const MpxClipperSettings& settings);
  // One pass's composite filter on 4N samples.
  void (*compositeFir)(float* out, const float* in, CompositeFirState& state, const CompositeSpectra& spectra);
};
using MpxClipKernelTable = PerChunkSize<MpxClipKernels>;

}  // namespace brelvox::chain

BRELVOX_DECLARE_ISA_TABLE(brelvox::chain::MpxClipKernelTable, kMpxClipKernels)
