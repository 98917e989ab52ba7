/*
 * Measures one block and turns the result into gains for the final limiter. The de-emphasised
 * input feeds two paths, an oversampled one for peaks and a K-weighted one for energy, and both
 * are summed up per sub-block in the meter state. When a sub-block closes, the meter yields a new
 * short-term loudness, and the control steps that follow move the gain and write it into the
 * schedule ring. The output is a plain copy of the input.
 */
#include <cfloat>
#include <cmath>
#include <cstring>

#include "chain/stages/loudness_control.h"
#include "dsp/frame_runs_isa.h"
#include "dsp/iir_isa.h"
#include "dsp/loudness_isa.h"

namespace brelvox::BRELVOX_ISA_NS {

namespace {

using chain::LoudnessControlSettings;
using chain::LoudnessControlState;
using chain::LoudnessControlMeters;

constexpr int kSegment = 32;  // frames per schedule segment
constexpr int kSlots = 36;
constexpr float kDeadBand = 0.5f;
constexpr float kFloorDb = -60.0f;

// The exact comparisons work because ControlStep clamps to precisely 0 and kFloorDb, so a gain
// resting at either end skips the pow call.
inline float SegmentGain(float db) {
  if (db == 0.0f) return 1.0f;
  if (db == kFloorDb) return 0.001f;
  return std::pow(10.0f, db / 20.0f);
}

typedef float Peak4 __attribute__((vector_size(16)));
typedef uint32_t PeakBits4 __attribute__((vector_size(16)));

// False for infinities and also for NaN, since a comparison with NaN fails.
inline bool Finite(double y) { return std::fabs(y) <= DBL_MAX; }

// One control step on the loudness L and the gate G of its frame.
inline float ControlStep(float gainDb, float loudness, bool gated, const LoudnessControlSettings& s, bool ready) {
  // Switching the control off drops the gain to 0 dB in a single step, without a release ramp.
  if (!s.controlOn) return 0.0f;
  if (ready) {
    // The upper limit is tested first because a loudness above both limits must take the fast
    // step. With a target of -23, the gain holds between -23.5 and -22.5. The gate blocks only the
    // rise; reductions go on while gated.
    if (loudness > s.upperLimit + kDeadBand) {
      gainDb -= s.fastStep;
    } else if (loudness > s.target + kDeadBand) {
      gainDb -= s.attackStep;
    } else if (!gated && loudness < s.target - kDeadBand) {
      gainDb += s.releaseStep;
      if (gainDb > 0.0f) gainDb = 0.0f;
    }
  }
  return gainDb < kFloorDb ? kFloorDb : gainDb;
}

template <int N>
void LoudnessControlProcess(StereoBlock<N>& out, LoudnessControlState& st, const StereoBlock<N>& in,
                            const LoudnessControlSettings& s, LoudnessGainReport& r, LoudnessControlMeters& meters,
                            const GateMask& gate, bool gated, bool ready) {
  constexpr int kFrames = 2 * N;
  StereoBlock<N> work;
  GuardedIirOnePoleStereo64<N>(work, in, st.deemphasis, s.deemphasis);

  StereoBlock192<N> peaks;
  FilterBlock64<N>(peaks, work, st.interpolator, s.interpolator);

  if (!st.preFilterStarted) {
    std::memset(st.preFilter, 0, sizeof st.preFilter);
    st.preFilterStarted = 1;
  }
  StereoBlockDouble<N> y;
  BiquadStereo64Double<N>(y, work, st.preFilter, s.meter.kWeighting.sections);
  // Only the last frame is tested, as a bad value in a recursive filter stays in its history.
  // Clearing the history lets the filter recover, and the zeroed block counts as silence.
  if (!Finite(y.s[4 * N - 2]) || !Finite(y.s[4 * N - 1])) {
    std::memset(st.preFilter, 0, sizeof st.preFilter);
    std::memset(&peaks, 0, sizeof peaks);
    std::memset(&y, 0, sizeof y);
  }

  // Sub-block accumulation; at most one sub-block ends in a block.
  const float before = meters.meter.shortTerm;
  // Stays at kFrames when no sub-block ends, so that every segment below then uses the loudness
  // from before the block.
  int closedAt = kFrames;
  LoudnessMeterState& m = st.meter;
  // Runs of frames up to and including the end of a sub-block, the sums in
  // registers.
  RunsToPeriod(
      kFrames, m.subBlockFrames, kLoudnessSubBlockFrames,
      [&](int first, int end) {
        double energy = m.subBlockEnergy;
        // The peak in four lanes: a value replaces the peak only when larger,
        // so the lanes' largest is the running peak's value.
        Peak4 peak = Peak4{} + m.subBlockPeak;
        for (int i = first; i < end; ++i) {
          const double l = y.s[2 * i];
          const double rr = y.s[2 * i + 1];
          energy += l * l + rr * rr;
          Peak4 a;
          std::memcpy(&a, peaks.s + 4 * i, sizeof a);
          // Clearing the sign bits gives absolute values; the four lanes are the two 192 kHz
          // stereo frames that belong to one 96 kHz frame.
          a = (Peak4)((PeakBits4)a & 0x7FFFFFFFu);
          peak = a > peak ? a : peak;
        }
        m.subBlockEnergy = energy;
        float largest = peak[0];
        for (int j = 1; j < 4; ++j) largest = peak[j] > largest ? peak[j] : largest;
        m.subBlockPeak = largest;
      },
      [&](int last) {
        kLoudnessMeterKernels.loudnessBlockUpdate(m, s.meter, meters.meter);
        closedAt = last;
      });

  // Control once per 32-frame segment whose last frame ends a control period.
  GainSchedule36& g = r.schedule;
  const int64_t position = g.position;
  float gainDb = st.gainDb;
  for (int j = 0; j < kFrames / kSegment; ++j) {
    const int k = kSegment * j + kSegment - 1;
    // With a period of 96, every third segment passes: at position 64 the first segment has k =
    // 31, and 64 + 31 + 1 = 96. The period must not be zero.
    if ((position + k + 1) % s.controlPeriod == 0) {
      const float loudness = k < closedAt ? before : meters.meter.shortTerm;
      const bool frameGated = gate.present ? gate.Bit(k) : gated;
      gainDb = ControlStep(gainDb, loudness, frameGated, s, ready);
    }
    // Every segment is written, also those without a control step, because the slot still holds a
    // gain from 1152 frames ago. Position 1216 with j = 1 gives 1248 / 32 = 39, slot 3.
    g.gains[((position + kSegment * j) / kSegment) % kSlots] = SegmentGain(gainDb);
  }
  st.gainDb = gainDb;
  r.segmented = 1;
  g.position = position + kFrames;
  r.gainDb = gainDb;
  r.gainLinear = SegmentGain(gainDb);
  meters.gainHistory.SetUnit(s.historyUnit);
  // 48000 / N is the number of blocks per second, 1500 for N = 32.
  meters.gainHistory.AddValue(gainDb, 48000 / N);

  if (&out != &in) out = in;
}

template <int N>
constexpr chain::LoudnessControlKernels<N> MakeLoudnessControlKernels() {
  return {&LoudnessControlProcess<N>};
}

}  // namespace

constinit const chain::LoudnessControlKernelTable kLoudnessControlKernels
    BRELVOX_PER_CHUNK_SIZE(MakeLoudnessControlKernels);

}  // namespace brelvox::BRELVOX_ISA_NS
