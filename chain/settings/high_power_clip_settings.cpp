/*
 * Builds the High Power clipper's coefficient sets once, then aims a settings record at the ones
 * the parameters choose. The design step runs each windowed variant through the same loop, so one
 * index picks a transformer and its matching envelope sets. Selection copies addresses only, so
 * the sets must outlive the record that points into them.
 */
#include "chain/settings/high_power_clip_settings.h"

namespace brelvox {

namespace {

// The two arrays are read in step, and their index is the filt value used for selection below;
// reordering one alone would pair a window with the wrong parameter.
constexpr int32_t kWindowKind[2] = {kHilbertSincPower, kHilbertKaiser};
constexpr double kWindowParameter[2] = {2.0, 6.0};

}  // namespace

// The pointers start null and selection never clears them, so once this is true it stays true for
// that record.
bool HighPowerClipSettings::Ready() const {
  return hilbert && envelope1 && envelope2 && pathFilter && excess1 && excess2 && fixedHilbert && fixedEnvelope1 &&
         fixedEnvelope2;
}

std::shared_ptr<const HighPowerClipFilterSets> DesignHighPowerClipFilterSets() {
  auto s = std::make_shared<HighPowerClipFilterSets>();
  const Fir203Coefficients& lp7800 = ClipperLowpassTable(ClipperLowpass::k7800Hz);
  const Fir203Coefficients& lp1300 = ClipperLowpassTable(ClipperLowpass::k1300Hz);
  Fir203TableAssign(s->lowpass4k, ClipperLowpassTable(ClipperLowpass::k4kHz));
  Fir203TableAssign(s->lowpass7800, lp7800);
  Fir203TableAssign(s->output15k, ClipperLowpassTable(ClipperLowpass::kOutput15kHz));
  Fir203TableAssign(s->output16k, ClipperLowpassTable(ClipperLowpass::kOutput16kHz));
  for (int w = 0; w < 2; ++w) {
    s->hilbert[w].SetHilbertCoefficients(kWindowKind[w], kWindowParameter[w]);
    HilbertDesignAndCheck(s->envelope7800[w], kWindowKind[w], kWindowParameter[w], lp7800);
    HilbertDesignAndCheck(s->envelope1300[w], kWindowKind[w], kWindowParameter[w], lp1300);
  }
  const FixedHilbertTable& fixed = StoredFixedHilbertTable();
  SetFirPartSpectra(s->fixedHilbert, fixed.taps);
  HilbertSpectraAssign(s->fixedEnvelope7800, fixed, lp7800);
  HilbertSpectraAssign(s->fixedEnvelope1300, fixed, lp1300);
  return s;
}

void ApplyHighPowerClipSettings(const HighPowerClipFilterSets& s, HighPowerClipSettings& r, const ParamTree& tree) {
  r.mode = tree.clipper_hp.mode;
  const int32_t filt = tree.clipper_hp.filt;
  // An unknown filt leaves these three pointers as they were, which on a fresh record means null
  // and Ready() false.
  if (filt == kHighPowerFir1 || filt == kHighPowerFir4) {
    r.hilbert = &s.hilbert[filt];
    r.envelope1 = &s.envelope7800[filt];
    r.envelope2 = &s.envelope1300[filt];
  }
  if (tree.limiter.bandwidth == kBandwidth15k) r.pathFilter = &s.output15k;
  else if (tree.limiter.bandwidth == kBandwidth16k) r.pathFilter = &s.output16k;
  r.excess1 = &s.lowpass7800;
  r.excess2 = &s.lowpass4k;
  r.fixedHilbert = &s.fixedHilbert;
  r.fixedEnvelope1 = &s.fixedEnvelope7800;
  r.fixedEnvelope2 = &s.fixedEnvelope1300;
}

}  // namespace brelvox
