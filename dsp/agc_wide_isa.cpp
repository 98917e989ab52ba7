/*
 * Processes one block of the wide-band AGC: optional mid and side encoding, input metering, a side
 * chain that may be high-passed, gain computation, post gain, output metering and decoding. The
 * side chain only steers the gains, which multiply the driven main signal. Ramps, filter memory
 * and meters continue in the state from one block to the next.
 */
#include <cstring>

#include "dsp/agc_gain_isa.h"
#include "dsp/agc_wide.h"
#include "dsp/iir_isa.h"

namespace brelvox::BRELVOX_ISA_NS {

namespace {

// Passes the input through and reports silence, unity gain and closed gates. Filter memory and
// ramp values stay as they are.
template <int N>
void WideBandAgcOff(StereoBlock<N>& out, const StereoBlock<N>& in, WideBandAgcState& state, WideBandAgcMeters& m) {
  state.inputMeter = {};
  state.outputMeter = {};
  state.gain.gainMeter = GainMeterIdle<2>();
  state.gain.control.autoattStarted = false;
  m.input = {};
  m.output = {};
  for (int c = 0; c < 2; ++c) {
    m.gated[c] = true;
    m.gain[c] = m.gain[2 + c] = 1.0f;
  }
  out = in;
}

template <int N>
void WideBandAgcBlock(StereoBlock<N>& out, const StereoBlock<N>& in, WideBandAgcState& state,
                      const WideBandAgcSettingsRecord& s, const MonoDetectorState& mono, WideBandAgcMeters& m) {
  constexpr int kFloats = 4 * N;
  if (!s.stageOn) {
    WideBandAgcOff<N>(out, in, state, m);
    return;
  }
  StereoBlock<N> a;
  if (s.matricing) {
    for (int i = 0; i < kFloats; i += 2) {
      a.s[i] = (in.s[i] + in.s[i + 1]) * 0.5f;
      a.s[i + 1] = (in.s[i] - in.s[i + 1]) * 0.5f;
    }
  } else {
    a = in;
  }
  MeterBallisticsPeak<N>(a.s, &state.inputMeter, &m.input);

  StereoBlock<N> side;
  if (s.highPassActive) {
    // Old filter memory is dropped only on the change from off to on; clearing it in every block
    // would break the filter's continuity.
    if (!state.highPassWasActive) std::memset(&state.highPass.sections, 0, sizeof state.highPass.sections);
    GuardedIirStereoCascade<N>(side, a, state.highPass, s.highPass.sections);
  } else {
    side = a;
  }
  state.highPassWasActive = s.highPassActive;
  ApplyGainRamp<N>(side.s, side.s, &state.sideDrive, &s.sideDrive);
  ApplyGainRamp<N>(a.s, a.s, &state.mainDrive, &s.mainDrive);

  alignas(64) float threshold[kFloats];
  for (int i = 0; i < kFloats; i += 2) {
    // The threshold is constant over the block here, but AgcGainBlock takes one value for each
    // frame and channel.
    threshold[i] = s.gain.threshold[0];
    threshold[i + 1] = s.gain.threshold[1];
  }
  alignas(64) float gains[kFloats];
  AgcGainBlock<1, N>(gains, side.s, threshold, state.gain, s.gain, mono, m.gated, m.attackSpeed, m.gain);

  StereoBlock<N> y;
  for (int i = 0; i < kFloats; ++i) y.s[i] = gains[i] * a.s[i];
  ApplyGainRamp<N>(y.s, y.s, &state.postGain, &s.postGain);
  MeterBallisticsPeak<N>(y.s, &state.outputMeter, &m.output);
  if (s.matricing) {
    for (int i = 0; i < kFloats; i += 2) {
      // Undoes the halved encoding: mid 0.5 and side 0.3 give 0.8 and 0.2.
      out.s[i] = y.s[i] + y.s[i + 1];
      out.s[i + 1] = y.s[i] - y.s[i + 1];
    }
  } else {
    out = y;
  }
}

template <int N>
constexpr WideBandAgcKernels<N> MakeWideBandAgcKernels() {
  return {&WideBandAgcBlock<N>};
}

}  // namespace

constinit const WideBandAgcKernelTable kWideBandAgcKernels BRELVOX_PER_CHUNK_SIZE(MakeWideBandAgcKernels);

}  // namespace brelvox::BRELVOX_ISA_NS
