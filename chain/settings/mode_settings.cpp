/*
 * Derives from the preset mode and the user's switches which blocks exist, what clients may show
 * and where the output and loudness signals come from. It also edits the live parameters, clearing
 * display switches that the mode rules out. Those edits come before the status block is filled,
 * because the status fields mirror the corrected switches. The routing is written through the
 * reference, and the block choices are returned by value.
 */
#include "chain/settings/mode_settings.h"

namespace brelvox {

namespace {

enum ViewShown : int32_t { kOutSpectrum = 0, kR128History = 1, kMpxpwrHistory = 2, kMpxPower = 3, kMpxSpectrum = 4 };

// Relaxed order makes each byte atomic on its own but orders nothing between them, so a reader may
// see bytes from two passes side by side.
void Store(std::atomic<uint8_t>& byte, bool value) { byte.store(value ? 1 : 0, std::memory_order_relaxed); }

}  // namespace

ModeBlocks ApplyModeSettings(const StageSettingsLink& link, bool dmpxBound, OutputRouting& routing) {
  ParamTree& params = *link.params;
  SetupParams& setup = params.setup;
  ProcessorSettings& settings = *link.settings;
  SetupStatus& status = link.status->setup;
  ChainOwnerValues& values = link.owner->Values();
  const int32_t m = setup.preset_mode;

  values.presetMode.store(m, std::memory_order_relaxed);
  values.stereoLink.exchange(setup.stereo_link ? 1 : 0, std::memory_order_relaxed);

  // Availability.
  const bool bandExpander = m > 1, bandLook = m > 1, bandLimiter = m <= 1;
  // The expander and look exist from mode 2 up and the band limiter up to mode 1, so the limiter
  // is never offered together with the other two.
  StageAvailability& a = values.availability;
  Store(a.toneFx, true);
  Store(a.bandExpander, bandExpander);
  Store(a.bandLook, bandLook);
  Store(a.bandLimiter, bandLimiter);
  Store(a.bassClipper, true);
  Store(a.driveOptimiser, true);
  // This follows the user's switch, not the preset mode.
  Store(a.wideAgc, setup.agc_usewide);
  // Stereo effects count towards the band section only when their limiter or clean part is on as
  // well.
  Store(a.bandSection, params.bandexp.on || params.bandprocess.on || params.bandlook.on ||
                           (params.stereofx.on && (params.stereofx.lim_on || params.stereofx.clean_on)));
  status.has_tonefx = true;
  status.has_bandexp = bandExpander;
  status.has_bandlook = bandLook;
  status.has_bandlim = bandLimiter;
  status.has_bassclip = true;
  status.has_optidrive = true;
  // These writes change the live record, so a switch cleared here stays off when the mode later
  // offers the block again.
  if (!bandExpander) setup.display_bandexp = false;
  if (!bandLook) setup.display_bandlook = false;
  if (!bandLimiter) setup.display_bandlim = false;

  status.show_stereolink = m <= 3;
  status.stage_stereolinks = m > 3;
  // At most one of the two AGC views is shown, and neither while display_agc is off.
  status.show_2bagc = setup.display_agc && !setup.agc_usewide;
  status.show_agcwide = setup.display_agc && setup.agc_usewide;

  // An active band look forces matricing off, and this must precede the stereo-link flags below,
  // which read band_matricing. The other branch brings back the display switch only.
  if (params.bandlook.on && bandLook) {
    setup.band_matricing = false;
    setup.display_bandmatricing = false;
  } else {
    setup.display_bandmatricing = true;
  }
  if (m <= 0) {
    setup.display_bandsustain = false;
    setup.display_bandthickness = false;
  }

  status.displayvu_agc = setup.display_agc;
  status.displayvu_tonefx = setup.display_tonefx;
  status.displayvu_stereofx = setup.display_stereofx;
  status.displayvu_bandexp = setup.display_bandexp;
  status.displayvu_bandprocess = setup.display_bandprocess;
  status.displayvu_bandlook = setup.display_bandlook;
  status.displayvu_bandlim = setup.display_bandlim;
  status.displayvu_bassclip = setup.display_bassclip;
  status.displayvu_optidrive = setup.display_optidrive;
  status.displayvu_agcattack = setup.display_agcattack;
  status.displayvu_agcsustain = setup.display_agcsustain;
  status.displayvu_bassfx = setup.display_bassfx;
  status.displayvu_bass2fx = setup.display_bass2fx;
  status.displayvu_treblefx = setup.display_treblefx;
  status.displayvu_bandbrelvox = setup.display_bandbrelvox;
  status.displayvu_bandattack = setup.display_bandattack;
  status.displayvu_bandratio = setup.display_bandratio;
  status.displayvu_bandsustain = setup.display_bandsustain;
  status.displayvu_bandthickness = setup.display_bandthickness;
  status.displayvu_bandmatricing = setup.display_bandmatricing;
  status.displayvu_bdlk_fidelity = setup.display_bdlk_fidelity;

  // Up to mode 3 a single stereo-link control is shown, so the per-stage ones are hidden. From
  // mode 4 a stage shows its own link while it is displayed and not matriced.
  if (m <= 3) {
    status.show_stlink_agc = status.show_stlink_agcwide = false;
    status.show_stlink_bandprocess = status.show_stlink_bandlook = false;
  } else {
    status.show_stlink_agc = status.show_2bagc && !setup.agc_matricing;
    status.show_stlink_agcwide = status.show_agcwide && !setup.agc_matricing;
    status.show_stlink_bandprocess = setup.display_bandprocess && !setup.band_matricing;
    status.show_stlink_bandlook = setup.display_bandlook && !setup.band_matricing;
  }

  // Output routing.
  routing.outputMode = settings.gain.output;
  routing.routingSet = 1;
  routing.loudnessAtDecoded = settings.r128.output == 1;
  routing.loudnessAtOutput = settings.r128.output == settings.gain.output;
  // Decoding is needed if any one consumer wants it: FM output with loudness measured at dmpx
  // still decodes, while FM for both with nothing bound does not.
  routing.decodeMpx = settings.gain.output == 1 || dmpxBound || settings.r128.output == 1;
  Store(a.encoderPresent, true);
  Store(a.decodedMpxInUse, routing.decodeMpx);

  // The MPX spectrum and power statistics run while the statistics are on;
  // their read-outs are empty otherwise.
  Store(values.mpxAnalysis, settings.mpxpower.stats_on);

  // View selection. The MPX spectrum needs the MPX statistics as well.
  int32_t& view = settings.general.vu_shown;
  // A view whose data source is off falls back to the loudness history. The reference writes the
  // change into the live settings; the two history views have no such condition.
  if ((view == kOutSpectrum && !settings.dft.dft_on) || (view == kMpxPower && !settings.mpxpower.stats_on) ||
      (view == kMpxSpectrum && (!settings.dft.fft_on || !settings.mpxpower.stats_on)))
    view = kR128History;
  // Uses the same flags as the availability bytes above, so both agree within one pass.
  return ModeBlocks{uint8_t(setup.agc_usewide ? 1 : 0), uint8_t(bandExpander ? 1 : 0), uint8_t(bandLook ? 1 : 0)};
}

}  // namespace brelvox
