/*
 * Runs one block through the two-band AGC. TwoBandAgcStage spreads two channels over four lanes,
 * splits them at the crossover, prepares a side chain, and recombines the bands after the gain.
 * TwoBandAgcBlock between these steps tracks the band levels, derives a threshold for each frame
 * from their balance and applies the computed gains. Filters, ramps, smoothed levels and counters
 * live in the state and carry on from block to block, so blocks must arrive in order. With the
 * stage off, the input is copied through and part of the state is reset.
 */
#include <cmath>
#include <cstring>

#include "dsp/agc_gain_isa.h"
#include "dsp/agc_two_band.h"
#include "dsp/iir_isa.h"

namespace brelvox::BRELVOX_ISA_NS {

namespace {

constexpr float kBandMeanFloor = 1.0115795e-05f;  // -99.9 dB

// Lanes 0 and 2 are the two bands of one channel, 1 and 3 those of the other. Levels of 0.1 low
// and 0.3 high have a mean of 0.2 (-13.98 dB), giving balances of -6.02 and +3.52 dB. A band can't
// exceed twice the mean, so the balance tops out near +6 dB. The floors keep log10 away from zero:
// full silence reads -140 + 99.9 = -40.1 dB.
void ComputeBalance(TwoBandAgcState& st) {
  const float mean[2] = {MaxPs((st.level[0] + st.level[2]) * 0.5f, kBandMeanFloor),
                         MaxPs((st.level[1] + st.level[3]) * 0.5f, kBandMeanFloor)};
  const float meanDb[2] = {20.0f * std::log10(mean[0]), 20.0f * std::log10(mean[1])};
  for (int l = 0; l < 4; ++l) st.balance[l] = 20.0f * std::log10(MaxPs(st.level[l], 1e-7f)) - meanDb[l % 2];
}

// Scales the band's threshold by its share of the balance, so a band weaker than the mean gets a
// lower threshold. A balance of -6.02 dB with a share of 0.5 gives -3.01 dB, or 0.707 times the
// set threshold.
float ThresholdGoal(const TwoBandAgcSettingsRecord& s, int lane, const float* balance) {
  const float t = s.gain.threshold[lane];
  if (!s.fidelityOn) return t;
  const float x = MinPs(MaxPs(balance[lane] * s.fidelityShare[lane], -s.fidelityLimit), s.fidelityLimit);
  return t * std::pow(10.0f, 0.05f * x);
}

// The gain computer on four lanes: band balance, effective thresholds, drive,
// the AGC gain law, post gain.
template <int N>
void TwoBandAgcBlock(float* out, float* side, const float* q, TwoBandAgcState& st, const TwoBandAgcSettingsRecord& s,
                     const MonoDetectorState& mono, const InputStandbyState& standby, TwoBandAgcMeters& m) {
  constexpr int kValues = 8 * N;
  // Band balance of the split main signal.
  m.balanceCount = 1;
  // Frame 0 makes the carried balance valid for every control point until the first new one.
  m.balanceFrame[0] = 0;
  std::memcpy(m.balance[0], st.balance, sizeof st.balance);
  // The four lanes side by side, the levels and the counter held in
  // registers between the control points.
  using agc::F4;
  using agc::I4;
  F4 level;
  std::memcpy(&level, st.level, sizeof level);
  int32_t counter = st.balanceCounter;
  // The standby flag read once for the block when there are no frame flags.
  const bool frameFlags = standby.frameFlagsValid;
  const bool blockStandby = !frameFlags && standby.standby.load(std::memory_order_relaxed);
  for (int k = 0; k < 2 * N; ++k) {
    if (!(frameFlags ? standby.Frame(k) : blockStandby)) {
      F4 a;
      std::memcpy(&a, q + 4 * k, sizeof a);
      // Clearing the sign bit takes the magnitude of all four lanes.
      a = (F4)((I4)a & 0x7FFFFFFF);
      if (s.fidelityLink) agc::LaneVector<4>::Link(a);
      level = level + s.fidelityCoeff * (a - level);
      if (++counter < kAgcControlPeriod) continue;
      counter = 0;
      std::memcpy(st.level, &level, sizeof level);
      ComputeBalance(st);
      m.balanceFrame[m.balanceCount] = k;
      std::memcpy(m.balance[m.balanceCount], st.balance, sizeof st.balance);
      ++m.balanceCount;
    } else if (++counter >= kAgcControlPeriod) {
      // In standby the smoothed levels hold still and no balance is taken, but the counter still
      // wraps, so the rhythm of the balances stays tied to the sample count.
      counter = 0;
    }
  }
  // The samples after the last balance have changed the level only in the register, so it must be
  // stored for the next block.
  std::memcpy(st.level, &level, sizeof level);
  st.balanceCounter = counter;

  // Effective thresholds: at the first control point after a reset they take
  // the goal from the latest balance at or before that frame at once, at every
  // later one they move toward it by at most one step. Until that first point
  // the frames take the goal from the balance carried into the block.
  if (!st.thresholdSet)
    for (int l = 0; l < 4; ++l) st.threshold[l] = ThresholdGoal(s, l, m.balance[0]);
  alignas(64) float threshold[kValues];
  int start = 0, entry = 0;
  auto fill = [&](int last) {
    for (int k = start; k <= last; ++k)
      for (int l = 0; l < 4; ++l) threshold[4 * k + l] = st.threshold[l];
    start = last + 1;
  };
  // With a phase of 32 the first control point is frame 96 - 1 - 32 = 63, the next 159. A block
  // that ends before its first control point skips the loop.
  for (int k = kAgcControlPeriod - 1 - st.gain.phase; k < 2 * N; k += kAgcControlPeriod) {
    // Filling up to and including k before the update lets the new threshold act from frame k + 1
    // on.
    fill(k);
    while (entry + 1 < m.balanceCount && m.balanceFrame[entry + 1] <= k) ++entry;
    for (int l = 0; l < 4; ++l) {
      const float old = st.threshold[l];
      const float goal = ThresholdGoal(s, l, m.balance[entry]);
      // From an old threshold of 0.1, a goal of 0.2 yields 0.1023 at this step, while a goal of
      // 0.101 lies within the step and is reached at once.
      st.threshold[l] = st.thresholdSet ? MaxPs(s.thresholdDown * old, MinPs(s.thresholdUp * old, goal)) : goal;
    }
    st.thresholdSet = true;
  }
  fill(2 * N - 1);

  alignas(64) float main[kValues];
  GainRampBands<2, N>(side, side, st.sideDrive, s.sideDrive);
  GainRampBands<2, N>(main, q, st.mainDrive, s.mainDrive);
  alignas(64) float gains[kValues];
  AgcGainBlock<2, N>(gains, side, threshold, st.gain, s.gain, mono, m.gated, m.attackSpeed, m.gain);
  // The gains come from the side chain but multiply the main signal, so the side chain's high-pass
  // shapes the detection and is not heard as a filter.
  for (int i = 0; i < kValues; ++i) out[i] = gains[i] * main[i];
  GainRampBands<2, N>(out, out, st.postGain, s.postGain);
}

template <int N>
void TwoBandAgcOff(StereoBlock<N>& out, const StereoBlock<N>& in, TwoBandAgcState& st, TwoBandAgcMeters& m) {
  st.inputMeter = {};
  st.outputMeter = {};
  st.gain.gainMeter = GainMeterIdle<4>();
  st.gain.control.autoattStarted = false;
  st.thresholdSet = false;
  // A zero balance and a cleared thresholdSet make the stage restart from the plain band
  // thresholds, without creeping there from an old value.
  for (float& b : st.balance) b = 0.0f;
  m.balanceCount = 0;
  for (int l = 0; l < 4; ++l) {
    m.input[l] = m.input[4 + l] = m.output[l] = m.output[4 + l] = 0.0f;
    m.gain[l] = m.gain[4 + l] = 1.0f;
    m.gated[l] = true;
  }
  out = in;
}

template <int N>
void TwoBandAgcStage(StereoBlock<N>& out, const StereoBlock<N>& in, TwoBandAgcState& st,
                     const TwoBandAgcSettingsRecord& s, const MonoDetectorState& mono, const InputStandbyState& standby,
                     TwoBandAgcMeters& m) {
  constexpr int kFrames = 2 * N;
  if (!s.stageOn) {
    TwoBandAgcOff<N>(out, in, st, m);
    return;
  }
  QuadBlock<N> q;
  for (int k = 0; k < kFrames; ++k) {
    float a0 = in.s[2 * k], a1 = in.s[2 * k + 1];
    if (s.matricing) {
      const float mid = (a0 + a1) * 0.5f, sideChannel = (a0 - a1) * 0.5f;
      a0 = mid;
      a1 = sideChannel;
    }
    // Low and high lanes start as copies of the same pair; the per-lane crossover coefficients
    // make them different bands.
    q.s[4 * k] = q.s[4 * k + 2] = a0;
    q.s[4 * k + 1] = q.s[4 * k + 3] = a1;
  }
  GuardedIirQuadCascade<N>(q, q, st.crossoverBefore, &s.crossover);
  MeterBallisticsPeakLanes<4, kFrames>(q.s, st.inputMeter, m.input, meter::PeakDecay<N>(), meter::HeldRelease<N>(),
                                       meter::HoldDecrement<N>());

  alignas(64) float side[8 * N];
  std::memcpy(side, q.s, sizeof side);
  if (s.highPassActive) {
    // Clears the filter memory when the high-pass switches on, so that samples from its last
    // active spell don't ring into the detector.
    if (!st.highPassWasActive) std::memset(&st.highPass.sections, 0, sizeof st.highPass.sections);
    StereoBlock<N> low, y;
    // Only the low lanes pass the high-pass; the high lanes of the side chain keep the copy made
    // above.
    for (int k = 0; k < kFrames; ++k)
      for (int c = 0; c < 2; ++c) low.s[2 * k + c] = q.s[4 * k + c];
    GuardedIirStereoCascade<N>(y, low, st.highPass, s.highPass.sections);
    for (int k = 0; k < kFrames; ++k)
      for (int c = 0; c < 2; ++c) side[4 * k + c] = y.s[2 * k + c];
  }
  st.highPassWasActive = s.highPassActive;

  QuadBlock<N> y;
  TwoBandAgcBlock<N>(y.s, side, q.s, st, s, mono, standby, m);
  MeterBallisticsPeakLanes<4, kFrames>(y.s, st.outputMeter, m.output, meter::PeakDecay<N>(), meter::HeldRelease<N>(),
                                       meter::HoldDecrement<N>());
  GuardedIirQuadCascade<N>(y, y, st.crossoverAfter, &s.crossover);
  for (int k = 0; k < kFrames; ++k) {
    // Adding the bands gives back the channel, or mid and side. Inputs 0.8 and 0.2 become mid 0.5
    // and side 0.3; at unity gain their sum and difference return 0.8 and 0.2, which is why only
    // the encoding halves.
    const float first = y.s[4 * k] + y.s[4 * k + 2];
    const float second = y.s[4 * k + 1] + y.s[4 * k + 3];
    if (s.matricing) {
      out.s[2 * k] = first + second;
      out.s[2 * k + 1] = first - second;
    } else {
      out.s[2 * k] = first;
      out.s[2 * k + 1] = second;
    }
  }
}

template <int N>
constexpr TwoBandAgcKernels<N> MakeTwoBandAgcKernels() {
  return {&TwoBandAgcStage<N>};
}

}  // namespace

constinit const TwoBandAgcKernelTable kTwoBandAgcKernels BRELVOX_PER_CHUNK_SIZE(MakeTwoBandAgcKernels);

}  // namespace brelvox::BRELVOX_ISA_NS
