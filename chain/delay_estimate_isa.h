// The chain's processing delay to each output, from the pending settings
// records (the newest settings, before the audio thread adopts them). A term
// counts only when its stage delays the signal under those settings.
#pragma once

#include <cstring>
#include <string_view>

#include "chain/stage_chain_isa.h"
#include "core/delay_fraction.h"

namespace brelvox::BRELVOX_ISA_NS {

namespace delay {
inline DelayFraction At96(int64_t count) { return DelaySamplesAt(count, 96000); }
inline DelayFraction At192(int64_t count) { return DelaySamplesAt(count, 192000); }
template <int Channels>
int32_t LineDelay(const DelayLine<Channels>& line) {
  return line.requestedEnabled.load(std::memory_order_relaxed) ? line.requestedDelay.load(std::memory_order_relaxed)
                                                                : 0;
}
}  // namespace delay

// A tap delays the audio only where a plugin writes it back: the 2x
// up-sampler into the block (80 samples), the down-sampler before it when the
// plugin also reads (80), and the plugins' own delay.
template <int N>
DelayFraction CStageChain<N>::PluginTapDelay(uint32_t bit) {
  if (!owner_->PluginTapEnabled(bit) || !owner_->PluginTapWritesAudio(bit)) return {};
  DelayFraction d = AddDelay(owner_->PluginDelay(bit), delay::At96(80));
  if (owner_->PluginTapReadsAudio(bit)) d = AddDelay(d, delay::At96(80));
  return d;
}

// The stereo encoder: the composite clipper, and the single-sideband filter
// (part 0); the decoder of the composite (part 1).
template <int N>
DelayFraction CStageChain<N>::EncoderDelay(int part) {
  if (!owner_->Values().availability.encoderPresent.load(std::memory_order_relaxed)) return {};
  if (part == 1) return delay::At192(chain::kMpxDecoderDelay);
  return delay::At192(chain::kMpxEncoderDelay + (encoder_.pending.mode == 1 ? chain::kMpxSsbDelay : 0));
}

template <int N>
DelayFraction CStageChain<N>::GetEstimatedDelay(std::string_view id) {
  using delay::At192;
  using delay::At96;
  std::lock_guard lock(chainLock_);
  const StageAvailability& available = owner_->Values().availability;
  // The chain's 2x up-sampler; its 2x down-sampler (another 80) lies only on
  // the way to the main output. The auxiliary outputs leave before it.
  DelayFraction d = At96(80);
  d = AddDelay(d, PluginTapDelay(kTapBeforeInput));
  d = AddDelay(d, PluginTapDelay(kTapInput));
  const bool bypassed = operateFade_.state.load(std::memory_order_relaxed) == kFadeBypassed &&
                        operateFade_.on.load(std::memory_order_relaxed) == 0;
  if (!bypassed) {
    if (highPass_.pending.enabled) d = AddDelay(d, At96(12));
    // The two-band AGC's crossover, when it runs (the wide-band AGC has none).
    if (!available.wideAgc.load(std::memory_order_relaxed) && agc_.pending.stageOn) d = AddDelay(d, At96(4));
    const auto on = [](const std::atomic<uint8_t>& flag) { return flag.load(std::memory_order_relaxed) != 0; };
    // Tone effects: 8, 12 with the second bass section.
    if (on(available.toneFx) && toneFx_.pending.stageOn) d = AddDelay(d, At96(toneFx_.pending.bass[1].active ? 12 : 8));
    // The six-band crossover, when the split runs.
    if (bandSplit_.pending.split.enabled) d = AddDelay(d, At96(4));
    // The band look-ahead, when it runs.
    if (on(available.bandLook) && bandLook_.pending.enabled) d = AddDelay(d, At96(bandLook_.pending.lookahead.length));
    // The band limiter's crossover and its fixed alignment.
    if (on(available.bandLimiter)) {
      if (bandLimCrossover_.pending.split.enabled) d = AddDelay(d, At96(4));
      if (bandLimiter_.pending.limiter.enabled) d = AddDelay(d, At96(1072));
    }
    // The parametric equaliser while a section is active.
    if (paramEq_.pending.eq.active) d = AddDelay(d, At96(8));
    // The drive optimiser's look-ahead.
    if (on(available.driveOptimiser) && driveOptimiser_.pending.enabled)
      d = AddDelay(d, At96(driveOptimiser_.pending.lookahead.length));
    d = AddDelay(d, PluginTapDelay(kTapBeforeClip));
  }
  if (bassClipper_.pending.enabled && available.bassClipper.load(std::memory_order_relaxed))
    d = AddDelay(d, At96(bassClipper_.pending.highOrder ? 8 : 4));
  const LowPowerClipSettings& lowPower = lowPowerClip_.pending;
  // The clip path as the settings passes left it: a preset load writes the
  // live record under the parameter lock only.
  if (limiter_.pending.clippermode == kClipperModeHighPower) {
    d = AddDelay(d, At96(highPowerClip_.pending.mode == kHighPowerVandrelle2 ? 2005 : 1255));
  } else {
    const HfLimiterSettings& hf = lowPower.hf;
    if (hf.enabled) {
      if (hf.arrangement == kHfSectMode1 || hf.arrangement == kHfSectMode2) d = AddDelay(d, At192(4));
      if (hf.kind == kHflimLookahead) d = AddDelay(d, At192(hf.lookahead.length));
      if (hf.kind == kHflimHilbert && hf.hilbertActive) d = AddDelay(d, At192(216));
    }
    d = AddDelay(d, At192(430));
  }
  if (owner_->IsChainReady()) d = AddDelay(d, AddDelay(At192(19), At96(limiter_.pending.hpOutOn ? 12 : 0)));
  // The final limiter's down-sampler lies on the way to "FM" and to the main
  // output; the output taps only on the way to the main output ("FM" is fed
  // before them).
  const DelayOutput output = DelayOutputOf(id);
  if (output == kDelayFm) {
    d = AddDelay(AddDelay(d, At192(19)), At96(delay::LineDelay(fmDelay_)));
  } else if (output == kDelayMpx) {
    d = AddDelay(AddDelay(d, EncoderDelay(0)), At192(delay::LineDelay(mpxDelay_)));
  } else if (output == kDelayDmpx) {
    d = AddDelay(AddDelay(AddDelay(d, EncoderDelay(0)), EncoderDelay(1)), At96(delay::LineDelay(dmpxDelay_)));
  } else {
    // The main output: the decoded composite in place of the down-sampled block.
    if (routing_.pending.outputMode == 1) d = AddDelay(AddDelay(d, EncoderDelay(0)), EncoderDelay(1));
    else d = AddDelay(d, At192(19));
    d = AddDelay(d, PluginTapDelay(kTapBeforeOutput));
    d = AddDelay(d, PluginTapDelay(kTapOutput));
    d = AddDelay(d, At96(80 + delay::LineDelay(outputDelay_)));
  }
  if (d.overflow) LogDelayOverflow(id);
  return d;
}

}  // namespace brelvox::BRELVOX_ISA_NS
